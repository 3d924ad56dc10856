/*
 * Checks that a live StopSignals turns SIGTERM, SIGHUP and SIGINT into callback calls made from
 * the Qt event loop. Received reports the first signal, ExitStatus gives 128 plus the number, and
 * the earlier SIGTERM handler is back once the object is destroyed.
 */
#include "platform/StopSignals.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>

using namespace tw;

TEST(StopSignals, EachSignalReachesTheEventLoopAndTheOldHandlersComeBack)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // Delivery goes through the event loop, so an application object must exist; argc is taken by
    // reference and must outlive it.
    QCoreApplication app(argc, argv);
    struct sigaction before = {};
    ::sigaction(SIGTERM, nullptr, &before);
    {
        QList<int> seen;
        StopSignals signals([&seen](int number) { seen << number; });
        for (const int number : {SIGTERM, SIGHUP, SIGINT})
            ::raise(number);
        // Nothing happens in the handler itself; the loop delivers them.
        EXPECT_TRUE(seen.isEmpty());
        // The raised signals are delivered in the order raised.
        QCoreApplication::processEvents();
        EXPECT_EQ(seen, (QList<int>{SIGTERM, SIGHUP, SIGINT}));
        EXPECT_EQ(signals.Received(), SIGTERM);
        EXPECT_EQ(StopSignals::ExitStatus(SIGTERM), 143);
        EXPECT_EQ(StopSignals::ExitStatus(SIGINT), 130);
    }
    struct sigaction after = {};
    ::sigaction(SIGTERM, nullptr, &after);
    // Compared after the inner block so that StopSignals' destructor has run.
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// One window per configuration: a second start brings the first window to
// the front and ends; a socket left by a crashed window is taken over.
#include "settings/PowerClass.h"
#include "support/TestEnvironment.h"
#include "window/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace tw;

namespace {

// Asks from another thread, as another process would, while this one serves its events.
bool askFromElsewhere(const QString& name)
{
    // -1 marks "no answer yet"; the asking thread stores 1 or 0.
    std::atomic<int> answer{-1};
    // AskRunningToShow blocks, so it runs off this thread. The server lives on this thread and can
    // accept only while the loop below processes events.
    std::thread asker([&] { answer = SingleInstance::AskRunningToShow(name) ? 1 : 0; });
    QElapsedTimer waited;
    waited.start();
    // Events are served for at most 10 s; join then waits for the asker in any case.
    while (answer < 0 && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    asker.join();
    return answer == 1;
}

} // namespace

TEST(SingleInstance, ALaterStartAsksTheFirstToShowItselfAndAStaleSocketIsTakenOver)
{
    QTemporaryDir folder;
    // The name follows the configuration folder: another folder gives another name, and the name
    // carries the user id.
    const QString name = SingleInstance::NameFor(folder.path());
    EXPECT_NE(name, SingleInstance::NameFor(folder.path() + QStringLiteral("/other")));
    EXPECT_TRUE(name.contains(QString::number(::getuid())));
    EXPECT_FALSE(SingleInstance::AskRunningToShow(name)) << "nobody listens yet";

    // A socket a crashed window left behind: there, but nobody answers.
    EXPECT_TRUE(
        name.startsWith(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/')))
        << name.toStdString() << ": a folder only this user can write to";
    const QByteArray path = QFile::encodeName(name);
    // bind creates the socket file, and closing it without listen leaves a file nobody accepts on,
    // as a crashed window would.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(stale, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The address is zeroed and the path is shorter than sun_path, so a terminating zero byte
    // follows the copied path.
    ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    EXPECT_FALSE(SingleInstance::AskRunningToShow(name));

    int shown = 0;
    {
        // It must listen even though the leftover file is there; each request from the other
        // thread calls the lambda once.
        SingleInstance first(name, [&shown] { ++shown; });
        ASSERT_TRUE(first.Listening());
        EXPECT_TRUE(askFromElsewhere(name));
        EXPECT_TRUE(askFromElsewhere(name));
        EXPECT_EQ(shown, 2);
    }
    EXPECT_FALSE(SingleInstance::AskRunningToShow(name)) << "gone with its window";
}

TEST(SingleInstance, TheProgramStartedTwiceOnOneConfigurationEndsTheSecondAtOnce)
{
    twtest::TestEnvironment env;
    // Locates the configuration the way the program does under this environment, which gives the
    // socket name the program will listen on.
    PowerClass probe;
    probe.LocateConfiguration();
    const QString name = SingleInstance::NameFor(probe.ConfigFolder);
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets both started programs run without a display.
    penv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const auto start = [&](QProcess& p) {
        p.setProcessEnvironment(penv);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(TW_TEST_PROGRAM_DIR "/tandemweaver"), {});
        return p.waitForStarted();
    };
    QProcess first;
    ASSERT_TRUE(start(first));
    QElapsedTimer waited;
    waited.start();
    bool listening = false;
    // Polls until the first program accepts a connection, exits or 60 s pass; each try waits up to
    // 100 ms, then sleeps 50 ms.
    while (!listening && waited.elapsed() < 60000 && first.state() == QProcess::Running) {
        QLocalSocket probeSocket;
        probeSocket.connectToServer(name);
        listening = probeSocket.waitForConnected(100);
        if (!listening)
            QThread::msleep(50);
    }
    // On failure the first program's output is shown.
    ASSERT_TRUE(listening) << first.readAll().toStdString();

    QProcess second;
    ASSERT_TRUE(start(second));
    // The second start must ask the first to show itself and then end on its own within 30 s, with
    // exit code 0.
    EXPECT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running) << "the first window stays";

    // Asks politely first and kills only if the program hasn't ended within 30 s.
    first.terminate();
    if (!first.waitForFinished(30000)) {
        first.kill();
        first.waitForFinished(10000);
    }
}

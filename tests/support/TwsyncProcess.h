#pragma once

#include "support/TestEnvironment.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace twtest {

// What a run of the command-line program left: its exit status (-1 when it
// did not exit normally) and what it wrote.
struct TwsyncResult
{
    int status = -1;
    QString out, err;
};

inline QString TwsyncBinary()
{
    return BuildProgramFolder() + QStringLiteral("/twsync");
}

// Runs twsync as a user would; inChild runs in the child before the program starts.
inline TwsyncResult RunTwsync(const QStringList& args, const std::function<void()>& inChild = {})
{
    QProcess p;
    if (inChild)
        p.setChildProcessModifier(inChild);
    p.start(TwsyncBinary(), args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

} // namespace twtest

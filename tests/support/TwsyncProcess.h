#pragma once

#include "folders/Entries.h"
#include "platform/TextFile.h"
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

// Writes a configuration as the program keeps it: the pairs' entries as
// stored (local entries through FormatLocalEntry), then any further key and value lines.
inline void WriteTwsyncConfig(const QString& path, const QString& historyFolder, const QString& options,
                              const QStringList& folders1, const QStringList& folders2,
                              const QStringList& exceptions, const QStringList& moreLines = {})
{
    tw::TextFile::WriteLines(
        path,
        QStringList{QStringLiteral("Product ID"), QStringLiteral("Tandemweaver"), QStringLiteral("Version"),
                    QStringLiteral("1.0"), QStringLiteral("Language"), QStringLiteral("[1033]"),
                    QStringLiteral("HistoryPath"), historyFolder, QStringLiteral("Options"), options,
                    QStringLiteral("Folders1"), tw::JoinEntries(folders1), QStringLiteral("Folders2"),
                    tw::JoinEntries(folders2), QStringLiteral("Exceptions"), tw::JoinEntries(exceptions)} +
            moreLines);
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

#pragma once

#include "remote/FtpConnection.h"

#include <QString>
#include <QStringList>

// Times a server would not take. When a file we uploaded reads back with
// another time than the one we sent (no MFMT, a refusal, a server that reads
// the time in its own zone), the pair of times is remembered in a small file
// beside the configuration: as long as the server still shows the time it gave
// the file, the file counts as carrying its local time. So the next pass does
// not download it back and rewrite the local time, and the next run does not
// upload it again.
namespace tw {

void RememberRemoteTime(const FtpLogin& login, const QStringList& folder, const QString& name,
                        qint64 serverUtc, qint64 localUtc);
void ForgetRemoteTime(const FtpLogin& login, const QStringList& folder, const QString& name);
// The time the file counts as carrying: the local time remembered for the
// server's time (compared to the minute), else the server's time.
qint64 EffectiveRemoteTime(const FtpLogin& login, const QStringList& folder, const QString& name,
                           qint64 serverUtc);
// Writes what changed since the last save ("remote-times.txt" in the remote
// state folder); also done on its own every few seconds while a run records.
void SaveRemoteTimes();

} // namespace tw

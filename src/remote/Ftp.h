#pragma once

#include "platform/FileOperations.h"
#include "platform/FileOutcome.h"
#include "remote/RemoteSide.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace tw {

// Every operation takes the side it acts on (RemoteSide.h), the levels of a
// folder below the side's folder and a name. The side's server is "host" or
// "host:port" (port 21 when none is given) for FTP, FTPS or SFTP (port 22). A
// failure carries the server's reply or the library's reason; an unusable
// side fails with its problem before anything is sent. None shows a message
// or throws; none lets a password reach a log, an error text or a URL.
// keepOldAs: where the file the upload replaces is kept as a previous version
// (a path below the side's folder); it moves there only once the new content
// is complete, and comes back when the upload fails.
// remoteName, localName: the name the copy takes; the name it comes from when empty.
FileOutcome UploadFile(const QString& localPath, const RemoteSide& side, const QStringList& folder,
                       const QString& remoteName = QString(), const QString& keepOldAs = QString());
FileOutcome DownloadFile(const QString& localFolder, const RemoteSide& side, const QStringList& folder,
                         const QString& name, const QString& localName = QString());
// False only when the server says that name is not in folder. When that cannot
// be found out (no connection, a refused log-in, a folder that cannot be
// entered) it is true: the master rule deletes a slave's file when the master
// lacks it, and a failed look-up must never count as "lacks it".
bool RemoteFileExists(const RemoteSide& side, const QStringList& folder, const QString& name);
FileOutcome DeleteRemoteFile(const RemoteSide& side, const QStringList& folder, const QString& name);
// Whether name is in folder, telling "not there" from "could not find out". A
// folder of that name counts as present.
enum class RemoteFileState { Present, Missing, Unknown };
RemoteFileState RemoteFileStatus(const RemoteSide& side, const QStringList& folder, const QString& name);

// Last-write time as LocalFileTime gives it for local files; 0 when not found.
// Never creates anything: a look-up must not change the server. Read from a listing of
// the folder, which is remembered for a few seconds (a run asks for many files
// of one folder in a row) and kept current by our own uploads and deletions;
// CloseFtpConnections forgets it.
// A server that lists a file with a day and no time of day, and will not tell
// the time itself, leaves that file's time anywhere in the day. A source then
// counts as written at the day's first minute and a target at its last, so
// neither overwrites a file of the same day on the other side; the run is told
// once per server (TakeRemoteNotices).
enum class RemoteTimeUse { Source, Target };
TimeValue RemoteFileTime(const RemoteSide& side, const QStringList& folder, const QString& name,
                         RemoteTimeUse use = RemoteTimeUse::Source);

// The same look-up telling "not there" (time 0) from "could not find out": a
// target whose time is unknown must not be overwritten, since it may be the
// newer file.
struct RemoteTime
{
    RemoteFileState state = RemoteFileState::Unknown;
    TimeValue time = 0;
    QString reason;   // when Unknown
    qint64 size = -1; // bytes, where the listing says
};
RemoteTime LookUpRemoteFileTime(const RemoteSide& side, const QStringList& folder, const QString& name,
                                RemoteTimeUse use);

// Lists every file below the side's folder, depth first as the server returns
// items, appending their paths below it ("/a/b.txt") to files. A folder that
// cannot be listed, or is empty, is reported through folderFailed with its path
// below the side's folder ("" for the side's folder itself, else "/a") and
// contributes nothing. A folder named skippedFolder (the versions folder) is
// never entered: what it holds is not the user's files.
// removeStaleTemporaries: temporary files that a killed transfer of this host
// left behind are deleted on the way (never in a dry run).
void ListRemoteFiles(const RemoteSide& side, QStringList& files,
                     const std::function<void(const QString& folder)>& folderFailed,
                     const QString& skippedFolder, bool removeStaleTemporaries = false);

// Lists the given folders of the side (levels below its folder) side by side
// over the run's look-up sessions, shallow ones first, so that the look-ups
// of their files that follow find them listed. Folders the server does not
// show are left alone; nothing is reported: the look-ups list what is missing.
void PrefetchRemoteFolders(const RemoteSide& side, const QList<QStringList>& folders);

// Lists the side's folder, and its subfolders until a file turns up: whether
// it could be listed, and whether anything but empty folders is below it.
enum class RemoteFolderState { Listed, Empty, Unlisted };
RemoteFolderState ProbeRemoteFolder(const RemoteSide& side);

// Whether a file or folder name can stand on a server as one item: listings
// never hand on names with "/", "\" or control characters, so such a name on
// the local side would be uploaded again on every run.
bool RemoteCanCarryName(const QString& name);

// The per-user folder through which a copy between two servers passes.
QString TransferFolder();

// Reads back what the servers made of the times of this run's uploads, over up
// to `connections` sessions at once. The end of a run does it in any case;
// doing it as soon as a pair's uploads are done spares the next pass a
// listing per folder on its own thread.
void ConfirmUploadedTimes(int connections);

// How many sessions to one server a run may use at once for look-ups (the
// times of a folder's files that a listing shows with a day only).
void SetRemoteLookupSessions(int sessions);

// Drops every pooled connection and remembered listing (end of a run).
void CloseFtpConnections();

} // namespace tw

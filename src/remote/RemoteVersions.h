#pragma once

#include "platform/FileFacts.h"
#include "platform/FileOutcome.h"
#include "remote/RemoteSide.h"

#include <QString>
#include <QStringList>

// Previous versions on a server: files are only ever renamed there (RNFR and
// RNTO, or the SFTP rename), never fetched and sent again. Paths are below the
// side's folder, "/" between levels.
namespace tw {

// Moves a file to another place on the same server, making the folders on the
// way; fails when to is taken.
FileOutcome MoveRemoteFile(const RemoteSide& side, const QString& from, const QString& to);
// Whether the file is there, and its time as the run compares it (the size is
// not asked for: -1).
FileFacts RemoteFileFacts(const RemoteSide& side, const QString& path, bool* unknown = nullptr);
// Removes a previous version and the folders above it that it leaves empty, up
// to the versions folder itself (named versionsFolder). Nothing is reported:
// what stays is tried again by no one, and costs only room.
void RemoveRemoteVersion(const RemoteSide& side, const QString& path, const QString& versionsFolder);
// The commands that make every folder of path's folder that is missing,
// each allowed to fail; for a request in the login folder.
QStringList MakeRemoteFolderCommands(bool sftp, const QString& path);

} // namespace tw

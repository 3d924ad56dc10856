#pragma once

#include "platform/FileOutcome.h"

#include <QString>

namespace tw {

// Moves a file or folder into the desktop trash, where the user can restore it.
// Done only when it landed inside the trash; placedAt then names it there.
FileOutcome MoveToTrash(const QString& path, QString* placedAt = nullptr);

// True for the desktop's own trash folders, which a pair must never list: the
// per-user trash ($XDG_DATA_HOME/Trash) and, at the top of a mounted file
// system, ".Trash" and ".Trash-<uid>". folderPath is the folder that holds
// name.
bool IsTrashFolder(const QString& folderPath, const QString& name);

// Whether placedAt names a file directly in the "files" folder of one of
// those trash folders and trashInfo is its note there: the only places a
// deleted file is ever taken back from.
bool IsTrashedFile(const QString& placedAt, const QString& trashInfo);

} // namespace tw

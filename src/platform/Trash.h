#pragma once

#include <QString>

namespace tw {

// Moves a file or folder into the desktop trash, where the user can restore it.
// Returns true only when it landed inside the trash.
bool MoveToTrash(const QString& path);

} // namespace tw

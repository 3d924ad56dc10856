#pragma once

#include <QString>

namespace tw {

// The folder of the running executable, without a trailing "/". It holds what an
// installation puts beside the program (templates, language file, help).
QString ProgramFolder();

// Points ProgramFolder() somewhere else for the rest of the process; an empty
// text restores the executable's folder. Used by tests and by front ends that
// run from another place.
void SetProgramFolder(const QString& folder);

} // namespace tw

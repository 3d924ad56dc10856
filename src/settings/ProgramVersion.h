#pragma once

#include <QString>

namespace tw {

// The program's version as people see it (window title, tray, About, twsync
// --version): major and minor of the build's project version, which also
// names the Debian package. One place, so the program never shows two.
inline QString ProgramVersion()
{
    return QStringLiteral(TW_PROGRAM_VERSION);
}

} // namespace tw

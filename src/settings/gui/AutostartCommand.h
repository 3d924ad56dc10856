#pragma once

#include <QString>

namespace tw {

class PowerClass;
struct CommandUi;

// The starter beside the program that a start at log-on runs.
QString StarterPath();

// The command line of the autostart entry (its Exec value before the desktop
// file's own string escaping) that runs program with no arguments, quoted so
// that any character of the path reaches the program as it is: double quotes
// around it, a backslash before '"', '`', '$' and '\', and "%%" for "%". A path
// holding "=" (which the program of an Exec line must not contain) or "%"
// (which launchers look up before they undo "%%") is handed to /bin/sh as an
// argument instead.
QString AutostartCommandLine(const QString& program);

// Main window check box 1008: toggles autostart from its value before the
// click. Switching on writes the Run value "Tandemweaver" (the autostart
// entry) with the starter's command line, switching off deletes it; either way
// position 1 of options follows and "Options" is stored. File errors are
// reported to the user; an autostart entry that cannot be written leaves
// autostart, options and the stored "Options" as they were.
void ToggleAutostart(bool& autostart, QString& options, PowerClass& config, const CommandUi& ui);

// Main window check box 1010: position 0 of options follows confirmWhenDone
// (as the window's controls show it) and "Options" is stored.
void UpdateConfirmOption(bool confirmWhenDone, QString& options, PowerClass& config, const CommandUi& ui);

} // namespace tw

#pragma once

class QString;

namespace tw {

struct CommandUi;

// The user guide, help.html in the program folder.
QString HelpFilePath();

// Opens the user guide on the desktop, or, when the desktop cannot, in a help
// window of the program's own (not modal) that says why. When the guide cannot
// be read at all, the user is told so and offered its path.
void ShowHelp(const CommandUi& ui);

} // namespace tw

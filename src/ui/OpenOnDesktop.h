#pragma once

#include <QString>

namespace tw {

class CTranslation;
struct CommandUi;
struct DesktopOpen;

// Why the desktop did not open something, in the window's language.
QString DesktopOpenReason(const DesktopOpen& result, const CTranslation& translation);

// "The desktop could not open path." and the reason below it.
QString CouldNotOpenText(const CTranslation& translation, const QString& path, const QString& reason);

// Tells the user that path could not be opened and why, and offers to put the
// path on the clipboard, so that it can still be opened by hand.
void OfferPath(const CommandUi& ui, const QString& path, const QString& reason);

// Hands path to the desktop; when the desktop cannot take it, the user is told
// why and offered the path. True when the desktop took it.
bool OpenPathOnDesktop(const CommandUi& ui, const QString& path);

} // namespace tw

#pragma once

#include <QString>

#include <optional>

namespace tw {

// Server passwords in the desktop keyring (the Secret Service that GNOME
// Keyring, KWallet or KeePassXC provide), each an item of the program's own
// schema "org.quillbrix.Tandemweaver.Password" found by a random token (the
// item's "id" attribute) that says nothing about the password.
//
// The keyring is asked only when the process has a session bus address
// (DBUS_SESSION_BUS_ADDRESS) and TW_KEYRING is not "off". Without one there is
// no keyring: nothing is looked for or started (no bus is launched, no service
// activated), so runs from cron or a service, and test programs whose
// environment has no bus, never touch one. A test program on a desktop session
// sets TW_KEYRING=off.
//
// Every call opens a connection of its own (any thread may call, several at
// once) and gives up after KeyringTimeoutSeconds. A keyring that did not answer
// in that time is not asked again for a minute, so a run over many servers
// waits once, not once per server. A keyring that would have to ask the user
// (it is locked, or has no default collection yet) counts as not answering:
// no prompt ever appears, as a run or a worker thread has nobody to answer it.

inline constexpr int KeyringTimeoutSeconds = 5;

struct KeyringLookup
{
    enum class Outcome {
        Found,      // secret holds the password
        NotFound,   // the keyring answered and holds no item with that token
        Unavailable // no keyring answered; the item may still be there
    };
    Outcome outcome = Outcome::Unavailable;
    QString secret;
    // When not found: what happened, in plain words that continue a sentence
    // ("it is locked"); never the password. Empty when found.
    QString reason;
};

// Whether the keyring is asked at all (a session bus, and not switched off).
bool KeyringEnabled();

// Stores secret as a new item and returns its token (32 hexadecimal digits),
// or nothing when no keyring answered or it refused; whyNot, when given, then
// says why as LookUpInKeyring's reason does.
std::optional<QString> StoreInKeyring(const QString& secret, QString* whyNot = nullptr);
KeyringLookup LookUpInKeyring(const QString& token);
// True when the keyring answered and holds no item with the token any more
// (removed now, or gone before); false when it did not answer.
bool RemoveFromKeyring(const QString& token);

// Whether text has the shape of a token StoreInKeyring gives; anything else is
// refused without asking the keyring.
bool IsKeyringToken(const QString& text);

} // namespace tw

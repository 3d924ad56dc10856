#pragma once

#include <QString>

namespace tw {

// The protected forms of a secret at rest (the FTP password inside an entry).
// Neither holds "*" or "@", which separate an entry's fields.
//
// "$twk1$" followed by a token of 32 hexadecimal digits: the password is an
// item of the desktop keyring (see Keyring.h), and the file holds only the
// token that finds it, which says nothing about the password. ProtectSecret
// gives this form wherever a keyring answers: only when the process has a
// session bus address (DBUS_SESSION_BUS_ADDRESS) and TW_KEYRING is not "off".
// Such a text reads back only where that keyring holds the item.
//
// "$tw1$" followed by base64url of nonce and libsodium secretbox, keyed by a
// random per-user key in <config home>/Qbrix/secret.key (mode 0600, created on
// first use): the form where no keyring answers (no desktop session, the
// keyring locked, switched off or silent), so a password is never stored in
// clear.
//
// A text without a marker is a plain secret and reads as itself, so old
// configuration and project files keep working. A protected text that cannot be
// opened (another user's key, a keyring that no longer holds it or does not
// answer, damaged text) reads as empty with ok == false, never as garbage;
// callers tell the user, showing reason.
struct RevealedSecret
{
    QString text;
    bool ok = true;
    // When ok is false: what is wrong, in plain words for the user, naming the
    // key file where it is at fault and saying how to put it right where that
    // is possible (its mode, size, kind, why it cannot be read). Only when the
    // key file is fine and the text still does not open does it say that the
    // password was saved with another key. For a keyring text it says that the
    // keyring does not answer (and why) or no longer holds the password. Empty
    // when ok is true.
    QString reason;
};

inline const QString ProtectedSecretMarker = QStringLiteral("$tw1$");
inline const QString KeyringSecretMarker = QStringLiteral("$twk1$");

// Either marker.
bool IsProtectedSecret(const QString& stored);
// The keyring marker, whether or not a well-formed token follows.
bool IsKeyringSecret(const QString& stored);
// The keyring form where a keyring answers, else the key file form. Throws
// std::runtime_error when it falls back and the key file cannot be created or
// read. Each call makes a new keyring item; the caller that replaces a stored
// password removes the old item (RemoveFromKeyring) once nothing refers to it.
QString ProtectSecret(const QString& plain);
RevealedSecret RevealSecret(const QString& stored);

// While one lives (a run), a password read from the keyring is read once and
// kept in memory; outside a run every reveal asks the keyring.
class RunSecretCache
{
public:
    RunSecretCache();
    ~RunSecretCache();
    RunSecretCache(const RunSecretCache&) = delete;
    RunSecretCache& operator=(const RunSecretCache&) = delete;
};

// <config home>/Qbrix/secret.key, or $TW_SECRET_KEY_FILE when set.
QString SecretKeyFile();

// Keyed checksums of the program's own files (run journals), so a line that
// was typed in or carried over from another account does not pass as one the
// program wrote. The key is derived from the user's secret key for this use
// alone; the checksum is 32 hexadecimal digits. Throws std::runtime_error as
// ProtectSecret does when the key file cannot be created or read.
class KeyedChecksum
{
public:
    // context: eight characters naming the use.
    explicit KeyedChecksum(const char (&context)[9]);
    ~KeyedChecksum();
    KeyedChecksum(const KeyedChecksum&) = delete;
    KeyedChecksum& operator=(const KeyedChecksum&) = delete;
    QByteArray Of(const QByteArray& bytes) const;

private:
    unsigned char m_key[32];
};

} // namespace tw

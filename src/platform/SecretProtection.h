#pragma once

#include <QString>

namespace tw {

// The protected form of a secret at rest (the FTP password inside an entry):
// the marker "$tw1$" followed by base64url of nonce and libsodium secretbox,
// keyed by a random per-user key in <config home>/Qbrix/secret.key (mode 0600,
// created on first use). The text holds neither "*" nor "@".
//
// A text without the marker is a plain secret and reads as itself, so old
// configuration and project files keep working. A protected text that cannot be
// opened (another user's key, damaged text) reads as empty with ok == false,
// never as garbage; callers tell the user, showing reason.
struct RevealedSecret
{
    QString text;
    bool ok = true;
    // When ok is false: what is wrong, in plain words for the user, naming the
    // key file where it is at fault and saying how to put it right where that
    // is possible (its mode, size, kind, why it cannot be read). Only when the
    // key file is fine and the text still does not open does it say that the
    // password was saved with another key. Empty when ok is true.
    QString reason;
};

inline const QString ProtectedSecretMarker = QStringLiteral("$tw1$");

bool IsProtectedSecret(const QString& stored);
// Throws std::runtime_error when the key file cannot be created or read.
QString ProtectSecret(const QString& plain);
RevealedSecret RevealSecret(const QString& stored);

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

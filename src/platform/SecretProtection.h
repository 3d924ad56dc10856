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
// never as garbage; callers tell the user.
struct RevealedSecret
{
    QString text;
    bool ok = true;
    QString reason; // when not ok: what is wrong, in words
};

inline const QString ProtectedSecretMarker = QStringLiteral("$tw1$");

bool IsProtectedSecret(const QString& stored);
// Throws std::runtime_error when the key file cannot be created or read.
QString ProtectSecret(const QString& plain);
RevealedSecret RevealSecret(const QString& stored);

// <config home>/Qbrix/secret.key, or $TW_SECRET_KEY_FILE when set.
QString SecretKeyFile();

} // namespace tw

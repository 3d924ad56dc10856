#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The fingerprints a user is shown, and trusts, for a server that the system's
// own checks do not vouch for.
namespace tw {

// The SubjectPublicKeyInfo of a DER certificate; nothing when the bytes are not
// one.
std::optional<QByteArray> CertificatePublicKeyInfo(const QByteArray& der);

// The DER bytes of the first certificate in PEM text; empty when there is none.
QByteArray DerFromPem(const QByteArray& pem);

// "sha256//<base64>" of a certificate's public key: the form libcurl pins.
// Empty when the certificate cannot be read.
QString TlsPublicKeyPin(const QByteArray& certificateDer);

// "SHA256:<base64 without padding>" of an SSH public key blob, as ssh-keygen -l
// shows it.
QString SshKeyFingerprint(const QByteArray& keyBlob);

} // namespace tw

/*
 * Turns what a server shows into the identity strings a user compares and trusts. For TLS, a
 * minimal DER walk finds a certificate's SubjectPublicKeyInfo, and its libsodium SHA-256 becomes a
 * libcurl pin. For SSH, the host key blob is hashed into the fingerprint form ssh-keygen shows.
 * DerFromPem supplies the DER bytes from PEM text.
 */
#include "remote/ServerIdentity.h"

#include <sodium.h>

namespace tw {

namespace {

// One DER element at pos: its tag, where its content starts and how long it is.
struct Element
{
    quint8 tag = 0;
    qsizetype contentStart = 0;
    qsizetype contentLength = 0;
    qsizetype end() const { return contentStart + contentLength; }
};

// A short length is one byte below 0x80. Otherwise the low bits count 1 to 4 length bytes: 30 82
// 01 0a is tag 0x30 with 266 content bytes starting four bytes on. Every element must end by
// limit, so a child cannot reach past its parent.
std::optional<Element> readElement(const QByteArray& der, qsizetype pos, qsizetype limit)
{
    if (pos + 2 > limit)
        return std::nullopt;
    Element element;
    element.tag = quint8(der[pos]);
    quint8 first = quint8(der[pos + 1]);
    qsizetype at = pos + 2;
    qsizetype length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        const int bytes = first & 0x7f;
        if (bytes == 0 || bytes > 4 || at + bytes > limit)
            return std::nullopt;
        for (int i = 0; i < bytes; ++i)
            length = (length << 8) | quint8(der[at + i]);
        at += bytes;
    }
    if (length < 0 || at + length > limit)
        return std::nullopt;
    element.contentStart = at;
    element.contentLength = length;
    return element;
}

QByteArray sha256(const QByteArray& data)
{
    // A function-local static, so sodium_init runs once, even when threads hash at the same time.
    static const int ready = sodium_init();
    Q_UNUSED(ready);
    QByteArray digest(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                       reinterpret_cast<const unsigned char*>(data.constData()),
                       static_cast<unsigned long long>(data.size()));
    return digest;
}

} // namespace

std::optional<QByteArray> CertificatePublicKeyInfo(const QByteArray& der)
{
    constexpr quint8 Sequence = 0x30;
    const std::optional<Element> certificate = readElement(der, 0, der.size());
    if (!certificate || certificate->tag != Sequence)
        return std::nullopt;
    const std::optional<Element> tbs = readElement(der, certificate->contentStart, certificate->end());
    if (!tbs || tbs->tag != Sequence)
        return std::nullopt;
    // version [0] (optional), serial, signature algorithm, issuer, validity,
    // subject, then the public key info.
    qsizetype pos = tbs->contentStart;
    std::optional<Element> item = readElement(der, pos, tbs->end());
    // The explicit version is the constructed context tag [0], 0xa0.
    if (item && item->tag == 0xa0) {
        pos = item->end();
        item = readElement(der, pos, tbs->end());
    }
    // Five elements follow the version: serial, signature algorithm, issuer, validity and subject.
    // The element after them must be a sequence.
    for (int skip = 0; skip < 5; ++skip) {
        if (!item)
            return std::nullopt;
        pos = item->end();
        item = readElement(der, pos, tbs->end());
    }
    if (!item || item->tag != Sequence)
        return std::nullopt;
    // The whole element, tag and length bytes included, which is what the pin hashes.
    return der.mid(pos, item->end() - pos);
}

QByteArray DerFromPem(const QByteArray& pem)
{
    const QByteArray begin = "-----BEGIN CERTIFICATE-----";
    const QByteArray end = "-----END CERTIFICATE-----";
    const qsizetype from = pem.indexOf(begin);
    const qsizetype to = from < 0 ? -1 : pem.indexOf(end, from);
    if (to < 0)
        return QByteArray();
    const QByteArray body = pem.mid(from + begin.size(), to - from - begin.size());
    // simplified turns the line breaks into single spaces, which are then removed, leaving the
    // bare base64.
    return QByteArray::fromBase64(body.simplified().replace(' ', QByteArray()));
}

QString TlsPublicKeyPin(const QByteArray& certificateDer)
{
    const std::optional<QByteArray> info = CertificatePublicKeyInfo(certificateDer);
    if (!info)
        return QString();
    return QStringLiteral("sha256//") + QString::fromLatin1(sha256(*info).toBase64());
}

QString SshKeyFingerprint(const QByteArray& keyBlob)
{
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(sha256(keyBlob).toBase64(QByteArray::OmitTrailingEquals));
}

} // namespace tw

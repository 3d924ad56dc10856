/*
 * Seals secrets for storage, either as a desktop keyring token or as a libsodium secretbox under a
 * per-user key file, and opens them again. ProtectSecret tries the keyring first and falls back to
 * the key file, which loadOrCreateKey creates on first need. RevealSecret only reads the key file
 * and never creates it. Every key read passes readKey's checks of kind, size, owner and mode.
 * KeyedChecksum derives its own subkey from the same file. Keyring answers are cached in one
 * mutex-guarded, process-wide map, but only while a RunSecretCache lives.
 */
#include "platform/SecretProtection.h"

#include "platform/FileError.h"
#include "platform/Keyring.h"
#include "platform/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <mutex>

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace {

// The sizes follow libsodium's secretbox. The unpadded base64url variant keeps the text to
// letters, digits, '-' and '_'.
constexpr size_t KeySize = crypto_secretbox_KEYBYTES;
constexpr size_t NonceSize = crypto_secretbox_NONCEBYTES;
constexpr size_t MacSize = crypto_secretbox_MACBYTES;
constexpr int Base64Variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

// Holds the key only as long as one operation needs it.
struct KeyBuffer
{
    // Starts zero-filled, and the destructor wipes it whichever way the scope ends, including the
    // throws of loadOrCreateKey.
    unsigned char bytes[KeySize] = {};
    ~KeyBuffer() { sodium_memzero(bytes, sizeof bytes); }
};

// Wipes plain bytes when they go out of scope, whichever way that happens.
struct WipeOnExit
{
    // Refers to the caller's array, so it must be declared after that array and is destroyed
    // before it.
    QByteArray& bytes;
    ~WipeOnExit()
    {
        if (!bytes.isEmpty())
            sodium_memzero(bytes.data(), size_t(bytes.size()));
    }
};

void ensureSodium()
{
    // The function-local static runs sodium_init once per process. A failure is remembered and
    // thrown again on every later call.
    static const int status = sodium_init();
    if (status < 0)
        throw std::runtime_error("The cryptography library could not be initialised.");
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void refuseKeyFile(const QString& path, const QString& why)
{
    throw std::runtime_error(
        QStringLiteral("The secret key file \"%1\" cannot be used: %2").arg(path, why).toStdString());
}

// A reason of readKey as the message of a refusal, which names the file itself.
[[noreturn]] void refuseKey(const QString& why)
{
    throw std::runtime_error((why + QLatin1Char('.')).toStdString());
}

enum class KeyState { Loaded, Missing, Unusable };

// Loops because read may return fewer bytes than asked, and EINTR is retried. End of file returns
// false without touching errno; an error returns false with errno set.
bool readAll(int fd, unsigned char* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// why: what is wrong with the key file, as a sentence that names it and, where
// the user can put it right, says how.
KeyState readKey(const QString& path, KeyBuffer& key, QString& why)
{
    const QString named = QStringLiteral("The key file \"%1\"").arg(path);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        why = error == ENOENT ? named + QStringLiteral(" does not exist")
                              : named + QStringLiteral(" cannot be read: ") + systemError(error);
        // Only ENOENT counts as Missing, which lets the caller create a key. Any other open
        // failure, such as EACCES, is Unusable, so an existing file is never replaced.
        return error == ENOENT ? KeyState::Missing : KeyState::Unusable;
    }
    struct stat st = {};
    KeyState state = KeyState::Unusable;
    const QString chmod = QStringLiteral("; run chmod 600 \"%1\"").arg(path);
    // A key that ends early sets no error of its own.
    errno = 0;
    // The checks run in order and the first failure sets why: kind, exact size, owner, then mode,
    // all before any key byte is read.
    if (::fstat(fd, &st) != 0) {
        why = named + QStringLiteral(" cannot be read: ") + systemError(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = named + QStringLiteral(" is not a regular file");
    } else if (st.st_size != off_t(KeySize)) {
        why = named + QStringLiteral(" is %1 bytes long, not %2").arg(qint64(st.st_size)).arg(KeySize);
    } else if (st.st_uid != ::geteuid()) {
        why = named +
              QStringLiteral(" belongs to another user (user id %1, not %2)").arg(st.st_uid).arg(::geteuid());
    } else if ((st.st_mode & 077) != 0) {
        // Example: st_mode 0100644 masked with 0777 is 0644, printed as "0644". Because 044 is
        // set, the message says the file is readable; with only write or execute bits for others,
        // it says "can be used".
        const QString octal = QStringLiteral("0%1").arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'));
        why = named +
              ((st.st_mode & 044) != 0 ? QStringLiteral(" is readable by other users (mode %1)")
                                       : QStringLiteral(" can be used by other users (mode %1)"))
                  .arg(octal) +
              chmod;
    } else if (!readAll(fd, key.bytes, KeySize)) {
        why = named + QStringLiteral(" cannot be read: ") +
              (errno != 0 ? systemError(errno) : QStringLiteral("it ended early"));
    } else {
        state = KeyState::Loaded;
    }
    ::close(fd);
    return state;
}

void createKey(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        refuseKeyFile(path, QStringLiteral("its folder cannot be created."));

    // Complete and flushed before it gets the key's name, so a crash or a
    // second process never sees a short key. Should another process get there
    // first, its key wins and ours is dropped, so every protected text a user
    // holds stays under one key.
    KeyBuffer key;
    crypto_secretbox_keygen(key.bytes);
    try {
        // keepExisting makes WriteBytes leave an existing file alone and return false. That result
        // is ignored because the caller then reads whatever key holds the name.
        TextFile::WriteBytes(
            path, QByteArray::fromRawData(reinterpret_cast<const char*>(key.bytes), qsizetype(KeySize)),
            {.newFileMode = 0600, .keepExisting = true});
    } catch (const FileError& error) {
        refuseKeyFile(path, error.reason());
    }

    // Syncing the folder makes the new name itself durable. A folder that cannot be opened only
    // skips this step.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void loadOrCreateKey(KeyBuffer& key)
{
    const QString path = SecretKeyFile();
    QString why;
    KeyState state = readKey(path, key, why);
    // Only a missing file leads to creating one. The second readKey checks the new file as
    // strictly as an old one, and reads the other process's key if that process won.
    if (state == KeyState::Missing) {
        createKey(path);
        state = readKey(path, key, why);
    }
    if (state != KeyState::Loaded)
        refuseKey(why);
}

QString configHome()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty())
        return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

} // namespace

namespace {
// Keyring passwords a run has read: a run reveals a server's password for
// every file it moves, and each token names one password for good.
std::mutex g_runCacheMutex;
// Counts the live RunSecretCache objects, so overlapping runs share one cache and the last to end
// clears it.
int g_runCacheScopes = 0;
QHash<QString, QString> g_runCache;
} // namespace

RunSecretCache::RunSecretCache()
{
    std::lock_guard lock(g_runCacheMutex);
    ++g_runCacheScopes;
}

RunSecretCache::~RunSecretCache()
{
    std::lock_guard lock(g_runCacheMutex);
    if (--g_runCacheScopes == 0)
        g_runCache.clear();
}

bool IsProtectedSecret(const QString& stored)
{
    return stored.startsWith(ProtectedSecretMarker, Qt::CaseSensitive) || IsKeyringSecret(stored);
}

bool IsKeyringSecret(const QString& stored)
{
    return stored.startsWith(KeyringSecretMarker, Qt::CaseSensitive);
}

QString SecretKeyFile()
{
    const QString chosen = qEnvironmentVariable("TW_SECRET_KEY_FILE");
    if (!chosen.isEmpty())
        return chosen;
    return configHome() + QStringLiteral("/Qbrix/secret.key");
}

QString ProtectSecret(const QString& plain)
{
    // Nothing to hide; an empty password (anonymous log-in) stays readable anywhere.
    if (plain.isEmpty())
        return QString();

    // A keyring that answers wins. Only when StoreInKeyring gives no token does the key-file path
    // run, so key-file errors never arise while a keyring works.
    if (const std::optional<QString> token = StoreInKeyring(plain))
        return KeyringSecretMarker + *token;

    ensureSodium();
    KeyBuffer key;
    loadOrCreateKey(key);

    QByteArray message = plain.toUtf8();
    WipeOnExit wipeMessage{message};
    // The box is the nonce, followed by the MAC and ciphertext from crypto_secretbox_easy. For the
    // password "abc" that is 24 + 16 + 3 = 43 bytes.
    QByteArray box(qsizetype(NonceSize + MacSize) + message.size(), Qt::Uninitialized);
    auto* boxBytes = reinterpret_cast<unsigned char*>(box.data());
    // A fresh random nonce each call means sealing the same password twice gives different texts.
    randombytes_buf(boxBytes, NonceSize);
    crypto_secretbox_easy(boxBytes + NonceSize, reinterpret_cast<const unsigned char*>(message.constData()),
                          size_t(message.size()), boxBytes, key.bytes);

    // ENCODED_LEN counts a terminating NUL: 43 bytes need 56 + 2 = 58 characters plus one, so 59.
    // The strlen truncate then leaves 58.
    const size_t encodedSize = sodium_base64_ENCODED_LEN(size_t(box.size()), Base64Variant);
    QByteArray encoded(qsizetype(encodedSize), Qt::Uninitialized);
    sodium_bin2base64(encoded.data(), encodedSize, boxBytes, size_t(box.size()), Base64Variant);
    encoded.truncate(qsizetype(std::strlen(encoded.constData())));
    return ProtectedSecretMarker + QString::fromLatin1(encoded);
}

KeyedChecksum::KeyedChecksum(const char (&context)[9])
{
    static_assert(sizeof m_key == crypto_kdf_KEYBYTES && KeySize == crypto_kdf_KEYBYTES);
    ensureSodium();
    KeyBuffer key;
    loadOrCreateKey(key);
    // Subkey id 1 with the eight-character context. Different contexts give unrelated subkeys of
    // one master key, while the same context always gives the same subkey.
    crypto_kdf_derive_from_key(m_key, sizeof m_key, 1, context, key.bytes);
}

KeyedChecksum::~KeyedChecksum()
{
    sodium_memzero(m_key, sizeof m_key);
}

QByteArray KeyedChecksum::Of(const QByteArray& bytes) const
{
    unsigned char digest[16];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.constData()),
                       size_t(bytes.size()), m_key, sizeof m_key);
    return QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex();
}

RevealedSecret RevealSecret(const QString& stored)
{
    // Text without either marker comes back unchanged with ok true.
    if (!IsProtectedSecret(stored))
        return {stored, true, QString()};

    const auto unreadable = [](const QString& reason) { return RevealedSecret{QString(), false, reason}; };
    const QString damaged = QStringLiteral("The saved password is damaged; enter it again");

    if (IsKeyringSecret(stored)) {
        const QString token = stored.mid(KeyringSecretMarker.size());
        // A damaged token could only find somebody else's item, if any.
        if (!IsKeyringToken(token))
            return unreadable(damaged);
        {
            // A cache hit skips the keyring. The lock ends before the lookup, so a slow keyring
            // does not keep other threads from the cache.
            std::lock_guard lock(g_runCacheMutex);
            const auto known = g_runCache.constFind(token);
            if (known != g_runCache.constEnd())
                return {*known, true, QString()};
        }
        const KeyringLookup lookup = LookUpInKeyring(token);
        switch (lookup.outcome) {
        case KeyringLookup::Outcome::Found: {
            std::lock_guard lock(g_runCacheMutex);
            // Storing only while a RunSecretCache lives means every reveal outside a run reaches
            // the keyring.
            if (g_runCacheScopes > 0)
                g_runCache.insert(token, lookup.secret);
            return {lookup.secret, true, QString()};
        }
        case KeyringLookup::Outcome::NotFound:
            return unreadable(QStringLiteral("The password is kept in the desktop keyring, which no longer "
                                             "holds it: enter it again in the server dialog"));
        case KeyringLookup::Outcome::Unavailable:
            break;
        }
        return unreadable(
            QStringLiteral("The password is kept in the desktop keyring, which does not answer: %1")
                .arg(lookup.reason));
    }
    const QByteArray encoded = stored.mid(ProtectedSecretMarker.size()).toLatin1();
    // Decoded bytes never outnumber the base64 characters, so this buffer is large enough.
    QByteArray box(encoded.size(), Qt::Uninitialized);
    size_t boxSize = 0;
    const char* end = nullptr;
    // Text is treated as damaged in three cases: it has characters outside the alphabet, decoding
    // stops before the end of the string, or the box is shorter than nonce plus MAC.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(box.data()), size_t(box.size()),
                          encoded.constData(), size_t(encoded.size()), nullptr, &boxSize, &end,
                          Base64Variant) != 0 ||
        end != encoded.constData() + encoded.size() || boxSize < NonceSize + MacSize)
        return unreadable(damaged);

    KeyBuffer key;
    QString why;
    try {
        ensureSodium();
    } catch (const std::runtime_error& error) {
        return unreadable(QString::fromUtf8(error.what()));
    }
    // Revealing never creates a key: a fresh key could not open the text anyway.
    const QString keyFile = SecretKeyFile();
    // Uses readKey rather than loadOrCreateKey, so the key file's own refusal reason reaches the
    // user.
    if (readKey(keyFile, key, why) != KeyState::Loaded)
        return unreadable(why);

    const auto* boxBytes = reinterpret_cast<const unsigned char*>(box.constData());
    // For a 43-byte box the message is 43 - 24 - 16 = 3 bytes. boxSize was checked to be at least
    // 40, so this cannot underflow.
    QByteArray message(qsizetype(boxSize - NonceSize - MacSize), Qt::Uninitialized);
    WipeOnExit wipeMessage{message};
    // The key file is fine; a text it does not open was sealed with another
    // key, or damaged in a way the authentication cannot tell apart.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(message.data()), boxBytes + NonceSize,
                                   boxSize - NonceSize, boxBytes, key.bytes) != 0)
        return unreadable(QStringLiteral("The password was saved with another key (by another user, on "
                                         "another computer, or before the key file \"%1\" was replaced)")
                              .arg(keyFile));

    // Strict stateless decoding: bytes that are not valid UTF-8 set hasError and count as damaged,
    // instead of yielding replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(message);
    if (decoder.hasError())
        return unreadable(damaged);
    return {text, true, QString()};
}

} // namespace tw

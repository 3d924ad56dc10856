/*
 * Speaks SFTP version 3 over a libssh2 session. The SSH part goes through libssh2: non-blocking
 * connect, a host-key check against known_hosts or a fingerprint the user trusted, and log-in by
 * password, server prompts, agent or key file. SFTP packets are built and parsed here and carried
 * on a plain channel. Each request is queued with a callback keyed by its number. runUntil
 * alternates transfer, which moves bytes, with dispatch, which frames replies and calls their
 * callbacks, until a caller's condition holds. open must succeed first. A broken reply or lost
 * connection ends the session, and later calls report its saved error.
 */
#include "remote/SftpClient.h"

#include "remote/ServerIdentity.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QUrl>

#include <libssh2.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tw {

namespace {

// Packet types.
constexpr quint8 FxpInit = 1;
constexpr quint8 FxpVersion = 2;
constexpr quint8 FxpOpen = 3;
constexpr quint8 FxpClose = 4;
constexpr quint8 FxpRead = 5;
constexpr quint8 FxpWrite = 6;
constexpr quint8 FxpLstat = 7;
constexpr quint8 FxpFstat = 8;
constexpr quint8 FxpSetstat = 9;
constexpr quint8 FxpFsetstat = 10;
constexpr quint8 FxpOpendir = 11;
constexpr quint8 FxpReaddir = 12;
constexpr quint8 FxpRemove = 13;
constexpr quint8 FxpMkdir = 14;
constexpr quint8 FxpRmdir = 15;
constexpr quint8 FxpRealpath = 16;
constexpr quint8 FxpStat = 17;
constexpr quint8 FxpRename = 18;
constexpr quint8 FxpStatus = 101;
constexpr quint8 FxpHandle = 102;
constexpr quint8 FxpData = 103;
constexpr quint8 FxpName = 104;
constexpr quint8 FxpAttrs = 105;
constexpr quint8 FxpExtended = 200;
constexpr quint8 FxpExtendedReply = 201;

// Status codes.
constexpr quint32 FxOk = 0;
constexpr quint32 FxEof = 1;
constexpr quint32 FxNoSuchFile = 2;
constexpr quint32 FxPermissionDenied = 3;
constexpr quint32 FxFailure = 4;
constexpr quint32 FxBadMessage = 5;
constexpr quint32 FxOpUnsupported = 8;

// Open flags, attribute flags and the file-type bits of a POSIX mode, as version 3 packets carry
// them.
constexpr quint32 OpenRead = 0x01;
constexpr quint32 OpenWrite = 0x02;
constexpr quint32 OpenCreate = 0x08;
constexpr quint32 OpenTruncate = 0x10;

constexpr quint32 AttrSize = 0x01;
constexpr quint32 AttrUidGid = 0x02;
constexpr quint32 AttrPermissions = 0x04;
constexpr quint32 AttrTimes = 0x08;
constexpr quint32 AttrExtended = 0x80000000u;

constexpr quint32 TypeMask = 0170000;
constexpr quint32 TypeFolder = 0040000;
constexpr quint32 TypeLink = 0120000;

// Extension names looked for in the server's version reply.
const char PosixRename[] = "posix-rename@openssh.com";
const char Hardlink[] = "hardlink@openssh.com";

// OpenSSH's server takes and sends at most 256 KiB a packet; a longer length
// is garbage or hostile, and must not make us buffer without end.
constexpr quint32 MaxPacket = 256 * 1024 + 1024;
// Caps on a handle, a name and a message shown to the user.
constexpr qsizetype MaxHandle = 256;
constexpr qsizetype MaxNameBytes = 8192;
constexpr qsizetype MaxMessageChars = 500;

// 32 KiB a request is what every server takes; 64 of them keep a 2 MiB
// window busy, which fills a 50 ms link at some 40 MB/s.
constexpr qint64 Chunk = 32 * 1024;
constexpr int MaxWritesInFlight = 64;
constexpr int MaxReadsInFlight = 64;
// Before the size of a download is known: enough for most files in one go.
constexpr int FirstReads = 8;
// READDIR requests kept out per folder being listed.
constexpr int ReaddirsInFlight = 4;
// Every folder being listed holds a handle, which is a file descriptor on
// the server.
constexpr int FoldersOpenAtOnce = 16;
// A listing that goes on past this is a server repeating itself.
constexpr qsizetype MaxEntriesInFolder = 5000000;

// Reads big-endian fields from a byte range. Each getter returns false when too few bytes are
// left, and the decoders stop at the first false.
class Reader
{
public:
    Reader(const char* data, qsizetype size) : m_data(data), m_left(size) {}

    qsizetype left() const { return m_left; }
    bool u8(quint8* value)
    {
        if (m_left < 1)
            return false;
        *value = quint8(*m_data);
        skip(1);
        return true;
    }
    bool u32(quint32* value)
    {
        if (m_left < 4)
            return false;
        const auto* p = reinterpret_cast<const uchar*>(m_data);
        *value = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
        skip(4);
        return true;
    }
    bool u64(quint64* value)
    {
        quint32 high = 0, low = 0;
        if (!u32(&high) || !u32(&low))
            return false;
        *value = (quint64(high) << 32) | low;
        return true;
    }
    bool string(QByteArray* value, qsizetype cap)
    {
        quint32 length = 0;
        // The length must fit both the bytes left and the caller's cap. A null value skips the
        // bytes, for fields read only to get past them.
        if (!u32(&length) || qint64(length) > m_left || qint64(length) > cap)
            return false;
        if (value)
            *value = QByteArray(m_data, qsizetype(length));
        skip(qsizetype(length));
        return true;
    }
    bool skip(qsizetype bytes)
    {
        if (bytes > m_left)
            return false;
        m_data += bytes;
        m_left -= bytes;
        return true;
    }

private:
    const char* m_data;
    qsizetype m_left;
};

// Fields follow in the order of the flag bits: size, user and group (skipped), permissions, access
// and modification time, then extended pairs. Only the size, the kind and the modification time
// are kept. A field whose flag is clear leaves the entry as it was.
bool readAttributes(Reader& r, SftpEntry* entry)
{
    quint32 flags = 0;
    if (!r.u32(&flags))
        return false;
    if (flags & AttrSize) {
        quint64 size = 0;
        if (!r.u64(&size))
            return false;
        // A size beyond what qint64 holds becomes -1.
        entry->size = size > quint64(std::numeric_limits<qint64>::max()) ? -1 : qint64(size);
    }
    if ((flags & AttrUidGid) && !r.skip(8))
        return false;
    if (flags & AttrPermissions) {
        quint32 permissions = 0;
        if (!r.u32(&permissions))
            return false;
        entry->folder = (permissions & TypeMask) == TypeFolder;
        entry->link = (permissions & TypeMask) == TypeLink;
    }
    if (flags & AttrTimes) {
        quint32 accessed = 0, modified = 0;
        if (!r.u32(&accessed) || !r.u32(&modified))
            return false;
        entry->modifiedUtc = qint64(modified);
    }
    if (flags & AttrExtended) {
        quint32 count = 0;
        // Each pair takes at least its two lengths.
        if (!r.u32(&count) || qint64(count) > r.left() / 8)
            return false;
        for (quint32 i = 0; i < count; ++i)
            if (!r.string(nullptr, MaxPacket) || !r.string(nullptr, MaxPacket))
                return false;
    }
    return true;
}

// What a server says may end up in a dialog: no control characters, no
// screenfuls.
QString cleanMessage(const QByteArray& raw)
{
    // Control characters become spaces first, so simplified then folds them with other whitespace
    // into single spaces.
    QString text = QString::fromUtf8(raw);
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    text = text.simplified();
    if (text.size() > MaxMessageChars)
        text = text.left(MaxMessageChars) + QStringLiteral("…");
    return text;
}

bool decodeReply(Reader& r, SftpReply* reply, QString* problem)
{
    if (!r.u8(&reply->type)) {
        *problem = QStringLiteral("an empty packet");
        return false;
    }
    // The version reply is the only one without a request number. After the version come name and
    // data pairs up to the packet's end; only the names are kept.
    if (reply->type == FxpVersion) {
        if (!r.u32(&reply->version)) {
            *problem = QStringLiteral("a version reply without a version");
            return false;
        }
        while (r.left() > 0) {
            QByteArray name;
            if (!r.string(&name, MaxNameBytes) || !r.string(nullptr, MaxPacket)) {
                *problem = QStringLiteral("a truncated extension in the version reply");
                return false;
            }
            reply->extensions << QString::fromLatin1(name);
        }
        return true;
    }
    if (!r.u32(&reply->id)) {
        *problem = QStringLiteral("a reply without a request number");
        return false;
    }
    switch (reply->type) {
    case FxpStatus: {
        if (!r.u32(&reply->status)) {
            *problem = QStringLiteral("a status reply without a status");
            return false;
        }
        // Old servers end the packet after the code.
        QByteArray message;
        // A message is read only when bytes remain; a language tag after it is left unread.
        if (r.left() > 0 && !r.string(&message, MaxPacket)) {
            *problem = QStringLiteral("a truncated status message");
            return false;
        }
        reply->message = cleanMessage(message);
        return true;
    }
    case FxpHandle:
        if (!r.string(&reply->handle, MaxHandle)) {
            *problem = QStringLiteral("a handle that is truncated or too long");
            return false;
        }
        return true;
    case FxpData:
        if (!r.string(&reply->data, MaxPacket)) {
            *problem = QStringLiteral("a truncated data reply");
            return false;
        }
        return true;
    case FxpName: {
        quint32 count = 0;
        // An entry takes at least two lengths and the attribute flags.
        if (!r.u32(&count) || qint64(count) > r.left() / 12) {
            *problem = QStringLiteral("a name reply with more names than bytes");
            return false;
        }
        reply->names.reserve(qsizetype(count));
        for (quint32 i = 0; i < count; ++i) {
            SftpReply::Name name;
            // The long name, a listing line, is skipped.
            if (!r.string(&name.name, MaxNameBytes) || !r.string(nullptr, MaxPacket) ||
                !readAttributes(r, &name.attributes)) {
                *problem = QStringLiteral("a truncated or overlong name");
                return false;
            }
            reply->names << name;
        }
        return true;
    }
    case FxpAttrs:
        if (!readAttributes(r, &reply->attributes)) {
            *problem = QStringLiteral("truncated attributes");
            return false;
        }
        return true;
    case FxpExtendedReply:
        return true; // nothing we ask for has a reply body that matters
    default:
        *problem = QStringLiteral("a reply of unknown type %1").arg(reply->type);
        return false;
    }
}

void putU32(QByteArray& out, quint32 value)
{
    // Big-endian, like every integer in a packet.
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void putU64(QByteArray& out, quint64 value)
{
    putU32(out, quint32(value >> 32));
    putU32(out, quint32(value));
}

void putString(QByteArray& out, const char* data, qsizetype size)
{
    putU32(out, quint32(size));
    out.append(data, size);
}

void putString(QByteArray& out, const QByteArray& text)
{
    putString(out, text.constData(), text.size());
}

void putNoAttributes(QByteArray& out)
{
    putU32(out, 0);
}

// The flags say times only. Each time is cut to 32 bits, which is why callers check timeFits
// before they get here.
void putTimes(QByteArray& out, qint64 modifiedUtc)
{
    putU32(out, AttrTimes);
    // Version 3 sets both times at once; the access time becomes now.
    putU32(out, quint32(QDateTime::currentSecsSinceEpoch()));
    putU32(out, quint32(modifiedUtc));
}

// Version 3 carries times as unsigned 32-bit seconds: 1970 to 2106.
bool timeFits(qint64 utcSeconds)
{
    // E.g. -1 and 4294967296 are refused; 4294967295 passes.
    return utcSeconds >= 0 && utcSeconds <= qint64(std::numeric_limits<quint32>::max());
}

QString unsettableTime(qint64 utcSeconds)
{
    return QStringLiteral("SFTP cannot give a file the time %1")
        .arg(QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::UTC).toString(Qt::ISODate));
}

QString statusText(const SftpReply& reply)
{
    // The server's own text wins; without one, each status code gets a fixed English name.
    if (!reply.message.isEmpty())
        return reply.message;
    switch (reply.status) {
    case FxEof:
        return QStringLiteral("End of file");
    case FxNoSuchFile:
        return QStringLiteral("No such file");
    case FxPermissionDenied:
        return QStringLiteral("Permission denied");
    case FxFailure:
        return QStringLiteral("Failure");
    case FxBadMessage:
        return QStringLiteral("Bad message");
    case FxOpUnsupported:
        return QStringLiteral("Operation unsupported");
    default:
        return QStringLiteral("status %1").arg(reply.status);
    }
}

bool isOk(const SftpReply& reply)
{
    // Any reply that is not a status, such as a handle, counts as not ok.
    return reply.type == FxpStatus && reply.status == FxOk;
}

bool isMissing(const SftpReply& reply)
{
    return reply.type == FxpStatus && reply.status == FxNoSuchFile;
}

QString parentOf(const QString& path)
{
    // Normalised through FtpFolderLevels: "/a//b/c/" gives "a/b", and a single level gives an
    // empty text.
    QStringList levels = FtpFolderLevels(path);
    if (!levels.isEmpty())
        levels.removeLast();
    return levels.join(QLatin1Char('/'));
}

QString lastLevel(const QString& path)
{
    const QStringList levels = FtpFolderLevels(path);
    return levels.isEmpty() ? QString() : levels.last();
}

SftpResult failedWith(const QString& text)
{
    SftpResult result;
    result.error = text;
    return result;
}

// How known_hosts names a host: "[host]:port" unless the port is ssh's own.
QByteArray knownHostsName(const FtpAddress& address)
{
    // The host in its ASCII form from QUrl::toAce, or its UTF-8 when that is empty, then
    // lowercased. Port 2222 gives "[host]:2222".
    QByteArray host = QUrl::toAce(address.host);
    if (host.isEmpty())
        host = address.host.toUtf8();
    host = host.toLower();
    if (address.port == 22)
        return host;
    return '[' + host + "]:" + QByteArray::number(address.port);
}

int knownHostKeyType(int hostKeyType)
{
    // Maps the key type the handshake reports to the type bits a known_hosts check takes. Any
    // other type gives LIBSSH2_KNOWNHOST_KEY_UNKNOWN.
    switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA:
        return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS:
        return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
        return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519:
        return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default:
        return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
    }
}

struct HostKeyAlgorithm
{
    int knownType;
    // Comma-separated method names libssh2 is asked for. The RSA entry offers three signature
    // methods for one kind of key.
    const char* names;
};

// Strongest first: the order in which a server's other kinds of key are
// asked for after the kinds known_hosts holds for it.
const HostKeyAlgorithm HostKeyAlgorithms[] = {
    {LIBSSH2_KNOWNHOST_KEY_ED25519, "ssh-ed25519"},
    {LIBSSH2_KNOWNHOST_KEY_ECDSA_256, "ecdsa-sha2-nistp256"},
    {LIBSSH2_KNOWNHOST_KEY_ECDSA_384, "ecdsa-sha2-nistp384"},
    {LIBSSH2_KNOWNHOST_KEY_ECDSA_521, "ecdsa-sha2-nistp521"},
    {LIBSSH2_KNOWNHOST_KEY_SSHRSA, "rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
    {LIBSSH2_KNOWNHOST_KEY_SSHDSS, "ssh-dss"},
};

QByteArray localUserName()
{
    // The reentrant form: several clients may log in at once on their threads.
    passwd entry = {};
    passwd* me = nullptr;
    char buffer[4096];
    // The effective user's entry from the password database, read into a 4096-byte buffer. When
    // that fails or finds no entry, the USER environment variable is used.
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &me) == 0 && me)
        return QByteArray(me->pw_name);
    return qgetenv("USER");
}

void initLibrary()
{
    static std::once_flag once;
    // libssh2_init runs once for the process, before any session, whichever thread makes the first
    // client.
    std::call_once(once, [] { libssh2_init(0); });
}

// Results of the connection's own making, for calls that return a libssh2 code.
constexpr int TimedOut = -10001;
constexpr int Stopped = -10002;

} // namespace

// Frames one reply at *offset: a 4-byte length, then that many bytes. Incomplete leaves *offset
// alone, so the caller retries once more bytes have come. A decoded packet, good or broken, moves
// *offset past it. A length of 5 needs 9 bytes from the offset, so with 7 present the result is
// Incomplete.
SftpFrame TakeSftpReply(const QByteArray& buffer, qsizetype* offset, SftpReply* reply, QString* problem)
{
    const qsizetype start = *offset;
    if (start < 0 || start > buffer.size()) {
        *problem = QStringLiteral("an offset outside the buffer");
        return SftpFrame::Broken;
    }
    Reader header(buffer.constData() + start, buffer.size() - start);
    quint32 length = 0;
    if (!header.u32(&length))
        return SftpFrame::Incomplete;
    // Zero leaves no room for the type. Above MaxPacket the length is refused before the buffer
    // grows to hold the packet.
    if (length < 1 || length > MaxPacket) {
        *problem = QStringLiteral("a packet of %1 bytes").arg(length);
        return SftpFrame::Broken;
    }
    if (header.left() < qsizetype(length))
        return SftpFrame::Incomplete;
    *reply = SftpReply();
    Reader body(buffer.constData() + start + 4, qsizetype(length));
    // Bytes after the fields a reply needs are left unread: later versions add some.
    const bool decoded = decodeReply(body, reply, problem);
    *offset = start + 4 + qsizetype(length);
    return decoded ? SftpFrame::Complete : SftpFrame::Broken;
}

// The session's whole state. SftpClient forwards its calls here, and disconnect() resets
// everything but the saved error and the home folder.
struct SftpClient::Impl
{
    using Callback = std::function<void(const SftpReply&)>;
    // A libssh2 call that stopped half-way through sending a packet must be
    // made again before any other, or libssh2 refuses to go on.
    enum class Unfinished { None, Read, Write };

    Impl(const FtpLogin& login, const Options& options) : login(login), options(options)
    {
        // Invalid, so the first abortRequested asks at once.
        abortClock.invalidate();
    }
    ~Impl() { disconnect(); }

    FtpLogin login;
    Options options;
    int socket = -1;
    LIBSSH2_SESSION* session = nullptr;
    LIBSSH2_CHANNEL* channel = nullptr;
    // True from the start of the version exchange; cleared when that exchange fails and by
    // disconnect.
    bool open = false;
    bool posixRename = false;
    bool hardlink = false;
    // The absolute folder that REALPATH "." gave. Relative paths are joined onto it; when it is
    // empty they stay relative to where the server starts the session.
    QByteArray home;
    QByteArray password; // only while logging in, for the prompts
    QString error;       // why the session ended

    // Request numbers wrap past the largest back to 1, never to 0.
    quint32 nextId = 1;
    // The callback for each request still unanswered. A null callback lets its reply be read and
    // dropped.
    QHash<quint32, Callback> waiting;
    // Bytes queued for the channel; outSent counts those already taken by libssh2.
    QByteArray out;
    qsizetype outSent = 0;
    // Bytes received; inTaken counts those already framed into replies.
    QByteArray in;
    qsizetype inTaken = 0;
    Unfinished unfinished = Unfinished::None;
    bool awaitingVersion = false;
    // The version reply, set by dispatch during the exchange.
    std::optional<SftpReply> version;
    QString brokenReply; // set by a callback that got a reply it cannot use
    QElapsedTimer abortClock;

    QString host() const { return login.address.host; }

    // Log lines go to the options' log callback when one is set.
    void note(const QString& line) const
    {
        if (options.log)
            options.log(line);
    }

    // Whatever a server sends back might echo what it was sent.
    QString scrubbed(QString text) const
    {
        // Skipped for an empty password, which QString::replace would match between every two
        // characters.
        if (!login.password.isEmpty())
            text.replace(login.password, QStringLiteral("****"));
        return text;
    }

    bool abortRequested()
    {
        if (!options.aborted)
            return false;
        // Asked at most twenty times a second; the first time at once.
        if (abortClock.isValid() && abortClock.elapsed() < 50)
            return false;
        abortClock.start();
        return options.aborted();
    }

    QString libraryError() const
    {
        char* text = nullptr;
        int length = 0;
        if (!session)
            return QStringLiteral("no session");
        // Asked without a copy of its own (last argument 0), so the text is turned into a QString
        // at once.
        libssh2_session_last_error(session, &text, &length, 0);
        return text && length > 0 ? QString::fromUtf8(text, length) : QStringLiteral("unknown error");
    }

    // Ends the session for good; every later call fails with text.
    bool fail(const QString& text)
    {
        // The error is kept for every later call; disconnect clears the rest of the state.
        error = scrubbed(text);
        note(QStringLiteral("session ended: ") + error);
        disconnect();
        return false;
    }

    void disconnect()
    {
        // Only a session marked open says goodbye; one that failed half-way is just torn down.
        const bool clean = open;
        open = false;
        waiting.clear();
        out.clear();
        outSent = 0;
        in.clear();
        inTaken = 0;
        unfinished = Unfinished::None;
        awaitingVersion = false;
        version.reset();
        brokenReply.clear();
        if (session) {
            // A healthy session says goodbye, which only sends; then the
            // socket is shut so that libssh2's own farewells (closing the
            // channel) fail at once instead of waiting for a dead link.
            libssh2_session_set_timeout(session, 1000);
            libssh2_session_set_blocking(session, 1);
            if (clean)
                libssh2_session_disconnect(session, "done");
            if (socket >= 0)
                ::shutdown(socket, SHUT_RDWR);
            if (channel)
                libssh2_channel_free(channel);
            libssh2_session_free(session);
        }
        channel = nullptr;
        session = nullptr;
        // Closed even when no session was made, as when connecting succeeded but the session could
        // not be started.
        if (socket >= 0)
            ::close(socket);
        socket = -1;
    }

    // Waits up to a tenth of a second for the socket to be ready the way
    // libssh2 needs it. False when the user stopped.
    bool waitSocket(int maxMs)
    {
        if (abortRequested()) {
            error = QStringLiteral("stopped");
            return false;
        }
        // Polls for the directions libssh2 says it is blocked on. When it is blocked on neither
        // and no call is half done, input is waited for, since the next thing runUntil expects is
        // a reply. The wait is capped at 100 ms so stops and deadlines are checked again. EINTR
        // counts as a wait.
        const int directions = session ? libssh2_session_block_directions(session) : 0;
        short events = 0;
        if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)
            events |= POLLOUT;
        if ((directions & LIBSSH2_SESSION_BLOCK_INBOUND) ||
            (unfinished == Unfinished::None && !(directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)))
            events |= POLLIN;
        pollfd entry = {socket, events, 0};
        const int rc = ::poll(&entry, 1, qBound(0, maxMs, 100));
        if (rc < 0 && errno != EINTR) {
            error = QStringLiteral("waiting for %1 failed: %2").arg(host(), qt_error_string(errno));
            return false;
        }
        return true;
    }

    // Repeats a libssh2 call that would block until it gives a result,
    // waiting for the socket in between, up to a deadline.
    template <class Call> int again(Call call, const QElapsedTimer& clock, qint64 limitMs)
    {
        for (;;) {
            // Anything but EAGAIN ends the loop, success (0) and libssh2 errors alike. With a 5000
            // ms limit, 5000 ms of EAGAIN gives TimedOut.
            const int rc = int(call());
            if (rc != LIBSSH2_ERROR_EAGAIN)
                return rc;
            if (clock.elapsed() >= limitMs)
                return TimedOut;
            if (!waitSocket(int(limitMs - clock.elapsed())))
                return Stopped;
        }
    }

    // As again(), for calls that give a pointer and say why not through the
    // session. Nothing, with error set, when the call failed or time ran out;
    // nothing and no error when settled() says the call is not needed.
    template <class Call>
    auto againForPointer(Call call, const QElapsedTimer& clock, qint64 limitMs, const QString& failing,
                         const std::function<bool()>& settled = {}) -> decltype(call())
    {
        for (;;) {
            if (const auto result = call())
                return result;
            // settled lets a caller end without an error: logIn stops when the server let the user
            // in without asking for a method.
            if (settled && settled())
                return nullptr;
            if (libssh2_session_last_errno(session) != LIBSSH2_ERROR_EAGAIN) {
                error = failing.arg(host(), libraryError());
                return nullptr;
            }
            if (clock.elapsed() >= limitMs) {
                error = timeoutText(limitMs);
                return nullptr;
            }
            if (!waitSocket(int(limitMs - clock.elapsed())))
                return nullptr;
        }
    }

    QString timeoutText(qint64 ms) const
    {
        // 30000 ms shows as "30 seconds".
        return QStringLiteral("%1 did not answer within %2 seconds")
            .arg(host(), QString::number(ms / 1000.0));
    }

    // The message for a result of again() that is not success.
    QString callFailure(int rc, const QString& doing, qint64 limitMs) const
    {
        // waitSocket's own error, such as a failed poll, is reported when there is one.
        if (rc == Stopped)
            return error.isEmpty() ? QStringLiteral("stopped") : error;
        if (rc == TimedOut)
            return timeoutText(limitMs);
        return QStringLiteral("%1 with %2 failed: %3").arg(doing, host(), libraryError());
    }

    bool connectSocket(const QElapsedTimer& clock);
    bool startSession(const QElapsedTimer& clock, QString* untrustedKey);
    bool logIn(const QElapsedTimer& clock);
    bool startSftp();

    static void answerPrompts(const char*, int, const char*, int, int count,
                              const LIBSSH2_USERAUTH_KBDINT_PROMPT*,
                              LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract)
    {
        // abstract points at the abstract pointer the session was made with, which startSession
        // set to this Impl. Every prompt gets the password, in a malloc buffer of at least one
        // byte that is handed to libssh2 as the response. When allocation fails, the response
        // stays empty.
        const Impl* self = static_cast<const Impl*>(*abstract);
        for (int i = 0; i < count; ++i) {
            const qsizetype size = self->password.size();
            char* text = static_cast<char*>(std::malloc(size_t(qMax<qsizetype>(size, 1))));
            responses[i].text = text;
            responses[i].length = 0;
            if (!text)
                continue;
            std::memcpy(text, self->password.constData(), size_t(size));
            responses[i].length = unsigned(size);
        }
    }

    // --- Requests and replies

    QByteArray remotePath(const QString& relative) const
    {
        // E.g. home "/home/u" and "a//b" give "/home/u/a/b". Home "/" gives "/a/b" without a
        // doubled slash. No home and no levels give ".".
        QByteArray path = home;
        for (const QString& level : FtpFolderLevels(relative)) {
            if (!path.isEmpty() && !path.endsWith('/'))
                path += '/';
            path += level.toUtf8();
        }
        return path.isEmpty() ? QByteArrayLiteral(".") : path;
    }

    // Queues a request; fill appends the fields after the request number.
    template <class Fill> quint32 request(quint8 type, Fill fill, Callback done)
    {
        // A zero length is written first and patched once the fields are in. It counts the type,
        // the number and the fields, not itself: a path request for "ab" has 1 + 4 + 4 + 2 = 11.
        const quint32 id = nextId++;
        if (nextId == 0)
            nextId = 1;
        const qsizetype start = out.size();
        putU32(out, 0);
        out.append(char(type));
        putU32(out, id);
        fill(out);
        const quint32 length = quint32(out.size() - start - 4);
        for (int i = 0; i < 4; ++i)
            out[start + i] = char(length >> (24 - 8 * i));
        // Registered before any byte leaves, since sending happens only later in transfer, so no
        // reply can find its number unknown.
        waiting.insert(id, std::move(done));
        return id;
    }

    quint32 requestPath(quint8 type, const QByteArray& path, Callback done)
    {
        // A request whose only field is one string: a path or a handle.
        return request(
            type, [&](QByteArray& o) { putString(o, path); }, std::move(done));
    }

    quint32 requestHandle(quint8 type, const QByteArray& handle, Callback done)
    {
        return request(
            type, [&](QByteArray& o) { putString(o, handle); }, std::move(done));
    }

    // A rename that replaces the target where the server offers it.
    quint32 requestRename(const QByteArray& from, const QByteArray& to, Callback done)
    {
        // posixRename is on only when the options allow it and the server's version reply offered
        // the extension.
        if (posixRename)
            return request(
                FxpExtended,
                [&](QByteArray& o) {
                    putString(o, QByteArray(PosixRename));
                    putString(o, from);
                    putString(o, to);
                },
                std::move(done));
        return request(
            FxpRename,
            [&](QByteArray& o) {
                putString(o, from);
                putString(o, to);
            },
            std::move(done));
    }

    // Moves bytes both ways as far as the socket allows without waiting.
    bool transfer(bool* moved)
    {
        // At most 16 writes per call, and none while a read is half done, since libssh2 must
        // finish that read first.
        for (int packets = 0; packets < 16 && unfinished != Unfinished::Read && outSent < out.size();
             ++packets) {
            const ssize_t sent =
                libssh2_channel_write(channel, out.constData() + outSent, size_t(out.size() - outSent));
            if (sent > 0) {
                outSent += sent;
                *moved = true;
                unfinished = Unfinished::None;
                continue;
            }
            if (sent == LIBSSH2_ERROR_EAGAIN) {
                // A half-done write is noted only when libssh2 is blocked on sending; EAGAIN for
                // any other reason leaves nothing to repeat.
                unfinished = (libssh2_session_block_directions(session) & LIBSSH2_SESSION_BLOCK_OUTBOUND)
                                 ? Unfinished::Write
                                 : Unfinished::None;
                break;
            }
            if (sent == 0)
                break; // the server's window is full
            return fail(QStringLiteral("sending to %1 failed: %2").arg(host(), libraryError()));
        }
        // Sent bytes are cut from the front only past 1 MiB, so a large queue is not moved after
        // every write.
        if (outSent == out.size()) {
            out.clear();
            outSent = 0;
        } else if (outSent > 1024 * 1024) {
            out.remove(0, outSent);
            outSent = 0;
        }
        // A half-sent write must be repeated before any read.
        if (unfinished == Unfinished::Write)
            return true;
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t received = libssh2_channel_read(channel, buffer, sizeof buffer);
            if (received > 0) {
                in.append(buffer, qsizetype(received));
                *moved = true;
                unfinished = Unfinished::None;
                continue;
            }
            if (received == LIBSSH2_ERROR_EAGAIN) {
                unfinished = (libssh2_session_block_directions(session) & LIBSSH2_SESSION_BLOCK_OUTBOUND)
                                 ? Unfinished::Read
                                 : Unfinished::None;
                break;
            }
            // Zero with end of file means the server closed the channel. Zero without it only
            // means nothing more for now.
            if (received == 0) {
                if (libssh2_channel_eof(channel))
                    return fail(QStringLiteral("%1 ended the SFTP session").arg(host()));
                break;
            }
            return fail(QStringLiteral("receiving from %1 failed: %2").arg(host(), libraryError()));
        }
        return true;
    }

    // Hands every whole reply that arrived to the request it answers.
    bool dispatch(bool* handled)
    {
        // Each whole reply is taken in turn; handled tells runUntil that something moved.
        for (;;) {
            SftpReply reply;
            QString problem;
            const SftpFrame frame = TakeSftpReply(in, &inTaken, &reply, &problem);
            if (frame == SftpFrame::Incomplete)
                break;
            if (frame == SftpFrame::Broken)
                return fail(QStringLiteral("%1 sent a broken SFTP reply (%2)").arg(host(), problem));
            *handled = true;
            if (reply.type == FxpVersion) {
                // A version reply outside the exchange ends the session.
                if (!awaitingVersion)
                    return fail(QStringLiteral("%1 sent a second version reply").arg(host()));
                awaitingVersion = false;
                version = reply;
                continue;
            }
            const auto it = waiting.find(reply.id);
            if (it == waiting.end())
                return fail(QStringLiteral("%1 answered a request that was not made").arg(host()));
            // Taken out and erased before it runs. So the callback may queue requests, which
            // insert into waiting, and its number may be reused after a wrap.
            const Callback done = std::move(it.value());
            waiting.erase(it);
            if (done)
                done(reply);
            // A callback that met a reply its request cannot have sets brokenReply, which ends the
            // session here.
            if (!brokenReply.isEmpty())
                return fail(brokenReply);
        }
        if (inTaken == in.size()) {
            in.clear();
            inTaken = 0;
        } else if (inTaken > 1024 * 1024) {
            in.remove(0, inTaken);
            inTaken = 0;
        }
        return true;
    }

    // Sends and receives until finished() says so. False when the session
    // ended (time-out, stop, lost or broken connection): error says why.
    bool runUntil(const std::function<bool()>& finished)
    {
        // The limit counts silence, not total time. The timer restarts at any movement, so a long
        // transfer with steady replies never times out.
        QElapsedTimer quiet;
        quiet.start();
        const qint64 limitMs = qint64(options.replySeconds) * 1000;
        for (;;) {
            if (!open && !awaitingVersion)
                return false;
            // Asked before any I/O, so a condition already met costs no wait; asked again when
            // nothing moved.
            if (finished())
                return true;
            if (abortRequested())
                return fail(QStringLiteral("stopped"));
            bool moved = false;
            // A false from transfer or dispatch has already ended the session through fail.
            if (!transfer(&moved) || !dispatch(&moved))
                return false;
            if (moved) {
                quiet.restart();
                continue;
            }
            if (finished())
                return true;
            // Nothing is waited for, nothing is left to send and the condition is still false, so
            // no reply can come to make it true.
            if (waiting.isEmpty() && outSent == out.size() && !awaitingVersion)
                return fail(QStringLiteral("the SFTP conversation with %1 lost its way").arg(host()));
            if (quiet.elapsed() >= limitMs)
                return fail(timeoutText(limitMs));
            if (!waitSocket(int(limitMs - quiet.elapsed())))
                return fail(error.isEmpty() ? QStringLiteral("stopped") : error);
        }
    }

    // One request and its reply.
    bool call(const std::function<quint32(Callback)>& send, SftpReply* reply)
    {
        // False only when the session ended; the reply is then left untouched.
        bool answered = false;
        send([&](const SftpReply& r) {
            *reply = r;
            answered = true;
        });
        return runUntil([&] { return answered; });
    }

    // Callbacks still waiting belong to an operation that is over; their
    // replies are let go when they come.
    void forgetCallbacks()
    {
        // The entries stay so their replies still match a known number; otherwise dispatch would
        // take such a reply for an unasked answer and end the session. The callbacks go, since
        // they refer to a finished operation's locals.
        for (auto it = waiting.begin(); it != waiting.end(); ++it)
            it.value() = nullptr;
    }

    // A reply of a type the request cannot have: the server is not speaking
    // the protocol, so nothing it says can be trusted any more.
    void unexpected(const SftpReply& reply, const QString& step)
    {
        // Only the first unexpected reply is kept as the reason.
        if (brokenReply.isEmpty())
            brokenReply =
                QStringLiteral("%1 sent a reply of type %2 to %3").arg(host()).arg(reply.type).arg(step);
    }

    SftpResult sessionResult() const
    {
        SftpResult result;
        // The saved error, or "not connected" when none was ever set.
        result.error = error.isEmpty() ? QStringLiteral("not connected to %1").arg(host()) : error;
        return result;
    }

    // The server's refusal of a step, or a protocol failure.
    SftpResult refusal(const SftpReply& reply, const QString& step) const
    {
        SftpResult result;
        // missing marks No such file, which callers such as upload treat apart from other
        // refusals.
        result.missing = isMissing(reply);
        result.error = scrubbed(QStringLiteral("the server refused to %1: %2").arg(step, statusText(reply)));
        return result;
    }

    // The end of an operation: replies still to come are let go, and a
    // close that is not waited for goes out now, since a server may keep the
    // file locked while its handle is open.
    void settle()
    {
        forgetCallbacks();
        bool moved = false;
        // A queued close is pushed out without waiting for its reply.
        if (open && outSent < out.size())
            transfer(&moved);
    }

    SftpResult done()
    {
        // An operation's success: leftover replies are let go and a queued close is sent.
        settle();
        SftpResult result;
        result.ok = true;
        return result;
    }

    SftpResult ended()
    {
        forgetCallbacks();
        return sessionResult();
    }

    SftpResult startOperation()
    {
        // Every operation asks at its start, however recently the last one did.
        abortClock.invalidate();
        // A stop ends the whole session, not just this operation.
        if (open && abortRequested()) {
            fail(QStringLiteral("stopped"));
            return sessionResult();
        }
        if (!open)
            return sessionResult();
        SftpResult ok;
        ok.ok = true;
        return ok;
    }

    // One request that names a path and is answered with a status.
    SftpResult pathRequest(quint8 type, const QString& path, const QString& step)
    {
        const SftpResult state = startOperation();
        if (!state)
            return state;
        SftpReply reply;
        if (!call([&](Callback answered) { return requestPath(type, remotePath(path), std::move(answered)); },
                  &reply))
            return ended();
        // Only an ok status succeeds; anything else, a reply of another type included, is reported
        // as refused.
        return isOk(reply) ? done() : refusal(reply, step);
    }

    bool makeFolderLevels(const QStringList& folders, SftpResult* result);
    SftpResult renameReplacing(const QByteArray& from, const QByteArray& to, const QString& step);
};

bool SftpClient::Impl::connectSocket(const QElapsedTimer& clock)
{
    QByteArray name = QUrl::toAce(login.address.host);
    if (name.isEmpty())
        name = login.address.host.toUtf8();
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray port = QByteArray::number(login.address.port);
    const int lookup = ::getaddrinfo(name.constData(), port.constData(), &hints, &found);
    if (lookup != 0) {
        error = QStringLiteral("cannot find the server %1: %2")
                    .arg(host(), QString::fromLocal8Bit(gai_strerror(lookup)));
        return false;
    }
    QString lastProblem;
    for (addrinfo* a = found; a && socket < 0; a = a->ai_next) {
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (s < 0) {
            lastProblem = qt_error_string(errno);
            continue;
        }
        int problem = 0;
        if (::connect(s, a->ai_addr, a->ai_addrlen) != 0) {
            problem = errno;
            if (problem == EINPROGRESS) {
                problem = ETIMEDOUT;
                // The connect is in progress: writability is polled in slices of at most 100 ms,
                // and SO_ERROR then tells how the connect ended. ETIMEDOUT stays when the deadline
                // passes first.
                while (clock.elapsed() < options.connectMs) {
                    if (abortRequested()) {
                        ::close(s);
                        ::freeaddrinfo(found);
                        error = QStringLiteral("stopped");
                        return false;
                    }
                    pollfd entry = {s, POLLOUT, 0};
                    const int rc = ::poll(
                        &entry, 1, int(qBound<qint64>(0LL, options.connectMs - clock.elapsed(), 100LL)));
                    if (rc > 0) {
                        socklen_t length = sizeof problem;
                        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &problem, &length) != 0)
                            problem = errno;
                        break;
                    }
                    if (rc < 0 && errno != EINTR) {
                        problem = errno;
                        break;
                    }
                }
            }
        }
        if (problem != 0) {
            // Only the last address's problem reaches the message.
            lastProblem = problem == ETIMEDOUT ? QStringLiteral("no answer within %1 seconds")
                                                     .arg(QString::number(options.connectMs / 1000.0))
                                               : qt_error_string(problem);
            ::close(s);
            continue;
        }
        // Requests are small and answered one by one: no waiting to fill packets.
        const int on = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        socket = s;
    }
    ::freeaddrinfo(found);
    if (socket < 0) {
        error = QStringLiteral("cannot connect to %1 port %2: %3")
                    .arg(host())
                    .arg(login.address.port)
                    .arg(lastProblem);
        return false;
    }
    note(QStringLiteral("connected to %1 port %2").arg(host()).arg(login.address.port));
    return true;
}

bool SftpClient::Impl::startSession(const QElapsedTimer& clock, QString* untrustedKey)
{
    // The Impl goes in as the session's abstract pointer, which answerPrompts reads back.
    session = libssh2_session_init_ex(nullptr, nullptr, nullptr, this);
    if (!session) {
        error = QStringLiteral("cannot start an SSH session");
        return false;
    }
    // Non-blocking: a call that cannot finish returns EAGAIN, which again(), againForPointer and
    // transfer handle.
    libssh2_session_set_blocking(session, 0);

    // known_hosts line by line: libssh2 stops reading a file at the first
    // line it does not understand (a certificate authority, a key type it
    // lacks), which would hide every host after it.
    LIBSSH2_KNOWNHOSTS* known = libssh2_knownhost_init(session);
    if (!known) {
        error = QStringLiteral("cannot start an SSH session");
        return false;
    }
    const std::unique_ptr<LIBSSH2_KNOWNHOSTS, void (*)(LIBSSH2_KNOWNHOSTS*)> knownGuard(
        known, libssh2_knownhost_free);
    QFile file(QDir::homePath() + QStringLiteral("/.ssh/known_hosts"));
    if (file.open(QIODevice::ReadOnly)) {
        // At most 16 MiB is read; comments and blank lines are left out.
        const QList<QByteArray> lines = file.read(16 * 1024 * 1024).split('\n');
        for (const QByteArray& raw : lines) {
            const QByteArray line = raw.trimmed();
            if (!line.isEmpty() && !line.startsWith('#'))
                libssh2_knownhost_readline(known, line.constData(), size_t(line.size()),
                                           LIBSSH2_KNOWNHOST_FILE_OPENSSH);
        }
    }
    const QByteArray hostName = knownHostsName(login.address);
    // Which kinds of key known_hosts holds for the host: a check with a key
    // that cannot match says "mismatch" for every kind it has.
    QList<int> knownTypes;
    // Probes with the one-byte key "-", which matches nothing, so MISMATCH means the file holds a
    // key of that kind for the host.
    for (const HostKeyAlgorithm& algorithm : HostKeyAlgorithms)
        if (libssh2_knownhost_checkp(known, hostName.constData(), -1, "-", 1,
                                     LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_BASE64 |
                                         algorithm.knownType,
                                     nullptr) == LIBSSH2_KNOWNHOST_CHECK_MISMATCH)
            knownTypes << algorithm.knownType;
    // Ask the server for a kind of key known_hosts can vouch for first, as ssh
    // does. A host known_hosts lacks gets libssh2's own order, which is the
    // one whose fingerprint the server dialog showed and the user trusted.
    if (!knownTypes.isEmpty()) {
        QByteArrayList preferred, rest;
        for (const HostKeyAlgorithm& algorithm : HostKeyAlgorithms)
            (knownTypes.contains(algorithm.knownType) ? preferred : rest) << QByteArray(algorithm.names);
        // E.g. when known_hosts holds only an RSA key, the RSA names come first, then ed25519, the
        // three ECDSA sizes and DSS.
        const QByteArray order = (preferred + rest).join(',');
        libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, order.constData());
    }

    const int shaken =
        again([&] { return libssh2_session_handshake(session, socket); }, clock, options.connectMs);
    if (shaken != 0) {
        error = callFailure(shaken, QStringLiteral("the SSH handshake"), options.connectMs);
        return false;
    }

    size_t keyLength = 0;
    int keyType = 0;
    const char* key = libssh2_session_hostkey(session, &keyLength, &keyType);
    if (!key || keyLength == 0) {
        error = QStringLiteral("%1 showed no host key").arg(host());
        return false;
    }
    // The fingerprint in ssh-keygen's form, which the user saw and trusted.
    const QString fingerprint = SshKeyFingerprint(QByteArray(key, qsizetype(keyLength)));
    const int check = libssh2_knownhost_checkp(
        known, hostName.constData(), -1, key, keyLength,
        LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | knownHostKeyType(keyType), nullptr);
    // The key known_hosts holds for the host is trusted, whatever the user chose elsewhere.
    if (check == LIBSSH2_KNOWNHOST_CHECK_MATCH) {
        note(QStringLiteral("host key %1 is the one known_hosts holds").arg(fingerprint));
        return true;
    }
    // A different key where known_hosts holds one (of any kind) is what an
    // attack looks like: no trust given elsewhere overrides it.
    if (check == LIBSSH2_KNOWNHOST_CHECK_MISMATCH ||
        (check == LIBSSH2_KNOWNHOST_CHECK_NOTFOUND && !knownTypes.isEmpty())) {
        *untrustedKey = fingerprint;
        error =
            QStringLiteral("the host key of %1 is not the one ~/.ssh/known_hosts holds for it (it shows %2); "
                           "the connection was refused")
                .arg(host(), fingerprint);
        note(QStringLiteral("host key %1 refused: known_hosts holds another").arg(fingerprint));
        return false;
    }
    // The fingerprint the user trusted counts only when known_hosts has no key at all for the
    // host.
    if (check == LIBSSH2_KNOWNHOST_CHECK_NOTFOUND && !options.trustedKey.isEmpty() &&
        options.trustedKey == fingerprint) {
        note(QStringLiteral("host key %1 is the one the user trusted").arg(fingerprint));
        return true;
    }
    *untrustedKey = fingerprint;
    // Not known anywhere: the fingerprint goes back through untrustedKey so it can be shown for
    // trust.
    error =
        QStringLiteral("the host key of %1 is not known (fingerprint %2); trust it in the server dialog's "
                       "connection test")
            .arg(host(), fingerprint);
    note(QStringLiteral("host key %1 refused: not known").arg(fingerprint));
    return false;
}

bool SftpClient::Impl::logIn(const QElapsedTimer& clock)
{
    // An empty user name means the local user's name.
    const QByteArray user = login.user.isEmpty() ? localUserName() : login.user.toUtf8();
    const qint64 limit = options.connectMs;
    // Asking for the methods sends the "none" method, which a server may accept. Then there is no
    // list, but the session is authenticated.
    const char* offered = againForPointer(
        [&] { return libssh2_userauth_list(session, user.constData(), unsigned(user.size())); }, clock, limit,
        QStringLiteral("%1 did not say how to log in: %2"),
        [&] { return libssh2_userauth_authenticated(session) != 0; });
    if (!offered)
        return libssh2_userauth_authenticated(session) != 0; // the server may let us in without asking
    const QStringList methods = QString::fromLatin1(offered).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QString who = QString::fromUtf8(user);
    // A refused method leaves the next one to try; a dead connection,
    // a time-out or a stop does not.
    const auto failedHard = [&](int rc) {
        return rc == Stopped || rc == TimedOut || rc == LIBSSH2_ERROR_SOCKET_SEND ||
               rc == LIBSSH2_ERROR_SOCKET_RECV || rc == LIBSSH2_ERROR_SOCKET_DISCONNECT ||
               rc == LIBSSH2_ERROR_SOCKET_TIMEOUT || rc == LIBSSH2_ERROR_TIMEOUT || rc == LIBSSH2_ERROR_ALLOC;
    };

    // A given password means password methods only; an empty one means keys only, from the agent
    // or ~/.ssh.
    if (!login.password.isEmpty()) {
        password = login.password.toUtf8();
        // Every return clears the copy the prompts read, overwriting its bytes first.
        const auto forget = qScopeGuard([this] {
            password.fill('\0');
            password.clear();
        });
        QStringList tried;
        if (methods.contains(QLatin1String("password"))) {
            tried << QStringLiteral("password");
            note(QStringLiteral("logging in as %1 with a password").arg(who));
            const int rc = again(
                [&] {
                    return libssh2_userauth_password_ex(session, user.constData(), unsigned(user.size()),
                                                        password.constData(), unsigned(password.size()),
                                                        nullptr);
                },
                clock, limit);
            if (rc == 0)
                return true;
            if (failedHard(rc)) {
                error = callFailure(rc, QStringLiteral("logging in"), limit);
                return false;
            }
        }
        if (methods.contains(QLatin1String("keyboard-interactive"))) {
            tried << QStringLiteral("keyboard-interactive");
            note(QStringLiteral("logging in as %1 by answering the password to the server's prompts")
                     .arg(who));
            const int rc = again(
                [&] {
                    return libssh2_userauth_keyboard_interactive_ex(
                        session, user.constData(), unsigned(user.size()), &Impl::answerPrompts);
                },
                clock, limit);
            if (rc == 0)
                return true;
            if (failedHard(rc)) {
                error = callFailure(rc, QStringLiteral("logging in"), limit);
                return false;
            }
        }
        // Nothing tried means the server offers neither password method.
        error =
            tried.isEmpty()
                ? QStringLiteral("%1 does not take passwords (it offers %2); leave the password empty to log "
                                 "in with your SSH key")
                      .arg(host(), methods.join(QStringLiteral(", ")))
                : QStringLiteral("%1 refused the password of %2").arg(host(), who);
        return false;
    }

    if (!methods.contains(QLatin1String("publickey"))) {
        error = QStringLiteral("%1 does not take SSH keys (it offers %2); give a password")
                    .arg(host(), methods.join(QStringLiteral(", ")));
        return false;
    }
    QStringList tried;
    if (!qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK")) {
        LIBSSH2_AGENT* agent = libssh2_agent_init(session);
        if (agent && libssh2_agent_connect(agent) == 0 && libssh2_agent_list_identities(agent) == 0) {
            libssh2_agent_publickey* identity = nullptr;
            int rc = 0;
            // Identities come in the agent's order, and each call takes the previous identity to
            // give the next. A refused key moves on; success or a hard failure stops the loop.
            while (libssh2_agent_get_identity(agent, &identity, identity) == 0) {
                if (tried.isEmpty())
                    tried << QStringLiteral("the keys of the SSH agent");
                note(QStringLiteral("logging in as %1 with the agent's key %2")
                         .arg(who, QString::fromUtf8(identity->comment ? identity->comment : "")));
                rc = again([&] { return libssh2_agent_userauth(agent, user.constData(), identity); }, clock,
                           limit);
                if (rc == 0 || failedHard(rc))
                    break;
            }
            libssh2_agent_disconnect(agent);
            libssh2_agent_free(agent);
            // rc starts at 0, so success also needs a key to have been tried.
            if (rc == 0 && !tried.isEmpty())
                return true;
            if (failedHard(rc)) {
                error = callFailure(rc, QStringLiteral("logging in"), limit);
                return false;
            }
        } else if (agent) {
            libssh2_agent_free(agent);
        }
    }
    const QString folder = QDir::homePath() + QStringLiteral("/.ssh/");
    QString keyFile;
    // Only the first of these files that exists is tried.
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"})
        if (QFileInfo(folder + QLatin1String(name)).isFile()) {
            keyFile = folder + QLatin1String(name);
            break;
        }
    QString keyProblem;
    if (!keyFile.isEmpty()) {
        tried << QStringLiteral("~/.ssh/") + QFileInfo(keyFile).fileName();
        note(QStringLiteral("logging in as %1 with %2").arg(who, tried.last()));
        const QByteArray path = QFile::encodeName(keyFile);
        // No public key file: libssh2 takes the public half from the private key.
        const int rc = again(
            [&] {
                // The passphrase is empty; below, LIBSSH2_ERROR_FILE is taken to mean the key
                // needs a passphrase or is not a key.
                return libssh2_userauth_publickey_fromfile_ex(
                    session, user.constData(), unsigned(user.size()), nullptr, path.constData(), "");
            },
            clock, limit);
        if (rc == 0)
            return true;
        if (failedHard(rc)) {
            error = callFailure(rc, QStringLiteral("logging in"), limit);
            return false;
        }
        if (rc == LIBSSH2_ERROR_FILE)
            keyProblem = QStringLiteral(" (%1 cannot be read without a passphrase, or is not a key)")
                             .arg(tried.last());
    }
    // Neither the agent nor a key file offered anything to try.
    if (tried.isEmpty()) {
        error = QStringLiteral(
                    "there is no SSH key to log in to %1 with: no agent offers one and ~/.ssh holds no "
                    "id_ed25519, id_ecdsa or id_rsa; give a password instead")
                    .arg(host());
        return false;
    }
    error = QStringLiteral("%1 refused the log-in of %2 with %3%4")
                .arg(host(), who, tried.join(QStringLiteral(" and ")), keyProblem);
    return false;
}

// Opens a session channel, starts the sftp subsystem, exchanges versions and asks where the
// session starts. The channel and the subsystem share replySeconds from here; the exchanges after
// them have runUntil's own time-out.
bool SftpClient::Impl::startSftp()
{
    QElapsedTimer clock;
    clock.start();
    const qint64 limit = qint64(options.replySeconds) * 1000;
    channel = againForPointer([&] { return libssh2_channel_open_session(session); }, clock, limit,
                              QStringLiteral("%1 did not open a channel: %2"));
    if (!channel)
        return false;
    // What the server writes to stderr is thrown away, so it never has to be read.
    libssh2_channel_handle_extended_data2(channel, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
    const int rc = again([&] { return libssh2_channel_subsystem(channel, "sftp"); }, clock, limit);
    if (rc != 0) {
        error = rc == Stopped || rc == TimedOut
                    ? callFailure(rc, QString(), limit)
                    : QStringLiteral("%1 does not offer SFTP: %2").arg(host(), libraryError());
        return false;
    }

    // The version exchange has no request number.
    out.clear();
    // The INIT packet: length 5 for its type byte and the 4-byte version 3 it asks for.
    putU32(out, 5);
    out.append(char(FxpInit));
    putU32(out, 3);
    awaitingVersion = true;
    open = true; // for runUntil; undone below on failure
    if (!runUntil([&] { return version.has_value(); }))
        return false;
    // A server below version 3 is refused. One that answers with a higher number is still sent
    // version 3 packets, the only form built here.
    if (version->version < 3) {
        error = QStringLiteral("%1 speaks SFTP version %2 only").arg(host()).arg(version->version);
        open = false;
        return false;
    }
    posixRename = options.usePosixRename && version->extensions.contains(QLatin1String(PosixRename));
    hardlink = version->extensions.contains(QLatin1String(Hardlink));

    SftpReply reply;
    // The first numbered request: REALPATH of "." gives the session's start folder.
    if (!call([&](Callback done) { return requestPath(FxpRealpath, ".", std::move(done)); }, &reply))
        return false;
    // Only an absolute answer becomes home; any other leaves home empty.
    if (reply.type == FxpName && !reply.names.isEmpty() && reply.names[0].name.startsWith('/'))
        home = reply.names[0].name;
    // Without it, paths relative to where the server put us serve as well.
    note(QStringLiteral("SFTP version %1 in %2%3")
             .arg(version->version)
             .arg(home.isEmpty() ? QStringLiteral("(unnamed folder)") : QString::fromUtf8(home))
             .arg(posixRename ? QStringLiteral("; renames replace") : QString()));
    return true;
}

// E.g. folders {"a/b", "a/c"} send MKDIR a, a/b and a/c and STAT a/b and a/c in one flight.
// Returns false only when the session ended. Otherwise *result is ok, or the refusal for the first
// folder that is not there afterwards.
bool SftpClient::Impl::makeFolderLevels(const QStringList& folders, SftpResult* result)
{
    // Every level is asked for at once; the levels that exist fail, which
    // costs nothing, and a look at each folder afterwards says whether it is
    // there. One round trip however deep.
    QList<QString> paths;
    for (const QString& folder : folders) {
        QString path;
        for (const QString& level : FtpFolderLevels(folder)) {
            path += (path.isEmpty() ? QString() : QStringLiteral("/")) + level;
            // A level shared by several folders is asked for once.
            if (!paths.contains(path))
                paths << path;
        }
    }
    QHash<QString, SftpReply> made;
    QHash<QString, SftpReply> looked;
    int answers = 0;
    int asked = 0;
    for (const QString& path : paths) {
        ++asked;
        request(
            FxpMkdir,
            [&](QByteArray& o) {
                putString(o, remotePath(path));
                putNoAttributes(o);
            },
            [&, path](const SftpReply& r) {
                made.insert(path, r);
                ++answers;
            });
    }
    for (const QString& folder : folders) {
        if (FtpFolderLevels(folder).isEmpty())
            continue;
        ++asked;
        requestPath(FxpStat, remotePath(folder), [&, folder](const SftpReply& r) {
            looked.insert(folder, r);
            ++answers;
        });
    }
    if (!runUntil([&] { return answers == asked; }))
        return false;
    result->ok = true;
    for (const QString& folder : folders) {
        if (FtpFolderLevels(folder).isEmpty())
            continue;
        const SftpReply& r = looked.value(folder);
        // A folder the look-up shows as a folder is there, however its MKDIR went.
        if (r.type == FxpAttrs && r.attributes.folder)
            continue;
        // The deepest level that could not be made says why.
        QString path;
        QString failedLevel;
        for (const QString& level : FtpFolderLevels(folder)) {
            path += (path.isEmpty() ? QString() : QStringLiteral("/")) + level;
            if (!isOk(made.value(path)))
                failedLevel = path;
        }
        // When every level was made but the folder still is not one, the look-up's reply explains
        // why.
        const SftpReply& why = failedLevel.isEmpty() ? r : made.value(failedLevel);
        *result =
            why.type == FxpStatus
                ? refusal(
                      why,
                      QStringLiteral("make the folder %1").arg(failedLevel.isEmpty() ? folder : failedLevel))
                : failedWith(QStringLiteral("%1 is not a folder").arg(folder));
        // Cleared so a folder that could not be made is never reported as a missing file.
        result->missing = false;
        return true;
    }
    return true;
}

// Tries one rename. With the posix extension that replaces the target. The plain rename refuses
// with FAILURE when something is there, and only then are both paths looked at. When both are
// files, the target's REMOVE and the RENAME go out together. Otherwise the first refusal stands. A
// reply that is not a status ends the session.
SftpResult SftpClient::Impl::renameReplacing(const QByteArray& from, const QByteArray& to,
                                             const QString& step)
{
    SftpReply reply;
    if (!call([&](Callback done) { return requestRename(from, to, std::move(done)); }, &reply))
        return ended();
    if (isOk(reply))
        return done();
    if (reply.type != FxpStatus) {
        unexpected(reply, step);
        fail(brokenReply);
        return ended();
    }
    // The plain rename of version 3 will not replace a file. When both are
    // files, the target goes first; the source still holds the content.
    if (posixRename || reply.status != FxFailure)
        return refusal(reply, step);
    SftpReply source, target;
    int answers = 0;
    // from and to are server paths here already, unlike the relative paths the operations take.
    requestPath(FxpLstat, from, [&](const SftpReply& r) {
        source = r;
        ++answers;
    });
    requestPath(FxpLstat, to, [&](const SftpReply& r) {
        target = r;
        ++answers;
    });
    if (!runUntil([&] { return answers == 2; }))
        return ended();
    const auto isFile = [](const SftpReply& r) { return r.type == FxpAttrs && !r.attributes.folder; };
    if (!isFile(source) || !isFile(target))
        return refusal(reply, step);
    SftpReply removed, renamed;
    answers = 0;
    requestPath(FxpRemove, to, [&](const SftpReply& r) {
        removed = r;
        ++answers;
    });
    request(
        FxpRename,
        [&](QByteArray& o) {
            putString(o, from);
            putString(o, to);
        },
        [&](const SftpReply& r) {
            renamed = r;
            ++answers;
        });
    if (!runUntil([&] { return answers == 2; }))
        return ended();
    if (isOk(renamed))
        return done();
    // The rename's refusal when the remove succeeded; otherwise the remove's, which tells why the
    // rename could not take the place.
    return refusal(isOk(removed) ? renamed : removed, step);
}

SftpClient::SftpClient(const FtpLogin& login, const Options& options)
    : d(std::make_unique<Impl>(login, options))
{
    // libssh2 is set up before any session this client makes.
    initLibrary();
}

SftpClient::~SftpClient() = default;

bool SftpClient::isOpen() const
{
    return d->open;
}

void SftpClient::close()
{
    d->disconnect();
}

QString SftpClient::homeFolder() const
{
    return QString::fromUtf8(d->home);
}

bool SftpClient::offersHardlink() const
{
    return d->hardlink;
}

bool SftpClient::offersPosixRename() const
{
    return d->posixRename;
}

SftpResult SftpClient::open()
{
    SftpResult result;
    // Already open: nothing is redone.
    if (d->open) {
        result.ok = true;
        return result;
    }
    // State of an earlier session, including its error and home folder, is cleared first.
    d->disconnect();
    d->error.clear();
    d->home.clear();
    d->posixRename = false;
    d->abortClock.invalidate();
    QElapsedTimer clock;
    clock.start();
    // A stop asked for before connecting ends at once. Otherwise the connect, the host-key check,
    // the log-in and the SFTP start run in order, each only after the one before succeeded.
    if (d->abortRequested())
        d->error = QStringLiteral("stopped");
    else if (d->connectSocket(clock) && d->startSession(clock, &result.untrustedKey) && d->logIn(clock) &&
             d->startSftp())
        result.ok = true;
    if (!result.ok) {
        // The error kept for later calls is scrubbed of the password.
        result.error = d->scrubbed(d->error.isEmpty() ? QStringLiteral("cannot connect to %1").arg(d->host())
                                                      : d->error);
        d->open = false;
        d->disconnect();
        d->error = result.error;
    }
    return result;
}

SftpResult SftpClient::list(const QString& folder, QList<SftpEntry>* entries)
{
    QList<QList<SftpEntry>> all;
    QList<SftpResult> results;
    // A session failure comes back as such; otherwise the one folder's own result.
    const SftpResult session = listMany({folder}, &all, &results);
    if (!session)
        return session;
    if (entries)
        *entries = all.value(0);
    return results.value(0);
}

SftpResult SftpClient::listMany(const QStringList& folders, QList<QList<SftpEntry>>* entries,
                                QList<SftpResult>* results)
{
    // One folder's progress. Listings are indexed like folders, and results come back in that
    // order.
    struct Listing
    {
        QString folder;
        QByteArray handle;
        QList<SftpEntry> entries;
        SftpResult result;
        int reading = 0; // READDIR requests in flight
        bool end = false;
        bool finished = false;
    };
    std::vector<Listing> listings(size_t(folders.size()));
    const auto report = [&] {
        if (entries) {
            entries->clear();
            for (const Listing& l : listings)
                *entries << l.entries;
        }
        if (results) {
            results->clear();
            for (const Listing& l : listings)
                *results << l.result;
        }
    };
    SftpResult state = d->startOperation();
    if (!state) {
        for (Listing& l : listings)
            l.result = state;
        report();
        return state;
    }

    size_t next = 0;
    int active = 0;
    size_t finished = 0;
    std::function<void(size_t)> readMore;
    // The handle is closed without waiting for the answer; a folder with an error reports no
    // entries.
    const auto finish = [&](size_t i) {
        Listing& l = listings[i];
        if (!l.handle.isEmpty())
            d->requestHandle(FxpClose, l.handle, nullptr); // its answer changes nothing
        l.finished = true;
        if (l.result.error.isEmpty())
            l.result.ok = true;
        else
            l.entries.clear();
        --active;
        ++finished;
    };
    const auto onName = [&](size_t i, const SftpReply& r) {
        Listing& l = listings[i];
        for (const SftpReply::Name& name : r.names) {
            // "." and ".." are left out. A name that is empty, holds "/" or NUL, or is not valid
            // UTF-8 (it does not survive the round trip) is counted in skippedNames instead.
            if (name.name == "." || name.name == "..")
                continue;
            const QString text = QString::fromUtf8(name.name);
            if (name.name.isEmpty() || name.name.contains('/') || name.name.contains('\0') ||
                text.toUtf8() != name.name) {
                ++l.result.skippedNames;
                continue;
            }
            SftpEntry entry = name.attributes;
            entry.name = text;
            l.entries << entry;
        }
        // Past MaxEntriesInFolder the listing fails rather than grow further.
        if (l.entries.size() > MaxEntriesInFolder && l.result.error.isEmpty())
            l.result.error = QStringLiteral("the listing of %1 does not end").arg(l.folder);
    };
    readMore = [&](size_t i) {
        Listing& l = listings[i];
        // Keeps up to ReaddirsInFlight READDIRs out for the folder; each reply queues more until
        // end of file or an error.
        while (!l.end && l.result.error.isEmpty() && l.reading < ReaddirsInFlight) {
            ++l.reading;
            d->requestHandle(FxpReaddir, l.handle, [&, i](const SftpReply& r) {
                Listing& m = listings[i];
                --m.reading;
                if (r.type == FxpName)
                    onName(i, r);
                else if (r.type == FxpStatus && r.status == FxEof)
                    m.end = true;
                else if (r.type == FxpStatus) {
                    if (m.result.error.isEmpty())
                        m.result = d->refusal(r, QStringLiteral("list %1").arg(m.folder));
                } else
                    d->unexpected(r, QStringLiteral("a folder listing"));
                // A folder finishes only when none of its READDIRs is still out, so no later reply
                // finds it closed.
                if (m.reading == 0 && (m.end || !m.result.error.isEmpty()))
                    finish(i);
                else
                    readMore(i);
            });
        }
    };
    // Called on every round of runUntil, so a slot that finish freed is filled at once, up to
    // FoldersOpenAtOnce.
    const auto startNext = [&] {
        while (next < listings.size() && active < FoldersOpenAtOnce) {
            const size_t i = next++;
            ++active;
            listings[i].folder = folders[qsizetype(i)];
            // OPENDIR answers with a handle, which starts the reading; any other reply finishes
            // the folder with an error.
            d->requestPath(FxpOpendir, d->remotePath(folders[qsizetype(i)]), [&, i](const SftpReply& r) {
                Listing& l = listings[i];
                if (r.type == FxpHandle) {
                    l.handle = r.handle;
                    readMore(i);
                    return;
                }
                if (r.type == FxpStatus)
                    l.result = d->refusal(r, QStringLiteral("list %1").arg(l.folder));
                else
                    d->unexpected(r, QStringLiteral("opening a folder"));
                if (l.result.error.isEmpty())
                    l.result.error = QStringLiteral("no listing");
                finish(i);
            });
        }
    };
    const bool ran = d->runUntil([&] {
        startNext();
        return finished == listings.size();
    });
    // A session failure overrides every folder's own result.
    if (!ran) {
        state = d->ended();
        for (Listing& l : listings) {
            l.entries.clear();
            l.result = state;
        }
        report();
        return state;
    }
    report();
    return d->done();
}

SftpResult SftpClient::stat(const QString& path, SftpEntry* entry)
{
    const SftpResult state = d->startOperation();
    if (!state)
        return state;
    // Both at once: the link itself, and where it leads.
    const QByteArray remote = d->remotePath(path);
    SftpReply own, target;
    int answers = 0;
    d->requestPath(FxpLstat, remote, [&](const SftpReply& r) {
        own = r;
        ++answers;
    });
    d->requestPath(FxpStat, remote, [&](const SftpReply& r) {
        target = r;
        ++answers;
    });
    if (!d->runUntil([&] { return answers == 2; }))
        return d->ended();
    // Any refusal of the LSTAT, No such file included, is the result.
    if (own.type == FxpStatus)
        return d->refusal(own, QStringLiteral("look up %1").arg(path));
    if (own.type != FxpAttrs) {
        d->unexpected(own, QStringLiteral("a look-up"));
        d->fail(d->brokenReply);
        return d->ended();
    }
    // A link takes its target's attributes and keeps link set to true. A link whose target cannot
    // be looked up keeps its own attributes.
    SftpEntry found = own.attributes;
    if (found.link && target.type == FxpAttrs) {
        found = target.attributes;
        found.link = true;
    }
    found.name = lastLevel(path);
    if (entry)
        *entry = found;
    return d->done();
}

SftpResult SftpClient::upload(const Upload& upload)
{
    SftpResult state = d->startOperation();
    if (!state)
        return state;
    // Both names must have at least one level, and a source must be given.
    if (!upload.source || FtpFolderLevels(upload.temporary).isEmpty() ||
        FtpFolderLevels(upload.target).isEmpty())
        return failedWith(QStringLiteral("nothing to upload"));
    if (upload.modifiedUtc && !timeFits(*upload.modifiedUtc))
        return failedWith(unsettableTime(*upload.modifiedUtc));

    const QByteArray temporary = d->remotePath(upload.temporary);
    const QByteArray target = d->remotePath(upload.target);
    // Write, create and truncate, so an old temporary of the same name is overwritten.
    const auto openTemporary = [&](SftpReply* reply) {
        return d->call(
            [&](Impl::Callback done) {
                return d->request(
                    FxpOpen,
                    [&](QByteArray& o) {
                        putString(o, temporary);
                        putU32(o, OpenWrite | OpenCreate | OpenTruncate);
                        putNoAttributes(o);
                    },
                    std::move(done));
            },
            reply);
    };
    SftpReply opened;
    if (!openTemporary(&opened))
        return d->ended();
    // No such file with createFolders: the folders of the temporary and the target are made, then
    // the open is tried once more.
    if (isMissing(opened) && upload.createFolders) {
        SftpResult made;
        if (!d->makeFolderLevels({parentOf(upload.temporary), parentOf(upload.target)}, &made))
            return d->ended();
        if (!made)
            return made;
        if (!openTemporary(&opened))
            return d->ended();
    }
    if (opened.type == FxpStatus)
        return d->refusal(opened, QStringLiteral("create %1").arg(upload.temporary));
    if (opened.type != FxpHandle) {
        d->unexpected(opened, QStringLiteral("opening a file"));
        d->fail(d->brokenReply);
        return d->ended();
    }
    const QByteArray handle = opened.handle;

    // Every write goes out without waiting for the one before; the time and
    // the close follow the last write at once. Only the renames wait until
    // the server has confirmed that all of it landed.
    qint64 offset = 0;
    int inFlight = 0;
    bool sourceEnded = false;
    bool closeSent = false;
    bool closed = false;
    SftpResult failure;
    QByteArray buffer(Chunk, Qt::Uninitialized);
    const auto refuse = [&](const SftpReply& r, const QString& step) {
        if (r.type != FxpStatus)
            d->unexpected(r, step); // the session ends with it
        else if (failure.error.isEmpty())
            failure = d->refusal(r, step);
    };
    // A new file takes its name in the same flight as its data: a link cannot
    // replace anything, so a failed write can only have made a file that was
    // not there before, which then goes again. That saves the round trip the
    // rename would wait for.
    const bool linkAtOnce = upload.targetAbsent && upload.keepOldAs.isEmpty() && d->hardlink;
    // Set by the replies to the link and to the removal.
    bool linked = false;
    bool temporaryRemoved = false;
    // Queues the close, and for an absent target also the hard link and the temporary's removal.
    // inFlight counts each reply still to come.
    const auto sendClose = [&] {
        closeSent = true;
        ++inFlight;
        d->requestHandle(FxpClose, handle, [&](const SftpReply& r) {
            --inFlight;
            closed = true;
            if (!isOk(r))
                refuse(r, QStringLiteral("close %1").arg(upload.temporary));
        });
        if (!linkAtOnce)
            return;
        inFlight += 2;
        d->request(
            FxpExtended,
            [&](QByteArray& o) {
                putString(o, QByteArray(Hardlink));
                putString(o, temporary);
                putString(o, target);
            },
            [&](const SftpReply& r) {
                --inFlight;
                linked = isOk(r);
                if (r.type != FxpStatus)
                    d->unexpected(r, QStringLiteral("link %1 to %2").arg(upload.temporary, upload.target));
            });
        d->requestPath(FxpRemove, temporary, [&](const SftpReply& r) {
            --inFlight;
            temporaryRemoved = isOk(r);
        });
    };
    const auto topUp = [&] {
        // Refills up to MaxWritesInFlight on every round of runUntil; stops at a failure or once
        // the source has ended.
        while (!sourceEnded && failure.error.isEmpty() && inFlight < MaxWritesInFlight) {
            qint64 want = Chunk;
            // Past the promised size one byte more is asked for: any at all
            // means the file grew.
            if (upload.size >= 0)
                want = qMax<qint64>(1, qMin(Chunk, upload.size - offset));
            const qint64 got = upload.source(buffer.data(), want);
            // A negative count or more than was asked for is a read failure.
            if (got < 0 || got > want) {
                failure.error = QStringLiteral("the file could not be read while it was uploaded");
                break;
            }
            if (got == 0) {
                sourceEnded = true;
                if (upload.size >= 0 && offset != upload.size) {
                    failure.error =
                        QStringLiteral("the file changed while it was uploaded (it had %1 bytes, not %2)")
                            .arg(offset)
                            .arg(upload.size);
                    break;
                }
                // The time is set on the handle, queued after the last write and before the close.
                if (upload.modifiedUtc) {
                    ++inFlight;
                    d->request(
                        FxpFsetstat,
                        [&](QByteArray& o) {
                            putString(o, handle);
                            putTimes(o, *upload.modifiedUtc);
                        },
                        [&](const SftpReply& r) {
                            --inFlight;
                            if (!isOk(r))
                                refuse(r, QStringLiteral("set the time of %1").arg(upload.temporary));
                        });
                }
                sendClose();
                break;
            }
            if (upload.size >= 0 && offset + got > upload.size) {
                failure.error = QStringLiteral("the file changed while it was uploaded (it grew)");
                break;
            }
            ++inFlight;
            d->request(
                FxpWrite,
                [&](QByteArray& o) {
                    putString(o, handle);
                    putU64(o, quint64(offset));
                    // The data is copied into the output queue here, before the next read refills
                    // buffer.
                    putString(o, buffer.constData(), qsizetype(got));
                },
                [&](const SftpReply& r) {
                    --inFlight;
                    if (!isOk(r))
                        refuse(r, QStringLiteral("write %1").arg(upload.temporary));
                });
            offset += got;
        }
    };
    // Ends when no reply is outstanding and either the close went out or a failure stopped the
    // writing.
    if (!d->runUntil([&] {
            topUp();
            return inFlight == 0 && (closeSent || !failure.error.isEmpty());
        }))
        return d->ended();

    // Whatever failed, the temporary file goes; the target was not touched.
    const auto discard = [&](const SftpResult& why) {
        // Closes the handle when no close was answered, removes the temporary, waits for both and
        // returns why.
        int answers = 0, asked = 0;
        if (!closeSent || !closed) {
            ++asked;
            d->requestHandle(FxpClose, handle, [&](const SftpReply&) { ++answers; });
        }
        ++asked;
        d->requestPath(FxpRemove, temporary, [&](const SftpReply&) { ++answers; });
        if (!d->runUntil([&] { return answers == asked; }))
            return d->ended();
        d->forgetCallbacks();
        return why;
    };
    // The link path: the link's reply decides, not a rename.
    if (linkAtOnce && closeSent) {
        if (!failure.error.isEmpty()) {
            // The link was made but something failed, so the target name goes too, as it holds the
            // same incomplete data.
            if (linked) {
                SftpReply removed;
                if (!d->call(
                        [&](Impl::Callback done) {
                            return d->requestPath(FxpRemove, target, std::move(done));
                        },
                        &removed))
                    return d->ended();
            }
            return discard(failure);
        }
        // Linked: the file is in place; a temporary not yet removed gets one more try.
        if (linked) {
            if (!temporaryRemoved) {
                SftpReply removed; // a second try; a leftover temporary is only clutter
                if (!d->call(
                        [&](Impl::Callback done) {
                            return d->requestPath(FxpRemove, temporary, std::move(done));
                        },
                        &removed))
                    return d->ended();
            }
            return d->done();
        }
        // Something is under the target's name after all: the usual way,
        // with the old file moved aside or replaced as asked.
        if (!upload.rewind || !upload.rewind())
            return failedWith(
                QStringLiteral("%1 appeared on the server while it was uploaded").arg(upload.target));
        Upload again = upload;
        again.targetAbsent = false;
        return this->upload(again);
    }
    if (!failure.error.isEmpty())
        return discard(failure);

    bool keptOld = false;
    const QByteArray keep = d->remotePath(upload.keepOldAs);
    // The old target is first renamed to keepOldAs, replacing what is there.
    if (!upload.keepOldAs.isEmpty()) {
        const QString step = QStringLiteral("rename %1 to %2").arg(upload.target, upload.keepOldAs);
        SftpResult moved = d->renameReplacing(target, keep, step);
        if (!d->open)
            return d->ended();
        SftpReply looked; // the target, looked at when the rename found nothing
        if (moved.missing) {
            // "No such file" also comes when the folder of keepOldAs is
            // missing; only a target that is not there has nothing to keep.
            if (!d->call(
                    [&](Impl::Callback done) { return d->requestPath(FxpLstat, target, std::move(done)); },
                    &looked))
                return d->ended();
            // The target is there, so the folder of keepOldAs is what was missing: it is made and
            // the rename is tried again.
            if (!isMissing(looked) && upload.createFolders) {
                SftpResult made;
                if (!d->makeFolderLevels({parentOf(upload.keepOldAs)}, &made))
                    return d->ended();
                if (!made)
                    return discard(made);
                moved = d->renameReplacing(target, keep, step);
                if (!d->open)
                    return d->ended();
            } else if (isMissing(looked)) {
                moved = SftpResult();
                moved.ok = true; // nothing to keep, nothing moved
            }
        }
        if (!moved)
            return discard(moved);
        // looked stays unset when the first rename found its source, so keptOld is then true.
        keptOld = !isMissing(looked);
    }
    const SftpResult renamed = d->renameReplacing(
        temporary, target, QStringLiteral("rename %1 to %2").arg(upload.temporary, upload.target));
    if (!d->open)
        return d->ended();
    if (!renamed) {
        // The final rename failed: the old target is renamed back before the temporary is
        // discarded.
        if (keptOld) {
            SftpReply back;
            if (!d->call([&](Impl::Callback done) { return d->requestRename(keep, target, std::move(done)); },
                         &back))
                return d->ended();
        }
        return discard(renamed);
    }
    return d->done();
}

// Opens the file, asks FSTAT for its size and sends reads ahead. Replies are put back in order and
// handed to sink. The size reported is the bytes delivered, not the FSTAT size.
SftpResult SftpClient::download(const QString& path, const std::function<bool(const char*, size_t)>& sink,
                                SftpEntry* attributes)
{
    const SftpResult state = d->startOperation();
    if (!state)
        return state;
    SftpReply opened;
    if (!d->call(
            [&](Impl::Callback done) {
                return d->request(
                    FxpOpen,
                    [&](QByteArray& o) {
                        putString(o, d->remotePath(path));
                        putU32(o, OpenRead);
                        putNoAttributes(o);
                    },
                    std::move(done));
            },
            &opened))
        return d->ended();
    if (opened.type == FxpStatus)
        return d->refusal(opened, QStringLiteral("read %1").arg(path));
    if (opened.type != FxpHandle) {
        d->unexpected(opened, QStringLiteral("opening a file"));
        d->fail(d->brokenReply);
        return d->ended();
    }
    const QByteArray handle = opened.handle;

    // Reads go out ahead at increasing offsets; replies are put back in
    // order before the sink sees them. A short reply has its rest asked for
    // again; the first end-of-file says where the file ends.
    std::map<qint64, QByteArray> early;
    qint64 nextOffset = 0;
    qint64 delivered = 0;
    std::optional<qint64> end;
    std::optional<qint64> knownSize;
    // Until FSTAT answers, only FirstReads reads are out, so a small file does not get 64.
    bool sizeComing = true;
    int inFlight = 0;
    SftpEntry found;
    found.name = lastLevel(path);
    SftpResult failure;

    ++inFlight;
    // FSTAT is asked alongside the first reads; its size, when given, bounds how far reads go.
    d->requestHandle(FxpFstat, handle, [&](const SftpReply& r) {
        --inFlight;
        sizeComing = false;
        if (r.type == FxpAttrs) {
            found = r.attributes;
            found.name = lastLevel(path);
            if (found.size >= 0)
                knownSize = found.size;
        }
    });
    std::function<void(qint64, qint64)> read;
    read = [&](qint64 at, qint64 length) {
        ++inFlight;
        d->request(
            FxpRead,
            [&](QByteArray& o) {
                putString(o, handle);
                putU64(o, quint64(at));
                putU32(o, quint32(length));
            },
            [&, at, length](const SftpReply& r) {
                --inFlight;
                // Data is taken only up to the length asked. A short reply asks again for the
                // rest: 20000 of 32768 bytes at 0 queues a read of 12768 at 20000.
                if (r.type == FxpData && r.data.size() > 0 && r.data.size() <= length) {
                    // A piece at or past a known end is dropped.
                    if (end && at >= *end)
                        return; // after the end another reply found
                    early.emplace(at, r.data);
                    if (r.data.size() < length)
                        read(at + r.data.size(), length - r.data.size());
                    // Data beyond the FSTAT size means the file grew, and reads go on until end of
                    // file.
                    if (knownSize && at + r.data.size() > *knownSize)
                        knownSize.reset(); // it grew while we read
                } else if ((r.type == FxpStatus && r.status == FxEof) ||
                           (r.type == FxpData && r.data.isEmpty())) {
                    // The smallest offset reported as end of file is where the file ends.
                    end = end ? qMin(*end, at) : at;
                } else if (r.type == FxpStatus) {
                    if (failure.error.isEmpty())
                        failure = d->refusal(r, QStringLiteral("read %1").arg(path));
                } else if (r.type == FxpData) {
                    // More than was asked for ends the session.
                    d->brokenReply = QStringLiteral("%1 sent more than was asked for").arg(d->host());
                } else {
                    d->unexpected(r, QStringLiteral("a read"));
                }
            });
    };
    const auto step = [&] {
        // Pieces go out in offset order while the first starts at or before what was delivered,
        // and an overlap is cut off. With 20000 delivered, a piece at 16384 of 8192 bytes gives
        // its last 4576.
        while (!early.empty() && early.begin()->first <= delivered && failure.error.isEmpty()) {
            const auto first = early.begin();
            const qint64 skip = delivered - first->first;
            if (skip < first->second.size()) {
                const char* data = first->second.constData() + skip;
                const size_t size = size_t(first->second.size() - skip);
                if (!sink(data, size))
                    failure.error = QStringLiteral("the download of %1 could not be stored").arg(path);
                delivered += qint64(size);
            }
            early.erase(first);
        }
        // Delivering past the known end means two replies disagreed on where it is.
        if (end && delivered > *end && failure.error.isEmpty())
            failure.error = QStringLiteral("%1 gave contradicting ends of %2").arg(d->host(), path);
        const int limit = sizeComing ? FirstReads : MaxReadsInFlight;
        while (!end && failure.error.isEmpty() && inFlight < limit &&
               (!knownSize || nextOffset <= *knownSize)) {
            read(nextOffset, Chunk);
            nextOffset += Chunk;
        }
        // Not done while any reply is still to come.
        if (inFlight > 0)
            return false;
        if (!failure.error.isEmpty())
            return true;
        // Everything received, yet the end was not reached: some range was never delivered.
        if (end && delivered < *end && early.empty())
            failure.error = QStringLiteral("%1 left a gap in %2").arg(d->host(), path);
        return end && delivered >= *end;
    };
    if (!d->runUntil(step))
        return d->ended();
    d->requestHandle(FxpClose, handle, nullptr); // nothing was changed, so its answer is not awaited
    // A failure still lets the queued close go out before returning.
    if (!failure.error.isEmpty()) {
        d->settle();
        return failure;
    }
    // The size is what was delivered, not what FSTAT said.
    found.size = delivered;
    if (attributes)
        *attributes = found;
    return d->done();
}

SftpResult SftpClient::remove(const QString& path)
{
    return d->pathRequest(FxpRemove, path, QStringLiteral("remove %1").arg(path));
}

SftpResult SftpClient::removeFolder(const QString& path)
{
    return d->pathRequest(FxpRmdir, path, QStringLiteral("remove the folder %1").arg(path));
}

SftpResult SftpClient::rename(const QString& from, const QString& to)
{
    const SftpResult state = d->startOperation();
    if (!state)
        return state;
    // Paths relative to the login folder are made absolute against home first.
    return d->renameReplacing(d->remotePath(from), d->remotePath(to),
                              QStringLiteral("rename %1 to %2").arg(from, to));
}

SftpResult SftpClient::makeFolders(const QString& folder)
{
    const SftpResult state = d->startOperation();
    if (!state)
        return state;
    SftpResult made;
    if (!d->makeFolderLevels({folder}, &made))
        return d->ended();
    // Any reply still pending from the folder requests is let go.
    d->forgetCallbacks();
    return made;
}

SftpResult SftpClient::setModified(const QString& path, qint64 utcSeconds)
{
    const SftpResult state = d->startOperation();
    if (!state)
        return state;
    // Refused before sending when the time does not fit in 32 bits.
    if (!timeFits(utcSeconds))
        return failedWith(unsettableTime(utcSeconds));
    SftpReply reply;
    if (!d->call(
            [&](Impl::Callback done) {
                return d->request(
                    FxpSetstat,
                    [&](QByteArray& o) {
                        putString(o, d->remotePath(path));
                        putTimes(o, utcSeconds);
                    },
                    std::move(done));
            },
            &reply))
        return d->ended();
    return isOk(reply) ? d->done() : d->refusal(reply, QStringLiteral("set the time of %1").arg(path));
}

} // namespace tw

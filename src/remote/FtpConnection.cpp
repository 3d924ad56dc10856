#include "remote/FtpConnection.h"

#include "remote/FtpControlLine.h"
#include "remote/FtpPipeline.h"

#include "remote/FtpTime.h"
#include "remote/ServerIdentity.h"
#include "remote/ServerSettings.h"
#include "remote/SftpClient.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QTimeZone>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <poll.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace tw {

namespace {

std::mutex g_settingsMutex;
FtpTimeouts g_timeouts;
FtpCommandObserver g_observer;
RemoteAbortCheck g_abortCheck;
// Servers whose active data connections failed in this run, and what the run
// should be told.
QSet<QString> g_passiveServers;
QSet<QString> g_dayOnlyServers;
QList<RemoteNotice> g_notices;

RemoteAbortCheck currentAbortCheck()
{
    std::lock_guard lock(g_settingsMutex);
    return g_abortCheck;
}

QSet<QString> g_tls13Servers;

bool knownFor(const QSet<QString>& servers, const QString& serverKey)
{
    std::lock_guard lock(g_settingsMutex);
    return servers.contains(serverKey);
}

// Puts the server into servers and tells the run once; false when it was
// there already.
bool noteOnce(QSet<QString>& servers, const FtpAddress& address, RemoteNotice::Kind notice)
{
    const QString key = ServerKey(address);
    std::lock_guard lock(g_settingsMutex);
    if (servers.contains(key))
        return false;
    servers.insert(key);
    g_notices << RemoteNotice{notice, address.host};
    return true;
}

bool speaksOnlyTls13(const QString& serverKey)
{
    return knownFor(g_tls13Servers, serverKey);
}

bool noteOnlyTls13(const FtpAddress& address)
{
    return noteOnce(g_tls13Servers, address, RemoteNotice::Kind::OnlyTls13);
}

bool needsPassive(const QString& serverKey)
{
    return knownFor(g_passiveServers, serverKey);
}

void switchToPassive(const FtpAddress& address)
{
    noteOnce(g_passiveServers, address, RemoteNotice::Kind::PassiveMode);
}

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Called with the lines libcurl sends; the password never leaves this function.
int observeCommand(CURL*, curl_infotype type, char* data, size_t size, void* context)
{
    if (type != CURLINFO_HEADER_OUT)
        return 0;
    const auto* observer = static_cast<const FtpCommandObserver*>(context);
    QByteArray line(data, qsizetype(size));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("PASS ") || line == "PASS")
        line = "PASS ****";
    (*observer)(QString::fromUtf8(line));
    return 0;
}

size_t collectReplyLine(char* data, size_t size, size_t count, void* context)
{
    auto* reply = static_cast<FtpReply*>(context);
    QByteArray line(data, qsizetype(size * count));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    reply->replyLines.append(line);
    return size * count;
}

// A reply line of the server other than its farewell.
bool isAnswer(const QByteArray& line)
{
    if (line.size() < 3 || line.startsWith("421"))
        return false;
    for (int i = 0; i < 3; ++i)
        if (line[i] < '0' || line[i] > '9')
            return false;
    return true;
}

struct TransferContext
{
    const FtpRequest* request = nullptr;
    FtpReply* reply = nullptr;
    RemoteAbortCheck abortCheck;
    QElapsedTimer sinceCheck;
};

// libcurl calls this about once a second while it waits, and often while data
// moves; the abort check is asked no more than twenty times a second.
int reportProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<TransferContext*>(context);
    if (!transfer->abortCheck)
        return 0;
    if (transfer->sinceCheck.isValid() && transfer->sinceCheck.elapsed() < 50)
        return 0;
    transfer->sinceCheck.start();
    if (!transfer->abortCheck())
        return 0;
    transfer->reply->aborted = true;
    return 1;
}

size_t receiveData(char* data, size_t size, size_t count, void* context)
{
    auto* transfer = static_cast<TransferContext*>(context);
    transfer->reply->sinkWritten = true;
    const size_t bytes = size * count;
    if (!transfer->request->sink || !transfer->request->sink(data, bytes))
        return 0; // libcurl ends the transfer with an error
    return bytes;
}

size_t sendData(char* buffer, size_t size, size_t count, void* context)
{
    auto* transfer = static_cast<TransferContext*>(context);
    transfer->reply->sourceRead = true;
    if (!transfer->request->source)
        return CURL_READFUNC_ABORT;
    const qint64 read = transfer->request->source(buffer, qint64(size * count));
    return read < 0 ? CURL_READFUNC_ABORT : size_t(read);
}

class CommandList
{
public:
    explicit CommandList(const QStringList& commands)
    {
        for (const QString& c : commands)
            m_list = curl_slist_append(m_list, c.toUtf8().constData());
    }
    ~CommandList() { curl_slist_free_all(m_list); }
    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

} // namespace

void SetFtpTimeouts(const FtpTimeouts& timeouts)
{
    std::lock_guard lock(g_settingsMutex);
    g_timeouts = timeouts;
}

FtpTimeouts CurrentFtpTimeouts()
{
    std::lock_guard lock(g_settingsMutex);
    return g_timeouts;
}

void SetFtpCommandObserver(FtpCommandObserver observer)
{
    std::lock_guard lock(g_settingsMutex);
    g_observer = std::move(observer);
}

void SetRemoteAbortCheck(RemoteAbortCheck check)
{
    std::lock_guard lock(g_settingsMutex);
    g_abortCheck = std::move(check);
}

QList<RemoteNotice> TakeRemoteNotices()
{
    std::lock_guard lock(g_settingsMutex);
    QList<RemoteNotice> notices;
    notices.swap(g_notices);
    return notices;
}

void NoteTimesKnownToTheDay(const FtpLogin& login)
{
    const QString key = ServerKey(login.address);
    std::lock_guard lock(g_settingsMutex);
    if (g_dayOnlyServers.contains(key))
        return;
    g_dayOnlyServers.insert(key);
    g_notices << RemoteNotice{RemoteNotice::Kind::TimesToTheDay, login.address.host};
}

FtpFeatures ParseFeatReply(const QList<QByteArray>& replyLines)
{
    FtpFeatures features;
    bool inFeatures = false;
    for (const QByteArray& line : replyLines) {
        if (line.startsWith("211-")) {
            inFeatures = true;
            continue;
        }
        if (!inFeatures)
            continue;
        if (line.startsWith("211 "))
            break;
        const QByteArray word = line.trimmed().split(' ').value(0).toUpper();
        if (word == "MLST")
            features.mlst = true;
        else if (word == "MDTM")
            features.mdtm = true;
        else if (word == "MFMT")
            features.mfmt = true;
    }
    return features;
}

namespace {

// The server certificate of the handshake under way on this thread, seen by
// the verification before the library decides; a refusal names its key.
thread_local QString g_seenCertificatePin;

int recordCertificate(int preverified, X509_STORE_CTX* context)
{
    if (X509_STORE_CTX_get_error_depth(context) == 0) {
        if (X509* certificate = X509_STORE_CTX_get_current_cert(context)) {
            const int length = i2d_X509(certificate, nullptr);
            if (length > 0) {
                QByteArray der(length, Qt::Uninitialized);
                auto* out = reinterpret_cast<unsigned char*>(der.data());
                if (i2d_X509(certificate, &out) == length)
                    g_seenCertificatePin = TlsPublicKeyPin(der);
            }
        }
    }
    return preverified;
}

CURLcode watchCertificate(CURL*, void* sslContext, void*)
{
    auto* context = static_cast<SSL_CTX*>(sslContext);
    SSL_CTX_set_verify(context, SSL_CTX_get_verify_mode(context), recordCertificate);
    return CURLE_OK;
}

// The last reply of the server that reports a failure, as the user should see it.
QString failureReply(const QList<QByteArray>& lines)
{
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QByteArray& line = *it;
        if (line.size() >= 3 && (line[0] == '4' || line[0] == '5') && line[1] >= '0' && line[1] <= '9' &&
            line[2] >= '0' && line[2] <= '9')
            return QString::fromUtf8(line).trimmed();
    }
    return QString();
}

// A data connection that never moved a byte and then timed out or broke, on a
// server that did answer: the line or the server lost track of it, and the
// same request on a new connection usually goes through.
bool dataConnectionStalled(CURLcode code)
{
    return code == CURLE_OPERATION_TIMEDOUT || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR ||
           code == CURLE_GOT_NOTHING || code == CURLE_FTP_ACCEPT_TIMEOUT || code == CURLE_FTP_ACCEPT_FAILED ||
           code == CURLE_FTP_CANT_GET_HOST || code == CURLE_FTP_WEIRD_PASV_REPLY ||
           code == CURLE_FTP_WEIRD_227_FORMAT || code == CURLE_PARTIAL_FILE;
}

// The handshake failed over the protocol version, as a server that speaks
// only TLS 1.3 answers a client that offers at most 1.2.
bool tlsVersionRefused(const FtpReply& reply)
{
    return reply.error.contains(QLatin1String("version"), Qt::CaseInsensitive);
}

} // namespace

QString CertificateRefusalReason(const QString& libraryText)
{
    const QString text = libraryText.toLower();
    if (text.contains(QLatin1String("expired")))
        return QStringLiteral("it has expired");
    if (text.contains(QLatin1String("not yet valid")))
        return QStringLiteral("it is not valid yet");
    if (text.contains(QLatin1String("subject name")) || text.contains(QLatin1String("host name")) ||
        text.contains(QLatin1String("hostname")))
        return QStringLiteral("it is made for another host name");
    if (text.contains(QLatin1String("revoked")))
        return QStringLiteral("it has been revoked");
    return QStringLiteral("it is not signed by an authority this system trusts");
}

namespace {

// Commands that may be sent twice: look-ups, and settings of a time or a
// folder that the second time set what the first did.
bool repeatable(const QStringList& commands)
{
    static const QStringList safe = {QStringLiteral("MLST "), QStringLiteral("MDTM "),
                                     QStringLiteral("MFMT "), QStringLiteral("SITE UTIME "),
                                     QStringLiteral("SIZE "), QStringLiteral("MKD "),
                                     QStringLiteral("CWD "),  QStringLiteral("PWD"),
                                     QStringLiteral("FEAT"),  QStringLiteral("NOOP")};
    return std::all_of(commands.cbegin(), commands.cend(), [](const QString& command) {
        const QString bare = command.startsWith(QLatin1Char('*')) ? command.mid(1) : command;
        return std::any_of(safe.cbegin(), safe.cend(), [&bare](const QString& prefix) {
            return bare.startsWith(prefix, Qt::CaseInsensitive);
        });
    });
}

bool activeConnectionFailed(CURLcode code, const QList<QByteArray>& lines)
{
    if (code == CURLE_FTP_PORT_FAILED || code == CURLE_FTP_ACCEPT_FAILED || code == CURLE_FTP_ACCEPT_TIMEOUT)
        return true;
    // The server could not open the data connection to us.
    return std::any_of(lines.cbegin(), lines.cend(),
                       [](const QByteArray& line) { return line.startsWith("425"); });
}

} // namespace

// One libcurl easy handle and the connection it keeps logged in between
// requests.
class FtpSession
{
public:
    explicit FtpSession(const FtpLogin& login)
        : m_login(login), m_settings(LoadServerSettings(ServerKey(login.address)))
    {
        initLibrary();
        m_curl = curl_easy_init();
    }
    ~FtpSession()
    {
        if (m_curl)
            curl_easy_cleanup(m_curl);
        if (m_multi)
            curl_multi_cleanup(m_multi);
    }
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    bool valid() const { return m_curl != nullptr; }
    bool serves(const FtpLogin& login) const
    {
        return login.address.scheme == m_login.address.scheme && login.address.host == m_login.address.host &&
               login.address.port == m_login.address.port && login.user == m_login.user &&
               login.password == m_login.password;
    }
    const FtpFeatures& features() const { return m_features; }
    void setFeatures(const FtpFeatures& features) { m_features = features; }
    quint64 generation = 0;
    // The folder the last request ended in, as far as we know; a session
    // that is there already needs no CWD for the next request there.
    std::optional<QStringList> folder;

    FtpReply perform(const FtpRequest& request);
    std::optional<QList<std::optional<QByteArray>>> listSeveral(const QList<QStringList>& folders);

    // FTPS data connections go the passive way: TLS on a connection the
    // server opens to us fails with common servers and libraries, and NAT
    // makes it fail everywhere else.
    bool passive() const { return passiveByChoice() || needsPassive(ServerKey(m_login.address)); }
    bool passiveByChoice() const
    {
        return m_login.address.scheme == RemoteScheme::Ftps || m_settings.passive;
    }

    // Logs in and keeps the connection for sendRaw and receiveRaw alone.
    bool openControlOnly(QString* error);
    bool sendRaw(const QByteArray& bytes);
    std::optional<QByteArray> receiveRaw();
    int activeSocket() const;
    const QByteArray& entryPath() const { return m_entryPath; }

private:
    FtpReply performOnce(const FtpRequest& request, bool passive, bool fresh = false);
    FtpReply performSftp(const FtpRequest& request);
    bool runSftpCommand(const QString& command, FtpReply& reply);
    void setSecurity();
    void setLoginOptions(const QByteArray& address, const QByteArray& user, const QByteArray& password,
                         char* errorText, bool fresh);
    void observeWith(const FtpCommandObserver& observer);
    void describeFailure(CURLcode code, const char* errorText, FtpReply& reply);
    QString certificatePin();
    QByteArray url(const FtpRequest& request) const;
    QByteArray hostPart() const;
    QByteArray escaped(const QString& level) const;

    FtpLogin m_login;
    ServerSettings m_settings;
    CURL* m_curl = nullptr;
    // The transfers run in a loop of our own; the logged-in connection lives
    // in this handle's cache between requests.
    CURLM* m_multi = nullptr;
    CURLcode runTransfer();
    // SFTP goes its own way: many requests in flight on one channel.
    std::unique_ptr<SftpClient> m_sftp;
    FtpFeatures m_features;
    QByteArray m_entryPath; // where the server logged us in, when it is a path from its root
};

QByteArray FtpSession::escaped(const QString& level) const
{
    const QByteArray raw = level.toUtf8();
    char* text = curl_easy_escape(m_curl, raw.constData(), int(raw.size()));
    if (!text)
        return QByteArray();
    const QByteArray result(text);
    curl_free(text);
    return result;
}

QByteArray FtpSession::hostPart() const
{
    QByteArray host = QUrl::toAce(m_login.address.host);
    if (host.isEmpty())
        host = m_login.address.host.toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    return host + ':' + QByteArray::number(m_login.address.port);
}

QByteArray FtpSession::url(const FtpRequest& request) const
{
    // An FTP URL's path is taken from the login folder; an SFTP one from the
    // root unless it starts with "~", the folder the server logs us into.
    QByteArray result = m_login.address.scheme == RemoteScheme::Sftp ? "sftp://" + hostPart() + "/~/"
                                                                     : "ftp://" + hostPart() + '/';
    // On a session that was in another folder, a path from the login folder
    // costs two CWD (back to the login folder, then on); the same path written
    // from the root costs one. Levels are made one at a time from the login
    // folder as before.
    const bool oneCwd = !request.createFolders || request.onlyLastLevelMissing;
    if (oneCwd && !m_entryPath.isEmpty() && !request.folder.isEmpty()) {
        result += "%2F";
        for (const QByteArray& level : m_entryPath.split('/')) {
            if (level.isEmpty())
                continue;
            char* text = curl_easy_escape(m_curl, level.constData(), int(level.size()));
            if (!text)
                return QByteArray();
            result += QByteArray(text) + '/';
            curl_free(text);
        }
    }
    for (const QString& level : request.folder)
        result += escaped(level) + '/';
    if (!request.file.isEmpty())
        result += escaped(request.file);
    return result;
}

void FtpSession::setSecurity()
{
    switch (m_login.address.scheme) {
    case RemoteScheme::Ftp:
        curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "ftp");
        break;
    case RemoteScheme::Ftps:
        curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "ftp");
        // Required on both connections: a server that will not speak TLS
        // never sees the password.
        curl_easy_setopt(m_curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        curl_easy_setopt(m_curl, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
        // Servers that demand that each data connection resume the control
        // connection's TLS session refuse most of them under TLS 1.3: its
        // tickets come after the handshake and may be good once, and the
        // library keeps one per server. TLS 1.2 resumes by session id, as
        // often as needed. A server that speaks only 1.3 gets 1.3 (and is
        // told of once).
        if (!speaksOnlyTls13(ServerKey(m_login.address)))
            curl_easy_setopt(m_curl, CURLOPT_SSLVERSION,
                             long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2));
        // The certificate is read during the handshake itself, so that a
        // refusal can name its key without another connection.
        curl_easy_setopt(m_curl, CURLOPT_SSL_CTX_FUNCTION, watchCertificate);
        if (m_settings.trustedKey.startsWith(QLatin1String("sha256//"))) {
            // The user trusted this certificate's key: that key and no other.
            curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 0L);
            curl_easy_setopt(m_curl, CURLOPT_PINNEDPUBLICKEY, m_settings.trustedKey.toLatin1().constData());
        }
        break;
    case RemoteScheme::Sftp:
        break; // spoken by SftpClient, never through this handle
    }
}

// The public key pin of the certificate the server showed in this thread's
// last handshake; empty when there was none.
QString FtpSession::certificatePin()
{
    return g_seenCertificatePin;
}

void FtpSession::describeFailure(CURLcode code, const char* errorText, FtpReply& reply)
{
    if (reply.aborted) {
        reply.error = QStringLiteral("stopped");
        return;
    }
    const QString host = m_login.address.host;
    if (m_login.address.scheme == RemoteScheme::Ftps &&
        (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH)) {
        const QString pin = certificatePin();
        reply.untrustedKey = pin;
        const QString shown = pin.isEmpty() ? QStringLiteral("unreadable") : pin;
        reply.error =
            code == CURLE_SSL_PINNEDPUBKEYNOTMATCH
                ? QStringLiteral("the certificate of %1 is not the one that was trusted (it now shows "
                                 "%2); the connection was refused")
                      .arg(host, shown)
                : QStringLiteral("the certificate of %1 is not trusted: %2 (public key %3); trust it in "
                                 "the server dialog's connection test")
                      .arg(host, CertificateRefusalReason(QString::fromUtf8(errorText)), shown);
        return;
    }
    if (code == CURLE_USE_SSL_FAILED) {
        reply.error = QStringLiteral("%1 does not offer TLS (AUTH TLS was refused)").arg(host);
        return;
    }
    QString text = failureReply(reply.replyLines);
    const QString library = QString::fromUtf8(errorText && *errorText ? errorText : curl_easy_strerror(code));
    if (text.isEmpty())
        text = library;
    // Whatever a server sends back might echo what it was sent.
    if (!m_login.password.isEmpty())
        text.replace(m_login.password, QStringLiteral("****"));
    reply.error = text;
}

FtpReply FtpSession::perform(const FtpRequest& request)
{
    if (m_login.address.scheme == RemoteScheme::Sftp)
        return performSftp(request);
    const bool wasPassive = passive();
    FtpReply reply = performOnce(request, wasPassive);
    // A server may close an idle connection while it waits in the pool; libcurl
    // then finds the connection gone, or reads the farewell ("421") as the
    // answer to our first command. None of our commands ran, so the request is
    // made once more on a new connection.
    if (!reply.ok && !reply.aborted && reply.reusedConnection && !reply.sourceRead &&
        std::none_of(reply.replyLines.cbegin(), reply.replyLines.cend(), isAnswer))
        reply = performOnce(request, wasPassive);
    // A server that refuses TLS 1.2 is tried again with 1.3.
    if (!reply.ok && !reply.aborted && m_login.address.scheme == RemoteScheme::Ftps && !reply.sourceRead &&
        !reply.sinkWritten &&
        (reply.lastCode == CURLE_SSL_CONNECT_ERROR || reply.lastCode == CURLE_USE_SSL_FAILED) &&
        tlsVersionRefused(reply) && noteOnlyTls13(m_login.address))
        reply = performOnce(request, wasPassive, true);
    if (reply.ok || reply.aborted || m_login.address.scheme == RemoteScheme::Sftp || reply.dataCompleted ||
        !reply.untrustedKey.isEmpty() ||
        !std::any_of(reply.replyLines.cbegin(), reply.replyLines.cend(), isAnswer))
        return reply;
    const CURLcode code = CURLcode(reply.lastCode);
    const bool moved = reply.sourceRead || reply.sinkWritten;
    const bool data = request.action != FtpRequest::Action::None;
    // Only what can be made again without a second effect: a transfer that
    // can start over, or commands that change nothing or set what they set.
    if ((moved && !(request.rewind && request.rewind())) || (!data && !repeatable(request.commandsAfter)))
        return reply;
    // Behind NAT the server cannot connect back to us, and some servers lose
    // track of active connections when several arrive at once: passive from
    // now on, on a new connection.
    if (data && !wasPassive &&
        (activeConnectionFailed(code, reply.replyLines) || dataConnectionStalled(code))) {
        switchToPassive(m_login.address);
        return performOnce(request, true, true);
    }
    // A stalled connection is tried once more on a new one.
    if (dataConnectionStalled(code))
        reply = performOnce(request, wasPassive, true);
    return reply;
}

void FtpSession::setLoginOptions(const QByteArray& address, const QByteArray& user, const QByteArray& password,
                                 char* errorText, bool fresh)
{
    const FtpTimeouts timeouts = CurrentFtpTimeouts();
    curl_easy_setopt(m_curl, CURLOPT_URL, address.constData());
    if (fresh)
        curl_easy_setopt(m_curl, CURLOPT_FRESH_CONNECT, 1L);
    setSecurity();
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, errorText);
    if (!m_login.user.isEmpty()) {
        curl_easy_setopt(m_curl, CURLOPT_USERNAME, user.constData());
        if (!password.isEmpty() || m_login.address.scheme != RemoteScheme::Sftp)
            curl_easy_setopt(m_curl, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT_MS, long(timeouts.connectMs));
    curl_easy_setopt(m_curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(timeouts.responseSeconds));
}

void FtpSession::observeWith(const FtpCommandObserver& observer)
{
    if (!observer)
        return;
    curl_easy_setopt(m_curl, CURLOPT_DEBUGFUNCTION, observeCommand);
    curl_easy_setopt(m_curl, CURLOPT_DEBUGDATA, &observer);
    curl_easy_setopt(m_curl, CURLOPT_VERBOSE, 1L);
}

FtpReply FtpSession::performOnce(const FtpRequest& request, bool passive, bool fresh)
{
    FtpReply reply;
    // Reset keeps the live connection, so the log-in survives from request to request.
    curl_easy_reset(m_curl);
    const FtpTimeouts timeouts = CurrentFtpTimeouts();
    FtpCommandObserver observer;
    {
        std::lock_guard lock(g_settingsMutex);
        observer = g_observer;
    }

    const QByteArray address = url(request);
    const QByteArray user = m_login.user.toUtf8();
    QByteArray password = m_login.password.toUtf8();
    const CommandList after(request.commandsAfter);
    TransferContext transfer{&request, &reply, currentAbortCheck(), {}};
    char errorText[CURL_ERROR_SIZE] = {};

    setLoginOptions(address, user, password, errorText, fresh);
    if (passive) {
        curl_easy_setopt(m_curl, CURLOPT_FTP_USE_EPSV, 1L);
    } else {
        curl_easy_setopt(m_curl, CURLOPT_FTPPORT, "-");
    }
    curl_easy_setopt(m_curl, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, long(timeouts.slowBytesPerSecond));
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, long(timeouts.slowSeconds));
    curl_easy_setopt(m_curl, CURLOPT_ACCEPTTIMEOUT_MS, long(timeouts.acceptMs));
    curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, collectReplyLine);
    curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, reportProgress);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, &transfer);
    observeWith(observer);
    // One CWD with the whole path instead of one per level; making missing
    // levels needs them one at a time.
    if (request.createFolders)
        curl_easy_setopt(m_curl, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_RETRY));
    if (!request.createFolders || request.onlyLastLevelMissing)
        curl_easy_setopt(m_curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_SINGLECWD));
    if (after.get())
        curl_easy_setopt(m_curl, CURLOPT_POSTQUOTE, after.get());

    switch (request.action) {
    case FtpRequest::Action::None:
        curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
        if (m_login.address.scheme == RemoteScheme::Sftp && !request.file.isEmpty())
            curl_easy_setopt(m_curl, CURLOPT_FILETIME, 1L);
        break;
    case FtpRequest::Action::List:
        if (!request.listCommand.isEmpty())
            curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, request.listCommand.constData());
        [[fallthrough]];
    case FtpRequest::Action::Download:
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, receiveData);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &transfer);
        break;
    case FtpRequest::Action::Upload:
        curl_easy_setopt(m_curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(m_curl, CURLOPT_READFUNCTION, sendData);
        curl_easy_setopt(m_curl, CURLOPT_READDATA, &transfer);
        if (request.uploadSize >= 0)
            curl_easy_setopt(m_curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(request.uploadSize));
        break;
    }

    g_seenCertificatePin.clear();
    const CURLcode code = runTransfer();
    reply.ok = code == CURLE_OK;
    if (request.action != FtpRequest::Action::None) {
        // The data command's final reply: the transfer is over and the
        // commands after it may have run.
        bool started = false;
        for (const QByteArray& line : std::as_const(reply.replyLines)) {
            if (line.startsWith("150") || line.startsWith("125"))
                started = true;
            else if (started && (line.startsWith("226") || line.startsWith("250")))
                reply.dataCompleted = true;
        }
    }
    reply.lastCode = int(code);
    reply.quoteFailed = code == CURLE_QUOTE_ERROR;
    reply.missing = m_login.address.scheme == RemoteScheme::Sftp && code == CURLE_REMOTE_FILE_NOT_FOUND;
    // A refusal the server answered leaves the connection as good as before.
    // A farewell ("421") or no answer at all means the connection is gone.
    const bool answered = std::any_of(reply.replyLines.cbegin(), reply.replyLines.cend(), isAnswer);
    const bool farewell = std::any_of(reply.replyLines.cbegin(), reply.replyLines.cend(),
                                      [](const QByteArray& line) { return line.startsWith("421"); });
    reply.sessionUsable =
        reply.ok ||
        (!farewell && (answered || reply.missing) &&
         (code == CURLE_REMOTE_ACCESS_DENIED || code == CURLE_REMOTE_FILE_NOT_FOUND ||
          code == CURLE_FTP_COULDNT_RETR_FILE || code == CURLE_QUOTE_ERROR || code == CURLE_UPLOAD_FAILED));
    if (code == CURLE_ABORTED_BY_CALLBACK)
        reply.aborted = true;
    if (reply.ok && request.action == FtpRequest::Action::Upload && request.uploadSize >= 0) {
        // An upload is done only when every byte went out.
        curl_off_t sent = -1;
        curl_easy_getinfo(m_curl, CURLINFO_SIZE_UPLOAD_T, &sent);
        if (sent != curl_off_t(request.uploadSize)) {
            reply.ok = false;
            reply.error =
                QStringLiteral("only %1 of %2 bytes were sent").arg(qint64(sent)).arg(request.uploadSize);
        }
    }
    if (reply.ok && request.action == FtpRequest::Action::None && !request.file.isEmpty()) {
        curl_off_t fileTime = -1;
        if (curl_easy_getinfo(m_curl, CURLINFO_FILETIME_T, &fileTime) == CURLE_OK && fileTime >= 0)
            reply.fileTime = qint64(fileTime);
    }
    if (m_entryPath.isEmpty() && m_login.address.scheme != RemoteScheme::Sftp) {
        char* entry = nullptr;
        if (curl_easy_getinfo(m_curl, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry &&
            entry[0] == '/')
            m_entryPath = entry;
    }
    long newConnections = 0;
    curl_easy_getinfo(m_curl, CURLINFO_NUM_CONNECTS, &newConnections);
    reply.reusedConnection = newConnections == 0;
    if (!reply.ok && reply.error.isEmpty())
        describeFailure(code, errorText, reply);
    // Nothing of this request may outlive it: the command list, the observer,
    // the reply and the error buffer are gone once we return. The log-out
    // when the session is dropped waits no longer than a reply may take.
    curl_easy_reset(m_curl);
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(qMin(timeouts.responseSeconds, 5)));
    password.fill('\0');
    return reply;
}

bool FtpSession::openControlOnly(QString* error)
{
    FtpReply reply;
    FtpCommandObserver observer;
    {
        std::lock_guard lock(g_settingsMutex);
        observer = g_observer;
    }
    const QByteArray address = "ftp://" + hostPart() + '/';
    const QByteArray user = m_login.user.toUtf8();
    QByteArray password = m_login.password.toUtf8();
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_reset(m_curl);
    setLoginOptions(address, user, password, errorText, true);
    curl_easy_setopt(m_curl, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, collectReplyLine);
    curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, &reply);
    observeWith(observer);
    g_seenCertificatePin.clear();
    const CURLcode code = curl_easy_perform(m_curl);
    password.fill('\0');
    // From here on only curl_easy_send and curl_easy_recv touch the handle:
    // nothing may point at this function's locals.
    curl_easy_setopt(m_curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(m_curl, CURLOPT_DEBUGFUNCTION, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, nullptr);
    if (code != CURLE_OK) {
        describeFailure(code, errorText, reply);
        if (error)
            *error = reply.error;
        return false;
    }
    char* entry = nullptr;
    if (curl_easy_getinfo(m_curl, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry && entry[0] == '/')
        m_entryPath = entry;
    return true;
}

int FtpSession::activeSocket() const
{
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(m_curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD)
        return -1;
    return int(socket);
}

bool FtpSession::sendRaw(const QByteArray& bytes)
{
    const int socket = activeSocket();
    if (socket < 0)
        return false;
    const int waitMs = CurrentFtpTimeouts().responseSeconds * 1000;
    qsizetype done = 0;
    while (done < bytes.size()) {
        size_t sent = 0;
        const CURLcode code = curl_easy_send(m_curl, bytes.constData() + done, size_t(bytes.size() - done), &sent);
        if (code == CURLE_AGAIN) {
            pollfd wait{socket, POLLOUT, 0};
            if (::poll(&wait, 1, waitMs) <= 0)
                return false;
            continue;
        }
        if (code != CURLE_OK)
            return false;
        done += qsizetype(sent);
    }
    return true;
}

std::optional<QByteArray> FtpSession::receiveRaw()
{
    QByteArray received;
    char buffer[4096];
    for (;;) {
        size_t got = 0;
        const CURLcode code = curl_easy_recv(m_curl, buffer, sizeof buffer, &got);
        if (code == CURLE_AGAIN)
            return received;
        if (code != CURLE_OK || got == 0)
            return received.isEmpty() ? std::nullopt : std::optional<QByteArray>(received);
        received.append(buffer, qsizetype(got));
    }
}

FtpControlLine::FtpControlLine(const FtpLogin& login)
{
    if (login.address.scheme == RemoteScheme::Sftp) {
        m_error = QStringLiteral("SFTP has no control connection");
        return;
    }
    auto session = std::make_unique<FtpSession>(login);
    if (session->valid() && session->openControlOnly(&m_error))
        m_session = std::move(session);
}

FtpControlLine::~FtpControlLine() = default;

QByteArray FtpControlLine::entryPath() const
{
    return m_session ? m_session->entryPath() : QByteArray();
}

int FtpControlLine::socket() const
{
    return m_session ? m_session->activeSocket() : -1;
}

bool FtpControlLine::send(const QByteArray& bytes)
{
    if (!m_session)
        return false;
    FtpCommandObserver observer;
    {
        std::lock_guard lock(g_settingsMutex);
        observer = g_observer;
    }
    if (observer)
        for (QByteArray line : bytes.split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            if (!line.isEmpty())
                observer(QString::fromUtf8(line));
        }
    if (m_session->sendRaw(bytes))
        return true;
    m_session.reset();
    return false;
}

std::optional<QByteArray> FtpControlLine::receive()
{
    if (!m_session)
        return std::nullopt;
    std::optional<QByteArray> received = m_session->receiveRaw();
    if (!received)
        m_session.reset();
    return received;
}

namespace {

// The arguments of an SFTP command as the remote layer writes them: words, or
// "quoted" with \\ and \" inside.
std::optional<QStringList> sftpArguments(const QString& text)
{
    QStringList arguments;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == QLatin1Char(' ')) {
            ++i;
            continue;
        }
        QString argument;
        if (text[i] == QLatin1Char('"')) {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const QChar c = text[i++];
                if (c == QLatin1Char('\\') && i < text.size()) {
                    argument += text[i++];
                } else if (c == QLatin1Char('"')) {
                    closed = true;
                    break;
                } else {
                    argument += c;
                }
            }
            if (!closed)
                return std::nullopt;
        } else {
            while (i < text.size() && text[i] != QLatin1Char(' '))
                argument += text[i++];
        }
        arguments << argument;
    }
    return arguments;
}

// "Tue, 15 Dec 2026 10:15:00 GMT", as the remote layer writes SFTP times.
std::optional<qint64> httpDateSeconds(const QString& text)
{
    QDateTime when = QDateTime::fromString(text, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    if (!when.isValid())
        return std::nullopt;
    when.setTimeZone(QTimeZone::utc());
    return when.toSecsSinceEpoch();
}

// An MLSD line for an SFTP listing entry, so that both protocols' listings
// are read by one reader.
QByteArray mlsdLine(const SftpEntry& entry)
{
    QByteArray line = entry.link     ? QByteArrayLiteral("type=OS.unix=symlink;")
                      : entry.folder ? QByteArrayLiteral("type=dir;")
                                     : QByteArrayLiteral("type=file;");
    if (entry.size >= 0)
        line += "size=" + QByteArray::number(entry.size) + ';';
    if (entry.modifiedUtc)
        line += "modify=" + FtpTimeText(*entry.modifiedUtc) + ';';
    return line + ' ' + entry.name.toUtf8() + "\r\n";
}

} // namespace

bool FtpSession::runSftpCommand(const QString& command, FtpReply& reply)
{
    const bool mayFail = command.startsWith(QLatin1Char('*'));
    const QString bare = mayFail ? command.mid(1) : command;
    const qsizetype space = bare.indexOf(QLatin1Char(' '));
    const QString verb = bare.left(space);
    const std::optional<QStringList> arguments = sftpArguments(space < 0 ? QString() : bare.mid(space + 1));
    SftpResult result;
    if (!arguments) {
        result.error = QStringLiteral("the command cannot be read");
    } else if (verb == QLatin1String("rename") && arguments->size() == 2) {
        result = m_sftp->rename(arguments->at(0), arguments->at(1));
    } else if (verb == QLatin1String("rm") && arguments->size() == 1) {
        result = m_sftp->remove(arguments->at(0));
    } else if (verb == QLatin1String("rmdir") && arguments->size() == 1) {
        result = m_sftp->removeFolder(arguments->at(0));
    } else if (verb == QLatin1String("mkdir") && arguments->size() == 1) {
        result = m_sftp->makeFolders(arguments->at(0));
    } else if (verb == QLatin1String("mtime") && arguments->size() == 2) {
        if (const std::optional<qint64> when = httpDateSeconds(arguments->at(0)))
            result = m_sftp->setModified(arguments->at(1), *when);
        else
            result.error = QStringLiteral("the time cannot be read");
    } else {
        result.error = QStringLiteral("the command is not known");
    }
    if (result || mayFail)
        return m_sftp->isOpen() || result.ok;
    reply.error = result.error;
    reply.missing = result.missing;
    reply.quoteFailed = m_sftp->isOpen();
    return false;
}

std::optional<QList<std::optional<QByteArray>>> FtpSession::listSeveral(const QList<QStringList>& folders)
{
    if (m_login.address.scheme != RemoteScheme::Sftp || !m_sftp || !m_sftp->isOpen())
        return std::nullopt;
    QStringList paths;
    for (const QStringList& folder : folders)
        paths << folder.join(QLatin1Char('/'));
    QList<QList<SftpEntry>> entries;
    QList<SftpResult> results;
    if (!m_sftp->listMany(paths, &entries, &results) || results.size() != paths.size() ||
        entries.size() != paths.size())
        return std::nullopt;
    QList<std::optional<QByteArray>> listings;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (!results.at(i)) {
            listings.append(std::nullopt);
            continue;
        }
        QByteArray text;
        for (const SftpEntry& entry : entries.at(i))
            if (!entry.name.contains(QLatin1Char('\r')) && !entry.name.contains(QLatin1Char('\n')))
                text += mlsdLine(entry);
        listings.append(text);
    }
    return listings;
}

CURLcode FtpSession::runTransfer()
{
    if (!m_multi)
        m_multi = curl_multi_init();
    if (!m_multi || curl_multi_add_handle(m_multi, m_curl) != CURLM_OK)
        return CURLE_OUT_OF_MEMORY;
    // libcurl starts the TLS handshake of a passive FTPS data connection
    // before it sends the command the server waits for (a TYPE, then the
    // STOR or MLSD), and then watches only the data socket: the reply on the
    // control connection is read at the next timer, up to a second later.
    // Every transfer that needs a TYPE lost that much. Waking it often while
    // an FTPS transfer is under way lets it read the reply and go on.
    const bool shortWaits = m_login.address.scheme == RemoteScheme::Ftps;
    // libcurl's own time limits have been seen to let a request on a
    // connection the server had closed go round without end, at full speed:
    // a request that has received and sent nothing for longer than any reply
    // may take is ended here.
    const FtpTimeouts timeouts = CurrentFtpTimeouts();
    const qint64 quietLimitMs =
        qint64(timeouts.connectMs) + 1000 * qint64(qMax(timeouts.responseSeconds, timeouts.slowSeconds));
    const auto moved = [this] {
        curl_off_t sent = 0, received = 0;
        long replies = 0;
        curl_easy_getinfo(m_curl, CURLINFO_SIZE_UPLOAD_T, &sent);
        curl_easy_getinfo(m_curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
        curl_easy_getinfo(m_curl, CURLINFO_HEADER_SIZE, &replies);
        return qint64(sent) + qint64(received) + qint64(replies);
    };
    QElapsedTimer quiet;
    quiet.start();
    qint64 movedSoFar = 0;
    bool gaveUp = false;
    int running = 0;
    CURLMcode state = curl_multi_perform(m_multi, &running);
    while (state == CURLM_OK && running > 0) {
        long timeout = -1;
        curl_multi_timeout(m_multi, &timeout);
        int waitMs = timeout < 0 ? 1000 : int(qMin<long>(timeout, 1000));
        if (shortWaits)
            waitMs = qMin(waitMs, 10);
        state = curl_multi_poll(m_multi, nullptr, 0, waitMs, nullptr);
        if (state == CURLM_OK)
            state = curl_multi_perform(m_multi, &running);
        if (const qint64 now = moved(); now != movedSoFar) {
            movedSoFar = now;
            quiet.start();
        } else if (quiet.hasExpired(quietLimitMs)) {
            gaveUp = true;
            break;
        }
    }
    CURLcode result = state == CURLM_OK ? CURLE_OK : CURLE_RECV_ERROR;
    if (gaveUp) {
        // The connection goes with the handle's cache: it is not trusted again.
        curl_multi_remove_handle(m_multi, m_curl);
        curl_multi_cleanup(m_multi);
        m_multi = nullptr;
        return CURLE_OPERATION_TIMEDOUT;
    }
    bool finished = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == m_curl) {
            result = message->data.result;
            finished = true;
        }
    if (!finished && state == CURLM_OK)
        result = CURLE_RECV_ERROR;
    curl_multi_remove_handle(m_multi, m_curl);
    return result;
}

FtpReply FtpSession::performSftp(const FtpRequest& request)
{
    FtpReply reply;
    const FtpTimeouts timeouts = CurrentFtpTimeouts();
    if (!m_sftp || !m_sftp->isOpen()) {
        SftpClient::Options options;
        options.trustedKey = m_settings.trustedKey;
        options.connectMs = timeouts.connectMs;
        options.replySeconds = qMax(timeouts.responseSeconds, timeouts.slowSeconds);
        options.aborted = [] {
            const RemoteAbortCheck check = currentAbortCheck();
            return check && check();
        };
        m_sftp = std::make_unique<SftpClient>(m_login, options);
    }
    const auto failed = [this, &reply](const SftpResult& result) {
        reply.ok = false;
        reply.error = result.error;
        reply.untrustedKey = result.untrustedKey;
        reply.missing = result.missing;
        const RemoteAbortCheck check = currentAbortCheck();
        reply.aborted = check && check();
        if (reply.aborted)
            reply.error = QStringLiteral("stopped");
        reply.sessionUsable = m_sftp->isOpen();
        return reply;
    };
    SftpResult result = m_sftp->open();
    if (!result)
        return failed(result);
    reply.reusedConnection = true;
    const QString folder = request.folder.join(QLatin1Char('/'));
    const QString path = request.file.isEmpty() ? folder
                         : folder.isEmpty()     ? request.file
                                                : folder + QLatin1Char('/') + request.file;
    // An upload makes missing folders only when its file cannot be opened.
    if (request.createFolders && !folder.isEmpty() && request.action != FtpRequest::Action::Upload &&
        !(result = m_sftp->makeFolders(folder)))
        return failed(result);

    QStringList after = request.commandsAfter;
    switch (request.action) {
    case FtpRequest::Action::None:
        if (!request.file.isEmpty()) {
            SftpEntry entry;
            if (!(result = m_sftp->stat(path, &entry)))
                return failed(result);
            reply.fileTime = entry.modifiedUtc;
        }
        break;
    case FtpRequest::Action::List: {
        QList<SftpEntry> entries;
        if (!(result = m_sftp->list(folder, &entries)))
            return failed(result);
        for (const SftpEntry& entry : std::as_const(entries)) {
            if (entry.name.contains(QLatin1Char('\r')) || entry.name.contains(QLatin1Char('\n')))
                continue; // cannot be named in any command either
            const QByteArray line = mlsdLine(entry);
            reply.sinkWritten = true;
            if (request.sink && !request.sink(line.constData(), size_t(line.size()))) {
                reply.error = QStringLiteral("the listing is too large");
                reply.sessionUsable = true;
                return reply;
            }
        }
        break;
    }
    case FtpRequest::Action::Download:
        result = m_sftp->download(path, [&request, &reply](const char* data, size_t size) {
            reply.sinkWritten = true;
            return request.sink && request.sink(data, size);
        });
        if (!result)
            return failed(result);
        break;
    case FtpRequest::Action::Upload: {
        // The commands the remote layer puts after an upload (its time, the
        // old file aside, the new one in place) are one pipelined upload here.
        SftpClient::Upload upload;
        upload.temporary = path;
        upload.size = request.uploadSize;
        upload.createFolders = request.createFolders;
        upload.targetAbsent = request.targetAbsent;
        upload.rewind = request.rewind;
        upload.source = [&request, &reply](char* buffer, qint64 size) {
            reply.sourceRead = true;
            return request.source ? request.source(buffer, size) : qint64(-1);
        };
        QStringList rest;
        QString keepCommand;
        QString keepFrom;
        for (const QString& command : std::as_const(after)) {
            const QString bare = command.startsWith(QLatin1Char('*')) ? command.mid(1) : command;
            const std::optional<QStringList> arguments = sftpArguments(bare.section(QLatin1Char(' '), 1));
            const QString verb = bare.section(QLatin1Char(' '), 0, 0);
            if (arguments && verb == QLatin1String("mtime") && arguments->size() == 2 &&
                arguments->at(1) == path && httpDateSeconds(arguments->at(0))) {
                upload.modifiedUtc = httpDateSeconds(arguments->at(0));
            } else if (arguments && verb == QLatin1String("rename") && arguments->size() == 2 &&
                       arguments->at(0) == path && upload.target.isEmpty()) {
                upload.target = arguments->at(1);
            } else if (arguments && verb == QLatin1String("rename") && arguments->size() == 2 &&
                       keepCommand.isEmpty() && upload.target.isEmpty()) {
                // The target's old file, moved aside first.
                keepCommand = command;
                keepFrom = arguments->at(0);
                upload.keepOldAs = arguments->at(1);
            } else {
                rest << command;
            }
        }
        if (!keepCommand.isEmpty() && keepFrom != upload.target) {
            upload.keepOldAs.clear();
            rest.prepend(keepCommand);
        }
        if (upload.target.isEmpty()) {
            // Nothing renames the new file: it is written under its own name.
            upload.target = path;
            upload.temporary = path + QStringLiteral(".~tw-part");
        }
        if (!(result = m_sftp->upload(upload)))
            return failed(result);
        reply.dataCompleted = true;
        after = rest;
        break;
    }
    }
    for (const QString& command : std::as_const(after))
        if (!runSftpCommand(command, reply)) {
            reply.sessionUsable = m_sftp->isOpen();
            return reply;
        }
    reply.ok = true;
    reply.sessionUsable = true;
    return reply;
}

namespace {

// Idle sessions, most recently used last. Process-wide and never destroyed, so
// no session is logged out while static objects are torn down at exit.
class SessionPool
{
public:
    static SessionPool& instance()
    {
        static SessionPool* pool = new SessionPool;
        return *pool;
    }

    // The most recently used session for the login, one already in `folder`
    // if there is one.
    std::unique_ptr<FtpSession> take(const FtpLogin& login, const QStringList* folder)
    {
        std::lock_guard lock(m_mutex);
        auto chosen = m_idle.rend();
        for (auto it = m_idle.rbegin(); it != m_idle.rend(); ++it) {
            if (!(*it)->serves(login))
                continue;
            if (chosen == m_idle.rend())
                chosen = it;
            if (!folder || (*it)->folder == *folder) {
                chosen = it;
                break;
            }
        }
        if (chosen == m_idle.rend())
            return nullptr;
        std::unique_ptr<FtpSession> session = std::move(*chosen);
        m_idle.erase(std::next(chosen).base());
        return session;
    }

    quint64 generation()
    {
        std::lock_guard lock(m_mutex);
        return m_generation;
    }

    void give(std::unique_ptr<FtpSession> session)
    {
        std::unique_ptr<FtpSession> dropped;
        std::lock_guard lock(m_mutex);
        // A session lent out before the pool was emptied belongs to the run that ended.
        if (session->generation != m_generation)
            return;
        m_idle.push_back(std::move(session));
        if (m_idle.size() > MaxIdle) {
            dropped = std::move(m_idle.front());
            m_idle.erase(m_idle.begin());
        }
    }

    void clear()
    {
        std::vector<std::unique_ptr<FtpSession>> dropped;
        {
            std::lock_guard lock(m_mutex);
            dropped.swap(m_idle);
            ++m_generation;
        }
        // Each log-out waits for the server's farewell: side by side, the
        // end of a run waits for one of them.
        std::vector<std::thread> closers;
        for (std::size_t i = 1; i < dropped.size(); ++i)
            closers.emplace_back([session = std::move(dropped[i])]() mutable { session.reset(); });
        dropped.clear();
        for (std::thread& closer : closers)
            closer.join();
    }

private:
    // Room for every session a run can have at once (up to nine transfers and
    // the run's own look-ups): a session dropped here is a new log-in later.
    static constexpr size_t MaxIdle = 10;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<FtpSession>> m_idle;
    quint64 m_generation = 0;
};

} // namespace

FtpConnection::FtpConnection(const FtpLogin& login) : FtpConnection(login, nullptr) {}

FtpConnection::FtpConnection(const FtpLogin& login, const QStringList& folder) : FtpConnection(login, &folder)
{
}

FtpConnection::FtpConnection(const FtpLogin& login, const QStringList* folder) : m_login(login)
{
    m_session = SessionPool::instance().take(login, folder);
    if (m_session)
        return;
    m_session = std::make_unique<FtpSession>(login);
    m_session->generation = SessionPool::instance().generation();
    if (!m_session->valid()) {
        m_session.reset();
        return;
    }
    // The first request logs in and asks what the server offers; an SFTP
    // server offers what the protocol does.
    FtpRequest first;
    if (login.address.scheme != RemoteScheme::Sftp)
        first.commandsAfter = QStringList{QStringLiteral("*FEAT")};
    const FtpReply reply = m_session->perform(first);
    if (!reply.ok) {
        m_error = reply.error;
        m_untrustedKey = reply.untrustedKey;
        m_session.reset();
        return;
    }
    if (login.address.scheme != RemoteScheme::Sftp)
        m_session->setFeatures(ParseFeatReply(reply.replyLines));
}

FtpConnection::~FtpConnection()
{
    if (m_session && !m_failed)
        SessionPool::instance().give(std::move(m_session));
}

bool FtpConnection::isOpen() const
{
    return m_session != nullptr;
}

const FtpFeatures& FtpConnection::features() const
{
    static const FtpFeatures none;
    return m_session ? m_session->features() : none;
}

bool FtpConnection::passiveByChoice() const
{
    return m_session && m_session->passiveByChoice();
}

FtpReply FtpConnection::perform(const FtpRequest& request)
{
    if (!isOpen()) {
        FtpReply reply;
        reply.error = m_error.isEmpty() ? QStringLiteral("no connection to the server") : m_error;
        return reply;
    }
    FtpReply reply = m_session->perform(request);
    if (!reply.sessionUsable)
        m_failed = true;
    if (reply.ok)
        m_session->folder = request.folder;
    else
        m_session->folder.reset();
    return reply;
}

std::optional<QList<std::optional<QByteArray>>> FtpConnection::listSeveral(const QList<QStringList>& folders)
{
    if (!isOpen())
        return std::nullopt;
    std::optional<QList<std::optional<QByteArray>>> listings = m_session->listSeveral(folders);
    if (!listings && m_login.address.scheme == RemoteScheme::Sftp)
        m_failed = true;
    return listings;
}

void DropFtpSessions()
{
    DropFtpPipelines();
    SessionPool::instance().clear();
    std::lock_guard lock(g_settingsMutex);
    g_passiveServers.clear();
    g_dayOnlyServers.clear();
    g_tls13Servers.clear();
}

} // namespace tw

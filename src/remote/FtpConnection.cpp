#include "remote/FtpConnection.h"

#include "platform/SecretProtection.h"

#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace tw {

namespace {

std::mutex g_settingsMutex;
FtpTimeouts g_timeouts;
FtpCommandObserver g_observer;

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isForbiddenInHost(QChar c)
{
    static const QString forbidden = QStringLiteral("/\\?#@%[]:; ");
    return c.category() == QChar::Other_Control || c.isSpace() || forbidden.contains(c);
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
};

size_t receiveData(char* data, size_t size, size_t count, void* context)
{
    auto* transfer = static_cast<TransferContext*>(context);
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

std::optional<FtpAddress> ParseFtpServer(const QString& server)
{
    QString text = server;
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    FtpAddress address;
    bool hasPort = false;
    QString portText;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        address.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return std::nullopt;
            hasPort = true;
            portText = rest.mid(1);
        }
        for (QChar c : address.host)
            if (!c.isDigit() && !QStringLiteral("abcdefABCDEF:.").contains(c))
                return std::nullopt;
    } else {
        // One colon separates the port; more than one is an IPv6 address without one.
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        const bool bareV6 = colon >= 0 && text.indexOf(QLatin1Char(':'), colon + 1) >= 0;
        hasPort = colon >= 0 && !bareV6;
        address.host = hasPort ? text.left(colon) : text;
        if (hasPort)
            portText = text.mid(colon + 1);
        for (QChar c : address.host)
            if (isForbiddenInHost(c) && !(bareV6 && c == QLatin1Char(':')))
                return std::nullopt;
    }
    if (address.host.isEmpty())
        return std::nullopt;
    if (hasPort) {
        bool ok = false;
        const int port = portText.toInt(&ok);
        if (!ok || port < 1 || port > 65535 || !portText.at(0).isDigit())
            return std::nullopt;
        address.port = port;
    }
    return address;
}

bool IsSendableFtpText(const QString& text)
{
    for (QChar c : text)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

QStringList FtpFolderLevels(const QString& folder)
{
    return folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

std::optional<FtpLogin> MakeFtpLogin(const QString& server, const QString& user,
                                     const QString& storedPassword)
{
    const std::optional<FtpAddress> address = ParseFtpServer(server);
    if (!address || !IsSendableFtpText(user))
        return std::nullopt;
    const RevealedSecret secret = RevealSecret(storedPassword);
    if (!secret.ok || !IsSendableFtpText(secret.text))
        return std::nullopt;
    return FtpLogin{*address, user, secret.text};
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

// One libcurl easy handle and the connection it keeps logged in between
// requests.
class FtpSession
{
public:
    explicit FtpSession(const FtpLogin& login) : m_login(login)
    {
        initLibrary();
        m_curl = curl_easy_init();
    }
    ~FtpSession()
    {
        if (m_curl)
            curl_easy_cleanup(m_curl);
    }
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    bool valid() const { return m_curl != nullptr; }
    bool serves(const FtpLogin& login) const
    {
        return login.address.host == m_login.address.host && login.address.port == m_login.address.port &&
               login.user == m_login.user && login.password == m_login.password;
    }
    const FtpFeatures& features() const { return m_features; }
    void setFeatures(const FtpFeatures& features) { m_features = features; }
    quint64 generation = 0;

    FtpReply perform(const FtpRequest& request);

private:
    FtpReply performOnce(const FtpRequest& request);
    QByteArray url(const FtpRequest& request) const;
    QByteArray escaped(const QString& level) const;

    FtpLogin m_login;
    CURL* m_curl = nullptr;
    FtpFeatures m_features;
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

QByteArray FtpSession::url(const FtpRequest& request) const
{
    QByteArray host = QUrl::toAce(m_login.address.host);
    if (host.isEmpty())
        host = m_login.address.host.toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    QByteArray result = "ftp://" + host + ':' + QByteArray::number(m_login.address.port) + '/';
    for (const QString& level : request.folder)
        result += escaped(level) + '/';
    if (!request.file.isEmpty())
        result += escaped(request.file);
    return result;
}

FtpReply FtpSession::perform(const FtpRequest& request)
{
    FtpReply reply = performOnce(request);
    // A server may close an idle connection while it waits in the pool; libcurl
    // then finds the connection gone, or reads the farewell ("421") as the
    // answer to our first command. None of our commands ran, so the request is
    // made once more on a new connection.
    if (!reply.ok && reply.reusedConnection && !reply.sourceRead &&
        std::none_of(reply.replyLines.cbegin(), reply.replyLines.cend(), isAnswer))
        reply = performOnce(request);
    return reply;
}

FtpReply FtpSession::performOnce(const FtpRequest& request)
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
    TransferContext transfer{&request, &reply};

    curl_easy_setopt(m_curl, CURLOPT_URL, address.constData());
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_PATH_AS_IS, 1L);
    if (!m_login.user.isEmpty()) {
        curl_easy_setopt(m_curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(m_curl, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(m_curl, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(m_curl, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT_MS, long(timeouts.connectMs));
    curl_easy_setopt(m_curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(timeouts.responseSeconds));
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, long(timeouts.stallSeconds));
    curl_easy_setopt(m_curl, CURLOPT_ACCEPTTIMEOUT_MS, long(timeouts.acceptMs));
    curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, collectReplyLine);
    curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, &reply);
    if (observer) {
        curl_easy_setopt(m_curl, CURLOPT_DEBUGFUNCTION, observeCommand);
        curl_easy_setopt(m_curl, CURLOPT_DEBUGDATA, &observer);
        curl_easy_setopt(m_curl, CURLOPT_VERBOSE, 1L);
    }
    if (request.createFolders)
        curl_easy_setopt(m_curl, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_RETRY));
    if (after.get())
        curl_easy_setopt(m_curl, CURLOPT_POSTQUOTE, after.get());

    switch (request.action) {
    case FtpRequest::Action::None:
        curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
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

    const CURLcode code = curl_easy_perform(m_curl);
    reply.ok = code == CURLE_OK;
    reply.quoteFailed = code == CURLE_QUOTE_ERROR;
    long newConnections = 0;
    curl_easy_getinfo(m_curl, CURLINFO_NUM_CONNECTS, &newConnections);
    reply.reusedConnection = newConnections == 0;
    // Nothing of this request may outlive it: the command list, the observer and
    // the reply are gone once we return. The log-out when the session is
    // dropped waits no longer than a reply may take.
    curl_easy_reset(m_curl);
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(qMin(timeouts.responseSeconds, 5)));
    password.fill('\0');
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

    std::unique_ptr<FtpSession> take(const FtpLogin& login)
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_idle.rbegin(); it != m_idle.rend(); ++it) {
            if ((*it)->serves(login)) {
                std::unique_ptr<FtpSession> session = std::move(*it);
                m_idle.erase(std::next(it).base());
                return session;
            }
        }
        return nullptr;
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
        std::lock_guard lock(m_mutex);
        dropped.swap(m_idle);
        ++m_generation;
    }

private:
    static constexpr size_t MaxIdle = 4;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<FtpSession>> m_idle;
    quint64 m_generation = 0;
};

} // namespace

FtpConnection::FtpConnection(const FtpLogin& login) : m_login(login)
{
    m_session = SessionPool::instance().take(login);
    if (m_session)
        return;
    m_session = std::make_unique<FtpSession>(login);
    m_session->generation = SessionPool::instance().generation();
    if (!m_session->valid()) {
        m_session.reset();
        return;
    }
    // The first request logs in and asks what the server offers.
    FtpRequest feat;
    feat.commandsAfter = QStringList{QStringLiteral("*FEAT")};
    const FtpReply reply = m_session->perform(feat);
    if (!reply.ok) {
        m_session.reset();
        return;
    }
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

FtpReply FtpConnection::perform(const FtpRequest& request)
{
    if (!isOpen())
        return FtpReply();
    FtpReply reply = m_session->perform(request);
    if (!reply.ok)
        m_failed = true;
    return reply;
}

void DropFtpSessions()
{
    SessionPool::instance().clear();
}

} // namespace tw

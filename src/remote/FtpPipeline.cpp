#include "remote/FtpPipeline.h"

#include "remote/FtpConnection.h"
#include "remote/FtpControlLine.h"
#include "remote/ServerIdentity.h"

#include <QDeadlineTimer>
#include <QHash>

#include <poll.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace tw {

namespace {

// Far beyond any reply a server sends to the commands used here; a stream
// that goes past them is not a server speaking FTP.
constexpr qsizetype MaxLineLength = 8192;
constexpr qsizetype MaxReplyLines = 1000;

bool startsWithCode(const QByteArray& line)
{
    return line.size() >= 3 && std::isdigit(uchar(line[0])) && std::isdigit(uchar(line[1])) &&
           std::isdigit(uchar(line[2]));
}

} // namespace

void FtpReplyReader::feed(const QByteArray& bytes)
{
    if (m_failed)
        return;
    m_pending += bytes;
    QByteArray line;
    while (!m_failed && takeLine(line)) {
        if (m_reply.isEmpty()) {
            if (!startsWithCode(line) || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
                m_failed = true;
                return;
            }
            m_reply.append(line);
            if (line.size() == 3 || line[3] == ' ') {
                m_ready.append(std::exchange(m_reply, {}));
            }
            continue;
        }
        m_reply.append(line);
        if (m_reply.size() > MaxReplyLines) {
            m_failed = true;
            return;
        }
        // A multi-line reply ends with its code followed by a space.
        if (line.size() >= 4 && line.startsWith(m_reply.first().left(3)) && line[3] == ' ')
            m_ready.append(std::exchange(m_reply, {}));
    }
    if (m_pending.size() > MaxLineLength)
        m_failed = true;
}

bool FtpReplyReader::takeLine(QByteArray& line)
{
    const qsizetype end = m_pending.indexOf('\n');
    if (end < 0)
        return false;
    line = m_pending.left(end);
    m_pending.remove(0, end + 1);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.size() > MaxLineLength)
        m_failed = true;
    return true;
}

std::optional<QList<QByteArray>> FtpReplyReader::next()
{
    if (m_ready.isEmpty())
        return std::nullopt;
    return m_ready.takeFirst();
}

namespace {

// The commands of one caller, waiting for their replies.
struct Batch
{
    qsizetype expected = 0;
    QList<QList<QByteArray>> replies;
    bool over = false;
};

// One shared control connection. The handle is touched only under the mutex;
// waiting for the socket happens outside it, by one caller at a time, so that
// others can send their commands meanwhile.
class Pipeline
{
public:
    explicit Pipeline(const FtpLogin& login) : m_login(login) {}

    std::optional<QString> folderPath(const QStringList& folder)
    {
        std::lock_guard lock(m_mutex);
        if (!open())
            return std::nullopt;
        QString path = QString::fromUtf8(m_line->entryPath());
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        for (const QString& level : folder)
            path += level + QLatin1Char('/');
        return path;
    }

    PipelinedReplies run(const QStringList& commands)
    {
        PipelinedReplies result;
        QByteArray bytes;
        for (const QString& command : commands) {
            if (command.contains(QLatin1Char('\r')) || command.contains(QLatin1Char('\n'))) {
                result.error = QStringLiteral("a name with a line break cannot be sent to an FTP server");
                return result;
            }
            bytes += command.toUtf8() + "\r\n";
        }
        std::unique_lock lock(m_mutex);
        // A server closes a connection that sat idle, often with a farewell
        // first: whatever came unasked means a new connection.
        if (m_line && m_waiting.empty()) {
            const std::optional<QByteArray> unasked = m_line->receive();
            if (!unasked || !unasked->isEmpty())
                m_line.reset();
        }
        if (!open()) {
            result.error = m_openError;
            return result;
        }
        auto batch = std::make_shared<Batch>();
        batch->expected = commands.size();
        if (!m_line->send(bytes)) {
            // Nothing of ours may have gone out, or part of it: only a
            // connection that took none of it lets the caller go the usual way.
            result.error = QStringLiteral("the connection to the server was lost");
            breakDown(result.error);
            return result;
        }
        result.sent = true;
        if (m_waiting.empty())
            m_quietSince = QDeadlineTimer(timeoutMs());
        m_waiting.push_back(batch);
        while (!batch->over) {
            if (m_polling) {
                m_changed.wait(lock);
                continue;
            }
            m_polling = true;
            const int socket = m_line ? m_line->socket() : -1;
            lock.unlock();
            pollfd wait{socket, POLLIN, 0};
            const int ready = socket < 0 ? -1 : ::poll(&wait, 1, 100);
            const bool lost = socket < 0 || (ready < 0 && errno != EINTR);
            lock.lock();
            m_polling = false;
            if (lost)
                breakDown(QStringLiteral("the connection to the server was lost"));
            else
                readReplies();
            m_changed.notify_all();
        }
        result.replies = batch->replies;
        if (result.replies.size() < batch->expected)
            result.error = m_lastError;
        // A connection that broke before it answered anything ran nothing
        // that cannot be asked again: the caller goes the usual way.
        if (result.replies.isEmpty())
            result.sent = false;
        return result;
    }

private:
    static int timeoutMs() { return CurrentFtpTimeouts().responseSeconds * 1000; }

    bool open()
    {
        if (m_line && m_line->isOpen())
            return true;
        if (m_refused)
            return false;
        m_line = std::make_unique<FtpControlLine>(m_login);
        m_reader = FtpReplyReader();
        if (m_line->isOpen() && !m_line->entryPath().isEmpty())
            return true;
        // A server that will not take one more connection, or will not say
        // where it put us, is asked no more in this run.
        m_openError = m_line->error().isEmpty() ? QStringLiteral("the server did not name its login folder")
                                                : m_line->error();
        m_line.reset();
        m_refused = true;
        return false;
    }

    void readReplies()
    {
        if (!m_line)
            return breakDown(m_lastError);
        const std::optional<QByteArray> received = m_line->receive();
        if (!received)
            return breakDown(QStringLiteral("the server closed the connection"));
        if (!received->isEmpty()) {
            m_reader.feed(*received);
            m_quietSince = QDeadlineTimer(timeoutMs());
        }
        while (std::optional<QList<QByteArray>> reply = m_reader.next()) {
            if (m_waiting.empty())
                return breakDown(QStringLiteral("the server sent a reply nobody asked for"));
            const std::shared_ptr<Batch>& batch = m_waiting.front();
            // The server's farewell answers none of the commands: it ran none.
            if (reply->first().startsWith("421"))
                return breakDown(QString::fromUtf8(reply->first()));
            batch->replies.append(*reply);
            if (batch->replies.size() == batch->expected) {
                batch->over = true;
                m_waiting.pop_front();
            }
        }
        if (m_reader.failed())
            return breakDown(QStringLiteral("the server's reply could not be read"));
        if (!m_waiting.empty() && m_quietSince.hasExpired())
            return breakDown(QStringLiteral("the server did not answer in time"));
    }

    // Every caller still waiting gets what it has; the next caller opens a
    // new connection.
    void breakDown(const QString& why)
    {
        m_lastError = why.isEmpty() ? QStringLiteral("the connection to the server was lost") : why;
        for (const std::shared_ptr<Batch>& batch : m_waiting)
            batch->over = true;
        m_waiting.clear();
        m_line.reset();
    }

    const FtpLogin m_login;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unique_ptr<FtpControlLine> m_line;
    FtpReplyReader m_reader;
    std::deque<std::shared_ptr<Batch>> m_waiting;
    QDeadlineTimer m_quietSince;
    bool m_polling = false;
    bool m_refused = false;
    QString m_openError;
    QString m_lastError;
};

class Pipelines
{
public:
    static Pipelines& instance()
    {
        static Pipelines* pipelines = new Pipelines;
        return *pipelines;
    }
    std::shared_ptr<Pipeline> of(const FtpLogin& login)
    {
        const QString key = ServerKey(login.address) + QLatin1Char('\n') + login.user;
        std::lock_guard lock(m_mutex);
        std::shared_ptr<Pipeline>& pipeline = m_pipelines[key];
        if (!pipeline)
            pipeline = std::make_shared<Pipeline>(login);
        return pipeline;
    }
    void clear()
    {
        QHash<QString, std::shared_ptr<Pipeline>> dropped;
        std::lock_guard lock(m_mutex);
        dropped.swap(m_pipelines);
    }

private:
    std::mutex m_mutex;
    QHash<QString, std::shared_ptr<Pipeline>> m_pipelines;
};

} // namespace

std::optional<QString> PipelineFolderPath(const FtpLogin& login, const QStringList& folder)
{
    if (login.address.scheme == RemoteScheme::Sftp)
        return std::nullopt;
    return Pipelines::instance().of(login)->folderPath(folder);
}

PipelinedReplies RunPipelined(const FtpLogin& login, const QStringList& commands)
{
    if (login.address.scheme == RemoteScheme::Sftp || commands.isEmpty())
        return {};
    return Pipelines::instance().of(login)->run(commands);
}

void DropFtpPipelines()
{
    Pipelines::instance().clear();
}

} // namespace tw

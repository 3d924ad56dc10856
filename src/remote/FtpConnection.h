#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Logged-in FTP sessions over libcurl, kept in a small pool so that a run over
// many files logs in once per server instead of once per file. Every request
// starts from the login folder: libcurl changes back to the folder it entered
// at log-in before it enters the request's folder.
namespace tw {

// How long a request waits before it gives up; a dead server must not hang a
// run. Tests shorten them.
struct FtpTimeouts
{
    int connectMs = 30000;    // TCP connection and log-in
    int responseSeconds = 30; // the reply to any command
    int stallSeconds = 30;    // a data transfer that moves no byte
    int acceptMs = 30000;     // the server's data connection (active mode)
};
void SetFtpTimeouts(const FtpTimeouts& timeouts);
FtpTimeouts CurrentFtpTimeouts();

// Sees every command line sent to a server, with the argument of PASS replaced
// by "****". For tests and diagnostics; empty function to stop.
using FtpCommandObserver = std::function<void(const QString& line)>;
void SetFtpCommandObserver(FtpCommandObserver observer);

struct FtpAddress
{
    QString host;
    int port = 21;
};
// "host", "host:port", "[v6]" or "[v6]:port"; a trailing "/" is ignored. Nothing
// for an empty host, a bad port or characters that cannot stand in a host name.
std::optional<FtpAddress> ParseFtpServer(const QString& server);

// False for text that must not reach the control connection: a control
// character (CR and LF above all) could end a command and start another.
bool IsSendableFtpText(const QString& text);

// The levels of a folder text below the login folder; empty levels (a leading,
// doubled or trailing "/") are dropped.
QStringList FtpFolderLevels(const QString& folder);

struct FtpLogin
{
    FtpAddress address;
    QString user; // empty: anonymous
    QString password;
};
// The log-in of an operation, the password revealed from its stored form.
// Nothing when the server text is unusable, the secret cannot be revealed or a
// field holds text that cannot be sent.
std::optional<FtpLogin> MakeFtpLogin(const QString& server, const QString& user,
                                     const QString& storedPassword);

struct FtpFeatures
{
    bool mlst = false; // MLST and MLSD
    bool mdtm = false;
    bool mfmt = false;
};
FtpFeatures ParseFeatReply(const QList<QByteArray>& replyLines);

struct FtpRequest
{
    enum class Action { None, List, Download, Upload };

    QStringList folder; // levels below the login folder
    QString file;       // empty: the folder itself
    Action action = Action::None;
    bool createFolders = false; // create every level that cannot be entered
    QByteArray listCommand;     // "MLSD"; empty for LIST
    QStringList commandsAfter;  // run in the folder after the action; "*" lets one fail
    std::function<bool(const char* data, size_t size)> sink; // List, Download
    std::function<qint64(char* buffer, qint64 size)> source; // Upload; -1 on a read error
    qint64 uploadSize = -1;
};

struct FtpReply
{
    bool ok = false;
    bool quoteFailed = false; // the action succeeded, one of commandsAfter did not
    bool sourceRead = false;  // an upload got as far as sending data
    bool reusedConnection = false;
    QList<QByteArray> replyLines; // every line the server sent, without line ends
};

class FtpSession;

// One session lent from the pool for the life of the object. A session with a
// failed request is dropped instead of going back; until then it can still be
// used (libcurl logs in again when its connection was lost).
class FtpConnection
{
public:
    explicit FtpConnection(const FtpLogin& login);
    ~FtpConnection();
    FtpConnection(const FtpConnection&) = delete;
    FtpConnection& operator=(const FtpConnection&) = delete;

    // False when no session could be logged in.
    bool isOpen() const;
    const FtpLogin& login() const { return m_login; }
    const FtpFeatures& features() const;
    FtpReply perform(const FtpRequest& request);

private:
    FtpLogin m_login;
    std::unique_ptr<FtpSession> m_session;
    bool m_failed = false;
};

// Logs out of every pooled session.
void DropFtpSessions();

} // namespace tw

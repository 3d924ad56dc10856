#pragma once

#include "remote/RemoteSide.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Logged-in FTP, FTPS and SFTP sessions over libcurl, kept in a small pool so
// that a run over many files logs in once per server instead of once per file.
// Every request names its folder relative to the login folder.
namespace tw {

// How long a request waits before it gives up; a dead server must not hang a
// run. Tests shorten them.
struct FtpTimeouts
{
    int connectMs = 30000;    // TCP connection and log-in
    int responseSeconds = 30; // the reply to any command
    // A transfer or listing that moves fewer than slowBytesPerSecond on average
    // over this many seconds is given up: a server that trickles must not hold
    // a run for good.
    int slowSeconds = 30;
    int acceptMs = 30000; // the server's data connection (active mode)
    int slowBytesPerSecond = 1024;
};
void SetFtpTimeouts(const FtpTimeouts& timeouts);
FtpTimeouts CurrentFtpTimeouts();

// Sees every command line sent to a server, with the argument of PASS replaced
// by "****". For tests and diagnostics; empty function to stop.
using FtpCommandObserver = std::function<void(const QString& line)>;
void SetFtpCommandObserver(FtpCommandObserver observer);

// Asked while a request waits or moves data, at most a few times a second, on
// the thread that performs it: true ends the request at once (a stop asked for
// by the user). Empty function: never.
using RemoteAbortCheck = std::function<bool()>;
void SetRemoteAbortCheck(RemoteAbortCheck check);

// Things a run should tell the user once per server (a server that needed
// passive mode), taken out in the order they arose. The run words them in the
// user's language.
struct RemoteNotice
{
    enum class Kind { PassiveMode, OnlyTls13, TimesToTheDay };
    Kind kind;
    QString host;
};
QList<RemoteNotice> TakeRemoteNotices();
// Tells the run, once per server, that some of its times are known to the day only.
void NoteTimesKnownToTheDay(const FtpLogin& login);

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
    bool createFolders = false;        // create every level that cannot be entered
    bool onlyLastLevelMissing = false; // with createFolders: the folder above is known to exist
    QByteArray listCommand;            // "MLSD"; empty for LIST
    QStringList commandsAfter;         // run in the folder after the action; "*" lets one fail
    std::function<bool(const char* data, size_t size)> sink; // List, Download
    std::function<qint64(char* buffer, qint64 size)> source; // Upload; -1 on a read error
    qint64 uploadSize = -1;
    // Puts source or sink back to their start, so that a transfer that stalled
    // part-way can be made again; false when that cannot be done.
    std::function<bool()> rewind;
    // Upload: the run knows of no file under the name the upload ends with.
    bool targetAbsent = false;
};

struct FtpReply
{
    bool ok = false;
    bool quoteFailed = false;   // the action succeeded, one of commandsAfter did not
    bool sourceRead = false;    // an upload got as far as sending data
    bool sinkWritten = false;   // a download or listing received data
    bool dataCompleted = false; // the server confirmed the transfer: commandsAfter may have run
    bool reusedConnection = false;
    bool aborted = false;           // ended by the abort check
    bool missing = false;           // SFTP: the file or folder does not exist
    bool sessionUsable = false;     // ok, or a refusal after which the connection serves on
    int lastCode = 0;               // libcurl's result code
    std::optional<qint64> fileTime; // SFTP look-up (Action::None with a file): UTC seconds
    QList<QByteArray> replyLines;   // every line the server sent, without line ends
    // Why it failed, in words a user can act on: the server's reply ("550
    // Permission denied") or libcurl's error text; never the password.
    QString error;
    // The fingerprint of a certificate or host key that was refused because it
    // is not trusted; empty otherwise.
    QString untrustedKey;
};

// Why a server's certificate was refused, in words a user can act on, from
// the TLS library's text ("it has expired", "it is made for another host
// name", "it is not signed by an authority this system trusts", ...).
QString CertificateRefusalReason(const QString& libraryText);

class FtpSession;

// One session lent from the pool for the life of the object. A session with a
// failed request is dropped instead of going back; until then it can still be
// used (libcurl logs in again when its connection was lost).
class FtpConnection
{
public:
    explicit FtpConnection(const FtpLogin& login);
    // Prefers a session that is in `folder` already.
    FtpConnection(const FtpLogin& login, const QStringList& folder);
    ~FtpConnection();
    FtpConnection(const FtpConnection&) = delete;
    FtpConnection& operator=(const FtpConnection&) = delete;

    // False when no session could be logged in; error() says why.
    bool isOpen() const;
    const QString& error() const { return m_error; }
    const QString& untrustedKey() const { return m_untrustedKey; }
    const FtpLogin& login() const { return m_login; }
    const FtpFeatures& features() const;
    // Whether the session's data connections go the passive way because the
    // server is set so (or speaks FTPS), not because active mode failed on it.
    bool passiveByChoice() const;
    FtpReply perform(const FtpRequest& request);
    // SFTP: several folders listed at once, as MLSD lines (an empty value
    // for a folder that could not be listed). Nothing for other protocols or
    // when the session failed.
    std::optional<QList<std::optional<QByteArray>>> listSeveral(const QList<QStringList>& folders);

private:
    FtpConnection(const FtpLogin& login, const QStringList* folder);

    FtpLogin m_login;
    std::unique_ptr<FtpSession> m_session;
    bool m_failed = false;
    QString m_error;
    QString m_untrustedKey;
};

// Logs out of every pooled session and forgets which servers needed passive
// mode in this run.
void DropFtpSessions();

} // namespace tw

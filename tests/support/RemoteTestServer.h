#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace twtest {

// The kinds of real servers the remote tests run against.
enum class ServerKind {
    Pyftpdlib,        // pyftpdlib with MLSD, MDTM and MFMT
    PyftpdlibPlain,   // pyftpdlib with LIST only: no MLSD, MLST, MDTM, MFMT
    Vsftpd,           // Debian's vsftpd: LIST only, MDTM with a time sets it, anonymous log-in
    PyftpdlibTls,     // pyftpdlib speaking explicit TLS only (ftps://)
    PyftpdlibShipped, // pyftpdlib's own handlers as Debian ships them, none of our fixes
    VsftpdTls,        // Debian's vsftpd with TLS required on log-in and data, and TLS session reuse
    Sshd,             // Debian's sshd with its built-in SFTP server (sftp://)
};

// A real server for one test, started on 127.0.0.1 on a free port with its
// configuration in a temporary folder of its own. It serves home(), a local
// folder; the test prepares and inspects files there directly. Stopped by its
// process id when the object goes away; it also ends itself after a lifetime
// and when the test process dies, so a crashed test leaves nothing behind.
class RemoteTestServer
{
public:
    virtual ~RemoteTestServer();
    RemoteTestServer(const RemoteTestServer&) = delete;
    RemoteTestServer& operator=(const RemoteTestServer&) = delete;

    virtual ServerKind kind() const = 0;
    virtual bool isRunning() const { return m_port > 0; }
    int port() const { return m_port; }
    QString server() const; // "127.0.0.1:<port>", as an entry's server field
    // The log-in an entry carries; empty for anonymous FTP, and the password
    // is empty where a key logs in.
    virtual QString user() const = 0;
    // What a user trusts in the server dialog for a server with a throwaway
    // certificate ("sha256//..."); empty for the others.
    virtual QString trustedKey() const { return QString(); }
    virtual QString password() const = 0;
    // The local folder the server serves.
    virtual QString home() const = 0;
    // The entry text the program stores for folder (relative to home(), "" for
    // home() itself) with the given password field:
    // "<scheme>://127.0.0.1:<port>/...@!@user@!@password@!@folder". A server
    // whose log-in folder is not home() puts the way there in front of folder.
    virtual QString entry(const QString& folder, const QString& passwordField) const = 0;

    // Files on the server side, as the server's own users would leave them.
    // relative is below home(); missing folders are made; times are UTC seconds.
    QString path(const QString& relative) const;
    QString put(const QString& relative, const QByteArray& content, qint64 utcSeconds) const;
    QString makeFolder(const QString& relative) const;
    // Sets a file's modification time on the server side, as the server's own
    // clock or another client would have left it.
    void setTime(const QString& relative, qint64 utcSeconds) const;
    QByteArray read(const QString& relative) const;
    qint64 modified(const QString& relative) const; // UTC seconds, -1 when missing
    // Makes everything below home() the server's own after a test wrote there
    // by other means (put and makeFolder do it themselves).
    virtual void handOver() const {}

    // A port on 127.0.0.1 on which nothing listens right now.
    static int freePort();

protected:
    RemoteTestServer();
    QString scratch(const QString& relative) const; // in the private temporary folder

    // Starts program with arguments under a lifetime, in a process group of
    // its own that also ends when the test process dies, and waits until port
    // accepts connections. False (with the program's output in diagnostics)
    // when it ended or did not answer in time.
    bool startProcess(const QString& program, const QStringList& arguments, int port, QString* diagnostics);
    void stopProcess();

    QTemporaryDir m_scratch;
    QProcess m_process;
    int m_port = 0;
};

// Starts a server of the given kind serving a folder of its own; check
// isRunning() before use.
std::unique_ptr<RemoteTestServer> StartRemoteTestServer(ServerKind kind);
// Trusts the server's throwaway certificate as a user does in the server
// dialog (its key, for this server only), in the remote state folder in use.
// True when there was nothing to trust or it was stored.
bool TrustTestServer(const RemoteTestServer& server);

// The table of servers the remote tests are run against.
struct RemoteServerRow
{
    ServerKind kind;
    const char* name;   // test name suffix
    bool secure;        // ftps:// or sftp://
    bool timesSettable; // the client can give an uploaded file its time (MFMT, MDTM with a time, SFTP)
};

// Every row, secure or not.
const std::vector<RemoteServerRow>& AllRemoteServers();

std::string ServerKindName(ServerKind kind);
inline void PrintTo(const RemoteServerRow& row, std::ostream* os)
{
    *os << row.name;
}

} // namespace twtest

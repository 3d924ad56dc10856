#pragma once

#include <QProcess>
#include <QString>

namespace twtest {

// A real FTP server for one test (tests/support/ftp_server.py under Debian's
// /usr/bin/python3), on 127.0.0.1 and a free port, serving home. Stopped by its
// process id when the object goes away; it also ends itself after a while.
class FtpTestServer
{
public:
    struct Options
    {
        bool refuseLogin = false;
        qint64 dropAfterBytes = -1;  // cut both connections after this many bytes of a file
        bool plain = false;          // LIST only: no MLSD, MLST, MDTM, MFMT
        bool noRenameOver = false;   // RNTO onto an existing file fails
        bool refuseDownload = false; // RETR fails
        bool silent = false;         // accepts connections, never answers
        bool refusePort = false;     // PORT and EPRT fail: only passive data connections work
        bool trickle = false;        // listings send a line a second and never end
    };

    explicit FtpTestServer(const QString& home, const Options& options);
    explicit FtpTestServer(const QString& home) : FtpTestServer(home, Options()) {}
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;

    bool isRunning() const { return m_port > 0; }
    int port() const { return m_port; }
    QString server() const; // "127.0.0.1:<port>", as an entry's server field
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    QString home() const { return m_home; }
    // "ftp://127.0.0.1:<port>/...@!@user@!@password@!@folder" with the given password field.
    QString entry(const QString& folder, const QString& passwordField) const;

    // Closes every control connection the way an idle time-out does, and returns
    // once the server has done so.
    bool dropControlConnections();

    // A port on 127.0.0.1 on which nothing listens.
    static int closedPort();

private:
    QString m_home;
    QString m_user = QStringLiteral("tester");
    QString m_password = QStringLiteral("s3cret p@ss:w0rd");
    QProcess m_process;
    int m_port = 0;
};

} // namespace twtest

#pragma once

#include "support/RemoteTestServer.h"

#include <QString>
#include <QStringList>

namespace twtest {

// A real FTP server for one test (tests/support/ftp_server.py under Debian's
// /usr/bin/python3, pyftpdlib), on 127.0.0.1 and a free port, serving home.
// Stopped by its process id when the object goes away; it also ends itself
// after a while.
class FtpTestServer : public RemoteTestServer
{
public:
    struct Options
    {
        bool asShipped = false; // pyftpdlib's own handlers, none of the script's changes or fixes
        bool refuseLogin = false;
        qint64 dropAfterBytes = -1;  // cut both connections after this many bytes of a file
        bool plain = false;          // LIST only: no MLSD, MLST, MDTM, MFMT
        bool noRenameOver = false;   // RNTO onto an existing file fails
        bool refuseDownload = false; // RETR fails
        bool silent = false;         // accepts connections, never answers
        bool refusePort = false;     // PORT and EPRT fail: only passive data connections work
        bool trickle = false;        // listings send a line a second and never end
        // "both": SITE UTIME sets times in both argument forms; "five": only
        // in "SITE UTIME path atime mtime ctime UTC". With plain, the only way.
        QString siteUtime = {};
        int lateListingsMs = 0;   // a listing is read at once and sent this much later
        QString loginFolder = {}; // a folder below home each log-in starts in (its PWD)
        // Explicit TLS required for the log-in and every transfer, with a
        // throwaway self-signed certificate for 127.0.0.1 (ftps:// entries).
        bool tls = false;
    };

    // An empty home serves a folder of the server's own.
    explicit FtpTestServer(const QString& home, const Options& options);
    explicit FtpTestServer(const QString& home) : FtpTestServer(home, Options()) {}
    ~FtpTestServer() override;

    ServerKind kind() const override;
    QString user() const override { return m_user; }
    QString password() const override { return m_password; }
    QString home() const override { return m_home; }
    QString trustedKey() const override { return m_pin; }
    // "ftp://127.0.0.1:<port>/...@!@user@!@password@!@folder" with the given
    // password field ("ftps://" with tls).
    QString entry(const QString& folder, const QString& passwordField) const override;

    // Closes every control connection the way an idle time-out does, and returns
    // once the server has done so.
    bool dropControlConnections();

    // A port on 127.0.0.1 on which nothing listens.
    static int closedPort() { return freePort(); }

    // With tls: the pin of the certificate's public key as libcurl's
    // CURLOPT_PINNEDPUBLICKEY takes it ("sha256//" and the base64 of the
    // SHA-256 of the DER SubjectPublicKeyInfo), and the certificate's PEM file.
    QString publicKeyPin() const { return m_pin; }
    QString certificatePath() const;
    // With tls: one line per log-in and per transfer, in order, saying whether
    // it crossed protected: "PASS control=protected|clear" and
    // "<STOR|RETR|LIST|MLSD|...> data=protected|clear". Never the password.
    QStringList protectionLog() const;

private:
    Options m_options;
    QString m_home;
    QString m_user = QStringLiteral("tester");
    QString m_password = QStringLiteral("s3cret p@ss:w0rd");
    QString m_pin;
};

} // namespace twtest

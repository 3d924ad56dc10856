#pragma once

#include "support/RemoteTestServer.h"

namespace twtest {

// Debian's vsftpd for one test: LIST only (no MLSD, MLST, MFMT), MDTM with a
// time sets it, and an anonymous log-in that may write, rename and delete, so
// that no system user or password is needed. Entries have empty user and
// password fields. Needs root, as the tests have in CI.
//
// vsftpd shuts an anonymous session into its anonymous root and refuses to
// run when that root is writable, so the root is a folder of root's and the
// served folder is a writable one below it, owned by the session's account;
// entry() puts the way there in front of the folder.
class VsftpdTestServer : public RemoteTestServer
{
public:
    // tls: TLS required for the log-in and every data connection, each data
    // connection resuming the control connection's TLS session, with a
    // throwaway certificate for 127.0.0.1; entries are ftps://.
    explicit VsftpdTestServer(bool tls = false);

    ServerKind kind() const override { return m_tls ? ServerKind::VsftpdTls : ServerKind::Vsftpd; }
    QString trustedKey() const override { return m_pin; }
    // With tls: vsftpd's log of the session, where every TLS connection is
    // described (protocol version, and whether the session was reused).
    QString log() const;
    QString user() const override { return QString(); }
    QString password() const override { return QString(); }
    QString home() const override;
    // "ftp://127.0.0.1:<port>/...@!@@!@@!@<served>/folder"; the password field is
    // not used by an anonymous log-in.
    QString entry(const QString& folder, const QString& passwordField) const override;
    void handOver() const override;

    // The account anonymous sessions run as: daemon, which every Debian system
    // has and whose home exists (vsftpd enters that home before the anonymous
    // root; nobody's is /nonexistent).
    static QString account() { return QStringLiteral("daemon"); }
    // The folder an entry names on this server for a folder below home().
    static QString remoteFolder(const QString& folder);

private:
    bool m_tls = false;
    QString m_pin;
};

} // namespace twtest

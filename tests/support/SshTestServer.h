#pragma once

#include "support/RemoteTestServer.h"

namespace twtest {

// Debian's sshd for one test, serving SFTP only (its built-in SFTP server)
// to the user running the test, who logs in with a throwaway key; no
// password is accepted. Host key, user key and configuration live in the
// server's temporary folder and every session starts in home(), never in the
// user's real home. Entries have an empty password field.
class SshTestServer : public RemoteTestServer
{
public:
    SshTestServer();

    ServerKind kind() const override { return ServerKind::Sshd; }
    QString user() const override { return m_user; }
    QString password() const override { return QString(); }
    QString home() const override;
    // "sftp://127.0.0.1:<port>/...@!@<user>@!@@!@folder"; a key logs in, so the
    // password field stays empty whatever is given.
    QString entry(const QString& folder, const QString& passwordField) const override;

    // The throwaway user key that logs in (OpenSSH format, no passphrase).
    QString privateKeyPath() const;
    QString publicKeyPath() const;
    // The host key as a known_hosts line: "[127.0.0.1]:<port> ssh-ed25519 AAAA...".
    QString knownHostsLine() const { return m_knownHostsLine; }
    // The host key's fingerprint as ssh-keygen -l shows it: "SHA256:...".
    QString hostKeyFingerprint() const { return m_fingerprint; }

    // Puts the user key (as id_ed25519 and id_ed25519.pub) and the known_hosts
    // line into homeFolder/.ssh, where a client looks for them. homeFolder must
    // be the test's own temporary HOME: the real one is refused.
    bool installClientFiles(const QString& homeFolder) const;

private:
    QString m_user;
    QString m_knownHostsLine;
    QString m_fingerprint;
};

} // namespace twtest

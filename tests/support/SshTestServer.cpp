#include "support/SshTestServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twtest {

namespace {

QByteArray readAll(const QString& path)
{
    // A missing or unreadable file reads as empty, so a later step sees an empty key rather than
    // an error.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content, QFileDevice::Permissions permissions)
{
    QFile f(path);
    // A short write counts as failure too.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        return false;
    f.close();
    // Permissions are set only after close, so the file is complete by the time it gets them.
    return f.setPermissions(permissions);
}

bool makeKey(const QString& path)
{
    QProcess keygen;
    keygen.setProcessChannelMode(QProcess::MergedChannels);
    // -N and -C take empty strings, giving a key with no passphrase and an empty comment; merged
    // channels let a failure report show everything ssh-keygen printed.
    keygen.start(QStringLiteral("/usr/bin/ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                  QString(), QStringLiteral("-C"), QString(), QStringLiteral("-f"), path});
    // Waits at most 20 seconds; a timeout, a crash and a non-zero exit all count as failure.
    if (!keygen.waitForFinished(20000) || keygen.exitStatus() != QProcess::NormalExit ||
        keygen.exitCode() != 0) {
        ADD_FAILURE() << "ssh-keygen failed: " << keygen.readAll().toStdString();
        return false;
    }
    return true;
}

} // namespace

SshTestServer::SshTestServer()
{
    // The effective user's account names who may log in; without it nothing else can be set up.
    const passwd* me = ::getpwuid(::geteuid());
    if (!me) {
        ADD_FAILURE() << "the user running the test has no account entry";
        return;
    }
    m_user = QString::fromLocal8Bit(me->pw_name);
    QDir().mkpath(home());
    const QString hostKey = scratch(QStringLiteral("host_key"));
    if (!makeKey(hostKey) || !makeKey(privateKeyPath()))
        return;
    // authorized_keys is a copy of the user's public key, readable and writable only by its owner.
    if (!writeFile(scratch(QStringLiteral("authorized_keys")), readAll(publicKeyPath()),
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        ADD_FAILURE() << "cannot write authorized_keys";
        return;
    }
    // "ssh-ed25519 AAAA..." without the (empty) comment.
    const QList<QByteArray> hostPublic = readAll(hostKey + QStringLiteral(".pub")).trimmed().split(' ');
    // Field 0 is the key type and field 1 the base64 key blob; fewer than two fields means the
    // file was missing or could not be parsed.
    if (hostPublic.size() < 2) {
        ADD_FAILURE() << "unreadable host key";
        return;
    }
    // SHA-256 of the decoded key blob, base64-encoded without padding: the 32-byte digest gives 44
    // base64 characters ending in '=', and dropping it leaves 43.
    m_fingerprint = QStringLiteral("SHA256:") +
                    QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromBase64(hostPublic[1]),
                                                                 QCryptographicHash::Sha256)
                                            .toBase64(QByteArray::OmitTrailingEquals));

    // sshd started by root wants its privilege separation folder, which a
    // package install makes but a container's fresh /run may lack.
    if (::geteuid() == 0 && !QFileInfo(QStringLiteral("/run/sshd")).isDir())
        ::mkdir("/run/sshd", 0755);

    // Collects what failed starts report, shown only if all three attempts fail.
    QString diagnostics;
    // A fresh port on each attempt; the loop ends as soon as a start succeeds and sets m_port.
    for (int attempt = 0; attempt < 3 && m_port == 0; ++attempt) {
        const int port = freePort();
        const QString config = scratch(QStringLiteral("sshd_config"));
        // StrictModes no keeps sshd from checking the owners and modes of the files in the
        // temporary folder; prohibit-password lets a test running as root log in with the key
        // only.
        const QStringList lines = {
            QStringLiteral("Port %1").arg(port),
            QStringLiteral("ListenAddress 127.0.0.1"),
            QStringLiteral("HostKey ") + hostKey,
            QStringLiteral("PidFile none"),
            QStringLiteral("UsePAM no"),
            QStringLiteral("StrictModes no"),
            QStringLiteral("PasswordAuthentication no"),
            QStringLiteral("KbdInteractiveAuthentication no"),
            QStringLiteral("PubkeyAuthentication yes"),
            QStringLiteral("PermitRootLogin prohibit-password"),
            QStringLiteral("AuthorizedKeysFile ") + scratch(QStringLiteral("authorized_keys")),
            QStringLiteral("Subsystem sftp internal-sftp"),
            QStringLiteral("ForceCommand internal-sftp -d ") + home(),
            QStringLiteral("LogLevel ERROR"),
        };
        // The configuration is readable only by its owner.
        if (!writeFile(config, lines.join(QLatin1Char('\n')).toUtf8() + '\n',
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            ADD_FAILURE() << "cannot write " << config.toStdString();
            return;
        }
        if (startProcess(QStringLiteral("/usr/sbin/sshd"),
                         {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config}, port,
                         &diagnostics))
            m_port = port;
    }
    if (m_port == 0) {
        ADD_FAILURE() << "sshd did not start: " << diagnostics.toStdString();
        return;
    }
    // OpenSSH writes a host on a port other than 22 as [host]:port; the type and blob come from
    // the host's .pub line, its comment left out.
    m_knownHostsLine = QStringLiteral("[127.0.0.1]:%1 %2 %3")
                           .arg(m_port)
                           .arg(QString::fromLatin1(hostPublic[0]), QString::fromLatin1(hostPublic[1]));
}

QString SshTestServer::home() const
{
    return scratch(QStringLiteral("served"));
}

QString SshTestServer::privateKeyPath() const
{
    return scratch(QStringLiteral("user_key"));
}

QString SshTestServer::publicKeyPath() const
{
    return scratch(QStringLiteral("user_key.pub"));
}

QString SshTestServer::entry(const QString& folder, const QString&) const
{
    return QStringLiteral("sftp://%1/...@!@%2@!@@!@%3").arg(server(), m_user, folder);
}

bool SshTestServer::installClientFiles(const QString& homeFolder) const
{
    const passwd* me = ::getpwuid(::geteuid());
    // An empty folder is refused, as is one that resolves to the account's home from the password
    // database.
    if (homeFolder.isEmpty() ||
        (me && QFileInfo(homeFolder).canonicalFilePath() ==
                   QFileInfo(QString::fromLocal8Bit(me->pw_dir)).canonicalFilePath())) {
        ADD_FAILURE() << "refusing to put test keys into the real home folder";
        return false;
    }
    const QString ssh = homeFolder + QStringLiteral("/.ssh");
    QDir().mkpath(ssh);
    // .ssh gets 0700 and the private key 0600, modes an OpenSSH client accepts for them; the
    // public key and known_hosts get 0644.
    QFile::setPermissions(ssh, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto secret = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto open = secret | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // The writes run in order and stop at the first that fails, which makes the whole call return
    // false.
    return writeFile(ssh + QStringLiteral("/id_ed25519"), readAll(privateKeyPath()), secret) &&
           writeFile(ssh + QStringLiteral("/id_ed25519.pub"), readAll(publicKeyPath()), open) &&
           writeFile(ssh + QStringLiteral("/known_hosts"), m_knownHostsLine.toLatin1() + '\n', open);
}

} // namespace twtest

/*
 * Runs vsftpd as root for one test, with an anonymous log-in that works as the daemon account in a
 * served folder below a root-owned root. The constructor checks for root and that account, builds
 * the folder layout and, with TLS, makes a throwaway certificate and the public-key pin that
 * trustedKey returns. It then writes a configuration and starts vsftpd, trying up to three free
 * ports. entry and remoteFolder turn a folder below home() into the path the server shows, and
 * handOver is called after a test has written files into home() as root, so the session's account
 * may change them.
 */
#include "support/VsftpdTestServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace twtest {

namespace {

// The served folder below the root, and the first part of every remote folder an entry names.
const QString ServedName = QStringLiteral("pub");

bool owned(const QString& path, uid_t uid, gid_t gid)
{
    // lchown changes a symbolic link itself, not what it points to; true means the change worked.
    return ::lchown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

} // namespace

VsftpdTestServer::VsftpdTestServer(bool tls) : m_tls(tls)
{
    if (::geteuid() != 0) {
        ADD_FAILURE() << "vsftpd's anonymous log-in needs the tests to run as root";
        return;
    }
    const passwd* account = ::getpwnam(VsftpdTestServer::account().toLatin1().constData());
    if (!account) {
        ADD_FAILURE() << "no account " << VsftpdTestServer::account().toStdString();
        return;
    }
    // The root is root's and not writable by the session's account; vsftpd
    // enters it as root before it changes to the account, so the temporary
    // folder above it may stay private.
    const QString root = scratch(QStringLiteral("root"));
    // An empty folder, handed to vsftpd as its secure_chroot_dir.
    const QString empty = scratch(QStringLiteral("empty"));
    QDir().mkpath(root);
    QDir().mkpath(empty);
    QDir().mkpath(home());
    // 0755 on a folder the root-run process made: anyone may read and enter it, but only root may
    // write, since vsftpd refuses a writable anonymous root.
    QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther);
    // The served folder belongs to the session's account so that uploads, renames and deletes may
    // work there.
    owned(home(), account->pw_uid, account->pw_gid);

    QStringList secure;
    if (m_tls) {
        const QString cert = scratch(QStringLiteral("cert.pem"));
        const QString key = scratch(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("/usr/bin/openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                       QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1")});
        // Waits at most a minute; a timeout or a non-zero exit leaves the pin empty and vsftpd
        // unstarted.
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
            ADD_FAILURE() << "openssl could not make a certificate: " << openssl.readAll().toStdString();
            return;
        }
        // The pin libcurl takes: sha256// and the base64 of the SHA-256 of the
        // public key's DER form.
        QProcess pubkey;
        // The certificate's public key comes out as PEM and is piped through pkey to get its DER
        // form.
        pubkey.start(QStringLiteral("/usr/bin/openssl"),
                     {QStringLiteral("x509"), QStringLiteral("-in"), cert, QStringLiteral("-pubkey"),
                      QStringLiteral("-noout")});
        pubkey.waitForFinished(30000);
        QProcess der;
        der.start(QStringLiteral("/usr/bin/openssl"), {QStringLiteral("pkey"), QStringLiteral("-pubin"),
                                                       QStringLiteral("-outform"), QStringLiteral("DER")});
        der.write(pubkey.readAllStandardOutput());
        der.closeWriteChannel();
        der.waitForFinished(30000);
        const QByteArray spki = der.readAllStandardOutput();
        if (spki.isEmpty()) {
            ADD_FAILURE() << "cannot read the certificate's public key";
            return;
        }
        // toBase64 keeps its padding here: the 32-byte digest gives 44 characters ending in '=',
        // so the pin is "sha256//" followed by 44 characters. Without TLS the pin stays empty.
        m_pin = QStringLiteral("sha256//") +
                QString::fromLatin1(QCryptographicHash::hash(spki, QCryptographicHash::Sha256).toBase64());
        // Added only with TLS; the log settings send each TLS connection's details to the file
        // that log() reads.
        secure = {
            QStringLiteral("ssl_enable=YES"),
            QStringLiteral("allow_anon_ssl=YES"),
            QStringLiteral("force_anon_logins_ssl=YES"),
            QStringLiteral("force_anon_data_ssl=YES"),
            QStringLiteral("require_ssl_reuse=YES"),
            QStringLiteral("ssl_tlsv1=YES"),
            QStringLiteral("ssl_sslv2=NO"),
            QStringLiteral("ssl_sslv3=NO"),
            QStringLiteral("rsa_cert_file=") + cert,
            QStringLiteral("rsa_private_key_file=") + key,
            QStringLiteral("debug_ssl=YES"),
            QStringLiteral("vsftpd_log_file=") + scratch(QStringLiteral("vsftpd.log")),
            QStringLiteral("log_ftp_protocol=YES"),
        };
    }

    QString diagnostics;
    // A fresh port on each attempt; the loop ends once a start succeeds and sets m_port.
    for (int attempt = 0; attempt < 3 && m_port == 0; ++attempt) {
        const int port = freePort();
        const QString config = scratch(QStringLiteral("vsftpd.conf"));
        // The configuration is rewritten on every attempt with that attempt's port.
        QStringList lines = {
            QStringLiteral("listen=YES"),
            QStringLiteral("listen_ipv6=NO"),
            QStringLiteral("background=NO"),
            QStringLiteral("listen_address=127.0.0.1"),
            QStringLiteral("listen_port=%1").arg(port),
            QStringLiteral("local_enable=NO"),
            QStringLiteral("anonymous_enable=YES"),
            QStringLiteral("no_anon_password=YES"),
            QStringLiteral("ftp_username=") + VsftpdTestServer::account(),
            QStringLiteral("nopriv_user=nobody"),
            QStringLiteral("anon_root=") + root,
            QStringLiteral("secure_chroot_dir=") + empty,
            QStringLiteral("write_enable=YES"),
            QStringLiteral("anon_upload_enable=YES"),
            QStringLiteral("anon_mkdir_write_enable=YES"),
            // Rename and delete.
            QStringLiteral("anon_other_write_enable=YES"),
            QStringLiteral("anon_world_readable_only=NO"),
            QStringLiteral("anon_umask=022"),
            // MDTM with a time sets a file's time, in UTC as listings show it.
            QStringLiteral("mdtm_write=YES"),
            QStringLiteral("use_localtime=NO"),
            QStringLiteral("pasv_enable=YES"),
            QStringLiteral("port_enable=YES"),
            QStringLiteral("connect_from_port_20=NO"),
            // Neither system-call filter nor namespaces: containers may refuse them.
            QStringLiteral("seccomp_sandbox=NO"),
            QStringLiteral("isolate=NO"),
            QStringLiteral("isolate_network=NO"),
            QStringLiteral("xferlog_enable=") + (m_tls ? QStringLiteral("YES") : QStringLiteral("NO")),
            QStringLiteral("xferlog_std_format=NO"),
            QStringLiteral("syslog_enable=NO"),
            QStringLiteral("dirmessage_enable=NO"),
        };
        lines += secure;
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            ADD_FAILURE() << "cannot write " << config.toStdString();
            return;
        }
        f.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
        f.close();
        if (startProcess(QStringLiteral("/usr/sbin/vsftpd"), {config}, port, &diagnostics))
            m_port = port;
    }
    if (m_port == 0)
        ADD_FAILURE() << "vsftpd did not start: " << diagnostics.toStdString();
}

QString VsftpdTestServer::home() const
{
    // root/pub, below the root-owned anonymous root.
    return scratch(QStringLiteral("root/") + ServedName);
}

QString VsftpdTestServer::remoteFolder(const QString& folder)
{
    QString rest = folder;
    // Leading slashes go, so "/a/b" gives "pub/a/b" while "" and "/" both give "pub".
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    return rest.isEmpty() ? ServedName : ServedName + QLatin1Char('/') + rest;
}

QString VsftpdTestServer::entry(const QString& folder, const QString&) const
{
    // ftps only with TLS; the user and password fields stay empty and the second argument is
    // ignored.
    return QStringLiteral("%1://%2/...@!@@!@@!@%3")
        .arg(m_tls ? QStringLiteral("ftps") : QStringLiteral("ftp"), server(), remoteFolder(folder));
}

QString VsftpdTestServer::log() const
{
    // vsftpd is pointed at this file only with TLS, so without it the file is normally missing and
    // the result is empty.
    QFile file(scratch(QStringLiteral("vsftpd.log")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void VsftpdTestServer::handOver() const
{
    // Without the account nothing is handed over, and no failure is recorded.
    const passwd* account = ::getpwnam(VsftpdTestServer::account().toLatin1().constData());
    if (!account)
        return;
    owned(home(), account->pw_uid, account->pw_gid);
    // Hidden and system entries are included, so every file and folder a test made below home()
    // changes owner.
    QDirIterator it(home(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        owned(it.next(), account->pw_uid, account->pw_gid);
}

} // namespace twtest

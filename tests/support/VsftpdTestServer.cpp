#include "support/VsftpdTestServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace twtest {

namespace {

const QString ServedName = QStringLiteral("pub");

bool owned(const QString& path, uid_t uid, gid_t gid)
{
    return ::lchown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

} // namespace

VsftpdTestServer::VsftpdTestServer()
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
    const QString empty = scratch(QStringLiteral("empty"));
    QDir().mkpath(root);
    QDir().mkpath(empty);
    QDir().mkpath(home());
    QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther);
    owned(home(), account->pw_uid, account->pw_gid);

    QString diagnostics;
    for (int attempt = 0; attempt < 3 && m_port == 0; ++attempt) {
        const int port = freePort();
        const QString config = scratch(QStringLiteral("vsftpd.conf"));
        const QStringList lines = {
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
            QStringLiteral("xferlog_enable=NO"),
            QStringLiteral("syslog_enable=NO"),
            QStringLiteral("dirmessage_enable=NO"),
        };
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
    return scratch(QStringLiteral("root/") + ServedName);
}

QString VsftpdTestServer::remoteFolder(const QString& folder)
{
    QString rest = folder;
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    return rest.isEmpty() ? ServedName : ServedName + QLatin1Char('/') + rest;
}

QString VsftpdTestServer::entry(const QString& folder, const QString&) const
{
    return QStringLiteral("ftp://%1/...@!@@!@@!@%2").arg(server(), remoteFolder(folder));
}

void VsftpdTestServer::handOver() const
{
    const passwd* account = ::getpwnam(VsftpdTestServer::account().toLatin1().constData());
    if (!account)
        return;
    owned(home(), account->pw_uid, account->pw_gid);
    QDirIterator it(home(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        owned(it.next(), account->pw_uid, account->pw_gid);
}

} // namespace twtest

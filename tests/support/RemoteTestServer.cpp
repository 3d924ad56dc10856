/*
 * Provides the common base for the test servers. Files under home() are prepared and inspected
 * directly on disk, while startProcess and stopProcess manage a server process run under
 * coreutils' timeout in a process group of its own. The destructor stops whatever process still
 * runs. The free functions map each ServerKind to a concrete server, hold the table of rows the
 * remote tests run against, and store a throwaway certificate's key so that the client accepts it.
 */
#include "support/RemoteTestServer.h"

#include "remote/FtpConnection.h"
#include "remote/ServerSettings.h"

#include "support/FtpTestServer.h"
#include "support/SshTestServer.h"
#include "support/VsftpdTestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twtest {

namespace {

// Long enough for the slowest test, short enough that a hung test does not
// leave a server behind for long.
constexpr int LifetimeSeconds = 600;

bool accepts(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return ok;
}

} // namespace

RemoteTestServer::RemoteTestServer() = default;

// Derived destructors run before this one; any process still running at this point is stopped
// here.
RemoteTestServer::~RemoteTestServer()
{
    stopProcess();
}

QString RemoteTestServer::server() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString RemoteTestServer::scratch(const QString& relative) const
{
    return m_scratch.path() + QLatin1Char('/') + relative;
}

QString RemoteTestServer::path(const QString& relative) const
{
    return home() + QLatin1Char('/') + relative;
}

QString RemoteTestServer::put(const QString& relative, const QByteArray& content, qint64 utcSeconds) const
{
    const QString full = path(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        ADD_FAILURE() << "cannot write " << full.toStdString();
    // Closing flushes the buffered data before setTime runs; a write landing after setTime would
    // reset the modification time to now.
    f.close();
    setTime(relative, utcSeconds);
    handOver();
    return full;
}

QString RemoteTestServer::makeFolder(const QString& relative) const
{
    const QString full = path(relative);
    QDir().mkpath(full);
    handOver();
    return full;
}

void RemoteTestServer::setTime(const QString& relative, qint64 utcSeconds) const
{
    // The first entry is the access time, set to now; the second is the modification time,
    // utcSeconds with no nanoseconds. AT_SYMLINK_NOFOLLOW sets a link's own times rather than its
    // target's.
    struct timespec times[2] = {{0, UTIME_NOW}, {time_t(utcSeconds), 0}};
    if (::utimensat(AT_FDCWD, QFile::encodeName(path(relative)).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        ADD_FAILURE() << "cannot set the time of " << path(relative).toStdString();
}

QByteArray RemoteTestServer::read(const QString& relative) const
{
    QFile f(path(relative));
    // A missing or unreadable file reads as empty, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

qint64 RemoteTestServer::modified(const QString& relative) const
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path(relative)).constData(), &status) != 0)
        return -1;
    // Whole seconds only; the nanoseconds are dropped.
    return status.st_mtim.tv_sec;
}

int RemoteTestServer::freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reports. The function
    // returns 0 when either call fails. The socket is closed before returning, so the server can
    // bind the port.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}

bool RemoteTestServer::startProcess(const QString& program, const QStringList& arguments, int port,
                                    QString* diagnostics)
{
    // coreutils' timeout makes itself the leader of a new process group and
    // runs the server in it: it ends the server after the lifetime, and when
    // it gets SIGTERM it passes it on to the whole group, session processes
    // the server forked included. The parent-death signal hands it that
    // SIGTERM when the test process dies without cleaning up.
    m_process.setProgram(QStringLiteral("/usr/bin/timeout"));
    // With "-s KILL", timeout ends the program with SIGKILL after LifetimeSeconds (600); the
    // program and its arguments follow timeout's own arguments.
    m_process.setArguments(
        QStringList{QStringLiteral("-s"), QStringLiteral("KILL"), QString::number(LifetimeSeconds), program} +
        arguments);
    // The channels are merged so that the diagnostics on failure carry both standard output and
    // standard error.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        *diagnostics = QStringLiteral("cannot start ") + program;
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    // Polls for up to 15 s. Each round tries a connection, then waits 25 ms for the process to
    // end, so a process that ends breaks out at once instead of running out the clock.
    while (clock.elapsed() < 15000) {
        if (accepts(port))
            return true;
        if (m_process.waitForFinished(25))
            break;
    }
    *diagnostics = program + QStringLiteral(" did not answer on port ") + QString::number(port) +
                   QStringLiteral(": ") + QString::fromLocal8Bit(m_process.readAll());
    // The process may still be running when the port never answered, so it is stopped before
    // returning false.
    stopProcess();
    return false;
}

void RemoteTestServer::stopProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM goes to timeout, which passes it on to its group. Only if nothing ends within 5 s
    // are the group and the process killed outright.
    const pid_t pid = pid_t(m_process.processId());
    ::kill(pid, SIGTERM);
    if (!m_process.waitForFinished(5000)) {
        // The group timeout leads carries the id of the process we started.
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        m_process.waitForFinished(5000);
    }
}

std::unique_ptr<RemoteTestServer> StartRemoteTestServer(ServerKind kind)
{
    switch (kind) {
    case ServerKind::Pyftpdlib:
        // An empty home makes each server serve a folder of its own.
        return std::make_unique<FtpTestServer>(QString(), FtpTestServer::Options{});
    case ServerKind::PyftpdlibPlain:
        return std::make_unique<FtpTestServer>(QString(), FtpTestServer::Options{.plain = true});
    case ServerKind::PyftpdlibTls:
        return std::make_unique<FtpTestServer>(QString(), FtpTestServer::Options{.tls = true});
    case ServerKind::PyftpdlibShipped:
        return std::make_unique<FtpTestServer>(QString(), FtpTestServer::Options{.asShipped = true});
    case ServerKind::Vsftpd:
        return std::make_unique<VsftpdTestServer>();
    case ServerKind::VsftpdTls:
        return std::make_unique<VsftpdTestServer>(true);
    case ServerKind::Sshd:
        return std::make_unique<SshTestServer>();
    }
    // Reached only for a value outside the enumeration; callers then get null.
    return nullptr;
}

const std::vector<RemoteServerRow>& AllRemoteServers()
{
    // The table is built once, on the first call. All seven kinds appear in it, so ServerKindName
    // finds a name for each of them.
    static const std::vector<RemoteServerRow> rows = {
        {ServerKind::Pyftpdlib, "pyftpdlib", false, true},
        {ServerKind::PyftpdlibPlain, "pyftpdlib_list_only", false, false},
        // Active data connections, as servers without a stored choice use.
        {ServerKind::PyftpdlibShipped, "pyftpdlib_as_shipped", false, true},
        {ServerKind::Vsftpd, "vsftpd", false, true},
        {ServerKind::PyftpdlibTls, "pyftpdlib_tls", true, true},
        {ServerKind::VsftpdTls, "vsftpd_tls", true, true},
        {ServerKind::Sshd, "sshd_sftp", true, true},
    };
    return rows;
}

bool TrustTestServer(const RemoteTestServer& server)
{
    // A server without a pin needs nothing stored, and this counts as success.
    if (server.trustedKey().isEmpty())
        return true;
    const std::optional<tw::FtpAddress> address =
        tw::ParseFtpServer(QStringLiteral("ftps://") + server.server());
    return address &&
           tw::SaveServerSettings(tw::ServerKey(*address), tw::ServerSettings{true, server.trustedKey()});
}

std::string ServerKindName(ServerKind kind)
{
    for (const RemoteServerRow& row : AllRemoteServers())
        if (row.kind == kind)
            return row.name;
    // Only values missing from the table get "unknown".
    return "unknown";
}

} // namespace twtest

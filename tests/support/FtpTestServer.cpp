#include "support/FtpTestServer.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace twtest {

namespace {

// Waits for one whole line on the server's standard output.
QByteArray readLine(QProcess& process, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!process.canReadLine()) {
        const int left = timeoutMs - int(clock.elapsed());
        if (left <= 0 || process.state() == QProcess::NotRunning)
            return QByteArray();
        process.waitForReadyRead(qMin(left, 200));
    }
    return process.readLine().trimmed();
}

} // namespace

FtpTestServer::FtpTestServer(const QString& home, const Options& options) : m_home(home)
{
    const QString script =
        qEnvironmentVariable("TW_SOURCE_DIR") + QStringLiteral("/tests/support/ftp_server.py");
    if (!QFileInfo(script).isFile()) {
        ADD_FAILURE() << "FTP test server script not found: " << script.toStdString()
                      << " (TW_SOURCE_DIR is set by ctest)";
        return;
    }
    QStringList arguments{script,
                          QStringLiteral("--user"),
                          m_user,
                          QStringLiteral("--password"),
                          m_password,
                          QStringLiteral("--home"),
                          m_home,
                          QStringLiteral("--lifetime"),
                          QStringLiteral("600")};
    if (options.refuseLogin)
        arguments << QStringLiteral("--refuse-login");
    if (options.dropAfterBytes >= 0)
        arguments << QStringLiteral("--drop-after") << QString::number(options.dropAfterBytes);
    if (options.plain)
        arguments << QStringLiteral("--plain");
    if (options.noRenameOver)
        arguments << QStringLiteral("--no-rename-over");
    if (options.refuseDownload)
        arguments << QStringLiteral("--refuse-download");
    if (options.silent)
        arguments << QStringLiteral("--silent");
    if (options.refusePort)
        arguments << QStringLiteral("--refuse-port");
    if (options.trickle)
        arguments << QStringLiteral("--trickle");
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!m_process.waitForStarted(10000)) {
        ADD_FAILURE() << "cannot start /usr/bin/python3";
        return;
    }
    bool ok = false;
    const int port = readLine(m_process, 20000).toInt(&ok);
    if (!ok || port <= 0) {
        ADD_FAILURE() << "FTP test server did not report its port";
        return;
    }
    m_port = port;
}

FtpTestServer::~FtpTestServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }
}

QString FtpTestServer::server() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString FtpTestServer::entry(const QString& folder, const QString& passwordField) const
{
    return QStringLiteral("ftp://%1/...@!@%2@!@%3@!@%4").arg(server(), m_user, passwordField, folder);
}

bool FtpTestServer::dropControlConnections()
{
    if (m_process.state() == QProcess::NotRunning)
        return false;
    ::kill(pid_t(m_process.processId()), SIGUSR1);
    return readLine(m_process, 10000) == "dropped";
}

int FtpTestServer::closedPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    return port;
}

} // namespace twtest

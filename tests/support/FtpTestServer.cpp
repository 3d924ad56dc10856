/*
 * Runs the Python FTP script as a child process and talks to it over its standard output. The
 * constructor turns Options into command-line flags, then reads the port and, with tls, the
 * certificate pin as the first lines the script prints. m_port is set only after those lines
 * arrive, so any failed step leaves isRunning() false. Later, dropControlConnections reads further
 * lines from the same output, while certificatePath and protectionLog read files the script writes
 * into the scratch folder handed to it with --tls.
 */
#include "support/FtpTestServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace twtest {

namespace {

// Waits for one whole line on the server's standard output.
QByteArray readLine(QProcess& process, int timeoutMs)
{
    // Waits in slices of at most 200 ms so that a process which ends is noticed early; with a
    // 20000 ms time-out and 19950 ms elapsed, the last wait is 50 ms. Returns an empty array on
    // time-out or once the process has ended, which callers treat as failure.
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

FtpTestServer::FtpTestServer(const QString& home, const Options& options) : m_options(options), m_home(home)
{
    // With no home given, the server serves a folder made inside its own scratch folder.
    if (m_home.isEmpty()) {
        m_home = scratch(QStringLiteral("served"));
        QDir().mkpath(m_home);
    }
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
    if (options.asShipped)
        arguments << QStringLiteral("--as-shipped");
    if (!options.siteUtime.isEmpty())
        arguments << QStringLiteral("--site-utime") << options.siteUtime;
    // The script takes seconds, so 1500 ms becomes "1.5".
    if (options.lateListingsMs > 0)
        arguments << QStringLiteral("--late-listings") << QString::number(options.lateListingsMs / 1000.0);
    if (!options.loginFolder.isEmpty())
        arguments << QStringLiteral("--login-folder") << options.loginFolder;
    if (options.tls)
        arguments << QStringLiteral("--tls") << m_scratch.path();
    // Only standard error goes on to the test's output; standard output stays readable here for
    // the port, pin and "dropped" lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!m_process.waitForStarted(10000)) {
        ADD_FAILURE() << "cannot start /usr/bin/python3";
        return;
    }
    bool ok = false;
    // The first line must be a positive port number. Reading it here consumes it, so later
    // readLine calls see only what the script prints after it.
    const int port = readLine(m_process, 20000).toInt(&ok);
    if (!ok || port <= 0) {
        ADD_FAILURE() << "FTP test server did not report its port";
        return;
    }
    if (options.tls) {
        // With tls, the second line is the pin, which trustedKey() and publicKeyPin() then return.
        m_pin = QString::fromLatin1(readLine(m_process, 20000));
        if (!m_pin.startsWith(QLatin1String("sha256//"))) {
            ADD_FAILURE() << "FTP test server did not report its certificate's pin";
            return;
        }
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

ServerKind FtpTestServer::kind() const
{
    // tls is checked first, then asShipped, then plain, so Options{.tls = true, .plain = true}
    // still reports PyftpdlibTls.
    if (m_options.tls)
        return ServerKind::PyftpdlibTls;
    if (m_options.asShipped)
        return ServerKind::PyftpdlibShipped;
    return m_options.plain ? ServerKind::PyftpdlibPlain : ServerKind::Pyftpdlib;
}

QString FtpTestServer::entry(const QString& folder, const QString& passwordField) const
{
    const QString scheme = m_options.tls ? QStringLiteral("ftps://") : QStringLiteral("ftp://");
    return QStringLiteral("%1%2/...@!@%3@!@%4@!@%5").arg(scheme, server(), m_user, passwordField, folder);
}

bool FtpTestServer::dropControlConnections()
{
    if (m_process.state() == QProcess::NotRunning)
        return false;
    ::kill(pid_t(m_process.processId()), SIGUSR1);
    // SIGUSR1 asks the script to drop the connections, and its "dropped" line, read within 10 s,
    // is the only sign that it did. Returns false when the server has already ended or the line
    // does not come.
    return readLine(m_process, 10000) == "dropped";
}

QString FtpTestServer::certificatePath() const
{
    return m_options.tls ? scratch(QStringLiteral("cert.pem")) : QString();
}

QStringList FtpTestServer::protectionLog() const
{
    QFile f(scratch(QStringLiteral("protection.log")));
    if (!f.open(QIODevice::ReadOnly))
        return QStringList();
    // A missing log gives an empty list, and empty lines are skipped.
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace twtest

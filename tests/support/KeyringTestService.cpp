#include "support/KeyringTestService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>

namespace twtest {

namespace {

// Long enough for the slowest test, short enough that a hung test does not
// leave a daemon behind for long.
constexpr int LifetimeSeconds = 600;
constexpr int StartMilliseconds = 15000;

// The login keyring's password: handed to the daemon on its standard input,
// never on a command line.
const QByteArray UnlockPassword = "keyring-test-unlock";

const QString SecretServiceName = QStringLiteral("org.freedesktop.secrets");

// Runs program under coreutils' timeout, which leads a process group of its
// own, ends the program after the lifetime and passes SIGTERM on to it; the
// parent-death signal hands it that SIGTERM when the test process dies.
void startUnderLifetime(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.setProgram(QStringLiteral("/usr/bin/timeout"));
    process.setArguments(
        QStringList{QStringLiteral("-s"), QStringLiteral("KILL"), QString::number(LifetimeSeconds), program} +
        arguments);
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process.start();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

} // namespace

KeyringTestService::KeyringTestService(Keyring keyring)
{
    if (!m_dir.isValid()) {
        ADD_FAILURE() << "no temporary folder for the keyring";
        return;
    }
    for (const char* folder : {"home", "data", "config", "cache", "runtime"})
        QDir().mkpath(path(QString::fromLatin1(folder)));
    // The keyring daemon insists on a runtime folder only its user can enter.
    QFile::setPermissions(path(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!startBus())
        return;
    m_environment.set("DBUS_SESSION_BUS_ADDRESS", m_busAddress.toUtf8());
    m_environment.set("TW_KEYRING", QByteArray());
    m_running = keyring == Keyring::None || restartKeyring(keyring);
}

KeyringTestService::~KeyringTestService()
{
    stopKeyring();
    stop(m_bus);
}

QString KeyringTestService::path(const QString& relative) const
{
    return m_dir.path() + QLatin1Char('/') + relative;
}

bool KeyringTestService::startBus()
{
    // A session bus that anybody here may use, listening in the temporary
    // folder, with no service files: a name nobody owns stays unowned.
    const QString config = path(QStringLiteral("bus.conf"));
    const QString listen = QStringLiteral("unix:path=") + path(QStringLiteral("bus"));
    if (!writeFile(config,
                   QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                                  "Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig>\n"
                                  "  <type>session</type>\n"
                                  "  <listen>%1</listen>\n"
                                  "  <auth>EXTERNAL</auth>\n"
                                  "  <policy context=\"default\">\n"
                                  "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                  "    <allow eavesdrop=\"true\"/>\n"
                                  "    <allow own=\"*\"/>\n"
                                  "  </policy>\n"
                                  "</busconfig>\n")
                       .arg(listen.toHtmlEscaped())
                       .toUtf8())) {
        ADD_FAILURE() << "cannot write " << config.toStdString();
        return false;
    }
    m_bus.setProcessChannelMode(QProcess::SeparateChannels);
    startUnderLifetime(m_bus, QStringLiteral("/usr/bin/dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address")});
    QElapsedTimer clock;
    clock.start();
    QByteArray printed;
    while (!printed.contains('\n') && clock.elapsed() < StartMilliseconds && m_bus.waitForReadyRead(250))
        printed += m_bus.readAllStandardOutput();
    m_busAddress = QString::fromUtf8(printed).trimmed();
    if (m_busAddress.isEmpty()) {
        ADD_FAILURE() << "dbus-daemon did not start: " << m_bus.readAllStandardError().toStdString();
        stop(m_bus);
        return false;
    }
    return true;
}

bool KeyringTestService::restartKeyring(Keyring keyring)
{
    stopKeyring();
    if (m_busAddress.isEmpty())
        return false;
    if (keyring == Keyring::None)
        return true;
    // A locked login keyring is one made and unlocked once, then left alone
    // when the daemon starts again.
    if (keyring == Keyring::Locked &&
        !QFileInfo::exists(path(QStringLiteral("data/keyrings/login.keyring")))) {
        if (!startKeyring(true))
            return false;
        stopKeyring();
    }
    return startKeyring(keyring == Keyring::Unlocked);
}

bool KeyringTestService::replaceKeyring()
{
    stopKeyring();
    QDir(path(QStringLiteral("data"))).removeRecursively();
    QDir().mkpath(path(QStringLiteral("data")));
    return startKeyring(true);
}

bool KeyringTestService::startKeyring(bool unlock)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Nothing of the user's own session: no display to prompt on, no other
    // keyring to hand over to.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    m_keyring.setProcessEnvironment(environment);
    m_keyring.setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
    if (unlock)
        arguments << QStringLiteral("--unlock");
    startUnderLifetime(m_keyring, QStringLiteral("/usr/bin/gnome-keyring-daemon"), arguments);
    if (!m_keyring.waitForStarted(StartMilliseconds)) {
        ADD_FAILURE() << "cannot start gnome-keyring-daemon";
        return false;
    }
    // It reads the password up to the end of its input.
    if (unlock)
        m_keyring.write(UnlockPassword);
    m_keyring.closeWriteChannel();

    QElapsedTimer clock;
    clock.start();
    bool owned = false;
    while (clock.elapsed() < StartMilliseconds && m_keyring.state() == QProcess::Running) {
        if (keyringNameOwned(&owned) && owned)
            return true;
        m_keyring.waitForFinished(50);
    }
    m_keyringOutput += QString::fromLocal8Bit(m_keyring.readAll());
    ADD_FAILURE() << "gnome-keyring-daemon did not come up on the test bus: "
                  << m_keyringOutput.toStdString();
    stopKeyring();
    return false;
}

bool KeyringTestService::keyringNameOwned(bool* owned) const
{
    QProcess ask;
    ask.setProcessChannelMode(QProcess::MergedChannels);
    ask.start(QStringLiteral("/usr/bin/dbus-send"),
              {QStringLiteral("--bus=") + m_busAddress, QStringLiteral("--print-reply"),
               QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
               QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
               QStringLiteral("string:") + SecretServiceName});
    if (!ask.waitForFinished(5000) || ask.exitStatus() != QProcess::NormalExit || ask.exitCode() != 0)
        return false;
    const QByteArray reply = ask.readAll();
    *owned = reply.contains("boolean true");
    return *owned || reply.contains("boolean false");
}

void KeyringTestService::stopKeyring()
{
    if (m_keyring.state() == QProcess::NotRunning)
        return;
    resumeKeyring();
    stop(m_keyring);
    m_keyringOutput += QString::fromLocal8Bit(m_keyring.readAll());
    // The bus lets the name go once it sees the connection end; a daemon
    // started before that would find it taken.
    QElapsedTimer clock;
    clock.start();
    bool owned = true;
    while (clock.elapsed() < StartMilliseconds && (!keyringNameOwned(&owned) || owned))
        QThread::msleep(20);
    if (owned)
        ADD_FAILURE() << "the keyring's name stayed on the test bus after it ended";
}

void KeyringTestService::pauseKeyring()
{
    if (m_keyring.state() == QProcess::NotRunning || m_paused)
        return;
    // The whole group: the daemon and the timeout that leads it.
    ::kill(-pid_t(m_keyring.processId()), SIGSTOP);
    m_paused = true;
}

void KeyringTestService::resumeKeyring()
{
    if (!m_paused)
        return;
    ::kill(-pid_t(m_keyring.processId()), SIGCONT);
    m_paused = false;
}

void KeyringTestService::stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    const pid_t pid = pid_t(process.processId());
    ::kill(pid, SIGTERM);
    if (!process.waitForFinished(5000)) {
        // The group timeout leads carries the id of the process we started.
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        process.waitForFinished(5000);
    }
}

} // namespace twtest

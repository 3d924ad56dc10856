#pragma once

#include "support/EnvironmentGuard.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace twtest {

// A desktop keyring of its own for one test: a private D-Bus session bus
// (dbus-daemon without service files, so nothing is ever activated on it) and
// gnome-keyring-daemon serving the Secret Service there, with its login
// keyring, control socket and home in a temporary folder. While the object
// lives, the test process's DBUS_SESSION_BUS_ADDRESS names that bus and
// TW_KEYRING is unset; both are put back afterwards. Each process is stopped by
// its id when the object goes away, and also ends after a lifetime and when the
// test process dies, so a crashed test leaves nothing behind.
class KeyringTestService
{
public:
    enum class Keyring {
        Unlocked, // the login keyring, unlocked with its password fed on stdin
        Locked,   // the login keyring, which nobody has unlocked
        None,     // the bus alone: nobody serves the Secret Service on it
    };

    explicit KeyringTestService(Keyring keyring = Keyring::Unlocked);
    ~KeyringTestService();
    KeyringTestService(const KeyringTestService&) = delete;
    KeyringTestService& operator=(const KeyringTestService&) = delete;

    // The bus runs and, unless None was asked for, the keyring serves on it.
    bool isRunning() const { return m_running; }
    QString busAddress() const { return m_busAddress; }

    // Starts the keyring daemon again as asked, on the same login keyring.
    // False (with a test failure) when it did not come up.
    bool restartKeyring(Keyring keyring);
    // Starts over on an empty folder: a keyring that never saw this test's
    // items, as on another computer.
    bool replaceKeyring();
    // Ends the keyring daemon and waits until its name is gone from the bus.
    void stopKeyring();
    // Stops the keyring daemon without ending it: it keeps its name on the bus
    // and answers nothing until resumeKeyring.
    void pauseKeyring();
    void resumeKeyring();

private:
    QString path(const QString& relative) const;
    bool startBus();
    bool startKeyring(bool unlock);
    bool keyringNameOwned(bool* owned) const;
    static void stop(QProcess& process);

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_busAddress;
    QString m_keyringOutput;
    bool m_running = false;
    bool m_paused = false;
    EnvironmentGuard m_environment;
};

} // namespace twtest

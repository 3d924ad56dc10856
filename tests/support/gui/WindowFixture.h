#pragma once

#include "language/CTranslation.h"
#include "settings/PowerClass.h"
#include "support/TestEnvironment.h"
#include "support/gui/ScriptedPrompter.h"
#include "window/CTandemweaverDlg.h"
#include "window/TickSource.h"
#include "window/TrayIcon.h"

#include <QDateTime>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace twtest {

// A beat that ticks only when the test says so.
class ManualTicks : public tw::TickSource
{
public:
    void Start(int periodMs, std::function<void()> onTick) override;
    void Stop() override;
    void Fire() const; // one tick, when started

    int period = 0;
    int starts = 0;
    bool active = false;

private:
    std::function<void()> m_onTick;
};

// A notification area the test controls: present or not, and clickable.
class ScriptedTray : public tw::TrayIcon
{
public:
    explicit ScriptedTray(bool available) : available(available) {}
    bool Add(const QIcon& icon, QMenu* menu, std::function<void()> onLeftClick) override;
    void Delete() override;
    bool IsShown() const override { return shown; }
    void SetToolTip(const QString& text) override;
    bool ShowNotification(const QString& title, const QString& text) override;
    void SetOnLost(std::function<void()> onLost) override { m_onLost = std::move(onLost); }
    void LeftClick() const;
    // The notification area goes away, and the icon with it.
    void Lose();

    struct Notification
    {
        QString title;
        QString text;
    };

    bool available;
    bool notificationsWork = true; // false: a desktop without a notification server
    bool shown = false;
    int adds = 0;
    int deletes = 0;
    QMenu* menu = nullptr;
    QString toolTip;
    QStringList toolTips; // every tool tip set, in order
    std::vector<Notification> notifications;

private:
    std::function<void()> m_onLeftClick;
    std::function<void()> m_onLost;
};

// A temporary world with the installed files, the per-user configuration ready
// to be filled, and a main window driven through a scripted prompter, a manual
// beat and a scripted tray.
class WindowFixture
{
public:
    explicit WindowFixture(bool trayAvailable = false);
    // A window with the given notification area (the desktop's, say) instead
    // of the scripted one; tray stays null.
    explicit WindowFixture(std::unique_ptr<tw::TrayIcon> ownTray);
    ~WindowFixture();

    // The per-user configuration (created from the installed template).
    tw::PowerClass& config() { return m_config; }
    void set(const QString& key, const QString& value) { m_config.WriteSetting(key, value); }
    QString get(const QString& key) const { return m_config.ReadSetting(key); }

    // The text of number n in the language the window will use.
    QString text(int n);
    // The messages shown so far, with the end-of-run message cut to its
    // first line (its counts follow after an empty line).
    QStringList messageHeads();

    // Creates the window (not yet started).
    tw::CTandemweaverDlg& window();
    // Creates the window and runs its start-up.
    tw::CTandemweaverDlg& start();

    // A folder below the temporary root, created.
    QString dir(const QString& relative) const;
    QString file(const QString& relative, const QByteArray& content, const QDateTime& modified) const;
    // Stores pairs of folders (relative to the root) as "Folders1"/"Folders2".
    void setPairs(const QList<QPair<QString, QString>>& pairs);
    QString historyText() const;

    TestEnvironment env;
    ScriptedPrompter prompter;
    ManualTicks* ticks = nullptr; // owned by the window
    ScriptedTray* tray = nullptr; // owned by the window

private:
    tw::PowerClass m_config;
    std::unique_ptr<tw::CTranslation> m_translation;
    std::unique_ptr<tw::CTandemweaverDlg> m_window;
    bool m_trayAvailable = false;
    std::unique_ptr<tw::TrayIcon> m_ownTray;
};

// A time the given number of hours before now.
QDateTime hoursAgo(int hours);
// A pair a -> b with n files newer on side a.
void newerFilesOnFirstSide(WindowFixture& f, int n);

} // namespace twtest

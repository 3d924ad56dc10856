#include "window/TrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tw {

namespace {
// How often a shown icon makes sure its notification area is still there.
constexpr int TrayCheckMs = 1000;
} // namespace

SystemTrayIcon::SystemTrayIcon() = default;
SystemTrayIcon::~SystemTrayIcon() = default;

bool SystemTrayIcon::Add(const QIcon& icon, QMenu* menu, std::function<void()> onLeftClick)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable() || IsShown())
        return false;
    if (!m_icon) {
        m_icon = std::make_unique<QSystemTrayIcon>();
        QObject::connect(
            m_icon.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason why) {
                // The context menu opens by itself; a left click (or a double click,
                // which starts with one) brings the window back.
                if ((why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) && m_onLeftClick)
                    m_onLeftClick();
            });
    }
    m_onLeftClick = std::move(onLeftClick);
    m_icon->setIcon(icon);
    m_icon->setContextMenu(menu);
    m_icon->setToolTip(m_toolTip);
    m_icon->show();
    if (!m_icon->isVisible())
        return false;
    // The desktop says nothing when its panel goes away: Qt drops the icon
    // but still counts it as shown, so the window would stay hidden for good.
    if (!m_trayCheck) {
        m_trayCheck = std::make_unique<QTimer>();
        m_trayCheck->setInterval(TrayCheckMs);
        QObject::connect(m_trayCheck.get(), &QTimer::timeout, [this] { checkTray(); });
    }
    m_trayCheck->start();
    return true;
}

void SystemTrayIcon::Delete()
{
    if (m_trayCheck)
        m_trayCheck->stop();
    if (m_icon)
        m_icon->hide();
}

void SystemTrayIcon::checkTray()
{
    if (!IsShown() || QSystemTrayIcon::isSystemTrayAvailable())
        return;
    Delete();
    if (m_onLost)
        m_onLost();
}

void SystemTrayIcon::SetOnLost(std::function<void()> onLost)
{
    m_onLost = std::move(onLost);
}

bool SystemTrayIcon::IsShown() const
{
    return m_icon && m_icon->isVisible();
}

void SystemTrayIcon::SetToolTip(const QString& text)
{
    m_toolTip = text;
    if (m_icon)
        m_icon->setToolTip(text);
}

bool SystemTrayIcon::ShowNotification(const QString& title, const QString& text)
{
    // Qt sends the message as a freedesktop notification over D-Bus where a
    // notification server runs, and draws a balloon of its own elsewhere.
    if (!IsShown() || !QSystemTrayIcon::supportsMessages())
        return false;
    m_icon->showMessage(title, text, m_icon->icon());
    return true;
}

} // namespace tw

#include "window/TrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace tw {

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
    return m_icon->isVisible();
}

void SystemTrayIcon::Delete()
{
    if (m_icon)
        m_icon->hide();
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

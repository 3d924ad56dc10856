#pragma once

#include <QIcon>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace tw {

// The program's icon in the notification area. Add fails, as the shell's icon
// add does, when there is no notification area or the icon is already there.
class TrayIcon
{
public:
    virtual ~TrayIcon() = default;
    // menu opens on a right click; onLeftClick runs on a left click.
    virtual bool Add(const QIcon& icon, QMenu* menu, std::function<void()> onLeftClick) = 0;
    virtual void Delete() = 0;
    virtual bool IsShown() const = 0;
    // Kept while the icon is away too, so the next Add shows the current text.
    virtual void SetToolTip(const QString& text) = 0;
    // A desktop notification from the icon; false when the icon is not shown
    // or the desktop cannot show one, so the caller can tell the user another way.
    virtual bool ShowNotification(const QString& title, const QString& text) = 0;
    // onLost runs when the notification area goes away while the icon is
    // shown (the panel ended or crashed), taking the icon with it.
    virtual void SetOnLost(std::function<void()> onLost) = 0;
};

// The desktop's notification area through QSystemTrayIcon.
class SystemTrayIcon : public TrayIcon
{
public:
    SystemTrayIcon();
    ~SystemTrayIcon() override;
    bool Add(const QIcon& icon, QMenu* menu, std::function<void()> onLeftClick) override;
    void Delete() override;
    bool IsShown() const override;
    void SetToolTip(const QString& text) override;
    bool ShowNotification(const QString& title, const QString& text) override;
    void SetOnLost(std::function<void()> onLost) override;

private:
    void checkTray();

    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QTimer> m_trayCheck;
    QString m_toolTip;
    std::function<void()> m_onLeftClick;
    std::function<void()> m_onLost;
};

} // namespace tw

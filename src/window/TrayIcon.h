#pragma once

#include <QIcon>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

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

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::function<void()> m_onLeftClick;
};

} // namespace tw

#pragma once

#include <QHash>
#include <QString>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace tw {

class CTranslation;

// The menu bar of the main window (File, Functions, Help) and the tray menu.
// Items are created once with their template texts and pictures; Relabel gives
// them the texts of the current language.
class MainMenus
{
public:
    explicit MainMenus(QWidget* owner);

    QMenuBar* Bar() const { return m_bar; }
    QMenu* TrayMenu() const { return m_trayMenu; }
    // The item of a command number (menu bar or tray menu); null when unknown.
    QAction* Action(int command) const;
    QMenu* Popup(int index) const; // 0 File, 1 Functions, 2 Help

    // Popup titles get their texts as they stand; every item gets two blanks
    // followed by its text. Every item is enabled afterwards.
    void Relabel(const CTranslation& translation);
    // Puts the template texts back on the tray menu, as a freshly loaded menu has.
    void ResetTrayMenu();
    // The tray menu's update pass when it opens.
    void LabelTrayMenu(const CTranslation& translation);

    // The resource path of a menu picture.
    static QString PicturePath(int picture);

private:
    QMenuBar* m_bar;
    QMenu* m_popups[3];
    QMenu* m_trayMenu;
    QHash<int, QAction*> m_actions;
    QHash<int, int> m_textNumbers;
};

} // namespace tw

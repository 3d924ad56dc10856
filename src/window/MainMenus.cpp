/*
 * Builds the menu bar and tray menu from a fixed table, keeping every action in one hash keyed by
 * command number so that callers and relabelling can find it. Construction adds the three popups,
 * then each table row as a separator or an action with its picture and template text, then
 * standard shortcuts, and finally disables the language item. Relabel later replaces the menu bar
 * texts through the text numbers recorded next to each action and enables those items. The four
 * tray actions get template texts from ResetTrayMenu and translated ones from LabelTrayMenu.
 */
#include "window/MainMenus.h"

#include <QKeySequence>
#include <utility>

#include "language/CTranslation.h"
#include "window/Commands.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace tw {

namespace {

struct MenuItem
{
    // Index into m_popups and PopupTitles: 0, 1 or 2.
    int popup;
    int command; // 0: separator
    // The number Relabel asks the translation for.
    int textNumber;
    // The number PicturePath turns into a resource path.
    int picture;
    // Shown until Relabel replaces it; null only on separator rows.
    const char* templateText;
};

// Menu 131 as the resource holds it.
const MenuItem MenuTable[] = {
    {0, CmdOpenProject, 630, 154, "&Open Synchronization Project"},
    {0, CmdSaveProject, 640, 155, "Sa&ve Synchronization Project"},
    {0, CmdSaveProjectAs, 650, 153, "Save Synchronization Project &As ..."},
    {0, 0, 0, 0, nullptr},
    {0, CmdMinimizeToTray, 205, 143, "&Minimize to Systray"},
    {0, CmdStartSynchronization, 210, 150, "&Start Synchronization now!"},
    {0, 0, 0, 0, nullptr},
    {0, CmdLanguageSelection, 215, 135, "&Language Selection"},
    {0, 0, 0, 0, nullptr},
    {0, CmdExit, 220, 139, "E&xit"},
    {1, CmdOptions, 405, 151, "&Options"},
    {1, 0, 0, 0, nullptr},
    {1, CmdEditPair, 1021, 151, "Edi&t Folder Pair ..."},
    {1, CmdFolder1Master, 700, 144, "Set Folder 1 as &Master"},
    {1, CmdFolder2Master, 705, 144, "Set Folder &2 as Master"},
    {1, CmdRemoveMaster, 710, 148, "&Remove Master Flag"},
    {1, 0, 0, 0, nullptr},
    {1, CmdShowHistory, 410, 149, "Show &History File"},
    {1, CmdPrintHistory, 600, 152, "&Print History File"},
    {1, CmdClearHistory, 415, 148, "&Delete History File"},
    {1, CmdShowVersions, 978, 149, "Show Previous &Versions"},
    {1, 0, 0, 0, nullptr},
    {1, CmdSynchronizationCheck, 420, 150, "Synchronization &Check"},
    {1, CmdUndoLastRun, 977, 148, "&Undo Last Run"},
    {2, CmdShowHelp, 255, 141, "Show &Help File"},
    {2, 0, 0, 0, nullptr},
    {2, CmdWebsite, 260, 142, "Go to Quillbrix &Website"},
    {2, CmdAbout, 265, 136, "&About..."},
};

struct PopupTitle
{
    int textNumber;
    const char* templateText;
};
// Indexed by MenuItem::popup, so the order must stay File, Functions, Help.
const PopupTitle PopupTitles[3] = {{200, "&File"}, {400, "Fun&ctions"}, {250, "&Help"}};

// The texts ResetTrayMenu puts back, before LabelTrayMenu translates them.
const char* const TrayRestoreTemplate = "Go to Quillbrix Tandemweaver &main screen";
const char* const TrayExitTemplate = "E&xit program (no more synchronization)";
const char* const TrayUndoTemplate = "&Undo Last Run";
const char* const TraySynchronizeTemplate = "&Synchronize now";

} // namespace

MainMenus::MainMenus(QWidget* owner) : m_bar(new QMenuBar(owner)), m_trayMenu(new QMenu(owner))
{
    for (int i = 0; i < 3; ++i)
        m_popups[i] = m_bar->addMenu(QString::fromLatin1(PopupTitles[i].templateText));
    for (const MenuItem& item : MenuTable) {
        QMenu* popup = m_popups[item.popup];
        // A command of 0 makes a separator, which gets no action and no text number, so Relabel
        // never sees it.
        if (!item.command) {
            popup->addSeparator();
            continue;
        }
        // One picture for both the ticked and the unticked state.
        QAction* action =
            popup->addAction(QIcon(PicturePath(item.picture)), QString::fromLatin1(item.templateText));
        // The command number travels with the action, so a triggered action tells which command it
        // is.
        action->setData(item.command);
        action->setIconVisibleInMenu(true);
        // Keyed by command, so a command listed twice would leave only its last action findable.
        m_actions.insert(item.command, action);
        m_textNumbers.insert(item.command, item.textNumber);
    }
    // The keys every desktop program answers to.
    const std::pair<int, QKeySequence> keys[] = {
        {CmdOpenProject, QKeySequence(QKeySequence::Open)},
        {CmdSaveProject, QKeySequence(QKeySequence::Save)},
        {CmdExit, QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {CmdStartSynchronization, QKeySequence(Qt::Key_F5)},
    };
    // A key is set only where the command has an action; value() gives null for any other command.
    for (const auto& [command, key] : keys)
        if (QAction* action = m_actions.value(command))
            action->setShortcut(key);
    // The template grays the language item until the texts are loaded.
    m_actions.value(CmdLanguageSelection)->setEnabled(false);

    // Tray actions start without text because ResetTrayMenu fills them just below. Having no text
    // numbers, they are left alone by Relabel.
    QAction* restore = m_trayMenu->addAction(QString());
    restore->setData(int(CmdTrayRestore));
    m_actions.insert(CmdTrayRestore, restore);
    QAction* synchronize = m_trayMenu->addAction(QString());
    synchronize->setData(int(CmdTraySynchronize));
    m_actions.insert(CmdTraySynchronize, synchronize);
    QAction* undo = m_trayMenu->addAction(QString());
    undo->setData(int(CmdTrayUndoLastRun));
    m_actions.insert(CmdTrayUndoLastRun, undo);
    QAction* exit = m_trayMenu->addAction(QString());
    exit->setData(int(CmdTrayExit));
    m_actions.insert(CmdTrayExit, exit);
    ResetTrayMenu();
}

QAction* MainMenus::Action(int command) const
{
    return m_actions.value(command, nullptr);
}

QMenu* MainMenus::Popup(int index) const
{
    // Any index outside 0 to 2 yields null.
    return index >= 0 && index < 3 ? m_popups[index] : nullptr;
}

void MainMenus::Relabel(const CTranslation& translation)
{
    for (int i = 0; i < 3; ++i)
        m_popups[i]->setTitle(translation.GetText(PopupTitles[i].textNumber));
    for (auto it = m_textNumbers.constBegin(); it != m_textNumbers.constEnd(); ++it) {
        QAction* action = m_actions.value(it.key());
        // The texts get two leading blanks and the items are enabled, which also ends the language
        // item's disabled start.
        action->setText(QStringLiteral("  ") + translation.GetText(it.value()));
        action->setEnabled(true);
    }
}

void MainMenus::ResetTrayMenu()
{
    m_actions.value(CmdTrayRestore)->setText(QString::fromLatin1(TrayRestoreTemplate));
    m_actions.value(CmdTrayExit)->setText(QString::fromLatin1(TrayExitTemplate));
    m_actions.value(CmdTrayUndoLastRun)->setText(QString::fromLatin1(TrayUndoTemplate));
    m_actions.value(CmdTraySynchronize)->setText(QString::fromLatin1(TraySynchronizeTemplate));
}

void MainMenus::LabelTrayMenu(const CTranslation& translation)
{
    // Translated texts, replacing the templates each time the tray menu opens.
    m_actions.value(CmdTrayRestore)->setText(translation.GetText(145));
    m_actions.value(CmdTrayExit)->setText(translation.GetText(150));
    m_actions.value(CmdTrayUndoLastRun)->setText(translation.GetText(977));
    m_actions.value(CmdTraySynchronize)->setText(translation.GetText(1018));
}

QString MainMenus::PicturePath(int picture)
{
    // For example, picture 154 gives ":/images/menu-154.png".
    return QStringLiteral(":/images/menu-%1.png").arg(picture);
}

} // namespace tw

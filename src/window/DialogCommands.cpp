// The folder, options, project and language commands of the main window; the
// work lies in their dialogs and command classes.
#include "window/CTandemweaverDlg.h"

#include "folders/gui/AddFolderCommand.h"
#include "folders/gui/EditPairCommand.h"
#include "folders/gui/FolderCommands.h"
#include "folders/gui/ProjectCommands.h"
#include "language/gui/CLanguageSelection.h"
#include "settings/gui/AutostartCommand.h"
#include "settings/gui/COptionsDlg.h"
#include "window/Commands.h"
#include "window/MainMenus.h"

#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

namespace tw {

namespace {
// Bundles references to the three folder lists, the list view and the configuration store, so each
// command works on the window's own state; a new bundle is made for every command.
FolderState folderState(CTandemweaverDlg& w)
{
    return FolderState{w.m_state.m_folders1, w.m_state.m_folders2, w.m_state.m_exceptions, *w.m_folderList,
                       w.m_config};
}
} // namespace

void CTandemweaverDlg::OnAddFolders()
{
    // The callback lets the command refresh the controls from the members while it runs;
    // FollowChanges afterwards re-reads the folder lists, so a new pair is watched too.
    AddFolderCommand(folderState(*this), m_state.m_options, commandUi(), [this] {
        TransferToControls();
    }).Run();
    FollowChanges();
}

void CTandemweaverDlg::OnEditPair()
{
    EditPairCommand(folderState(*this), m_state.m_options, commandUi()).Run();
}

void CTandemweaverDlg::ShowFolderListMenu(const QPoint& at)
{
    // A click outside any row shows no menu.
    QTreeWidgetItem* item = m_folderList->itemAt(at);
    if (!item)
        return;
    // The clicked row is selected first, so the menu's commands act on it.
    m_folderList->setCurrentItem(item);
    // Built once and reused; the edit and master entries are the main menus' own action objects.
    if (!m_folderMenu) {
        m_folderMenu = new QMenu(this);
        m_folderMenu->setObjectName(QStringLiteral("folderListMenu"));
        m_folderMenu->addAction(m_menus->Action(CmdEditPair));
        // This entry's text is set anew each time the menu shows, which relies on it staying
        // second in the menu's action list.
        QAction* remove = m_folderMenu->addAction(QString());
        remove->setObjectName(QStringLiteral("removeFromList"));
        // Goes through RunCommand, so a file error ends only the removal and is reported.
        connect(remove, &QAction::triggered, this, [this] { RunCommand([this] { OnRemoveFolders(); }); });
        m_folderMenu->addSeparator();
        for (int command : {CmdFolder1Master, CmdFolder2Master, CmdRemoveMaster})
            m_folderMenu->addAction(m_menus->Action(command));
    }
    // The remove button's text, in the language of the moment.
    m_folderMenu->actions().at(1)->setText(m_removeButton->text());
    // Not exec(): the menu must not hold the event loop, as no modal step
    // outside the prompter may.
    m_folderMenu->popup(m_folderList->viewport()->mapToGlobal(at));
}

void CTandemweaverDlg::OnRemoveFolders()
{
    FolderCommands(folderState(*this), commandUi()).RemoveFolders();
    FollowChanges();
}

void CTandemweaverDlg::OnSetFolder1Master()
{
    FolderCommands(folderState(*this), commandUi()).SetFolder1AsMaster();
}

void CTandemweaverDlg::OnSetFolder2Master()
{
    FolderCommands(folderState(*this), commandUi()).SetFolder2AsMaster();
}

void CTandemweaverDlg::OnRemoveMasterFlag()
{
    FolderCommands(folderState(*this), commandUi()).RemoveMasterFlag();
}

void CTandemweaverDlg::OnOptions()
{
    // The history folder and the version keeping come back through the reference and the pointer;
    // the dialog object is kept for the next opening.
    RunOptionsCommand(*m_optionsDlg, commandUi(), m_config, m_state.m_options, m_state.m_historyFolder,
                      &m_state.m_keepVersions);
    FollowChanges();
}

void CTandemweaverDlg::OnOpenProject()
{
    // Opening a project replaces the folder lists and the file name: the title shows the project's
    // name, and the watcher follows the lists just loaded.
    m_projects->OpenProject();
    showPlainTitle();
    FollowChanges();
}

void CTandemweaverDlg::OnOpenProjectFile(const QString& path)
{
    m_projects->OpenProjectFile(path);
    showPlainTitle();
    FollowChanges();
}

void CTandemweaverDlg::OnSaveProject()
{
    // Saving can give the project a file name, so the title is drawn again.
    m_projects->SaveProject();
    showPlainTitle();
}

void CTandemweaverDlg::OnSaveProjectAs()
{
    m_projects->SaveProjectAs();
    showPlainTitle();
}

void CTandemweaverDlg::OnLanguageSelection()
{
    // A new language relabels everything through the start-up sequence.
    if (SelectLanguage(m_config, commandUi()))
        OnInitDialog();
}

void CTandemweaverDlg::OnConfirmClicked()
{
    // The check box's state is taken into m_confirmWhenDone first, and the option update then
    // reads it.
    TransferFromControls();
    UpdateConfirmOption(m_state.m_confirmWhenDone, m_state.m_options, m_config, commandUi());
}

void CTandemweaverDlg::OnAutostartClicked()
{
    // Works from m_autostart as it stood before the click.
    ToggleAutostart(m_autostart, m_state.m_options, m_config, commandUi());
}

} // namespace tw

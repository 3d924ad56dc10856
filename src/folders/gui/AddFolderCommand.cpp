/*
 * Runs the add command: a type dialog chooses a local, excepted or FTP folder, the chosen first
 * side goes into a list and a newly appended tree row, and for a pair a second pass of the same
 * dialogs fills column 1 of that row and folders2. Every change to the lists is followed by Store,
 * which writes them out. A cancelled or refused second step takes the first side back again. Run
 * snapshots lists and row count first, so a FileError anywhere can restore them, rewrite the store
 * if it was already written, and report the error.
 */
#include "folders/gui/AddFolderCommand.h"

#include "folders/Entries.h"
#include "folders/gui/CAddFtp.h"
#include "folders/gui/CWhatFolderType.h"
#include "platform/FileError.h"
#include "platform/FileOperations.h"
#include "ui/Prompter.h"

#include <QDir>
#include <QTreeWidget>

namespace tw {

namespace {

// Appended to an FTP row's server and folder text, giving the row the "/..." ending that local
// entries carry.
const QString LocalSuffix = QStringLiteral("/...");

// What the command may change, so that a failure can put it back.
struct Snapshot
{
    QStringList folders1;
    QStringList folders2;
    QStringList exceptions;
    // Top-level row count when the snapshot was taken; Restore trims the list back to it.
    int rows = 0;

    explicit Snapshot(const FolderState& state)
        : folders1(state.folders1), folders2(state.folders2), exceptions(state.exceptions),
          rows(state.list.topLevelItemCount())
    {
    }

    // The command only appends rows, so removing what lies past the old end
    // restores the view.
    void Restore(const FolderState& state) const
    {
        state.folders1 = folders1;
        state.folders2 = folders2;
        state.exceptions = exceptions;
        // Rows are taken from the end until the old count is reached, e.g. rows 3 with 5 present
        // deletes items 4 and 3; takeTopLevelItem hands the item back, so it is deleted here.
        while (state.list.topLevelItemCount() > rows)
            delete state.list.takeTopLevelItem(state.list.topLevelItemCount() - 1);
    }
};

// The folder browser gives paths without a trailing "/" but for the root;
// one that has it anyway must not end up as ".../..." with a doubled "/".
QString withoutTrailingSlash(QString path)
{
    // The size check keeps a lone root "/" intact, while "/data//" becomes "/data".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

AddFolderCommand::AddFolderCommand(const FolderState& state, const QString& options, const CommandUi& ui,
                                   std::function<void()> showMembers)
    : m_state(state), m_options(options), m_ui(ui), m_showMembers(std::move(showMembers))
{
}

void AddFolderCommand::Run()
{
    // Taken before any dialog opens, so it holds the lists exactly as they were before the
    // command.
    const Snapshot before(m_state);
    try {
        CWhatFolderType typeDialog(m_ui.parent);
        CAddFtp ftpDialog(m_ui.prompter, m_ui.parent);
        RunSteps(typeDialog, ftpDialog);
    } catch (const FileError& error) {
        before.Restore(m_state);
        // The file is rewritten only if Store already wrote to it during this run, so the restored
        // lists replace what was written; a second failure is swallowed so the user sees the first
        // error.
        if (m_storeTouched) {
            try {
                WriteFolderLists(m_state);
            } catch (const FileError&) {
                // The first report says what is wrong with the file.
            }
        }
        m_ui.ReportFileError(error);
    }
}

bool AddFolderCommand::Show(CWhatFolderType& dialog)
{
    dialog.OnInitDialog();
    return m_ui.prompter.RunDialog(dialog);
}

bool AddFolderCommand::Show(CAddFtp& dialog)
{
    dialog.OnInitDialog();
    return m_ui.prompter.RunDialog(dialog);
}

std::optional<QString> ChooseLocalEntry(const CommandUi& ui, const QString& startFolder)
{
    const std::optional<QString> chosen = ui.prompter.ChooseFolder(ui.parent, ui.Text(95), startFolder);
    // A cancelled browser and an empty choice are both treated as no folder.
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    const QString path = withoutTrailingSlash(*chosen);
    try {
        // FormatLocalEntry throws EntryError for a path that cannot be stored; the user sees the
        // path and the reason, and the caller gets nothing, as on cancel.
        return FormatLocalEntry(path);
    } catch (const EntryError& error) {
        ui.prompter.Message(
            ui.parent, QStringLiteral("This folder cannot be added:\n%1\n\n%2").arg(path, error.message()),
            ui.Text(5), Prompter::Icon::Warning, Prompter::Buttons::Ok);
        return std::nullopt;
    }
}

std::optional<QString> AddFolderCommand::BrowseLocalEntry()
{
    return ChooseLocalEntry(m_ui, QDir::homePath());
}

void AddFolderCommand::RunSteps(CWhatFolderType& typeDialog, CAddFtp& ftpDialog)
{
    const bool fullPaths = ShowsFullPaths(m_options);

    typeDialog.SetTexts(m_ui.Text(85), m_ui.Text(90));
    // Only the first step is preset to a local folder; the second step reuses whatever type was
    // chosen here.
    typeDialog.SetSelectedType(CWhatFolderType::LocalFolder);
    typeDialog.SetSecondStep(false);
    if (!Show(typeDialog))
        return;

    switch (typeDialog.SelectedType()) {
    case CWhatFolderType::LocalFolder:
    case CWhatFolderType::ExceptedFolder: {
        const bool excepted = typeDialog.SelectedType() == CWhatFolderType::ExceptedFolder;
        const std::optional<QString> entry = BrowseLocalEntry();
        if (entry) {
            if (excepted) {
                m_state.exceptions.append(*entry);
                // An excepted folder gets a row with empty text, which ShowExceptedRow then fills
                // with the label and entry.
                ShowExceptedRow(*AppendRow(m_state.list, QString()), *entry, m_ui.Text(ExceptedRowLabel),
                                fullPaths, AddHeadLength);
            } else {
                m_state.folders1.append(*entry);
                AppendRow(m_state.list, RowText(*entry, fullPaths, AddHeadLength));
            }
            Store();
        }
        // An excepted choice always ends here with message 805, whether or not a folder was
        // picked, so it never reaches the second step.
        if (excepted) {
            m_ui.Inform(805);
            return;
        }
        if (!entry)
            return;
        break;
    }
    case CWhatFolderType::FtpFolder:
        if (!Show(ftpDialog))
            return;
        // The row shows server and folder, while folders1 gets the full entry the dialog
        // formatted, password included.
        AppendRow(m_state.list,
                  RowText(ftpDialog.Server() + QLatin1Char('/') + ftpDialog.Folder() + LocalSuffix, fullPaths,
                          AddHeadLength));
        m_state.folders1.append(ftpDialog.Entry());
        Store();
        break;
    default:
        return;
    }

    // Reached only once a first side has been appended and stored.
    RunSecondStep(typeDialog, ftpDialog);
}

void AddFolderCommand::RunSecondStep(CWhatFolderType& typeDialog, CAddFtp& ftpDialog)
{
    const bool fullPaths = ShowsFullPaths(m_options);

    // The preset type stays the one chosen in the first step.
    typeDialog.SetTexts(m_ui.Text(100), m_ui.Text(105));
    typeDialog.SetSecondStep(true);
    if (!Show(typeDialog)) {
        TakeBackFirstSide();
        return;
    }

    if (typeDialog.SelectedType() == CWhatFolderType::FtpFolder) {
        if (!Show(ftpDialog)) {
            TakeBackFirstSide();
            return;
        }
        SetLastRowSecondSide(RowText(ftpDialog.Server() + QLatin1Char('/') + ftpDialog.Folder() + LocalSuffix,
                                     fullPaths, AddHeadLength));
        m_state.folders2.append(ftpDialog.Entry());
    } else {
        const std::optional<QString> entry = BrowseLocalEntry();
        if (!entry) {
            TakeBackFirstSide();
            return;
        }
        // A pair of one folder with itself or with a folder inside it would
        // be refused by every run: refuse it here, where it can be corrected.
        const QString first = m_state.folders1.isEmpty() ? QString() : m_state.folders1.last();
        // Only a local first side is compared; a remote first side or none skips the overlap test.
        if (!IsRemoteEntry(first) && !first.isEmpty() &&
            FoldersOverlap(LocalEntryPath(first), LocalEntryPath(*entry))) {
            TakeBackFirstSide();
            m_ui.InformText(QStringLiteral("%1\n\n%2\n%3").arg(m_ui.Text(825), first, *entry));
            return;
        }
        SetLastRowSecondSide(RowText(*entry, fullPaths, AddHeadLength));
        m_state.folders2.append(*entry);
    }
    Store();
}

void AddFolderCommand::Store()
{
    // Set before writing, so even a write that throws makes Run rewrite the restored lists.
    m_storeTouched = true;
    WriteFolderLists(m_state);
}

void AddFolderCommand::TakeBackFirstSide()
{
    // The first side is taken to be the last row and the last folders1 entry, as RunSteps just
    // appended both.
    const int last = m_state.list.topLevelItemCount() - 1;
    if (last >= 0)
        delete m_state.list.takeTopLevelItem(last);
    if (m_showMembers)
        m_showMembers();
    if (!m_state.folders1.isEmpty())
        m_state.folders1.removeLast();
    Store();
}

void AddFolderCommand::SetLastRowSecondSide(const QString& text)
{
    const int last = m_state.list.topLevelItemCount() - 1;
    if (last < 0)
        return;
    QTreeWidgetItem* item = m_state.list.topLevelItem(last);
    // Column 1 holds the second side; column 0 keeps the first side set when the row was appended.
    item->setText(1, text);
    m_state.list.scrollToItem(item);
}

} // namespace tw

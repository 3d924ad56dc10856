/*
 * Edits the pair or excepted folder under the list's selection mark. Run maps the row to its entry
 * with RowToEntry over the excepted-row flags and goes to EditPair or EditException. EditPair
 * passes each side through EditSide, which reuses one type dialog and then either the FTP dialog
 * or the local folder chooser. It checks local sides for overlap, puts back the master markers,
 * and stores the lists. Store swaps the new lists in through FolderState's references and puts the
 * old ones back if writing throws; Run catches that FileError, and any thrown while a dialog is
 * set up, and reports it.
 */
#include "folders/gui/EditPairCommand.h"

#include "folders/Entries.h"
#include "folders/gui/AddFolderCommand.h"
#include "folders/gui/CAddFtp.h"
#include "folders/gui/CWhatFolderType.h"
#include "platform/FileError.h"
#include "platform/FileOperations.h"
#include "ui/Prompter.h"

#include <QDir>
#include <QFileInfo>
#include <QTreeWidget>

namespace tw {

namespace {

constexpr int NothingSelectedText = 1022;
constexpr int FirstStepUpperText = 85;
constexpr int FirstStepLowerText = 90;
constexpr int SecondStepUpperText = 100;
constexpr int SecondStepLowerText = 105;
constexpr int OverlapText = 825;

// Where the folder browser opens for a local side: the folder itself while it
// exists, else the nearest folder above it that does.
QString browseStart(const QString& entry)
{
    // An empty entry or a remote one has no local folder to start from.
    if (entry.isEmpty() || IsRemoteEntry(entry))
        return QDir::homePath();
    QString path = LocalEntryPath(entry);
    while (!path.isEmpty() && !QFileInfo(path).isDir()) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // Walks up one level at a time: "/a/gone/sub" with only "/a" existing becomes "/a/gone",
        // then "/a"; "/gone" becomes "/", and a path with no slash becomes empty, which falls back
        // to the home folder.
        path = slash < 0 ? QString() : slash == 0 ? QStringLiteral("/") : path.left(slash);
    }
    return path.isEmpty() ? QDir::homePath() : path;
}

} // namespace

EditPairCommand::EditPairCommand(const FolderState& state, const QString& options, const CommandUi& ui)
    : m_state(state), m_options(options), m_ui(ui)
{
}

void EditPairCommand::Run()
{
    const int row = SelectionMark(m_state.list);
    if (row < 0) {
        m_ui.Inform(NothingSelectedText);
        return;
    }
    // The excepted flags let RowToEntry tell whether the row is an exception and which list index
    // it stands for.
    const RowRef ref = RowToEntry(ExceptedRows(m_state.list), row);
    try {
        if (ref.isException)
            EditException(ref.index, row);
        else
            EditPair(ref.index, row);
    } catch (const FileError& error) {
        m_ui.ReportFileError(error);
    }
}

std::optional<QString> EditPairCommand::EditSide(CWhatFolderType& typeDialog, const QString& entry,
                                                 bool second)
{
    // The text numbers depend only on which side is edited; the same texts the add command's steps
    // use.
    typeDialog.SetTexts(m_ui.Text(second ? SecondStepUpperText : FirstStepUpperText),
                        m_ui.Text(second ? SecondStepLowerText : FirstStepLowerText));
    // An edited side stays a side: the excepted-folder choice is not offered.
    typeDialog.SetSecondStep(true);
    // The preset follows what the side holds now, so OK without a change keeps the side's kind.
    typeDialog.SetSelectedType(IsRemoteEntry(entry) ? CWhatFolderType::FtpFolder
                                                    : CWhatFolderType::LocalFolder);
    typeDialog.OnInitDialog();
    // A cancel in the type dialog ends the side with nothing, and EditPair then stores nothing.
    if (!m_ui.prompter.RunDialog(typeDialog))
        return std::nullopt;
    if (typeDialog.SelectedType() == CWhatFolderType::FtpFolder) {
        CAddFtp ftpDialog(m_ui.prompter, m_ui.parent);
        if (IsRemoteEntry(entry))
            ftpDialog.LoadEntry(entry);
        ftpDialog.OnInitDialog();
        if (!m_ui.prompter.RunDialog(ftpDialog))
            return std::nullopt;
        // Entry() is the text built by this dialog's OK, with the password protected.
        return ftpDialog.Entry();
    }
    // The chooser's own optional passes straight through, so its cancel also yields nothing.
    return ChooseLocalEntry(m_ui, browseStart(entry));
}

void EditPairCommand::EditPair(int index, int row)
{
    // value() gives an empty string for an index past a short list, so such a side starts from the
    // home folder.
    const QString old1 = m_state.folders1.value(index);
    const QString old2 = m_state.folders2.value(index);
    CWhatFolderType typeDialog(m_ui.parent);
    // The dialogs see the entry without its marker; the marker is added back after both sides are
    // chosen.
    std::optional<QString> side1 = EditSide(typeDialog, StripMasterMarker(old1), false);
    if (!side1)
        return;
    std::optional<QString> side2 = EditSide(typeDialog, StripMasterMarker(old2), true);
    if (!side2)
        return;
    // The same check as when a pair is added: a folder paired with itself or
    // with a folder inside it would be refused by every run.
    if (!IsRemoteEntry(*side1) && !IsRemoteEntry(*side2) &&
        FoldersOverlap(LocalEntryPath(*side1), LocalEntryPath(*side2))) {
        m_ui.InformText(QStringLiteral("%1\n\n%2\n%3").arg(m_ui.Text(OverlapText), *side1, *side2));
        return;
    }
    // Puts the marker back on the side that had it, so the edited pair keeps its master side.
    if (HasMasterMarker(old1))
        side1->prepend(MasterMarker);
    if (HasMasterMarker(old2))
        side2->prepend(MasterMarker);

    // Works on copies so the lists stay untouched until Store; short lists are padded with empty
    // strings first, e.g. index 3 and a second list of size 2 gets two appended, making index 3
    // valid.
    QStringList folders1 = m_state.folders1;
    QStringList folders2 = m_state.folders2;
    while (folders1.size() <= index)
        folders1.append(QString());
    while (folders2.size() <= index)
        folders2.append(QString());
    folders1[index] = *side1;
    folders2[index] = *side2;
    Store(folders1, folders2, m_state.exceptions);
    // The row may be missing; when present its columns get the shortened text and its tool tips
    // the full display text.
    if (QTreeWidgetItem* item = m_state.list.topLevelItem(row)) {
        const bool fullPaths = ShowsFullPaths(m_options);
        item->setText(0, RowText(EntryDisplayText(*side1, true), fullPaths, AddHeadLength));
        item->setText(1, RowText(EntryDisplayText(*side2, true), fullPaths, AddHeadLength));
        item->setToolTip(0, EntryDisplayText(*side1, true));
        item->setToolTip(1, EntryDisplayText(*side2, true));
    }
}

void EditPairCommand::EditException(int index, int row)
{
    // An excepted folder is always local, so only the folder chooser is offered.
    const std::optional<QString> chosen =
        ChooseLocalEntry(m_ui, browseStart(m_state.exceptions.value(index)));
    if (!chosen)
        return;
    QStringList exceptions = m_state.exceptions;
    // An index past the end of the list appends instead.
    if (index < exceptions.size())
        exceptions[index] = *chosen;
    else
        exceptions.append(*chosen);
    Store(m_state.folders1, m_state.folders2, exceptions);
    if (QTreeWidgetItem* item = m_state.list.topLevelItem(row))
        ShowExceptedRow(*item, *chosen, m_ui.Text(ExceptedRowLabel), ShowsFullPaths(m_options),
                        AddHeadLength);
}

void EditPairCommand::Store(const QStringList& folders1, const QStringList& folders2,
                            const QStringList& exceptions)
{
    // The members are references into the caller's lists, so these assignments change them; the
    // old contents are kept to undo that.
    const QStringList before1 = m_state.folders1;
    const QStringList before2 = m_state.folders2;
    const QStringList beforeExceptions = m_state.exceptions;
    m_state.folders1 = folders1;
    m_state.folders2 = folders2;
    m_state.exceptions = exceptions;
    try {
        WriteFolderLists(m_state);
    } catch (const FileError&) {
        m_state.folders1 = before1;
        m_state.folders2 = before2;
        m_state.exceptions = beforeExceptions;
        // Rethrown so Run reports it after the lists are back as they were.
        throw;
    }
}

} // namespace tw

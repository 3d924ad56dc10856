// The history commands of the Functions menu.
#include "window/CTandemweaverDlg.h"

#include "engine/PairMemory.h"

#include "folders/Entries.h"
#include "folders/gui/FolderRows.h"
#include "history/gui/HistoryCommands.h"
#include "language/TextFill.h"
#include "settings/Options.h"
#include "ui/OpenOnDesktop.h"
#include "versions/RunUndo.h"
#include "versions/VersionStore.h"

#include <QDir>
#include <QFileInfo>
#include <QTreeWidget>
#include <QUrl>

namespace tw {

// Each history command builds a short-lived HistoryCommands and hands it the history folder kept
// in the state.
void CTandemweaverDlg::OnShowHistory()
{
    HistoryCommands(m_prompter, m_translation, this).ShowHistory(m_state.m_historyFolder);
}

void CTandemweaverDlg::OnClearHistory()
{
    HistoryCommands(m_prompter, m_translation, this).ClearHistory(m_state.m_historyFolder);
}

void CTandemweaverDlg::OnPrintHistory()
{
    HistoryCommands(m_prompter, m_translation, this).PrintHistory(m_config, m_state.m_historyFolder);
}

void CTandemweaverDlg::OnUndoLastRun()
{
    // Files must not change under a run that is going.
    if (m_engine.m_syncRunning)
        return;
    const QString caption = m_translation.GetText(5);
    // An empty run id means there is no run to undo, so only message 981 is shown.
    const QString run = LastUndoableRun(m_state.m_historyFolder);
    if (run.isEmpty()) {
        m_prompter.Message(this, m_translation.GetText(981), caption, Prompter::Icon::Information,
                           Prompter::Buttons::Ok);
        return;
    }
    // The run's time, read from its id, goes into the confirmation question.
    const QString when = RunIdTime(run).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (m_prompter.Message(this, FillText(m_translation.GetText(982), {when}), caption,
                           Prompter::Icon::Question, Prompter::Buttons::YesNo) != Prompter::Answer::Yes)
        return;
    // Every first-side entry comes first, then every second-side entry, each with its master
    // marker removed. Two pairs therefore give four paths.
    QStringList sides;
    for (const QStringList* list : {&m_state.m_folders1, &m_state.m_folders2})
        for (const QString& entry : *list)
            sides << StripMasterMarker(entry);
    // The translation is handed over only when history writing is on; otherwise null is passed.
    const bool history = IsOptionOn(m_state.m_options, OptWriteHistory);
    const UndoOutcome outcome = UndoRun(m_state.m_historyFolder, run, sides, m_state.m_configuration, false,
                                        history ? &m_translation : nullptr);
    // An error stops here, before pair memory is touched or any counts are shown.
    if (!outcome.error.isEmpty()) {
        m_prompter.Message(this, FillText(m_translation.GetText(985), {outcome.error}), caption,
                           Prompter::Icon::Warning, Prompter::Buttons::Ok);
        return;
    }
    // Pair memory is forgotten only when at least one step was undone, since only then did files
    // change.
    if (outcome.undone() > 0)
        PairMemory::ForgetAll(m_state.m_configuration);
    const int leftAlone = outcome.count(UndoStep::Kind::LeftAlone);
    const int failed = outcome.count(UndoStep::Kind::Failed);
    // GetCountText picks among the listed text numbers by the three counts. The chosen text is
    // then filled with the same three counts as numbers.
    QString text =
        FillText(m_translation.GetCountText({984, 1067, 1068, 1069, 1070, 1067, 1068, 1069},
                                            {outcome.undone(), leftAlone, failed}),
                 {QString::number(outcome.undone()), QString::number(leftAlone), QString::number(failed)});
    // Each step that was left alone or failed adds a "file: reason" line below the summary.
    for (const UndoStep& step : outcome.steps)
        if (step.kind == UndoStep::Kind::LeftAlone || step.kind == UndoStep::Kind::Failed)
            text += QStringLiteral("\n") + step.file + QStringLiteral(": ") + step.reason;
    // A warning icon is used when any step was left alone or failed, and information otherwise.
    m_prompter.Message(this, text, caption,
                       leftAlone + failed > 0 ? Prompter::Icon::Warning : Prompter::Icon::Information,
                       Prompter::Buttons::Ok);
}

void CTandemweaverDlg::OnShowVersions()
{
    const QString caption = m_translation.GetText(5);
    // Negative when the list has no selection mark.
    const int row = SelectionMark(*m_folderList);
    // RowToEntry turns the visible row into an entry index, using which rows are excepted.
    const RowRef ref = row < 0 ? RowRef{} : RowToEntry(ExceptedRows(*m_folderList), row);
    // Excepted rows and rows beyond the shorter side list have no pair, so only message 987 is
    // shown.
    if (row < 0 || ref.isException ||
        ref.index >= qMin(m_state.m_folders1.size(), m_state.m_folders2.size())) {
        m_prompter.Message(this, m_translation.GetText(987), caption, Prompter::Icon::Information,
                           Prompter::Buttons::Ok);
        return;
    }
    QStringList kept; // the versions folders of the pair's local sides, first side first
    for (const QString& side : {m_state.m_folders1.at(ref.index), m_state.m_folders2.at(ref.index)}) {
        const QString entry = StripMasterMarker(side);
        if (IsRemoteEntry(entry))
            continue;
        // VersionPath is called with empty name parts and its last two characters are dropped. The
        // result counts only if it is an existing directory.
        const QString folder = VersionPath(LocalEntryPath(entry), QString(), QString()).chopped(2);
        if (QFileInfo(folder).isDir())
            kept << folder;
    }
    if (kept.isEmpty()) {
        m_prompter.Message(this, m_translation.GetText(983), caption, Prompter::Icon::Information,
                           Prompter::Buttons::Ok);
        return;
    }
    QString chosen = kept.first();
    // Only when both sides have a folder does the user choose. Answers 0 and 1 index kept; any
    // other answer, such as the third button, cancels.
    if (kept.size() == 2) {
        const QString question = text(1046) + QStringLiteral("\n\n") + text(60) + QStringLiteral(": ") +
                                 QDir::toNativeSeparators(kept.at(0)) + QLatin1Char('\n') + text(65) +
                                 QStringLiteral(": ") + QDir::toNativeSeparators(kept.at(1));
        const int side = m_prompter.Choose(this, question, caption, Prompter::Icon::Question,
                                           {text(1047), text(1048), text(186)});
        if (side != 0 && side != 1)
            return;
        chosen = kept.at(side);
    }
    OpenPathOnDesktop(commandUi(), chosen);
}

} // namespace tw

/*
 * Undoes a run from its journal. UndoRun takes the configuration's run lock, reads the named
 * journal, and looks for an undo of that run that stopped half-way and should be finished instead
 * of started again. It then checks that every journal involved was made with this configuration
 * and that each line stays inside the configuration's sides, and hands the work to Undoer. Undoer
 * takes the run's actions from last to first. Before each one it writes an intent line, and after
 * it either the reverse action it took or a finish line, so the undo can itself be undone or
 * resumed. A check walks the same path but moves nothing and writes nothing.
 */
#include "versions/RunUndo.h"

#include "history/History.h"
#include "language/CTranslation.h"
#include "language/TextFill.h"
#include "platform/FileError.h"
#include "platform/FileOperations.h"
#include "platform/RunLock.h"
#include "platform/Trash.h"
#include "remote/Ftp.h"
#include "remote/RemoteVersions.h"
#include "versions/RunJournal.h"
#include "versions/RunVersions.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace tw {

namespace {

// Line breaks become '?' so a file name or reason cannot split a history line; "a\nb" becomes
// "a?b".
QString oneLine(QString text)
{
    for (QChar& c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char('?');
    return text;
}

// Why an undo must not act on a line of the journal of runId; empty when it may.
QString lineProblem(const JournalEntry& e, const QString& runId, const QList<VersionSide>& sides)
{
    // A side matches on root and server; the user counts only for remote lines, because local
    // sides have none.
    const auto isSide = [&e](const VersionSide& side) {
        return side.root == e.root && side.server == e.server && (!e.remote() || side.user == e.user);
    };
    // A line naming no side of this configuration is refused, so an undo never touches a folder
    // outside the configuration's pairs.
    if (std::none_of(sides.cbegin(), sides.cend(), isSide))
        return QStringLiteral("it names %1, which is not a side of any pair of this configuration")
            .arg(e.remote() ? e.server + QLatin1Char('/') + e.root : e.root);
    if (!IsPlainRelativePath(e.relative))
        return QStringLiteral("its file %1 is not a plain path below its side").arg(e.relative);
    // The only place a run puts a previous version outside the trash: its versions folder under
    // the side's root, in a subfolder named after runId.
    const QString kept = VersionPath(e.root, runId, e.relative);
    // A local deletion that went to the desktop trash keeps its version in the trash; that is
    // accepted only when IsTrashedFile confirms the version and its note belong together.
    const bool inTrash = !e.remote() && e.action == JournalEntry::Action::Deleted && !e.trashInfo.isEmpty() &&
                         IsTrashedFile(e.version, e.trashInfo);
    // A new file has nothing to bring back, so a line of that kind carrying a version or a trash
    // note is refused.
    if (e.action == JournalEntry::Action::CopiedNew) {
        if (!e.version.isEmpty() || !e.trashInfo.isEmpty())
            return QStringLiteral("a new file with a previous version");
    } else if (!inTrash && (e.version != kept || !e.trashInfo.isEmpty())) {
        return QStringLiteral("its previous version %1 is not where the run keeps them").arg(e.version);
    }
    // The link checks below look at the local file system, so remote lines end here.
    if (e.remote())
        return QString();
    // Both the file's own path and, when a kept version lies outside the trash, its path in the
    // versions folder are checked, so no move follows a link or a file standing where a folder
    // should be.
    QString onTheWay = FirstNonFolderOnTheWay(e.root, e.relative);
    if (onTheWay.isEmpty() && !inTrash && e.action != JournalEntry::Action::CopiedNew)
        onTheWay = FirstNonFolderOnTheWay(e.root, VersionsFolderName + QLatin1Char('/') + runId +
                                                      QLatin1Char('/') + e.relative);
    if (!onTheWay.isEmpty())
        return QStringLiteral("%1 is a link or a file where a folder should be").arg(onTheWay);
    return QString();
}

// Carries out one undo, or its check, of one run and fills the caller's UndoOutcome as it goes.
// m_journal exists only when not checking.
class Undoer
{
public:
    Undoer(const QString& historyFolder, const QList<VersionSide>& sides, const QString& configuration,
           bool check, const CTranslation* texts, UndoOutcome& outcome)
        : m_historyFolder(historyFolder), m_configuration(configuration), m_sides(sides), m_check(check),
          m_texts(texts), m_outcome(outcome)
    {
    }

    // undone: the journal of the run to undo; resumed: an undo of it that
    // stopped half-way, to finish (null for a new undo).
    void run(const JournalContents& undone, const JournalContents* resumed)
    {
        // A real undo opens its journal first; if that fails, nothing has been touched yet and no
        // undo run is reported.
        if (!m_check) {
            const FileOutcome opened = resumed ? openResumed(*resumed) : openNew();
            if (!opened) {
                m_outcome.error = opened.reason();
                m_outcome.undoRunId.clear();
                return;
            }
            history(QStringLiteral("\n---\n") + FillText(text(970), {m_outcome.runId, HistoryTimestamp()}));
        } else if (resumed) {
            m_outcome.undoRunId = resumed->runId;
        }
        const QList<JournalEntry>& entries = undone.entries;
        // Actions are undone in the reverse of the order the run took them.
        for (qsizetype i = entries.size() - 1; i >= 0; --i) {
            // Steps the stopped undo finished are skipped. The step it was taking already has its
            // intent line, so it gets no new one and undo() looks for moves made before the stop.
            if (resumed && resumed->finished.contains(int(i)))
                continue;
            const bool inFlight = resumed && resumed->inFlight == int(i);
            if (!m_check && !inFlight) {
                const FileOutcome intended = m_journal->Intend(int(i));
                if (!intended) {
                    // Without the step written first, a stop could not be finished.
                    step(UndoStep::Kind::Failed, entries.at(i), intended.reason());
                    // The loop stops at the first intent line that cannot be written; the steps
                    // before it stay done.
                    break;
                }
            }
            // record() sets m_recorded when it writes the reverse action. A step that wrote none
            // gets a Finish line, so a resumed undo does not take it again.
            m_recorded = false;
            undo(entries.at(i), int(i), inFlight);
            if (!m_check && !m_recorded)
                keep(m_journal->Finish(int(i)));
        }
        if (!m_check) {
            // The End line marks the undo as over, so it is not picked up again as one to finish.
            keep(m_journal->End());
            const qint64 undone = m_outcome.undone();
            const qint64 leftAlone = m_outcome.count(UndoStep::Kind::LeftAlone);
            const qint64 failed = m_outcome.count(UndoStep::Kind::Failed);
            // Each count's noun in the form the count takes; the variants for
            // one failure count failures in words that fit any number.
            const QString ended = m_texts
                                      ? m_texts->GetCountText({976, 1063, 1064, 1065, 1066, 1063, 1064, 1065},
                                                              {undone, leftAlone, failed})
                                      : QString();
            history(FillText(ended, {HistoryTimestamp(), QString::number(undone), QString::number(leftAlone),
                                     QString::number(failed)}) +
                    QStringLiteral("\n---\n"));
            // A journal that ends up with no action is removed here, since there is nothing to
            // undo.
            m_journal->Close();
        }
        // Closes server connections the facts and moves of this undo opened.
        CloseFtpConnections();
    }

private:
    FileOutcome openNew()
    {
        // The undo gets a run id of its own, and its journal names the undone run,
        // m_outcome.runId, as the run it undoes.
        m_outcome.undoRunId = NewRunId(RunJournal::Folder(m_historyFolder));
        m_journal = std::make_unique<RunJournal>(m_historyFolder, m_outcome.undoRunId, m_outcome.runId,
                                                 m_configuration);
        return m_journal->Open();
    }

    // Keeps the stopped undo's id so keepAs paths match where it already moved files; Reopen is
    // given the number of actions that undo recorded.
    FileOutcome openResumed(const JournalContents& resumed)
    {
        m_outcome.undoRunId = resumed.runId;
        m_journal =
            std::make_unique<RunJournal>(m_historyFolder, resumed.runId, resumed.undoes, m_configuration);
        return m_journal->Reopen(int(resumed.entries.size()));
    }

    // Without translations every text is empty, and history() writes nothing anyway.
    QString text(int number) const
    {
        if (m_texts)
            return m_texts->GetText(number);
        return QString();
    }

    void history(const QString& line)
    {
        // A check and a call without texts leave the history file alone.
        if (!m_texts || m_check)
            return;
        try {
            AppendHistory(m_historyFolder, line);
        } catch (const FileError& error) {
            // Only the first history failure is kept, and the undo goes on after it.
            if (m_outcome.historyProblem.isEmpty())
                m_outcome.historyProblem = error.message();
        }
    }

    // Journal write failures are reported the same way as history failures: the first one is kept
    // and the undo continues.
    void keep(const FileOutcome& written)
    {
        if (!written && m_outcome.historyProblem.isEmpty())
            m_outcome.historyProblem = written.reason();
    }

    // The log-in of a line's server, as the configuration's sides give it; a
    // server none of them names is tried without a password.
    RemoteSide login(const JournalEntry& e) const
    {
        // Uses the configuration's password for a known server and user; anything else is tried
        // without one.
        const std::shared_ptr<const RemoteSide> known = SideLogin(m_sides, e.server, e.user);
        return known ? *known : MakeRemoteSide(e.server, e.user, QString(), QString());
    }

    // Only a remote lookup can leave the answer unknown; a local one always says whether the file
    // is there.
    FileFacts facts(const JournalEntry& e, const QString& path, bool* unknown = nullptr) const
    {
        if (unknown)
            *unknown = false;
        if (e.remote())
            return RemoteFileFacts(login(e), path, unknown);
        return LocalFileFacts(path);
    }

    FileOutcome move(const JournalEntry& e, const QString& from, const QString& to) const
    {
        if (e.remote())
            return MoveRemoteFile(login(e), from, to);
        // Looked at again right before the move: a folder swapped for a link
        // since the check must not lead outside the pair.
        const QString base = e.root.endsWith(QLatin1Char('/')) ? e.root : e.root + QLatin1Char('/');
        // Only paths below the side's root are checked again; a path outside it goes straight to
        // MoveLocalFile, which is given the root as well.
        if (from.startsWith(base)) {
            const QString onTheWay = FirstNonFolderOnTheWay(e.root, from.mid(base.size()));
            if (!onTheWay.isEmpty())
                return FileOutcome::Failed(
                    QStringLiteral("%1 is a link or a file where a folder should be").arg(onTheWay));
        }
        return MoveLocalFile(from, to, e.root);
    }

    void step(UndoStep::Kind kind, const JournalEntry& e, const QString& reason = QString())
    {
        // Every step is added to the outcome, whether or not history lines are written.
        m_outcome.steps << UndoStep{kind, e.shownFile(), reason};
        const QString file = oneLine(e.shownFile());
        switch (kind) {
        case UndoStep::Kind::Restored:
            history(HistoryTimestamp() + QLatin1Char(' ') + FillText(text(971), {file}));
            break;
        case UndoStep::Kind::Removed:
            history(HistoryTimestamp() + QLatin1Char(' ') + FillText(text(972), {file}));
            break;
        case UndoStep::Kind::PutBack:
            history(HistoryTimestamp() + QLatin1Char(' ') + FillText(text(973), {file}));
            break;
        case UndoStep::Kind::LeftAlone:
            history(HistoryTimestamp() + QLatin1Char(' ') + FillText(text(974), {file}));
            break;
        case UndoStep::Kind::Failed:
            history(HistoryTimestamp() + QLatin1Char(' ') + FillText(text(975), {file, oneLine(reason)}));
            break;
        }
    }

    // The reverse action goes into the undo's journal with step set to the undone line's index, so
    // a resumed undo knows it is done.
    void record(JournalEntry done, int index)
    {
        done.step = index;
        keep(m_journal->Append(done));
        m_recorded = true;
    }

    // A file is moved out of the way only when it is still exactly as it was
    // looked at; one edited in between goes back and is left alone.
    bool movedUnchanged(const JournalEntry& e, const FileFacts& looked, const QString& from,
                        const QString& to)
    {
        // Remote files are not compared after the move.
        if (e.remote())
            return true;
        // The file now at `to` is compared with the facts taken before the move; if it differs, it
        // is moved back to `from`, the result of that move is ignored, and false is returned.
        if (SameFileSameContent(LocalFileFacts(to), looked))
            return true;
        (void)move(e, to, from);
        return false;
    }

    void undo(const JournalEntry& e, int index, bool inFlight)
    {
        const QString path = e.path();
        bool unknown = false;
        // An unknown answer from a server fails the step instead of guessing whether the file is
        // there.
        const FileFacts now = facts(e, path, &unknown);
        if (unknown) {
            step(UndoStep::Kind::Failed, e,
                 QStringLiteral("the server did not say whether the file is there"));
            return;
        }
        // Remote times are compared only to the minute.
        const bool toTheMinute = e.remote();
        // What the undo removes or replaces is kept in the undo's own versions folder, so undoing
        // the undo can bring it back.
        const QString keepAs = VersionPath(e.root, m_outcome.undoRunId, e.relative);
        // done is the reverse action for the undo's journal; its before is the file as found now.
        JournalEntry done = e;
        done.version.clear();
        done.trashInfo.clear();
        done.before = now;
        switch (e.action) {
        case JournalEntry::Action::CopiedNew: {
            done.action = JournalEntry::Action::Deleted;
            done.version = keepAs;
            done.after = FileFacts();
            // In the step it was taking when it stopped: a file gone from its place but present at
            // keepAs was moved before the stop, so only the record is missing.
            if (inFlight && !now.exists && !keepAs.isEmpty()) {
                const FileFacts kept = facts(e, keepAs);
                if (kept.exists) { // moved before the stop
                    if (!m_check) {
                        done.before = kept;
                        record(done, index);
                    }
                    step(UndoStep::Kind::Removed, e);
                    return;
                }
            }
            if (!now.exists) {
                step(UndoStep::Kind::LeftAlone, e, QStringLiteral("it is no longer there"));
                return;
            }
            // A file that differs from what the run left is the user's, and it is left in place.
            if (!SameFacts(now, e.after, toTheMinute)) {
                step(UndoStep::Kind::LeftAlone, e, QStringLiteral("it was changed after the run"));
                return;
            }
            if (m_check) {
                step(UndoStep::Kind::Removed, e);
                return;
            }
            // A new file is never deleted outright; it moves to keepAs and the journal records it
            // as Deleted.
            const FileOutcome moved = move(e, path, keepAs);
            if (!moved) {
                step(UndoStep::Kind::Failed, e, moved.reason());
                return;
            }
            if (!movedUnchanged(e, now, path, keepAs)) {
                step(UndoStep::Kind::LeftAlone, e, QStringLiteral("it was changed after the run"));
                return;
            }
            record(done, index);
            step(UndoStep::Kind::Removed, e);
            return;
        }
        // Restoring takes two moves: the file as the run left it goes to keepAs, then the run's
        // previous version comes back into place.
        case JournalEntry::Action::Overwrote: {
            done.action = JournalEntry::Action::Overwrote;
            done.version = keepAs;
            const FileFacts old = facts(e, e.version);
            if (inFlight) {
                const FileFacts kept = facts(e, keepAs);
                // Both moves happened before the stop: keepAs and the file's place are both filled
                // and the previous version is gone, so only the record is written.
                if (kept.exists && now.exists && !old.exists) { // both moves made before the stop
                    if (!m_check) {
                        done.before = kept;
                        done.after = now;
                        record(done, index);
                    }
                    step(UndoStep::Kind::Restored, e);
                    return;
                }
                // Only the first move happened: the previous version is still there and the place
                // is empty, so just the second move is made.
                if (kept.exists && !now.exists && old.exists) { // stopped between the two moves
                    if (m_check) {
                        step(UndoStep::Kind::Restored, e);
                        return;
                    }
                    const FileOutcome moved = move(e, e.version, path);
                    if (!moved) {
                        step(UndoStep::Kind::Failed, e, moved.reason());
                        return;
                    }
                    done.before = kept;
                    done.after = facts(e, path);
                    record(done, index);
                    step(UndoStep::Kind::Restored, e);
                    return;
                }
            }
            // Anything other than the exact file the run wrote is left alone.
            if (!now.exists || !SameFacts(now, e.after, toTheMinute)) {
                step(UndoStep::Kind::LeftAlone, e,
                     now.exists ? QStringLiteral("it was changed after the run")
                                : QStringLiteral("it is no longer there"));
                return;
            }
            if (!old.exists) {
                step(UndoStep::Kind::Failed, e,
                     QStringLiteral("its previous version %1 is gone").arg(e.version));
                return;
            }
            if (m_check) {
                step(UndoStep::Kind::Restored, e);
                return;
            }
            FileOutcome moved = move(e, path, keepAs);
            if (moved && !movedUnchanged(e, now, path, keepAs)) {
                step(UndoStep::Kind::LeftAlone, e, QStringLiteral("it was changed after the run"));
                return;
            }
            // If the previous version cannot be moved back, the file is returned from keepAs, so
            // the place is never left empty by a failed step.
            if (moved) {
                moved = move(e, e.version, path);
                if (!moved)
                    (void)move(e, keepAs, path); // the file as the run left it stays
            }
            if (!moved) {
                step(UndoStep::Kind::Failed, e, moved.reason());
                return;
            }
            done.after = facts(e, path);
            record(done, index);
            step(UndoStep::Kind::Restored, e);
            return;
        }
        // Undoing a deletion puts the file back from the versions folder or the trash; the undo's
        // journal records that as a new file.
        case JournalEntry::Action::Deleted: {
            done.action = JournalEntry::Action::CopiedNew;
            done.before = FileFacts();
            const FileFacts old = facts(e, e.version);
            // The file is back and its kept copy is gone, so it was put back before the stop; the
            // trash note is removed and the action recorded.
            if (inFlight && now.exists && !old.exists) { // put back before the stop
                if (!m_check) {
                    if (!e.trashInfo.isEmpty())
                        QFile::remove(e.trashInfo);
                    done.after = now;
                    record(done, index);
                }
                step(UndoStep::Kind::PutBack, e);
                return;
            }
            // A file made since the run is never overwritten.
            if (now.exists) {
                step(UndoStep::Kind::LeftAlone, e,
                     QStringLiteral("a file of that name was made after the run"));
                return;
            }
            if (!old.exists) {
                step(UndoStep::Kind::Failed, e,
                     QStringLiteral("it is no longer in %1")
                         .arg(e.trashInfo.isEmpty() ? QStringLiteral("the versions folder")
                                                    : QStringLiteral("the trash")));
                return;
            }
            if (m_check) {
                step(UndoStep::Kind::PutBack, e);
                return;
            }
            const FileOutcome moved = move(e, e.version, path);
            if (!moved) {
                step(UndoStep::Kind::Failed, e, moved.reason());
                return;
            }
            // Once the file has left the trash, the trash's note about it is removed.
            if (!e.trashInfo.isEmpty())
                QFile::remove(e.trashInfo);
            done.after = facts(e, path);
            record(done, index);
            step(UndoStep::Kind::PutBack, e);
            return;
        }
        }
    }

    QString m_historyFolder;
    QString m_configuration;
    QList<VersionSide> m_sides;
    bool m_check;
    const CTranslation* m_texts;
    UndoOutcome& m_outcome;
    std::unique_ptr<RunJournal> m_journal;
    bool m_recorded = false;
};

} // namespace

int UndoOutcome::count(UndoStep::Kind kind) const
{
    int n = 0;
    for (const UndoStep& s : steps)
        if (s.kind == kind)
            ++n;
    return n;
}

int UndoOutcome::undone() const
{
    // Counts the steps that changed a file; LeftAlone and Failed steps are not included.
    return count(UndoStep::Kind::Restored) + count(UndoStep::Kind::Removed) + count(UndoStep::Kind::PutBack);
}

// Journals are read newest first; the first that holds actions, cannot be read, or is an
// unfinished undo is returned. Readable journals with no actions are passed over.
QString LastUndoableRun(const QString& historyFolder)
{
    const QStringList runs = JournalRuns(historyFolder);
    for (qsizetype i = runs.size() - 1; i >= 0; --i) {
        const JournalContents contents = ReadJournal(RunJournal::PathOf(historyFolder, runs.at(i)));
        // A damaged journal is still the last run: undo says what is wrong with it.
        if (!contents.entries.isEmpty() || !contents.error.isEmpty() || contents.unfinishedUndo())
            return runs.at(i);
    }
    return QString();
}

UndoOutcome UndoRun(const QString& historyFolder, const QString& runId, const QStringList& sides,
                    const QString& configuration, bool check, const CTranslation* texts)
{
    UndoOutcome outcome;
    outcome.runId = runId;
    // Never at the same time as a run or another undo of the configuration.
    QString holder;
    // A check changes nothing, so it takes no lock.
    const std::unique_ptr<RunLock> runLock = check ? nullptr : RunLock::Take(configuration, &holder);
    if (!check && !runLock) {
        outcome.busy = true;
        outcome.error = QStringLiteral("another run of this configuration is going (%1); nothing was changed")
                            .arg(holder);
        return outcome;
    }
    const QString path = RunJournal::PathOf(historyFolder, runId);
    // A run id containing '/' is refused along with missing journals, so the id is only ever used
    // as a name inside the journals folder.
    if (runId.isEmpty() || runId.contains(QLatin1Char('/')) || !QFileInfo(path).isFile()) {
        outcome.error = runId.isEmpty() ? QStringLiteral("there is no run that can be undone")
                                        : QStringLiteral("there is no journal of the run %1").arg(runId);
        return outcome;
    }
    const auto read = [&](const QString& id) {
        JournalContents contents = ReadJournal(RunJournal::PathOf(historyFolder, id));
        // A journal whose first line names a different run than its file name is refused.
        if (contents.error.isEmpty() && contents.runId != id)
            contents.error = QStringLiteral("the journal %1 names another run (%2); nothing was changed")
                                 .arg(RunJournal::PathOf(historyFolder, id), contents.runId);
        return contents;
    };
    JournalContents named = read(runId);
    if (!named.error.isEmpty()) {
        outcome.error = named.error;
        return outcome;
    }
    // Named an undo that stopped half-way, or a run that such an undo was
    // undoing: that undo is finished, the run is not undone twice.
    std::optional<JournalContents> resumed;
    // Naming the stopped undo itself resumes it directly.
    if (named.unfinishedUndo()) {
        resumed = named;
    } else {
        // Run ids are compared as text. Only journals listed after runId are looked at, newest
        // first, and the search stops at the first id not greater than runId.
        const QStringList runs = JournalRuns(historyFolder);
        for (qsizetype i = runs.size() - 1; i >= 0 && !resumed; --i) {
            if (runs.at(i) <= runId)
                break;
            JournalContents later = read(runs.at(i));
            if (later.unfinishedUndo() && later.undoes == runId)
                resumed = later;
        }
    }
    JournalContents undone;
    // When the named journal is the stopped undo, its actions are not undone; the run it was
    // undoing is read and finished instead.
    if (resumed && resumed->runId == runId) {
        undone = read(resumed->undoes);
        if (!undone.error.isEmpty()) {
            outcome.error = undone.error;
            return outcome;
        }
    } else {
        undone = named;
    }
    // From here, outcome.runId names the run being undone, not the undo that was resumed.
    outcome.runId = undone.runId;
    // Both the undone run and any resumed undo must have been made with this configuration; a
    // journal that names none passes.
    for (const JournalContents* journal : {&undone, resumed ? &*resumed : nullptr}) {
        if (journal && !journal->configuration.isEmpty() && journal->configuration != configuration) {
            outcome.error =
                QStringLiteral("the run %1 was made with the configuration %2, not with %3; nothing "
                               "was changed")
                    .arg(journal->runId, journal->configuration, configuration);
            return outcome;
        }
    }
    // An undo is a run of its own: its servers are read, and their passwords
    // revealed, once for it.
    ServerSides servers;
    QList<VersionSide> known;
    for (const QString& entry : sides)
        known << VersionSide::Of(entry, servers);
    QStringList problems;
    // Every line is checked before anything moves, and a single problem refuses the whole undo.
    // Problems are numbered from 1, so the third line appears as "action 3".
    for (qsizetype i = 0; i < undone.entries.size(); ++i) {
        const QString problem = lineProblem(undone.entries.at(i), undone.runId, known);
        if (!problem.isEmpty())
            problems << QStringLiteral("action %1 (%2): %3")
                            .arg(i + 1)
                            .arg(oneLine(undone.entries.at(i).shownFile()), problem);
    }
    if (!problems.isEmpty()) {
        outcome.error =
            QStringLiteral("the journal of the run %1 reaches outside its pairs; nothing was changed: %2")
                .arg(undone.runId, problems.join(QStringLiteral("; ")));
        return outcome;
    }
    Undoer(historyFolder, known, configuration, check, texts, outcome)
        .run(undone, resumed ? &*resumed : nullptr);
    return outcome;
}

} // namespace tw

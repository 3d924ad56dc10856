#include "versions/RunUndo.h"

#include "history/History.h"
#include "language/CTranslation.h"
#include "platform/FileError.h"
#include "remote/Ftp.h"
#include "remote/RemoteVersions.h"
#include "versions/RunJournal.h"
#include "versions/RunVersions.h"

#include <QFile>

namespace tw {

namespace {

// A text of the language file with "%s" places filled in order.
QString filled(const QString& format, const QStringList& values)
{
    QString result;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format.at(i) == QLatin1Char('%') && i + 1 < format.size() &&
            format.at(i + 1) == QLatin1Char('s')) {
            result += values.value(next++);
            ++i;
            continue;
        }
        result += format.at(i);
    }
    return result;
}

QString oneLine(QString text)
{
    for (QChar& c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char('?');
    return text;
}

class Undoer
{
public:
    Undoer(const QString& historyFolder, const QStringList& sides, bool check, const CTranslation* texts,
           UndoOutcome& outcome)
        : m_historyFolder(historyFolder), m_check(check), m_texts(texts), m_outcome(outcome)
    {
        for (const QString& entry : sides)
            m_sides << VersionSide::Of(entry);
    }

    void run(const QList<JournalEntry>& entries)
    {
        if (!m_check) {
            m_outcome.undoRunId = NewRunId(RunJournal::Folder(m_historyFolder));
            m_journal = std::make_unique<RunJournal>(m_historyFolder, m_outcome.undoRunId, m_outcome.runId);
            const FileOutcome opened = m_journal->Open();
            if (!opened) {
                m_outcome.error = opened.reason();
                m_outcome.undoRunId.clear();
                return;
            }
            history(QStringLiteral("\n---\n") + filled(text(970), {m_outcome.runId, HistoryTimestamp()}));
        }
        for (qsizetype i = entries.size() - 1; i >= 0; --i)
            undo(entries.at(i));
        if (!m_check) {
            history(filled(text(976), {HistoryTimestamp(), QString::number(m_outcome.undone()),
                                       QString::number(m_outcome.count(UndoStep::Kind::LeftAlone)),
                                       QString::number(m_outcome.count(UndoStep::Kind::Failed))}) +
                    QStringLiteral("\n---\n"));
            m_journal->Close();
        }
        CloseFtpConnections();
    }

private:
    QString text(int number) const
    {
        if (m_texts)
            return m_texts->GetText(number);
        return QString();
    }

    void history(const QString& line)
    {
        if (!m_texts || m_check)
            return;
        try {
            AppendHistory(m_historyFolder, line);
        } catch (const FileError& error) {
            if (m_outcome.historyProblem.isEmpty())
                m_outcome.historyProblem = error.message();
        }
    }

    QString password(const JournalEntry& e) const { return SidePassword(m_sides, e.server, e.user); }

    FileFacts facts(const JournalEntry& e, const QString& path, bool* unknown = nullptr) const
    {
        if (unknown)
            *unknown = false;
        if (e.remote())
            return RemoteFileFacts(e.server, e.user, password(e), path, unknown);
        return LocalFileFacts(path);
    }

    FileOutcome move(const JournalEntry& e, const QString& from, const QString& to) const
    {
        if (e.remote())
            return MoveRemoteFile(e.server, e.user, password(e), from, to);
        return MoveLocalFile(from, to);
    }

    void step(UndoStep::Kind kind, const JournalEntry& e, const QString& reason = QString())
    {
        m_outcome.steps << UndoStep{kind, e.shownFile(), reason};
        const QString file = oneLine(e.shownFile());
        switch (kind) {
        case UndoStep::Kind::Restored:
            history(HistoryTimestamp() + QLatin1Char(' ') + filled(text(971), {file}));
            break;
        case UndoStep::Kind::Removed:
            history(HistoryTimestamp() + QLatin1Char(' ') + filled(text(972), {file}));
            break;
        case UndoStep::Kind::PutBack:
            history(HistoryTimestamp() + QLatin1Char(' ') + filled(text(973), {file}));
            break;
        case UndoStep::Kind::LeftAlone:
            history(HistoryTimestamp() + QLatin1Char(' ') + filled(text(974), {file}));
            break;
        case UndoStep::Kind::Failed:
            history(HistoryTimestamp() + QLatin1Char(' ') + filled(text(975), {file, oneLine(reason)}));
            break;
        }
    }

    void record(const JournalEntry& e)
    {
        const FileOutcome written = m_journal->Append(e);
        if (!written && m_outcome.historyProblem.isEmpty())
            m_outcome.historyProblem = written.reason();
    }

    void undo(const JournalEntry& e)
    {
        const QString path = e.path();
        bool unknown = false;
        const FileFacts now = facts(e, path, &unknown);
        if (unknown) {
            step(UndoStep::Kind::Failed, e,
                 QStringLiteral("the server did not say whether the file is there"));
            return;
        }
        const bool toTheMinute = e.remote();
        JournalEntry done = e;
        done.version.clear();
        done.trashInfo.clear();
        done.before = now;
        switch (e.action) {
        case JournalEntry::Action::CopiedNew: {
            if (!now.exists) {
                step(UndoStep::Kind::LeftAlone, e, QStringLiteral("it is no longer there"));
                return;
            }
            if (!SameFacts(now, e.after, toTheMinute)) {
                step(UndoStep::Kind::LeftAlone, e, QStringLiteral("it was changed after the run"));
                return;
            }
            if (m_check) {
                step(UndoStep::Kind::Removed, e);
                return;
            }
            done.action = JournalEntry::Action::Deleted;
            done.version = VersionPath(e.root, m_outcome.undoRunId, e.relative);
            const FileOutcome moved = move(e, path, done.version);
            if (!moved) {
                step(UndoStep::Kind::Failed, e, moved.reason());
                return;
            }
            done.after = FileFacts();
            record(done);
            step(UndoStep::Kind::Removed, e);
            return;
        }
        case JournalEntry::Action::Overwrote: {
            if (!now.exists || !SameFacts(now, e.after, toTheMinute)) {
                step(UndoStep::Kind::LeftAlone, e,
                     now.exists ? QStringLiteral("it was changed after the run")
                                : QStringLiteral("it is no longer there"));
                return;
            }
            if (!facts(e, e.version).exists) {
                step(UndoStep::Kind::Failed, e,
                     QStringLiteral("its previous version %1 is gone").arg(e.version));
                return;
            }
            if (m_check) {
                step(UndoStep::Kind::Restored, e);
                return;
            }
            done.action = JournalEntry::Action::Overwrote;
            done.version = VersionPath(e.root, m_outcome.undoRunId, e.relative);
            FileOutcome moved = move(e, path, done.version);
            if (moved) {
                moved = move(e, e.version, path);
                if (!moved)
                    (void)move(e, done.version, path); // the file as the run left it stays
            }
            if (!moved) {
                step(UndoStep::Kind::Failed, e, moved.reason());
                return;
            }
            done.after = facts(e, path);
            record(done);
            step(UndoStep::Kind::Restored, e);
            return;
        }
        case JournalEntry::Action::Deleted: {
            if (now.exists) {
                step(UndoStep::Kind::LeftAlone, e,
                     QStringLiteral("a file of that name was made after the run"));
                return;
            }
            if (!facts(e, e.version).exists) {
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
            if (!e.trashInfo.isEmpty())
                QFile::remove(e.trashInfo);
            done.action = JournalEntry::Action::CopiedNew;
            done.before = FileFacts();
            done.after = facts(e, path);
            record(done);
            step(UndoStep::Kind::PutBack, e);
            return;
        }
        }
    }

    QString m_historyFolder;
    bool m_check;
    const CTranslation* m_texts;
    UndoOutcome& m_outcome;
    QList<VersionSide> m_sides;
    std::unique_ptr<RunJournal> m_journal;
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
    return count(UndoStep::Kind::Restored) + count(UndoStep::Kind::Removed) + count(UndoStep::Kind::PutBack);
}

QString LastUndoableRun(const QString& historyFolder)
{
    const QStringList runs = JournalRuns(historyFolder);
    for (qsizetype i = runs.size() - 1; i >= 0; --i) {
        const JournalContents contents = ReadJournal(RunJournal::PathOf(historyFolder, runs.at(i)));
        // A damaged journal is still the last run: undo says what is wrong with it.
        if (!contents.entries.isEmpty() || !contents.error.isEmpty())
            return runs.at(i);
    }
    return QString();
}

UndoOutcome UndoRun(const QString& historyFolder, const QString& runId, const QStringList& sides, bool check,
                    const CTranslation* texts)
{
    UndoOutcome outcome;
    outcome.runId = runId;
    const QString path = RunJournal::PathOf(historyFolder, runId);
    if (runId.isEmpty() || runId.contains(QLatin1Char('/')) || !QFile::exists(path)) {
        outcome.error = runId.isEmpty() ? QStringLiteral("there is no run that can be undone")
                                        : QStringLiteral("there is no journal of the run %1").arg(runId);
        return outcome;
    }
    const JournalContents contents = ReadJournal(path);
    if (!contents.error.isEmpty()) {
        outcome.error = contents.error;
        return outcome;
    }
    Undoer(historyFolder, sides, check, texts, outcome).run(contents.entries);
    return outcome;
}

} // namespace tw

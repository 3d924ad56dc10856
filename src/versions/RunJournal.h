#pragma once

#include "platform/FileOutcome.h"
#include "platform/SecretProtection.h"
#include "versions/VersionStore.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace tw {

// One thing a run did to a file, with what it takes to do it the other way.
struct JournalEntry
{
    enum class Action { CopiedNew, Overwrote, Deleted };
    Action action = Action::CopiedNew;
    // Where the file is: a local side (server empty), or a folder on a server
    // (server text and user as the entry has them; never the password).
    QString server;
    QString user;
    QString root;     // the side's folder: a local path, or the folder below the login folder
    QString relative; // the file below root
    FileFacts before; // Overwrote, Deleted
    FileFacts after;  // CopiedNew, Overwrote
    // Where the previous version went (Overwrote, Deleted): a local path, or a
    // path below the login folder of the server.
    QString version;
    // A local deletion in the desktop trash: the trash's note to remove when
    // the file goes back.
    QString trashInfo;
    // In an undo's journal: the line of the undone run's journal this action
    // undid (counted from 0 over its actions); -1 in a run's journal.
    int step = -1;

    bool remote() const { return !server.isEmpty(); }
    // The file as the user knows it: a local path, or "<server>/<folder>/<path>".
    QString shownFile() const;
    QString path() const; // the local path, or the path below the login folder
};

// The journal of one run: a small text file beside the history file, one line
// per action, each appended with one write as the run goes, so a run that
// is killed leaves a journal that is valid up to its last action. Every line
// carries a checksum keyed with the user's secret key; a line cut short by a
// crash is the journal's end. The first line names the run, the run it
// undoes (for an undo) and the configuration the run was made with.
//
// An undo also writes, before each step it takes, which line of the undone
// run it is about to undo, then the action it took (or that it took none),
// and a last line when it is over: an undo that was stopped half-way is
// finished from there by the next undo, never started again.
class RunJournal
{
public:
    // The folder of the journals beside the history file of historyFolder.
    static QString Folder(const QString& historyFolder);
    static QString PathOf(const QString& historyFolder, const QString& runId);

    // undoes: the run this one undoes, empty for a synchronization.
    // configuration: the configuration (or project) file the run was made with.
    RunJournal(const QString& historyFolder, const QString& runId, const QString& undoes = QString(),
               const QString& configuration = QString());
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // Creates the file with its first line; fails when it exists.
    FileOutcome Open();
    // Opens an undo's journal that an interrupted undo left, to go on with it.
    FileOutcome Reopen(int actions);
    FileOutcome Append(const JournalEntry& entry);
    // An undo's steps: the one about to be taken, one that ended without an
    // action, and the end of the undo.
    FileOutcome Intend(int step);
    FileOutcome Finish(int step);
    FileOutcome End();
    // A journal that holds no action is removed: there is nothing to undo.
    void Close();
    const QString& RunId() const { return m_runId; }
    int Count() const { return m_count; }

private:
    FileOutcome writeLine(const QString& fields);

    QString m_path;
    QString m_runId;
    QString m_undoes;
    QString m_configuration;
    std::unique_ptr<KeyedChecksum> m_checksum;
    int m_fd = -1;
    int m_count = 0;
};

struct JournalContents
{
    QString runId;
    QString undoes;
    QString configuration; // empty in journals of earlier versions, which name none
    QList<JournalEntry> entries;
    // An undo's progress: the steps it finished, the one it was taking when
    // it stopped (-1: none), and whether it came to its end.
    QSet<int> finished;
    int inFlight = -1;
    bool ended = false;
    QString error; // why the journal cannot be used; empty when it can

    bool isUndo() const { return !undoes.isEmpty(); }
    bool unfinishedUndo() const { return isUndo() && !ended && error.isEmpty(); }
};
JournalContents ReadJournal(const QString& path);

// The runs that have a journal in the history folder, oldest first.
QStringList JournalRuns(const QString& historyFolder);
// Of those, the ones made with configuration (and those of earlier versions,
// which name none).
QStringList JournalRunsOf(const QString& historyFolder, const QString& configuration);

// Removes the journals older than the retention allows; returns the ones
// removed, read before they went, so their remote versions can be removed too.
QList<JournalContents> PruneJournals(const QString& historyFolder, const VersionRetention& retention,
                                     const QDateTime& now = QDateTime::currentDateTime());

} // namespace tw

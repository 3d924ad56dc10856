#pragma once

#include "platform/FileOutcome.h"
#include "versions/VersionStore.h"

#include <QList>
#include <QString>
#include <QStringList>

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

    bool remote() const { return !server.isEmpty(); }
    // The file as the user knows it: a local path, or "<server>/<folder>/<path>".
    QString shownFile() const;
    QString path() const; // the local path, or the path below the login folder
};

// The journal of one run: a small text file beside the history file, one line
// per action, each appended with one write as the run goes, so a run that
// is killed leaves a journal that is valid up to its last action. Every line
// carries a checksum; a line cut short by a crash is the journal's end.
class RunJournal
{
public:
    // The folder of the journals beside the history file of historyFolder.
    static QString Folder(const QString& historyFolder);
    static QString PathOf(const QString& historyFolder, const QString& runId);

    // undoes: the run this one undoes, empty for a synchronization.
    RunJournal(const QString& historyFolder, const QString& runId, const QString& undoes = QString());
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // Creates the file with its first line; fails when it exists.
    FileOutcome Open();
    FileOutcome Append(const JournalEntry& entry);
    // A journal that holds no action is removed: there is nothing to undo.
    void Close();
    const QString& RunId() const { return m_runId; }
    int Count() const { return m_count; }

private:
    FileOutcome writeLine(const QString& fields);

    QString m_path;
    QString m_runId;
    QString m_undoes;
    int m_fd = -1;
    int m_count = 0;
};

struct JournalContents
{
    QString runId;
    QString undoes;
    QList<JournalEntry> entries;
    QString error; // why the journal cannot be used; empty when it can
};
JournalContents ReadJournal(const QString& path);

// The runs that have a journal in the history folder, oldest first.
QStringList JournalRuns(const QString& historyFolder);

// Removes the journals older than the retention allows; returns the ones
// removed, read before they went, so their remote versions can be removed too.
QList<JournalContents> PruneJournals(const QString& historyFolder, const VersionRetention& retention,
                                     const QDateTime& now = QDateTime::currentDateTime());

} // namespace tw

#pragma once

#include "folders/ServerSides.h"
#include "platform/FileOutcome.h"
#include "versions/RunJournal.h"
#include "versions/VersionStore.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tw {

// A side of a pair as the previous versions see it: a local folder, or a
// folder on a server with the log-in to reach it.
struct VersionSide
{
    QString server; // empty: local
    QString user;
    std::shared_ptr<const RemoteSide> login; // a server's, at the login folder
    QString root;                            // local path, or the folder below the login folder
    QString entry;                           // the entry text file texts of the side begin with
    // servers: where a server entry is read (once for the run).
    static VersionSide Of(const QString& entry, ServerSides& servers);
    bool remote() const { return !server.isEmpty(); }
    // The file below the side for a file text of it; empty when it is none.
    QString relativeOf(const QString& fileText) const;
};

// Previous versions and the journal of one synchronization run. The engine
// tells it when a file is about to be overwritten or created, when that is
// over, and hands it the deletions in a slave; everything else (where a
// version goes, what the journal says) is decided here.
class RunVersions
{
public:
    using Failure = std::function<void(const QString& what, const QString& reason)>;
    // sides: the entries of every pair side of the run (without master marker).
    // configuration: the configuration (or project) file of the run, named in its journal.
    // servers: the run's server sides; it outlives this.
    RunVersions(const QString& historyFolder, const VersionRetention& retention, const QStringList& sides,
                const QString& configuration, ServerSides& servers, Failure failed);
    ~RunVersions();

    struct Started
    {
        std::unique_ptr<RunVersions> versions; // none in a dry run or with versions off
        QString refusal; // versions are on but the journal cannot be written: the run must not start
    };
    // The versions of a run that starts (storedRetention as "KeepVersions"
    // holds it). pairSides may carry master markers.
    static Started Start(const QString& historyFolder, const QString& storedRetention,
                         const QStringList& pairSides, bool dryRun, const QString& configuration,
                         ServerSides& servers, const Failure& failed);

    // Removes versions and journals past the retention, then starts the
    // journal. A failure means the run must not change anything.
    FileOutcome Begin();
    // Closes the journal (removed when the run did nothing).
    void End();
    const QString& RunId() const { return m_runId; }

    // The pair in hand (entries without master marker).
    void SetPair(const QString& source, const QString& target);
    // Before a copy to target: an existing local target is kept as a version
    // while it stays in place; for a server the version is taken by the upload
    // (UploadKeepPath). A failure means the copy must not go ahead.
    FileOutcome BeforeCopy(const QString& target, bool targetRemote);
    // Where an upload to target puts the file it replaces; empty when none.
    QString UploadKeepPath(const QString& target) const;
    // After the copy to target, done or not: what happened goes to the journal.
    void AfterCopy(const QString& target, bool done);
    // Deletes a slave's file (a source of the pass in hand): a local one goes
    // to the desktop trash, a remote one into the versions folder.
    FileOutcome DeleteInSlave(const QString& file);

private:
    struct Pending
    {
        JournalEntry entry;
        bool linked = false; // a local version was made before the copy
    };
    const VersionSide* sideOf(const QString& fileText) const;
    void record(const JournalEntry& entry);

    // Why a side keeps no versions (its versions folder is a link or a file), by root.
    QString unusable(const VersionSide& side) const;

    QString m_historyFolder;
    QString m_configuration;
    QHash<QString, QString> m_unusable;
    VersionRetention m_retention;
    QList<VersionSide> m_sides;
    ServerSides& m_servers;
    Failure m_failed;
    QString m_runId;
    std::unique_ptr<RunJournal> m_journal;
    VersionSide m_source;
    VersionSide m_target;
    QHash<QString, Pending> m_pending;
    bool m_journalFailed = false;
};

// The log-in of the first side on server for user; null when no side is.
std::shared_ptr<const RemoteSide> SideLogin(const QList<VersionSide>& sides, const QString& server,
                                            const QString& user);

} // namespace tw

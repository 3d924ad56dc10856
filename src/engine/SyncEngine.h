#pragma once

#include "engine/FileDecision.h"
#include "engine/FileHelpers.h"
#include "engine/LocalTimes.h"
#include "engine/PairMemory.h"
#include "engine/RunPlan.h"
#include "engine/RunScope.h"
#include "engine/SyncHost.h"
#include "engine/TransferQueue.h"
#include "folders/ServerSides.h"
#include "remote/Ftp.h"
#include "settings/Options.h"

#include <QElapsedTimer>
#include <QHash>
#include <QVector>

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tw {

class CTranslation;
class RunVersions;

// The values a run reads from its host, at the moment each step needs them.
// The host owns them (the main window keeps them as its members); commands may
// change them during a run, which is why a pass works on copies of the lists.
struct SyncState
{
    QStringList m_folders1;
    QStringList m_folders2;
    QStringList m_exceptions;
    QString m_options;
    QString m_historyFolder;
    // How long previous versions are kept (the stored "KeepVersions" value;
    // empty keeps none).
    QString m_keepVersions;
    // The configuration (or project) file the pairs come from; a run's
    // journal names it, and only an undo with the same one may use it.
    QString m_configuration;
    QString m_statusText;
    bool m_confirmWhenDone = false;
    // The share of a side's files (in percent) that deletions following the
    // other side may take in one run before the run asks.
    int m_deletionLimit = DefaultDeletionLimit;
};

// Counts of what a run did, for the command-line summary.
struct SyncStats
{
    qint64 examined = 0;
    qint64 copied[2] = {0, 0}; // per pass
    qint64 deletedInSlave = 0;
    qint64 deletedFollowing = 0; // deleted because the other side deleted them
    qint64 deletionsHeld = 0;    // such deletions not made: more than the share allows
    qint64 conflicts = 0;
    qint64 failed = 0;
    qint64 skipped = 0;
    qint64 bytesCopied = 0;
    qint64 milliseconds = 0; // how long the run took
    bool historyFailed = false;
};

// How a run is to go, as whoever starts it chooses.
struct RunOptions
{
    bool dryRun = false;    // every decision is taken and written to the history, no file changes
    bool scheduled = false; // started by the schedule: no closing message, refusals on the status line
    bool force = false;     // deletions beyond the share go ahead without a question
    // Only these pairs, and in them only these folders (files changed there);
    // none: every pair as a whole.
    std::optional<RunScope> scope;
};

// A synchronization run: two passes over every pair, first side to second and
// back, copying whatever is newer to the minute, with excepted folders and the
// master rule. Runs on the caller's thread; pending events are processed after
// every copy step and at least every 100 ms of work, so a stop request (a
// second StartSynchronization) can arrive in the middle.
class SyncEngine
{
public:
    SyncEngine(SyncState& state, const CTranslation& translation, SyncHost& host);
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    // Starts a run with these options and returns when it is over; while a
    // run is going, asks it to stop and returns at once. Throws FileError when
    // the history file cannot be appended to (the run then stays marked as
    // running).
    void StartSynchronization(const RunOptions& options = RunOptions());
    // Asks, then runs with no file changed, then lets the host review what
    // it found (or offers the history).
    void RunSynchronizationCheck();
    // What the last check run decided to do, in its order.
    const RunPlan& LastPlan() const { return m_plan; }
    // A run that carries out plan instead of deciding: every action whose
    // files are no longer as the check found them is skipped and said, never
    // carried out; excluded actions are left alone.
    void CarryOutPlan(const RunPlan& plan, const RunOptions& options = RunOptions());

    // Whether a run is going; a stop request clears it before the run ends.
    bool m_syncRunning = false;
    // The options of the run in hand (the defaults when none is).
    const RunOptions& RunInHand() const { return m_run; }

    const SyncStats& Stats() const { return m_stats; }
    // True when the last run was refused by the folder check.
    bool LastRunRefused() const { return m_refused; }
    // Refused because another run of the same configuration was going.
    bool LastRunBusy() const { return m_busy; }

    // What the texts of the files of a pair's side (entry, without master
    // marker) begin with in a plan.
    static QString PlanRoot(const QString& entry);
    // The text a history line shows for a file text: remote texts lose their
    // log-in data.
    static QString HistoryFileText(const QString& fileText);
    // The same with the name exactly as it is (line breaks included), for
    // the host, which decides how to show it.
    static QString ShownFileText(const QString& fileText);

private:
    void SynchronizePass();
    // Makes sourceEntry and targetEntry (master markers allowed), the pair
    // with this index, the pair in hand.
    void enterPair(const QString& sourceEntry, const QString& targetEntry, qsizetype index);
    qsizetype m_pairIndex = 0;
    RunPlan m_plan;
    const RunPlan* m_planToCarryOut = nullptr;
    QSet<QString> m_dryConflicts; // conflicts a check met in its first pass
    QString m_heldNotice;         // why a scheduled run held its deletions back
    void plan(PlannedAction::Kind kind, const QString& source, const QString& target, bool following = false);
    void carryOut(const RunPlan& plan);
    bool stillAsPlanned(const PlannedAction& action, const QString& source, const QString& target);
    // Appends the file texts below entry (no master marker) to m_fileList.
    void ListFolderFiles(const QString& entry);

    // The run in hand.
    RunOptions m_run;
    QStringList m_passSources;
    QStringList m_passTargets;
    QStringList m_fileList;
    bool m_targetIsMaster = false;
    bool m_pairHasMaster = false;

    QString text(int number) const;
    // What the run did, in a line of the window's language: copies each way
    // with their bytes, deletions, conflicts, failures, skips and the time.
    QString runSummary() const;
    void show(const QString& status);
    bool checkFolders();
    void warnAboutUnreadablePasswords();
    void appendHistory(const QString& entry);
    void appendCopyLine(const QString& entry);
    void flushHistory();
    struct TargetRule
    {
        QString prefix;
        qsizetype cut = 0;
        QString apply(const QString& file) const;
    };
    // A local tree as one listing met it: folders in the order they were
    // entered, files in the order they were found, names as the file system's
    // bytes. About 24 bytes and the name per file, kept in blocks that never
    // move (a growing array would need twice its size while it moves); texts
    // are made only for the files that are copied, fail or are shown.
    struct LocalListing
    {
        struct Folder
        {
            QString prefix;    // the folder's text and "/"
            QByteArray native; // the folder's path as the file system takes it
        };
        struct File
        {
            quint32 folder = 0;
            quint32 nameHash = 0;    // FolderTimes::hash of the name, for both sides' tables
            quint64 nameAt : 48 = 0; // block and place in it
            quint64 nameLength : 16 = 0;
            TimeValue time = 0;
            qint64 size = 0;
        };
        std::vector<Folder> folders;
        std::deque<File> files;
        void addName(std::string_view name, File& file);
        std::string_view name(const File& file) const
        {
            return {m_blocks[file.nameAt / BlockSize].get() + file.nameAt % BlockSize, file.nameLength};
        }
        QString text(const File& file) const;

    private:
        static constexpr size_t BlockSize = 1 << 16; // a name has at most 255 bytes
        std::vector<std::unique_ptr<char[]>> m_blocks;
        size_t m_used = BlockSize;
    };
    // wholeTree false: the folder's own files only, not its subfolders.
    void listLocal(const QString& folder, const QByteArray& nativeFolder, LocalListing& listing,
                   bool wholeTree = true);
    // Whether the run in hand looks at the pair at all; the folders it is
    // limited to, or null when it takes the pair as a whole.
    bool pairInRun(qsizetype pair) const;
    void listScope(const QString& root, const QByteArray& nativeRoot, const PairScope& scope,
                   LocalListing& listing);
    const PairScope* folderScope(qsizetype pair) const;
    // Which names of one folder the exceptions cover: an exception whose text
    // ends inside the folder's text covers all of them, one that goes on into
    // the folder covers the names it begins.
    struct ExceptedNames
    {
        bool all = false;
        std::vector<QByteArray> asciiStarts;
        QStringList otherStarts;
        bool covers(std::string_view name) const;
    };
    static ExceptedNames exceptedNames(const QString& folderPrefix, const QStringList& exceptions);
    // The target folder of the source folder in hand, and what was found out about it.
    struct LocalFolderPair
    {
        qint64 folder = -1; // in the listing
        quint64 generation = 0;
        QStringList exceptions;
        QString targetPrefix;
        QByteArray targetNative;
        // Opened when a name is first missing from the table: a pass that
        // found every time in the other pass's table opens nothing.
        bool targetOpened = false;
        int targetFd = -1;
        void openTarget();
        // The folder's key and path below the side, for the pair's record.
        quint64 recordKey = 0;
        QByteArray relative;
        // The source folder, opened at its first copy.
        bool sourceOpened = false;
        int sourceFd = -1;
        FolderTimes* targetTimes = nullptr;
        ExceptedNames sourceExcepted;
        ExceptedNames targetExcepted;
        LocalFolderPair() = default;
        LocalFolderPair(const LocalFolderPair&) = delete;
        LocalFolderPair& operator=(const LocalFolderPair&) = delete;
        ~LocalFolderPair();
    };
    // A pair of two local folders, decided file by file in the listing's
    // order without a path text per file.
    void synchronizeLocalPair(const QString& source, const QString& target, const QString& pairText, int pass,
                              qsizetype pair, qsizetype pairCount);
    void enterLocalFolder(const LocalListing& listing, quint32 folder, const TargetRule& rule,
                          LocalFolderPair& here);
    void synchronizeListedFile(const LocalListing& listing, const LocalListing::File& file,
                               const TargetRule& rule, LocalFolderPair& here);
    void skip(const QString& what, const QString& reason);
    void passOnRemoteNotices();
    static TargetRule targetRule(const QString& source, const QString& target);
    void prefetchTargetFolders(const QStringList& files, const TargetRule& rule);
    bool localTargetIsSafe(const QString& targetFile);
    void pumpIfDue();
    TimeValue localTime(const QString& path, bool* cached = nullptr);
    FileStamp localStamp(const QString& path, bool* cached = nullptr);
    void forgetLocalTime(const QString& path) { m_localTimes.remove(path); }
    FileStamp statInFolder(const QString& path);
    void forgetStatFolder();
    // relative: the file's path below the pair's folders, for the pair's record.
    void synchronizeFile(const QString& source, const QString& target, const TimeValue* knownSourceTime,
                         QStringView relative = {});
    // A file of either side as the pair's record sees it: a local file's time
    // and size, a server file's time as its listing gives it (size not known);
    // time 0 when it is surely not there, nothing when that cannot be told.
    std::optional<FileStamp> recordStamp(const QString& file);
    // Copies source over target, which was found older.
    // Where a local copy finds its two files without walking their paths again.
    struct LocalCopyPlaces
    {
        int sourceFolder = -1;
        const char* sourceName = nullptr;
        int targetFolder = -1;
        const char* targetName = nullptr;
    };
    void copyNewer(const QString& source, const QString& target, bool sourceRemote, bool targetRemote,
                   const LocalCopyPlaces* places = nullptr);
    // Whether a local target is still older than the source, read again from the disk.
    bool stillOlder(const QString& target, TimeValue sourceTime);
    // Whether a local target whose facts came from an earlier listing may
    // still be copied over: by the record, when it is as seen; else by time.
    bool stillToCopy(const QString& target, const FileStamp& seen, TimeValue sourceTime, bool byRecord);
    void copyFailed(const QString& source, const QString& target, const QString& reason);
    // Whether the master (the target of the pass) has the file; only "no such
    // file" counts as absent. reason: why the answer is unknown.
    SideFile::Presence masterPresence(const QString& target, const ServerFile& targetRef, QString& reason);
    PassRule passRule() const;
    // Carries out a decision other than a copy; true when the decision is a copy.
    // masterReason, targetReason: why the master's answer, the target's time is unknown.
    bool settleWithoutCopy(FileAction action, const QString& source, const QString& target,
                           const ServerFile& sourceRef, const QString& masterReason,
                           const QString& targetReason);
    void deleteInSlave(const QString& source, const ServerFile& sourceRef);
    // Deletes a local file of a pair (trash, or the versions folder); the reason when it failed.
    FileOutcome deleteLocal(const QString& file);
    // Deletes a local file because the other side deleted it, with its line; false when it failed.
    bool deleteFollowing(const QString& file);
    void writeDeletionLine(const QString& source, bool remote);

    // The record of each pair's last run (local pairs only), what this run
    // learns for the next one, and the deletions that wait for the end of
    // the run, when the share of each side they take is known.
    struct PairRecord
    {
        QString path;
        QString side[2]; // the local folders, as the record names them
        PairMemory memory;
        bool active = false; // decisions use the record
        bool write = false;  // a new record is kept at the end
        // The next record: the old one's files kept as they were, and the changes.
        std::vector<bool> kept;
        qsizetype keptCount = 0;
        QByteArray changedLines; // of files new or changed since the old record
        qint64 changedCount = 0;
        qsizetype lastFound = -1; // the place of the file looked up last
        // What the record says of a file, seen from the pass; index: its place, or -1.
        LastRun lookUp(quint64 key, int sourceSide, qsizetype& index);
        void keep(qsizetype index);
        std::unordered_set<quint64> failed;
        qint64 listed[2] = {0, 0};
        qint64 outsideScope = 0; // files of the record in folders the run did not look at
        bool passDone[2] = {false, false};
        // A file of a pair with a server side, as the second pass left it,
        // looked at again once that pass's transfers are done.
        struct Note
        {
            quint64 key = 0;
            qsizetype remembered = -1;
            QByteArray relative; // UTF-8
            QString file[2];     // on the first and the second side
            FileStamp seen[2];   // as the pass found them
            bool acted = false;  // copied, or settled as a conflict: read both again
            bool failed = false;
        };
        std::vector<Note> notes;
        // Files the first pass copied or settled: the second finds them as
        // the copy left them, which a server may show less precisely.
        std::unordered_set<quint64> settled;
        bool remote = false; // a side is on a server
        struct Deletion
        {
            QString file;  // to delete
            QString other; // where the other side lost it
            quint64 key = 0;
            int side = 0;
            FileStamp stamp;
        };
        std::vector<Deletion> deletions;
    };
    std::vector<PairRecord> m_records;
    PairRecord* m_record = nullptr; // of the local pair in hand, when it keeps one
    qsizetype m_recordRootLength = 0;
    void readRecords(qsizetype pairs);
    // What the second pass over a pair with a server side learnt, once its transfers are done.
    void noteRemotePair();
    // Texts of files whose copy failed in this run: their record lines stay as they were.
    QSet<QString> m_failedCopies;
    void finishRecords();
    bool deletionsAllowed();
    // now: the file on the first and the second side when the second pass is
    // done with it; folder and name: its path below the sides.
    void noteInRecord(quint64 key, qsizetype remembered, const QByteArray& folder, std::string_view name,
                      const FileStamp (&now)[2]);
    void settleConflict(const QString& source, const QString& target, const SideFile& sourceFile,
                        const SideFile& targetFile);
    // A name for the older copy of a conflict, free beside loser and beside
    // winner; empty when a server cannot tell whether a name is free.
    QString conflictName(const QString& loser, const QString& winner, TimeValue time);
    // Whether file is surely not there (a folder that cannot be read says nothing).
    bool surelyAbsent(const QString& file);
    // Whether two files of either side hold the same bytes; nothing when one cannot be read.
    std::optional<bool> sameContent(const QString& first, const QString& second);
    // A local copy onto either side of the pair in hand.
    void copyToSide(const QString& from, const QString& to, bool sourceSide);
    QString m_pairSource, m_pairTarget; // the pair in hand's entries, without master marker
    void openMasterGate(const QString& master, const QString& pairText);
    void historyFailed(const class FileError& error);

    // What a copy step came to; copiedTime is the time the new target carries.
    struct CopyStep
    {
        FileOutcome outcome;
        std::optional<TimeValue> copiedTime;
        qint64 copiedSize = -1;
    };
    CopyStep copyLocalToLocal(const QString& source, const QString& target, const LocalCopyPlaces* places);
    CopyStep copyLocalToRemote(const QString& source, const QString& target);
    CopyStep copyRemoteToLocal(const QString& source, QString& target);
    // The part of a copy to or from a server that moves bytes; it touches no
    // member, so it may run beside the run's own thread. The server file is
    // looked up on the run's thread and handed over as a value, and so is the
    // text a failure's reason is told in.
    static FileOutcome upload(const QString& source, const ServerFile& target, const QString& keepOldAs,
                              const QString& failedText);
    static FileOutcome download(const ServerFile& source, const QString& target, const QString& failedText);
    // A copy to or from a server while others are on their way; its outcome
    // is taken in the order the copies were decided.
    void startTransfer(const QString& source, const QString& target, bool targetRemote);
    void finishCopy(const QString& source, const QString& target, const QString& shownTarget,
                    bool targetRemote, int pass, const CopyStep& step);
    void finishTransfers();
    CopyStep copyRemoteToRemote(const QString& source, const QString& target);

    SyncState& m_state;
    const CTranslation& m_translation;
    TransferQueue m_transfers;
    // Set by a stop request; read by transfers on other threads.
    std::atomic<bool> m_stopRequested{false};
    QString m_statusBeforeTransfers;
    SyncHost& m_host;
    SyncStats m_stats;
    // Previous versions and the journal of the run in hand; none in a dry run
    // or with versions turned off.
    std::unique_ptr<RunVersions> m_versions;
    // The run's server sides: every entry and file text of a server is turned
    // into what the remote operations take here, its password revealed once.
    ServerSides m_servers;
    int m_pass = 0;
    // Whether the master rule may delete in the pair in hand: only once the
    // master's own folder was listed in this run and holds something.
    enum class MasterGate { Open, Empty, Unlisted };
    MasterGate m_masterGate = MasterGate::Unlisted;
    static MasterGate localMasterGate(const QString& folder);
    // Appending to the history has begun for this run; from then on a history
    // that cannot be written is reported once and the run goes on.
    bool m_historyBegun = false;
    bool m_refused = false;
    bool m_busy = false;
    QString m_localTargetRoot; // the local target folder of the pair in hand
    // The local folders of the pair in hand with every link resolved, each
    // ending in "/": a link to a file is followed only to a file below one.
    QList<QByteArray> m_pairRealRoots;
    bool linkStaysInPair(const QByteArray& nativeLink) const;
    bool m_remoteTarget = false; // the pair in hand's target is on a server
    QSet<QString> m_safeFolders;
    // Local times read during this run: listings stat every file once, and a
    // side listed in the first pass is not stat'ed again in the second. A time
    // is read afresh before anything is overwritten.
    LocalTimes m_localTimes;
    // Times of m_fileList's files from a local listing, in the same order.
    QVector<TimeValue> m_fileTimes;

    // The folder of the last target looked up, kept open so that looking up
    // its neighbours walks no path.
    QString m_statFolder;
    int m_statFolderFd = -1;
    // When events were last served, from the coarse clock: it is read once a
    // file, and its resolution (a few milliseconds) is plenty for a 100 ms pump.
    qint64 m_lastPumpMs = 0;
    // Copy lines not yet on disk: a run that copies many files writes its
    // history a tenth of a second at a time instead of opening the file per line.
    QString m_pendingHistory;
    QElapsedTimer m_sinceHistoryFlush;
    QElapsedTimer m_runClock;
};

} // namespace tw

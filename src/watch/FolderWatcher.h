#pragma once

#include "engine/RunScope.h"
#include "watch/WatchRule.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace tw {

// The name of a file system type (statfs's f_type) on which inotify hears
// nothing of changes made elsewhere (network shares, FUSE mounts such as
// sshfs); nothing for one whose changes it does hear.
std::optional<QString> UnheardFileSystem(quint64 type);

// Watches the local sides of a configuration's pairs with inotify, one watch
// per folder (excepted folders, the previous-versions folder and trash
// folders left out, as a run's walk leaves them out), and says which pairs
// and folders changed once a burst of changes has been quiet for a while. A
// pair that cannot be watched (the kernel's limits, a network file system)
// is said once and left to the schedule, which stays the backstop for all.
// One inotify instance per pair, so that a dropped queue costs only that pair
// a full run.
class FolderWatcher : public QObject
{
    Q_OBJECT
public:
    enum class Fallback {
        Limit,      // the kernel's watch or instance limit was reached
        Unheard,    // a side is on a file system whose changes inotify does not hear
        ServerSide, // a side is on a server: only the schedule sees its changes
    };
    // What to tell the user, in English (the window has its own texts).
    static QString FallbackText(Fallback reason, const QString& pairText, const QString& detail);

    explicit FolderWatcher(QObject* parent = nullptr);
    ~FolderWatcher() override;

    // How long a burst must be quiet before its run starts; a burst with a
    // deletion waits deletionHoldMs more, so that an editor's save by rename
    // (the old file renamed away, the new one renamed in) is seen whole.
    void setQuietTime(int quietMs, int deletionHoldMs);
    // How often a missing side is looked for.
    void setPollInterval(int ms);

    // Starts watching these pairs (their entries as the configuration holds
    // them), dropping whatever was watched before.
    void watch(const QStringList& folders1, const QStringList& folders2, const QStringList& exceptions);
    void stop();

    // Whether every change of the pair is heard; one that is not runs on the schedule.
    bool isWatched(qsizetype pair) const;
    // Folders watched now, over all pairs.
    qsizetype watchedFolders() const;

    // The program's own run writes into the watched folders: what it wrote
    // (the local files it copied, deleted, made) is not a change to run for.
    // Between the two calls no run is called for; the changes the user made
    // meanwhile are kept and called for afterwards.
    void beginOwnChanges();
    void endOwnChanges(const QSet<QString>& writtenFiles);

    // Seams for tests: how a watch is added (to make it fail as the kernel's
    // limit does), which file system a folder is on, and a dropped queue.
    using AddWatch = std::function<int(int fd, const char* path, quint32 mask)>;
    void setAddWatch(AddWatch addWatch) { m_addWatch = std::move(addWatch); }
    using FileSystemType = std::function<quint64(const QByteArray& nativePath)>;
    void setFileSystemType(FileSystemType type) { m_fileSystemType = std::move(type); }
    void injectOverflow(qsizetype pair);

Q_SIGNALS:
    // A burst is over: the run it calls for.
    void runDue(const tw::RunScope& scope);
    // The pair is left to the schedule; said once per pair and reason.
    void fallback(qsizetype pair, tw::FolderWatcher::Fallback reason, const QString& detail);

private:
    struct Watched
    {
        int side = 0;
        QByteArray path; // native
        QString relative;
    };
    struct Side
    {
        bool local = false;
        QString root;
        QByteArray nativeRoot;
        bool present = false;
        bool unheard = false;
        int rootWatch = -1;
    };
    struct Pair
    {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        Side sides[2];
        QHash<int, Watched> watches;
        QMap<QByteArray, int> byPath;
        bool limited = false;
        bool told[3] = {false, false, false};
        QVector<WatchEvent> pending;
        qint64 lastEventMs = 0;
        bool holdsDeletion = false;
    };
    struct OwnEvent
    {
        WatchEvent event;
        QString path; // the file or folder the event was about
    };

    void setUpSide(qsizetype pair, int side);
    bool addTree(qsizetype pair, int side, const QByteArray& native, const QString& relative);
    bool excluded(const QString& folderText, const QString& name) const;
    void removeTree(Pair& pair, const QByteArray& native);
    void sideGone(qsizetype pair, int side);
    void readEvents(qsizetype pair);
    void handleEvent(qsizetype pair, int wd, quint32 mask, const QByteArray& name);
    void note(qsizetype pair, const WatchEvent& event, const QString& path);
    void limitReached(qsizetype pair, int error);
    void tell(qsizetype pair, Fallback reason, const QString& detail);
    void schedule();
    void flushDue();
    void pollMissing();
    qint64 now() const { return m_clock.elapsed(); }

    std::vector<std::unique_ptr<Pair>> m_pairs;
    QStringList m_exceptions;
    int m_quietMs = 2000;
    int m_deletionHoldMs = 1000;
    int m_pollMs = 2000;
    QTimer* m_burstTimer = nullptr;
    QTimer* m_pollTimer = nullptr;
    QElapsedTimer m_clock;
    bool m_own = false;
    QVector<OwnEvent> m_ownEvents;
    bool m_limitTold = false;
    AddWatch m_addWatch;
    FileSystemType m_fileSystemType;
};

} // namespace tw

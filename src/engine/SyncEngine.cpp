// A run as a whole: its checks before it starts, the passes over the pairs,
// and the master rule's gate.
#include "engine/SyncEngine.h"
#include "engine/SyncSupport.h"
#include "language/TextFill.h"

#include "folders/Entries.h"
#include "history/History.h"
#include "language/CTranslation.h"
#include "platform/FileError.h"
#include "platform/RunLock.h"
#include "platform/SecretProtection.h"
#include "platform/Trash.h"
#include "remote/Ftp.h"
#include "remote/FtpConnection.h"
#include "settings/Options.h"
#include "versions/RunVersions.h"
#include "versions/VersionStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <QLocale>

namespace tw {

using namespace engine_detail;

SyncEngine::SyncEngine(SyncState& state, const CTranslation& translation, SyncHost& host)
    : m_state(state), m_translation(translation), m_host(host)
{
    m_lastPumpMs = coarseMilliseconds();
}

SyncEngine::~SyncEngine()
{
    forgetStatFolder();
}

bool SyncEngine::checkFolders()
{
    const qsizetype pairs = qMin(m_state.m_folders1.size(), m_state.m_folders2.size());
    for (qsizetype i = 0; i < pairs; ++i) {
        // A pair the run leaves alone may be missing: its turn comes on the schedule.
        if (!pairInRun(i))
            continue;
        const QString first = m_state.m_folders1.at(i);
        const QString second = m_state.m_folders2.at(i);
        const QString sides[2] = {StripMasterMarker(first), StripMasterMarker(second)};
        int problem = 0;
        // Every local side must be an existing folder, master or not: a missing
        // master would make every slave file look orphaned, and a missing side
        // that could be created would be filled on the wrong disk.
        QString missing;
        for (const QString& side : sides)
            if (!IsRemoteEntry(side) && !isDirectory(LocalEntryPath(side))) {
                problem = 810;
                if (missing.isEmpty())
                    missing = LocalEntryPath(side);
            }
        if (!problem && !IsRemoteEntry(sides[0]) && !IsRemoteEntry(sides[1])) {
            if (FoldersOverlap(LocalEntryPath(sides[0]), LocalEntryPath(sides[1])))
                problem = 825;
        }
        if (problem) {
            // The pair, and for a missing folder which one it is and what to
            // do; a nested pair has nothing to connect.
            QString message =
                QStringLiteral("%1\n\n%2\n%3")
                    .arg(text(problem), EntryDisplayText(first, true), EntryDisplayText(second, true));
            if (problem == 810)
                message += QStringLiteral("\n\n") + FillText(text(920), {missing}) + QStringLiteral("\n\n") +
                           text(815);
            m_host.ShowMessage(message, text(5), MessageIcon::Warning);
            return false;
        }
    }
    return true;
}

void SyncEngine::warnAboutUnreadablePasswords()
{
    // A password saved under another account (a project file carried over)
    // cannot be opened here: it reads as empty, and the user is told why.
    const qsizetype pairs = qMin(m_state.m_folders1.size(), m_state.m_folders2.size());
    QStringList told;
    for (qsizetype i = 0; i < pairs; ++i) {
        for (const QString& side : {m_state.m_folders1.at(i), m_state.m_folders2.at(i)}) {
            const QString entry = StripMasterMarker(side);
            if (!IsRemoteEntry(entry))
                continue;
            // Reading the side here reveals its password for the whole run.
            const QString problem = m_servers.entry(entry).passwordProblem;
            if (problem.isEmpty())
                continue;
            const QString shown = EntryDisplayText(entry, true);
            if (told.contains(shown))
                continue;
            told << shown;
            m_host.FileFailed(shown,
                              QStringLiteral("the saved password cannot be read: %1; enter it again in the "
                                             "FTP server dialog")
                                  .arg(problem));
        }
    }
}

void SyncEngine::StartSynchronization(const RunOptions& options)
{
    if (m_syncRunning) {
        show(text(500));
        m_syncRunning = false;
        m_stopRequested = true;
        m_host.SetStartButtonCaption(text(25));
        return;
    }

    m_run = options;
    // The passwords revealed for the run are forgotten with it.
    m_servers.clear();
    const auto endOfRun = qScopeGuard([this] {
        m_run = RunOptions();
        m_servers.clear();
    });
    const RunSecretCache secrets;
    m_refused = !checkFolders();
    m_busy = false;
    if (m_refused)
        return;
    // One run per configuration: a second window, a scheduled run or twsync
    // never starts on top of a run that is going.
    QString holder;
    const std::unique_ptr<RunLock> runLock = RunLock::Take(m_state.m_configuration, &holder);
    if (!runLock) {
        m_refused = true;
        m_busy = true;
        // A scheduled run waits for its next turn without a box to click away.
        if (m_run.scheduled)
            show(FillText(text(988), {holder}));
        else
            m_host.ShowMessage(FillText(text(988), {holder}), text(5), MessageIcon::Warning);
        return;
    }
    warnAboutUnreadablePasswords();

    m_stats = SyncStats();
    m_runClock.start();
    m_failedCopies.clear();
    // With previous versions on, a run that cannot write its journal changes nothing.
    RunVersions::Started versions = RunVersions::Start(
        m_state.m_historyFolder, m_state.m_keepVersions, m_state.m_folders1 + m_state.m_folders2,
        m_run.dryRun, m_state.m_configuration, m_servers, [this](const QString& what, const QString& reason) {
            ++m_stats.failed;
            m_host.FileFailed(what, reason);
        });
    if (!versions.refusal.isEmpty()) {
        m_refused = true;
        m_host.ShowMessage(versions.refusal, text(5), MessageIcon::Warning);
        return;
    }
    m_versions = std::move(versions.versions);

    m_host.SetStartButtonCaption(text(475));
    m_syncRunning = true;
    m_stopRequested = false;
    m_transfers.setLimit(TransferLimit(m_state.m_options));
    SetRemoteLookupSessions(m_transfers.limit());
    m_safeFolders.clear();
    m_localTimes.clear();
    forgetStatFolder();

    // A transfer or listing in progress answers a stop at once; the window's
    // events (its Stop button among them) are served meanwhile.
    QThread* const runThread = QThread::currentThread();
    SetRemoteAbortCheck([this, runThread] {
        if (QThread::currentThread() == runThread)
            pumpIfDue();
        return m_stopRequested.load();
    });
    const auto endAbortCheck = qScopeGuard([] { SetRemoteAbortCheck({}); });
    TakeRemoteNotices(); // what an earlier run left unsaid is not this run's

    m_historyBegun = false;
    if (IsOptionOn(m_state.m_options, OptWriteHistory))
        appendHistory(QStringLiteral("\n---\nNew synchronization process started on ") + HistoryTimestamp());
    if (m_run.dryRun)
        appendHistory(QStringLiteral("(only fake synchronization, no real copying)"));
    m_historyBegun = true;

    const qsizetype pairs = qMin(m_state.m_folders1.size(), m_state.m_folders2.size());
    if (m_run.dryRun)
        m_plan.clear();
    m_dryConflicts.clear();
    if (const RunPlan* given = std::exchange(m_planToCarryOut, nullptr)) {
        carryOut(*given);
    } else {
        readRecords(pairs);
        m_pass = 1;
        m_passSources = m_state.m_folders1.mid(0, pairs);
        m_passTargets = m_state.m_folders2.mid(0, pairs);
        SynchronizePass();

        m_pass = 2;
        m_passSources = m_state.m_folders2.mid(0, pairs);
        m_passTargets = m_state.m_folders1.mid(0, pairs);
        SynchronizePass();
        // The tables of both passes are no longer needed: the record is written without them.
        m_localTimes.clear();
        finishRecords();
    }
    m_versions.reset();
    passOnRemoteNotices();
    CloseFtpConnections();
    m_localTimes.clear();
    forgetStatFolder();
    flushHistory();

    // A dry run changed nothing, and the status line must not claim a sync,
    // nor a clean one where files failed. The window shows how the run ended
    // before the closing message, not the state of its last file.
    show(!m_syncRunning            ? text(500)
         : m_run.dryRun            ? text(925)
         : m_stats.failed          ? FillText(text(989), {QString::number(m_stats.failed)})
         : !m_heldNotice.isEmpty() ? m_heldNotice
                                   : text(135));
    m_heldNotice.clear();
    if (IsOptionOn(m_state.m_options, OptWriteHistory))
        appendHistory(QStringLiteral("Synchronizing process ended on ") + HistoryTimestamp() +
                      QStringLiteral("\n---\n"));
    m_host.SetStartButtonCaption(text(25));
    m_stats.milliseconds = m_runClock.isValid() ? m_runClock.elapsed() : 0;
    m_host.RunEnded();

    const QString summary = text(130) + QStringLiteral("\n\n") + runSummary();
    if (!m_run.scheduled && m_state.m_confirmWhenDone && m_syncRunning)
        m_host.ShowMessage(summary, text(5), MessageIcon::None);
    else if (m_run.scheduled && m_syncRunning && !m_run.dryRun &&
             (m_stats.copied[0] + m_stats.copied[1] + m_stats.deletedInSlave + m_stats.deletedFollowing +
              m_stats.conflicts + m_stats.failed) > 0)
        m_host.ScheduledRunNews(summary);
    m_syncRunning = false;
}

QString SyncEngine::runSummary() const
{
    const QLocale locale = m_translation.Locale();
    const auto number = [&locale](qint64 n) { return locale.toString(n); };
    const qint64 seconds = (m_stats.milliseconds + 500) / 1000;
    const QString time =
        seconds >= 3600
            ? QStringLiteral("%1:%2:%3")
                  .arg(seconds / 3600)
                  .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                  .arg(seconds % 60, 2, 10, QLatin1Char('0'))
            : QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return FillText(text(1023),
                    {number(m_stats.copied[0]), number(m_stats.copied[1]),
                     m_translation.DataSizeText(m_stats.bytesCopied, QLocale::DataSizeTraditionalFormat),
                     number(m_stats.deletedInSlave + m_stats.deletedFollowing), number(m_stats.conflicts),
                     number(m_stats.failed), number(m_stats.skipped), time});
}

void SyncEngine::RunSynchronizationCheck()
{
    const QString question = QStringLiteral("%1\n\n%2\n\n%3").arg(text(530), text(535), text(540));
    if (!m_host.AskYesNo(question, text(5)))
        return;
    RunOptions check;
    check.dryRun = true;
    // While a run goes, the check is a stop request: there is nothing to review.
    const bool stopRequest = m_syncRunning;
    StartSynchronization(check);
    if (stopRequest || m_host.ReviewCheck())
        return;
    if (m_host.AskYesNo(text(545), text(5)))
        m_host.ShowHistory();
}

bool SyncEngine::pairInRun(qsizetype pair) const
{
    return !m_run.scope || m_run.scope->includes(pair);
}

const PairScope* SyncEngine::folderScope(qsizetype pair) const
{
    if (!m_run.scope)
        return nullptr;
    const auto found = m_run.scope->pairs.constFind(pair);
    if (found == m_run.scope->pairs.constEnd() || found->whole)
        return nullptr;
    return &*found;
}

void SyncEngine::pumpIfDue()
{
    const qint64 now = coarseMilliseconds();
    if (now - m_lastPumpMs >= PumpIntervalMs) {
        flushHistory();
        m_host.ProcessEvents();
        m_lastPumpMs = coarseMilliseconds();
    }
}

void SyncEngine::enterPair(const QString& sourceEntry, const QString& targetEntry, qsizetype index)
{
    m_pairIndex = index;
    m_pairHasMaster = HasMasterMarker(sourceEntry) || HasMasterMarker(targetEntry);
    m_targetIsMaster = HasMasterMarker(targetEntry);
    const QString source = StripMasterMarker(sourceEntry);
    const QString target = StripMasterMarker(targetEntry);
    if (m_versions)
        m_versions->SetPair(source, target);
    m_pairSource = source;
    m_pairTarget = target;
    m_localTargetRoot = IsRemoteEntry(target) ? QString() : LocalEntryPath(target);
    m_pairRealRoots.clear();
    for (const QString& side : {source, target}) {
        if (IsRemoteEntry(side))
            continue;
        char* real = ::realpath(nativePath(LocalEntryPath(side)).constData(), nullptr);
        if (!real)
            continue;
        QByteArray root(real);
        ::free(real);
        if (!root.endsWith('/'))
            root += '/';
        m_pairRealRoots << root;
    }
    m_remoteTarget = IsRemoteEntry(target);
}

void SyncEngine::SynchronizePass()
{
    QString first = text(115);
    first.replace(QStringLiteral("%%"), QStringLiteral("%"));
    show(first);

    // A nested run may replace the member lists; this pass keeps its own.
    const QStringList sources = m_passSources;
    const QStringList targets = m_passTargets;
    const int pass = m_pass;
    for (qsizetype i = 0; i < sources.size() && i < targets.size(); ++i) {
        if (!pairInRun(i))
            continue;
        show(text(120));
        m_fileList.clear();
        m_fileTimes.clear();
        enterPair(sources.at(i), targets.at(i), i);
        const QString source = m_pairSource;
        const QString target = m_pairTarget;
        if (!IsRemoteEntry(source) && !m_remoteTarget) {
            synchronizeLocalPair(source, target,
                                 EntryDisplayText(sources.at(i), true) + QLatin1Char('\n') +
                                     EntryDisplayText(targets.at(i), true),
                                 pass, i, sources.size());
            continue;
        }

        ListFolderFiles(source);
        m_masterGate = MasterGate::Unlisted;
        if (m_targetIsMaster && !m_fileList.isEmpty())
            openMasterGate(target, EntryDisplayText(sources.at(i), true) + QLatin1Char('\n') +
                                       EntryDisplayText(targets.at(i), true));
        show(text(125));
        const QStringList files = std::move(m_fileList);
        m_fileList = files;
        const QVector<TimeValue> times = std::move(m_fileTimes);
        m_fileTimes.clear();
        const bool timesKnown = times.size() == files.size();
        const TargetRule rule = targetRule(source, target);
        if (m_remoteTarget && !IsRemoteEntry(source) && !m_run.scope)
            prefetchTargetFolders(files, rule);
        m_record =
            i < qsizetype(m_records.size()) && (m_records[size_t(i)].active || m_records[size_t(i)].write)
                ? &m_records[size_t(i)]
                : nullptr;
        if (m_record)
            m_record->listed[pass - 1] = files.size();
        SyncProgress progress{pass, int(i), int(sources.size()), 0, files.size()};
        m_host.Progress(progress);
        for (qsizetype n = 0; n < files.size(); ++n) {
            if (m_syncRunning) {
                m_pass = pass;
                QStringView relative = QStringView(files.at(n)).mid(qMin(rule.cut, files.at(n).size()));
                if (relative.startsWith(QLatin1Char('/')))
                    relative = relative.mid(1);
                synchronizeFile(files.at(n), rule.apply(files.at(n)), timesKnown ? &times.at(n) : nullptr,
                                relative);
            }
            ++progress.fileDone;
            m_host.Progress(progress);
            pumpIfDue();
        }
        finishTransfers();
        if (m_remoteTarget && !m_run.dryRun)
            ConfirmUploadedTimes(m_transfers.limit());
        if (m_record) {
            m_record->passDone[pass - 1] = m_syncRunning;
            if (pass == 2)
                noteRemotePair();
        }
        m_record = nullptr;
    }
}

SyncEngine::MasterGate SyncEngine::localMasterGate(const QString& folder)
{
    // Looks for one thing that is not a folder anywhere below: a tree of empty
    // folders is as empty as an unmounted mount point. Stops at the first.
    QStringList pending{folder};
    bool unreadable = false;
    while (!pending.isEmpty()) {
        const QString here = pending.takeLast();
        DIR* dir = ::opendir(QFile::encodeName(here).constData());
        if (!dir) {
            unreadable = true;
            continue;
        }
        const int fd = ::dirfd(dir);
        while (struct dirent* e = ::readdir(dir)) {
            const char* raw = e->d_name;
            if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
                continue;
            const QString name = QFile::decodeName(raw);
            if (IsTransferTemporaryName(name))
                continue;
            bool isFolder = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st = {};
                isFolder = ::fstatat(fd, raw, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (!isFolder) {
                ::closedir(dir);
                return MasterGate::Open;
            }
            if (!IsTrashFolder(here, name) && !IsVersionsFolderName(name))
                pending << here + QLatin1Char('/') + name;
        }
        ::closedir(dir);
    }
    return unreadable ? MasterGate::Unlisted : MasterGate::Empty;
}

void SyncEngine::openMasterGate(const QString& master, const QString& pairText)
{
    // A master that is missing, cannot be read, or is empty (an unmounted
    // drive, an emptied stick) would make every slave file look orphaned.
    if (IsRemoteEntry(master)) {
        switch (ProbeRemoteFolder(*m_servers.entry(master).side)) {
        case RemoteFolderState::Listed:
            m_masterGate = MasterGate::Open;
            break;
        case RemoteFolderState::Empty:
            m_masterGate = MasterGate::Empty;
            break;
        case RemoteFolderState::Unlisted:
            m_masterGate = MasterGate::Unlisted;
            break;
        }
    } else {
        m_masterGate = localMasterGate(LocalEntryPath(master));
    }
    if (m_masterGate == MasterGate::Open || !IsOptionOn(m_state.m_options, OptDeleteInSlave))
        return;
    const int message = m_masterGate == MasterGate::Empty ? 835 : 840;
    m_host.ShowMessage(QStringLiteral("%1\n\n%2").arg(text(message), pairText), text(5),
                       MessageIcon::Warning);
}

} // namespace tw

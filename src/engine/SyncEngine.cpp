#include "engine/SyncEngine.h"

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

namespace tw {

namespace {

bool isRemote(const QString& text)
{
    return IsRemoteEntry(text);
}

FileStamp stampFromStat(const struct stat& st)
{
    return FileStamp{TimeFromStat(st), qint64(st.st_size)};
}

FileStamp stampOf(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? stampFromStat(st) : FileStamp{0, -1};
}

bool isDirectory(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString lastPart(const QString& text)
{
    return text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
}

constexpr int PumpIntervalMs = 100;

qint64 coarseMilliseconds()
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// How the names of the temporary files of copies begin; a name that does not
// needs no closer look.
constexpr std::string_view TransferTemporaryStart = ".~tw-";

QByteArray nativePath(QStringView text)
{
    // File names are UTF-8 here; plain ASCII, the common case, needs no codec.
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return QFile::encodeName(text.toString());
    return text.toLatin1();
}

QString nameText(std::string_view name)
{
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x80)
            return QFile::decodeName(QByteArray(name.data(), qsizetype(name.size())));
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// A text of the language file with "%s" places, filled in order in one scan,
// so a file name holding "%s" stays as it is.
QString fillText(const QString& format, const QStringList& values)
{
    QString result;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format.at(i) == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar kind = format.at(i + 1);
            if (kind == QLatin1Char('s')) {
                result += values.value(next++);
                ++i;
                continue;
            }
            if (kind == QLatin1Char('%')) {
                result += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        result += format.at(i);
    }
    return result;
}

} // namespace

SyncEngine::SyncEngine(SyncState& state, const CTranslation& translation, SyncHost& host)
    : m_state(state), m_translation(translation), m_host(host)
{
    m_lastPumpMs = coarseMilliseconds();
}

SyncEngine::~SyncEngine()
{
    forgetStatFolder();
}

QString SyncEngine::text(int number) const
{
    return m_translation.GetText(number);
}

void SyncEngine::show(const QString& status)
{
    m_state.m_statusText = status;
    m_host.ShowState();
}

void SyncEngine::appendHistory(const QString& entry)
{
    flushHistory();
    try {
        AppendHistory(m_state.m_historyFolder, entry);
    } catch (const FileError& error) {
        // A history that cannot be opened when a run starts ends it before
        // anything changed; once files may change, the run goes on and says so.
        if (!m_historyBegun && error.kind() == FileError::Kind::Open)
            throw;
        historyFailed(error);
    }
}

void SyncEngine::historyFailed(const FileError& error)
{
    if (m_stats.historyFailed)
        return;
    m_stats.historyFailed = true;
    ++m_stats.failed;
    // Said once: the run goes on, and later lines may fail the same way.
    m_host.FileFailed(
        HistoryFilePath(m_state.m_historyFolder),
        error.reason().isEmpty()
            ? error.message()
            : QStringLiteral("the history cannot be written (%1); synchronizing goes on without it")
                  .arg(error.reason()));
}

void SyncEngine::appendCopyLine(const QString& entry)
{
    if (!m_pendingHistory.isEmpty())
        m_pendingHistory += QLatin1Char('\n');
    m_pendingHistory += entry;
    if (!m_sinceHistoryFlush.isValid() || m_sinceHistoryFlush.elapsed() >= PumpIntervalMs)
        flushHistory();
}

void SyncEngine::flushHistory()
{
    m_sinceHistoryFlush.start();
    if (m_pendingHistory.isEmpty())
        return;
    const QString lines = std::move(m_pendingHistory);
    m_pendingHistory.clear();
    try {
        AppendHistory(m_state.m_historyFolder, lines);
    } catch (const FileError& error) {
        historyFailed(error);
    }
}

QString SyncEngine::ShownFileText(const QString& fileText)
{
    QString shown = fileText;
    if (isRemote(shown)) {
        const qsizetype first = shown.indexOf(FieldSeparator);
        if (first >= 3) {
            qsizetype third = first;
            for (int i = 0; i < 2 && third >= 0; ++i)
                third = shown.indexOf(FieldSeparator, third + FieldSeparator.size());
            const qsizetype end = third >= 0 ? third + FieldSeparator.size() : shown.size();
            shown.remove(first - 3, end - (first - 3));
        }
    }
    return shown;
}

QString SyncEngine::HistoryFileText(const QString& fileText)
{
    QString shown = ShownFileText(fileText);
    // A line break in a file name must not split the history entry.
    for (QChar& c : shown)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char('?');
    return shown;
}

bool SyncEngine::checkFolders()
{
    const qsizetype pairs = qMin(m_state.m_folders1.size(), m_state.m_folders2.size());
    for (qsizetype i = 0; i < pairs; ++i) {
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
                message += QStringLiteral("\n\n") + fillText(text(920), {missing}) + QStringLiteral("\n\n") +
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
            if (!IsRemoteEntry(entry) || RevealSecret(ParseFtpEntry(entry).Password).ok)
                continue;
            const QString shown = EntryDisplayText(entry, true);
            if (told.contains(shown))
                continue;
            told << shown;
            const RevealedSecret secret = RevealSecret(ParseFtpEntry(entry).Password);
            m_host.FileFailed(
                shown, QStringLiteral("the saved password cannot be read: %1; enter it again in the "
                                      "FTP server dialog")
                           .arg(secret.reason.isEmpty() ? QStringLiteral("it was saved under another key")
                                                        : secret.reason));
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
    const auto endOfRun = qScopeGuard([this] { m_run = RunOptions(); });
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
            show(fillText(text(988), {holder}));
        else
            m_host.ShowMessage(fillText(text(988), {holder}), text(5), MessageIcon::Warning);
        return;
    }
    warnAboutUnreadablePasswords();

    m_stats = SyncStats();
    // With previous versions on, a run that cannot write its journal changes nothing.
    RunVersions::Started versions = RunVersions::Start(
        m_state.m_historyFolder, m_state.m_keepVersions, m_state.m_folders1 + m_state.m_folders2,
        m_run.dryRun, m_state.m_configuration, [this](const QString& what, const QString& reason) {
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
         : m_stats.failed          ? fillText(text(989), {QString::number(m_stats.failed)})
         : !m_heldNotice.isEmpty() ? m_heldNotice
                                   : text(135));
    m_heldNotice.clear();
    if (IsOptionOn(m_state.m_options, OptWriteHistory))
        appendHistory(QStringLiteral("Synchronizing process ended on ") + HistoryTimestamp() +
                      QStringLiteral("\n---\n"));
    m_host.SetStartButtonCaption(text(25));
    m_host.RunEnded();

    if (!m_run.scheduled && m_state.m_confirmWhenDone && m_syncRunning)
        m_host.ShowMessage(text(130), text(5), MessageIcon::None);
    m_syncRunning = false;
}

void SyncEngine::CarryOutPlan(const RunPlan& plan, const RunOptions& options)
{
    if (m_syncRunning) {
        StartSynchronization(options); // a stop request, as from any start
        return;
    }
    m_planToCarryOut = &plan;
    StartSynchronization(options);
    m_planToCarryOut = nullptr;
}

void SyncEngine::plan(PlannedAction::Kind kind, const QString& source, const QString& target, bool following)
{
    const auto stamp = [](const QString& file) {
        return file.isEmpty() || isRemote(file) ? FileStamp{0, -1} : stampOf(file);
    };
    PlannedAction action;
    action.kind = kind;
    action.following = following;
    action.pair = qint32(m_pairIndex);
    action.pass = m_pass == 2 ? 2 : 1;
    action.source = source;
    action.target = target;
    action.sourceStamp = stamp(source);
    action.targetStamp = stamp(target);
    m_plan.push_back(std::move(action));
}

bool SyncEngine::stillAsPlanned(const PlannedAction& action)
{
    // Only what the check could see is compared: a file on a server is
    // decided again by the copy itself.
    const auto same = [](const QString& file, const FileStamp& then) {
        if (file.isEmpty() || isRemote(file))
            return true;
        const FileStamp now = stampOf(file);
        return then.time == 0 ? now.time == 0 : now == then;
    };
    return same(action.source, action.sourceStamp) && same(action.target, action.targetStamp);
}

void SyncEngine::carryOut(const RunPlan& plan)
{
    const qsizetype pairs = qMin(m_state.m_folders1.size(), m_state.m_folders2.size());
    const auto below = [](const QString& file, const QString& side) {
        const QString root = IsRemoteEntry(side) ? side : LocalEntryPath(side);
        return file.startsWith(root + QLatin1Char('/'));
    };
    for (const PlannedAction& action : plan) {
        if (!m_syncRunning)
            break;
        pumpIfDue();
        if (action.excluded)
            continue;
        ++m_stats.examined;
        if (action.pair < 0 || action.pair >= pairs) {
            skip(action.source, QStringLiteral("not in a folder pair of this configuration"));
            continue;
        }
        m_pass = action.pass == 2 ? 2 : 1;
        const QString& first = m_state.m_folders1.at(action.pair);
        const QString& second = m_state.m_folders2.at(action.pair);
        enterPair(m_pass == 2 ? second : first, m_pass == 2 ? first : second, action.pair);
        // A plan names files of its pair and nothing else, whoever wrote it.
        if (!below(action.source, m_pairSource) ||
            (!action.target.isEmpty() && !below(action.target, m_pairTarget))) {
            skip(action.source, QStringLiteral("not in the folder pair the plan names"));
            continue;
        }
        if (!stillAsPlanned(action)) {
            skip(action.source, QStringLiteral("changed since the check: left for the next run"));
            continue;
        }
        switch (action.kind) {
        case PlannedAction::Kind::Copy:
            copyNewer(action.source, action.target, isRemote(action.source), isRemote(action.target));
            break;
        case PlannedAction::Kind::Delete:
            if (action.following) {
                deleteFollowing(action.source);
            } else {
                deleteInSlave(action.source, isRemote(action.source) ? DecodeRemoteFileText(action.source)
                                                                     : RemoteFileRef());
            }
            break;
        case PlannedAction::Kind::Conflict:
            settleConflict(
                action.source, action.target,
                SideFile{SideFile::Presence::Present, action.sourceStamp.time, true, action.sourceStamp.size},
                SideFile{SideFile::Presence::Present, action.targetStamp.time, true,
                         action.targetStamp.size});
            break;
        }
    }
    finishTransfers();
    // The pairs' records stay as the last full run left them: what a plan
    // copied now matches on both sides, and what it left out is decided
    // again by the next run.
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

TimeValue SyncEngine::localTime(const QString& path, bool* cached)
{
    return localStamp(path, cached).time;
}

FileStamp SyncEngine::localStamp(const QString& path, bool* cached)
{
    const FileStamp* known = m_localTimes.find(path);
    if (cached)
        *cached = known != nullptr;
    if (known)
        return *known;
    const FileStamp stamp = statInFolder(path);
    m_localTimes.insert(path, stamp);
    return stamp;
}

FileStamp SyncEngine::statInFolder(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return stampOf(path);
    const QStringView folder = QStringView(path).left(slash);
    if (folder != m_statFolder) {
        forgetStatFolder();
        m_statFolder = folder.toString();
        m_statFolderFd =
            ::open(QFile::encodeName(m_statFolder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (m_statFolderFd < 0)
        return stampOf(path);
    struct stat st = {};
    const QString name = path.mid(slash + 1);
    if (::fstatat(m_statFolderFd, QFile::encodeName(name).constData(), &st, 0) != 0)
        return FileStamp{0, -1};
    return stampFromStat(st);
}

void SyncEngine::forgetStatFolder()
{
    if (m_statFolderFd >= 0)
        ::close(m_statFolderFd);
    m_statFolderFd = -1;
    m_statFolder.clear();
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

SyncEngine::TargetRule SyncEngine::targetRule(const QString& source, const QString& target)
{
    // A file text of the source is its root followed by the relative path; the
    // target text is the target's root followed by the same relative path.
    const bool sourceRemote = IsRemoteEntry(source);
    const bool targetRemote = IsRemoteEntry(target);
    TargetRule rule;
    if (!sourceRemote) {
        const QString root = LocalEntryPath(source);
        if (!targetRemote) {
            rule.prefix = LocalEntryPath(target);
            rule.cut = root.size();
        } else {
            rule.prefix = target + QLatin1Char('/');
            rule.cut = root.size() + 1;
        }
    } else {
        rule.prefix = targetRemote ? target : LocalEntryPath(target);
        rule.cut = source.size();
    }
    return rule;
}

QString SyncEngine::TargetRule::apply(const QString& file) const
{
    const QStringView rest = QStringView(file).mid(qMin(cut, file.size()));
    QString result;
    result.reserve(prefix.size() + rest.size());
    result += prefix;
    result += rest;
    return result;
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
        SyncProgress progress{pass, int(i), int(sources.size()), 0, files.size()};
        m_host.Progress(progress);
        for (qsizetype n = 0; n < files.size(); ++n) {
            if (m_syncRunning) {
                m_pass = pass;
                synchronizeFile(files.at(n), rule.apply(files.at(n)), timesKnown ? &times.at(n) : nullptr);
            }
            ++progress.fileDone;
            m_host.Progress(progress);
            pumpIfDue();
        }
        finishTransfers();
        if (m_remoteTarget && !m_run.dryRun)
            ConfirmUploadedTimes(m_transfers.limit());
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
        switch (ProbeRemoteFolder(master)) {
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

void SyncEngine::ListFolderFiles(const QString& entry)
{
    if (IsRemoteEntry(entry)) {
        ListRemoteFiles(
            entry, m_fileList,
            [this](const QString& server, const QString& folder) {
                const QString message =
                    QStringLiteral("%1\n\n%2/%3\n\n%4").arg(text(155), server, folder, text(160));
                m_host.ShowMessage(message, text(5), MessageIcon::None);
            },
            !m_run.dryRun);
        m_host.ShowState();
        return;
    }
    LocalListing listing;
    const QString folder = LocalEntryPath(entry);
    listLocal(folder, nativePath(folder), listing);
    m_fileList.reserve(m_fileList.size() + qsizetype(listing.files.size()));
    for (const LocalListing::File& file : listing.files) {
        m_fileList.append(listing.text(file));
        m_fileTimes.append(file.time);
    }
    m_host.ShowState();
}

void SyncEngine::LocalListing::addName(std::string_view name, File& file)
{
    // Each name is followed by a zero byte, for the calls that take one.
    if (m_used + name.size() + 1 > BlockSize) {
        m_blocks.push_back(std::make_unique<char[]>(BlockSize));
        m_used = 0;
    }
    char* at = m_blocks.back().get() + m_used;
    std::memcpy(at, name.data(), name.size());
    at[name.size()] = 0;
    file.nameLength = name.size();
    file.nameAt = quint64(m_blocks.size() - 1) * BlockSize + m_used;
    m_used += name.size() + 1;
}

QString SyncEngine::LocalListing::text(const File& file) const
{
    return folders[file.folder].prefix + nameText(name(file));
}

void SyncEngine::listLocal(const QString& folder, const QByteArray& nativeFolder, LocalListing& listing)
{
    DIR* dir = ::opendir(nativeFolder.constData());
    if (!dir) {
        // Its files can be neither copied nor compared: that is a failure, not
        // an empty folder.
        ++m_stats.failed;
        m_host.FileFailed(folder, QStringLiteral("cannot list this folder: ") + ErrnoText(errno));
        return;
    }
    const QString prefix = folder + QLatin1Char('/');
    const quint32 index = quint32(listing.folders.size());
    listing.folders.push_back({prefix, nativeFolder});
    // Found again whenever events were served: a nested run may have dropped the tables.
    FolderTimes* times = &m_localTimes.folder(nativeFolder);
    quint64 generation = m_localTimes.generation();
    const int dirFd = ::dirfd(dir);
    int seen = 0;
    while (true) {
        errno = 0;
        struct dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) {
                ++m_stats.failed;
                m_host.FileFailed(folder,
                                  QStringLiteral("cannot list this folder to the end: ") + ErrnoText(errno));
            }
            break;
        }
        const char* raw = e->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
            continue;
        const std::string_view rawName(raw);
        bool ascii = true;
        for (const char c : rawName)
            if (static_cast<unsigned char>(c) >= 0x80) {
                ascii = false;
                break;
            }
        // The name's text, made only where a text is needed.
        QString nameHolder;
        bool haveName = false;
        const auto name = [&]() -> const QString& {
            if (!haveName) {
                nameHolder = nameText(rawName);
                haveName = true;
            }
            return nameHolder;
        };
        if (!ascii && QFile::encodeName(name()) != QByteArray(rawName.data(), qsizetype(rawName.size()))) {
            m_host.FileFailed(prefix + name(),
                              QStringLiteral("the name is not valid UTF-8 and cannot be copied exactly"));
            continue;
        }
        if (m_remoteTarget && !RemoteCanCarryName(name())) {
            // Remote listings leave such names out, so they would be sent
            // again on every run: both sides skip them alike.
            skip(prefix + name(),
                 QStringLiteral("the name holds a backslash or a control character, which the "
                                "server side cannot keep as one name"));
            continue;
        }
        unsigned char type = e->d_type;
        struct stat st = {};
        bool haveStat = false;
        if (type == DT_UNKNOWN) {
            if (::fstatat(dirFd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone since it was listed
            type = S_ISLNK(st.st_mode)   ? DT_LNK
                   : S_ISDIR(st.st_mode) ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                                         : DT_FIFO; // any other kind is skipped below
            haveStat = type == DT_REG;
        }
        if (type == DT_LNK) {
            // A link to a folder is never followed (no loops, no escape); a
            // link to a file is synchronized as that file when the file lies
            // in the pair, and skipped when it lies outside: following it
            // would carry a file the user never put in the pair (a key, a
            // password store) to the other side or a server.
            if (::fstatat(dirFd, raw, &st, 0) != 0) {
                skip(prefix + name(), QStringLiteral("a link that leads nowhere"));
                continue;
            }
            if (S_ISDIR(st.st_mode))
                continue;
            QByteArray nativeLink = nativeFolder;
            nativeLink += '/';
            nativeLink.append(rawName.data(), qsizetype(rawName.size()));
            if (!linkStaysInPair(nativeLink)) {
                skip(prefix + name(), QStringLiteral("a link to a file outside the pair, not followed"));
                continue;
            }
            type = S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
            haveStat = true;
        }
        if (type == DT_DIR) {
            if (!IsTrashFolder(folder, name()) && !IsVersionsFolderName(name())) {
                QByteArray nativeSub = nativeFolder;
                nativeSub += '/';
                nativeSub.append(rawName.data(), qsizetype(rawName.size()));
                listLocal(prefix + name(), nativeSub, listing);
                if (generation != m_localTimes.generation()) {
                    times = &m_localTimes.folder(nativeFolder);
                    generation = m_localTimes.generation();
                }
            }
            continue;
        }
        if (type != DT_REG) {
            // Opening a pipe would wait for a writer for good, and a socket or
            // a device has no content to copy.
            skip(prefix + name(), QStringLiteral("not a regular file (a pipe, socket or device)"));
            continue;
        }
        if (rawName.size() > TransferTemporaryStart.size() &&
            rawName.substr(0, TransferTemporaryStart.size()) == TransferTemporaryStart &&
            IsTransferTemporaryName(name())) {
            if (!m_run.dryRun)
                RemoveStaleTemporary(prefix + name());
            continue;
        }
        const quint32 nameHash = FolderTimes::hash(rawName);
        FileStamp stamp;
        if (const FileStamp* known = times->find(rawName, nameHash)) {
            stamp = *known;
        } else {
            if (!haveStat)
                haveStat = ::fstatat(dirFd, raw, &st, 0) == 0;
            stamp = haveStat ? stampFromStat(st) : FileStamp{0, -1};
            times->set(rawName, nameHash, stamp);
        }
        LocalListing::File file;
        file.folder = index;
        file.nameHash = nameHash;
        file.time = stamp.time;
        file.size = stamp.size;
        listing.addName(rawName, file);
        listing.files.push_back(file);
        if ((++seen & 255) == 0) {
            pumpIfDue();
            if (generation != m_localTimes.generation()) {
                times = &m_localTimes.folder(nativeFolder);
                generation = m_localTimes.generation();
            }
        }
    }
    ::closedir(dir);
}

bool SyncEngine::linkStaysInPair(const QByteArray& nativeLink) const
{
    if (m_pairRealRoots.isEmpty())
        return true;
    char* real = ::realpath(nativeLink.constData(), nullptr);
    if (!real)
        return false;
    const QByteArray target(real);
    ::free(real);
    for (const QByteArray& root : m_pairRealRoots)
        if (target.startsWith(root))
            return true;
    return false;
}

void SyncEngine::LocalFolderPair::openTarget()
{
    if (targetOpened)
        return;
    targetFd = ::open(targetNative.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    targetOpened = true;
}

SyncEngine::LocalFolderPair::~LocalFolderPair()
{
    if (targetFd >= 0)
        ::close(targetFd);
    if (sourceFd >= 0)
        ::close(sourceFd);
}

SyncEngine::ExceptedNames SyncEngine::exceptedNames(const QString& folderPrefix,
                                                    const QStringList& exceptions)
{
    // The same test as IsExcepted on the folder's text and a name, taken
    // apart: a path is the folder's text followed by a name without "/".
    ExceptedNames result;
    for (const QString& e : exceptions) {
        const QStringView start = QStringView(e).left(qMax<qsizetype>(0, e.size() - 3));
        if (start.size() <= folderPrefix.size()) {
            if (QStringView(folderPrefix).startsWith(start, Qt::CaseSensitive))
                result.all = true;
            continue;
        }
        if (!start.startsWith(folderPrefix, Qt::CaseSensitive))
            continue;
        const QStringView rest = start.mid(folderPrefix.size());
        if (rest.contains(QLatin1Char('/')))
            continue;
        bool ascii = true;
        for (const QChar c : rest)
            if (c.unicode() >= 0x80)
                ascii = false;
        if (ascii)
            result.asciiStarts.push_back(rest.toLatin1());
        else
            result.otherStarts.append(rest.toString());
    }
    return result;
}

bool SyncEngine::ExceptedNames::covers(std::string_view name) const
{
    if (all)
        return true;
    for (const QByteArray& start : asciiStarts)
        if (name.size() >= size_t(start.size()) &&
            name.compare(0, size_t(start.size()), start.constData(), size_t(start.size())) == 0)
            return true;
    if (otherStarts.isEmpty())
        return false;
    const QString text = nameText(name);
    for (const QString& start : otherStarts)
        if (text.startsWith(start, Qt::CaseSensitive))
            return true;
    return false;
}

void SyncEngine::synchronizeLocalPair(const QString& source, const QString& target, const QString& pairText,
                                      int pass, qsizetype pair, qsizetype pairCount)
{
    LocalListing listing;
    const QString root = LocalEntryPath(source);
    const QByteArray nativeRoot = nativePath(root);
    listLocal(root, nativeRoot, listing);
    m_host.ShowState();
    m_record = pair < qsizetype(m_records.size()) &&
                       (m_records[size_t(pair)].active || m_records[size_t(pair)].write)
                   ? &m_records[size_t(pair)]
                   : nullptr;
    m_recordRootLength = nativeRoot.size();
    if (m_record)
        m_record->listed[pass - 1] = qint64(listing.files.size());
    m_masterGate = MasterGate::Unlisted;
    if (m_targetIsMaster && !listing.files.empty())
        openMasterGate(target, pairText);
    show(text(125));
    const TargetRule rule = targetRule(source, target);
    SyncProgress progress{pass, int(pair), int(pairCount), 0, qint64(listing.files.size())};
    m_host.Progress(progress);
    LocalFolderPair here;
    for (const LocalListing::File& file : listing.files) {
        if (m_syncRunning) {
            m_pass = pass;
            synchronizeListedFile(listing, file, rule, here);
        }
        ++progress.fileDone;
        m_host.Progress(progress);
        pumpIfDue();
    }
    finishTransfers();
    if (m_record)
        m_record->passDone[pass - 1] = m_syncRunning;
    m_record = nullptr;
}

void SyncEngine::enterLocalFolder(const LocalListing& listing, quint32 folder, const TargetRule& rule,
                                  LocalFolderPair& here)
{
    const QString& sourcePrefix = listing.folders[folder].prefix;
    here.folder = folder;
    here.generation = m_localTimes.generation();
    // The target's text of every file here is this prefix and the file's name.
    here.targetPrefix = rule.prefix;
    here.targetPrefix += QStringView(sourcePrefix).mid(qMin(rule.cut, sourcePrefix.size()));
    here.targetNative = nativePath(QStringView(here.targetPrefix).chopped(1));
    if (here.targetFd >= 0)
        ::close(here.targetFd);
    here.targetFd = -1;
    here.targetOpened = false;
    if (here.sourceFd >= 0)
        ::close(here.sourceFd);
    here.sourceFd = -1;
    here.sourceOpened = false;
    here.targetTimes = &m_localTimes.folder(here.targetNative);
    here.exceptions = m_state.m_exceptions;
    here.sourceExcepted = exceptedNames(sourcePrefix, here.exceptions);
    here.targetExcepted = exceptedNames(here.targetPrefix, here.exceptions);
    const QByteArray& native = listing.folders[folder].native;
    here.relative =
        native.size() > m_recordRootLength ? native.mid(m_recordRootLength + 1) + '/' : QByteArray();
    here.recordKey =
        PairMemory::Extend(PairMemory::RootKey, {here.relative.constData(), size_t(here.relative.size())});
}

void SyncEngine::synchronizeListedFile(const LocalListing& listing, const LocalListing::File& file,
                                       const TargetRule& rule, LocalFolderPair& here)
{
    ++m_stats.examined;
    // The exceptions may change while events are served: a list that is still
    // the one looked at shares its data with the copy kept.
    if (qint64(file.folder) != here.folder || here.generation != m_localTimes.generation() ||
        here.exceptions.constData() != m_state.m_exceptions.constData() ||
        here.exceptions.size() != m_state.m_exceptions.size())
        enterLocalFolder(listing, file.folder, rule, here);
    const std::string_view name = listing.name(file);
    if (here.sourceExcepted.covers(name) || here.targetExcepted.covers(name))
        return;

    bool targetCached = false;
    FileStamp targetStamp{0, -1};
    if (const FileStamp* known = here.targetTimes->find(name, file.nameHash)) {
        targetCached = true;
        targetStamp = *known;
    } else {
        here.openTarget();
        struct stat st = {};
        if (here.targetFd >= 0)
            targetStamp =
                ::fstatat(here.targetFd, name.data(), &st, 0) == 0 ? stampFromStat(st) : FileStamp{0, -1};
        else
            targetStamp = stampOf(here.targetPrefix + nameText(name));
        here.targetTimes->set(name, file.nameHash, targetStamp);
    }

    const SideFile sourceFile{SideFile::Presence::Present, file.time, true, file.size};
    SideFile targetFile{targetStamp.time != 0 ? SideFile::Presence::Present : SideFile::Presence::Absent,
                        targetStamp.time, true, targetStamp.size};
    QString masterReason;
    if (m_targetIsMaster)
        targetFile.presence =
            masterPresence(here.targetPrefix + nameText(name), RemoteFileRef(), masterReason);
    const int sourceSide = m_pass == 2 ? 1 : 0;
    quint64 key = 0;
    qsizetype remembered = -1; // the file's place in the record
    LastRun last;
    if (m_record) {
        key = PairMemory::Extend(here.recordKey, name);
        remembered = m_record->active ? m_record->memory.indexOf(key, m_record->lastFound) : -1;
        if (remembered >= 0) {
            m_record->lastFound = remembered;
            const RememberedFile& then = m_record->memory.at(remembered);
            last = LastRun{true, then.side[sourceSide], then.side[1 - sourceSide]};
        }
    }
    const qint64 failedBefore = m_stats.failed;
    FileAction action = FileAction::None;
    const auto settled = qScopeGuard([&] {
        if (!m_record)
            return;
        if (m_stats.failed != failedBefore)
            m_record->failed.insert(key);
        if (m_pass != 2 || !m_record->write)
            return;
        FileStamp now[2] = {targetStamp, FileStamp{file.time, file.size}};
        // What a copy or a conflict left is read again; an untouched file is as listed.
        if (action != FileAction::None) {
            now[0] = stampOf(here.targetPrefix + nameText(name));
            now[1] = stampOf(listing.text(file));
        }
        noteInRecord(key, remembered, here.relative, name, now);
    });
    action = DecideFile(sourceFile, targetFile, passRule(), last);
    if (action == FileAction::None)
        return; // most files of a settled pair end here
    const QString target = here.targetPrefix + nameText(name);
    if (action == FileAction::DeleteFollowing) {
        // Only a target that is surely gone lets the deletion follow: a
        // folder that cannot be read hides its files without their being deleted.
        if (LookUpPath(target).presence == PathPresence::Absent) {
            m_record->deletions.push_back(
                {listing.text(file), target, key, sourceSide, FileStamp{file.time, file.size}});
            return;
        }
        action = FileAction::Copy;
    }
    if (action == FileAction::Conflict) {
        settleConflict(listing.text(file), target, sourceFile, targetFile);
        here.folder = -1; // the copies may have made or changed the folders in hand
        return;
    }
    if (!settleWithoutCopy(action, listing.text(file), target, RemoteFileRef(), masterReason, QString()))
        return;
    if (targetCached) {
        // The target's facts came from an earlier listing: a target that
        // changed since is decided again, never overwritten blindly.
        if (last.listed) {
            const FileStamp fresh = stampOf(target);
            m_localTimes.insert(target, fresh);
            if (!(fresh == targetStamp) && !(fresh.time == 0 && targetStamp.time == 0))
                return;
        } else if (!stillOlder(target, file.time)) {
            return;
        }
    }
    here.openTarget();
    if (!here.sourceOpened) {
        here.sourceFd =
            ::open(listing.folders[file.folder].native.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        here.sourceOpened = true;
    }
    const LocalCopyPlaces places{here.sourceFd, name.data(), here.targetFd, name.data()};
    copyNewer(listing.text(file), target, false, false,
              here.sourceFd >= 0 && here.targetFd >= 0 ? &places : nullptr);
    // The copy may have made the target folder that could not be opened.
    if (here.targetOpened && here.targetFd < 0)
        here.folder = -1;
}

void SyncEngine::noteInRecord(quint64 key, qsizetype remembered, const QByteArray& folder,
                              std::string_view name, const FileStamp (&now)[2])
{
    // The second pass sees every file that is on both sides once the run is
    // done: what it finds is what the next run compares with. A file that
    // failed this run is compared next time as if this run had not been.
    PairRecord& record = *m_record;
    if (!record.failed.empty() && record.failed.count(key)) {
        record.keep(remembered);
        return;
    }
    if (now[0].time == 0 || now[0].size < 0 || now[1].time == 0 || now[1].size < 0)
        return; // not on both sides: not part of the record
    const RememberedFile file{{now[0], now[1]}};
    if (remembered >= 0 && record.memory.at(remembered) == file) {
        record.keep(remembered);
        return;
    }
    const QByteArray path = folder + QByteArray(name.data(), qsizetype(name.size()));
    PairMemory::AppendLine(record.changedLines, {path.constData(), size_t(path.size())}, file);
    ++record.changedCount;
}

void SyncEngine::PairRecord::keep(qsizetype index)
{
    if (index < 0 || kept[size_t(index)])
        return;
    kept[size_t(index)] = true;
    ++keptCount;
}

void SyncEngine::readRecords(qsizetype pairs)
{
    m_records.clear();
    m_records.resize(size_t(pairs));
    for (qsizetype i = 0; i < pairs; ++i) {
        const QString first = StripMasterMarker(m_state.m_folders1.at(i));
        const QString second = StripMasterMarker(m_state.m_folders2.at(i));
        if (IsRemoteEntry(first) || IsRemoteEntry(second))
            continue;
        PairRecord& record = m_records[size_t(i)];
        record.side[0] = LocalEntryPath(first);
        record.side[1] = LocalEntryPath(second);
        record.path = PairMemory::PathFor(m_state.m_configuration, record.side[0], record.side[1]);
        record.memory = PairMemory::Read(record.path, record.side[0], record.side[1]);
        record.active = record.memory.status() == PairMemory::Status::Kept;
        record.kept.assign(size_t(record.memory.size()), false);
        record.write = !record.path.isEmpty() && !m_run.dryRun;
        const QString pairText =
            EntryDisplayText(first, true) + QStringLiteral(" - ") + EntryDisplayText(second, true);
        if (record.memory.status() == PairMemory::Status::Unusable) {
            const QString notice = fillText(text(996), {pairText, record.memory.problem()});
            m_host.Notice(notice);
            if (IsOptionOn(m_state.m_options, OptWriteHistory))
                appendHistory(notice);
        } else if (record.memory.status() == PairMemory::Status::Missing &&
                   IsOptionOn(m_state.m_options, OptWriteHistory)) {
            appendHistory(fillText(text(995), {pairText}));
        }
    }
}

QString SyncEngine::conflictName(const QString& loser, TimeValue time) const
{
    // "report.txt" becomes "report (conflict 2026-12-16 1001).txt", beside it.
    const qsizetype slash = loser.lastIndexOf(QLatin1Char('/'));
    const QString name = loser.mid(slash + 1);
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        dot = name.size();
    const QString stamp = QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd hhmm"));
    for (int n = 1;; ++n) {
        const QString tag = n == 1 ? QStringLiteral(" (conflict %1)").arg(stamp)
                                   : QStringLiteral(" (conflict %1 %2)").arg(stamp).arg(n);
        const QString candidate = loser.left(slash + 1) + name.left(dot) + tag + name.mid(dot);
        if (LookUpPath(candidate).presence == PathPresence::Absent)
            return candidate;
    }
}

void SyncEngine::settleConflict(const QString& source, const QString& target, const SideFile& sourceFile,
                                const SideFile& targetFile)
{
    const bool sourceWins = SourceWinsConflict(sourceFile, targetFile);
    const QString& winner = sourceWins ? source : target;
    const QString& loser = sourceWins ? target : source;
    // Both sides may have made the same change.
    if (sourceFile.size == targetFile.size) {
        const std::optional<bool> same = SameLocalContent(source, target);
        if (same && *same)
            return;
    }
    // The newer may replace the older only where the older becomes a previous version.
    const bool versionsKept =
        m_run.dryRun ? ParseVersionRetention(m_state.m_keepVersions).days > 0 : m_versions != nullptr;
    const bool keepBoth = !IsOptionOn(m_state.m_options, OptConflictNewerWins) || !versionsKept;
    if (m_run.dryRun) {
        // A check settles nothing: the second pass meets the conflict again.
        if (m_dryConflicts.contains(source))
            return;
        m_dryConflicts.insert(target);
        ++m_stats.conflicts;
        plan(PlannedAction::Kind::Conflict, source, target);
        const QString keptAs =
            keepBoth ? conflictName(loser, sourceWins ? targetFile.time : sourceFile.time) : QString();
        m_host.FileConflict(ShownFileText(winner), ShownFileText(loser), ShownFileText(keptAs));
        if (IsOptionOn(m_state.m_options, OptWriteHistory))
            appendCopyLine(HistoryTimestamp() + QLatin1Char(' ') +
                           (keepBoth
                                ? fillText(text(992), {HistoryFileText(winner), HistoryFileText(loser),
                                                       HistoryFileText(keptAs)})
                                : fillText(text(993), {HistoryFileText(winner), HistoryFileText(loser)})));
        return;
    }
    ++m_stats.conflicts;
    QString keptAs;
    if (keepBoth) {
        // The older copy is kept under a name of its own, on both sides, by
        // the same copies as any other (so an undo takes them back too).
        keptAs = conflictName(loser, sourceWins ? targetFile.time : sourceFile.time);
        const QString otherSide = winner.left(winner.lastIndexOf(QLatin1Char('/')) + 1) +
                                  keptAs.mid(keptAs.lastIndexOf(QLatin1Char('/')) + 1);
        const qint64 failedBefore = m_stats.failed;
        copyToSide(loser, keptAs, !sourceWins);
        if (m_stats.failed == failedBefore && LookUpPath(otherSide).presence == PathPresence::Absent)
            copyToSide(keptAs, otherSide, sourceWins);
        if (m_stats.failed != failedBefore)
            return; // the older copy is not safe elsewhere: it is not replaced
    }
    const QString line =
        keepBoth
            ? fillText(text(992), {HistoryFileText(winner), HistoryFileText(loser), HistoryFileText(keptAs)})
            : fillText(text(993), {HistoryFileText(winner), HistoryFileText(loser)});
    m_host.FileConflict(ShownFileText(winner), ShownFileText(loser), ShownFileText(keptAs));
    if (IsOptionOn(m_state.m_options, OptWriteHistory))
        appendCopyLine(HistoryTimestamp() + QLatin1Char(' ') + line);
    copyToSide(winner, loser, !sourceWins);
    forgetLocalTime(loser);
    forgetLocalTime(winner);
}

void SyncEngine::copyToSide(const QString& from, const QString& to, bool sourceSide)
{
    if (!sourceSide) {
        copyNewer(from, to, false, false);
        return;
    }
    // A copy onto the pass's own source side: its folders are checked, and
    // what it replaces is kept, as for that side's target.
    const QString targetRoot = m_localTargetRoot;
    m_localTargetRoot = LocalEntryPath(m_pairSource);
    if (m_versions)
        m_versions->SetPair(m_pairTarget, m_pairSource);
    copyNewer(from, to, false, false);
    m_localTargetRoot = targetRoot;
    if (m_versions)
        m_versions->SetPair(m_pairSource, m_pairTarget);
}

bool SyncEngine::deletionsAllowed()
{
    // A side that lost more than its share of files since the last run (or
    // all of them: an unmounted drive, an emptied stick) is more likely an
    // accident than a wish: nothing is deleted before the user says so.
    QStringList over;
    for (const PairRecord& record : m_records) {
        qint64 count[2] = {0, 0};
        for (const PairRecord::Deletion& d : record.deletions)
            ++count[d.side];
        for (int side = 0; side < 2; ++side)
            if (count[side] > 0 && count[side] * 100 > qint64(m_state.m_deletionLimit) * record.listed[side])
                over << fillText(text(997),
                                 {QString::number(count[side]), QString::number(record.listed[side]),
                                  record.side[side], QString::number(m_state.m_deletionLimit)});
    }
    if (over.isEmpty() || m_run.force || m_run.dryRun)
        return true;
    const QString question = over.join(QStringLiteral("\n\n")) + QStringLiteral("\n\n") + text(998);
    if (m_run.scheduled) {
        m_heldNotice = over.first(); // said on the status line when the run ends
        return false;
    }
    return m_host.AskYesNo(question, text(5));
}

void SyncEngine::finishRecords()
{
    const bool completed = m_syncRunning;
    const bool allowed = completed && deletionsAllowed();
    for (size_t pair = 0; pair < m_records.size(); ++pair) {
        PairRecord& record = m_records[pair];
        for (const PairRecord::Deletion& d : record.deletions) {
            bool done = false;
            if (!allowed) {
                if (completed)
                    ++m_stats.deletionsHeld;
            } else if (m_run.dryRun) {
                m_pairIndex = qsizetype(pair);
                m_pass = d.side == 1 ? 2 : 1;
                plan(PlannedAction::Kind::Delete, d.file, d.other, true);
                ++m_stats.deletedFollowing;
                m_host.FileDeleted(ShownFileText(d.file));
                if (IsOptionOn(m_state.m_options, OptWriteHistory))
                    appendCopyLine(HistoryTimestamp() + QLatin1Char(' ') +
                                   fillText(text(994), {HistoryFileText(d.file)}));
            } else if (!(stampOf(d.file) == d.stamp) ||
                       LookUpPath(d.other).presence != PathPresence::Absent) {
                ++m_stats.skipped;
                m_host.FileSkipped(ShownFileText(d.file),
                                   QStringLiteral("not deleted: it or its copy on the other side changed "
                                                  "while the run went on"));
            } else {
                if (m_versions)
                    m_versions->SetPair(d.side == 0 ? m_state.m_folders1.at(qsizetype(pair))
                                                    : m_state.m_folders2.at(qsizetype(pair)),
                                        d.side == 0 ? m_state.m_folders2.at(qsizetype(pair))
                                                    : m_state.m_folders1.at(qsizetype(pair)));
                done = deleteFollowing(d.file);
            }
            // A deletion that did not happen is decided again next time.
            if (!done)
                record.keep(record.memory.indexOf(d.key));
        }
        if (!record.write || !completed || !record.passDone[0] || !record.passDone[1])
            continue;
        if (record.active && record.changedCount == 0 && record.keptCount == record.memory.size())
            continue; // nothing to learn: the record on disk says it all
        try {
            record.memory.Rewrite(record.path, record.side[0], record.side[1], record.kept,
                                  record.changedLines, record.changedCount);
        } catch (const FileError& e) {
            // An old record would mistake this run's copies for changes made on both sides.
            QFile::remove(record.path);
            ++m_stats.failed;
            m_host.FileFailed(record.path,
                              QStringLiteral("the record of this run could not be kept: ") + e.reason());
        }
    }
    m_records.clear();
}

void SyncEngine::passOnRemoteNotices()
{
    for (const QString& notice : TakeRemoteNotices()) {
        m_host.Notice(notice);
        if (IsOptionOn(m_state.m_options, OptWriteHistory))
            appendHistory(notice);
    }
}

void SyncEngine::skip(const QString& what, const QString& reason)
{
    ++m_stats.skipped;
    m_host.FileSkipped(what, reason);
}

bool SyncEngine::localTargetIsSafe(const QString& targetFile)
{
    if (m_localTargetRoot.isEmpty())
        return true;
    if (!targetFile.startsWith(m_localTargetRoot))
        return false;
    // Every folder between the pair's folder and the file must be a real folder
    // (or not exist yet): writing through a link could land outside the pair.
    qsizetype pos = m_localTargetRoot.size();
    if (!m_localTargetRoot.endsWith(QLatin1Char('/')))
        pos = targetFile.indexOf(QLatin1Char('/'), pos);
    while (pos >= 0) {
        const qsizetype next = targetFile.indexOf(QLatin1Char('/'), pos + 1);
        if (next < 0)
            break;
        const QString folder = targetFile.left(next);
        if (!m_safeFolders.contains(folder)) {
            struct stat st = {};
            if (::lstat(QFile::encodeName(folder).constData(), &st) == 0) {
                if (!S_ISDIR(st.st_mode))
                    return false;
            } else {
                return true; // the rest does not exist yet and will be created as real folders
            }
            m_safeFolders.insert(folder);
        }
        pos = next;
    }
    return true;
}

void SyncEngine::copyFailed(const QString& source, const QString& target, const QString& reason)
{
    ++m_stats.failed;
    m_host.FileFailed(ShownFileText(source) + QStringLiteral(" -> ") + ShownFileText(target), reason);
    if (IsOptionOn(m_state.m_options, OptWriteHistory))
        appendCopyLine(
            HistoryTimestamp() + QLatin1Char(' ') +
            fillText(text(830), {HistoryFileText(source), HistoryFileText(target), HistoryFileText(reason)}));
}

void SyncEngine::finishTransfers()
{
    if (m_transfers.idle())
        return;
    m_transfers.drain([this] { pumpIfDue(); });
    show(m_statusBeforeTransfers);
}

void SyncEngine::synchronizeFile(const QString& source, const QString& target,
                                 const TimeValue* knownSourceTime)
{
    ++m_stats.examined;
    if (IsExcepted(source, m_state.m_exceptions) || IsExcepted(target, m_state.m_exceptions))
        return;

    const bool sourceRemote = isRemote(source);
    const bool targetRemote = isRemote(target);
    const RemoteFileRef sourceRef = sourceRemote ? DecodeRemoteFileText(source) : RemoteFileRef();
    const RemoteFileRef targetRef = targetRemote ? DecodeRemoteFileText(target) : RemoteFileRef();
    const TimeValue sourceTime = sourceRemote      ? RemoteFileTime(sourceRef, RemoteTimeUse::Source)
                                 : knownSourceTime ? *knownSourceTime
                                                   : localTime(source);
    bool targetCached = false;
    RemoteTime remoteTarget;
    if (targetRemote)
        remoteTarget = LookUpRemoteFileTime(targetRef, RemoteTimeUse::Target);
    const TimeValue targetTime = targetRemote ? remoteTarget.time : localTime(target, &targetCached);

    // A server file whose time could not be read may be the newer one.
    const bool targetTimeUnknown = targetRemote && remoteTarget.state == RemoteFileState::Unknown;
    SideFile targetFile{targetTime != 0     ? SideFile::Presence::Present
                        : targetTimeUnknown ? SideFile::Presence::Unknown
                                            : SideFile::Presence::Absent,
                        targetTime, !targetTimeUnknown};
    QString masterReason;
    if (m_targetIsMaster)
        targetFile.presence = masterPresence(target, targetRef, masterReason);
    const FileAction action =
        DecideFile(SideFile{SideFile::Presence::Present, sourceTime, true}, targetFile, passRule());
    if (!settleWithoutCopy(action, source, target, sourceRef, masterReason, remoteTarget.reason))
        return;
    if (targetCached && !stillOlder(target, sourceTime))
        return;
    copyNewer(source, target, sourceRemote, targetRemote);
}

bool SyncEngine::stillOlder(const QString& target, TimeValue sourceTime)
{
    // The target's time came from an earlier listing: look again before
    // overwriting it, and decide again on what is there now.
    const FileStamp stamp = stampOf(target);
    m_localTimes.insert(target, stamp);
    const TimeValue now = stamp.time;
    const SideFile current{now != 0 ? SideFile::Presence::Present : SideFile::Presence::Absent, now, true};
    return DecideFile(SideFile{SideFile::Presence::Present, sourceTime, true}, current, PassRule()) ==
           FileAction::Copy;
}

void SyncEngine::copyNewer(const QString& source, const QString& target, bool sourceRemote, bool targetRemote,
                           const LocalCopyPlaces* places)
{
    m_host.TakeState();
    const QString savedStatus = m_state.m_statusText;
    // The copy may create the folder that could not be opened for look-ups.
    if (m_statFolderFd < 0)
        forgetStatFolder();
    QString shownTarget = target;
    if (m_versions && !m_run.dryRun) {
        const FileOutcome kept = m_versions->BeforeCopy(target, targetRemote);
        if (!kept) {
            copyFailed(source, target, kept.reason());
            return;
        }
    }

    // Copies to and from servers overlap. A copy between two servers passes
    // through one transfer folder and goes alone; so do the copies of a pair
    // with a master, whose deletions must keep their place among them.
    if (m_transfers.limit() > 1 && !m_run.dryRun && sourceRemote != targetRemote && !m_targetIsMaster) {
        startTransfer(source, target, targetRemote);
        return;
    }

    CopyStep step;
    if (!sourceRemote && !targetRemote)
        step = copyLocalToLocal(source, target, places);
    else if (!sourceRemote)
        step = copyLocalToRemote(source, target);
    else if (!targetRemote)
        step = copyRemoteToLocal(source, shownTarget);
    else
        step = copyRemoteToRemote(source, target);
    finishCopy(source, target, shownTarget, targetRemote, m_pass, step);

    m_host.ProcessEvents();
    m_lastPumpMs = coarseMilliseconds();
    show(savedStatus);
}

void SyncEngine::finishCopy(const QString& source, const QString& target, const QString& shownTarget,
                            bool targetRemote, int pass, const CopyStep& step)
{
    if (m_versions)
        m_versions->AfterCopy(target, step.outcome.ok());
    if (!targetRemote)
        forgetLocalTime(target);
    // The copy carries the time we gave it; the other pass need not look again.
    if (step.copiedTime)
        m_localTimes.insert(target, FileStamp{*step.copiedTime,
                                              step.copiedSize >= 0 ? step.copiedSize : stampOf(target).size});
    if (step.outcome) {
        if (m_run.dryRun)
            plan(PlannedAction::Kind::Copy, source, target);
        ++m_stats.copied[pass == 2 ? 1 : 0];
        m_host.FileCopied(ShownFileText(source), ShownFileText(shownTarget));
        if (IsOptionOn(m_state.m_options, OptWriteHistory))
            appendCopyLine(HistoryTimestamp() + QStringLiteral(" Copied file from ") +
                           HistoryFileText(source) + QStringLiteral(" to ") + HistoryFileText(shownTarget));
    } else {
        copyFailed(source, shownTarget, step.outcome.reason());
    }
    passOnRemoteNotices();
}

void SyncEngine::startTransfer(const QString& source, const QString& target, bool targetRemote)
{
    if (m_transfers.idle())
        m_statusBeforeTransfers = m_state.m_statusText;
    const int pass = m_pass;
    // A download's history line names the folder it went to, as when one
    // file goes after another.
    const QString shown = targetRemote ? target : target.left(target.lastIndexOf(QLatin1Char('/')));
    auto finish = [this, source, target, shown, targetRemote, pass](const FileOutcome& outcome) {
        CopyStep step;
        step.outcome = outcome;
        finishCopy(source, target, shown, targetRemote, pass, step);
    };
    if (targetRemote) {
        show(QStringLiteral("%1 ... %2").arg(text(170), lastPart(source)));
        const QString keep = m_versions ? m_versions->UploadKeepPath(target) : QString();
        m_transfers.submit([source, target, keep] { return upload(source, target, keep); }, finish,
                           [this] { pumpIfDue(); });
        return;
    }
    show(QStringLiteral("%1 ... %2").arg(text(165), lastPart(target)));
    const QString folder = target.left(target.lastIndexOf(QLatin1Char('/')));
    FileOutcome prepared;
    if (!localTargetIsSafe(target))
        prepared = FileOutcome::Failed(QStringLiteral("a folder on the way is a link or a file"));
    else if (!isDirectory(folder))
        prepared = MakeFolders(folder);
    // The download may create the folder that could not be opened for look-ups.
    forgetStatFolder();
    if (!prepared) {
        m_transfers.submitDone(prepared, finish);
        return;
    }
    m_transfers.submit([source, folder] { return download(source, folder); }, finish,
                       [this] { pumpIfDue(); });
}

SideFile::Presence SyncEngine::masterPresence(const QString& target, const RemoteFileRef& targetRef,
                                              QString& reason)
{
    // Only "no such file" may count as missing: a look-up that failed for any
    // other reason says nothing about the master, and must never delete.
    if (isRemote(target)) {
        switch (RemoteFileStatus(targetRef.Server, targetRef.User, targetRef.Password, targetRef.Folder,
                                 targetRef.Name)) {
        case RemoteFileState::Present:
            return SideFile::Presence::Present;
        case RemoteFileState::Missing:
            return SideFile::Presence::Absent;
        case RemoteFileState::Unknown:
            break;
        }
        reason = QStringLiteral("the server did not say whether the master has it");
        return SideFile::Presence::Unknown;
    }
    const PathLookup lookup = LookUpPath(target);
    switch (lookup.presence) {
    case PathPresence::Present:
        return SideFile::Presence::Present;
    case PathPresence::Absent:
        return SideFile::Presence::Absent;
    case PathPresence::Unknown:
        break;
    }
    reason =
        lookup.reason.isEmpty() ? QStringLiteral("the master's answer could not be read") : lookup.reason;
    return SideFile::Presence::Unknown;
}

PassRule SyncEngine::passRule() const
{
    return PassRule{m_targetIsMaster, IsOptionOn(m_state.m_options, OptDeleteInSlave),
                    m_masterGate == MasterGate::Open, m_pairHasMaster,
                    IsOptionOn(m_state.m_options, OptDeletionsFollow)};
}

bool SyncEngine::settleWithoutCopy(FileAction action, const QString& source, const QString& target,
                                   const RemoteFileRef& sourceRef, const QString& masterReason,
                                   const QString& targetReason)
{
    switch (action) {
    case FileAction::None:
    case FileAction::KeepInSlave:     // a master that was not listed is told once for the pair
    case FileAction::DeleteFollowing: // both need the pair's record: local pairs settle them themselves
    case FileAction::Conflict:
        return false;
    case FileAction::MasterUnknown:
        ++m_stats.failed;
        m_host.FileFailed(ShownFileText(target),
                          QStringLiteral("cannot find out whether the master folder has this file (%1); "
                                         "%2 is left alone")
                              .arg(masterReason, HistoryFileText(source)));
        return false;
    case FileAction::TargetTimeUnknown:
        copyFailed(source, target, QStringLiteral("not copied: ") + targetReason);
        return false;
    case FileAction::DeleteInSlave:
        deleteInSlave(source, sourceRef);
        return false;
    case FileAction::Copy:
        return true;
    }
    return false;
}

void SyncEngine::deleteInSlave(const QString& source, const RemoteFileRef& sourceRef)
{
    const bool sourceRemote = isRemote(source);
    if (m_run.dryRun) {
        plan(PlannedAction::Kind::Delete, source, QString());
        ++m_stats.deletedInSlave;
        m_host.FileDeleted(ShownFileText(source));
        writeDeletionLine(source, sourceRemote);
        return;
    }
    FileOutcome deleted;
    if (sourceRemote && !m_versions)
        deleted = DeleteRemoteFile(sourceRef.Server, sourceRef.User, sourceRef.Password, sourceRef.Folder,
                                   sourceRef.Name);
    else
        deleted = deleteLocal(source);
    if (deleted) {
        ++m_stats.deletedInSlave;
        m_host.FileDeleted(ShownFileText(source));
        writeDeletionLine(source, sourceRemote);
    } else {
        ++m_stats.failed;
        m_host.FileFailed(ShownFileText(source), QStringLiteral("not deleted: ") + deleted.reason());
    }
}

bool SyncEngine::deleteFollowing(const QString& file)
{
    const FileOutcome deleted = deleteLocal(file);
    if (!deleted) {
        ++m_stats.failed;
        m_host.FileFailed(ShownFileText(file), QStringLiteral("not deleted: ") + deleted.reason());
        return false;
    }
    ++m_stats.deletedFollowing;
    m_host.FileDeleted(ShownFileText(file));
    if (IsOptionOn(m_state.m_options, OptWriteHistory))
        appendCopyLine(HistoryTimestamp() + QLatin1Char(' ') + fillText(text(994), {HistoryFileText(file)}));
    return true;
}

FileOutcome SyncEngine::deleteLocal(const QString& file)
{
    const FileOutcome deleted = m_versions ? m_versions->DeleteInSlave(file) : RemoveFile(file, true);
    forgetLocalTime(file);
    return deleted;
}

void SyncEngine::writeDeletionLine(const QString& source, bool remote)
{
    if (!IsOptionOn(m_state.m_options, OptWriteHistory))
        return;
    const QString line = fillText(text(remote ? 850 : 845), {HistoryFileText(source)});
    appendCopyLine(HistoryTimestamp() + QLatin1Char(' ') + line);
}

SyncEngine::CopyStep SyncEngine::copyLocalToLocal(const QString& source, const QString& target,
                                                  const LocalCopyPlaces* places)
{
    CopyStep step;
    if (m_run.dryRun)
        return step;
    if (!localTargetIsSafe(target)) {
        step.outcome = FileOutcome::Failed(QStringLiteral("a folder on the way is a link or a file"));
        return step;
    }
    const auto copyWith = [&](const CopyProgress& progress) {
        return places ? CopyFileSafelyAt(places->sourceFolder, places->sourceName, places->targetFolder,
                                         places->targetName, progress)
                      : CopyFileSafely(source, target, progress);
    };
    CopyResult copy;
    if (!IsOptionOn(m_state.m_options, OptNoAnimation)) {
        m_host.CopyStarted(source, target);
        copy = copyWith([this](qint64 done, qint64 total) { m_host.CopyProgressed(done, total); });
        m_host.CopyFinished();
    } else {
        show(text(820) + QLatin1Char(' ') + ShortenPath(source, 40, 20));
        copy = copyWith({});
    }
    step.outcome = copy.outcome;
    // A copy that kept changing was still put in place, dated older.
    if (copy.copiedTime) {
        step.copiedTime = copy.copiedTime;
        step.copiedSize = copy.copiedSize;
    }
    return step;
}

SyncEngine::CopyStep SyncEngine::copyLocalToRemote(const QString& source, const QString& target)
{
    CopyStep step;
    show(QStringLiteral("%1 ... %2").arg(text(170), lastPart(source)));
    if (m_run.dryRun)
        return step;
    step.outcome = upload(source, target, m_versions ? m_versions->UploadKeepPath(target) : QString());
    return step;
}

FileOutcome SyncEngine::upload(const QString& source, const QString& target, const QString& keepOldAs)
{
    const RemoteFileRef ref = DecodeRemoteFileText(target);
    const FileOutcome uploaded =
        UploadFile(source, ref.Server, ref.User, ref.Password, ref.Folder, keepOldAs);
    if (!uploaded)
        return FileOutcome::Failed(QStringLiteral("could not be uploaded: ") + uploaded.reason());
    return uploaded;
}

FileOutcome SyncEngine::download(const QString& source, const QString& targetFolder)
{
    const RemoteFileRef ref = DecodeRemoteFileText(source);
    const FileOutcome downloaded =
        DownloadFile(targetFolder, ref.Server, ref.User, ref.Password, ref.Folder, ref.Name);
    if (!downloaded)
        return FileOutcome::Failed(QStringLiteral("could not be downloaded: ") + downloaded.reason());
    return downloaded;
}

SyncEngine::CopyStep SyncEngine::copyRemoteToLocal(const QString& source, QString& target)
{
    CopyStep step;
    const QString fullTarget = target;
    show(QStringLiteral("%1 ... %2").arg(text(165), lastPart(target)));
    target = target.left(target.lastIndexOf(QLatin1Char('/')));
    if (m_run.dryRun)
        return step;
    if (!localTargetIsSafe(fullTarget)) {
        step.outcome = FileOutcome::Failed(QStringLiteral("a folder on the way is a link or a file"));
        return step;
    }
    // Every missing level below the pair's folder is created, so nested remote
    // folders arrive on a fresh local side.
    if (!isDirectory(target)) {
        step.outcome = MakeFolders(target);
        if (!step.outcome)
            return step;
    }
    step.outcome = download(source, target);
    return step;
}

SyncEngine::CopyStep SyncEngine::copyRemoteToRemote(const QString& source, const QString& target)
{
    CopyStep step;
    const RemoteFileRef from = DecodeRemoteFileText(source);
    show(QStringLiteral("%1 ... %2").arg(text(165), from.Name));
    if (m_run.dryRun)
        return step;
    const RemoteFileRef to = DecodeRemoteFileText(target);
    const QString transfer = TransferFolder();
    const QString local = transfer + QLatin1Char('/') + from.Name;
    FileOutcome moved = DownloadFile(transfer, from.Server, from.User, from.Password, from.Folder, from.Name);
    if (!moved) {
        moved = FileOutcome::Failed(QStringLiteral("could not be downloaded: ") + moved.reason());
    } else {
        show(QStringLiteral("%1 ... %2").arg(text(170), from.Name));
        moved = UploadFile(local, to.Server, to.User, to.Password, to.Folder,
                           m_versions ? m_versions->UploadKeepPath(target) : QString());
        if (!moved)
            moved = FileOutcome::Failed(QStringLiteral("could not be uploaded: ") + moved.reason());
    }
    QFile::remove(local);
    step.outcome = moved;
    return step;
}

} // namespace tw

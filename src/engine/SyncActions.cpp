// Acting on a decision: copies (local, to and from servers), deletions in
// the slave, and the checks made just before a file is replaced.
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

namespace tw {

using namespace engine_detail;

// Checks with lstat each folder between the pair's local target root and the file, and caches in
// m_safeFolders the ones found to be real folders, so later files of the same folders cost no
// system call. When no target root is set, the check is off and every target passes. A target
// outside the root is refused.
bool SyncEngine::localTargetIsSafe(const QString& targetFile)
{
    if (m_localTargetRoot.isEmpty())
        return true;
    if (!targetFile.startsWith(m_localTargetRoot))
        return false;
    // Every folder between the pair's folder and the file must be a real folder
    // (or not exist yet): writing through a link could land outside the pair.
    qsizetype pos = m_localTargetRoot.size();
    // For a root without a trailing slash the walk starts at the slash after it. For example, root
    // "/p" and file "/p/x/y/f" check "/p/x", then "/p/x/y", and stop before the file itself.
    if (!m_localTargetRoot.endsWith(QLatin1Char('/')))
        pos = targetFile.indexOf(QLatin1Char('/'), pos);
    while (pos >= 0) {
        const qsizetype next = targetFile.indexOf(QLatin1Char('/'), pos + 1);
        if (next < 0)
            break;
        const QString folder = targetFile.left(next);
        // Only folders that lstat showed to be directories are cached, so a missing folder is
        // looked at again the next time.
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

// Waits for every queued transfer while still pumping events. It then restores the status that the
// first transfer of the batch saved.
void SyncEngine::finishTransfers()
{
    if (m_transfers.idle())
        return;
    m_transfers.drain([this] { pumpIfDue(); });
    show(m_statusBeforeTransfers);
}

void SyncEngine::synchronizeFile(const QString& source, const QString& target,
                                 const TimeValue* knownSourceTime, QStringView relative)
{
    // The file is counted as examined before the exception check, so an excepted file still
    // counts.
    ++m_stats.examined;
    if (IsExcepted(source, m_state.m_exceptions) || IsExcepted(target, m_state.m_exceptions))
        return;

    const bool sourceRemote = isRemote(source);
    const bool targetRemote = isRemote(target);
    const ServerFile sourceRef = sourceRemote ? m_servers.file(source) : ServerFile();
    const ServerFile targetRef = targetRemote ? m_servers.file(target) : ServerFile();

    // What the pair's record says of the file.
    const int sourceSide = m_pass == 2 ? 1 : 0;
    // The record takes part only for a file that has a path below the pair's folders. Without it,
    // no key, note or deletion is kept.
    PairRecord* const record = m_record && !relative.isEmpty() ? m_record : nullptr;
    quint64 key = 0;
    qsizetype remembered = -1;
    LastRun last;
    QByteArray relativeBytes;
    if (record) {
        relativeBytes = relative.toUtf8();
        // The key comes from a single Extend of the whole relative path from RootKey.
        key = PairMemory::Extend(PairMemory::RootKey,
                                 {relativeBytes.constData(), size_t(relativeBytes.size())});
        // An inactive record still gets notes and settled keys, but gives no last-run facts, so
        // the decision falls back on file times.
        if (record->active)
            last = record->lookUp(key, sourceSide, remembered);
    }

    // A server file known only to the day counts as late in that day when it
    // is a target, so that it is not overwritten by an older file; compared
    // with the record it is taken as the record took it.
    const RemoteTimeUse targetUse = last.listed ? RemoteTimeUse::Source : RemoteTimeUse::Target;
    FileStamp sourceStamp{0, -1};
    // With a record, a local source is stamped with its size as well, because the record compares
    // sizes. Without one only its time matters: the caller's known time when given, otherwise a
    // fresh look-up.
    if (sourceRemote) {
        const RemoteTime found =
            LookUpRemoteFileTime(*sourceRef.side, sourceRef.folder, sourceRef.name, RemoteTimeUse::Source);
        if (found.state == RemoteFileState::Present)
            sourceStamp = FileStamp{found.time, found.size};
    } else if (record)
        sourceStamp = localStamp(source);
    else
        sourceStamp.time = knownSourceTime ? *knownSourceTime : localTime(source);
    // When localStamp reports a cached stamp, the target is looked at again by stillToCopy before
    // it is overwritten.
    bool targetCached = false;
    RemoteTime remoteTarget;
    FileStamp targetStamp{0, -1};
    if (targetRemote) {
        remoteTarget = LookUpRemoteFileTime(*targetRef.side, targetRef.folder, targetRef.name, targetUse);
        targetStamp = FileStamp{remoteTarget.time, remoteTarget.size};
    } else {
        targetStamp = localStamp(target, &targetCached);
    }

    // A server file whose time could not be read may be the newer one.
    const bool targetTimeUnknown = targetRemote && remoteTarget.state == RemoteFileState::Unknown;
    const SideFile sourceFile{SideFile::Presence::Present, sourceStamp.time, true, sourceStamp.size};
    // A time of 0 means absent unless a server could not give the time, which makes the presence
    // Unknown and marks the time as not known.
    SideFile targetFile{targetStamp.time != 0 ? SideFile::Presence::Present
                        : targetTimeUnknown   ? SideFile::Presence::Unknown
                                              : SideFile::Presence::Absent,
                        targetStamp.time, !targetTimeUnknown, targetStamp.size};
    QString masterReason;
    // On a master target, masterPresence replaces the time-based presence, and its reason is kept
    // for a MasterUnknown decision.
    if (m_targetIsMaster)
        targetFile.presence = masterPresence(target, targetRef, masterReason);

    // Failures are found by comparing the failed count before and after, since the steps below
    // report them only through m_stats.
    const qint64 failedBefore = m_stats.failed;
    FileAction action = FileAction::None;
    // The second pass leaves a note of every file for the record; it is read
    // once the pass's transfers are done.
    const auto noted = qScopeGuard([&] {
        if (!record)
            return;
        if (m_stats.failed != failedBefore)
            record->failed.insert(key);
        if (m_pass != 2 || !record->write)
            return;
        PairRecord::Note note;
        note.key = key;
        note.remembered = remembered;
        note.relative = relativeBytes;
        // Files and stamps are stored by side rather than by role, so pass 2, whose source is the
        // second side, maps back to first and second.
        note.file[sourceSide] = source;
        note.file[1 - sourceSide] = target;
        note.seen[sourceSide] = sourceStamp;
        note.seen[1 - sourceSide] = targetStamp;
        note.acted = action != FileAction::None;
        note.failed = m_stats.failed != failedBefore;
        record->notes.push_back(std::move(note));
    });

    // A key that pass 1 acted on is not decided again. Setting Copy before returning makes the
    // note mark it as acted on.
    if (record && m_pass == 2 && record->settled.count(key)) {
        action = FileAction::Copy; // the first pass's work: read again for the record
        return;
    }
    action = DecideFile(sourceFile, targetFile, passRule(), last);
    // Only a non-second pass marks keys as settled, and only when it decided to act.
    if (record && m_pass != 2 && action != FileAction::None)
        record->settled.insert(key);
    if (action == FileAction::DeleteFollowing) {
        // Only a target that is surely gone lets the deletion follow: a
        // folder that cannot be read hides its files without their being deleted.
        const bool gone = targetRemote ? remoteTarget.state == RemoteFileState::Missing
                                       : LookUpPath(target).presence == PathPresence::Absent;
        // The deletion is not done here. It is queued on the record with the source's stamp and
        // the side it is on, so it can be carried out once the pass's files are known.
        if (gone) {
            record->deletions.push_back({source, target, key, sourceSide, sourceStamp});
            action = FileAction::None;
            return;
        }
        // A target that is not surely gone gets the source copied onto it instead.
        action = FileAction::Copy;
    }
    if (action == FileAction::Conflict) {
        settleConflict(source, target, sourceFile, targetFile);
        return;
    }
    // Every action other than Copy is reported, acted on or ignored inside settleWithoutCopy,
    // which then returns false.
    if (!settleWithoutCopy(action, source, target, sourceRef, masterReason, remoteTarget.reason))
        return;
    // A target whose stamp came from the cache is looked at again, and the copy is dropped if it
    // no longer qualifies.
    if (targetCached && !stillToCopy(target, targetStamp, sourceStamp.time, last.listed))
        return;
    copyNewer(source, target, sourceRemote, targetRemote);
}

// A local file is stamped directly. For a server file, nullopt means the server could not say, as
// distinct from a missing file, which returns whatever time and size the look-up gave.
std::optional<FileStamp> SyncEngine::recordStamp(const QString& file)
{
    if (!isRemote(file))
        return stampOf(file);
    const ServerFile ref = m_servers.file(file);
    const RemoteTime found = LookUpRemoteFileTime(*ref.side, ref.folder, ref.name, RemoteTimeUse::Source);
    if (found.state == RemoteFileState::Unknown)
        return std::nullopt;
    return FileStamp{found.time, found.size};
}

// Without a record, the target is decided again by time through stillOlder. With one, the copy
// goes ahead only if the fresh stamp equals the one seen, or the file is absent both times. The
// fresh stamp replaces the cached one either way.
bool SyncEngine::stillToCopy(const QString& target, const FileStamp& seen, TimeValue sourceTime,
                             bool byRecord)
{
    // The target's facts came from an earlier listing: a target that changed
    // since is decided again, never overwritten blindly.
    if (!byRecord)
        return stillOlder(target, sourceTime);
    const FileStamp fresh = stampOf(target);
    m_localTimes.insert(target, fresh);
    return fresh == seen || (fresh.time == 0 && seen.time == 0);
}

bool SyncEngine::stillOlder(const QString& target, TimeValue sourceTime)
{
    // The target's time came from an earlier listing: look again before
    // overwriting it, and decide again on what is there now.
    const FileStamp stamp = stampOf(target);
    m_localTimes.insert(target, stamp);
    const TimeValue now = stamp.time;
    const SideFile current{now != 0 ? SideFile::Presence::Present : SideFile::Presence::Absent, now, true};
    // A default PassRule is used, so master and deletion options play no part here; only a plain
    // Copy decision lets the copy go ahead.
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
    // Versions are kept before any copy, transfers included. If keeping fails, the copy is not
    // attempted and is reported through copyFailed.
    if (m_versions && !m_run.dryRun) {
        const FileOutcome kept = m_versions->BeforeCopy(target, targetRemote);
        if (!kept) {
            copyFailed(source, target, kept.reason());
            return;
        }
    }

    // Copies to and from servers overlap. A copy between two servers passes
    // through one transfer folder and goes alone; so does a copy into a
    // master side, which the user keeps as the reference.
    if (m_transfers.limit() > 1 && !m_run.dryRun && sourceRemote != targetRemote && !m_targetIsMaster) {
        // The transfer reports back through finishCopy when it completes, so nothing below runs
        // for it here.
        startTransfer(source, target, targetRemote);
        return;
    }

    CopyStep step;
    // shownTarget is passed by reference to copyRemoteToLocal, which cuts it to the target's
    // folder for the status and history lines.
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
    // Events were just processed, so the pump timer starts again from now.
    m_lastPumpMs = coarseMilliseconds();
    show(savedStatus);
}

// Shared by direct copies and transfer callbacks. pass is passed in because a callback can run
// after m_pass has moved on.
void SyncEngine::finishCopy(const QString& source, const QString& target, const QString& shownTarget,
                            bool targetRemote, int pass, const CopyStep& step)
{
    // The version store is told the outcome whether or not the copy succeeded.
    if (m_versions)
        m_versions->AfterCopy(target, step.outcome.ok());
    // The target's cached stamp is dropped. It is refilled below only when the copy reports the
    // time it gave, taking the size from the copy or else from a fresh stat.
    if (!targetRemote)
        forgetLocalTime(target);
    // The copy carries the time we gave it; the other pass need not look again.
    if (step.copiedTime)
        m_localTimes.insert(target, FileStamp{*step.copiedTime,
                                              step.copiedSize >= 0 ? step.copiedSize : stampOf(target).size});
    if (step.outcome) {
        // In a dry run the step did nothing, and the copy is planned instead of done.
        if (m_run.dryRun)
            plan(PlannedAction::Kind::Copy, source, target);
        ++m_stats.copied[pass == 2 ? 1 : 0];
        // Bytes come from the size the copy reported, else from the local target's size. A server
        // target with no reported size adds nothing.
        if (step.copiedSize >= 0)
            m_stats.bytesCopied += step.copiedSize;
        else if (!targetRemote)
            m_stats.bytesCopied += qMax<qint64>(0, stampOf(target).size);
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
    // Only the first transfer of a batch saves the status; finishTransfers restores it.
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
        // The worker gets only copies: the server file and the failure text are resolved here, on
        // the calling thread, before the job is submitted.
        m_transfers.submit([source, to = m_servers.file(target), keep,
                            failed = text(1077)] { return upload(source, to, keep, failed); },
                           finish, [this] { pumpIfDue(); });
        return;
    }
    show(QStringLiteral("%1 ... %2").arg(text(165), lastPart(target)));
    const QString folder = target.left(target.lastIndexOf(QLatin1Char('/')));
    FileOutcome prepared;
    // The safety check and folder creation happen before submitting. A failure goes through
    // submitDone to the same finish, so it is reported like a failed download.
    if (!localTargetIsSafe(target))
        prepared = FileOutcome::Failed(text(1079));
    else if (!isDirectory(folder))
        prepared = MakeFolders(folder);
    // The download may create the folder that could not be opened for look-ups.
    forgetStatFolder();
    if (!prepared) {
        m_transfers.submitDone(prepared, finish);
        return;
    }
    m_transfers.submit([from = m_servers.file(source), target,
                        failed = text(1078)] { return download(from, target, failed); },
                       finish, [this] { pumpIfDue(); });
}

SideFile::Presence SyncEngine::masterPresence(const QString& target, const ServerFile& targetRef,
                                              QString& reason)
{
    // Only "no such file" may count as missing: a look-up that failed for any
    // other reason says nothing about the master, and must never delete.
    if (isRemote(target)) {
        // The reason is set only when presence is Unknown, and only a MasterUnknown decision uses
        // it.
        switch (RemoteFileStatus(*targetRef.side, targetRef.folder, targetRef.name)) {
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
    // The master gate counts as open only in MasterGate::Open.
    return PassRule{m_targetIsMaster, IsOptionOn(m_state.m_options, OptDeleteInSlave),
                    m_masterGate == MasterGate::Open, m_pairHasMaster,
                    IsOptionOn(m_state.m_options, OptDeletionsFollow)};
}

bool SyncEngine::settleWithoutCopy(FileAction action, const QString& source, const QString& target,
                                   const ServerFile& sourceRef, const QString& masterReason,
                                   const QString& targetReason)
{
    // Returns true only for Copy. Each failure case reports its own reason, and DeleteInSlave is
    // carried out here.
    switch (action) {
    case FileAction::None:
    case FileAction::KeepInSlave:     // a master that was not listed is told once for the pair
    case FileAction::DeleteFollowing: // both need the pair's record: local pairs settle them themselves
    case FileAction::Conflict:
        return false;
    case FileAction::MasterUnknown:
        ++m_stats.failed;
        m_host.FileFailed(ShownFileText(target),
                          FillText(text(1088), {masterReason, HistoryFileText(source)}));
        return false;
    case FileAction::TargetTimeUnknown:
        copyFailed(source, target, FillText(text(1087), {targetReason}));
        return false;
    case FileAction::DeleteInSlave:
        deleteInSlave(source, sourceRef);
        return false;
    case FileAction::Copy:
        return true;
    }
    // Reached only for a value outside the enum, which is treated as nothing to copy.
    return false;
}

void SyncEngine::deleteInSlave(const QString& source, const ServerFile& sourceRef)
{
    const bool sourceRemote = isRemote(source);
    // A dry run plans the deletion with no target and counts and reports it as if it had been
    // done.
    if (m_run.dryRun) {
        plan(PlannedAction::Kind::Delete, source, QString());
        ++m_stats.deletedInSlave;
        m_host.FileDeleted(ShownFileText(source));
        writeDeletionLine(source, sourceRemote);
        return;
    }
    FileOutcome deleted;
    // With versions kept, even a server file goes through deleteLocal, so the version store
    // handles it.
    if (sourceRemote && !m_versions)
        deleted = DeleteRemoteFile(*sourceRef.side, sourceRef.folder, sourceRef.name);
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

// Returns false on failure after counting and reporting it. The history line is written only for a
// deletion that succeeded.
bool SyncEngine::deleteFollowing(const QString& file)
{
    FileOutcome deleted;
    if (isRemote(file) && !m_versions) {
        const ServerFile ref = m_servers.file(file);
        deleted = DeleteRemoteFile(*ref.side, ref.folder, ref.name);
    } else {
        deleted = deleteLocal(file);
    }
    if (!deleted) {
        ++m_stats.failed;
        m_host.FileFailed(ShownFileText(file), QStringLiteral("not deleted: ") + deleted.reason());
        return false;
    }
    ++m_stats.deletedFollowing;
    m_host.FileDeleted(ShownFileText(file));
    if (IsOptionOn(m_state.m_options, OptWriteHistory))
        appendCopyLine(HistoryTimestamp() + QLatin1Char(' ') + FillText(text(994), {HistoryFileText(file)}));
    return true;
}

FileOutcome SyncEngine::deleteLocal(const QString& file)
{
    // The cached stamp is dropped whether or not the deletion succeeded.
    const FileOutcome deleted = m_versions ? m_versions->DeleteInSlave(file) : RemoveFile(file, true);
    forgetLocalTime(file);
    return deleted;
}

SyncEngine::CopyStep SyncEngine::copyLocalToLocal(const QString& source, const QString& target,
                                                  const LocalCopyPlaces* places)
{
    CopyStep step;
    if (m_run.dryRun)
        return step;
    if (!localTargetIsSafe(target)) {
        step.outcome = FileOutcome::Failed(text(1079));
        return step;
    }
    // When places are given, the copy opens source and target by folder and name; otherwise it
    // goes by the full paths.
    const auto copyWith = [&](const CopyProgress& progress) {
        return places ? CopyFileSafelyAt(places->sourceFolder, places->sourceName, places->targetFolder,
                                         places->targetName, progress)
                      : CopyFileSafely(source, target, progress);
    };
    CopyResult copy;
    // Progress is passed to the host unless OptNoAnimation is on, in which case only a status line
    // with the shortened source is shown.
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
    // The status is shown even in a dry run, before the return.
    show(QStringLiteral("%1 ... %2").arg(text(170), lastPart(source)));
    if (m_run.dryRun)
        return step;
    step.outcome = upload(source, m_servers.file(target),
                          m_versions ? m_versions->UploadKeepPath(target) : QString(), text(1077));
    return step;
}

// A failed upload's reason is filled into failedText; a success is passed on unchanged.
FileOutcome SyncEngine::upload(const QString& source, const ServerFile& target, const QString& keepOldAs,
                               const QString& failedText)
{
    const FileOutcome uploaded = UploadFile(source, *target.side, target.folder, target.name, keepOldAs);
    if (!uploaded)
        return FileOutcome::Failed(FillText(failedText, {uploaded.reason()}));
    return uploaded;
}

// The target is split at its last slash into the folder to download into and the name to give the
// file.
FileOutcome SyncEngine::download(const ServerFile& source, const QString& target, const QString& failedText)
{
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    const FileOutcome downloaded =
        DownloadFile(target.left(slash), *source.side, source.folder, source.name, target.mid(slash + 1));
    if (!downloaded)
        return FileOutcome::Failed(FillText(failedText, {downloaded.reason()}));
    return downloaded;
}

SyncEngine::CopyStep SyncEngine::copyRemoteToLocal(const QString& source, QString& target)
{
    CopyStep step;
    const QString fullTarget = target;
    show(QStringLiteral("%1 ... %2").arg(text(165), lastPart(target)));
    // The caller's target is cut to its folder before the dry-run return, so the folder is shown
    // even in a dry run.
    target = target.left(target.lastIndexOf(QLatin1Char('/')));
    if (m_run.dryRun)
        return step;
    if (!localTargetIsSafe(fullTarget)) {
        step.outcome = FileOutcome::Failed(text(1079));
        return step;
    }
    // Every missing level below the pair's folder is created, so nested remote
    // folders arrive on a fresh local side.
    if (!isDirectory(target)) {
        step.outcome = MakeFolders(target);
        if (!step.outcome)
            return step;
    }
    step.outcome = download(m_servers.file(source), fullTarget, text(1078));
    return step;
}

SyncEngine::CopyStep SyncEngine::copyRemoteToRemote(const QString& source, const QString& target)
{
    CopyStep step;
    const ServerFile from = m_servers.file(source);
    show(QStringLiteral("%1 ... %2").arg(text(165), from.name));
    if (m_run.dryRun)
        return step;
    const ServerFile to = m_servers.file(target);
    const QString transfer = TransferFolder();
    const QString local = transfer + QLatin1Char('/') + from.name;
    // The file passes through the transfer folder under the source's name, then is uploaded under
    // the target's name.
    FileOutcome moved = DownloadFile(transfer, *from.side, from.folder, from.name);
    if (!moved) {
        moved = FileOutcome::Failed(FillText(text(1078), {moved.reason()}));
    } else {
        show(QStringLiteral("%1 ... %2").arg(text(170), from.name));
        moved = UploadFile(local, *to.side, to.folder, to.name,
                           m_versions ? m_versions->UploadKeepPath(target) : QString());
        if (!moved)
            moved = FileOutcome::Failed(FillText(text(1077), {moved.reason()}));
    }
    // The local copy is removed whatever the outcome, even after a failed download.
    QFile::remove(local);
    step.outcome = moved;
    return step;
}

} // namespace tw

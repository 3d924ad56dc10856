// The record of each pair's last run: reading it, noting what a run leaves,
// the deletions that follow the other side, and conflicts.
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

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tw {

using namespace engine_detail;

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
    if (now[0].time == 0 || now[1].time == 0)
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

LastRun SyncEngine::PairRecord::lookUp(quint64 key, int sourceSide, qsizetype& index)
{
    index = memory.indexOf(key, lastFound);
    if (index < 0)
        return LastRun();
    lastFound = index;
    const RememberedFile& then = memory.at(index);
    return LastRun{true, then.side[sourceSide], then.side[1 - sourceSide]};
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
        PairRecord& record = m_records[size_t(i)];
        if (!pairInRun(i))
            continue; // neither read nor written: nothing of the pair is looked at
        record.remote = IsRemoteEntry(first) || IsRemoteEntry(second);
        // A server side is named by its server, folder and user: never its password.
        const auto sideName = [this](const QString& entry) {
            if (!IsRemoteEntry(entry))
                return LocalEntryPath(entry);
            const ServerEntry server = m_servers.entry(entry);
            return QStringLiteral("%1/%2 as %3").arg(server.server, server.folder, server.user);
        };
        record.side[0] = sideName(first);
        record.side[1] = sideName(second);
        record.path = PairMemory::PathFor(m_state.m_configuration, record.side[0], record.side[1]);
        // A run that looks at some folders only reads the record of those
        // folders, and keeps the others' lines as they are: it learnt
        // nothing about them.
        const PairScope* scope = record.remote ? nullptr : folderScope(i);
        std::optional<ScopeMatcher> matcher;
        if (scope)
            matcher.emplace(*scope);
        record.memory =
            PairMemory::Read(record.path, record.side[0], record.side[1], matcher ? &*matcher : nullptr);
        record.active = record.memory.status() == PairMemory::Status::Kept;
        record.kept.assign(size_t(record.memory.size()), false);
        record.write = !record.path.isEmpty() && !m_run.dryRun;
        if (scope) {
            // Without a record to carry the other files over, the next full run makes one.
            if (!record.active)
                record.write = false;
            record.outsideScope = record.memory.elsewhere();
        }
        const QString pairText =
            EntryDisplayText(first, true) + QStringLiteral(" - ") + EntryDisplayText(second, true);
        if (record.memory.status() == PairMemory::Status::Unusable) {
            const QString notice = FillText(text(996), {pairText, record.memory.problem()});
            m_host.Notice(notice);
            if (IsOptionOn(m_state.m_options, OptWriteHistory))
                appendHistory(notice);
        } else if (record.memory.status() == PairMemory::Status::Missing &&
                   IsOptionOn(m_state.m_options, OptWriteHistory)) {
            appendHistory(FillText(text(995), {pairText}));
        }
    }
}

QString SyncEngine::conflictName(const QString& loser, const QString& winner, TimeValue time)
{
    const QString winnerFolder = winner.left(winner.lastIndexOf(QLatin1Char('/')) + 1);
    // "report.txt" becomes "report (conflict 2026-12-16 1001).txt", beside it.
    const qsizetype slash = loser.lastIndexOf(QLatin1Char('/'));
    const QString name = loser.mid(slash + 1);
    qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        dot = name.size();
    const QString stamp = QDateTime::fromSecsSinceEpoch(time).toString(QStringLiteral("yyyy-MM-dd hhmm"));
    for (int n = 1; n < 1000; ++n) {
        const QString tag = n == 1 ? QStringLiteral(" (conflict %1)").arg(stamp)
                                   : QStringLiteral(" (conflict %1 %2)").arg(stamp).arg(n);
        const QString candidate = loser.left(slash + 1) + name.left(dot) + tag + name.mid(dot);
        // Free beside both copies: the older is kept on both sides under one name.
        if (surelyAbsent(candidate) && surelyAbsent(winnerFolder + candidate.mid(slash + 1)))
            return candidate;
        // A server that cannot say whether a name is free offers none.
        if (isRemote(candidate) && !recordStamp(candidate))
            break;
    }
    return QString();
}

std::optional<bool> SyncEngine::sameContent(const QString& first, const QString& second)
{
    if (!isRemote(first) && !isRemote(second))
        return SameLocalContent(first, second);
    // A server's copy is fetched to be compared: conflicts are rare, and one
    // that is none would leave a needless copy on both sides.
    QString local[2] = {first, second};
    QStringList fetched;
    const auto cleanUp = qScopeGuard([&fetched] {
        for (const QString& file : fetched)
            QFile::remove(file);
    });
    for (int i = 0; i < 2; ++i) {
        if (!isRemote(local[i]))
            continue;
        const QString folder = TransferFolder();
        const QString name = QStringLiteral("compare-%1-%2").arg(::getpid()).arg(i);
        const ServerFile ref = m_servers.file(local[i]);
        if (folder.isEmpty() || !DownloadFile(folder, *ref.side, ref.folder, ref.name, name))
            return std::nullopt;
        local[i] = folder + QLatin1Char('/') + name;
        fetched << local[i];
    }
    return SameLocalContent(local[0], local[1]);
}

bool SyncEngine::surelyAbsent(const QString& file)
{
    if (!isRemote(file))
        return LookUpPath(file).presence == PathPresence::Absent;
    const std::optional<FileStamp> stamp = recordStamp(file);
    return stamp && stamp->time == 0;
}

void SyncEngine::settleConflict(const QString& source, const QString& target, const SideFile& sourceFile,
                                const SideFile& targetFile)
{
    const bool sourceWins = SourceWinsConflict(sourceFile, targetFile);
    const QString& winner = sourceWins ? source : target;
    const QString& loser = sourceWins ? target : source;
    // Both sides may have made the same change.
    if (sourceFile.size == targetFile.size && sourceFile.size >= 0) {
        const std::optional<bool> same = sameContent(source, target);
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
            keepBoth ? conflictName(loser, winner, sourceWins ? targetFile.time : sourceFile.time)
                     : QString();
        m_host.FileConflict(ShownFileText(winner), ShownFileText(loser), ShownFileText(keptAs));
        if (IsOptionOn(m_state.m_options, OptWriteHistory))
            appendCopyLine(HistoryTimestamp() + QLatin1Char(' ') +
                           (keepBoth
                                ? FillText(text(992), {HistoryFileText(winner), HistoryFileText(loser),
                                                       HistoryFileText(keptAs)})
                                : FillText(text(993), {HistoryFileText(winner), HistoryFileText(loser)})));
        return;
    }
    ++m_stats.conflicts;
    QString keptAs;
    if (keepBoth) {
        // The older copy is kept under a name of its own, on both sides, by
        // the same copies as any other (so an undo takes them back too).
        keptAs = conflictName(loser, winner, sourceWins ? targetFile.time : sourceFile.time);
        if (keptAs.isEmpty()) {
            copyFailed(winner, loser, text(1089));
            return;
        }
        const QString otherSide = winner.left(winner.lastIndexOf(QLatin1Char('/')) + 1) +
                                  keptAs.mid(keptAs.lastIndexOf(QLatin1Char('/')) + 1);
        const qint64 failedBefore = m_stats.failed;
        if (isRemote(loser) && !isRemote(winner)) {
            // A server's copy comes down first: no copy within the server is needed.
            copyToSide(loser, otherSide, sourceWins);
            if (m_stats.failed == failedBefore)
                copyToSide(otherSide, keptAs, !sourceWins);
        } else {
            copyToSide(loser, keptAs, !sourceWins);
            if (m_stats.failed == failedBefore && surelyAbsent(otherSide))
                copyToSide(keptAs, otherSide, sourceWins);
        }
        if (m_stats.failed != failedBefore)
            return; // the older copy is not safe elsewhere: it is not replaced
    }
    const QString line =
        keepBoth
            ? FillText(text(992), {HistoryFileText(winner), HistoryFileText(loser), HistoryFileText(keptAs)})
            : FillText(text(993), {HistoryFileText(winner), HistoryFileText(loser)});
    m_host.FileConflict(ShownFileText(winner), ShownFileText(loser), ShownFileText(keptAs));
    if (IsOptionOn(m_state.m_options, OptWriteHistory))
        appendCopyLine(HistoryTimestamp() + QLatin1Char(' ') + line);
    copyToSide(winner, loser, !sourceWins);
    forgetLocalTime(loser);
    forgetLocalTime(winner);
}

void SyncEngine::copyToSide(const QString& from, const QString& to, bool sourceSide)
{
    // Each step waits for the one before: a conflict's copies build on each other.
    const auto copy = [&] {
        copyNewer(from, to, isRemote(from), isRemote(to));
        finishTransfers();
    };
    if (!sourceSide) {
        copy();
        return;
    }
    // A copy onto the pass's own source side: its folders are checked, and
    // what it replaces is kept, as for that side's target.
    const QString targetRoot = m_localTargetRoot;
    m_localTargetRoot = IsRemoteEntry(m_pairSource) ? QString() : LocalEntryPath(m_pairSource);
    if (m_versions)
        m_versions->SetPair(m_pairTarget, m_pairSource);
    copy();
    m_localTargetRoot = targetRoot;
    if (m_versions)
        m_versions->SetPair(m_pairSource, m_pairTarget);
}

void SyncEngine::noteRemotePair()
{
    // Each file as the pass found it, or as its copy left it; a copy that
    // failed leaves the old line, so the next run sees the same change again.
    PairRecord& record = *m_record;
    for (PairRecord::Note& note : record.notes) {
        if (note.failed || m_failedCopies.contains(note.file[0]) || m_failedCopies.contains(note.file[1]))
            record.failed.insert(note.key);
        FileStamp now[2] = {note.seen[0], note.seen[1]};
        for (int side = 0; side < 2; ++side) {
            // A server's time is kept as its listing gives it, whatever a copy sent.
            if (!note.acted && !isRemote(note.file[side]))
                continue;
            const std::optional<FileStamp> stamp = recordStamp(note.file[side]);
            if (stamp)
                now[side] = *stamp;
            else
                record.failed.insert(note.key);
        }
        noteInRecord(note.key, note.remembered, note.relative, {}, now);
    }
    record.notes.clear();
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
            if (count[side] > 0 && count[side] * 100 > qint64(m_state.m_deletionLimit) *
                                                           (record.listed[side] + record.outsideScope))
                over << FillText(m_translation.GetCountText({997, 1072}, {count[side]}),
                                 {QString::number(count[side]),
                                  QString::number(record.listed[side] + record.outsideScope),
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
                                   FillText(text(994), {HistoryFileText(d.file)}));
            } else if (recordStamp(d.file) != d.stamp || !surelyAbsent(d.other)) {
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
        if (record.active && record.changedCount == 0 && record.keptCount == record.memory.size() &&
            record.memory.settled())
            continue; // nothing to learn: the record on disk says it all
        try {
            record.memory.Rewrite(record.path, record.side[0], record.side[1], record.kept,
                                  record.changedLines, record.changedCount);
        } catch (const FileError& e) {
            // An old record would mistake this run's copies for changes made on both sides.
            PairMemory::Forget(record.path);
            ++m_stats.failed;
            m_host.FileFailed(record.path,
                              QStringLiteral("the record of this run could not be kept: ") + e.reason());
        }
    }
    m_records.clear();
}

} // namespace tw

// The plan a check leaves, and a run that carries out such a plan instead of
// deciding afresh.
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
    const qint32 pair = qint32(m_pairIndex);
    const int sourceSide = m_pass == 2 ? 1 : 0;
    if (!m_plan.HasPair(pair)) {
        const QString sourceRoot = PlanRoot(m_pairSource), targetRoot = PlanRoot(m_pairTarget);
        m_plan.SetPair(pair, sourceSide == 0 ? sourceRoot : targetRoot,
                       sourceSide == 0 ? targetRoot : sourceRoot);
    }
    const QString& root = m_plan.Root(pair, sourceSide);
    if (!source.startsWith(root)) {
        skip(source, QStringLiteral("not below its pair's folder; not planned"));
        return;
    }
    PlannedAction action;
    action.kind = kind;
    action.following = following;
    action.pair = pair;
    action.pass = quint8(sourceSide + 1);
    action.sourceStamp = stamp(source);
    action.targetStamp = stamp(target);
    if (!m_plan.Add(action, QStringView(source).mid(root.size())))
        skip(source, QStringLiteral("its path is too long to be planned"));
}

QString SyncEngine::PlanRoot(const QString& entry)
{
    return (IsRemoteEntry(entry) ? entry : LocalEntryPath(entry)) + QLatin1Char('/');
}

bool SyncEngine::stillAsPlanned(const PlannedAction& action, const QString& source, const QString& target)
{
    // Only what the check could see is compared: a file on a server is
    // decided again by the copy itself.
    const auto same = [](const QString& file, const FileStamp& then) {
        if (isRemote(file))
            return true;
        const FileStamp now = stampOf(file);
        return then.time == 0 ? now.time == 0 : now == then;
    };
    return same(source, action.sourceStamp) && same(target, action.targetStamp);
}

void SyncEngine::carryOut(const RunPlan& plan)
{
    const qsizetype pairs = qMin(m_state.m_folders1.size(), m_state.m_folders2.size());
    for (const PlannedAction& action : plan) {
        if (!m_syncRunning)
            break;
        pumpIfDue();
        if (action.excluded)
            continue;
        ++m_stats.examined;
        // A plan names paths below the folders of a pair of this
        // configuration and nothing else, whoever wrote it.
        const QString relative = plan.Relative(action);
        if (action.pair < 0 || action.pair >= pairs || !IsPlainRelativePath(relative)) {
            skip(relative, QStringLiteral("not a file of a folder pair of this configuration"));
            continue;
        }
        m_pass = action.pass == 2 ? 2 : 1;
        const QString& first = m_state.m_folders1.at(action.pair);
        const QString& second = m_state.m_folders2.at(action.pair);
        enterPair(m_pass == 2 ? second : first, m_pass == 2 ? first : second, action.pair);
        const QString source = PlanRoot(m_pairSource) + relative;
        const QString target = PlanRoot(m_pairTarget) + relative;
        if (!stillAsPlanned(action, source, target)) {
            skip(source, QStringLiteral("changed since the check: left for the next run"));
            continue;
        }
        switch (action.kind) {
        case PlannedAction::Kind::Copy:
            copyNewer(source, target, isRemote(source), isRemote(target));
            break;
        case PlannedAction::Kind::Delete:
            if (action.following) {
                deleteFollowing(source);
            } else {
                deleteInSlave(source, isRemote(source) ? m_servers.file(source) : ServerFile());
            }
            break;
        case PlannedAction::Kind::Conflict:
            settleConflict(
                source, target,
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

} // namespace tw

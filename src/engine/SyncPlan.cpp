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

} // namespace tw

#include "engine/FileDecision.h"

#include "engine/FileHelpers.h"

namespace tw {

namespace {

bool sameAs(const SideFile& file, const FileStamp& stamp)
{
    return file.time == stamp.time && (file.size < 0 || stamp.size < 0 || file.size == stamp.size);
}

} // namespace

FileAction DecideFile(const SideFile& source, const SideFile& target, const PassRule& rule,
                      const LastRun& last)
{
    if (rule.targetIsMaster) {
        if (target.presence == SideFile::Presence::Unknown)
            return FileAction::MasterUnknown;
        if (target.presence == SideFile::Presence::Absent)
            return rule.deleteInSlave && rule.masterListed ? FileAction::DeleteInSlave
                                                           : FileAction::KeepInSlave;
    }
    if (last.listed && target.presence != SideFile::Presence::Unknown) {
        const bool sourceChanged = !sameAs(source, last.source);
        if (target.presence == SideFile::Presence::Absent)
            return !sourceChanged && rule.deletionsFollow && !rule.pairHasMaster ? FileAction::DeleteFollowing
                                                                                 : FileAction::Copy;
        if (source.time == target.time && source.size == target.size)
            return FileAction::None; // the same file, whoever changed it
        if (!sourceChanged)
            return FileAction::None; // only the target changed: its own pass copies it
        if (sameAs(target, last.target))
            return target.timeKnown ? FileAction::Copy : FileAction::TargetTimeUnknown;
        return FileAction::Conflict;
    }
    // Equal times make equal minutes: most files of a settled pair end here
    // without a conversion to the local clock.
    if (source.time == target.time || MinuteStamp(source.time) <= MinuteStamp(target.time))
        return FileAction::None;
    if (!target.timeKnown)
        return FileAction::TargetTimeUnknown;
    return FileAction::Copy;
}

bool SourceWinsConflict(const SideFile& source, const SideFile& target)
{
    return source.time >= target.time;
}

} // namespace tw

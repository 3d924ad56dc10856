#include "engine/FileDecision.h"

#include "engine/FileHelpers.h"

namespace tw {

FileAction DecideFile(const SideFile& source, const SideFile& target, const PassRule& rule)
{
    if (rule.targetIsMaster) {
        if (target.presence == SideFile::Presence::Unknown)
            return FileAction::MasterUnknown;
        if (target.presence == SideFile::Presence::Absent)
            return rule.deleteInSlave && rule.masterListed ? FileAction::DeleteInSlave
                                                           : FileAction::KeepInSlave;
    }
    // Equal times make equal minutes: most files of a settled pair end here
    // without a conversion to the local clock.
    if (source.time == target.time || MinuteStamp(source.time) <= MinuteStamp(target.time))
        return FileAction::None;
    if (!target.timeKnown)
        return FileAction::TargetTimeUnknown;
    return FileAction::Copy;
}

} // namespace tw

#pragma once

#include "engine/LocalTimes.h"
#include "platform/FileOperations.h"

namespace tw {

// What a run knows of a file on one side when it decides about it.
struct SideFile
{
    enum class Presence : quint8 { Present, Absent, Unknown };
    Presence presence = Presence::Absent;
    TimeValue time = 0;    // seconds since 1970 UTC; 0 for a file that is not there
    bool timeKnown = true; // false: a server could not say the file's time
    qint64 size = -1;      // -1: not known (a server side)
};

// What the pair's record of its last run says of the file, seen from the pass.
struct LastRun
{
    bool listed = false; // the file was on both sides when the last run ended
    FileStamp source;    // its size and time then, on the pass's source side
    FileStamp target;
};

// The pair's rules as far as they bear on one file of a pass.
struct PassRule
{
    bool targetIsMaster = false;
    bool deleteInSlave = false; // the option "delete in slave folders"
    bool masterListed = false;  // the master was listed in this run and is not empty
    bool pairHasMaster = false;
    bool deletionsFollow = false; // the option "deletions follow in both directions"
};

// What a pass does with a file listed on its source side.
enum class FileAction : quint8 {
    None,              // up to date, or the target is newer (its own pass copies it)
    Copy,              // the source is newer to the minute: it goes over the target
    DeleteInSlave,     // the master lacks the file: the slave's copy goes
    KeepInSlave,       // the master lacks it, but deletions are off or not safe in this run
    MasterUnknown,     // whether the master has it cannot be found out: nothing is done, a failure
    TargetTimeUnknown, // the target's time cannot be read: it may be the newer one, nothing is copied
    DeleteFollowing,   // deleted on the target's side since the last run: the source's copy goes too
    Conflict,          // changed on both sides since the last run, into different files
};

// The rule of a pass, and the only place it is written: for a pair whose
// target is the master, a file the master lacks is never copied there (it
// goes from the slave when deletions are on and the master was listed); a
// master whose answer is unknown deletes nothing.
//
// When the pair's record knows the file, what changed since the last run
// decides: a change on one side only is copied, even in the minute of the
// last run; changes on both sides into different files are a conflict; a
// file deleted on the target's side and unchanged on the source's follows the
// deletion when that option is on (never in a pair with a master) and is
// copied back otherwise, as is a file changed after the other side lost it.
//
// Otherwise the source is copied when its time, counted in whole minutes of
// the local clock, is later than the target's; equal minutes are up to date.
// Excepted files never come here: the walks leave them out, as they leave
// out the versions folder.
FileAction DecideFile(const SideFile& source, const SideFile& target, const PassRule& rule,
                      const LastRun& last = LastRun());

// Which copy of a conflict is kept where the file is: the later one, the
// source's when both carry the same time.
bool SourceWinsConflict(const SideFile& source, const SideFile& target);

} // namespace tw

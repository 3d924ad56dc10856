#pragma once

#include "platform/FileOperations.h"

namespace tw {

// What a run knows of a file on one side when it decides about it.
struct SideFile
{
    enum class Presence : quint8 { Present, Absent, Unknown };
    Presence presence = Presence::Absent;
    TimeValue time = 0;    // seconds since 1970 UTC; 0 for a file that is not there
    bool timeKnown = true; // false: a server could not say the file's time
};

// The pair's rules as far as they bear on one file of a pass.
struct PassRule
{
    bool targetIsMaster = false;
    bool deleteInSlave = false; // the option "delete in slave folders"
    bool masterListed = false;  // the master was listed in this run and is not empty
};

// What a pass does with a file listed on its source side.
enum class FileAction : quint8 {
    None,              // up to date, or the target is newer (its own pass copies it)
    Copy,              // the source is newer to the minute: it goes over the target
    DeleteInSlave,     // the master lacks the file: the slave's copy goes
    KeepInSlave,       // the master lacks it, but deletions are off or not safe in this run
    MasterUnknown,     // whether the master has it cannot be found out: nothing is done, a failure
    TargetTimeUnknown, // the target's time cannot be read: it may be the newer one, nothing is copied
};

// The rule of a pass, and the only place it is written: for a pair whose
// target is the master, a file the master lacks is never copied there (it
// goes from the slave when deletions are on and the master was listed); a
// master whose answer is unknown deletes nothing. Otherwise the source is
// copied when its time, counted in whole minutes of the local clock, is later
// than the target's; equal minutes are up to date. Excepted files never come
// here: the walks leave them out, as they leave out the versions folder.
FileAction DecideFile(const SideFile& source, const SideFile& target, const PassRule& rule);

} // namespace tw

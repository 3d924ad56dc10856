#pragma once

#include "engine/LocalTimes.h"

#include <QString>

#include <vector>

namespace tw {

// One thing a run decided to do, as a check run finds it: what it acts on and
// how both files stood then, so that carrying it out later can tell whether
// either changed in between.
struct PlannedAction
{
    enum class Kind : quint8 {
        Copy,     // source over target
        Delete,   // source goes (to the trash, or the versions folder)
        Conflict, // both changed since the last run: the later stays, the earlier is kept too
    };
    Kind kind = Kind::Copy;
    bool following = false;  // a deletion that follows the other side (else the master rule's)
    bool excluded = false;   // left out by the user
    bool settles = false;    // a copy that settles a conflict by taking one side
    qint32 conflictPass = 0; // then: the pass of the conflict it settles
    qint32 pair = 0;
    qint32 pass = 1; // 1: from the first folder to the second; 2: back
    QString source;
    QString target;        // Delete: where the other side lost the file, if it did
    FileStamp sourceStamp; // time 0: absent; size -1: not known (a server side)
    FileStamp targetStamp;
};

using RunPlan = std::vector<PlannedAction>;

} // namespace tw

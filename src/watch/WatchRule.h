#pragma once

#include "engine/RunScope.h"

#include <QString>
#include <QVector>

namespace tw {

// What the watcher saw happen in a pair, folder by folder; relative is the
// folder's path below the pair's sides ("" the top), the same on both sides.
struct WatchEvent
{
    enum class Kind {
        FileChanged,  // a file in the folder was made, written, renamed in, touched
        FileGone,     // a file in the folder was deleted or renamed away
        FolderCame,   // the folder was made or renamed in: everything in it is new
        FolderWent,   // the folder was deleted or renamed away: everything in it went
        Overflow,     // the kernel dropped events: nothing can be told of the pair
        SideAppeared, // a side that was missing is there again
    };
    qsizetype pair = 0;
    Kind kind = Kind::FileChanged;
    QString relative;
    bool operator==(const WatchEvent&) const = default;
};

// More folders than this in one burst (a checkout, an unpacked archive) and
// walking the pair whole is the cheaper, surer way.
inline constexpr int MostScopeFolders = 256;

// Which run the events of one burst call for: every pair they touch, limited
// to the folders they touch; a pair that overflowed, came back or changed in
// more than MostScopeFolders folders is taken whole.
RunScope DecideRuns(const QVector<WatchEvent>& events);

} // namespace tw

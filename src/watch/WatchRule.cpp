/*
 * Folds one burst of events into a RunScope, pair by pair. An overflow or a returning side marks
 * the pair whole. A file event adds its folder with false, and a folder event adds its folder with
 * true. Past MostScopeFolders folders the pair turns whole, and a whole pair's folder list is
 * emptied after every event.
 */
#include "watch/WatchRule.h"

namespace tw {

RunScope DecideRuns(const QVector<WatchEvent>& events)
{
    RunScope scope;
    for (const WatchEvent& event : events) {
        PairScope& pair = scope.pairs[event.pair];
        switch (event.kind) {
        case WatchEvent::Kind::Overflow:
        case WatchEvent::Kind::SideAppeared:
            pair.whole = true;
            break;
        case WatchEvent::Kind::FileChanged:
        case WatchEvent::Kind::FileGone:
            pair.add({event.relative, false});
            break;
        case WatchEvent::Kind::FolderCame:
        case WatchEvent::Kind::FolderWent:
            pair.add({event.relative, true});
            break;
        }
        if (pair.folders.size() > MostScopeFolders)
            pair.whole = true;
        if (pair.whole)
            pair.folders.clear();
    }
    return scope;
}

} // namespace tw

#pragma once

#include "engine/LocalTimes.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <deque>
#include <vector>

namespace tw {

// One thing a run decided to do, as a check run finds it: what it acts on and
// how both files stood then, so that carrying it out later can tell whether
// either changed in between. The files are named by their path below the
// pair's folders, kept in the plan (RunPlan::Source, RunPlan::Target).
struct PlannedAction
{
    enum class Kind : quint8 {
        Copy,     // source over target
        Delete,   // source goes (to the trash, or the versions folder)
        Conflict, // both changed since the last run: the later stays, the earlier is kept too
    };
    FileStamp sourceStamp; // time 0: absent; size -1: not known (a server side)
    FileStamp targetStamp;
    quint32 pathBlock = 0; // where the plan keeps the path
    quint16 pathAt = 0;
    quint16 pathLength = 0;
    qint32 pair = 0;
    Kind kind = Kind::Copy;
    quint8 pass : 2 = 1;         // 1: from the first folder to the second; 2: back
    quint8 conflictPass : 2 = 0; // a copy that settles a conflict: the pass of the conflict
    bool following : 1 = false;  // a deletion that follows the other side (else the master rule's)
    bool excluded : 1 = false;   // left out by the user
    bool settles : 1 = false;    // a copy that settles a conflict by taking one side
};

// The actions of a run in their order, with the paths they act on kept once,
// below the pair's folders: 48 bytes an action and the path's UTF-8.
// The source of an action is on the first side in pass 1 and on the second in
// pass 2; the target is the same path on the other side (for a deletion, the
// side where the file is missing).
class RunPlan
{
public:
    // What the texts of a pair's files begin with on each side: a local
    // folder, or a server folder's entry, each followed by "/".
    void SetPair(qint32 pair, const QString& firstRoot, const QString& secondRoot);
    bool HasPair(qint32 pair) const;
    const QString& Root(qint32 pair, int side) const;

    // Adds action for the path below its pair's folders; false (and nothing
    // added) for a path of more than MaxPathBytes.
    bool Add(PlannedAction action, QStringView relative);
    static constexpr qsizetype MaxPathBytes = 0xffff;
    QString Relative(const PlannedAction& action) const;
    QString Source(const PlannedAction& action) const;
    QString Target(const PlannedAction& action) const;

    size_t size() const { return m_actions.size(); }
    bool empty() const { return m_actions.empty(); }
    void clear();
    PlannedAction& operator[](size_t i) { return m_actions[i]; }
    const PlannedAction& operator[](size_t i) const { return m_actions[i]; }
    auto begin() { return m_actions.begin(); }
    auto end() { return m_actions.end(); }
    auto begin() const { return m_actions.begin(); }
    auto end() const { return m_actions.end(); }

    // The bytes the actions and their paths take (not counting the pairs).
    size_t MemoryUse() const;

private:
    // Every place in a block fits an action's 16 bits.
    static constexpr qsizetype BlockSize = 0x10000;
    // A deque grows block by block: no moment holds the actions twice.
    std::deque<PlannedAction> m_actions;
    std::vector<std::array<QString, 2>> m_roots;
    // Paths, UTF-8, in blocks that are filled and never grow; a copy of the
    // plan shares them until either side adds.
    std::vector<QByteArray> m_blocks;
};

// Whether text is a path below a folder and nothing else: not empty, no
// leading "/", no empty, "." or ".." part, no NUL.
bool IsPlainRelativePath(QStringView text);

} // namespace tw

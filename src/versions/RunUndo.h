#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tw {

class CTranslation;

// One file of an undo, as it went (or, in a check, would go).
struct UndoStep
{
    enum class Kind {
        Restored,  // the previous version is back in place
        Removed,   // a file the run created is gone (into the versions folder)
        PutBack,   // a file the run deleted is back
        LeftAlone, // changed since the run: not touched
        Failed,
    };
    Kind kind = Kind::Failed;
    QString file; // as the user knows it (no password)
    QString reason;
};

struct UndoOutcome
{
    QString runId;     // the run undone
    QString undoRunId; // the undo's own run, which can be undone in turn; empty in a check
    QString error;     // why nothing could be done; empty otherwise
    QString historyProblem;
    QList<UndoStep> steps;
    int count(UndoStep::Kind kind) const;
    int undone() const;
};

// The newest run whose journal holds something to undo; empty when there is none.
QString LastUndoableRun(const QString& historyFolder);

// Undoes a run from its journal, last action first: a file the run overwrote
// gets its previous version back, one it created goes (into the versions
// folder of the undo), one it deleted comes back. A file changed since the run
// is left as it is and reported. The undo keeps what it replaces as versions
// and writes a journal of its own, so it can be undone too.
// sides: the pair sides the program knows, for the log-ins of servers.
// check: nothing is changed and nothing written; the steps say what would be done.
// texts: history lines are written with them (none when null).
UndoOutcome UndoRun(const QString& historyFolder, const QString& runId, const QStringList& sides, bool check,
                    const CTranslation* texts);

} // namespace tw

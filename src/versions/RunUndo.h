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
    bool busy = false; // nothing was done because a run of the configuration was going
    QString historyProblem;
    QList<UndoStep> steps;
    int count(UndoStep::Kind kind) const;
    int undone() const;
};

// The newest run whose journal holds something to undo, or an undo that was
// stopped half-way (undoing it finishes it); empty when there is none.
QString LastUndoableRun(const QString& historyFolder);

// Undoes a run from its journal, last action first: a file the run overwrote
// gets its previous version back, one it created goes (into the versions
// folder of the undo), one it deleted comes back. A file changed since the run
// is left as it is and reported. The undo keeps what it replaces as versions
// and writes a journal of its own, so it can be undone too.
//
// An undo acts only inside the pairs it is given: before anything is done,
// every line of the journal must name a side of those pairs, a plain path
// below it, a previous version where the run keeps them (or in the desktop
// trash), and no link or file where a folder should be on the way; a journal
// made with another configuration is refused. A failing line is reported
// with its reason and nothing is changed.
//
// An undo that was stopped half-way (killed, or the machine went down) is
// finished by the next undo of the same run, or of that undo itself, from
// the step where it stopped.
//
// sides: the pair sides of the configuration in use (also the log-ins of servers).
// configuration: the configuration (or project) file in use.
// check: nothing is changed and nothing written; the steps say what would be done.
// texts: history lines are written with them (none when null).
UndoOutcome UndoRun(const QString& historyFolder, const QString& runId, const QStringList& sides,
                    const QString& configuration, bool check, const CTranslation* texts);

} // namespace tw

#pragma once

#include <QString>
#include <QStringList>

namespace tw {

enum class MessageIcon { None, Information, Warning, Question };

// Where a run stands, for a progress display.
struct SyncProgress
{
    int pass = 0; // 1 or 2
    int pair = 0; // index of the pair in hand
    int pairCount = 0;
    qint64 fileDone = 0; // files of the pair dealt with
    qint64 fileCount = 0;
};

// What a run needs from the program that hosts it: the main window, or the
// command-line front end. The engine never touches widgets; the host decides
// how a message, a question or the status line is shown.
class SyncHost
{
public:
    virtual ~SyncHost() = default;

    // The members into the controls: at least the status line shows the state's status text.
    virtual void ShowState() = 0;
    // The controls into the members (check boxes the user may have changed).
    virtual void TakeState() {}
    virtual void ShowMessage(const QString& text, const QString& caption, MessageIcon icon) = 0;
    virtual bool AskYesNo(const QString& text, const QString& caption) = 0;
    virtual void SetStartButtonCaption(const QString& caption) {}
    // Lets pending user commands run; a stop request arrives here.
    virtual void ProcessEvents() {}
    virtual void ShowHistory() {}
    // After a check run: shows what it found to do; false when the host has
    // no such view (the history is offered instead).
    virtual bool ReviewCheck() { return false; }
    virtual void Progress(const SyncProgress& progress) {}
    // The run is over (its closing message may still come): progress shown
    // for it goes.
    virtual void RunEnded() {}
    // A scheduled run that changed files or failed: news for whoever is not
    // looking at the window (a desktop notification), never a question.
    virtual void ScheduledRunNews(const QString& text) {}
    // A single local copy with its own progress display (animation on).
    virtual void CopyStarted(const QString& source, const QString& target) {}
    virtual void CopyProgressed(qint64 done, qint64 total) {}
    virtual void CopyFinished() {}
    // A file that could not be copied, deleted or listed; the run goes on.
    virtual void FileFailed(const QString& what, const QString& reason) {}
    // A copy step taken (also in a dry run); texts as the history shows them,
    // but with every character of the names as it is, line breaks included.
    virtual void FileCopied(const QString& source, const QString& target) {}
    // A slave's file moved to the trash or deleted on its server, or a file
    // that follows its deletion on the other side.
    virtual void FileDeleted(const QString& file) {}
    // A file changed on both sides since the last run: winner stays, and
    // loser's content is kept as keptAs (empty: as a previous version).
    virtual void FileConflict(const QString& winner, const QString& loser, const QString& keptAs) {}
    // Something in a pair that is not synchronized by design (a pipe, a socket,
    // a device, a link that leads nowhere); not a failure.
    virtual void FileSkipped(const QString& what, const QString& reason) {}
    // Something the user should know about the run that is neither a failure
    // nor a skip (a server that needed passive mode); said once.
    virtual void Notice(const QString& text) {}
};

} // namespace tw

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace tw {

class CTranslation;
class PowerClass;
class Prompter;

// The three history commands of the Functions menu: show the history file,
// clear it, and print it.
class HistoryCommands
{
public:
    HistoryCommands(Prompter& prompter, const CTranslation& translation, QWidget* parent);

    // Hands the history file to the desktop; when the desktop cannot open it,
    // shows it in the program's own viewer with the reason, or, when the file
    // cannot be read either, tells the user why and offers its path.
    void ShowHistory(const QString& historyFolder);
    // Asks first; on Yes the file holds the header alone. Throws FileError when
    // the file cannot be written (the confirmation is then not shown).
    void ClearHistory(const QString& historyFolder);
    // Prints the history file with a dated footer through config.m_printLines,
    // titled with the file's name. Returns true when it was printed; otherwise
    // the user has been told. Throws FileError when the history file cannot be
    // read.
    bool PrintHistory(PowerClass& config, const QString& historyFolder);

private:
    Prompter& m_prompter;
    const CTranslation& m_translation;
    QWidget* m_parent;
};

// The printout's grid: 84 characters to a printed line, 59 lines to a page.
constexpr qsizetype PrintCharactersPerLine = 84;
constexpr int PrintRowsPerPage = 59;

// The printed lines of one line of text, at most width characters each, which
// together hold the whole line (a width below 2 counts as 2). A line breaks
// after a "/" or a space, so a name is cut only when it is longer than a
// printed line (and never between the two halves of a surrogate pair). An
// empty line is one empty printed line.
QStringList BreakPrintLine(const QString& line, qsizetype width = PrintCharactersPerLine);

// lines broken into printed lines and laid out on pages; always one page at least.
QList<QStringList> PrintPages(const QStringList& lines);

// Prints config.m_printLines on A4 portrait after the print dialog, in
// "Courier New" (any font the desktop substitutes for it), each page numbered
// at its foot with pageNumberFormat ("%s" the page, "%s" the pages), as a
// document named title. Returns false when the dialog was cancelled, the paper
// is neither A4 nor Letter (after telling the user), or the job failed.
bool PrintLines(PowerClass& config, Prompter& prompter, QWidget* parent, const QString& title,
                const QString& pageNumberFormat);

} // namespace tw

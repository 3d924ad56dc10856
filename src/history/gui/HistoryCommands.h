#pragma once

#include <QString>

class QWidget;

namespace tw {

class CTranslation;
class PowerClass;
class Prompter;

// The three history commands of the Functions menu: show the history file in
// the desktop's viewer, clear it, and print it.
class HistoryCommands
{
public:
    HistoryCommands(Prompter& prompter, const CTranslation& translation, QWidget* parent);

    // Hands the history file to the desktop; nothing is reported when that fails.
    void ShowHistory(const QString& historyFolder);
    // Asks first; on Yes the file holds the header alone. Throws FileError when
    // the file cannot be written (the confirmation is then not shown).
    void ClearHistory(const QString& historyFolder);
    // Prints the history file with a dated footer through config.m_printLines.
    // Returns true when it was printed; otherwise the user has been told.
    // Throws FileError when the history file cannot be read.
    bool PrintHistory(PowerClass& config, const QString& historyFolder);

private:
    Prompter& m_prompter;
    const CTranslation& m_translation;
    QWidget* m_parent;
};

// Prints config.m_printLines on A4 portrait after the print dialog, in
// "Courier New" (any font the desktop substitutes for it), 84 characters to a
// printed line. Returns false when the dialog was cancelled, the paper is
// neither A4 nor Letter (after telling the user), or the job failed.
bool PrintLines(PowerClass& config, Prompter& prompter, QWidget* parent);

} // namespace tw

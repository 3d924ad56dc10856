#pragma once

#include <QString>

class QWidget;

namespace tw {

class CTranslation;
class FileError;
class Prompter;

// What a command of the main window needs to talk to the user: the prompt
// seam, the window's own text table (messages carry its numbered texts, with
// caption text 5) and the window that owns the boxes.
struct CommandUi
{
    Prompter& prompter;
    const CTranslation& translation;
    QWidget* parent = nullptr;

    QString Text(int number) const;
    // A numbered text in a box with caption text 5 and an OK button only.
    void Inform(int number) const;
    // Any text in the same kind of box.
    void InformText(const QString& text) const;
    // A question with Yes and No (No the default); true for Yes.
    bool Confirm(const QString& text) const;
    // A file that could not be read or written ends the command in hand; the
    // user is told which file and why.
    void ReportFileError(const FileError& error) const;
};

} // namespace tw

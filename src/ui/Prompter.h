#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QDialog;
class QPrinter;
class QWidget;

namespace tw {

// What became of handing a file, a folder or an address to the desktop.
struct DesktopOpen
{
    enum class Failure {
        None,
        Unreachable,   // the file or folder cannot be reached; detail: the system's words
        NoApplication, // no application is set for its type; detail: the type
        NoOpener,      // the desktop has no way of opening things (xdg-open missing)
        Refused,       // the desktop said no without a reason
    };
    Failure failure = Failure::None;
    QString detail;

    explicit operator bool() const { return failure == Failure::None; }
};

// What can be known before asking the desktop to open url: a missing file, no
// xdg-open, or (asked through xdg-mime) no application for the file's type. A
// None answer promises nothing: the desktop may still fail. The desktop itself
// cannot tell us of those failures: xdg-open starts detached and says why only
// on its own stderr.
DesktopOpen DesktopCannotOpen(const QUrl& url);

// The one way the program asks the user anything: message boxes, file and
// folder choosers, the print dialog, its own modal dialogs, and handing a file
// or address to the desktop. The program uses QtPrompter; tests give a
// scripted one, so no test ever blocks on a dialog.
class Prompter
{
public:
    enum class Icon { None, Information, Warning, Question, Critical };
    // YesNoDefaultNo: a question whose Yes destroys something; Enter answers No.
    enum class Buttons { Ok, OkCancel, YesNo, YesNoDefaultNo };
    enum class Answer { Ok, Cancel, Yes, No };

    virtual ~Prompter() = default;

    virtual Answer Message(QWidget* parent, const QString& text, const QString& caption, Icon icon,
                           Buttons buttons) = 0;
    // Empty when cancelled. filter is in Qt's form, e.g. "qbrx Files (*.qbrx)".
    virtual std::optional<QString> OpenFile(QWidget* parent, const QString& caption, const QString& folder,
                                            const QString& filter) = 0;
    // defaultSuffix without the dot; confirmOverwrite asks before replacing a file.
    virtual std::optional<QString> SaveFile(QWidget* parent, const QString& caption, const QString& proposed,
                                            const QString& filter, const QString& defaultSuffix,
                                            bool confirmOverwrite) = 0;
    virtual std::optional<QString> ChooseFolder(QWidget* parent, const QString& caption,
                                                const QString& startFolder) = 0;
    // The print dialog; true when the user confirmed it (printer then holds the choice).
    virtual bool ChoosePrinter(QWidget* parent, QPrinter& printer) = 0;
    // Runs one of the program's own dialogs modally; true when it ended with OK.
    virtual bool RunDialog(QDialog& dialog) = 0;
    // A message whose answers are the program's own words: one button for each
    // of choices, the first the default, the last the one Escape gives. Returns
    // the index of the one chosen.
    virtual int Choose(QWidget* parent, const QString& text, const QString& caption, Icon icon,
                       const QStringList& choices) = 0;
    // Hands a file or address to the desktop ("open") and says whether it took it.
    virtual DesktopOpen OpenUrl(const QUrl& url) = 0;

    // Convenience forms of Message.
    void Inform(QWidget* parent, const QString& text, const QString& caption, Icon icon = Icon::None)
    {
        Message(parent, text, caption, icon, Buttons::Ok);
    }
    bool AskYesNo(QWidget* parent, const QString& text, const QString& caption, Icon icon = Icon::Question)
    {
        return Message(parent, text, caption, icon, Buttons::YesNo) == Answer::Yes;
    }
    bool AskYesNoDefaultNo(QWidget* parent, const QString& text, const QString& caption,
                           Icon icon = Icon::Question)
    {
        return Message(parent, text, caption, icon, Buttons::YesNoDefaultNo) == Answer::Yes;
    }
};

// The real dialogs of the desktop.
class QtPrompter : public Prompter
{
public:
    Answer Message(QWidget* parent, const QString& text, const QString& caption, Icon icon,
                   Buttons buttons) override;
    std::optional<QString> OpenFile(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter) override;
    std::optional<QString> SaveFile(QWidget* parent, const QString& caption, const QString& proposed,
                                    const QString& filter, const QString& defaultSuffix,
                                    bool confirmOverwrite) override;
    std::optional<QString> ChooseFolder(QWidget* parent, const QString& caption,
                                        const QString& startFolder) override;
    bool ChoosePrinter(QWidget* parent, QPrinter& printer) override;
    bool RunDialog(QDialog& dialog) override;
    int Choose(QWidget* parent, const QString& text, const QString& caption, Icon icon,
               const QStringList& choices) override;
    DesktopOpen OpenUrl(const QUrl& url) override;
};

} // namespace tw

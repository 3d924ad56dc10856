#pragma once

#include "ui/Prompter.h"

#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace twtest {

// Answers every question from queues the test fills; records what was asked.
// An unexpected question fails the test instead of blocking it.
class ScriptedPrompter : public tw::Prompter
{
public:
    struct Asked
    {
        QString kind; // "message", "choice", "open", "save", "folder", "printer", "dialog", "url"
        QString text;
        QString caption;
        Icon icon = Icon::None;
        Buttons buttons = Buttons::Ok;
        QStringList choices; // the buttons of a choice
    };

    std::deque<Answer> answers;                          // for Message
    std::deque<std::optional<QString>> files;            // for OpenFile and SaveFile
    std::deque<std::optional<QString>> folders;          // for ChooseFolder
    std::deque<std::function<bool(QPrinter&)>> printers; // for ChoosePrinter
    std::deque<std::function<bool(QDialog&)>> dialogs;   // for RunDialog
    std::deque<int> choices;                             // for Choose
    // What the desktop makes of each OpenUrl; it opens everything once these run out.
    std::deque<tw::DesktopOpen> desktop;
    std::vector<Asked> asked;
    // Runs while a message is shown, as a user would look at the window behind it.
    std::function<void(const Asked&)> whileShown;
    QList<QUrl> opened;

    Answer Message(QWidget*, const QString& text, const QString& caption, Icon icon,
                   Buttons buttons) override;
    std::optional<QString> OpenFile(QWidget*, const QString& caption, const QString& folder,
                                    const QString& filter) override;
    std::optional<QString> SaveFile(QWidget*, const QString& caption, const QString& proposed,
                                    const QString& filter, const QString& defaultSuffix,
                                    bool confirmOverwrite) override;
    std::optional<QString> ChooseFolder(QWidget*, const QString& caption,
                                        const QString& startFolder) override;
    bool ChoosePrinter(QWidget*, QPrinter& printer) override;
    bool RunDialog(QDialog& dialog) override;
    int Choose(QWidget*, const QString& text, const QString& caption, Icon icon,
               const QStringList& choices) override;
    tw::DesktopOpen OpenUrl(const QUrl& url) override;

    // Messages asked so far, in order.
    QStringList messageTexts() const;
};

} // namespace twtest

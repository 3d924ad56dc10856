/*
 * Answers a program's prompts from scripts a test fills in, and records every prompt in asked as a
 * kind, a text and a caption. Each kind of prompt takes its answer from the front of its own
 * queue: messages from answers, open and save dialogs both from files, folder choosers from
 * folders, print dialogs from printers, other dialogs from dialogs, choices from choices and links
 * from desktop. A prompt with no answer queued adds a test failure and returns a refusal, except a
 * plain Ok message and a link. whileShown, when set, sees each message and choice as it is
 * recorded, before an answer is taken.
 */
#include "support/gui/ScriptedPrompter.h"

#include <QDialog>

#include <gtest/gtest.h>

namespace twtest {

tw::Prompter::Answer ScriptedPrompter::Message(QWidget*, const QString& text, const QString& caption,
                                               Icon icon, Buttons buttons)
{
    // Recorded before the answer, so even an unexpected prompt shows up in asked.
    asked.push_back({QStringLiteral("message"), text, caption, icon, buttons});
    if (whileShown)
        whileShown(asked.back());
    if (answers.empty()) {
        if (buttons != Buttons::Ok)
            ADD_FAILURE() << "unexpected question: " << text.toStdString();
        // Unscripted defaults: No for either yes/no kind, Cancel for OkCancel, Ok otherwise; only
        // a plain Ok message passes without a failure.
        return buttons == Buttons::YesNo || buttons == Buttons::YesNoDefaultNo
                   ? Answer::No
                   : (buttons == Buttons::OkCancel ? Answer::Cancel : Answer::Ok);
    }
    const Answer a = answers.front();
    answers.pop_front();
    return a;
}

std::optional<QString> ScriptedPrompter::OpenFile(QWidget*, const QString& caption, const QString& folder,
                                                  const QString& filter)
{
    // The text is the start folder and filter joined by '|'.
    asked.push_back({QStringLiteral("open"), folder + QLatin1Char('|') + filter, caption});
    if (files.empty()) {
        ADD_FAILURE() << "unexpected open-file dialog";
        return std::nullopt;
    }
    auto f = files.front();
    files.pop_front();
    return f;
}

std::optional<QString> ScriptedPrompter::SaveFile(QWidget*, const QString& caption, const QString& proposed,
                                                  const QString& filter, const QString& defaultSuffix, bool)
{
    // The text joins the proposed name, filter and default suffix with '|'; open and save dialogs
    // share the files queue, so their answers are queued in the order the dialogs appear.
    asked.push_back({QStringLiteral("save"),
                     proposed + QLatin1Char('|') + filter + QLatin1Char('|') + defaultSuffix, caption});
    if (files.empty()) {
        ADD_FAILURE() << "unexpected save-file dialog";
        return std::nullopt;
    }
    auto f = files.front();
    files.pop_front();
    return f;
}

std::optional<QString> ScriptedPrompter::ChooseFolder(QWidget*, const QString& caption,
                                                      const QString& startFolder)
{
    asked.push_back({QStringLiteral("folder"), startFolder, caption});
    if (folders.empty()) {
        ADD_FAILURE() << "unexpected folder chooser";
        return std::nullopt;
    }
    auto f = folders.front();
    folders.pop_front();
    return f;
}

bool ScriptedPrompter::ChoosePrinter(QWidget*, QPrinter& printer)
{
    asked.push_back({QStringLiteral("printer"), QString(), QString()});
    if (printers.empty()) {
        ADD_FAILURE() << "unexpected print dialog";
        return false;
    }
    auto f = printers.front();
    printers.pop_front();
    // The scripted function may set up the printer, and what it returns is the dialog's answer.
    return f(printer);
}

bool ScriptedPrompter::RunDialog(QDialog& dialog)
{
    asked.push_back({QStringLiteral("dialog"), dialog.objectName(), dialog.windowTitle()});
    if (dialogs.empty()) {
        ADD_FAILURE() << "unexpected dialog " << dialog.objectName().toStdString();
        return false;
    }
    auto f = dialogs.front();
    dialogs.pop_front();
    // The scripted function may fill in or inspect the dialog, and what it returns is the answer.
    return f(dialog);
}

int ScriptedPrompter::Choose(QWidget*, const QString& text, const QString& caption, Icon icon,
                             const QStringList& buttons)
{
    asked.push_back({QStringLiteral("choice"), text, caption, icon, Buttons::Ok, buttons});
    if (whileShown)
        whileShown(asked.back());
    if (choices.empty()) {
        ADD_FAILURE() << "unexpected choice: " << text.toStdString();
        // Picks the last button; with no buttons that is -1.
        return int(buttons.size()) - 1;
    }
    const int chosen = choices.front();
    choices.pop_front();
    return chosen;
}

tw::DesktopOpen ScriptedPrompter::OpenUrl(const QUrl& url)
{
    asked.push_back({QStringLiteral("url"), url.toString(), QString()});
    // Every requested link is kept in opened, scripted or not.
    opened << url;
    if (desktop.empty())
        return {};
    const tw::DesktopOpen result = desktop.front();
    desktop.pop_front();
    return result;
}

QStringList ScriptedPrompter::messageTexts() const
{
    QStringList texts;
    // Only message prompts count, in the order they were asked.
    for (const Asked& a : asked)
        if (a.kind == QLatin1String("message"))
            texts << a.text;
    return texts;
}

} // namespace twtest

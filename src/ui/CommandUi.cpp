/*
 * Wraps Prompter::Message for the window's commands: every box is parented to parent and captioned
 * with text 5 from the window's text table, and the methods differ only in icon and buttons, with
 * Confirm turning the answer into a bool.
 */
#include "ui/CommandUi.h"

#include "language/CTranslation.h"
#include "platform/FileError.h"
#include "ui/Prompter.h"

namespace tw {

namespace {
constexpr int CaptionText = 5;
}

QString CommandUi::Text(int number) const
{
    return translation.GetText(number);
}

void CommandUi::Inform(int number) const
{
    InformText(Text(number));
}

void CommandUi::InformText(const QString& text) const
{
    prompter.Message(parent, text, Text(CaptionText), Prompter::Icon::None, Prompter::Buttons::Ok);
}

bool CommandUi::Confirm(const QString& text) const
{
    // Any answer other than Yes gives false.
    return prompter.Message(parent, text, Text(CaptionText), Prompter::Icon::Question,
                            Prompter::Buttons::YesNoDefaultNo) == Prompter::Answer::Yes;
}

void CommandUi::ReportFileError(const FileError& error) const
{
    prompter.Message(parent, error.message(), Text(CaptionText), Prompter::Icon::Critical,
                     Prompter::Buttons::Ok);
}

} // namespace tw

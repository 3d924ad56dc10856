/*
 * Turns a failed desktop open into words for the user and a way to copy the path.
 * OpenPathOnDesktop asks the prompter to open the path. On failure, DesktopOpenReason picks the
 * reason's text by failure kind, CouldNotOpenText puts it under the could-not-open line, and
 * OfferPath shows both with a copy-path button.
 */
#include "ui/OpenOnDesktop.h"

#include "language/CTranslation.h"
#include "language/TextFill.h"
#include "ui/CommandUi.h"
#include "ui/Prompter.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QUrl>

namespace tw {

namespace {
constexpr int CouldNotOpenNumber = 1040;
constexpr int CopyPathNumber = 1041;
constexpr int CloseNumber = 1042;
constexpr int NoApplicationNumber = 1043;
constexpr int NoOpenerNumber = 1044;
constexpr int NoReasonNumber = 1045;
constexpr int ReasonNumber = 961;
} // namespace

QString DesktopOpenReason(const DesktopOpen& result, const CTranslation& translation)
{
    // Unreachable already carries the system's own words, so it is returned untranslated; None and
    // Refused fall through to the no-reason text.
    switch (result.failure) {
    case DesktopOpen::Failure::None:
        break;
    case DesktopOpen::Failure::Unreachable:
        return result.detail;
    case DesktopOpen::Failure::NoApplication:
        return FillText(translation.GetText(NoApplicationNumber), {result.detail});
    case DesktopOpen::Failure::NoOpener:
        return translation.GetText(NoOpenerNumber);
    case DesktopOpen::Failure::Refused:
        break;
    }
    return translation.GetText(NoReasonNumber);
}

QString CouldNotOpenText(const CTranslation& translation, const QString& path, const QString& reason)
{
    // Only the shown path gets native separators; OfferPath copies the path as it was given.
    return FillText(translation.GetText(CouldNotOpenNumber), {QDir::toNativeSeparators(path)}) +
           QStringLiteral("\n\n") + FillText(translation.GetText(ReasonNumber), {reason});
}

void OfferPath(const CommandUi& ui, const QString& path, const QString& reason)
{
    const QString text = CouldNotOpenText(ui.translation, path, reason);
    const int chosen = ui.prompter.Choose(ui.parent, text, ui.Text(5), Prompter::Icon::Warning,
                                          {ui.Text(CopyPathNumber), ui.Text(CloseNumber)});
    // Index 0 is the copy-path button, the first choice; Close or Escape gives 1 and does nothing.
    if (chosen == 0)
        QGuiApplication::clipboard()->setText(path);
}

bool OpenPathOnDesktop(const CommandUi& ui, const QString& path)
{
    const DesktopOpen opened = ui.prompter.OpenUrl(QUrl::fromLocalFile(path));
    if (!opened)
        OfferPath(ui, path, DesktopOpenReason(opened, ui.translation));
    return bool(opened);
}

} // namespace tw

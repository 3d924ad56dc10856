/*
 * Shows the help guide. It first asks the desktop to open help.html from the program folder, and
 * only when that fails shows the file itself in a QTextBrowser inside a TextViewer. Links in the
 * browser stay there when they are local or relative; any other link goes to the desktop, and its
 * address is offered when that fails.
 */
#include "ui/HelpViewer.h"

#include "platform/ProgramFolder.h"
#include "ui/CommandUi.h"
#include "ui/OpenOnDesktop.h"
#include "ui/Prompter.h"
#include "ui/TextViewer.h"

#include <QFile>
#include <QTextBrowser>
#include <QUrl>

namespace tw {

namespace {
constexpr int HelpCaptionText = 1051;
} // namespace

QString HelpFilePath()
{
    return ProgramFolder() + QStringLiteral("/help.html");
}

void ShowHelp(const CommandUi& ui)
{
    const QString path = HelpFilePath();
    const DesktopOpen opened = ui.prompter.OpenUrl(QUrl::fromLocalFile(path));
    if (opened)
        return;
    const QString why = DesktopOpenReason(opened, ui.translation);
    QFile guide(path);
    if (!guide.open(QIODevice::ReadOnly)) {
        // An unreadable guide is offered by its path, with the desktop's reason when the desktop
        // could not be reached and otherwise the file's own error.
        OfferPath(ui, path, opened.failure == DesktopOpen::Failure::Unreachable ? why : guide.errorString());
        return;
    }
    guide.close();

    auto* browser = new QTextBrowser;
    browser->setObjectName(QStringLiteral("HelpBrowser"));
    // The guide's own pages and places are shown here; addresses outside it
    // go to the desktop like every other, and say so when they cannot.
    browser->setOpenLinks(false);
    browser->setSource(QUrl::fromLocalFile(path));
    QObject::connect(browser, &QTextBrowser::anchorClicked, browser, [browser, ui](const QUrl& link) {
        const QUrl target = browser->source().resolved(link);
        // A resolved link with a file scheme or no scheme is opened in the browser itself.
        if (target.isLocalFile() || target.scheme().isEmpty()) {
            browser->setSource(target);
            return;
        }
        const DesktopOpen shown = ui.prompter.OpenUrl(target);
        if (!shown)
            OfferPath(CommandUi{ui.prompter, ui.translation, browser->window()}, target.toString(),
                      DesktopOpenReason(shown, ui.translation));
    });
    TextViewer::Show(new TextViewer(ui, QStringLiteral("HelpViewer"), ui.Text(HelpCaptionText), path,
                                    CouldNotOpenText(ui.translation, path, why), browser));
}

} // namespace tw

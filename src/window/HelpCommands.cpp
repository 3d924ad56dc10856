// The Help menu and F1.
#include "window/CTandemweaverDlg.h"

#include "ui/HelpViewer.h"
#include "ui/OpenOnDesktop.h"
#include "window/CAboutDlg.h"

#include <QUrl>

namespace tw {

void CTandemweaverDlg::OnShowHelp()
{
    ShowHelp(commandUi());
}

void CTandemweaverDlg::OnWebsite()
{
    // An empty or unusable address opens nothing, and nothing is said.
    const QUrl address(m_config.ReadSetting(QStringLiteral("Homepage")).trimmed(), QUrl::TolerantMode);
    if (!address.isValid() || address.isEmpty())
        return;
    const DesktopOpen opened = m_prompter.OpenUrl(address);
    if (!opened)
        OfferPath(commandUi(), address.toString(), DesktopOpenReason(opened, m_translation));
}

void CTandemweaverDlg::OnAbout()
{
    CAboutDlg about(this);
    m_prompter.RunDialog(about);
}

} // namespace tw

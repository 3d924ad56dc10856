// The Help menu and F1.
#include "window/CTandemweaverDlg.h"

#include "window/CAboutDlg.h"

#include <QUrl>

namespace tw {

void CTandemweaverDlg::OnShowHelp()
{
    m_prompter.OpenUrl(QUrl::fromLocalFile(PowerClass::GetProgramFolder() + QStringLiteral("/help.html")));
}

void CTandemweaverDlg::OnWebsite()
{
    // An empty or unusable address opens nothing, and nothing is said.
    const QUrl address(m_config.ReadSetting(QStringLiteral("Homepage")).trimmed(), QUrl::TolerantMode);
    if (address.isValid() && !address.isEmpty())
        m_prompter.OpenUrl(address);
}

void CTandemweaverDlg::OnAbout()
{
    CAboutDlg about(this);
    m_prompter.RunDialog(about);
}

} // namespace tw

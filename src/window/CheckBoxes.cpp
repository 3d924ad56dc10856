// The two option check boxes of the main window.
#include "window/CTandemweaverDlg.h"

#include "platform/FileError.h"
#include "platform/Registry.h"
#include "settings/Options.h"

namespace tw {

void CTandemweaverDlg::OnConfirmClicked()
{
    TransferFromControls();
    m_state.m_options = WithOption(m_state.m_options, OptConfirm, m_state.m_confirmWhenDone);
    m_config.WriteSetting(QStringLiteral("Options"), m_state.m_options);
}

void CTandemweaverDlg::OnAutostartClicked()
{
    // Toggles from the value before the click; the result of the registry
    // operation is not looked at.
    m_config.RegistryKey = RunKey;
    if (m_autostart) {
        try {
            m_config.DeleteRegistryValue(1, AutostartValueName);
        } catch (const FileError&) {
        }
        m_state.m_options = WithOption(m_state.m_options, OptAutostart, false);
        m_autostart = false;
    } else {
        const QString starter =
            QStringLiteral("\"") + PowerClass::GetProgramFolder() + QStringLiteral("/twstarter\"");
        try {
            m_config.WriteRegistryString(AutostartValueName, starter);
        } catch (const FileError&) {
        }
        m_state.m_options = WithOption(m_state.m_options, OptAutostart, true);
        m_autostart = true;
    }
    m_config.WriteSetting(QStringLiteral("Options"), m_state.m_options);
}

} // namespace tw

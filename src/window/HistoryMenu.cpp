// The history commands of the Functions menu.
#include "window/CTandemweaverDlg.h"

#include "history/gui/HistoryCommands.h"

namespace tw {

void CTandemweaverDlg::OnShowHistory()
{
    HistoryCommands(m_prompter, m_translation, this).ShowHistory(m_state.m_historyFolder);
}

void CTandemweaverDlg::OnClearHistory()
{
    HistoryCommands(m_prompter, m_translation, this).ClearHistory(m_state.m_historyFolder);
}

void CTandemweaverDlg::OnPrintHistory()
{
    HistoryCommands(m_prompter, m_translation, this).PrintHistory(m_config, m_state.m_historyFolder);
}

} // namespace tw

// Commands whose work lies in the folder, options, project and language
// dialogs. Each handler is the place those commands are wired to.
#include "window/CTandemweaverDlg.h"

namespace tw {

// TODO: add folders (folder type and FTP server dialogs).
void CTandemweaverDlg::OnAddFolders() {}
// TODO: remove the pair or excepted folder at the list's selection mark.
void CTandemweaverDlg::OnRemoveFolders() {}
// TODO: master flag commands on the pair at the selection mark.
void CTandemweaverDlg::OnSetFolder1Master() {}
void CTandemweaverDlg::OnSetFolder2Master() {}
void CTandemweaverDlg::OnRemoveMasterFlag() {}
// TODO: options dialog.
void CTandemweaverDlg::OnOptions() {}
// TODO: synchronization project files.
void CTandemweaverDlg::OnOpenProject() {}
void CTandemweaverDlg::OnSaveProject() {}
void CTandemweaverDlg::OnSaveProjectAs() {}
// TODO: language selection; on a new language it runs OnInitDialog again.
void CTandemweaverDlg::OnLanguageSelection() {}

} // namespace tw

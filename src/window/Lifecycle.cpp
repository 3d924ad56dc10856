// The tray icon and every way the main window, and with it the program, ends.
#include "window/CTandemweaverDlg.h"

#include "platform/FileError.h"

#include <QEventLoop>

namespace tw {

namespace {
// The key of the "active" marker values, deleted when the window is closed.
const QString ActiveMarkerKey = QStringLiteral("Software\\Qbrix\\Quillbrix Lockhaven");
const QString ActiveMarkerName = QStringLiteral("active");
} // namespace

void CTandemweaverDlg::MinimizeToTray()
{
    m_menus->ResetTrayMenu();
    // An icon that is already there (or no notification area at all) makes the
    // add fail, and the window stays as it is.
    if (m_tray->Add(m_appIcon, m_menus->TrayMenu(), [this] { OnTrayLeftClick(); })) {
        showMinimized();
        hide();
    }
}

void CTandemweaverDlg::RestoreFromTray()
{
    show();
    showNormal();
    raise();
    activateWindow();
    m_tray->Delete();
}

void CTandemweaverDlg::OnTrayLeftClick()
{
    RunCommand([this] { RestoreFromTray(); });
}

void CTandemweaverDlg::OnTrayMenuAboutToShow()
{
    m_menus->LabelTrayMenu(m_translation);
}

bool CTandemweaverDlg::IsInTray() const
{
    return m_tray->IsShown() && !isVisible();
}

void CTandemweaverDlg::OnTrayExit()
{
    m_tray->Delete();
    endWindow(EndResult::Destroyed);
}

void CTandemweaverDlg::CloseMainWindow()
{
    m_config.RegistryKey = ActiveMarkerKey;
    // Whatever the store says, the window closes.
    for (int kind : {0, 1}) {
        try {
            m_config.DeleteRegistryValue(kind, ActiveMarkerName);
        } catch (const FileError&) {
        }
    }
    endWindow(EndResult::Cancel);
}

void CTandemweaverDlg::OnExit()
{
    CloseMainWindow();
    OnOK();
}

void CTandemweaverDlg::OnStopSignal()
{
    m_tray->Delete();
    CloseMainWindow();
}

void CTandemweaverDlg::OnOK()
{
    TransferFromControls();
    endWindow(EndResult::Ok);
}

void CTandemweaverDlg::OnCancel()
{
    endWindow(EndResult::Cancel);
}

void CTandemweaverDlg::endWindow(EndResult result)
{
    if (m_runDepth > 0) {
        // A run is in hand: ask it to stop and end once it has wound down, so
        // the run never goes on with a window that is gone.
        m_pendingEnd = result;
        if (m_engine.m_syncRunning)
            m_engine.StartSynchronization();
        return;
    }
    const bool alreadyEnded = HasEnded();
    m_endResult = result;
    if (alreadyEnded)
        return;
    m_ticks->Stop();
    m_copyProgress.Finished();
    QDialog::done(result == EndResult::Ok ? QDialog::Accepted : QDialog::Rejected);
    Q_EMIT ended(int(result));
}

void CTandemweaverDlg::finishPendingEnd()
{
    if (m_runDepth > 0 || m_pendingEnd == EndResult::None)
        return;
    const EndResult result = m_pendingEnd;
    m_pendingEnd = EndResult::None;
    endWindow(result);
}

CTandemweaverDlg::EndResult CTandemweaverDlg::RunModal(const QString& projectFile)
{
    show();
    OnInitDialog();
    // After start-up, so the project's lists replace the stored ones on screen
    // just as a File > Open right after starting would; a file that cannot be
    // opened is reported and the window goes on with the stored lists.
    if (!HasEnded() && !projectFile.isEmpty())
        RunCommand([this, &projectFile] { OnOpenProjectFile(projectFile); });
    if (!HasEnded()) {
        QEventLoop loop;
        connect(this, &CTandemweaverDlg::ended, &loop, &QEventLoop::quit);
        loop.exec();
    }
    m_tray->Delete();
    return m_endResult;
}

} // namespace tw

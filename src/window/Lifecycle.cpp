// The tray icon and every way the main window, and with it the program, ends.
#include "window/CTandemweaverDlg.h"

#include "platform/FileError.h"

#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace tw {

namespace {
// The key of the "active" marker values, deleted when the window is closed.
const QString ActiveMarkerKey = QStringLiteral("Software\\Qbrix\\Quillbrix Lockhaven");
const QString ActiveMarkerName = QStringLiteral("active");

// How long a restore waits for the window manager to put the window on screen.
// Long enough for a busy desktop; short enough that a user whose click came to
// nothing finds the icon there again for another try.
constexpr int RestoreWaitMs = 5000;

// On screen as the display server sees it: mapped and viewable (exposed), and
// not an icon of the window manager.
bool onScreen(const QWidget& window)
{
    const QWindow* surface = window.windowHandle();
    return window.isVisible() && !window.isMinimized() && surface && surface->isExposed();
}

// Waits for a window to reach the screen, then calls shown; calls late when
// that has not happened in time. The window manager decides when a map request
// becomes a window on screen, and one may leave it iconic or unmapped, so an
// exposure that comes after the request is what counts, not the request, nor
// an exposure the window still remembers from before it was hidden.
class ShownWatch : public QObject
{
public:
    ShownWatch(QWidget& window, bool alreadyShown, std::function<void()> shown, std::function<void()> late)
        : QObject(&window), m_window(window), m_shown(std::move(shown)), m_late(std::move(late))
    {
        // Watching before the window is shown, so that no exposure is missed.
        if (!window.windowHandle())
            window.winId();
        if (QWindow* surface = window.windowHandle())
            surface->installEventFilter(this);
        // Never from inside the click or menu command that asked for the
        // restore: the icon being clicked must outlive its own mouse event.
        if (alreadyShown)
            QTimer::singleShot(0, this, [this] { check(); });
        QTimer::singleShot(RestoreWaitMs, this, [this] { finish(m_late); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose) {
            // After the window has taken the event.
            QTimer::singleShot(0, this, [this] { check(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void check()
    {
        if (onScreen(m_window))
            finish(m_shown);
    }

    void finish(const std::function<void()>& outcome)
    {
        if (m_finished)
            return;
        m_finished = true;
        deleteLater();
        outcome();
    }

    QWidget& m_window;
    std::function<void()> m_shown;
    std::function<void()> m_late;
    bool m_finished = false;
};
} // namespace

void CTandemweaverDlg::MinimizeToTray()
{
    m_menus->ResetTrayMenu();
    // A notification area that goes away takes the icon: the window comes back.
    m_tray->SetOnLost([this] {
        if (!HasEnded())
            RestoreFromTray();
    });
    // An icon that is already there (or no notification area at all) makes the
    // add fail, and the window stays as it is: the user always keeps one of them.
    if (!m_tray->Add(m_appIcon, m_menus->TrayMenu(), [this] { OnTrayLeftClick(); }))
        return;
    delete m_restoreWatch;
    // Where the frame stands, to bring the window back there. A window shown
    // again without a place of its own is placed anew by the window manager
    // (away from other windows, the tray's panel), and Qt's remembered place
    // can be off by the frame; either way it crept on every other restore. A
    // maximised window has its place from the window manager.
    m_trayPlace.reset();
    if (isVisible() && !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        m_trayPlace = frameGeometry().topLeft();
    hide();
    // Cleared while hidden: a window shown again with the minimised state is
    // mapped as an icon of the window manager, which may keep it unmapped.
    setWindowState(windowState() & ~Qt::WindowMinimized);
}

void CTandemweaverDlg::RestoreFromTray()
{
    delete m_restoreWatch;
    const bool alreadyShown = onScreen(*this);
    // A window still waiting for the window manager from an earlier try is
    // withdrawn first, so that this try asks for a fresh map.
    if (isVisible() && !alreadyShown)
        hide();
    // The icon goes only once the window is on screen; a window that never
    // gets there goes back to the tray, and its icon stays for another try.
    if (m_tray->IsShown())
        m_restoreWatch = new ShownWatch(
            *this, alreadyShown, [this] { m_tray->Delete(); },
            [this] {
                if (m_tray->IsShown() && !onScreen(*this))
                    hide();
            });
    setWindowState(windowState() & ~Qt::WindowMinimized);
    // A place of its own: the frame goes back where it stood, not where the
    // window manager would put a new window.
    if (m_trayPlace && !isVisible())
        move(*m_trayPlace);
    show();
    raise();
    activateWindow();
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
    if (m_watcher)
        m_watcher->stop();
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

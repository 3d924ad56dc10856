#include "window/CTandemweaverApp.h"

#include "window/CTandemweaverDlg.h"
#include "window/Prompter.h"

#include "platform/StopSignals.h"

#include <QPixmap>
#include <QTimer>

namespace tw {

CTandemweaverApp::CTandemweaverApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Quillbrix Tandemweaver"));
    setOrganizationName(QStringLiteral("Qbrix"));
    // The window hides in the tray without ending the program; only the
    // window's own end ends it.
    setQuitOnLastWindowClosed(false);
}

int CTandemweaverApp::InitInstance()
{
    QtPrompter prompter;
    {
        CTandemweaverDlg window(prompter);
        setWindowIcon(window.m_appIcon);
        // TW_SCREENSHOT=<file.png>: save a picture of the window once it is up, then end.
        const QString screenshot = qEnvironmentVariable("TW_SCREENSHOT");
        if (!screenshot.isEmpty())
            QTimer::singleShot(1500, &window, [&window, screenshot] {
                window.grab().save(screenshot);
                window.OnCancel();
            });
        const StopSignals signals([&window](int) { window.OnStopSignal(); });
        window.RunModal();
        return window.ExitStatus();
    }
}

} // namespace tw

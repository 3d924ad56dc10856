#include "window/CTandemweaverApp.h"

#include "window/CTandemweaverDlg.h"
#include "ui/Prompter.h"

#include "platform/StopSignals.h"

#include <QPixmap>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace tw {

CTandemweaverApp::CTandemweaverApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Quillbrix Tandemweaver"));
    setOrganizationName(QStringLiteral("Qbrix"));
    // The window hides in the tray without ending the program; only the
    // window's own end ends it.
    setQuitOnLastWindowClosed(false);
}

QString CTandemweaverApp::ProjectArgument(const QStringList& arguments)
{
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // Options Qt did not know are passed over rather than taken for a
        // file name; "--" lets a file whose name starts with a dash through.
        if (argument.isEmpty() || (!optionsEnded && argument.startsWith(QLatin1Char('-'))))
            continue;
        if (argument.startsWith(QLatin1String("file:"))) {
            const QUrl url(argument);
            if (url.isLocalFile())
                return url.toLocalFile();
        }
        return argument;
    }
    return QString();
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
        // TW_EXIT_AFTER_START=1: end once start-up, and the run it starts when
        // the options ask for one, is over; for measuring a run of the window.
        std::function<void()> endAfterStart = [&window, &endAfterStart] {
            if (window.RunDepth() > 0)
                QTimer::singleShot(10, &window, endAfterStart);
            else if (!window.HasEnded())
                window.OnCancel();
        };
        if (qEnvironmentVariableIntValue("TW_EXIT_AFTER_START") == 1)
            QTimer::singleShot(0, &window, endAfterStart);
        const StopSignals signals([&window](int) { window.OnStopSignal(); });
        window.RunModal(ProjectArgument(arguments()));
        return window.ExitStatus();
    }
}

} // namespace tw

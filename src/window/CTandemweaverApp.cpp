#include "window/CTandemweaverApp.h"

#include "ui/Prompter.h"
#include "window/CTandemweaverDlg.h"

#include "platform/StopSignals.h"
#include "settings/PowerClass.h"
#include "window/SingleInstance.h"

#include <QPixmap>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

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
    // A second window of the same configuration brings the first to the
    // front and ends: two windows would run the same pairs side by side.
    QString instance;
    try {
        PowerClass probe;
        probe.LocateConfiguration();
        instance =
            SingleInstance::NameFor(probe.ConfigFolder.isEmpty() ? probe.ConfigPath : probe.ConfigFolder);
    } catch (const std::exception&) {
        // The window itself says what is wrong with the configuration.
    }
    if (!instance.isEmpty() && SingleInstance::AskRunningToShow(instance))
        return 0;
    QtPrompter prompter;
    {
        CTandemweaverDlg window(prompter);
        std::unique_ptr<SingleInstance> listening;
        if (!instance.isEmpty())
            listening = std::make_unique<SingleInstance>(instance, [&window] { window.RestoreFromTray(); });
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

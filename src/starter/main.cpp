// twstarter: what the autostart entry runs at log-on. It records in the user's
// configuration that this start is automatic ("Startup" = "automatically"), so
// that the program goes to the tray after its first scheduler tick, and then
// starts the program that lies in its own folder. The program itself only
// ever writes "manually" back.
#include "platform/FileError.h"
#include "platform/ProgramFolder.h"
#include "settings/PowerClass.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

namespace {

const QString StartupKey = QStringLiteral("Startup");
const QString ProgramName = QStringLiteral("tandemweaver");

void complain(const QString& text)
{
    std::fprintf(stderr, "twstarter: %s\n", text.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    tw::PowerClass config;
    config.LocateConfiguration();
    QString before;
    bool marked = false;
    try {
        before = config.ReadSetting(StartupKey);
        config.WriteSetting(StartupKey, QStringLiteral("automatically"));
        marked = true;
    } catch (const tw::FileError& error) {
        // The program still starts; it merely stays on screen.
        complain(error.message());
    }

    const QString folder = tw::ProgramFolder();
    const QString program = folder + QLatin1Char('/') + ProgramName;
    if (QProcess::startDetached(program, QStringList(), folder))
        return 0;

    complain(QStringLiteral("cannot start \"%1\".").arg(program));
    // A mark that no start consumes would send the next start by hand to the tray.
    if (marked) {
        try {
            config.WriteSetting(StartupKey, before);
        } catch (const tw::FileError& error) {
            complain(error.message());
        }
    }
    return 1;
}

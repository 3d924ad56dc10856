#include "settings/gui/AutostartCommand.h"

#include "platform/FileError.h"
#include "platform/Registry.h"
#include "settings/Options.h"
#include "settings/PowerClass.h"
#include "ui/CommandUi.h"

namespace tw {

namespace {

const QString OptionsKey = QStringLiteral("Options");

// One argument of an Exec line in double quotes.
QString quotedArgument(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        // Field codes are expanded inside quotes too; a literal "%" is "%%".
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

void storeOptions(PowerClass& config, const QString& options, const CommandUi& ui)
{
    try {
        config.WriteSetting(OptionsKey, options);
    } catch (const FileError& error) {
        ui.ReportFileError(error);
    }
}

} // namespace

QString StarterPath()
{
    return PowerClass::GetProgramFolder() + QStringLiteral("/twstarter");
}

QString AutostartCommandLine(const QString& program)
{
    if (!program.contains(QLatin1Char('=')) && !program.contains(QLatin1Char('%')))
        return quotedArgument(program);
    // The program of an Exec line must not hold "=", and launchers look for it
    // before they turn "%%" back into "%"; sh runs its first operand ($0) instead.
    return QStringLiteral("/bin/sh -c ") + quotedArgument(QStringLiteral("exec \"$0\"")) + QLatin1Char(' ') +
           quotedArgument(program);
}

void ToggleAutostart(bool& autostart, QString& options, PowerClass& config, const CommandUi& ui)
{
    config.RegistryKey = RunKey;
    if (autostart) {
        config.DeleteRegistryValue(1, AutostartValueName);
        options = WithOption(options, OptAutostart, false);
        autostart = false;
    } else {
        try {
            config.WriteRegistryString(AutostartValueName, AutostartCommandLine(StarterPath()));
        } catch (const FileError& error) {
            // Nothing changed: the box and the stored option keep saying "off".
            ui.ReportFileError(error);
            return;
        }
        options = WithOption(options, OptAutostart, true);
        autostart = true;
    }
    storeOptions(config, options, ui);
}

void UpdateConfirmOption(bool confirmWhenDone, QString& options, PowerClass& config, const CommandUi& ui)
{
    options = WithOption(options, OptConfirm, confirmWhenDone);
    storeOptions(config, options, ui);
}

} // namespace tw

/*
 * Settles, at start-up, which folder holds the history file: a fresh configuration is pointed at
 * the configuration folder, and a folder without a history file gets a copy of the installed one.
 */
#include "history/HistoryFolder.h"

#include "history/History.h"
#include "platform/FileOperations.h"
#include "settings/PowerClass.h"

namespace tw {

QString SettleHistoryFolder(PowerClass& config)
{
    const QString programFolder = PowerClass::GetProgramFolder();
    const QString installed = HistoryFilePath(programFolder);
    // The fresh-configuration marker is replaced first, so the read below sees the configuration
    // folder.
    if (config.ReadSetting(QStringLiteral("HistoryPath")) == NoHistoryFolder) {
        config.WriteSetting(QStringLiteral("HistoryPath"), config.ConfigFolder);
        if (!FileExists(HistoryFilePath(config.ConfigFolder)))
            ShellCopyFile(installed, HistoryFilePath(config.ConfigFolder), false);
    }
    QString folder = config.ReadSetting(QStringLiteral("HistoryPath"));
    if (folder == ProgramFolderMarker)
        folder = programFolder;
    if (!FileExists(HistoryFilePath(folder)))
        ShellCopyFile(installed, HistoryFilePath(folder), false);
    // When the copy failed, this run falls back to the program folder; the stored setting is left
    // as it is.
    return FileExists(HistoryFilePath(folder)) ? folder : programFolder;
}

} // namespace tw

#pragma once

#include <QString>

namespace tw {

class PowerClass;

// The stored "HistoryPath" value that stands for the program folder.
inline const QString ProgramFolderMarker = QStringLiteral("...\\");
// The stored "HistoryPath" value of a fresh configuration.
inline const QString NoHistoryFolder = QStringLiteral("---");

// Settles the folder of the history file as start-up does: a fresh
// configuration gets the configuration's own folder (with a copy of the
// installed history file); a folder without a history file gets a copy; when
// none can be had the program folder is used for this run. Returns the folder.
QString SettleHistoryFolder(PowerClass& config);

} // namespace tw

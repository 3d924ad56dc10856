#pragma once

#include <QDateTime>
#include <QString>

namespace tw {

inline const QString HistoryFileName = QStringLiteral("history.txt");
// What a cleared history file holds.
inline const QString HistoryHeader =
    QStringLiteral("Quillbrix Tandemweaver History File\n===================================\n\n");

// folder + "/history.txt"; the program folder when folder is empty.
QString HistoryFilePath(const QString& folder);

// Appends entry (which may hold line breaks, LF or CR LF) and a line end to the
// history file of folder. Each of its lines becomes one line of the file, so a
// 0x1A or a lone CR in it is written as "?". The entry lands whole or not at
// all. The file is appended to, never rewritten. Throws FileError(Open) when the
// file does not exist: only start-up, the options and the clear command bring a
// history file into being; FileError(Write) with the system's reason when the
// disk is full or the write fails otherwise.
void AppendHistory(const QString& folder, const QString& entry);

// Local time as "YYYY-MM-DD hh:mm".
QString HistoryTimestamp();
QString HistoryTimestamp(const QDateTime& localTime);

// Writes the header alone (create or truncate). Throws FileError(Write).
void ClearHistoryFile(const QString& folder);

} // namespace tw

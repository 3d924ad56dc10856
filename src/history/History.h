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
// all. The file is appended to; only an entry that begins a run may first
// have the oldest runs trimmed off (TrimHistoryFile). Throws FileError(Open)
// when the file does not exist: only start-up, the options and the clear
// command bring a history file into being; FileError(Write) with the system's
// reason when the disk is full or the write fails otherwise.
void AppendHistory(const QString& folder, const QString& entry);

// The size past which the history loses its oldest runs: a run of a few
// thousand files writes some hundred kilobytes, so the newest runs stay.
constexpr qint64 HistoryTrimLimit = qint64(1) << 20;

// Whether entry begins a run in the history: its first line of text is "---"
// and a line of text follows it ("New synchronization process started on ...",
// an undo's first line). A run ends with "---" followed by an empty line.
bool BeginsHistoryRun(const QString& entry);

// When the history file at path is larger than limit, drops its oldest whole
// runs so that about half of limit is left, but never the newest run. The
// header (what stands before the first run) and everything from the first run
// kept on stay byte for byte; the shorter file replaces the old one through the
// safe writer. A file in which no run can be told, or whose oldest run is the
// newest, is left alone. Returns true when it was shortened. Throws
// FileError(Write) when the shorter file cannot be written; the file is then
// as it was.
bool TrimHistoryFile(const QString& path, qint64 limit = HistoryTrimLimit);

// Local time as "YYYY-MM-DD hh:mm".
QString HistoryTimestamp();
QString HistoryTimestamp(const QDateTime& localTime);

// Writes the header alone (create or truncate). Throws FileError(Write).
void ClearHistoryFile(const QString& folder);

} // namespace tw

#include "history/History.h"

#include "platform/ProgramFolder.h"
#include "platform/TextFile.h"

namespace tw {

namespace {
QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}
} // namespace

QString HistoryFilePath(const QString& folder)
{
    const QString base = folder.isEmpty() ? ProgramFolder() : folder;
    return base + QLatin1Char('/') + HistoryFileName;
}

void AppendHistory(const QString& folder, const QString& entry)
{
    // Appended, never rewritten: a long history costs nothing per entry, and a
    // crash in the middle of a run cannot take the earlier lines with it.
    TextFile::AppendText(HistoryFilePath(folder), entry);
}

QString HistoryTimestamp()
{
    return HistoryTimestamp(QDateTime::currentDateTime());
}

QString HistoryTimestamp(const QDateTime& localTime)
{
    const QDateTime local = localTime.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(QString::number(date.year()), twoDigits(date.month()), twoDigits(date.day()),
             twoDigits(time.hour()), twoDigits(time.minute()));
}

void ClearHistoryFile(const QString& folder)
{
    QStringList lines = HistoryHeader.split(QLatin1Char('\n'));
    lines.removeLast(); // the header ends with a line end, not with an unfinished line
    TextFile::WriteLines(HistoryFilePath(folder), lines);
}

} // namespace tw

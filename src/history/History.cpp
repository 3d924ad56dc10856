#include "history/History.h"

#include <ctime>

#include "platform/ProgramFolder.h"
#include "platform/TextFile.h"

namespace tw {

namespace {
QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString HistoryLines(const QString& entry)
{
    // Every reader of the history file stops at 0x1A and breaks lines at LF;
    // a file name holding either must not end or split the file for them. The
    // entry's own line breaks (LF, or CR LF) are kept as they are.
    QString lines = entry;
    const qsizetype size = lines.size();
    QChar* c = lines.data();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = c[i].unicode();
        if (u == 0x1A || (u == u'\r' && !(i + 1 < size && c[i + 1] == QLatin1Char('\n'))))
            c[i] = QLatin1Char('?');
    }
    return lines;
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
    TextFile::AppendText(HistoryFilePath(folder), HistoryLines(entry));
}

QString HistoryTimestamp()
{
    // A run that copies many files asks for the time once per file; the text
    // only changes once a minute.
    static qint64 cachedMinute = -1;
    static QString cached;
    const qint64 minute = std::time(nullptr) / 60;
    if (minute != cachedMinute) {
        cached = HistoryTimestamp(QDateTime::currentDateTime());
        cachedMinute = minute;
    }
    return cached;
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

#include "history/History.h"

#include <ctime>

#include "platform/FileError.h"
#include "platform/ProgramFolder.h"
#include "platform/TextFile.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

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

// A header is a few lines; a file whose first run starts further in began
// with something else, which goes with the oldest runs.
constexpr qint64 HeaderScanBytes = 4096;
// How far back from the end the newest run is looked for. A file larger than
// this without a run in its last part is not worth reading whole at every run.
constexpr qint64 TrimScanBytes = qint64(64) << 20;

const QByteArrayView RunMarker("---");
const QString RunMarkerText = QStringLiteral("---");

// The line of bytes that starts at at, without its line end; next is set to
// the start of the line after it (bytes.size() when there is none).
QByteArrayView LineAt(const QByteArray& bytes, qsizetype at, qsizetype& next)
{
    const qsizetype lf = bytes.indexOf('\n', at);
    qsizetype end = lf < 0 ? bytes.size() : lf;
    next = lf < 0 ? bytes.size() : lf + 1;
    if (end > at && bytes.at(end - 1) == '\r')
        --end;
    return QByteArrayView(bytes.constData() + at, end - at);
}

// Where the runs in bytes begin: at each line "---" that a line of text
// follows, or at the empty line before it, which the run's first entry wrote.
// Unless bytes begin at the start of the file, their first line may be the
// end of a longer one and is passed over.
QList<qsizetype> RunStarts(const QByteArray& bytes, bool fromFileStart)
{
    QList<qsizetype> starts;
    qsizetype at = 0;
    if (!fromFileStart) {
        const qsizetype lf = bytes.indexOf('\n');
        if (lf < 0)
            return starts;
        at = lf + 1;
    }
    qsizetype previous = -1; // the start of the line before, when it was empty
    while (at < bytes.size()) {
        qsizetype next = 0;
        const QByteArrayView line = LineAt(bytes, at, next);
        if (line == RunMarker && next < bytes.size()) {
            qsizetype afterNext = 0;
            const QByteArrayView following = LineAt(bytes, next, afterNext);
            if (!following.isEmpty() && following != RunMarker)
                starts << (previous >= 0 ? previous : at);
        }
        previous = line.isEmpty() ? at : -1;
        at = next;
    }
    return starts;
}

QByteArray CanonicalHeader()
{
    QByteArray header = HistoryHeader.toLatin1();
    header.replace("\n", "\r\n");
    return header;
}
} // namespace

QString HistoryFilePath(const QString& folder)
{
    const QString base = folder.isEmpty() ? ProgramFolder() : folder;
    return base + QLatin1Char('/') + HistoryFileName;
}

void AppendHistory(const QString& folder, const QString& entry)
{
    const QString path = HistoryFilePath(folder);
    // Trimmed only where a run begins: once per run, and never in the middle
    // of one, whose lines then stay together.
    if (BeginsHistoryRun(entry)) {
        try {
            TrimHistoryFile(path);
        } catch (const FileError& error) {
            // The entry is still written; the file is only longer than it
            // should be, and the next run tries again.
            qWarning("%s", qUtf8Printable(error.message()));
        }
    }
    // Appended: a long history costs nothing per entry, and a crash in the
    // middle of a run cannot take the earlier lines with it.
    TextFile::AppendText(path, HistoryLines(entry));
}

bool BeginsHistoryRun(const QString& entry)
{
    QStringList lines = entry.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    while (!lines.isEmpty() && lines.first().isEmpty())
        lines.removeFirst();
    return lines.size() >= 2 && lines.at(0) == RunMarkerText && !lines.at(1).isEmpty() &&
           lines.at(1) != RunMarkerText;
}

bool TrimHistoryFile(const QString& path, qint64 limit)
{
    const QFileInfo info(path);
    // A pipe or a device under the history's name is not read at all.
    if (!info.isFile() || info.size() <= limit)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    const QByteArray head = file.read(qMin(size, HeaderScanBytes));
    const QList<qsizetype> headStarts = RunStarts(head, true);
    const bool headerKnown = !headStarts.isEmpty();
    const QByteArray header = headerKnown ? head.left(headStarts.first()) : CanonicalHeader();

    const qint64 tailOffset = qMax<qint64>(0, size - TrimScanBytes);
    if (!file.seek(tailOffset))
        return false;
    const QByteArray tail = file.read(size - tailOffset);
    if (file.error() != QFileDevice::NoError || tail.size() != size - tailOffset)
        return false;
    file.close();

    const QList<qsizetype> starts = RunStarts(tail, tailOffset == 0);
    if (starts.isEmpty())
        return false;
    // The oldest run that still ends within half the limit, or else the
    // newest run alone.
    const qint64 keepFrom = size - limit / 2;
    qsizetype cut = starts.last();
    for (qsizetype start : starts) {
        if (tailOffset + start >= keepFrom) {
            cut = start;
            break;
        }
    }
    if (headerKnown && tailOffset + cut <= qint64(header.size()))
        return false;
    TextFile::WriteBytes(path, header + tail.mid(cut));
    return true;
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

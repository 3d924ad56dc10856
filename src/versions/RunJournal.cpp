#include "versions/RunJournal.h"

#include "history/History.h"
#include "platform/FileOperations.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tw {

namespace {

const QString Magic = QStringLiteral("TWJ1");
const QString Suffix = QStringLiteral(".twj");
const char* const ActionWords[] = {"new", "overwrote", "deleted"};

// FNV-1a over the line's bytes: enough to tell a line the program wrote from
// one that was cut, mixed up or typed over.
QString checksum(const QByteArray& bytes)
{
    quint32 hash = 2166136261u;
    for (const char c : bytes) {
        hash ^= quint8(c);
        hash *= 16777619u;
    }
    return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0'));
}

QString field(const QString& text)
{
    // Tabs, line ends and "%" must not appear raw; everything else may.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("/:@!.-_~ ")));
}

QString unfield(const QString& text)
{
    return QUrl::fromPercentEncoding(text.toLatin1());
}

QString factsField(const FileFacts& facts)
{
    if (!facts.exists)
        return QStringLiteral("-");
    return QStringLiteral("%1:%2").arg(facts.time).arg(facts.size);
}

bool parseFacts(const QString& text, FileFacts& facts)
{
    facts = FileFacts();
    if (text == QLatin1String("-"))
        return true;
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return false;
    bool timeOk = false;
    bool sizeOk = false;
    facts.time = parts.at(0).toLongLong(&timeOk);
    facts.size = parts.at(1).toLongLong(&sizeOk);
    facts.exists = true;
    return timeOk && sizeOk;
}

} // namespace

QString JournalEntry::path() const
{
    if (root.isEmpty())
        return relative;
    if (root.endsWith(QLatin1Char('/')))
        return root + relative;
    return root + QLatin1Char('/') + relative;
}

QString JournalEntry::shownFile() const
{
    if (!remote())
        return path();
    QString shown = server;
    if (!shown.contains(QStringLiteral("://")))
        shown = QStringLiteral("ftp://") + shown;
    const QString where = path();
    return shown + (where.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + where;
}

QString RunJournal::Folder(const QString& historyFolder)
{
    const QString history = HistoryFilePath(historyFolder);
    return history.left(history.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/journal");
}

QString RunJournal::PathOf(const QString& historyFolder, const QString& runId)
{
    return Folder(historyFolder) + QLatin1Char('/') + runId + Suffix;
}

RunJournal::RunJournal(const QString& historyFolder, const QString& runId, const QString& undoes)
    : m_path(PathOf(historyFolder, runId)), m_runId(runId), m_undoes(undoes)
{
}

RunJournal::~RunJournal()
{
    Close();
}

FileOutcome RunJournal::Open()
{
    const FileOutcome folder = MakeFolders(m_path.left(m_path.lastIndexOf(QLatin1Char('/'))));
    if (!folder)
        return folder;
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC,
                  0600);
    if (m_fd < 0)
        return FileOutcome::FromErrno(errno, QStringLiteral("creating the run's journal %1").arg(m_path));
    return writeLine(QStringList{Magic, field(m_runId), field(m_undoes)}.join(QLatin1Char('\t')));
}

FileOutcome RunJournal::writeLine(const QString& fields)
{
    if (m_fd < 0)
        return FileOutcome::Failed(QStringLiteral("the run's journal is not open"));
    const QByteArray text = fields.toUtf8();
    const QByteArray line = text + '\t' + checksum(text).toLatin1() + '\n';
    // One write per line: a process killed in between leaves whole lines.
    const ssize_t written = ::write(m_fd, line.constData(), size_t(line.size()));
    if (written != ssize_t(line.size()))
        return FileOutcome::FromErrno(written < 0 ? errno : ENOSPC,
                                      QStringLiteral("writing the run's journal %1").arg(m_path));
    return FileOutcome::Done();
}

FileOutcome RunJournal::Append(const JournalEntry& e)
{
    const QStringList fields{QStringLiteral("A"),  QString::fromLatin1(ActionWords[int(e.action)]),
                             field(e.server),      field(e.user),
                             field(e.root),        field(e.relative),
                             factsField(e.before), factsField(e.after),
                             field(e.version),     field(e.trashInfo)};
    const FileOutcome written = writeLine(fields.join(QLatin1Char('\t')));
    if (written)
        ++m_count;
    return written;
}

void RunJournal::Close()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    if (m_count == 0)
        QFile::remove(m_path);
}

JournalContents ReadJournal(const QString& path)
{
    JournalContents contents;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        contents.error = QStringLiteral("the journal %1 cannot be read: %2").arg(path, file.errorString());
        return contents;
    }
    const QByteArray all = file.readAll();
    const QList<QByteArray> lines = all.split('\n');
    // The text after the last line end is a line a killed run did not finish.
    const qsizetype whole = lines.size() - 1;
    const auto damaged = [&](qsizetype index, const QString& why) {
        contents.entries.clear();
        contents.error = QStringLiteral("the journal %1 is damaged at line %2 (%3); nothing was changed")
                             .arg(path)
                             .arg(index + 1)
                             .arg(why);
    };
    for (qsizetype i = 0; i < whole; ++i) {
        const QByteArray& raw = lines.at(i);
        const qsizetype tab = raw.lastIndexOf('\t');
        if (tab < 0 || checksum(raw.left(tab)).toLatin1() != raw.mid(tab + 1)) {
            damaged(i, QStringLiteral("its checksum does not match"));
            return contents;
        }
        const QStringList fields = QString::fromUtf8(raw.left(tab)).split(QLatin1Char('\t'));
        if (i == 0) {
            if (fields.size() != 3 || fields.at(0) != Magic) {
                damaged(i, QStringLiteral("it is not a run's journal"));
                return contents;
            }
            contents.runId = unfield(fields.at(1));
            contents.undoes = unfield(fields.at(2));
            continue;
        }
        if (fields.size() != 10 || fields.at(0) != QLatin1String("A")) {
            damaged(i, QStringLiteral("unknown line"));
            return contents;
        }
        JournalEntry e;
        int action = -1;
        for (int a = 0; a < 3; ++a)
            if (fields.at(1) == QLatin1String(ActionWords[a]))
                action = a;
        if (action < 0 || !parseFacts(fields.at(6), e.before) || !parseFacts(fields.at(7), e.after)) {
            damaged(i, QStringLiteral("unknown action or file facts"));
            return contents;
        }
        e.action = JournalEntry::Action(action);
        e.server = unfield(fields.at(2));
        e.user = unfield(fields.at(3));
        e.root = unfield(fields.at(4));
        e.relative = unfield(fields.at(5));
        e.version = unfield(fields.at(8));
        e.trashInfo = unfield(fields.at(9));
        if (e.relative.isEmpty() || (e.action != JournalEntry::Action::CopiedNew && e.version.isEmpty())) {
            damaged(i, QStringLiteral("a file or its previous version is not named"));
            return contents;
        }
        contents.entries << e;
    }
    if (whole < 1 && contents.error.isEmpty())
        contents.error = QStringLiteral("the journal %1 is empty or not a run's journal").arg(path);
    return contents;
}

QStringList JournalRuns(const QString& historyFolder)
{
    QStringList runs;
    const QStringList files = QDir(RunJournal::Folder(historyFolder))
                                  .entryList({QLatin1Char('*') + Suffix}, QDir::Files, QDir::Name);
    for (const QString& f : files)
        runs << f.chopped(Suffix.size());
    // A run's name sorts before those of later runs of its second ("-01"...),
    // which the file names with their suffix would not.
    runs.sort();
    return runs;
}

QList<JournalContents> PruneJournals(const QString& historyFolder, const VersionRetention& retention,
                                     const QDateTime& now)
{
    QList<JournalContents> removed;
    if (!retention.on())
        return removed;
    const QDateTime limit = now.addDays(-retention.days);
    for (const QString& run : JournalRuns(historyFolder)) {
        const QDateTime started = RunIdTime(run);
        if (!started.isValid() || started >= limit)
            break; // the rest are younger
        const QString path = RunJournal::PathOf(historyFolder, run);
        removed << ReadJournal(path);
        QFile::remove(path);
    }
    return removed;
}

} // namespace tw

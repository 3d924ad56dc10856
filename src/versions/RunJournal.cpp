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

// Journals of earlier versions (TWJ1) carry a plain checksum; they are still
// read, under the same rules for what an undo may touch.
const QString Magic = QStringLiteral("TWJ2");
const QString OldMagic = QStringLiteral("TWJ1");
const QString Suffix = QStringLiteral(".twj");
// A word's position is the Action value written and read, so reordering would misread journals
// already on disk.
const char* const ActionWords[] = {"new", "overwrote", "deleted"};
// Given to KeyedChecksum both when writing and when reading, so both sides sign alike.
const char ChecksumUse[9] = "twjournl";

// FNV-1a over the line's bytes: what journals of earlier versions carry.
QByteArray plainChecksum(const QByteArray& bytes)
{
    quint32 hash = 2166136261u;
    for (const char c : bytes) {
        hash ^= quint8(c);
        hash *= 16777619u;
    }
    // Written as eight zero-padded lowercase hex digits; a hash of 0x1a2b3c becomes 001a2b3c.
    return QStringLiteral("%1").arg(hash, 8, 16, QLatin1Char('0')).toLatin1();
}

// Percent-encodes everything but letters, digits and the listed characters, so a tab becomes %09
// and a field never splits a line or its tab-separated fields.
QString field(const QString& text)
{
    // Tabs, line ends and "%" must not appear raw; everything else may.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("/:@!.-_~ ")));
}

QString unfield(const QString& text)
{
    // Reverses field. Text that holds no % passes through unchanged.
    return QUrl::fromPercentEncoding(text.toLatin1());
}

QString factsField(const FileFacts& facts)
{
    // "-" marks a file that did not exist. Otherwise the field is time:size, or
    // time:size:nanoseconds:inode:changed when detailed.
    if (!facts.exists)
        return QStringLiteral("-");
    if (!facts.detailed)
        return QStringLiteral("%1:%2").arg(facts.time).arg(facts.size);
    return QStringLiteral("%1:%2:%3:%4:%5")
        .arg(facts.time)
        .arg(facts.size)
        .arg(facts.nanoseconds)
        .arg(facts.inode)
        .arg(facts.changed);
}

bool parseFacts(const QString& text, FileFacts& facts)
{
    // Reset first, so a failed or "-" parse leaves no values from an earlier entry.
    facts = FileFacts();
    if (text == QLatin1String("-"))
        return true;
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2 && parts.size() != 5)
        return false;
    // The last three start true, so a two-part field passes on time and size alone.
    bool ok[5] = {false, false, true, true, true};
    facts.time = parts.at(0).toLongLong(&ok[0]);
    facts.size = parts.at(1).toLongLong(&ok[1]);
    if (parts.size() == 5) {
        facts.detailed = true;
        facts.nanoseconds = parts.at(2).toLongLong(&ok[2]);
        facts.inode = parts.at(3).toULongLong(&ok[3]);
        facts.changed = parts.at(4).toLongLong(&ok[4]);
    }
    facts.exists = true;
    return ok[0] && ok[1] && ok[2] && ok[3] && ok[4];
}

bool parseStep(const QString& text, int& step)
{
    bool ok = false;
    step = text.toInt(&ok);
    // Negative steps are refused, since -1 is the reader's mark for no step in flight.
    return ok && step >= 0;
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
    // The journal folder sits beside the history file: its file name is replaced by journal.
    return history.left(history.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/journal");
}

QString RunJournal::PathOf(const QString& historyFolder, const QString& runId)
{
    return Folder(historyFolder) + QLatin1Char('/') + runId + Suffix;
}

RunJournal::RunJournal(const QString& historyFolder, const QString& runId, const QString& undoes,
                       const QString& configuration)
    : m_path(PathOf(historyFolder, runId)), m_runId(runId), m_undoes(undoes), m_configuration(configuration)
{
}

RunJournal::~RunJournal()
{
    Close();
}

FileOutcome RunJournal::Open()
{
    try {
        // The checksum is made before the file, so a failure here leaves no journal on disk.
        m_checksum = std::make_unique<KeyedChecksum>(ChecksumUse);
    } catch (const std::exception& e) {
        return FileOutcome::Failed(QStringLiteral("the run's journal cannot be signed: ") +
                                   QString::fromLocal8Bit(e.what()));
    }
    const FileOutcome folder = MakeFolders(m_path.left(m_path.lastIndexOf(QLatin1Char('/'))));
    if (!folder)
        return folder;
    // O_EXCL makes creation fail if this run id already has a journal, so no run writes into
    // another's; 0600 restricts it to the owner.
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC,
                  0600);
    if (m_fd < 0)
        return FileOutcome::FromErrno(errno, QStringLiteral("creating the run's journal %1").arg(m_path));
    // The header carries four fields, the count ReadJournal requires for TWJ2.
    return writeLine(
        QStringList{Magic, field(m_runId), field(m_undoes), field(m_configuration)}.join(QLatin1Char('\t')));
}

FileOutcome RunJournal::Reopen(int actions)
{
    try {
        m_checksum = std::make_unique<KeyedChecksum>(ChecksumUse);
    } catch (const std::exception& e) {
        return FileOutcome::Failed(QStringLiteral("the undo's journal cannot be signed: ") +
                                   QString::fromLocal8Bit(e.what()));
    }
    // No O_CREAT, so only an existing journal is continued; O_NOFOLLOW refuses a symbolic link at
    // the path.
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (m_fd < 0)
        return FileOutcome::FromErrno(errno, QStringLiteral("opening the undo's journal %1").arg(m_path));
    // A line a killed undo cut short must not run into the next one.
    const QByteArray all = [&] {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    // A line end is added only when the file's last byte is not one, which keeps the next line
    // from being joined onto the cut one.
    if (!all.isEmpty() && !all.endsWith('\n') && ::write(m_fd, "\n", 1) != 1)
        return FileOutcome::FromErrno(errno, QStringLiteral("writing the undo's journal %1").arg(m_path));
    // The count starts at the actions already recorded, so Close keeps a journal that has them.
    m_count = actions;
    return FileOutcome::Done();
}

FileOutcome RunJournal::writeLine(const QString& fields)
{
    if (m_fd < 0 || !m_checksum)
        return FileOutcome::Failed(QStringLiteral("the run's journal is not open"));
    const QByteArray text = fields.toUtf8();
    // The checksum covers only the fields' UTF-8 bytes, not the tab and line end around it.
    const QByteArray line = text + '\t' + m_checksum->Of(text) + '\n';
    // One write per line: a process killed in between leaves whole lines.
    const ssize_t written = ::write(m_fd, line.constData(), size_t(line.size()));
    // A short write that set no error is reported as ENOSPC.
    if (written != ssize_t(line.size()))
        return FileOutcome::FromErrno(written < 0 ? errno : ENOSPC,
                                      QStringLiteral("writing the run's journal %1").arg(m_path));
    return FileOutcome::Done();
}

FileOutcome RunJournal::Append(const JournalEntry& e)
{
    // Eleven fields: kind, action word, server, user, root, relative path, facts before and after,
    // version, trash info, and the step, or "-" when the step is negative.
    const QStringList fields{QStringLiteral("A"),
                             QString::fromLatin1(ActionWords[int(e.action)]),
                             field(e.server),
                             field(e.user),
                             field(e.root),
                             field(e.relative),
                             factsField(e.before),
                             factsField(e.after),
                             field(e.version),
                             field(e.trashInfo),
                             e.step < 0 ? QStringLiteral("-") : QString::number(e.step)};
    const FileOutcome written = writeLine(fields.join(QLatin1Char('\t')));
    // Only A lines are counted; Close uses the count to decide whether to keep the file.
    if (written)
        ++m_count;
    return written;
}

FileOutcome RunJournal::Intend(int step)
{
    return writeLine(QStringLiteral("I\t%1").arg(step));
}

FileOutcome RunJournal::Finish(int step)
{
    return writeLine(QStringLiteral("F\t%1").arg(step));
}

FileOutcome RunJournal::End()
{
    return writeLine(QStringLiteral("E"));
}

void RunJournal::Close()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    m_checksum.reset();
    // A journal with no recorded actions is removed, so a run that changed nothing leaves no
    // journal.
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
    // A journal is small; anything far larger is not one of ours.
    if (file.size() > qint64(1) << 30) {
        contents.error = QStringLiteral("the journal %1 is too large to be a run's journal").arg(path);
        return contents;
    }
    const QByteArray all = file.readAll();
    const QList<QByteArray> lines = all.split('\n');
    // The text after the last line end is a line a killed run did not finish.
    const qsizetype whole = lines.size() - 1;
    // Clears everything parsed so far, so a caller never acts on part of a damaged journal.
    const auto damaged = [&](qsizetype index, const QString& why) {
        contents.entries.clear();
        contents.finished.clear();
        contents.inFlight = -1;
        contents.error = QStringLiteral("the journal %1 is damaged at line %2 (%3); nothing was changed")
                             .arg(path)
                             .arg(index + 1)
                             .arg(why);
    };
    std::unique_ptr<KeyedChecksum> keyed;
    bool signedLines = true;
    for (qsizetype i = 0; i < whole; ++i) {
        const QByteArray& raw = lines.at(i);
        const qsizetype tab = raw.lastIndexOf('\t');
        if (i == 0) {
            // The first line decides the checking for every line: the keyed checksum when it
            // starts with TWJ2 and a tab, the plain one otherwise.
            signedLines = raw.startsWith(Magic.toLatin1() + '\t');
            if (signedLines) {
                try {
                    keyed = std::make_unique<KeyedChecksum>(ChecksumUse);
                } catch (const std::exception& e) {
                    contents.error = QStringLiteral("the journal %1 cannot be checked: %2")
                                         .arg(path, QString::fromLocal8Bit(e.what()));
                    return contents;
                }
            }
        }
        const QByteArray sum = tab < 0 ? QByteArray() : raw.mid(tab + 1);
        const QByteArray text = tab < 0 ? QByteArray() : raw.left(tab);
        // A line with no tab has no checksum and counts as damaged.
        if (tab < 0 || sum != (signedLines ? keyed->Of(text) : plainChecksum(text))) {
            damaged(i, signedLines ? QStringLiteral("its checksum does not match: it was changed, or "
                                                    "written under another user account")
                                   : QStringLiteral("its checksum does not match"));
            return contents;
        }
        const QStringList fields = QString::fromUtf8(text).split(QLatin1Char('\t'));
        if (i == 0) {
            // TWJ2 headers have four fields including the configuration; TWJ1 headers have three.
            const bool known = (signedLines && fields.size() == 4 && fields.at(0) == Magic) ||
                               (!signedLines && fields.size() == 3 && fields.at(0) == OldMagic);
            if (!known) {
                damaged(i, QStringLiteral("it is not a run's journal"));
                return contents;
            }
            contents.runId = unfield(fields.at(1));
            contents.undoes = unfield(fields.at(2));
            if (signedLines)
                contents.configuration = unfield(fields.at(3));
            continue;
        }
        if (contents.ended) {
            damaged(i, QStringLiteral("a line after the end"));
            return contents;
        }
        const QString kind = fields.at(0);
        if (signedLines && contents.isUndo() && (kind == QLatin1String("I") || kind == QLatin1String("F"))) {
            int step = -1;
            if (fields.size() != 2 || !parseStep(fields.at(1), step) || contents.finished.contains(step) ||
                (kind == QLatin1String("F") && step != contents.inFlight) ||
                (kind == QLatin1String("I") && contents.inFlight >= 0)) {
                damaged(i, QStringLiteral("an undo step out of order"));
                return contents;
            }
            if (kind == QLatin1String("I")) {
                contents.inFlight = step;
            } else {
                contents.finished.insert(step);
                contents.inFlight = -1;
            }
            continue;
        }
        // E is accepted only while no step is in flight.
        if (signedLines && contents.isUndo() && kind == QLatin1String("E") && fields.size() == 1 &&
            contents.inFlight < 0) {
            contents.ended = true;
            continue;
        }
        // A lines have eleven fields in TWJ2 and ten, without a step, in TWJ1.
        if (fields.size() != (signedLines ? 11 : 10) || kind != QLatin1String("A")) {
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
        // Every action must name a file, and each one except CopiedNew must also name a previous
        // version.
        if (e.relative.isEmpty() || (e.action != JournalEntry::Action::CopiedNew && e.version.isEmpty())) {
            damaged(i, QStringLiteral("a file or its previous version is not named"));
            return contents;
        }
        // An action with a step closes that step as an F line would. In TWJ2, an undo's action
        // without a step and a run's action with one are both rejected.
        if (signedLines && fields.at(10) != QLatin1String("-")) {
            // An undo's action belongs to the step it was taking.
            if (!contents.isUndo() || !parseStep(fields.at(10), e.step) || e.step != contents.inFlight) {
                damaged(i, QStringLiteral("an undo step out of order"));
                return contents;
            }
            contents.finished.insert(e.step);
            contents.inFlight = -1;
        } else if (contents.isUndo() && signedLines) {
            damaged(i, QStringLiteral("an undo's action without its step"));
            return contents;
        }
        contents.entries << e;
    }
    // Fewer than one whole line means not even a header was read.
    if (whole < 1 && contents.error.isEmpty())
        contents.error = QStringLiteral("the journal %1 is empty or not a run's journal").arg(path);
    // An undo of an earlier version wrote no steps: it is taken as finished.
    if (!signedLines)
        contents.ended = true;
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

QStringList JournalRunsOf(const QString& historyFolder, const QString& configuration)
{
    QStringList runs;
    for (const QString& run : JournalRuns(historyFolder)) {
        QFile file(RunJournal::PathOf(historyFolder, run));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Only the header is read, at most 64 KiB. A TWJ2 header has five parts once its checksum
        // is counted. TWJ1 journals are always kept, since their headers name no configuration.
        const QList<QByteArray> fields = file.readLine(64 * 1024).split('\t');
        if (fields.value(0) == OldMagic.toLatin1() ||
            (fields.value(0) == Magic.toLatin1() && fields.size() >= 5 &&
             unfield(QString::fromUtf8(fields.at(3))) == configuration))
            runs << run;
    }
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
        // With 30 days and now at day 100, runs whose ids give a start before day 70 are read,
        // removed and returned. An id that gives no valid time also stops the loop.
        if (!started.isValid() || started >= limit)
            break; // the rest are younger
        const QString path = RunJournal::PathOf(historyFolder, run);
        // Each journal is read before it is removed, so the caller gets its contents, or its read
        // error, for every run removed.
        removed << ReadJournal(path);
        QFile::remove(path);
    }
    return removed;
}

} // namespace tw

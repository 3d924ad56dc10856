// twsync: runs a synchronization of the configured pairs without a window.
#include "engine/PairMemory.h"
#include "engine/SyncEngine.h"
#include "folders/Entries.h"
#include "folders/ProjectFile.h"
#include "history/HistoryFolder.h"
#include "language/CTranslation.h"
#include "platform/FileError.h"
#include "platform/StopSignals.h"
#include "platform/TextFile.h"
#include "remote/ServerSettings.h"
#include "settings/Options.h"
#include "settings/PowerClass.h"
#include "settings/ProgramVersion.h"
#include "versions/RunUndo.h"
#include "versions/VersionStore.h"
#include "watch/FolderWatcher.h"
#include "watch/WatchedRuns.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw;

namespace {

// --help prints this text as it stands. The exit statuses it lists are the values returned by
// main, undo and watchPairs, and passed to fail.
const char* const Usage = R"(Usage: twsync [OPTIONS] COMMAND
       twsync --help | --version

Keeps the configured folder pairs in step, as the Tandemweaver window does,
without a window.

Commands:
  run      Synchronize every pair in both directions: whichever copy of a file
           is newer (to the minute) is copied over the other. A pair with a
           master side does not receive the slave's extra files, and deletes
           them from the slave when the option to do so is on.
  check    A dry run: every decision is taken and written to the history
           (when history writing is on), but no file is copied or deleted.
  watch    Stay in the foreground and synchronize whenever files change: the
           local sides of the pairs are watched, and once changes have been
           quiet for a while (--quiet-time) the changed folders of the changed
           pairs are synchronized, by the same rules as a run. Every pair is
           synchronized whole when watching starts and then on the schedule
           (--interval), which also covers what watching cannot see: server
           sides, network file systems, and pairs beyond the system's limit of
           watched folders. Ends on Ctrl-C or SIGTERM, after the run in hand.
  list     Print the pairs and excepted folders as the folder list shows them.
  undo     Undo the last run that changed files (or the run given with --run):
           every file it overwrote gets its previous version back, every file
           it created goes, every file it deleted comes back, last change
           first. A file changed since the run is left alone and reported.
           The undo is itself a run that can be undone. Needs previous
           versions to be kept (the "KeepVersions" setting, in days). It acts
           only inside the configured pairs, and an undo that was stopped
           half-way is finished by the next one.

Options:
  -c, --config FILE   Use this configuration file as it stands instead of the
                      per-user one; "-" reads it from standard input.
  -p, --project FILE  Take the pairs (and the excepted folders, when the
                      project has them) from a synchronization project file
                      (.qbrx); the rest comes from the configuration.
  -q, --quiet         Print only errors.
      --json          Print one JSON object per line for every action (copy,
                      delete, fail, skip) and a closing summary, instead of
                      text; names stay exact whatever characters they hold.
      --run ID        undo: the run to undo, as its journal names it
                      (yyyyMMdd-hhmmss); the last run when not given.
      --check         undo: say what would be done and change nothing.
      --plan FILE     run: carry out the "plan" lines that check --json printed
                      (edited or not) instead of deciding again; an action
                      whose files changed since the check, or that names a
                      file outside its pair, is skipped and said.
      --quiet-time S  watch: how many seconds changes must be quiet before
                      their run starts (default 2; deletions wait half as
                      long again, so that a file saved by renaming a new copy
                      over it is not taken for deleted).
      --interval M    watch: minutes between runs of every pair whole (the
                      configuration's schedule when it has one, else 60; 0
                      for none).
      --force         run: make deletions that follow the other side even
                      when they take more than the allowed share of a
                      folder (see "Each pair remembers" below).
  -h, --help          Show this text.
  -V, --version       Show the version.
  --                  Ends the options.

Each pair remembers its last run (local pairs; a record beside the
configuration file, in FILE.pairs/). With the record, a file changed on one
side only since then is copied even within the same minute; a file changed on
both sides is a conflict: the newer copy wins and the older is kept beside it
as "NAME (conflict YYYY-MM-DD hhmm).EXT" on both sides (or, with the option
to keep only the newer and previous versions on, as a previous version). With
the option "deletions follow in both directions", a file deleted on one side
and unchanged on the other is moved to the trash there too; when that would
delete more than half of a folder's files (the "DeletionLimit" setting, in
percent), nothing is deleted and twsync exits with status 4 unless --force is
given. Without a record (the first run, or a damaged one), file times alone
decide, as above.

While it works, twsync shows its progress (a live line on a terminal, plain
lines otherwise) and ends with a summary. Ctrl-C, SIGTERM or SIGHUP ask the run
to stop after the file in hand; its history is still written to the end. A
second Ctrl-C ends at once.

Exit status:
  0  the run completed; undo: every change was (or, with --check, can be) undone
  1  the run was refused (a folder of a pair is missing, not a folder, or both
     sides are the same folder) or a file could not be copied, deleted or listed;
     undo: a file was left alone because it changed since the run, or could
     not be put back
  2  bad usage, or a configuration or project file that cannot be read or
     holds a damaged folder list; undo: no run to undo, or its journal is
     missing or damaged
  3  another run or undo of the same configuration is going (the window's,
     a scheduled one or another twsync): nothing was done; try again later
  4  run: deletions that follow the other side were held back because they
     would take more than the allowed share of a folder; everything else was
     done; run again with --force to make them
  129, 130, 143  stopped by SIGHUP, SIGINT (Ctrl-C) or SIGTERM; watch ends
     with 0 when a signal stops it, as that is how it is meant to end

With --json, watch prints one object per line for what it does besides the
runs' own lines: "watching" (pairs and folders watched), "changes" (a pair and
the folders that changed, or whole), "runStarted" and "runEnded" (with counts),
"fallback" (a pair left to the schedule, and why; the system's limit of
watched folders is named with the command that raises it) and "stopped".
)";

// This is the parsed command line. quietMs starts at the 2000 ms default that the help text gives.
// intervalMinutes stays empty unless --interval was given, so watch can fall back to the
// configuration's SyncInterval, or to 60.
struct Arguments
{
    QString command;
    QString config;
    QString project;
    bool quiet = false;
    bool json = false;
    QString run;
    QString plan;
    bool check = false;
    bool force = false;
    int quietMs = 2000;
    std::optional<int> intervalMinutes;
};

// std::exit runs the atexit handlers, removeStandardInputCopy among them, but not the destructors
// of local objects. Status 2 is the one for bad usage and unreadable files.
[[noreturn]] void fail(const QString& reason, int status = 2)
{
    std::fprintf(stderr, "twsync: %s\n", reason.toLocal8Bit().constData());
    std::exit(status);
}

Arguments parseArguments(const QStringList& args)
{
    QCommandLineParser parser;
    // With this mode, a single dash followed by a word is taken as one long option. "-qc" is read
    // as an option named "qc" and rejected, not as -q followed by -c.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("V"), QStringLiteral("version")});
    const QCommandLineOption quiet(QStringList{QStringLiteral("q"), QStringLiteral("quiet")});
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption config(QStringList{QStringLiteral("c"), QStringLiteral("config")}, QString(),
                                    QStringLiteral("FILE"));
    const QCommandLineOption project(QStringList{QStringLiteral("p"), QStringLiteral("project")}, QString(),
                                     QStringLiteral("FILE"));
    const QCommandLineOption run(QStringLiteral("run"), QString(), QStringLiteral("ID"));
    const QCommandLineOption check(QStringLiteral("check"));
    const QCommandLineOption force(QStringLiteral("force"));
    const QCommandLineOption plan(QStringLiteral("plan"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption quietTime(QStringLiteral("quiet-time"), QString(), QStringLiteral("S"));
    const QCommandLineOption interval(QStringLiteral("interval"), QString(), QStringLiteral("M"));
    parser.addOptions(
        {help, version, quiet, json, config, project, run, check, force, plan, quietTime, interval});
    if (!parser.parse(args))
        fail(parser.errorText() + QStringLiteral(" (see twsync --help)"));
    // Help and version are handled before any other check, so "twsync --help anything" prints the
    // help and exits 0.
    if (parser.isSet(help)) {
        std::fputs(Usage, stdout);
        std::exit(0);
    }
    if (parser.isSet(version)) {
        std::printf("twsync (Quillbrix Tandemweaver) %s\n", ProgramVersion().toLatin1().constData());
        std::exit(0);
    }
    // An option given twice has two values. names().last() is the long name, which is the one
    // shown in the message.
    for (const QCommandLineOption* once : {&config, &project, &run, &plan, &quietTime, &interval})
        if (parser.values(*once).size() > 1)
            fail(
                QStringLiteral("--%1 is given more than once (see twsync --help)").arg(once->names().last()));
    Arguments a;
    a.quiet = parser.isSet(quiet);
    a.json = parser.isSet(json);
    a.config = parser.value(config);
    a.project = parser.value(project);
    a.run = parser.value(run);
    a.check = parser.isSet(check);
    a.force = parser.isSet(force);
    a.plan = parser.value(plan);
    if (parser.isSet(quietTime)) {
        bool ok = false;
        const double seconds = parser.value(quietTime).toDouble(&ok);
        // !(seconds >= 0.0) also rejects NaN, which fails every comparison. The value is rounded
        // to whole milliseconds: 1.2345 seconds becomes 1235 ms.
        if (!ok || !(seconds >= 0.0) || seconds > 3600.0)
            fail(QStringLiteral("--quiet-time takes seconds from 0 to 3600 (see twsync --help)"));
        a.quietMs = int(seconds * 1000.0 + 0.5);
    }
    if (parser.isSet(interval)) {
        bool ok = false;
        const int minutes = parser.value(interval).toInt(&ok);
        if (!ok || minutes < 0 || minutes > 525600)
            fail(QStringLiteral("--interval takes whole minutes from 0 to 525600 (see twsync --help)"));
        a.intervalMinutes = minutes;
    }
    // An option that is present but empty is refused outright, so an empty value is never mistaken
    // for the option's absence.
    if (parser.isSet(plan) && a.plan.isEmpty())
        fail(QStringLiteral("an empty file name was given (see twsync --help)"));
    if ((parser.isSet(config) && a.config.isEmpty()) || (parser.isSet(project) && a.project.isEmpty()))
        fail(QStringLiteral("an empty file name was given (see twsync --help)"));
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        fail(QStringLiteral("no command given (see twsync --help)"));
    if (positional.size() > 1)
        fail(QStringLiteral("unexpected argument %1 (see twsync --help)").arg(positional.at(1)));
    a.command = positional.first();
    if (a.command != QLatin1String("run") && a.command != QLatin1String("check") &&
        a.command != QLatin1String("list") && a.command != QLatin1String("undo") &&
        a.command != QLatin1String("watch"))
        fail(QStringLiteral("unknown command %1 (see twsync --help)").arg(a.command));
    // Each option is allowed only with its own command. A mismatch is bad usage with status 2, and
    // nothing is read or run.
    if ((parser.isSet(run) || a.check) && a.command != QLatin1String("undo"))
        fail(QStringLiteral("--run and --check go with the undo command (see twsync --help)"));
    if (a.force && a.command != QLatin1String("run"))
        fail(QStringLiteral("--force goes with the run command (see twsync --help)"));
    if (!a.plan.isEmpty() && a.command != QLatin1String("run"))
        fail(QStringLiteral("--plan goes with the run command (see twsync --help)"));
    if ((parser.isSet(quietTime) || parser.isSet(interval)) && a.command != QLatin1String("watch"))
        fail(QStringLiteral("--quiet-time and --interval go with the watch command (see twsync --help)"));
    if (parser.isSet(run) && a.run.isEmpty())
        fail(QStringLiteral("an empty run was given (see twsync --help)"));
    // Standard input can be read only once, so it cannot supply both files.
    if (a.project == QLatin1String("-") && a.config == QLatin1String("-"))
        fail(QStringLiteral("only one of --config and --project can read standard input"));
    return a;
}

// A configuration or project given as "-" is kept for the run in a private
// folder, "$TMPDIR/twsync-stdin-<pid>-XXXXXX" (mode 0700), since it may hold
// passwords: removed on every way out, std::exit included, and one that a
// killed run left behind is removed by the next run of the same user.
const QByteArray StandardInputStart = "twsync-stdin-";
// This stays empty until the first takeStandardInput call. It then holds the folder's path as
// mkdtemp filled it in, in the local 8-bit encoding.
QByteArray g_standardInputFolder;

void removeStandardInputCopy()
{
    // The path is cleared afterwards, so a second call, from atexit after an explicit call or the
    // other way round, does nothing.
    if (!g_standardInputFolder.isEmpty())
        QDir(QFile::decodeName(g_standardInputFolder)).removeRecursively();
    g_standardInputFolder.clear();
}

// A folder counts only when the rest of its name splits at '-' into exactly two parts, a positive
// process id and a suffix, and lstat shows it belongs to this user. A folder that fails any of
// these checks is left alone.
void removeStaleStandardInputCopies()
{
    const QDir temporary(QDir::tempPath());
    for (const QString& name :
         temporary.entryList({QString::fromLatin1(StandardInputStart) + QLatin1Char('*')},
                             QDir::Dirs | QDir::Hidden | QDir::NoSymLinks)) {
        const QStringList parts = name.mid(StandardInputStart.size()).split(QLatin1Char('-'));
        bool ok = false;
        const qint64 pid = parts.value(0).toLongLong(&ok);
        const QString path = temporary.filePath(name);
        struct stat st = {};
        if (!ok || pid <= 0 || parts.size() != 2 || ::lstat(QFile::encodeName(path).constData(), &st) != 0 ||
            st.st_uid != ::getuid())
            continue;
        // Its writer is still there when a twsync of that id runs.
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        // When a process with that id runs under the name twsync, the folder may still be in use
        // and is kept. If that process's comm entry cannot be read, the folder is removed.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "twsync")
            continue;
        QDir(path).removeRecursively();
    }
}

QString takeStandardInput(const QString& name)
{
    if (g_standardInputFolder.isEmpty()) {
        QByteArray pattern = QFile::encodeName(QDir::tempPath()) + '/' + StandardInputStart +
                             QByteArray::number(qint64(::getpid())) + "-XXXXXX";
        // mkdtemp creates the folder with owner-only permissions and replaces the XXXXXX in
        // pattern with the name it made. A failure ends the program with status 2.
        if (!::mkdtemp(pattern.data()))
            fail(QStringLiteral("cannot make a temporary folder for standard input: ") + ErrnoText(errno));
        g_standardInputFolder = pattern;
        // The handler is registered once, together with the folder. A process killed before exit
        // leaves the folder behind for the next run's stale-copy sweep.
        std::atexit(removeStandardInputCopy);
    }
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read standard input"));
    const QString path = QFile::decodeName(g_standardInputFolder) + QLatin1Char('/') + name;
    try {
        // All of standard input is read into the file. The returned path then stands in for the
        // "-" that the user gave.
        TextFile::WriteBytes(path, in.readAll());
    } catch (const FileError& e) {
        fail(e.message());
    }
    return path;
}

const char* files(qint64 count)
{
    return count == 1 ? "file" : "files";
}

// A name on a line of plain text: a line break in it would look like two lines.
QByteArray oneLine(QString text)
{
    // The text is taken by value, so only the copy is changed. Both the carriage return and the
    // line feed become '?', so one action always prints as one line.
    for (QChar& c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char('?');
    return text.toLocal8Bit();
}

// One line of JSON per action, so that any file name reads back exactly.
void printJson(const QJsonObject& record)
{
    // Compact form puts the whole object on a single line. Names with line breaks stay exact,
    // escaped inside the JSON string.
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
}

// The index into this table is int(PlannedAction::Kind). planLine looks names up by it and
// readPlan converts the found position back to a kind, so the order must follow the enum's.
const char* const PlanKinds[] = {"copy", "delete", "conflict"};

// The file is named by its pair, the pass and its path below the pair's
// folders; source and target are only there to be read (a server's log-in
// left out), and run --plan does not take them back.
// A run's counts as the JSON lines of run and watch carry them, with the
// caller's fields laid over them.
QJsonObject statsJson(const SyncStats& s, const QJsonObject& fields)
{
    // The caller's fields are inserted last and replace any count of the same name. The watch
    // runner's "failed", for example, adds one for a thrown FileError to s.failed.
    QJsonObject record{{QStringLiteral("examined"), s.examined},
                       {QStringLiteral("copiedFirstPass"), s.copied[0]},
                       {QStringLiteral("copiedSecondPass"), s.copied[1]},
                       {QStringLiteral("deletedInSlave"), s.deletedInSlave},
                       {QStringLiteral("deletedFollowing"), s.deletedFollowing},
                       {QStringLiteral("deletionsHeld"), s.deletionsHeld},
                       {QStringLiteral("conflicts"), s.conflicts},
                       {QStringLiteral("failed"), s.failed},
                       {QStringLiteral("skipped"), s.skipped}};
    for (auto it = fields.begin(); it != fields.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

QJsonObject planLine(const RunPlan& plan, const PlannedAction& a)
{
    // The pair is written 1-based and readPlan subtracts one again. The recorded times and sizes
    // go back into the plan's stamps when the plan is read.
    return {{QStringLiteral("action"), QStringLiteral("plan")},
            {QStringLiteral("kind"), QString::fromLatin1(PlanKinds[int(a.kind)])},
            {QStringLiteral("following"), a.following},
            {QStringLiteral("pair"), a.pair + 1},
            {QStringLiteral("pass"), a.pass},
            {QStringLiteral("path"), plan.Relative(a)},
            {QStringLiteral("source"), SyncEngine::ShownFileText(plan.Source(a))},
            {QStringLiteral("target"), SyncEngine::ShownFileText(plan.Target(a))},
            {QStringLiteral("sourceTime"), a.sourceStamp.time},
            {QStringLiteral("sourceSize"), a.sourceStamp.size},
            {QStringLiteral("targetTime"), a.targetStamp.time},
            {QStringLiteral("targetSize"), a.targetStamp.size}};
}

// The "plan" lines of a file that check --json wrote; every other line is
// passed over. A plan line that is not whole stops twsync before anything is
// done.
RunPlan readPlan(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read the plan %1: %2").arg(path, file.errorString()));
    RunPlan plan;
    int number = 0;
    while (!file.atEnd()) {
        // Each read takes at most 1 MiB. Lines that are not JSON objects with action "plan", such
        // as a check's copy lines and summary, are passed over.
        const QByteArray line = file.readLine(1 << 20);
        ++number;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (!document.isObject() ||
            document.object().value(QStringLiteral("action")).toString() != QLatin1String("plan"))
            continue;
        const QJsonObject o = document.object();
        // bad ends twsync with status 2. The whole plan is read before main starts anything, so a
        // single bad line means no action is carried out.
        const auto bad = [&](const char* what) {
            fail(QStringLiteral("%1, line %2: %3; nothing was done")
                     .arg(path)
                     .arg(number)
                     .arg(QLatin1String(what)));
        };
        PlannedAction a;
        const QString kind = o.value(QStringLiteral("kind")).toString();
        const auto known = std::find_if(std::begin(PlanKinds), std::end(PlanKinds),
                                        [&kind](const char* k) { return kind == QLatin1String(k); });
        if (known == std::end(PlanKinds))
            bad("the kind of action is not copy, delete or conflict");
        a.kind = PlannedAction::Kind(known - std::begin(PlanKinds));
        a.following = o.value(QStringLiteral("following")).toBool();
        const QJsonValue pair = o.value(QStringLiteral("pair")), pass = o.value(QStringLiteral("pass"));
        // The pair must be a JSON number of at least 1, and the pass must be 1 or 2; the pair's
        // upper bound is not checked here.
        if (!pair.isDouble() || !pass.isDouble() || pair.toInt() < 1 ||
            (pass.toInt() != 1 && pass.toInt() != 2))
            bad("the pair or the pass is not a number of this configuration");
        a.pair = pair.toInt() - 1;
        a.pass = quint8(pass.toInt());
        const QString relative = o.value(QStringLiteral("path")).toString();
        if (!IsPlainRelativePath(relative))
            bad("the path is missing or does not stay below the pair's folders");
        // A missing stamp, or one that is not a number, reads as time 0 and size -1.
        const auto number64 = [&o](const char* key, qint64 missing) {
            const QJsonValue v = o.value(QLatin1String(key));
            return v.isDouble() ? qint64(v.toDouble()) : missing;
        };
        a.sourceStamp = FileStamp{number64("sourceTime", 0), number64("sourceSize", -1)};
        a.targetStamp = FileStamp{number64("targetTime", 0), number64("targetSize", -1)};
        // Add returning false means the path was not taken into the plan, which is reported as too
        // long.
        if (!plan.Add(a, relative))
            bad("the path is too long");
    }
    return plan;
}

// Prints what a run does on the console; a stop request comes from Ctrl-C.
class ConsoleHost : public SyncHost
{
public:
    // The progress line is drawn live only when stdout is a terminal and neither --quiet nor
    // --json is given. Its line is then rewritten in place with a carriage return and the
    // erase-to-end-of-line sequence.
    ConsoleHost(SyncState& state, bool quiet, bool json)
        : m_state(state), m_quiet(quiet), m_json(json), m_live(::isatty(1) && !quiet && !json)
    {
        m_clock.start();
    }
    // stopRequested uses the engine, so main sets it right after constructing the engine.
    void setEngine(SyncEngine* engine) { m_engine = engine; }
    // Told of every local file a run writes, for the watcher.
    std::function<void(const QString&)> onWritten;
    // The target is reported to onWritten both when its copy starts and when it ends, in
    // FileCopied.
    void CopyStarted(const QString&, const QString& target) override { wrote(target); }

    void ShowState() override {}
    void ShowMessage(const QString& text, const QString&, MessageIcon) override
    {
        clearLive();
        // Every message counts as a problem, which makes a run end with status 1. It goes to
        // stderr even with --quiet, and also as a JSON line with --json.
        ++m_problems;
        if (m_json)
            printJson(
                {{QStringLiteral("action"), QStringLiteral("message")}, {QStringLiteral("text"), text}});
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
    // Nobody is there to answer: the question is said, and the answer is no.
    bool AskYesNo(const QString& text, const QString&) override
    {
        clearLive();
        if (m_json)
            printJson({{QStringLiteral("action"), QStringLiteral("held")}, {QStringLiteral("text"), text}});
        if (!m_quiet)
            std::fprintf(stderr, "twsync: %s\ntwsync: answered no; give --force to go ahead\n",
                         oneLine(text).constData());
        // The answer is always no. With --json, the question also becomes a "held" line.
        return false;
    }
    // Signals arrive through the event loop (see StopSignals).
    // A stop signal is the only event a run waits for here; the loop is also
    // served every tenth of a second, whatever else may have been queued.
    void ProcessEvents() override
    {
        // The first call always serves the event loop, since the timer is not yet valid. After
        // that, calls within 100 ms of the last one return at once, unless StopSignals reports a
        // signal waiting.
        if (!StopSignals::Waiting() && m_sinceEvents.isValid() && m_sinceEvents.elapsed() < 100)
            return;
        QCoreApplication::processEvents();
        m_sinceEvents.start();
    }
    void stopRequested()
    {
        // While a run is going, another StartSynchronization call on the engine is what asks it to
        // stop here. With no run going, a signal only stops a later run through the caller's own
        // checks.
        if (m_engine && m_engine->m_syncRunning) {
            m_engine->StartSynchronization();
            clearLive();
            if (!m_quiet)
                std::printf("stopping after the file in hand...\n");
        }
    }
    void Progress(const SyncProgress& p) override
    {
        if (m_quiet || m_json)
            return;
        // A change of pass counts as a new pair as well. m_lastPass and m_lastPair start at -1, so
        // the first report always counts as new.
        const bool newPair = p.pass != m_lastPass || p.pair != m_lastPair;
        m_lastPass = p.pass;
        m_lastPair = p.pair;
        if (m_live) {
            // The live line is redrawn at most every 100 ms. A new pair and the last file of a
            // pair are always drawn, so the line never stops short of the final count.
            if (!newPair && p.fileDone != p.fileCount && m_clock.elapsed() < 100)
                return;
            m_clock.restart();
            std::printf("\r\033[Kpass %d, pair %d of %d: %lld of %lld %s", p.pass, p.pair + 1, p.pairCount,
                        static_cast<long long>(p.fileDone), static_cast<long long>(p.fileCount),
                        files(p.fileCount));
            std::fflush(stdout);
        } else if (newPair) {
            std::printf("pass %d, pair %d of %d: %lld %s\n", p.pass, p.pair + 1, p.pairCount,
                        static_cast<long long>(p.fileCount), files(p.fileCount));
        }
    }
    void FileFailed(const QString& what, const QString& reason) override
    {
        clearLive();
        // A failure counts as a problem and always reaches stderr, with --quiet and --json alike.
        ++m_problems;
        if (m_json)
            printJson({{QStringLiteral("action"), QStringLiteral("fail")},
                       {QStringLiteral("what"), what},
                       {QStringLiteral("reason"), reason}});
        std::fprintf(stderr, "twsync: %s: %s\n", oneLine(what).constData(), oneLine(reason).constData());
    }
    void FileCopied(const QString& source, const QString& target) override
    {
        wrote(target);
        if (m_json)
            printJson({{QStringLiteral("action"), QStringLiteral("copy")},
                       {QStringLiteral("source"), source},
                       {QStringLiteral("target"), target}});
        // Copy lines are left out while the live line is shown, so the live line stands for them.
        if (m_quiet || m_live || m_json)
            return;
        std::printf("copy %s -> %s\n", oneLine(source).constData(), oneLine(target).constData());
    }
    void FileDeleted(const QString& file) override
    {
        wrote(file);
        if (m_json)
            printJson({{QStringLiteral("action"), QStringLiteral("delete")}, {QStringLiteral("file"), file}});
        if (m_quiet || m_live || m_json)
            return;
        std::printf("delete %s\n", oneLine(file).constData());
    }
    void FileConflict(const QString& winner, const QString& loser, const QString& keptAs) override
    {
        wrote(winner);
        wrote(loser);
        wrote(keptAs);
        if (m_json)
            printJson({{QStringLiteral("action"), QStringLiteral("conflict")},
                       {QStringLiteral("kept"), winner},
                       {QStringLiteral("replaced"), loser},
                       {QStringLiteral("olderSavedAs"), keptAs}});
        if (m_quiet || m_live || m_json)
            return;
        std::printf("conflict %s -> %s (older saved as %s)\n", oneLine(winner).constData(),
                    oneLine(loser).constData(),
                    keptAs.isEmpty() ? "a previous version" : oneLine(keptAs).constData());
    }
    void FileSkipped(const QString& what, const QString& reason) override
    {
        // A skip is not counted as a problem, so it leaves the exit status unchanged. As text, it
        // goes to stderr unless --quiet or --json is given.
        if (m_json)
            printJson({{QStringLiteral("action"), QStringLiteral("skip")},
                       {QStringLiteral("what"), what},
                       {QStringLiteral("reason"), reason}});
        if (m_quiet || m_json)
            return;
        clearLive();
        std::fprintf(stderr, "twsync: skipped %s: %s\n", oneLine(what).constData(),
                     oneLine(reason).constData());
    }
    void Notice(const QString& text) override
    {
        if (m_json)
            printJson({{QStringLiteral("action"), QStringLiteral("notice")}, {QStringLiteral("text"), text}});
        if (m_quiet || m_json)
            return;
        clearLive();
        std::fprintf(stderr, "twsync: %s\n", text.toLocal8Bit().constData());
    }
    void clearLive()
    {
        // Any other output first erases the live line, so it does not continue on the same row.
        if (m_live) {
            std::printf("\r\033[K");
            std::fflush(stdout);
        }
    }
    int problems() const { return m_problems; }
    // The watch runner resets the count before each run.
    void resetProblems() { m_problems = 0; }

private:
    void wrote(const QString& file)
    {
        if (onWritten)
            onWritten(file);
    }
    SyncState& m_state;
    SyncEngine* m_engine = nullptr;
    QElapsedTimer m_sinceEvents;
    bool m_quiet;
    bool m_json;
    bool m_live;
    int m_problems = 0;
    // -1 matches no real pass or pair, so the first report counts as new.
    int m_lastPass = -1;
    int m_lastPair = -1;
    // This clock throttles the live progress line; m_sinceEvents throttles event processing.
    QElapsedTimer m_clock;
};

bool hasKeyLine(const QStringList& lines, const QString& key)
{
    // A key counts only when another line follows it. ["Options", "x"] has the key; ["x",
    // "Options"] does not.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (lines.at(i) == key)
            return true;
    return false;
}

void printList(const SyncState& state, bool json)
{
    // Only whole pairs are listed. Entries beyond the shorter of the two lists are not printed.
    const qsizetype pairs = qMin(state.m_folders1.size(), state.m_folders2.size());
    if (json) {
        for (qsizetype i = 0; i < pairs; ++i)
            printJson({{QStringLiteral("pair"), i + 1},
                       {QStringLiteral("first"), EntryDisplayText(state.m_folders1.at(i), true)},
                       {QStringLiteral("second"), EntryDisplayText(state.m_folders2.at(i), true)}});
        for (const QString& e : state.m_exceptions)
            printJson({{QStringLiteral("excepted"), EntryDisplayText(e, false)}});
        return;
    }
    for (qsizetype i = 0; i < pairs; ++i)
        std::printf("%s  <->  %s\n", EntryDisplayText(state.m_folders1.at(i), true).toLocal8Bit().constData(),
                    EntryDisplayText(state.m_folders2.at(i), true).toLocal8Bit().constData());
    for (const QString& e : state.m_exceptions)
        std::printf("%s\n", EntryDisplayText(e, false).toLocal8Bit().constData());
}

// These are the words for each undo step in both text and JSON output. A value outside the enum
// gives an empty word.
const char* stepWord(UndoStep::Kind kind)
{
    switch (kind) {
    case UndoStep::Kind::Restored:
        return "restore";
    case UndoStep::Kind::Removed:
        return "remove";
    case UndoStep::Kind::PutBack:
        return "put back";
    case UndoStep::Kind::LeftAlone:
        return "left alone";
    case UndoStep::Kind::Failed:
        return "failed";
    }
    return "";
}

int undo(const Arguments& args, const SyncState& state, const CTranslation& translation)
{
    // Without --run, the last run that can be undone is taken.
    const QString runId = args.run.isEmpty() ? LastUndoableRun(state.m_historyFolder) : args.run;
    QStringList sides;
    // Both sides of every pair, with master markers stripped, are passed to UndoRun as the folders
    // the undo may act in.
    for (const QStringList* list : {&state.m_folders1, &state.m_folders2})
        for (const QString& entry : *list)
            sides << StripMasterMarker(entry);
    const bool history = IsOptionOn(state.m_options, OptWriteHistory);
    // The translation is passed only when history writing is on; otherwise a null pointer is
    // passed.
    const UndoOutcome outcome = UndoRun(state.m_historyFolder, runId, sides, state.m_configuration,
                                        args.check, history ? &translation : nullptr);
    if (!outcome.error.isEmpty()) {
        if (args.json)
            printJson({{QStringLiteral("action"), QStringLiteral("fail")},
                       {QStringLiteral("what"), runId},
                       {QStringLiteral("reason"), outcome.error}});
        // A busy configuration exits with 3. Any other error, such as no run to undo or a damaged
        // journal, exits with 2.
        fail(outcome.error, outcome.busy ? 3 : 2);
    }
    // The pair records of this configuration are dropped only after a real undo that undid at
    // least one change. A check leaves them.
    if (!args.check && outcome.undone() > 0)
        PairMemory::ForgetAll(state.m_configuration);
    for (const UndoStep& step : outcome.steps) {
        // Steps left alone or failed go to stderr even with --quiet, and they never get the "would
        // " prefix of a check.
        const bool problem = step.kind == UndoStep::Kind::LeftAlone || step.kind == UndoStep::Kind::Failed;
        if (args.json) {
            QJsonObject record{{QStringLiteral("action"), QStringLiteral("undo")},
                               {QStringLiteral("step"), QString::fromLatin1(stepWord(step.kind))},
                               {QStringLiteral("file"), step.file}};
            if (!step.reason.isEmpty())
                record.insert(QStringLiteral("reason"), step.reason);
            printJson(record);
            continue;
        }
        const QByteArray line =
            QStringLiteral("%1%2 %3%4")
                .arg(args.check && !problem ? QStringLiteral("would ") : QString(),
                     QString::fromLatin1(stepWord(step.kind)), step.file,
                     step.reason.isEmpty() ? QString() : QStringLiteral(": ") + step.reason)
                .toLocal8Bit();
        if (problem)
            std::fprintf(stderr, "twsync: %s\n", line.constData());
        else if (!args.quiet)
            std::printf("%s\n", line.constData());
    }
    if (!outcome.historyProblem.isEmpty())
        std::fprintf(stderr, "twsync: %s\n", outcome.historyProblem.toLocal8Bit().constData());
    const int leftAlone = outcome.count(UndoStep::Kind::LeftAlone);
    const int failed = outcome.count(UndoStep::Kind::Failed);
    if (args.json) {
        printJson({{QStringLiteral("action"), QStringLiteral("summary")},
                   {QStringLiteral("run"), outcome.runId},
                   {QStringLiteral("undoRun"), outcome.undoRunId},
                   {QStringLiteral("check"), args.check},
                   {QStringLiteral("undone"), outcome.undone()},
                   {QStringLiteral("leftAlone"), leftAlone},
                   {QStringLiteral("failed"), failed}});
    } else if (!args.quiet) {
        std::printf("%s run %s: %d %s, %d left alone, %d failed\n", args.check ? "undo check of" : "undo of",
                    outcome.runId.toLocal8Bit().constData(), outcome.undone(),
                    args.check ? "can be undone" : "undone", leftAlone, failed);
    }
    // One step left alone or failed makes the status 1, even when everything else was undone.
    return leftAlone > 0 || failed > 0 ? 1 : 0;
}

QJsonArray scopeFolders(const PairScope& pair)
{
    QJsonArray folders;
    for (const ScopeFolder& folder : pair.folders)
        folders.append(QJsonObject{{QStringLiteral("folder"), folder.relative},
                                   {QStringLiteral("wholeTree"), folder.wholeTree}});
    return folders;
}

QString pairText(const SyncState& state, qsizetype pair)
{
    // value() gives an empty string for an index outside the lists, so a bad pair index still
    // gives text.
    return EntryDisplayText(state.m_folders1.value(pair), true) + QStringLiteral(" - ") +
           EntryDisplayText(state.m_folders2.value(pair), true);
}

// twsync watch: runs whenever the watched folders change, and on the schedule.
int watchPairs(const Arguments& args, const SyncState& state, SyncEngine& engine, ConsoleHost& host,
               int intervalMinutes)
{
    QEventLoop loop;
    bool stopping = false;
    // The handler sets stopping, asks a run in hand to stop, and quits the loop. Runner calls
    // after that return at once without running.
    StopSignals signals([&](int) {
        stopping = true;
        host.stopRequested(); // the run in hand, if any, ends after its file
        loop.quit();
    });
    const auto say = [&args](const QJsonObject& json, const QString& text) {
        if (args.json)
            printJson(json);
        else if (!args.quiet)
            std::printf("%s\n", text.toLocal8Bit().constData());
        // stdout is flushed after each line, so a program reading a pipe sees every event as it
        // happens.
        std::fflush(stdout);
    };

    FolderWatcher watcher;
    // The second value is the extra wait for deletions, half the quiet time: with the default of
    // 2000 ms, deletions wait another 1000 ms.
    watcher.setQuietTime(args.quietMs, args.quietMs / 2);
    // An empty scope means every pair whole. The runner returns false only when the configuration
    // is busy, so that another attempt follows. Once a stop is under way, it returns true without
    // running.
    const WatchedRuns::Runner runner = [&](const std::optional<RunScope>& scope) {
        if (stopping)
            return true;
        RunOptions options;
        options.scheduled = true;
        options.scope = scope;
        QJsonArray pairs;
        if (scope)
            for (auto it = scope->pairs.constBegin(); it != scope->pairs.constEnd(); ++it)
                pairs.append(int(it.key() + 1));
        say({{QStringLiteral("action"), QStringLiteral("runStarted")},
             {QStringLiteral("whole"), !scope},
             {QStringLiteral("pairs"), pairs}},
            scope ? QStringLiteral("run started for the changed folders")
                  : QStringLiteral("run started for every pair"));
        host.resetProblems();
        QString error;
        QElapsedTimer took;
        took.start();
        try {
            // A FileError thrown by the run is printed and counted as one more failure in the
            // runEnded line. It does not end watching.
            engine.StartSynchronization(options);
        } catch (const FileError& e) {
            error = e.message();
            std::fprintf(stderr, "twsync: %s\n", e.message().toLocal8Bit().constData());
        }
        if (engine.LastRunBusy()) {
            say({{QStringLiteral("action"), QStringLiteral("runBusy")}},
                QStringLiteral("another run of this configuration is going; trying again shortly"));
            return false;
        }
        const SyncStats& s = engine.Stats();
        say(statsJson(s, {{QStringLiteral("action"), QStringLiteral("runEnded")},
                          {QStringLiteral("refused"), engine.LastRunRefused()},
                          {QStringLiteral("failed"), s.failed + (error.isEmpty() ? 0 : 1)},
                          {QStringLiteral("elapsedMs"), took.elapsed()}}),
            engine.LastRunRefused()
                ? QStringLiteral("run refused")
                : QStringLiteral("run ended: %1 %2 examined, %3 copied, %4 deleted, %5 failed")
                      .arg(s.examined)
                      .arg(QString::fromLatin1(files(s.examined)))
                      .arg(s.copied[0] + s.copied[1])
                      .arg(s.deletedInSlave + s.deletedFollowing)
                      .arg(s.failed));
        return true;
    };
    WatchedRuns runs(watcher, runner);
    // Every file a run writes is passed on to runs.written.
    host.onWritten = [&runs](const QString& file) { runs.written(file); };
    bool limitTold = false;
    QObject::connect(&watcher, &FolderWatcher::fallback,
                     [&](qsizetype pair, FolderWatcher::Fallback reason, const QString& detail) {
                         // The names are indexed by int(reason), so their order must follow
                         // FolderWatcher::Fallback.
                         const char* const reasons[] = {"limit", "fileSystem", "server"};
                         QString text = FolderWatcher::FallbackText(reason, pairText(state, pair), detail);
                         // The way to raise the limit is said once; later pairs are only named.
                         if (reason == FolderWatcher::Fallback::Limit && limitTold)
                             text = QStringLiteral("The pair %1 is synchronized on the schedule only (the "
                                                   "system's limit of watched folders).")
                                        .arg(pairText(state, pair));
                         if (reason == FolderWatcher::Fallback::Limit)
                             limitTold = true;
                         if (args.json)
                             printJson({{QStringLiteral("action"), QStringLiteral("fallback")},
                                        {QStringLiteral("pair"), int(pair + 1)},
                                        {QStringLiteral("reason"), QString::fromLatin1(reasons[int(reason)])},
                                        {QStringLiteral("text"), text}});
                         else
                             std::fprintf(stderr, "twsync: %s\n", text.toLocal8Bit().constData());
                         // stdout is flushed even when the text went to stderr, so any JSON line
                         // written before it is not held back.
                         std::fflush(stdout);
                     });
    QObject::connect(&runs, &WatchedRuns::changesSeen, [&](const RunScope& scope) {
        for (auto it = scope.pairs.constBegin(); it != scope.pairs.constEnd(); ++it) {
            QStringList shown;
            for (const ScopeFolder& folder : it->folders)
                shown << (folder.relative.isEmpty() ? QStringLiteral(".") : folder.relative);
            say({{QStringLiteral("action"), QStringLiteral("changes")},
                 {QStringLiteral("pair"), int(it.key() + 1)},
                 {QStringLiteral("whole"), it->whole},
                 {QStringLiteral("folders"), scopeFolders(*it)}},
                QStringLiteral("changes in pair %1: %2")
                    .arg(it.key() + 1)
                    .arg(it->whole ? QStringLiteral("the whole pair") : shown.join(QStringLiteral(", "))));
        }
    });

    watcher.watch(state.m_folders1, state.m_folders2, state.m_exceptions);
    const qsizetype pairs = qMin(state.m_folders1.size(), state.m_folders2.size());
    qsizetype watched = 0;
    for (qsizetype i = 0; i < pairs; ++i)
        watched += watcher.isWatched(i) ? 1 : 0;
    say({{QStringLiteral("action"), QStringLiteral("watching")},
         {QStringLiteral("pairs"), int(pairs)},
         {QStringLiteral("watchedPairs"), int(watched)},
         {QStringLiteral("folders"), qint64(watcher.watchedFolders())},
         {QStringLiteral("quietMs"), args.quietMs},
         {QStringLiteral("intervalMinutes"), intervalMinutes}},
        QStringLiteral("watching %1 of %2 pairs (%3 folders)")
            .arg(watched)
            .arg(pairs)
            .arg(watcher.watchedFolders()));

    QTimer schedule;
    // The timer repeats. An interval of 0 starts no timer, so only changes and the first whole run
    // cause runs.
    if (intervalMinutes > 0) {
        QObject::connect(&schedule, &QTimer::timeout, &runs, &WatchedRuns::runWhole);
        schedule.start(std::chrono::minutes(intervalMinutes));
    }
    // What changed while nothing watched is found by a run of every pair first.
    QTimer::singleShot(0, &runs, &WatchedRuns::runWhole);
    // A signal that came during setup skips the loop altogether. The queued whole run then never
    // starts.
    if (!signals.Received())
        loop.exec();
    watcher.stop();
    say({{QStringLiteral("action"), QStringLiteral("stopped")},
         {QStringLiteral("signal"), signals.Received()}},
        QStringLiteral("stopped"));
    // Watching returns 0 even when a signal ended it, as the help text says.
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Arguments args = parseArguments(app.arguments());
    // The sweep runs before this run makes its own folder. That folder could not be taken for
    // stale anyway, as its id belongs to the running twsync.
    removeStaleStandardInputCopies();
    // This is decided before args.config is replaced with the path of the temporary copy.
    const bool configFromInput = args.config == QLatin1String("-");
    if (configFromInput)
        args.config = takeStandardInput(QStringLiteral("config.ini"));
    if (args.project == QLatin1String("-"))
        args.project = takeStandardInput(QStringLiteral("project.qbrx"));

    try {
        PowerClass config;
        if (args.config.isEmpty()) {
            config.LocateConfiguration();
        } else {
            const QFileInfo info(args.config);
            // A given configuration that is not a regular file ends twsync with status 2. Its
            // absolute path and folder are then used in place of the located ones.
            if (!info.isFile())
                fail(QStringLiteral("the configuration file %1 does not exist").arg(args.config));
            config.ConfigPath = info.absoluteFilePath();
            config.ConfigFolder = info.absolutePath();
        }
        // What the program remembers of servers lives beside the configuration,
        // unless that came on standard input and has no lasting place.
        if (!config.ConfigFolder.isEmpty() && !configFromInput)
            SetRemoteStateFolder(config.ConfigFolder);
        // With no configuration path found, the config.ini in the program's folder is read.
        const QStringList configLines = TextFile::ReadLines(
            config.ConfigPath.isEmpty() ? PowerClass::GetProgramFolder() + QStringLiteral("/config.ini")
                                        : config.ConfigPath);
        // Each required key must appear on a line of its own with a line after it. A file without
        // them is refused before any setting is read.
        for (const char* key : {"Folders1", "Folders2", "Exceptions", "Options", "HistoryPath"})
            if (!hasKeyLine(configLines, QString::fromLatin1(key)))
                fail(QStringLiteral("the configuration file %1 has no \"%2\" value; it is not a Tandemweaver "
                                    "configuration")
                         .arg(config.ConfigPath, QString::fromLatin1(key)));

        SyncState state;
        // A configuration read from standard input has no lasting name of its own.
        state.m_configuration = configFromInput ? QStringLiteral("-") : config.ConfigPath;
        state.m_options = config.ReadSetting(QStringLiteral("Options"));
        state.m_keepVersions = config.ReadSetting(KeepVersionsKey);
        state.m_deletionLimit = DeletionLimit(config.ReadSetting(QLatin1String(DeletionLimitKey)));
        // A damaged stored list ends twsync with status 2 before anything is done. Otherwise the
        // list is split into its entries.
        const auto readList = [](const QString& stored, EntryListKind kind, const QString& name,
                                 const QString& file) {
            const QString problem = StoredListProblem(stored, kind, name);
            if (!problem.isEmpty())
                fail(QStringLiteral("%1: %2 Nothing was changed; correct the value or add the folders again.")
                         .arg(file, problem));
            return SplitEntries(stored);
        };
        const QString configFile = config.ConfigPath;
        state.m_folders1 = readList(config.ReadSetting(QStringLiteral("Folders1")), EntryListKind::PairSides,
                                    QStringLiteral("Folders1"), configFile);
        state.m_folders2 = readList(config.ReadSetting(QStringLiteral("Folders2")), EntryListKind::PairSides,
                                    QStringLiteral("Folders2"), configFile);
        state.m_exceptions =
            readList(config.ReadSetting(QStringLiteral("Exceptions")), EntryListKind::ExceptedFolders,
                     QStringLiteral("Exceptions"), configFile);

        if (!args.project.isEmpty()) {
            if (!QFileInfo(args.project).isFile())
                fail(QStringLiteral("the project file %1 does not exist").arg(args.project));
            const std::optional<ProjectValues> project = ReadProjectFile(args.project);
            if (!project)
                fail(QStringLiteral("%1 is not a synchronization project (its first line is not \"%2\")")
                         .arg(args.project, ProjectHeader));
            // The file is read again here just to count its lines; fewer than seven are refused.
            if (TextFile::ReadLines(args.project).size() < 7)
                fail(QStringLiteral("the project file %1 is incomplete (it needs at least seven lines)")
                         .arg(args.project));
            state.m_folders1 = readList(project->folders1, EntryListKind::PairSides,
                                        QStringLiteral("folders 1"), args.project);
            state.m_folders2 = readList(project->folders2, EntryListKind::PairSides,
                                        QStringLiteral("folders 2"), args.project);
            // A project of the seven-line form carries no excepted folders:
            // the configured ones stay in force.
            if (project->hasExceptions)
                state.m_exceptions = readList(project->exceptions, EntryListKind::ExceptedFolders,
                                              QStringLiteral("excepted folders"), args.project);
        }

        // list needs only the folder lists. It exits before the translation, the history folder or
        // an engine is set up.
        if (args.command == QLatin1String("list")) {
            printList(state, args.json);
            return 0;
        }

        CTranslation translation;
        translation.LoadLanguage();
        state.m_historyFolder = SettleHistoryFolder(config);

        // undo works from the history folder and the pair sides and needs no engine.
        if (args.command == QLatin1String("undo"))
            return undo(args, state, translation);

        ConsoleHost host(state, args.quiet, args.json);
        SyncEngine engine(state, translation, host);
        host.setEngine(&engine);
        if (args.command == QLatin1String("watch")) {
            // --interval wins, even when it is 0. Otherwise a SyncInterval above 0 is used;
            // anything else, including 0, gives 60 minutes.
            const int configured = config.ReadSetting(QStringLiteral("SyncInterval")).toInt();
            return watchPairs(args, state, engine, host,
                              args.intervalMinutes.value_or(configured > 0 ? configured : 60));
        }
        StopSignals signals([&host](int) { host.stopRequested(); });
        // A signal that came before the run could start stops it at once.
        QCoreApplication::processEvents();

        RunOptions options;
        options.dryRun = args.command == QLatin1String("check");
        options.force = args.force;
        // The plan is read in full before the run starts, so a bad plan stops twsync with status 2
        // before anything is done.
        const RunPlan plan = args.plan.isEmpty() ? RunPlan() : readPlan(args.plan);
        // When a signal was already delivered, no run starts; the rest of main then reports the
        // stop.
        if (!signals.Received()) {
            if (args.plan.isEmpty())
                engine.StartSynchronization(options);
            else
                engine.CarryOutPlan(plan, options);
        }
        // A check's decisions, each a line that run --plan takes back.
        if (args.json && options.dryRun)
            for (const PlannedAction& action : engine.LastPlan())
                printJson(planLine(engine.LastPlan(), action));
        // The live line is erased before the summary and any stop message.
        host.clearLive();
        // A signal that arrived near the end of the run is collected here, so the exit status
        // reflects it.
        QCoreApplication::processEvents();
        if (signals.Received()) {
            if (!args.quiet)
                std::fprintf(stderr, "twsync: stopped by signal %d before the run was complete\n",
                             signals.Received());
        }
        // A busy configuration wins over everything else, signals included, and gives 3.
        if (engine.LastRunBusy())
            return 3;
        if (engine.LastRunRefused())
            return signals.Received() ? StopSignals::ExitStatus(signals.Received()) : 1;

        const SyncStats& s = engine.Stats();
        if (args.json) {
            printJson(statsJson(s, {{QStringLiteral("action"), QStringLiteral("summary")},
                                    {QStringLiteral("dryRun"), args.command == QLatin1String("check")},
                                    {QStringLiteral("stoppedBySignal"), signals.Received()}}));
        } else if (!args.quiet) {
            std::printf("%s: %lld %s examined, %lld copied in the first pass, %lld in the second, "
                        "%lld deleted in slave folders, %lld failed\n",
                        options.dryRun ? "check (nothing changed)" : "done",
                        static_cast<long long>(s.examined), files(s.examined),
                        static_cast<long long>(s.copied[0]), static_cast<long long>(s.copied[1]),
                        static_cast<long long>(s.deletedInSlave), static_cast<long long>(s.failed));
            // The second line is printed only when there are deletions that followed the other
            // side, held deletions or conflicts.
            if (s.deletedFollowing || s.deletionsHeld || s.conflicts)
                std::printf("%lld deleted as on the other side, %lld such deletions held back, "
                            "%lld %s\n",
                            static_cast<long long>(s.deletedFollowing),
                            static_cast<long long>(s.deletionsHeld), static_cast<long long>(s.conflicts),
                            s.conflicts == 1 ? "conflict" : "conflicts");
        }
        // The checks come in order: a signal's status first, then 1 for any problem or failure,
        // and 4 only for a run whose sole shortfall was held deletions.
        if (signals.Received())
            return StopSignals::ExitStatus(signals.Received());
        if (host.problems() > 0 || s.failed > 0)
            return 1;
        return s.deletionsHeld > 0 ? 4 : 0;
    } catch (const FileError& e) {
        fail(e.message());
    } catch (const std::exception& e) {
        fail(QString::fromLocal8Bit(e.what()));
    }
}

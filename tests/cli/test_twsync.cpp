/*
 * Tests of the twsync command-line program, run as a separate process against configurations
 * written into a fresh test environment. They check exit statuses, standard output and error, the
 * history file and the folder trees afterwards. The Twsync helper owns the environment, a history
 * folder and a configuration path that writeConfig rewrites whole; run starts the binary through
 * RunTwsync and returns its status and both outputs. tree snapshots a folder as relative path to
 * bytes, so whole trees compare with one EXPECT_EQ. Tests that must signal, kill or feed the
 * process through standard input start their own QProcess instead.
 */
#include "folders/Entries.h"
#include "folders/ProjectFile.h"
#include "history/History.h"
#include "platform/RunLock.h"
#include "platform/TextFile.h"
#include "support/EngineFixture.h"
#include "support/FtpTestServer.h"
#include "support/TwsyncProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <csignal>
#include <functional>
#include <sys/resource.h>

using namespace tw;
using twtest::At;

namespace {

using Result = twtest::TwsyncResult;

// The command-line front end, run as a user would run it.
class Twsync
{
public:
    // Every test starts from an emptied history and a configuration file with no pairs and no
    // exceptions, so the file exists even in tests that never call writeConfig.
    Twsync()
    {
        m_history = m_env.path(QStringLiteral("history"));
        QDir().mkpath(m_history);
        ClearHistoryFile(m_history);
        m_config = m_env.path(QStringLiteral("my-config.ini"));
        writeConfig({}, {}, {});
    }

    static QString binary() { return twtest::TwsyncBinary(); }

    // Replaces the whole configuration on each call; the options string goes to WriteTwsyncConfig
    // unchanged, so a test that needs other options passes its own string instead of the default.
    void writeConfig(const QStringList& folders1, const QStringList& folders2, const QStringList& exceptions,
                     const QString& options = QStringLiteral("0001010000"))
    {
        twtest::WriteTwsyncConfig(m_config, m_history, options, folders1, folders2, exceptions);
    }

    // inChild, when given, is a setup such as the one fileSizeLimit builds; RunTwsync receives it
    // together with the arguments.
    Result run(const QStringList& args, const std::function<void()>& inChild = {})
    {
        return twtest::RunTwsync(args, inChild);
    }

    // Creates the folder and its parents before returning the absolute path, so the result can
    // serve at once as a pair side that must exist; calling it again for an existing folder is
    // harmless.
    QString dir(const QString& relative)
    {
        QDir().mkpath(m_env.path(relative));
        return m_env.path(relative);
    }

    // Owns the folder every path of the test lives in; m_config and m_history are paths inside it.
    twtest::TestEnvironment m_env;
    QString m_config;
    QString m_history;
};

// Keys are paths relative to root, made by dropping root and its separator: root "/t/a" and file
// "/t/a/sub/two.txt" give "sub/two.txt". Hidden files are listed, so dot-named temporary files are
// seen; folders are not, so an empty folder never shows. QMap keeps keys sorted, which makes
// keys() comparisons independent of the order the file system lists entries in.
QMap<QString, QByteArray> tree(const QString& root)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        result[p.mid(root.size() + 1)] = twtest::TestEnvironment::readFile(p);
    }
    return result;
}

} // namespace

// One file on each side of a single pair: a run must leave both sides holding the same two files
// and print a summary with the pass counts.
TEST(Twsync, RunCopiesBothWaysAndSummarizes)
{
    Twsync t;
    const QString a = t.dir(QStringLiteral("a")), b = t.dir(QStringLiteral("b"));
    t.m_env.writeFile(QStringLiteral("a/one.txt"), "1");
    t.m_env.writeFile(QStringLiteral("b/sub/two.txt"), "2");
    t.writeConfig({FormatLocalEntry(a)}, {FormatLocalEntry(b)}, {});
    const Result r = t.run({QStringLiteral("run"), QStringLiteral("--config"), t.m_config});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // Equal trees prove each file went the other way, with content intact.
    EXPECT_EQ(tree(a), tree(b));
    EXPECT_EQ(tree(a).size(), 2);
    EXPECT_TRUE(
        r.out.contains(QStringLiteral("3 files examined, 1 copied in the first pass, 1 in the second")))
        << r.out.toStdString();
    // With --quiet a successful run prints nothing at all on standard output, and the second run
    // must still end with status 0.
    const Result again =
        t.run({QStringLiteral("run"), QStringLiteral("--quiet"), QStringLiteral("--config"), t.m_config});
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(again.out.isEmpty());
}

// A check must leave the target untouched and still write a history line that marks the run as a
// fake synchronization.
TEST(Twsync, CheckChangesNothing)
{
    Twsync t;
    const QString a = t.dir(QStringLiteral("a")), b = t.dir(QStringLiteral("b"));
    t.m_env.writeFile(QStringLiteral("a/one.txt"), "1");
    t.writeConfig({FormatLocalEntry(a)}, {FormatLocalEntry(b)}, {});
    const Result r = t.run({QStringLiteral("check"), QStringLiteral("--config"), t.m_config});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(tree(b).isEmpty());
    EXPECT_TRUE(TextFile::ReadLines(HistoryFilePath(t.m_history))
                    .contains(QStringLiteral("(only fake synchronization, no real copying)")));
}

// The first side carries the master marker, shown as "(MASTER) "; the second is a server entry
// that holds log-in data. The listing must show the server address and folder but neither the user
// name nor the password, and an exception is listed with a leading "-".
TEST(Twsync, ListShowsPairsAndExceptionsButNeverLogInData)
{
    Twsync t;
    const QString a = t.dir(QStringLiteral("a"));
    t.writeConfig({MasterMarker + FormatLocalEntry(a)},
                  {FormatFtpEntry(QStringLiteral("ftp://127.0.0.1:2121"), QStringLiteral("alice"),
                                  QStringLiteral("pa55word"), QStringLiteral("up/load"))},
                  {FormatLocalEntry(a + QStringLiteral("/skip"))});
    const Result r = t.run({QStringLiteral("list"), QStringLiteral("--config"), t.m_config});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("(MASTER) ") + a + QStringLiteral("/...")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("ftp://127.0.0.1:2121/up/load/...")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("-") + a + QStringLiteral("/skip/...")));
    EXPECT_FALSE(r.out.contains(QStringLiteral("pa55word")));
    EXPECT_FALSE(r.out.contains(QStringLiteral("alice")));
}

// The first side names a folder that does not exist: the run is refused with status 1, the error
// names the pair side as "path/..." and the missing folder on a line of its own, and the folder is
// not created.
TEST(Twsync, RefusedRunExitsWithOneAndNamesThePair)
{
    Twsync t;
    const QString b = t.dir(QStringLiteral("b"));
    t.writeConfig({FormatLocalEntry(t.m_env.path(QStringLiteral("gone")))}, {FormatLocalEntry(b)}, {});
    const Result r = t.run({QStringLiteral("run"), QStringLiteral("--config"), t.m_config});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(t.m_env.path(QStringLiteral("gone")) + QStringLiteral("/...")));
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("Missing folder: ") + t.m_env.path(QStringLiteral("gone")) + '\n'))
        << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(t.m_env.path(QStringLiteral("gone"))));
}

// Each call is a usage or input error: no command, an unknown command, an unknown option, --config
// without its value, a missing configuration or one without folder lists, and a project with a
// wrong header, binary junk, too few lines or no file at all. Every one must exit with 2, print a
// single "twsync: " line, leave b empty and the configuration byte for byte as it was; --help
// alone exits with 0.
TEST(Twsync, BadUsageAndUnreadableInputExitWithTwoAndChangeNothing)
{
    Twsync t;
    const QString a = t.dir(QStringLiteral("a")), b = t.dir(QStringLiteral("b"));
    t.m_env.writeFile(QStringLiteral("a/one.txt"), "1");
    const QString wrongHeader = t.m_env.writeFile(QStringLiteral("wrong.qbrx"), "Not a project\r\n");
    // The length is given so the byte array keeps the embedded zero byte; built from a plain char
    // pointer it would stop there.
    const QString junk =
        t.m_env.writeFile(QStringLiteral("junk.qbrx"), QByteArray("\x00\x01\xff\xfe\x1a garbage", 14));
    // Header, underline, blank line and one value: fewer lines than even the seven-line project
    // accepted further down.
    const QString shortProject = t.m_env.writeFile(QStringLiteral("short.qbrx"),
                                                   "Quillbrix Synchronization Project\r\n====\r\n\r\n0\r\n");
    // A configuration with options but no folder lists.
    const QString noFolders = t.m_env.writeFile(QStringLiteral("nofolders.ini"), "Options\r\n0000000000\r\n");
    t.writeConfig({FormatLocalEntry(a)}, {FormatLocalEntry(b)}, {});
    // Kept to prove afterwards that no refused call rewrote the configuration.
    const QByteArray configBefore = twtest::TestEnvironment::readFile(t.m_config);
    const QList<QStringList> calls = {
        {},
        {QStringLiteral("sync")},
        {QStringLiteral("run"), QStringLiteral("--bogus")},
        {QStringLiteral("run"), QStringLiteral("--config")},
        {QStringLiteral("run"), QStringLiteral("--config"), t.m_env.path(QStringLiteral("missing.ini"))},
        {QStringLiteral("run"), QStringLiteral("--config"), noFolders},
        {QStringLiteral("run"), QStringLiteral("--config"), t.m_config, QStringLiteral("--project"),
         wrongHeader},
        {QStringLiteral("run"), QStringLiteral("--config"), t.m_config, QStringLiteral("--project"), junk},
        {QStringLiteral("run"), QStringLiteral("--config"), t.m_config, QStringLiteral("--project"),
         shortProject},
        {QStringLiteral("run"), QStringLiteral("--config"), t.m_config, QStringLiteral("--project"),
         t.m_env.path(QStringLiteral("missing.qbrx"))},
    };
    for (const QStringList& args : calls) {
        const Result r = t.run(args);
        EXPECT_EQ(r.status, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("twsync: "))) << r.err.toStdString();
        // One newline in all: the whole message fits on one line.
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
    }
    EXPECT_TRUE(tree(b).isEmpty());
    EXPECT_EQ(twtest::TestEnvironment::readFile(t.m_config), configBefore);
    EXPECT_EQ(t.run({QStringLiteral("--help")}).status, 0);
}

// The project's lists replace the configuration's empty ones: two values, then the first sides,
// the second sides and the exceptions, each joined; the exception keeps a/skip out of b, so only
// keep/x.txt arrives.
TEST(Twsync, ProjectSuppliesPairsAndExceptions)
{
    Twsync t;
    const QString a = t.dir(QStringLiteral("a")), b = t.dir(QStringLiteral("b"));
    t.m_env.writeFile(QStringLiteral("a/keep/x.txt"), "x");
    t.m_env.writeFile(QStringLiteral("a/skip/y.txt"), "y");
    const QString project = t.m_env.path(QStringLiteral("p.qbrx"));
    WriteProjectFile(project, {QStringLiteral("0"), QStringLiteral("0"), JoinEntries({FormatLocalEntry(a)}),
                               JoinEntries({FormatLocalEntry(b)}),
                               JoinEntries({FormatLocalEntry(a + QStringLiteral("/skip"))})});
    const Result r = t.run({QStringLiteral("run"), QStringLiteral("--config"), t.m_config,
                            QStringLiteral("--project"), project});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(tree(b).keys(), QStringList({QStringLiteral("keep/x.txt")}));
}

// A run killed at any moment leaves every file whole: old content or new, never
// a part; the next run finishes the job and leaves no temporary file behind.
TEST(Twsync, KilledRunLeavesEveryFileWhole)
{
    // 120 source files over seven folders, half with an older differing copy in b; six runs are
    // killed after random delays, and after each kill every file in b must be whole.
    Twsync t;
    const QString a = t.dir(QStringLiteral("a")), b = t.dir(QStringLiteral("b"));
    // A fixed seed makes the kill delays repeat from one test run to the next.
    QRandomGenerator rng(42);
    for (int i = 0; i < 120; ++i) {
        // 96 KiB of one letter with the index in front, so no two files share content: i = 27
        // gives "27" followed by 98304 bytes of 'b'.
        QByteArray data(96 * 1024, char('a' + i % 26));
        data.prepend(QByteArray::number(i));
        // i % 7 picks the folder: i = 27 gives "d6/f27.bin".
        const QString rel = QStringLiteral("d%1/f%2.bin").arg(i % 7).arg(i);
        t.m_env.writeFile(QStringLiteral("a/") + rel, data);
        // Half the files exist on the other side already, older and different.
        if (i % 2) {
            const QString old = t.m_env.writeFile(QStringLiteral("b/") + rel, "old " + QByteArray::number(i));
            twtest::EngineFixture::setModified(old, At(-600));
        }
    }
    const auto source = tree(a);
    t.writeConfig({FormatLocalEntry(a)}, {FormatLocalEntry(b)}, {}, QStringLiteral("0001000000"));
    // Each round kills after 5 to 64 ms, since bounded(60) yields 0 to 59.
    for (int round = 0; round < 6; ++round) {
        QProcess p;
        p.start(Twsync::binary(),
                {QStringLiteral("run"), QStringLiteral("--quiet"), QStringLiteral("--config"), t.m_config});
        ASSERT_TRUE(p.waitForStarted());
        QThread::msleep(5 + rng.bounded(60));
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        p.waitForFinished();
        const auto now = tree(b);
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            if (it.key().contains(QStringLiteral(".~tw-")))
                continue; // a temporary file is allowed until the next run
            // The index comes from the text after the last 'f' and before the first dot; folder
            // names hold no 'f', so "d6/f27.bin" gives "27.bin" and then 27.
            const int i = it.key().section(QLatin1Char('f'), -1).section(QLatin1Char('.'), 0, 0).toInt();
            // A file is whole when it matches the source or still holds the "old" text written for
            // that index.
            EXPECT_TRUE(it.value() == source.value(it.key()) || it.value() == "old " + QByteArray::number(i))
                << "partial file " << it.key().toStdString();
        }
    }
    // An unkilled run must finish the job; since tree lists hidden files too, equality with source
    // also proves that no temporary file is left in b.
    const Result done =
        t.run({QStringLiteral("run"), QStringLiteral("--quiet"), QStringLiteral("--config"), t.m_config});
    EXPECT_EQ(done.status, 0) << done.err.toStdString();
    EXPECT_EQ(tree(b), source);
    EXPECT_EQ(tree(a), source);
}

namespace {

// In the child only: a disk that takes no file larger than bytes.
std::function<void()> fileSizeLimit(rlim_t bytes)
{
    // The returned setup ignores SIGXFSZ, so a write past the limit fails with an error the
    // program can report instead of killing it, and it lowers only the soft limit, keeping the
    // hard limit read by getrlimit.
    return [bytes] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
}

} // namespace

namespace {

// Until the run has written its start line to the history (30 s at most).
void waitForRunStart(const Twsync& t)
{
    // Polls every 20 ms for up to 30000 ms and returns either way; callers then check that the
    // process still runs before relying on it.
    const QString historyFile = HistoryFilePath(t.m_history);
    for (int waited = 0;
         waited < 30000 &&
         !twtest::TestEnvironment::readFile(historyFile).contains("New synchronization process started");
         waited += 20)
        QThread::msleep(20);
}

} // namespace

// Ctrl-C, a log-out (SIGTERM) or a closed terminal (SIGHUP): the run stops after
// the file in hand, every copy it made is in the history, and so is the end line.
TEST(Twsync, StoppedBySignalWritesItsHistoryAndExitsWithTheSignalsStatus)
{
    // A fresh fixture for each signal; 3000 files over ten folders make a run long enough to be
    // caught in its middle.
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        Twsync t;
        const QString a = t.dir(QStringLiteral("a")), b = t.dir(QStringLiteral("b"));
        for (int i = 0; i < 3000; ++i)
            t.m_env.writeFile(QStringLiteral("a/d%1/a-rather-long-file-name-%2.txt").arg(i % 10).arg(i),
                              QByteArray::number(i));
        t.writeConfig({FormatLocalEntry(a)}, {FormatLocalEntry(b)}, {});
        QProcess p;
        p.start(Twsync::binary(), {QStringLiteral("run"), QStringLiteral("--config"), t.m_config});
        ASSERT_TRUE(p.waitForStarted());
        // Nobody reads its output meanwhile: a run that prints far more than a
        // pipe holds cannot end before the signal, however fast the machine.
        // The signal goes once the run has begun (its start line is written).
        waitForRunStart(t);
        // A run that already ended would make the checks below meaningless.
        ASSERT_EQ(p.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(p.processId()), signalNumber);
        ASSERT_TRUE(p.waitForFinished(60000));
        // A normal exit with status 128 plus the signal number means the program caught the signal
        // and ended by itself: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 128 + signalNumber);

        const QStringList history = TextFile::ReadLines(HistoryFilePath(t.m_history));
        int copyLines = 0;
        for (const QString& line : history) {
            // The target is the text after the first " to "; mid(to + 4) skips those four
            // characters.
            const qsizetype to = line.indexOf(QStringLiteral(" to "));
            if (!line.contains(QStringLiteral(" Copied file from ")) || to < 0)
                continue;
            ++copyLines;
            const QString target = line.mid(to + 4);
            EXPECT_TRUE(QFileInfo::exists(target)) << target.toStdString();
        }
        // Every logged target exists and the count matches the files in b, so no copy happened
        // without its line.
        EXPECT_EQ(copyLines, tree(b).size()) << "every copy made, and only those, is in the history";
        EXPECT_LT(copyLines, 3000) << "stopped after the file in hand, not at the end";
        EXPECT_TRUE(history.filter(QStringLiteral("Synchronizing process ended on ")).size() == 1);
        // The stopped run removed its temporary file rather than leaving it for the next run.
        for (const QString& name : tree(b).keys())
            EXPECT_FALSE(name.contains(QStringLiteral(".~tw-"))) << name.toStdString();
    }
}

// Ctrl-C while a server trickles a listing: the request in hand ends at once,
// not when the server or the rate rule gives up.
TEST(Twsync, CtrlCEndsARequestToASlowServer)
{
    // The test server trickles its replies, so the run is still inside the listing request when
    // the signal arrives.
    Twsync t;
    const QString a = t.dir(QStringLiteral("a"));
    t.dir(QStringLiteral("ftp/up"));
    t.m_env.writeFile(QStringLiteral("a/x.txt"), "x");
    twtest::FtpTestServer server(t.m_env.path(QStringLiteral("ftp")), {.trickle = true});
    ASSERT_TRUE(server.isRunning());
    t.writeConfig({FormatLocalEntry(a)}, {server.entry(QStringLiteral("up"), server.password())}, {});
    QProcess p;
    p.start(Twsync::binary(), {QStringLiteral("run"), QStringLiteral("--config"), t.m_config});
    ASSERT_TRUE(p.waitForStarted());
    waitForRunStart(t);
    QThread::msleep(1500); // well into the listing
    ASSERT_EQ(p.state(), QProcess::Running);
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(60000));
    // The clock starts just before the signal, so it measures only how long the request takes to
    // end.
    EXPECT_LT(clock.elapsed(), 15000) << "the default rate rule would have taken 30 s";
    EXPECT_EQ(p.exitCode(), 128 + SIGINT);
    // The run ended before it could copy x.txt to the server.
    EXPECT_FALSE(QFileInfo::exists(t.m_env.path(QStringLiteral("ftp/up/x.txt"))));
}

// Each case writes the configuration line by line, key then value, with one damaged list; twsync
// must refuse it with status 2 and an error saying "damaged", leaving both trees exactly as they
// were.
TEST(Twsync, DamagedFolderListsAreRefusedWithExitTwoAndChangeNothing)
{
    Twsync t;
    const QString a = t.dir(QStringLiteral("a")), b = t.dir(QStringLiteral("b"));
    t.m_env.writeFile(QStringLiteral("a/protected/x.txt"), "x");
    t.m_env.writeFile(QStringLiteral("b/one.txt"), "1");
    const QString good = JoinEntries({FormatLocalEntry(a)});
    const QString exception = FormatLocalEntry(a + QStringLiteral("/protected"));
    struct Case
    {
        // folders1 and exceptions are the raw stored values; the second sides stay a good list in
        // every case.
        const char* name;
        QString folders1, exceptions;
    } cases[] = {
        {"exceptions without the closing star", good, exception},
        {"an exception without its folder ending", good, exception.chopped(4) + QLatin1Char('*')},
        {"a pair side that is neither local nor remote", QStringLiteral("somewhere*"),
         JoinEntries({exception})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextFile::WriteLines(
            t.m_config,
            {QStringLiteral("Product ID"), QStringLiteral("Tandemweaver"), QStringLiteral("Version"),
             QStringLiteral("1.0"), QStringLiteral("Language"), QStringLiteral("[1033]"),
             QStringLiteral("HistoryPath"), t.m_history, QStringLiteral("Options"),
             QStringLiteral("0001010000"), QStringLiteral("Folders1"), c.folders1, QStringLiteral("Folders2"),
             JoinEntries({FormatLocalEntry(b)}), QStringLiteral("Exceptions"), c.exceptions});
        const Result r = t.run({QStringLiteral("run"), QStringLiteral("--config"), t.m_config});
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("damaged"))) << r.err.toStdString();
        EXPECT_EQ(tree(b).keys(), QStringList{QStringLiteral("one.txt")});
        EXPECT_EQ(tree(a).keys(), QStringList{QStringLiteral("protected/x.txt")});
    }
}

// The configuration holds only the exception; the project stops after the two folder lists, with
// no exceptions line, and the configured exception must still keep a/skip out of b.
TEST(Twsync, ASevenLineProjectKeepsTheConfiguredExceptions)
{
    Twsync t;
    const QString a = t.dir(QStringLiteral("a")), b = t.dir(QStringLiteral("b"));
    t.m_env.writeFile(QStringLiteral("a/keep/x.txt"), "x");
    t.m_env.writeFile(QStringLiteral("a/skip/y.txt"), "y");
    t.writeConfig({}, {}, {FormatLocalEntry(a + QStringLiteral("/skip"))});
    const QString project = t.m_env.path(QStringLiteral("old.qbrx"));
    TextFile::WriteLines(project, {ProjectHeader, QString(ProjectHeader.size(), QLatin1Char('=')), QString(),
                                   QStringLiteral("0"), QStringLiteral("0"),
                                   JoinEntries({FormatLocalEntry(a)}), JoinEntries({FormatLocalEntry(b)})});
    const Result r = t.run({QStringLiteral("run"), QStringLiteral("--config"), t.m_config,
                            QStringLiteral("--project"), project});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(tree(b).keys(), QStringList({QStringLiteral("keep/x.txt")}));
}

TEST(Twsync, AFailedCopyShowsItsCauseAndIsNeitherPrintedNorLoggedAsACopy)
{
    Twsync t;
    const QString a = t.dir(QStringLiteral("a")), b = t.dir(QStringLiteral("b"));
    t.m_env.writeFile(QStringLiteral("a/big.bin"), QByteArray(256 * 1024, 'b'));
    t.m_env.writeFile(QStringLiteral("a/small.txt"), "s");
    t.writeConfig({FormatLocalEntry(a)}, {FormatLocalEntry(b)}, {});
    const Result r =
        t.run({QStringLiteral("run"), QStringLiteral("--config"), t.m_config}, fileSizeLimit(64 * 1024));
    // One failed copy makes status 1 while the rest of the run goes on.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("big.bin")) && r.err.contains(QStringLiteral("File too large")))
        << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("copy ") + a + QStringLiteral("/big.bin")))
        << r.out.toStdString();
    // The summary counts the failure apart from the one real copy.
    EXPECT_TRUE(r.out.contains(QStringLiteral("1 copied in the first pass"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("1 failed"))) << r.out.toStdString();
    const QString history =
        QString::fromUtf8(twtest::TestEnvironment::readFile(HistoryFilePath(t.m_history)));
    // The history records the failure as "Could not copy", never as a copy made.
    EXPECT_FALSE(history.contains(QStringLiteral("Copied file from ") + a + QStringLiteral("/big.bin")));
    EXPECT_TRUE(
        history.contains(QStringLiteral("Could not copy file from ") + a + QStringLiteral("/big.bin")))
        << history.toStdString();
    EXPECT_EQ(tree(b).keys(), QStringList({QStringLiteral("small.txt")}));
}

// The size limit equals the history file's current size, so any appended line fails while the
// one-byte data files still fit.
TEST(Twsync, AFullHistoryDiskIsReportedOnceAndTheRunGoesOn)
{
    Twsync t;
    const QString a = t.dir(QStringLiteral("a")), b = t.dir(QStringLiteral("b"));
    for (int i = 0; i < 5; ++i)
        t.m_env.writeFile(QStringLiteral("a/f%1.txt").arg(i), "x");
    t.writeConfig({FormatLocalEntry(a)}, {FormatLocalEntry(b)}, {});
    const QString historyFile = HistoryFilePath(t.m_history);
    const QByteArray before = twtest::TestEnvironment::readFile(historyFile);
    // The history file is already as large as the disk lets a file grow.
    const Result r = t.run({QStringLiteral("run"), QStringLiteral("--config"), t.m_config},
                           fileSizeLimit(rlim_t(before.size())));
    // All five files must still be copied; the history failure alone gives status 1 and is
    // reported once, not for every line the run tried to write.
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_EQ(tree(b), tree(a));
    EXPECT_EQ(r.err.count(QStringLiteral("history.txt")), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("File too large"))) << r.err.toStdString();
    // Byte for byte unchanged: no part of a line was written.
    EXPECT_EQ(twtest::TestEnvironment::readFile(historyFile), before) << "no half line";
}

// Checks --version, options given before the command, "--" ending the options, a configuration
// read from standard input with "-", JSON output with one record per line, and that misplaced
// arguments are refused with status 2.
TEST(Twsync, FollowsTheCommandLineConventions)
{
    Twsync t;
    const QString a = t.dir(QStringLiteral("a")), b = t.dir(QStringLiteral("b"));
    // A name that plain output could misread.
    t.m_env.writeFile(QStringLiteral("a/odd -> name.txt"), "1");
    t.writeConfig({FormatLocalEntry(a)}, {FormatLocalEntry(b)}, {});

    const Result version = t.run({QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("twsync "))) << version.out.toStdString();

    // "--" ends the options: what follows is the command.
    const Result check = t.run({QStringLiteral("--config"), t.m_config, QStringLiteral("--json"),
                                QStringLiteral("--"), QStringLiteral("check")});
    // check copied nothing, so the run below still has the single copy to make.
    EXPECT_EQ(check.status, 0) << check.err.toStdString();
    EXPECT_TRUE(tree(b).isEmpty());

    // The configuration from a pipe, one JSON record per action.
    QProcess p;
    p.start(Twsync::binary(), {QStringLiteral("run"), QStringLiteral("--json"), QStringLiteral("--config"),
                               QStringLiteral("-")});
    p.write(twtest::TestEnvironment::readFile(t.m_config));
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QList<QJsonObject> records;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            records << QJsonDocument::fromJson(line).object();
    // Exactly two records: the copy and the summary; the odd name reaches source and target
    // unchanged.
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].value(QStringLiteral("action")).toString(), QStringLiteral("copy"));
    EXPECT_EQ(records[0].value(QStringLiteral("source")).toString(), a + QStringLiteral("/odd -> name.txt"));
    EXPECT_EQ(records[0].value(QStringLiteral("target")).toString(), b + QStringLiteral("/odd -> name.txt"));
    EXPECT_EQ(records[1].value(QStringLiteral("action")).toString(), QStringLiteral("summary"));
    EXPECT_EQ(records[1].value(QStringLiteral("copiedFirstPass")).toInt(), 1);
    EXPECT_EQ(tree(b).keys(), QStringList{QStringLiteral("odd -> name.txt")});

    // --config without a value, a second command where a value belongs, and an unknown option
    // before the command.
    for (const QStringList& bad : {QStringList{QStringLiteral("run"), QStringLiteral("--config")},
                                   QStringList{QStringLiteral("run"), QStringLiteral("check")},
                                   QStringList{QStringLiteral("--nonsense"), QStringLiteral("run")}}) {
        const Result r = t.run(bad);
        EXPECT_EQ(r.status, 2) << bad.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("twsync: "))) << r.err.toStdString();
    }
}

TEST(Twsync, JsonGivesEveryNameExactlyAndPlainTextKeepsOneLinePerAction)
{
    Twsync t;
    const QString a = t.dir(QStringLiteral("a")), b = t.dir(QStringLiteral("b"));
    // Three names that the history's one-line form writes alike.
    const QStringList names{QStringLiteral("x\ny"), QStringLiteral("x?y"), QStringLiteral("x\ry")};
    for (const QString& name : names)
        t.m_env.writeFile(QStringLiteral("a/") + name, name.toUtf8());
    t.writeConfig({FormatLocalEntry(a)}, {FormatLocalEntry(b)}, {});

    // The JSON form must carry each of the three names exactly, line breaks included.
    const Result json =
        t.run({QStringLiteral("check"), QStringLiteral("--json"), QStringLiteral("--config"), t.m_config});
    ASSERT_EQ(json.status, 0) << json.err.toStdString();
    QStringList sources, targets;
    for (const QString& line : json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
        if (record.value(QStringLiteral("action")).toString() == QLatin1String("copy")) {
            sources << record.value(QStringLiteral("source")).toString();
            targets << record.value(QStringLiteral("target")).toString();
        }
    }
    // Sorted on both sides, so the check does not depend on the order the records come in.
    sources.sort();
    targets.sort();
    QStringList expectedSources, expectedTargets;
    for (const QString& name : names) {
        expectedSources << a + QLatin1Char('/') + name;
        expectedTargets << b + QLatin1Char('/') + name;
    }
    expectedSources.sort();
    expectedTargets.sort();
    EXPECT_EQ(sources, expectedSources);
    EXPECT_EQ(targets, expectedTargets);

    const Result plain = t.run({QStringLiteral("run"), QStringLiteral("--config"), t.m_config});
    ASSERT_EQ(plain.status, 0) << plain.err.toStdString();
    // Each copy stays on one line even when its name holds a line break: three copy lines and six
    // newlines in all.
    EXPECT_EQ(plain.out.count(QStringLiteral("copy ")), 3);
    EXPECT_EQ(plain.out.count(QLatin1Char('\n')), 3 + 3) << "two pass lines, three copies and a summary";
    for (const QString& name : names)
        EXPECT_EQ(twtest::TestEnvironment::readFile(b + QLatin1Char('/') + name), name.toUtf8());
}

// TMPDIR points twsync's copies of standard input into tmp, where entries named "twsync-*" are
// counted.
TEST(Twsync, AConfigurationFromStandardInputLeavesNoCopyBehind)
{
    Twsync t;
    const QString temporary = t.dir(QStringLiteral("tmp"));
    const QString a = t.dir(QStringLiteral("a")), b = t.dir(QStringLiteral("b"));
    t.writeConfig({FormatLocalEntry(a)}, {FormatLocalEntry(b)}, {});
    const auto copies = [&] {
        return QDir(temporary).entryList({QStringLiteral("twsync-*")},
                                         QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    const auto start = [&](QProcess& p, const QStringList& args) {
        p.setProcessEnvironment(environment);
        p.start(Twsync::binary(), args);
        return p.waitForStarted();
    };
    // Product and options but no folder lists, so the run is refused.
    const QByteArray refused = "Product ID\r\nTandemweaver\r\nOptions\r\n0001010000\r\n";
    for (const QByteArray& input : {refused, twtest::TestEnvironment::readFile(t.m_config)}) {
        QProcess p;
        ASSERT_TRUE(start(p, {QStringLiteral("run"), QStringLiteral("--config"), QStringLiteral("-")}));
        p.write(input);
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(60000));
        // Whether refused with 2 or done with 0, the run removes its copy of the input.
        EXPECT_EQ(p.exitCode(), input == refused ? 2 : 0) << p.readAllStandardError().toStdString();
        EXPECT_TRUE(copies().isEmpty()) << copies().join(QLatin1Char(' ')).toStdString();
    }

    // Killed while it reads: the copy stays until the next run of the user.
    QProcess killed;
    ASSERT_TRUE(start(killed, {QStringLiteral("run"), QStringLiteral("--config"), QStringLiteral("-")}));
    killed.write(twtest::TestEnvironment::readFile(t.m_config));
    QElapsedTimer waited;
    waited.start();
    // Polls every 5 ms, for up to 30 s, until the copy exists, so the kill comes while it is
    // there.
    while (copies().isEmpty() && waited.elapsed() < 30000)
        QThread::msleep(5);
    ASSERT_FALSE(copies().isEmpty());
    killed.kill();
    killed.waitForFinished(30000);
    // A killed run cannot remove its copy; the next run of the same user, here a plain list, must
    // do it.
    EXPECT_EQ(copies().size(), 1);
    QProcess next;
    ASSERT_TRUE(start(next, {QStringLiteral("list"), QStringLiteral("--config"), t.m_config}));
    ASSERT_TRUE(next.waitForFinished(60000));
    EXPECT_EQ(next.exitCode(), 0);
    EXPECT_TRUE(copies().isEmpty()) << copies().join(QLatin1Char(' ')).toStdString();
}

// While a run lock of the configuration is held, run and undo are refused with status 3 and name
// the holder's process.
TEST(Twsync, ARunOrUndoOfAConfigurationWhoseRunIsGoingIsRefusedWithExitThree)
{
    Twsync t;
    const QString a = t.dir(QStringLiteral("a")), b = t.dir(QStringLiteral("b"));
    t.m_env.writeFile(QStringLiteral("a/x.txt"), "x");
    t.writeConfig({FormatLocalEntry(a)}, {FormatLocalEntry(b)}, {});
    {
        // Another program's run of the same configuration holds it.
        const std::unique_ptr<RunLock> going = RunLock::Take(t.m_config);
        // The lock belongs to this test process, so its id is the one the error must name.
        ASSERT_TRUE(going);
        for (const QString& command : {QStringLiteral("run"), QStringLiteral("undo")}) {
            const Result busy = t.run({command, QStringLiteral("--config"), t.m_config});
            EXPECT_EQ(busy.status, 3) << command.toStdString() << busy.err.toStdString();
            EXPECT_TRUE(
                busy.err.contains(QStringLiteral("process %1").arg(QCoreApplication::applicationPid())))
                << busy.err.toStdString();
        }
        EXPECT_TRUE(tree(b).isEmpty());
        // A check changes nothing and may look while a run goes.
        EXPECT_EQ(
            t.run({QStringLiteral("undo"), QStringLiteral("--check"), QStringLiteral("--config"), t.m_config})
                .status,
            2);
    }
    // The lock went with its scope, so the same configuration now runs normally.
    const Result free = t.run({QStringLiteral("run"), QStringLiteral("--config"), t.m_config});
    EXPECT_EQ(free.status, 0) << free.err.toStdString();
    EXPECT_EQ(tree(b).keys(), QStringList{QStringLiteral("x.txt")});
}

// A single file is counted in the singular, "1 file", in the pass line.
TEST(Twsync, OneFileIsOneFileInThePlainOutput)
{
    Twsync t;
    const QString a = t.dir(QStringLiteral("a")), b = t.dir(QStringLiteral("b"));
    t.m_env.writeFile(QStringLiteral("a/only.txt"), "1");
    t.writeConfig({FormatLocalEntry(a)}, {FormatLocalEntry(b)}, {});
    const Result r = t.run({QStringLiteral("run"), QStringLiteral("--config"), t.m_config});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("pass 1, pair 1 of 1: 1 file\n"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("done: 2 files examined"))) << r.out.toStdString();
}

// The scenarios a new user meets, through twsync: an edit in the minute of the
// last run, two edits that meet, a deleted file, and the share deletions may take.
TEST(Twsync, RemembersTheLastRunOfEachPair)
{
    // The first run copies seven files and leaves exactly one file in the ".pairs" folder beside
    // the configuration.
    Twsync t;
    const QString a = t.dir(QStringLiteral("laptop")), b = t.dir(QStringLiteral("stick"));
    t.writeConfig({FormatLocalEntry(a)}, {FormatLocalEntry(b)}, {}, QStringLiteral("0001010010"));
    // Writes the file and dates it through At with the given second, so the edits below differ
    // only in that value.
    const auto put = [&](const QString& relative, const QByteArray& data, int second) {
        twtest::EngineFixture::setModified(t.m_env.writeFile(relative, data), At(0, second));
    };
    const QStringList run{QStringLiteral("run"), QStringLiteral("--config"), t.m_config};
    QStringList json = run;
    json << QStringLiteral("--json");
    put(QStringLiteral("laptop/report.txt"), "draft", 5);
    put(QStringLiteral("laptop/notes.txt"), "shared", 5);
    for (int i = 0; i < 5; ++i)
        put(QStringLiteral("laptop/old%1.txt").arg(i), "old", 5);
    ASSERT_EQ(t.run(run).status, 0);
    EXPECT_TRUE(QDir(t.m_config + QStringLiteral(".pairs")).entryList(QDir::Files).size() == 1);

    // report.txt must still be copied although its new time falls in the same minute as the last
    // run.
    put(QStringLiteral("laptop/report.txt"), "draft and more", 30); // the same minute
    put(QStringLiteral("laptop/notes.txt"), "laptop's edit", 40);
    put(QStringLiteral("stick/notes.txt"), "stick's edit", 50);
    // notes.txt changed on both sides since the last run: the laptop's edit is kept under a
    // conflict name, stick's edit stands at notes.txt, and both the JSON and the history report
    // the conflict.
    const Result second = t.run(json);
    EXPECT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_EQ(twtest::TestEnvironment::readFile(b + QStringLiteral("/report.txt")), "draft and more");
    const QString keptAs = QStringLiteral("notes (conflict 2024-05-14 1000).txt");
    EXPECT_EQ(twtest::TestEnvironment::readFile(a + QLatin1Char('/') + keptAs), "laptop's edit");
    EXPECT_EQ(twtest::TestEnvironment::readFile(a + QStringLiteral("/notes.txt")), "stick's edit");
    EXPECT_TRUE(second.out.contains(QStringLiteral("\"action\":\"conflict\""))) << second.out.toStdString();
    EXPECT_TRUE(second.out.contains(QStringLiteral("\"conflicts\":1")));
    EXPECT_TRUE(TextFile::ReadLines(HistoryFilePath(t.m_history))
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("Conflict, both changed since the last run")));

    // Five of eight files deleted on one side: more than half; held without --force.
    for (int i = 0; i < 5; ++i)
        QFile::remove(b + QStringLiteral("/old%1.txt").arg(i));
    // The held run exits with 4, tells the user to give --force, and neither deletes on the laptop
    // nor copies the files back to the stick.
    const Result held = t.run(run);
    EXPECT_EQ(held.status, 4) << held.err.toStdString();
    EXPECT_TRUE(held.err.contains(QStringLiteral("give --force"))) << held.err.toStdString();
    EXPECT_TRUE(QFile::exists(a + QStringLiteral("/old0.txt")));
    EXPECT_FALSE(QFile::exists(b + QStringLiteral("/old0.txt"))) << "a held deletion is not copied back";
    QStringList forced = run;
    forced << QStringLiteral("--force");
    // With --force the five deletions are carried out and counted in the summary.
    const Result done = t.run(forced);
    EXPECT_EQ(done.status, 0) << done.err.toStdString();
    EXPECT_FALSE(QFile::exists(a + QStringLiteral("/old0.txt")));
    EXPECT_TRUE(done.out.contains(QStringLiteral("5 deleted as on the other side")))
        << done.out.toStdString();
    EXPECT_EQ(
        t.run({QStringLiteral("check"), QStringLiteral("--force"), QStringLiteral("--config"), t.m_config})
            .status,
        2)
        << "--force goes with run only";
}

// A script reviews what a run would do, edits it, and has exactly that done.
TEST(Twsync, RunsAPlanThatCheckPrintedAsItStandsAndSkipsWhatChangedSince)
{
    // Three files are planned by check, one plan line is dropped and one file changed before the
    // run; only the untouched planned file may be copied.
    Twsync t;
    const QString a = t.dir(QStringLiteral("a")), b = t.dir(QStringLiteral("b"));
    for (const char* name : {"keep.txt", "changes.txt", "dropped.txt"})
        twtest::EngineFixture::setModified(
            t.m_env.writeFile(QStringLiteral("a/") + QLatin1String(name), name), At(0));
    t.writeConfig({FormatLocalEntry(a)}, {FormatLocalEntry(b)}, {});
    const Result check =
        t.run({QStringLiteral("check"), QStringLiteral("--json"), QStringLiteral("--config"), t.m_config});
    ASSERT_EQ(check.status, 0) << check.err.toStdString();
    QStringList planLines;
    for (const QString& line : check.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Only plan records are kept; each must be a copy in pair 1 whose source is a plus its
        // path.
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.value(QStringLiteral("action")).toString() != QLatin1String("plan"))
            continue;
        EXPECT_EQ(o.value(QStringLiteral("kind")).toString(), QStringLiteral("copy"));
        EXPECT_EQ(o.value(QStringLiteral("pair")).toInt(), 1);
        EXPECT_EQ(o.value(QStringLiteral("source")).toString(),
                  a + QLatin1Char('/') + o.value(QStringLiteral("path")).toString());
        if (o.value(QStringLiteral("path")).toString() != QLatin1String("dropped.txt"))
            planLines << line; // the script leaves one action out
    }
    ASSERT_EQ(planLines.size(), 2) << check.out.toStdString();
    const QString planFile =
        t.m_env.writeFile(QStringLiteral("plan.jsonl"), planLines.join(QLatin1Char('\n')).toUtf8());
    // Changed after the check, so the run must skip it and say why.
    twtest::EngineFixture::setModified(t.m_env.writeFile(QStringLiteral("a/changes.txt"), "changed"), At(1));

    const QStringList run{QStringLiteral("run"), QStringLiteral("--plan"), planFile,
                          QStringLiteral("--config"), t.m_config};
    const Result done = t.run(run);
    // keep.txt alone: changes.txt was skipped and dropped.txt was never in the plan.
    EXPECT_EQ(tree(b), (QMap<QString, QByteArray>{{QStringLiteral("keep.txt"), "keep.txt"}}))
        << done.err.toStdString();
    EXPECT_TRUE(done.err.contains(QStringLiteral("changed since the check"))) << done.err.toStdString();

    // A plan line that is not whole, or whose file is not below the pair's
    // folders, stops twsync before anything is done; a source text a script
    // wrote does not choose the file.
    const QString secret = t.m_env.writeFile(QStringLiteral("secret.txt"), "secret");
    const QString good = planLines.first();
    const struct
    {
        QString line;
        const char* why;
    } bads[] = {
        {QStringLiteral("{\"action\":\"plan\",\"kind\":\"move\",\"pair\":1,\"pass\":1,\"path\":\"x\"}"),
         "not copy, delete or conflict"},
        {QStringLiteral("{\"action\":\"plan\",\"kind\":\"copy\",\"pair\":1,\"pass\":1,\"source\":\"%1\"}")
             .arg(secret),
         "path"},
        {QStringLiteral(
             "{\"action\":\"plan\",\"kind\":\"copy\",\"pair\":1,\"pass\":1,\"path\":\"../secret.txt\"}"),
         "path"},
        {QStringLiteral("{\"action\":\"plan\",\"kind\":\"copy\",\"pair\":1,\"pass\":1,\"path\":\"%1\"}")
             .arg(secret),
         "path"},
        {QStringLiteral("{\"action\":\"plan\",\"kind\":\"copy\",\"pair\":1,\"pass\":1,\"path\":\"a/./b\"}"),
         "path"},
        {QStringLiteral("{\"action\":\"plan\",\"kind\":\"copy\",\"pair\":0,\"pass\":1,\"path\":\"x\"}"),
         "pair"},
    };
    // b still holds only keep.txt after all the refused plans, and --plan with check is refused
    // too.
    for (const auto& c : bads) {
        t.m_env.writeFile(QStringLiteral("bad.jsonl"),
                          (good + QLatin1Char('\n') + c.line + QLatin1Char('\n')).toUtf8());
        const Result bad =
            t.run({QStringLiteral("run"), QStringLiteral("--plan"), t.m_env.path(QStringLiteral("bad.jsonl")),
                   QStringLiteral("--config"), t.m_config});
        EXPECT_EQ(bad.status, 2) << c.line.toStdString();
        EXPECT_TRUE(bad.err.contains(QStringLiteral("line 2")) && bad.err.contains(QLatin1String(c.why)))
            << bad.err.toStdString();
    }
    EXPECT_EQ(tree(b), (QMap<QString, QByteArray>{{QStringLiteral("keep.txt"), "keep.txt"}}));
    EXPECT_EQ(t.run({QStringLiteral("check"), QStringLiteral("--plan"), planFile, QStringLiteral("--config"),
                     t.m_config})
                  .status,
              2);
}

// The plan from check names the server's files by path without the password, yet carrying it out
// copies both ways with the configuration's log-in.
TEST(Twsync, APlanNamesAServersFilesWithoutItsLogIn)
{
    Twsync t;
    const QString a = t.dir(QStringLiteral("a"));
    t.dir(QStringLiteral("ftp/up"));
    t.m_env.writeFile(QStringLiteral("a/x.txt"), "x");
    t.m_env.writeFile(QStringLiteral("ftp/up/y.txt"), "y"); // an empty server folder would be a warning
    twtest::FtpTestServer server(t.m_env.path(QStringLiteral("ftp")));
    ASSERT_TRUE(server.isRunning());
    t.writeConfig({FormatLocalEntry(a)}, {server.entry(QStringLiteral("up"), server.password())}, {});
    const Result check =
        t.run({QStringLiteral("check"), QStringLiteral("--json"), QStringLiteral("--config"), t.m_config});
    ASSERT_EQ(check.status, 0) << check.err.toStdString();
    EXPECT_TRUE(check.out.contains(QStringLiteral("\"action\":\"plan\""))) << check.out.toStdString();
    EXPECT_TRUE(check.out.contains(QStringLiteral("\"path\":\"x.txt\""))) << check.out.toStdString();
    EXPECT_FALSE(check.out.contains(server.password())) << check.out.toStdString();
    EXPECT_FALSE(check.err.contains(server.password())) << check.err.toStdString();

    // The plan is carried out with the log-in of the configuration.
    const QString planFile = t.m_env.writeFile(QStringLiteral("plan.jsonl"), check.out.toUtf8());
    const Result done = t.run(
        {QStringLiteral("run"), QStringLiteral("--plan"), planFile, QStringLiteral("--config"), t.m_config});
    EXPECT_EQ(done.status, 0) << done.err.toStdString();
    EXPECT_EQ(twtest::EngineFixture::content(t.m_env.path(QStringLiteral("ftp/up/x.txt"))), "x");
    // y.txt arriving in a shows that the plan also held the copy from the server.
    EXPECT_EQ(twtest::EngineFixture::content(t.m_env.path(QStringLiteral("a/y.txt"))), "y");
}

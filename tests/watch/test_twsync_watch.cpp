// twsync watch, run as a user would run it, on real folders.
#include "folders/Entries.h"
#include "history/History.h"
#include "support/TwsyncProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <functional>

using namespace tw;

namespace {

// Builds this process's single QCoreApplication on first call. The static argc and argv outlive
// it, as Qt requires.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "test_twsync_watch";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

// Makes the missing parent folders, then creates or truncates the file. A failed open stops the
// calling test.
void write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
}

// A file that cannot be opened reads as a fixed marker rather than as empty. An expected empty
// content then cannot be matched by a missing file, and failures show the marker.
QByteArray content(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// twsync watch over one pair, its lines read as they come.
class Watching
{
public:
    // The options string is passed to the written configuration exactly as given. The history
    // folder is cleared so that historyText() shows only this test's process.
    explicit Watching(const QString& options = QStringLiteral("0001010010"))
    {
        app();
        m_history = m_env.path(QStringLiteral("history"));
        QDir().mkpath(m_history);
        ClearHistoryFile(m_history);
        first = m_env.path(QStringLiteral("first"));
        second = m_env.path(QStringLiteral("second"));
        QDir().mkpath(first);
        QDir().mkpath(second);
        m_config = m_env.path(QStringLiteral("config.ini"));
        m_options = options;
    }
    // The destructor body runs before any member is destroyed. A process still running is killed
    // and waited for here, before m_env (declared after m_process and so destroyed first) removes
    // the folders it works in.
    ~Watching()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    // The configuration holds the one pair and any exceptions, and the binary is run as `watch
    // --json --quiet-time 0.3 -c <config>`. The call returns only once the first runEnded line has
    // arrived, so a test's later writes come after the first full run.
    void start(const QStringList& exceptions = {})
    {
        twtest::WriteTwsyncConfig(m_config, m_history, m_options, {FormatLocalEntry(first)},
                                  {FormatLocalEntry(second)}, exceptions);
        m_process.start(twtest::TwsyncBinary(),
                        {QStringLiteral("watch"), QStringLiteral("--json"), QStringLiteral("--quiet-time"),
                         QStringLiteral("0.3"), QStringLiteral("-c"), m_config});
        ASSERT_TRUE(m_process.waitForStarted(10000));
        // Watching, and the first run of every pair is over.
        ASSERT_TRUE(waitForLine(QStringLiteral("runEnded")));
    }
    // Reads lines until one with this action comes (after those read so far).
    bool waitForLine(const QString& action, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (true) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                const QJsonObject object = QJsonDocument::fromJson(line).object();
                lines << object;
                if (object.value(QStringLiteral("action")).toString() == action)
                    return true;
            }
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(100);
        }
    }
    // The condition is tested before any reading, so one that already holds returns at once.
    // Between tests, output that has arrived is read into `lines`, keeping the counts used by the
    // condition current.
    bool waitFor(const std::function<bool()>& done, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            m_process.waitForReadyRead(50);
            while (m_process.canReadLine())
                lines << QJsonDocument::fromJson(m_process.readLine().trimmed()).object();
        }
        return true;
    }
    // Counts matching actions among all the lines read so far. Lines still unread in the pipe are
    // not included.
    int count(const QString& action) const
    {
        int n = 0;
        for (const QJsonObject& line : lines)
            n += line.value(QStringLiteral("action")).toString() == action ? 1 : 0;
        return n;
    }
    QString historyText() const { return QString::fromUtf8(content(HistoryFilePath(m_history))); }

    QString first, second;
    QList<QJsonObject> lines;
    // The process is public so that tests can send it signals and read its exit state.
    QProcess m_process;

private:
    twtest::TestEnvironment m_env;
    QString m_history, m_config, m_options;
};

} // namespace

TEST(TwsyncWatch, ABurstIsOneRunAndItsFilesGoOver)
{
    Watching w;
    write(w.first + QStringLiteral("/docs/keep.txt"), "kept");
    w.start();
    ASSERT_EQ(content(w.second + QStringLiteral("/docs/keep.txt")), "kept")
        << "the first run takes every pair";
    // When start() returns, runStarted and runEnded have been seen equally often. Waiting for more
    // runEnded lines than this count therefore waits for the next run to finish.
    const int runsBefore = w.count(QStringLiteral("runStarted"));
    for (int i = 0; i < 30; ++i)
        write(w.first + QStringLiteral("/docs/f%1.txt").arg(i), QByteArray::number(i));
    ASSERT_TRUE(w.waitFor([&] { return w.count(QStringLiteral("runEnded")) > runsBefore; }));
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(content(w.second + QStringLiteral("/docs/f%1.txt").arg(i)), QByteArray::number(i));

    // What the run copied calls for no run of its own: the next run is for the next change.
    write(w.second + QStringLiteral("/sentinel.txt"), "s");
    // The sentinel on the second side goes back to the first side in a run of its own.
    ASSERT_TRUE(w.waitFor([&] { return w.count(QStringLiteral("runEnded")) > runsBefore + 1; }));
    EXPECT_EQ(content(w.first + QStringLiteral("/sentinel.txt")), "s");
    // Exactly two runs after the first: the burst's and the sentinel's. The files the burst's run
    // copied did not start a third.
    EXPECT_EQ(w.count(QStringLiteral("runStarted")), runsBefore + 2);
    // The first "changes" line is the burst's. It must name the only pair, numbered 1 in the JSON,
    // and must not cover the pair whole.
    const QJsonObject changes = [&] {
        for (const QJsonObject& line : w.lines)
            if (line.value(QStringLiteral("action")).toString() == QLatin1String("changes"))
                return line;
        return QJsonObject();
    }();
    EXPECT_EQ(changes.value(QStringLiteral("pair")).toInt(), 1);
    EXPECT_FALSE(changes.value(QStringLiteral("whole")).toBool());
}

TEST(TwsyncWatch, AnEditorsSaveByRenameIsNoDeletion)
{
    Watching w;
    write(w.first + QStringLiteral("/doc.txt"), "first draft");
    w.start();
    ASSERT_EQ(content(w.second + QStringLiteral("/doc.txt")), "first draft");
    const QString doc = w.first + QStringLiteral("/doc.txt");
    write(doc + QStringLiteral(".swp"), "second draft");
    ASSERT_TRUE(QFile::rename(doc, doc + QStringLiteral("~")));
    ASSERT_TRUE(QFile::rename(doc + QStringLiteral(".swp"), doc));
    // The count is taken before the last step of the save, while the renames are still inside the
    // quiet time, so exactly one more run is expected for the whole save.
    const int ended = w.count(QStringLiteral("runEnded"));
    ASSERT_TRUE(QFile::remove(doc + QStringLiteral("~")));
    ASSERT_TRUE(w.waitFor([&] { return w.count(QStringLiteral("runEnded")) > ended; }));
    EXPECT_EQ(content(w.second + QStringLiteral("/doc.txt")), "second draft");
    EXPECT_EQ(w.count(QStringLiteral("runEnded")), ended + 1) << "one run for the whole save";
    // The old file that was renamed away and deleted must show up neither as a deletion nor as a
    // copied backup.
    EXPECT_EQ(w.count(QStringLiteral("delete")), 0);
    EXPECT_FALSE(QFile::exists(w.second + QStringLiteral("/doc.txt~")));
}

TEST(TwsyncWatch, ANewSubfolderIsCarriedAndAnExceptedOneIsNot)
{
    Watching w;
    QDir().mkpath(w.first + QStringLiteral("/private"));
    // The excepted folder exists before start and is passed in as an exception.
    w.start({FormatLocalEntry(w.first + QStringLiteral("/private"))});
    write(w.first + QStringLiteral("/private/diary.txt"), "mine");
    write(w.first + QStringLiteral("/new/deeper/file.txt"), "new");
    EXPECT_TRUE(
        w.waitFor([&] { return content(w.second + QStringLiteral("/new/deeper/file.txt")) == "new"; }));
    // And a file made in the new folder afterwards, now that it is watched.
    write(w.first + QStringLiteral("/new/deeper/later.txt"), "later");
    EXPECT_TRUE(
        w.waitFor([&] { return content(w.second + QStringLiteral("/new/deeper/later.txt")) == "later"; }));
    // This is checked last, after two runs have carried later files, so the diary has had every
    // chance to be copied if the exception did not hold.
    EXPECT_FALSE(QFile::exists(w.second + QStringLiteral("/private/diary.txt")));
}

TEST(TwsyncWatch, ADeletionFollowsWhenTheOptionIsOn)
{
    Watching w;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        write(w.first + QStringLiteral("/box/") + QLatin1String(name), name);
    w.start();
    ASSERT_EQ(content(w.second + QStringLiteral("/box/a.txt")), "a.txt");
    ASSERT_TRUE(QFile::remove(w.first + QStringLiteral("/box/a.txt")));
    EXPECT_TRUE(w.waitFor([&] { return !QFile::exists(w.second + QStringLiteral("/box/a.txt")); }));
    // Only the removed file goes; its neighbours stay.
    EXPECT_EQ(content(w.second + QStringLiteral("/box/b.txt")), "b.txt");
}

TEST(TwsyncWatch, SigtermStopsItWithItsHistoryWritten)
{
    Watching w;
    write(w.first + QStringLiteral("/a.txt"), "a");
    w.start();
    ASSERT_EQ(w.count(QStringLiteral("watching")), 1);
    // terminate() sends SIGTERM. The process must exit normally with code 0 and not be killed.
    w.m_process.terminate();
    ASSERT_TRUE(w.m_process.waitForFinished(30000));
    EXPECT_EQ(w.m_process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(w.m_process.exitCode(), 0);
    // Output left in the pipe after exit is still read here. The returned flag is ignored and the
    // count below decides.
    w.waitForLine(QStringLiteral("stopped"), 1000);
    EXPECT_EQ(w.count(QStringLiteral("stopped")), 1);
    const QString history = w.historyText();
    EXPECT_TRUE(history.contains(QStringLiteral("Synchronizing process ended"))) << history.toStdString();
}

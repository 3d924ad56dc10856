// The window following changes: the option, the runs it starts, and the
// message when the system's limit of watched folders is reached.
#include "settings/Options.h"
#include "support/WaitFor.h"
#include "support/gui/WindowFixture.h"
#include "watch/FolderWatcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/inotify.h>

#include <cerrno>
#include <functional>

using namespace tw;
using twtest::WindowFixture;

namespace {

using twtest::WaitFor;

QByteArray content(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

TEST(WindowWatch, AConfigurationWithoutTheSettingIsNotWatched)
{
    for (const char* stored : {"", "0", "yes", "\x01"}) {
        SCOPED_TRACE(stored);
        WindowFixture f;
        f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
        if (*stored)
            StoreSetting(f.config(), QLatin1String(WatchChangesKey), QString::fromLatin1(stored));
        f.start();
        EXPECT_EQ(f.window().Watcher(), nullptr);
    }
}

TEST(WindowWatch, AChangeIsCarriedWhileTheWindowRunsAndTheOptionTurnsItOff)
{
    WindowFixture f;
    f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
    StoreSetting(f.config(), QLatin1String(WatchChangesKey), QStringLiteral("1"));
    CTandemweaverDlg& window = f.start();
    ASSERT_NE(window.Watcher(), nullptr);
    EXPECT_TRUE(window.Watcher()->isWatched(0));
    window.Watcher()->setQuietTime(200, 100);

    QFile file(f.env.path(QStringLiteral("a/sub/new.txt")));
    QDir().mkpath(f.env.path(QStringLiteral("a/sub")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("typed");
    file.close();
    EXPECT_TRUE(WaitFor([&] { return content(f.env.path(QStringLiteral("b/sub/new.txt"))) == "typed"; }));
    EXPECT_TRUE(f.historyText().contains(QStringLiteral("sub/new.txt"))) << "a run like any other";
    EXPECT_TRUE(f.prompter.asked.empty()) << "a run started by changes asks nothing";

    // Turned off in the configuration: the next tick stops watching.
    StoreSetting(f.config(), QLatin1String(WatchChangesKey), QStringLiteral("0"));
    f.ticks->Fire();
    EXPECT_EQ(window.Watcher(), nullptr);
}

TEST(WindowWatch, TheWatchLimitIsToldOnceThroughThePrompter)
{
    WindowFixture f;
    f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("c"), QStringLiteral("d")}});
    StoreSetting(f.config(), QLatin1String(WatchChangesKey), QStringLiteral("1"));
    CTandemweaverDlg& window = f.start();
    ASSERT_NE(window.Watcher(), nullptr);
    window.Watcher()->setAddWatch([](int, const char*, quint32) {
        errno = ENOSPC;
        return -1;
    });
    window.m_state.m_exceptions.clear();
    window.Watcher()->watch(window.m_state.m_folders1, window.m_state.m_folders2,
                            window.m_state.m_exceptions);
    f.prompter.answers.push_back(Prompter::Answer::Ok);
    EXPECT_TRUE(WaitFor([&] { return !f.prompter.asked.empty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(f.prompter.asked.size(), 1u) << "said once for both pairs";
    const QString told = f.prompter.asked.front().text;
    EXPECT_TRUE(told.contains(QStringLiteral("fs.inotify.max_user_watches"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("sudo sysctl fs.inotify.max_user_watches=524288")));
    EXPECT_FALSE(window.Watcher()->isWatched(0));
    EXPECT_FALSE(window.Watcher()->isWatched(1));
}

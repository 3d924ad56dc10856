/*
 * Runs the built twstarter from a fresh program folder and checks both of its effects. The user's
 * Startup setting must turn to automatically, and the tandemweaver program beside the starter must
 * start with that folder as its working folder and no arguments. runStarter waits for the process
 * and reports an abnormal end as -1. userSetting reads the configuration through PowerClass, the
 * way the program finds it. Each test gets its own TestEnvironment through the fixture.
 */
#include "starter/FakeProgramFolder.h"

#include "settings/PowerClass.h"
#include "support/TestEnvironment.h"

#include <QProcess>

namespace {

using twtest::FakeProgramFolder;

class StarterTest : public ::testing::Test
{
protected:
    int runStarter(const FakeProgramFolder& folder)
    {
        QProcess starter;
        starter.setProcessChannelMode(QProcess::ForwardedChannels);
        starter.start(folder.starterPath(), QStringList());
        EXPECT_TRUE(starter.waitForFinished(30000));
        // exitCode only has meaning after a normal exit, so a crash reads as -1 instead.
        return starter.exitStatus() == QProcess::NormalExit ? starter.exitCode() : -1;
    }

    // The user's configuration as the program locates it.
    QString userSetting(const QString& key)
    {
        tw::PowerClass config;
        config.LocateConfiguration();
        // The located path must lie under the test's configuration home, so the setting read is
        // the test's own.
        EXPECT_TRUE(config.ConfigPath.startsWith(env.configHome()));
        return config.ReadSetting(key);
    }

    twtest::TestEnvironment env;
};

TEST_F(StarterTest, MarksTheStartAsAutomaticAndStartsTheProgramBesideIt)
{
    // Folder names with blanks, quotes, shell characters, backslashes and a percent sign check
    // that the starter passes its folder through intact when starting the program.
    const QString names[] = {
        QStringLiteral("plain"),
        QStringLiteral("with space, \"quotes\" and 'more'"),
        QStringLiteral("$HOME back\\slash 100% `tick` =;&|"),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const FakeProgramFolder folder(env, env.path(name));
        tw::PowerClass config;
        config.LocateConfiguration();
        config.WriteSetting(QStringLiteral("Startup"), QStringLiteral("manually"));

        EXPECT_EQ(runStarter(folder), 0);
        EXPECT_EQ(userSetting(QStringLiteral("Startup")), QStringLiteral("automatically"));
        // The program records its working folder and argument count, so this shows it ran in its
        // own folder with no arguments.
        EXPECT_EQ(folder.waitForRun(), (QStringList{folder.folder(), QStringLiteral("0")}));
    }
}

TEST_F(StarterTest, WithoutTheProgramItFailsAndLeavesTheMarkAsItWas)
{
    const FakeProgramFolder folder(env, env.path(QStringLiteral("lonely")), false);
    tw::PowerClass config;
    config.LocateConfiguration();
    config.WriteSetting(QStringLiteral("Startup"), QStringLiteral("manually"));
    EXPECT_NE(runStarter(folder), 0);
    EXPECT_EQ(userSetting(QStringLiteral("Startup")), QStringLiteral("manually"));
}

TEST_F(StarterTest, FirstStartCreatesTheUsersConfigurationFromTheTemplate)
{
    // No user configuration exists yet, so the starter must create one from the config.ini in the
    // program folder, and its Product ID carries over.
    const FakeProgramFolder folder(env, env.path(QStringLiteral("first")));
    EXPECT_EQ(runStarter(folder), 0);
    EXPECT_EQ(userSetting(QStringLiteral("Startup")), QStringLiteral("automatically"));
    EXPECT_EQ(userSetting(QStringLiteral("Product ID")), QStringLiteral("Tandemweaver"));
    EXPECT_FALSE(folder.waitForRun().isEmpty());
}

} // namespace

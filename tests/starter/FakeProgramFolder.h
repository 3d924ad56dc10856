#pragma once

// A program folder for the log-on starter: the built twstarter and the
// configuration template beside a stand-in "tandemweaver" that records that it
// ran (its working folder and its number of arguments) in "ran.txt".

#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

namespace twtest {

class FakeProgramFolder
{
public:
    // folder: the full path to create; withProgram: put the stand-in there.
    FakeProgramFolder(const TestEnvironment& env, const QString& folder, bool withProgram = true)
        : m_folder(folder)
    {
        QDir().mkpath(folder);
        const QString starter = BuildProgramFolder() + QStringLiteral("/twstarter");
        EXPECT_TRUE(QFile::exists(starter)) << "build twstarter first: " << starter.toStdString();
        EXPECT_TRUE(QFile::copy(starter, starterPath()));
        QFile::setPermissions(starterPath(), QFile::permissions(starter));
        EXPECT_TRUE(QFile::copy(env.programFolder() + QStringLiteral("/config.ini"),
                                folder + QStringLiteral("/config.ini")));
        if (!withProgram)
            return;
        QFile script(folder + QStringLiteral("/tandemweaver"));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n"
                     "here=$(dirname \"$0\")\n"
                     "printf '%s\\n%s\\n' \"$PWD\" \"$#\" > \"$here/ran.tmp\" && mv \"$here/ran.tmp\" "
                     "\"$here/ran.txt\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString folder() const { return m_folder; }
    QString starterPath() const { return m_folder + QStringLiteral("/twstarter"); }

    // What the stand-in recorded, once it has run; empty when it did not run
    // within a generous bound (it is started detached, so it may finish later
    // than the starter).
    QStringList waitForRun() const
    {
        const QString ran = m_folder + QStringLiteral("/ran.txt");
        QElapsedTimer clock;
        clock.start();
        while (!QFile::exists(ran) && clock.elapsed() < 20000)
            QThread::msleep(20);
        QFile file(ran);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString m_folder;
};

} // namespace twtest

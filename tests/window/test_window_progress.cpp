// The status line during a run: which pass, which pair and how many of the
// pair's files, in words of the window's language, with figures grouped the
// way its readers write them.
#include "support/gui/WindowFixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

using namespace tw;
using twtest::newerFilesOnFirstSide;
using twtest::WindowFixture;

TEST(WindowProgress, TheStatusLineSaysInWordsHowFarTheRunHasCome)
{
    struct Case
    {
        const char* tag;
        const char* words;
    } cases[] = {
        {"[1033]", "Pass 1 of 2, pair 1 of 1: 0 of 1,200 files"},
        {"[1031]", "Durchgang 1 von 2, Paar 1 von 1: 0 von 1.200 Dateien"},
        {"[1036]", "Passe 1 sur 2, paire 1 sur 1 : 0 sur 1\u202f200 fichiers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        WindowFixture f;
        f.set(QStringLiteral("Language"), QString::fromLatin1(c.tag));
        f.set(QStringLiteral("Options"), QStringLiteral("0001000000"));
        newerFilesOnFirstSide(f, 1200);
        CTandemweaverDlg& w = f.start();
        QString during;
        // Events run right after the first copy; the stop keeps the test short.
        QTimer::singleShot(0, [&] {
            during = w.m_statusLine->text();
            w.m_startButton->click();
        });
        w.m_startButton->click();

        const QString words = QString::fromUtf8(c.words);
        EXPECT_TRUE(during.startsWith(words + QStringLiteral(" \u2014 "))) << during.toStdString();
        // Once the run is over the status line says how it ended, without figures.
        EXPECT_EQ(w.m_statusLine->text(), f.text(500));
    }
}

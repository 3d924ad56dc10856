// The status line and the title during a run: which pass, which pair and how
// many of the pair's files, in words of the window's language, with figures
// grouped the way its readers write them and nouns in the form their count
// takes.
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
        int files;
        const char* words;
        const char* title; // after the program's name
    } cases[] = {
        {"[1033]", 1200, "Pass 1 of 2, pair 1 of 1: 0 of 1,200 files",
         "pass 1, pair 1 of 1: 0 of 1200 files"},
        {"[1031]", 1200, "Durchgang 1 von 2, Paar 1 von 1: 0 von 1.200 Dateien",
         "Durchgang 1, Paar 1 von 1: 0 von 1200 Dateien"},
        {"[1036]", 1200, "Passe 1 sur 2, paire 1 sur 1 : 0 sur 1\u202f200 fichiers",
         "passe 1, paire 1 sur 1 : 0 sur 1200 fichiers"},
        // A pair of one file: its noun in the one form of the language.
        {"[1033]", 1, "Pass 1 of 2, pair 1 of 1: 0 of 1 file", "pass 1, pair 1 of 1: 0 of 1 file"},
        {"[1031]", 1, "Durchgang 1 von 2, Paar 1 von 1: 0 von 1 Datei",
         "Durchgang 1, Paar 1 von 1: 0 von 1 Datei"},
        {"[1036]", 1, "Passe 1 sur 2, paire 1 sur 1 : 0 sur 1 fichier",
         "passe 1, paire 1 sur 1 : 0 sur 1 fichier"},
        {"[1046]", 1, "Passagem 1 de 2, par 1 de 1: 0 de 1 arquivo",
         "passagem 1, par 1 de 1: 0 de 1 arquivo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.files));
        WindowFixture f;
        f.set(QStringLiteral("Language"), QString::fromLatin1(c.tag));
        f.set(QStringLiteral("Options"), QStringLiteral("0001000000"));
        newerFilesOnFirstSide(f, c.files);
        CTandemweaverDlg& w = f.start();
        const QString words = QString::fromUtf8(c.words);
        QString during, title;
        // The run hands on events while it reads the folders too (more often
        // on a busy machine), so the figures are taken when they first show;
        // the stop keeps the test short.
        QTimer poll;
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            during = w.m_statusLine->text();
            title = w.windowTitle();
            if (!during.startsWith(words))
                return;
            poll.stop();
            w.m_startButton->click();
        });
        poll.start();
        w.m_startButton->click();
        poll.stop();

        EXPECT_TRUE(during.startsWith(words + QStringLiteral(" \u2014 "))) << during.toStdString();
        EXPECT_TRUE(title.endsWith(QStringLiteral(" \u2014 ") + QString::fromUtf8(c.title)))
            << title.toStdString();
        // Once the run is over the status line says how it ended, without figures.
        EXPECT_EQ(w.m_statusLine->text(), f.text(500));
    }
}

/*
 * Checks that the installed help guide uses the English interface's wording and has no dead
 * in-page links. GuideText flattens the HTML to plain text, each listed label loaded through
 * CTranslation must appear in it, and every href target must match some element id.
 */
#include "language/CTranslation.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

using namespace tw;
using twtest::TestEnvironment;

namespace {

QString GuideText(const QString& html)
{
    QString text = html;
    // Styles go first, matching across lines, so CSS doesn't survive as text once tags are
    // stripped.
    text.remove(QRegularExpression(QStringLiteral("<style>.*</style>"),
                                   QRegularExpression::DotMatchesEverythingOption));
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    // Entities are decoded after tag removal, and &amp; last, so "&amp;lt;" yields "&lt;" rather
    // than "<".
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    // Collapsing whitespace lets a label wrapped across source lines still match.
    return text.simplified();
}

} // namespace

// The guide lies beside the program, and every command, control and option it
// names is called there what the English window calls it.
TEST(HelpGuide, NamesEveryCommandAsTheEnglishWindowDoes)
{
    TestEnvironment env;
    QFile file(env.programFolder() + QStringLiteral("/help.html"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "help.html is not installed beside the program";
    const QString html = QString::fromUtf8(file.readAll());
    const QString text = GuideText(html);

    CTranslation english;
    english.Config().LocateConfiguration();
    english.Config().WriteSetting(QStringLiteral("Language"), QStringLiteral("[1033]"));
    english.LoadLanguage();
    const int labels[] = {10,  15,  20,  25,  30,  55,  145, 150, 175, 205, 210, 215,
                          220, 255, 260, 265, 405, 410, 415, 420, 455, 460, 465, 470,
                          475, 600, 630, 640, 650, 700, 705, 710, 740, 745, 755};
    for (int number : labels) {
        // Accelerator ampersands are dropped, since the guide's text has to contain the bare
        // label.
        const QString label = english.GetText(number).remove(QLatin1Char('&'));
        ASSERT_NE(label, QStringLiteral("---")) << number;
        EXPECT_TRUE(text.contains(label)) << "text " << number << " \"" << label.toStdString() << "\"";
    }

    QSet<QString> ids;
    // Ids are collected first so links to anchors later in the file count too.
    for (const auto& m : QRegularExpression(QStringLiteral("id=\"([^\"]+)\"")).globalMatch(html))
        ids << m.captured(1);
    for (const auto& m : QRegularExpression(QStringLiteral("href=\"#([^\"]+)\"")).globalMatch(html))
        EXPECT_TRUE(ids.contains(m.captured(1))) << "dead link #" << m.captured(1).toStdString();
}

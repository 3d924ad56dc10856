/*
 * Tests for the history commands that open, clear and print the history file, plus the lower-level
 * PrintLines they print through. HistoryCommands is driven by a ScriptedPrompter that records
 * every question, replays scripted answers and runs queued print-dialog callbacks. Each callback
 * points the printer at a PDF file, which ReadPdf reads back through poppler's pdftotext so that
 * RowOf can check every text line against the grid of 1/600-inch units. The fixture holds the
 * environment, translation, prompter, config and commands for each test, and ChoosePdfPrinter must
 * queue a printer callback before a print call is made.
 */
#include "history/History.h"
#include "history/gui/HistoryCommands.h"
#include "language/CTranslation.h"
#include "platform/FileError.h"
#include "settings/PowerClass.h"
#include "support/TestEnvironment.h"
#include "support/gui/ScriptedPrompter.h"

#include <QDir>
#include <QFile>
#include <QPageSize>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <cmath>
#include <optional>

using namespace tw;
using twtest::ScriptedPrompter;
using twtest::TestEnvironment;

namespace {

const QByteArray ClearedBytes = "Quillbrix Tandemweaver History File\r\n"
                                "===================================\r\n"
                                "\r\n";
// The paper refusal is compared with these literal English strings rather than with a translation
// text, so the test expects it untranslated whatever language is loaded.
const QString PaperMessage = QStringLiteral("The paper format you selected is not supported!");
const QString PaperCaption = QStringLiteral("Quillbrix Printing Error");

// The layout in PDF points: 1/600 inch is 72/600 of a point.
constexpr double PointsPerUnit = 72.0 / 600.0;
// The left margin: every printed line's xMin is checked against it to within 1 pt.
constexpr double LeftPoints = 200 * PointsPerUnit;    // 24 pt
// The row pitch, so row n's character cell starts 200 + 100n units down the page.
constexpr double SpacingPoints = 100 * PointsPerUnit; // 12 pt
// The character cell height; each poppler line box must match it to within 0.5 pt.
constexpr double CellPoints = 90 * PointsPerUnit;     // 10.8 pt
// About 595 x 842 points; every accepted paper must come out at this size.
const QSizeF A4Points = QPageSize(QPageSize::A4).size(QPageSize::Point);

// One text line as pdftotext reports it: x is xMin, top and bottom are yMin and yMax in points
// from the page top, and text is its words joined by single spaces.
struct PrintedLine
{
    double x = 0;
    double top = 0;
    double bottom = 0;
    QString text;
};

// A page's size in points, taken from the page element's attributes.
struct PrintedPage
{
    double width = 0;
    double height = 0;
    QVector<PrintedLine> lines; // top to bottom
};

// What a PDF shows, as poppler reads it back: pages, and on each the text
// lines with their boxes.
std::optional<QVector<PrintedPage>> ReadPdf(const QString& pdf)
{
    // An empty result means the tool is not on PATH; ADD_FAILURE marks the test failed but lets it
    // go on, and the nullopt makes Printed return no pages, so the page-count assertions stop it.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty()) {
        ADD_FAILURE() << "pdftotext not found; scripts/install-deps.sh installs poppler-utils";
        return std::nullopt;
    }
    QProcess process;
    // -bbox-layout writes XHTML with nested page, line and word elements carrying boxes, and "-"
    // sends it to standard output.
    process.start(tool, {QStringLiteral("-bbox-layout"), pdf, QStringLiteral("-")});
    // A timeout after 120 s or a nonzero exit code both count as failure, with poppler's stderr in
    // the message.
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        ADD_FAILURE() << "pdftotext failed on " << pdf.toStdString() << ": "
                      << process.readAllStandardError().toStdString();
        return std::nullopt;
    }

    QVector<PrintedPage> pages;
    QXmlStreamReader xml(process.readAllStandardOutput());
    // The line currently open, so that words are appended to it; it is reset at the end of each
    // line, so words outside a line are dropped.
    PrintedLine* line = nullptr;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto attr = [&](const char* name) {
                return xml.attributes().value(QLatin1String(name)).toDouble();
            };
            if (xml.name() == QLatin1String("page")) {
                pages.append(PrintedPage{attr("width"), attr("height"), {}});
            } else if (xml.name() == QLatin1String("line") && !pages.isEmpty()) {
                pages.last().lines.append(PrintedLine{attr("xMin"), attr("yMin"), attr("yMax"), QString()});
                line = &pages.last().lines.last();
            } else if (xml.name() == QLatin1String("word") && line) {
                // readElementText consumes everything up to the word's end tag, so the loop never
                // sees that end element.
                const QString word = xml.readElementText();
                // Words are joined with single spaces, so runs of spaces in the printout collapse;
                // the footer check uses simplified() for that reason.
                line->text += (line->text.isEmpty() ? QString() : QStringLiteral(" ")) + word;
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("line")) {
            line = nullptr;
        }
    }
    // atEnd also turns true on a parse error, so the error has to be checked after the loop.
    if (xml.hasError()) {
        ADD_FAILURE() << "unreadable pdftotext output: " << xml.errorString().toStdString();
        return std::nullopt;
    }
    // Poppler emits lines block by block; sorting by top puts lines[i] in reading order, from top
    // to bottom.
    for (PrintedPage& page : pages)
        std::sort(page.lines.begin(), page.lines.end(),
                  [](const PrintedLine& a, const PrintedLine& b) { return a.top < b.top; });
    return pages;
}

// The title a PDF carries: the name of the print job that made it.
QString PdfTitle(const QString& pdf)
{
    QProcess process;
    process.start(QStringLiteral("pdfinfo"), {pdf});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << "pdfinfo failed on " << pdf.toStdString();
        return QString();
    }
    // Returns the text after the six-character "Title:" label, trimmed, or an empty string if
    // pdfinfo prints no title.
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Title:")))
            return line.mid(6).trimmed();
    return QString();
}

// The printed row of a line: 0 for the first row of a page, counted in line spacings.
int RowOf(const PrintedLine& line)
{
    // poppler's box is the font's ascent and descent around the baseline; its
    // middle sits in the middle of the character cell.
    const double middle = (line.top + line.bottom) / 2;
    // Row 0's cell starts at 24 pt, so its middle is 24 + 5.4 = 29.4, and (29.4 - 5.4) / 12 - 2
    // gives 0; row 3's middle is 65.4, giving 60 / 12 - 2 = 3.
    const double row = (middle - CellPoints / 2) / SpacingPoints - 2; // the first row is 200 units down
    // Allows 0.15 of a spacing (1.8 pt) of drift, reports anything further off, and rounds either
    // way.
    EXPECT_NEAR(row, std::round(row), 0.15) << "off the grid: " << line.text.toStdString();
    return int(std::round(row));
}

class HistoryCommandsTest : public ::testing::Test
{
protected:
    // The language must be loaded before any GetText call, and the history folder must exist
    // because most tests write into it.
    void SetUp() override
    {
        translation.LoadLanguage();
        QDir().mkpath(folder);
    }

    QString historyFile() const { return folder + QStringLiteral("/history.txt"); }

    // A print dialog that the user confirms after choosing a PDF file and a paper.
    void ChoosePdfPrinter(QPageSize::PageSizeId paper,
                          QPageLayout::Orientation orientation = QPageLayout::Portrait)
    {
        // Each call queues one more callback, so loops that print several times queue one per
        // print. Paper and orientation are captured by value, so the callback stays valid after
        // this call returns.
        prompter.printers.push_back([this, paper, orientation](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            printer.setPageSize(QPageSize(paper));
            printer.setPageOrientation(orientation);
            return true;
        });
    }

    // Gives an empty vector when ReadPdf failed, so later page-count assertions fail with a
    // message instead of dereferencing an empty optional.
    QVector<PrintedPage> Printed()
    {
        auto pages = ReadPdf(pdf);
        return pages ? *pages : QVector<PrintedPage>();
    }

    // Members are built in declaration order: env comes before the paths that call env.path, and
    // prompter and translation come before commands, which is built from them.
    TestEnvironment env;
    CTranslation translation;
    ScriptedPrompter prompter;
    const QString folder = env.path(QStringLiteral("history"));
    const QString pdf = env.path(QStringLiteral("printout.pdf"));
    HistoryCommands commands{prompter, translation, nullptr};
    PowerClass config;
};

} // namespace

TEST_F(HistoryCommandsTest, ShowHandsTheHistoryFileToTheDesktop)
{
    // An empty folder falls back to history.txt in the program folder; both calls open file URLs
    // without showing any message.
    commands.ShowHistory(folder);
    commands.ShowHistory(QString());
    ASSERT_EQ(prompter.opened.size(), 2);
    EXPECT_EQ(prompter.opened[0], QUrl::fromLocalFile(historyFile()));
    EXPECT_EQ(prompter.opened[1], QUrl::fromLocalFile(env.programFolder() + QStringLiteral("/history.txt")));
    EXPECT_TRUE(prompter.messageTexts().isEmpty());
}

TEST_F(HistoryCommandsTest, ClearAnsweredNoLeavesTheFileAlone)
{
    // The last line has no line end, so any rewrite of the file, even one that only normalises
    // endings, would show up in the comparison.
    const QByteArray before =
        "Quillbrix Tandemweaver History File\r\n===\r\n\r\nan entry\r\nlast line without end";
    env.writeFile(QStringLiteral("history/history.txt"), before);
    prompter.answers.push_back(ScriptedPrompter::Answer::No);

    commands.ClearHistory(folder);

    EXPECT_EQ(TestEnvironment::readFile(historyFile()), before);
    // The confirmation is exactly one question with text 510, caption 5 and No as its default
    // button.
    ASSERT_EQ(prompter.asked.size(), 1u);
    const auto& question = prompter.asked[0];
    EXPECT_EQ(question.text, translation.GetText(510));
    EXPECT_EQ(question.caption, translation.GetText(5));
    EXPECT_EQ(question.icon, Prompter::Icon::Question);
    EXPECT_EQ(question.buttons, Prompter::Buttons::YesNoDefaultNo);
}

TEST_F(HistoryCommandsTest, ClearAnsweredYesLeavesTheHeaderAloneAndSaysSo)
{
    struct Case
    {
        const char* name;
        std::optional<QByteArray> content; // nullopt: no history file yet
    };
    // Content that is binary, a single 1 MiB line, or missing entirely: after a Yes, each must
    // leave exactly the header bytes as the only file in the folder.
    const Case cases[] = {
        {"entries", QByteArray("Quillbrix Tandemweaver History File\r\n\r\n---\r\nNew synchronization\r\n")},
        {"binary junk", QByteArray("\x00\x1a\xff\r\r\n\x80", 7)},
        {"megabyte line", QByteArray(1 << 20, 'x')},
        {"no file yet", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first makes the "no file yet" case really start without one, whatever
        // the previous case wrote.
        QFile::remove(historyFile());
        if (c.content)
            env.writeFile(QStringLiteral("history/history.txt"), *c.content);
        // The recorded questions are reset and a single Yes is scripted for each case, so asked[1]
        // always belongs to this case.
        prompter.asked.clear();
        prompter.answers = {ScriptedPrompter::Answer::Yes};

        commands.ClearHistory(folder);

        EXPECT_EQ(TestEnvironment::readFile(historyFile()), ClearedBytes);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("history.txt")});
        // Two prompts: the confirmation question, then the message 520 with only an Ok button.
        ASSERT_EQ(prompter.asked.size(), 2u);
        EXPECT_EQ(prompter.asked[1].text, translation.GetText(520));
        EXPECT_EQ(prompter.asked[1].caption, translation.GetText(5));
        EXPECT_EQ(prompter.asked[1].buttons, Prompter::Buttons::Ok);
    }
}

TEST_F(HistoryCommandsTest, ClearIntoAMissingFolderFailsBeforeTheConfirmation)
{
    prompter.answers.push_back(ScriptedPrompter::Answer::Yes);
    // The question 510 is still asked and answered Yes, but writing into the missing folder throws
    // FileError before message 520 can appear, and the folder is not created.
    EXPECT_THROW(commands.ClearHistory(env.path(QStringLiteral("gone/away"))), FileError);
    EXPECT_EQ(prompter.messageTexts(), QStringList{translation.GetText(510)});
    EXPECT_FALSE(QFile::exists(env.path(QStringLiteral("gone"))));
}

TEST_F(HistoryCommandsTest, PrintsTheHistoryFollowedByTheDatedFooter)
{
    env.writeFile(QStringLiteral("history/history.txt"),
                  ClearedBytes + "2024-05-06 07:08 Copied file from /a/x.txt to /b/x.txt\r\nlast");
    ChoosePdfPrinter(QPageSize::A4);
    // The timestamps are taken before and after the call, so the footer matches one of them even
    // if the minute changes during printing.
    const QString before = HistoryTimestamp();

    ASSERT_TRUE(commands.PrintHistory(config, folder));

    const QString after = HistoryTimestamp();
    const QString footerFormat = translation.GetText(610);
    ASSERT_TRUE(footerFormat.contains(QStringLiteral("%s")));
    EXPECT_EQ(config.m_printLines.mid(0, 5),
              (QStringList{QStringLiteral("Quillbrix Tandemweaver History File"),
                           QStringLiteral("==================================="), QString(),
                           QStringLiteral("2024-05-06 07:08 Copied file from /a/x.txt to /b/x.txt"),
                           QStringLiteral("last")}));
    // Five file lines (the header's two text lines, the blank after them, the entry and "last"),
    // then two empty lines and the footer.
    ASSERT_EQ(config.m_printLines.size(), 8);
    EXPECT_EQ(config.m_printLines[5], QString());
    EXPECT_EQ(config.m_printLines[6], QString());
    const QString footer = config.m_printLines[7];
    EXPECT_TRUE(footer == QString(footerFormat).replace(QStringLiteral("%s"), before) ||
                footer == QString(footerFormat).replace(QStringLiteral("%s"), after))
        << footer.toStdString();
    EXPECT_TRUE(prompter.messageTexts().isEmpty());

    const auto pages = Printed();
    ASSERT_EQ(pages.size(), 1);
    const auto& lines = pages[0].lines;
    // pdftotext reports no line for an empty row, so eight printed lines appear as five text
    // lines; the gaps show up in their row numbers.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0].text, QStringLiteral("Quillbrix Tandemweaver History File"));
    EXPECT_EQ(RowOf(lines[0]), 0);
    EXPECT_EQ(RowOf(lines[1]), 1);
    EXPECT_EQ(lines[2].text, QStringLiteral("2024-05-06 07:08 Copied file from /a/x.txt to /b/x.txt"));
    EXPECT_EQ(RowOf(lines[2]), 3); // the empty third line keeps its row
    EXPECT_EQ(RowOf(lines[3]), 4);
    EXPECT_EQ(lines[4].text, footer.simplified());
    EXPECT_EQ(RowOf(lines[4]), 7); // two empty lines before the footer
    for (const auto& line : lines) {
        EXPECT_NEAR(line.x, LeftPoints, 1.0) << line.text.toStdString();
        EXPECT_NEAR(line.bottom - line.top, CellPoints, 0.5)
            << "character cell of " << line.text.toStdString();
    }
    // The print job's name becomes the PDF title.
    EXPECT_EQ(PdfTitle(pdf), QStringLiteral("Printing Screen"));
}

TEST_F(HistoryCommandsTest, SixtyLinesBreakThePageBeforeTheSixtieth)
{
    for (int i = 1; i <= 60; ++i)
        config.m_printLines << QStringLiteral("line %1").arg(i, 2, 10, QLatin1Char('0'));
    ChoosePdfPrinter(QPageSize::A4);

    ASSERT_TRUE(PrintLines(config, prompter, nullptr));

    const auto pages = Printed();
    ASSERT_EQ(pages.size(), 2);
    ASSERT_EQ(pages[0].lines.size(), 59);
    for (int i = 0; i < 59; ++i) {
        EXPECT_EQ(pages[0].lines[i].text, QStringLiteral("line %1").arg(i + 1, 2, 10, QLatin1Char('0')));
        EXPECT_EQ(RowOf(pages[0].lines[i]), i);
    }
    ASSERT_EQ(pages[1].lines.size(), 1);
    EXPECT_EQ(pages[1].lines[0].text, QStringLiteral("line 60"));
    EXPECT_EQ(RowOf(pages[1].lines[0]), 0);
    EXPECT_NEAR(pages[1].lines[0].x, LeftPoints, 1.0);
}

TEST_F(HistoryCommandsTest, LongLinesArePrintedInPiecesOfEightyFourCharacters)
{
    // 84 + 84 + 32 = 200 characters, which print as three pieces on rows 1, 2 and 3.
    const QString long200 =
        QString(84, QLatin1Char('A')) + QString(84, QLatin1Char('B')) + QString(32, QLatin1Char('C'));
    config.m_printLines << QStringLiteral("before") << long200 << QStringLiteral("after") << QString()
                        << QString(84, QLatin1Char('D')) << QStringLiteral("end");
    ChoosePdfPrinter(QPageSize::A4);

    ASSERT_TRUE(PrintLines(config, prompter, nullptr));

    const auto pages = Printed();
    ASSERT_EQ(pages.size(), 1);
    const auto& lines = pages[0].lines;
    const QStringList texts{QStringLiteral("before"),      QString(84, QLatin1Char('A')),
                            QString(84, QLatin1Char('B')), QString(32, QLatin1Char('C')),
                            QStringLiteral("after"),       QString(84, QLatin1Char('D')),
                            QStringLiteral("end")};
    // The empty line keeps row 5 blank; the line of exactly 84 Ds stays one piece with no empty
    // piece after it, so "end" lands on row 7.
    const int rows[] = {0, 1, 2, 3, 4, 6, 7};
    ASSERT_EQ(lines.size(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(lines[i].text, texts[i]);
        EXPECT_EQ(RowOf(lines[i]), rows[i]) << texts[i].toStdString();
        EXPECT_NEAR(lines[i].x, LeftPoints, 1.0);
    }
}

TEST_F(HistoryCommandsTest, APageHoldsNoRowBelowTheBreakEvenInsideALongLine)
{
    // 58 rows fill the page down to offset 5700; a line of four pieces starts
    // at 5800 and goes on at the top of the next page instead of running off
    // the bottom of the paper.
    for (int i = 1; i <= 58; ++i)
        config.m_printLines << QStringLiteral("row %1").arg(i);
    config.m_printLines << QString(84, QLatin1Char('P')) + QString(84, QLatin1Char('Q')) +
                               QString(84, QLatin1Char('R')) + QString(48, QLatin1Char('S'))
                        << QStringLiteral("after");
    ChoosePdfPrinter(QPageSize::A4);

    ASSERT_TRUE(PrintLines(config, prompter, nullptr));

    const auto pages = Printed();
    ASSERT_EQ(pages.size(), 2);
    ASSERT_EQ(pages[0].lines.size(), 59);
    // Only the P piece fits on row 58; Q, R, S and "after" take rows 0 to 3 of the second page.
    EXPECT_EQ(pages[0].lines[58].text, QString(84, QLatin1Char('P')));
    EXPECT_EQ(RowOf(pages[0].lines[58]), 58);
    ASSERT_EQ(pages[1].lines.size(), 4);
    EXPECT_EQ(pages[1].lines[0].text, QString(84, QLatin1Char('Q')));
    EXPECT_EQ(pages[1].lines[2].text, QString(48, QLatin1Char('S')));
    EXPECT_EQ(pages[1].lines[3].text, QStringLiteral("after"));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(RowOf(pages[1].lines[i]), i);
}

TEST_F(HistoryCommandsTest, AHugeLineFillsPageAfterPage)
{
    config.m_printLines << QString(100000, QLatin1Char('x'));
    ChoosePdfPrinter(QPageSize::A4);

    ASSERT_TRUE(PrintLines(config, prompter, nullptr));

    // 1191 pieces, 59 rows to a page.
    const auto pages = Printed();
    // 20 full pages hold 1180 pieces, leaving 11 for the 21st; the last piece is 100000 - 99960 =
    // 40 characters long.
    ASSERT_EQ(pages.size(), 21);
    EXPECT_EQ(pages[0].lines.size(), 59);
    EXPECT_EQ(pages[20].lines.size(), 1191 - 20 * 59);
    EXPECT_EQ(pages[20].lines.last().text, QString(100000 - 1190 * 84, QLatin1Char('x')));
}

TEST_F(HistoryCommandsTest, PrintsOnA4PortraitFromA4OrLetter)
{
    struct Case
    {
        QPageSize::PageSizeId paper;
        QPageLayout::Orientation orientation;
    };
    const Case cases[] = {{QPageSize::A4, QPageLayout::Portrait},
                          {QPageSize::Letter, QPageLayout::Portrait},
                          {QPageSize::Letter, QPageLayout::Landscape},
                          {QPageSize::A4, QPageLayout::Landscape}};
    // Every case must produce an A4 portrait page, so both Letter and landscape choices are turned
    // into A4 portrait.
    config.m_printLines << QStringLiteral("one line");
    for (const Case& c : cases) {
        SCOPED_TRACE(QPageSize::name(c.paper).toStdString() +
                     (c.orientation == QPageLayout::Portrait ? " portrait" : " landscape"));
        // The previous case's PDF is removed so each case reads back only its own output.
        QFile::remove(pdf);
        ChoosePdfPrinter(c.paper, c.orientation);

        ASSERT_TRUE(PrintLines(config, prompter, nullptr));

        const auto pages = Printed();
        ASSERT_EQ(pages.size(), 1);
        EXPECT_NEAR(pages[0].width, A4Points.width(), 1.0);
        EXPECT_NEAR(pages[0].height, A4Points.height(), 1.0);
        ASSERT_EQ(pages[0].lines.size(), 1);
        EXPECT_EQ(RowOf(pages[0].lines[0]), 0);
    }
    EXPECT_TRUE(prompter.messageTexts().isEmpty());
}

TEST_F(HistoryCommandsTest, OtherPapersAreRefusedInEnglishThenTheHistoryIsNotPrinted)
{
    env.writeFile(QStringLiteral("history/history.txt"), ClearedBytes);
    for (QPageSize::PageSizeId paper : {QPageSize::Legal, QPageSize::A5, QPageSize::A3}) {
        SCOPED_TRACE(QPageSize::name(paper).toStdString());
        prompter.asked.clear();
        ChoosePdfPrinter(paper);

        // Legal, A5 and A3 are refused after the dialog, and no PDF file is created.
        EXPECT_FALSE(commands.PrintHistory(config, folder));

        ASSERT_EQ(prompter.asked.size(), 3u); // the print dialog, then two messages
        EXPECT_EQ(prompter.asked[0].kind, QStringLiteral("printer"));
        EXPECT_EQ(prompter.asked[1].text, PaperMessage);
        EXPECT_EQ(prompter.asked[1].caption, PaperCaption);
        EXPECT_EQ(prompter.asked[1].buttons, Prompter::Buttons::Ok);
        EXPECT_EQ(prompter.asked[2].text, translation.GetText(620));
        EXPECT_EQ(prompter.asked[2].caption, translation.GetText(5));
        EXPECT_FALSE(QFile::exists(pdf));
    }
}

TEST_F(HistoryCommandsTest, ACancelledPrintDialogPrintsNothing)
{
    env.writeFile(QStringLiteral("history/history.txt"), ClearedBytes);
    // The callback sets a PDF file and returns false, standing for a cancelled dialog; only
    // message 620 follows, and nothing is written.
    prompter.printers.push_back([this](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return false;
    });

    EXPECT_FALSE(commands.PrintHistory(config, folder));

    EXPECT_EQ(prompter.messageTexts(), QStringList{translation.GetText(620)});
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(HistoryCommandsTest, AJobThatCannotStartIsReportedAsNotPrinted)
{
    env.writeFile(QStringLiteral("history/history.txt"), ClearedBytes);
    prompter.printers.push_back([this](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        // The output file lies in a folder that does not exist, so the job cannot start even
        // though the dialog was confirmed.
        printer.setOutputFileName(env.path(QStringLiteral("no/such/folder/printout.pdf")));
        printer.setPageSize(QPageSize(QPageSize::A4));
        return true;
    });

    EXPECT_FALSE(commands.PrintHistory(config, folder));

    EXPECT_EQ(prompter.messageTexts(), QStringList{translation.GetText(620)});
}

TEST_F(HistoryCommandsTest, AMissingHistoryFileFailsBeforeTheDialog)
{
    // Without a history file, FileError comes before any prompt, and the print lines stay empty.
    EXPECT_THROW(commands.PrintHistory(config, folder), FileError);
    EXPECT_TRUE(prompter.asked.empty());
    EXPECT_TRUE(config.m_printLines.isEmpty());
}

TEST_F(HistoryCommandsTest, AHistoryFileOfJunkStillPrints)
{
    // The length is passed explicitly because the literal contains NUL bytes.
    QByteArray junk("\x00\x01\x02\r\r\xff\xfe\tline\r\n\x80\x81", 16);
    junk += QByteArray(20000, '\xe9') + "\n\x1a after the end of file";
    env.writeFile(QStringLiteral("history/history.txt"), junk);
    ChoosePdfPrinter(QPageSize::Letter);

    EXPECT_TRUE(commands.PrintHistory(config, folder));

    // The text after the \x1a byte must never reach the print lines.
    EXPECT_FALSE(config.m_printLines.join(QString()).contains(QStringLiteral("after the end")));
    const auto pages = Printed();
    // 243 rows at 59 to a page need five pages.
    EXPECT_EQ(pages.size(), 5); // 1 + 239 + 3 rows
}

TEST_F(HistoryCommandsTest, TheFooterFormatTakesOnlyItsOneString)
{
    // A language file is outside our control: a format with other printf
    // sequences must print them as they stand.
    const QString languageFile = env.programFolder() + QStringLiteral("/Tandemweavertrl.ini");
    QByteArray content = TestEnvironment::readFile(languageFile);
    const QByteArray section = translation.SectionTag().toLatin1() + "\r\n";
    const qsizetype at = content.indexOf(section);
    ASSERT_GE(at, 0);
    // Inserted right after the section header. The expected footer replaces only the first %s with
    // the timestamp and turns %% into %, while %d, %n, the second %s and the lone % print as
    // written.
    content.insert(at + section.size(), "00610 %d%% at %s, not %s %n %\r\n");
    QFile file(languageFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    // A fresh CTranslation reads the changed file, and a second HistoryCommands uses it, because
    // the fixture's translation was loaded in SetUp before the file was changed.
    CTranslation changed;
    changed.LoadLanguage();
    HistoryCommands withChanged(prompter, changed, nullptr);
    env.writeFile(QStringLiteral("history/history.txt"), ClearedBytes);
    ChoosePdfPrinter(QPageSize::A4);
    const QString before = HistoryTimestamp();

    ASSERT_TRUE(withChanged.PrintHistory(config, folder));

    const QString after = HistoryTimestamp();
    const QString footer = config.m_printLines.last();
    EXPECT_TRUE(footer == QStringLiteral("%d% at ") + before + QStringLiteral(", not %s %n %") ||
                footer == QStringLiteral("%d% at ") + after + QStringLiteral(", not %s %n %"))
        << footer.toStdString();
}

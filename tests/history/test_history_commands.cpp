// The history commands of the Functions menu: show (on the desktop or in the
// program's own viewer), clear and print.
#include "history/History.h"
#include "history/gui/HistoryCommands.h"
#include "history/gui/HistoryViewer.h"
#include "language/CTranslation.h"
#include "language/TextFill.h"
#include "platform/FileError.h"
#include "settings/PowerClass.h"
#include "support/TestEnvironment.h"
#include "support/gui/ScriptedPrompter.h"
#include "ui/TextViewer.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPageSize>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <sys/stat.h>

#include <cmath>
#include <optional>

using namespace tw;
using twtest::ScriptedPrompter;
using twtest::TestEnvironment;

namespace {

// The exact bytes a cleared history holds: the header and an empty line, each ended by CR LF. The
// clear tests compare the file against it, and other tests use it as the start of a history.
const QByteArray ClearedBytes = "Quillbrix Tandemweaver History File\r\n"
                                "===================================\r\n"
                                "\r\n";
// The paper refusal is compared with fixed English text, not with a translated entry, so it reads
// the same whatever language is loaded.
const QString PaperMessage = QStringLiteral("The paper format you selected is not supported!");
const QString PaperCaption = QStringLiteral("Quillbrix Printing Error");

// The layout in PDF points: 1/600 inch is 72/600 of a point.
constexpr double PointsPerUnit = 72.0 / 600.0;
// 200 units × 0.12 = 24 pt. Every printed row must start this far from the left edge of the paper.
constexpr double LeftPoints = 200 * PointsPerUnit;    // 24 pt
// Rows are 100 units apart, which is 12 pt. RowOf divides by this to turn a position into a row
// number.
constexpr double SpacingPoints = 100 * PointsPerUnit; // 12 pt
// The height of a character cell is 90 units, or 10.8 pt. The print tests compare each box height
// from pdftotext with it.
constexpr double CellPoints = 90 * PointsPerUnit;     // 10.8 pt
// Letter paper in either orientation and A4 landscape must all come out at this A4 portrait size.
const QSizeF A4Points = QPageSize(QPageSize::A4).size(QPageSize::Point);

// One text line as pdftotext reports it: the left edge, the top and bottom of its box, the words
// joined by single spaces, and the right edge.
struct PrintedLine
{
    double x = 0;
    double top = 0;
    double bottom = 0;
    QString text;
    double right = 0;
};

// One page with its size in points. Its lines are sorted by their top edge, so index order is row
// order.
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
    // The path is searched for the tool. When it is missing, the test is marked failed instead of
    // crashing.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty()) {
        ADD_FAILURE() << "pdftotext not found; scripts/install-deps.sh installs poppler-utils";
        return std::nullopt;
    }
    QProcess process;
    process.start(tool, {QStringLiteral("-bbox-layout"), pdf, QStringLiteral("-")});
    // A two-minute limit, because huge printouts can take a while to convert. Both a timeout and a
    // non-zero exit are reported as test failures, with the tool's stderr.
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        ADD_FAILURE() << "pdftotext failed on " << pdf.toStdString() << ": "
                      << process.readAllStandardError().toStdString();
        return std::nullopt;
    }

    QVector<PrintedPage> pages;
    QXmlStreamReader xml(process.readAllStandardOutput());
    // Points at the line whose words are being collected. It is null outside a line element, so
    // words outside any line are skipped.
    PrintedLine* line = nullptr;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto attr = [&](const char* name) {
                return xml.attributes().value(QLatin1String(name)).toDouble();
            };
            if (xml.name() == QLatin1String("page")) {
                // A page element starts a new page with its width and height. Line elements before
                // the first page are skipped by the isEmpty guard.
                pages.append(PrintedPage{attr("width"), attr("height"), {}});
            } else if (xml.name() == QLatin1String("line") && !pages.isEmpty()) {
                pages.last().lines.append(
                    PrintedLine{attr("xMin"), attr("yMin"), attr("yMax"), QString(), attr("xMax")});
                // The pointer is taken after the append and cleared at the line's end tag. No
                // other line is appended while it is in use.
                line = &pages.last().lines.last();
            } else if (xml.name() == QLatin1String("word") && line) {
                const QString word = xml.readElementText();
                // Words are joined with one space, so runs of spaces in the printed text come back
                // as one. The tests compare with simplified() or trimmed() text for this reason.
                line->text += (line->text.isEmpty() ? QString() : QStringLiteral(" ")) + word;
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("line")) {
            line = nullptr;
        }
    }
    // Half-read XML is not passed on as a result; the caller gets nullopt together with a recorded
    // failure.
    if (xml.hasError()) {
        ADD_FAILURE() << "unreadable pdftotext output: " << xml.errorString().toStdString();
        return std::nullopt;
    }
    // The output order is not trusted: sorting by top edge makes index i the i-th row from the
    // top, which the tests rely on.
    for (PrintedPage& page : pages)
        std::sort(page.lines.begin(), page.lines.end(),
                  [](const PrintedLine& a, const PrintedLine& b) { return a.top < b.top; });
    return pages;
}

// The title a PDF carries: the name of the print job that made it.
QString PdfTitle(const QString& pdf)
{
    // pdfinfo is started by name, and its exit code is checked. A failure records a test error and
    // returns an empty title.
    QProcess process;
    process.start(QStringLiteral("pdfinfo"), {pdf});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << "pdfinfo failed on " << pdf.toStdString();
        return QString();
    }
    // Only the Title: field is used. mid(6) skips the six characters "Title:" before trimming.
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
    // Worked example: the first row's cell starts 200 units (24 pt) down, so its middle is at 24 +
    // 5.4 = 29.4. Then (29.4 − 5.4) / 12 − 2 = 0, and each further row adds 1.
    const double row = (middle - CellPoints / 2) / SpacingPoints - 2; // the first row is 200 units down
    // A line more than 0.15 of a row spacing off a whole row counts as a layout fault. It is
    // reported, and the rounded row is still returned.
    EXPECT_NEAR(row, std::round(row), 0.15) << "off the grid: " << line.text.toStdString();
    return int(std::round(row));
}

// The rows of a printed page, without its page number.
QVector<PrintedLine> Body(const PrintedPage& page)
{
    QVector<PrintedLine> body;
    // The page number sits at row PrintRowsPerPage + 2, so keeping rows below PrintRowsPerPage
    // leaves only the text body.
    for (const PrintedLine& line : page.lines)
        if (RowOf(line) < tw::PrintRowsPerPage)
            body.append(line);
    return body;
}

// The page number at the foot of a page: two empty rows below the last row,
// in the middle of the paper.
QString PageNumberOf(const PrintedPage& page)
{
    QString number;
    // Each line at or below the body limit is taken as the page number. The checks say there is
    // only one such line, that it is two rows below the last body row, and that it is centred
    // within 2 pt.
    for (const PrintedLine& line : page.lines) {
        if (RowOf(line) < tw::PrintRowsPerPage)
            continue;
        EXPECT_TRUE(number.isEmpty()) << "a second line below the rows: " << line.text.toStdString();
        EXPECT_EQ(RowOf(line), tw::PrintRowsPerPage + 2);
        EXPECT_NEAR((line.x + line.right) / 2, page.width / 2, 2.0) << line.text.toStdString();
        number = line.text;
    }
    return number;
}

class HistoryCommandsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The language is loaded before each test, because the expected texts come from GetText.
        translation.LoadLanguage();
        // Each test starts with an existing history folder. ClearIntoAMissingFolder passes its own
        // missing path for that reason.
        QDir().mkpath(folder);
    }

    // A viewer a test left open is not the next test's.
    void TearDown() override
    {
        // A history viewer is a top-level window that can outlive the test that opened it.
        // Deleting every TextViewer here keeps ShownViewer from finding a leftover one.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<TextViewer*>(widget))
                delete widget;
    }

    QString historyFile() const { return folder + QStringLiteral("/history.txt"); }

    // A print dialog that the user confirms after choosing a PDF file and a paper.
    void ChoosePdfPrinter(QPageSize::PageSizeId paper,
                          QPageLayout::Orientation orientation = QPageLayout::Portrait)
    {
        // The prompter replays one callback per print dialog. Returning true stands for the user
        // confirming. The callback points the job at the test's PDF file with the chosen paper and
        // orientation.
        prompter.printers.push_back([this, paper, orientation](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            printer.setPageSize(QPageSize(paper));
            printer.setPageOrientation(orientation);
            return true;
        });
    }

    QVector<PrintedPage> Printed()
    {
        auto pages = ReadPdf(pdf);
        // When reading fails, an empty list is returned; the failure is already recorded. The size
        // assertions that follow then stop the test.
        return pages ? *pages : QVector<PrintedPage>();
    }

    // Every page carries its number out of how many there are.
    void ExpectPageNumbers(const QVector<PrintedPage>& pages)
    {
        // Expected text for page i: translation 1049 filled with i + 1 and the page count, for
        // example "1" and "2" on the first of two pages.
        for (int i = 0; i < pages.size(); ++i)
            EXPECT_EQ(
                PageNumberOf(pages[i]),
                FillText(translation.GetText(1049), {QString::number(i + 1), QString::number(pages.size())}));
    }

    bool PrintPdf()
    {
        // Prints config.m_printLines straight away with the job name history.txt. The tests fill
        // m_printLines themselves and so skip reading a history file.
        return PrintLines(config, prompter, nullptr, QStringLiteral("history.txt"),
                          translation.GetText(1049));
    }

    // The program's own history viewer, when one is shown.
    TextViewer* ShownViewer() const
    {
        // Only a visible TextViewer with the object name HistoryViewer counts, so a viewer that is
        // closed but not yet deleted is not returned.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* viewer = qobject_cast<TextViewer*>(widget);
                viewer && viewer->objectName() == QLatin1String("HistoryViewer") && viewer->isVisible())
                return viewer;
        return nullptr;
    }

    // Members are built in declaration order. env must come before folder and pdf, which take
    // their paths from it, and prompter and translation must come before commands, which is built
    // from them.
    TestEnvironment env;
    CTranslation translation;
    ScriptedPrompter prompter;
    const QString folder = env.path(QStringLiteral("history"));
    const QString pdf = env.path(QStringLiteral("printout.pdf"));
    HistoryCommands commands{prompter, translation, nullptr};
    // Collects the lines that PrintHistory has assembled, in m_printLines. Tests check it, or fill
    // it before calling PrintPdf.
    PowerClass config;
};

} // namespace

TEST_F(HistoryCommandsTest, ShowHandsTheHistoryFileToTheDesktop)
{
    commands.ShowHistory(folder);
    // An empty folder falls back to history.txt in the program folder, as the second URL shows.
    commands.ShowHistory(QString());
    ASSERT_EQ(prompter.opened.size(), 2);
    EXPECT_EQ(prompter.opened[0], QUrl::fromLocalFile(historyFile()));
    EXPECT_EQ(prompter.opened[1], QUrl::fromLocalFile(env.programFolder() + QStringLiteral("/history.txt")));
    EXPECT_TRUE(prompter.messageTexts().isEmpty());
}

TEST_F(HistoryCommandsTest, WhenTheDesktopCannotOpenItTheHistoryIsShownInAViewerOfOurOwn)
{
    // Latin-1 as the history is written, one line in UTF-8 as the writer puts
    // a name Latin-1 cannot hold.
    env.writeFile(QStringLiteral("history/history.txt"),
                  ClearedBytes + "\r\n---\r\nNew synchronization process started on 2024-05-06 07:08\r\n"
                                 "Copied file from /a/caf\xe9.txt to /b/caf\xe9.txt\r\n"
                                 "Copied file from /a/\xe2\x82\xac.txt to /b/\xe2\x82\xac.txt\r\n");
    // The next desktop open fails for lack of an application for text/plain. That failure is what
    // makes ShowHistory fall back to its own viewer.
    prompter.desktop.push_back({DesktopOpen::Failure::NoApplication, QStringLiteral("text/plain")});

    commands.ShowHistory(folder);

    // The desktop is asked exactly once. The viewer opens without a further question.
    EXPECT_TRUE(prompter.asked.size() == 1u && prompter.asked[0].kind == QLatin1String("url"));
    TextViewer* viewer = ShownViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_FALSE(viewer->isModal());
    EXPECT_EQ(viewer->windowTitle(), translation.GetText(735));
    auto* text = qobject_cast<QPlainTextEdit*>(viewer->Content());
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    // CR LF becomes LF and the final line ending is dropped. Each line is decoded on its own, as
    // the Latin-1 and UTF-8 lines give the expected names.
    EXPECT_EQ(
        text->toPlainText(),
        QStringLiteral("Quillbrix Tandemweaver History File\n===================================\n\n\n---\n"
                       "New synchronization process started on 2024-05-06 07:08\n") +
            QString::fromUtf8("Copied file from /a/caf\xc3\xa9.txt to /b/caf\xc3\xa9.txt\n"
                              "Copied file from /a/\xe2\x82\xac.txt to /b/\xe2\x82\xac.txt"));
    // Why the desktop did not open it, with the path to copy.
    const QString note = viewer->Note()->text();
    EXPECT_TRUE(note.contains(historyFile())) << note.toStdString();
    EXPECT_TRUE(note.contains(FillText(translation.GetText(1043), {QStringLiteral("text/plain")})))
        << note.toStdString();
    EXPECT_EQ(viewer->CopyPathButton()->text(), translation.GetText(1041));
    // The clipboard is cleared first, so the check below proves that the button put the path
    // there.
    QGuiApplication::clipboard()->clear();
    viewer->CopyPathButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), historyFile());

    // Asked again, the one viewer shows the file as it is now.
    env.writeFile(QStringLiteral("history/history.txt"), ClearedBytes);
    prompter.desktop.push_back({DesktopOpen::Failure::Refused, QString()});
    // A second ShowHistory re-reads the file into the same viewer. The second ClearedBytes line
    // ending is the last one, so it is dropped and the text ends in one newline.
    commands.ShowHistory(folder);
    viewer = ShownViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(qobject_cast<QPlainTextEdit*>(viewer->Content())->toPlainText(),
              QStringLiteral("Quillbrix Tandemweaver History File\n===================================\n"));
    EXPECT_TRUE(viewer->Note()->text().contains(translation.GetText(1045)));
    viewer->CloseButton()->click();
    // Runs the pending deleteLater deletions, so the closed viewer is gone before the final check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ShownViewer(), nullptr);
}

TEST_F(HistoryCommandsTest, AHistoryThatCannotBeReadIsNamedWithItsReasonAndItsPathCanBeCopied)
{
    const QString missing = historyFile();
    // Choice index 0 is Copy Path (text 1041) and 1 is Close (text 1042), as the check on
    // asked.choices shows. Close runs first to prove that it leaves the clipboard alone.
    for (const int choice : {1, 0}) { // Close, then Copy Path
        SCOPED_TRACE(choice);
        prompter.asked.clear();
        // A known value on the clipboard tells whether the dialog replaced it.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        prompter.desktop.push_back(
            {DesktopOpen::Failure::Unreachable, QStringLiteral("No such file or directory")});
        prompter.choices.push_back(choice);

        commands.ShowHistory(folder);

        // asked[0] is the failed desktop open and asked[1] is the choice dialog. The dialog names
        // the path and the system's reason through text 961.
        ASSERT_EQ(prompter.asked.size(), 2u);
        const auto& asked = prompter.asked[1];
        EXPECT_EQ(asked.kind, QStringLiteral("choice"));
        EXPECT_TRUE(asked.text.contains(FillText(translation.GetText(1040), {missing})))
            << asked.text.toStdString();
        EXPECT_TRUE(asked.text.contains(
            FillText(translation.GetText(961), {QStringLiteral("No such file or directory")})))
            << asked.text.toStdString();
        EXPECT_EQ(asked.choices, QStringList({translation.GetText(1041), translation.GetText(1042)}));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), choice == 0 ? missing : QStringLiteral("before"));
        EXPECT_EQ(ShownViewer(), nullptr);
    }
}

TEST_F(HistoryCommandsTest, TheViewerReadsAnyFileWithoutHangingOrLosingItsNewestLines)
{
    struct Case
    {
        const char* name;
        QByteArray content;
        qint64 limit;
        QString expected;
        bool cut;
    };
    // U+FFFD, the Unicode replacement character, which is how control characters other than tab
    // show up in the viewer.
    const QString replaced(QChar(0xFFFD));
    // Each case gives file bytes, a byte limit, the text to show, and whether the start was cut.
    // In "longer than the limit", 12 bytes reach back into "middle\r\n", so only the whole line
    // "newest" is kept.
    const Case cases[] = {
        {"CR LF and LF lines", "one\r\ntwo\nthree", 100, QStringLiteral("one\ntwo\nthree"), false},
        {"control characters made visible",
         QByteArray("a\x00"
                    "b\x07\tc\r\x7f\n",
                    9),
         100,
         QStringLiteral("a") + replaced + QStringLiteral("b") + replaced + QStringLiteral("\tc") + replaced +
             replaced,
         false},
        {"0x1A ends the file as for every reader", "kept\r\n\x1a after", 100, QStringLiteral("kept"), false},
        {"longer than the limit: the newest whole lines", "old line\r\nmiddle\r\nnewest\r\n", 12,
         QStringLiteral("newest"), true},
        {"one line longer than the limit", QByteArray(50, 'x'), 10, QString(), true},
        {"an overlong line is cut", QByteArray(5000, 'y') + "\nshort", 10000,
         QString(4096, QLatin1Char('y')) + QChar(0x2026) + QStringLiteral("\nshort"), false},
        {"empty", QByteArray(), 100, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.writeFile(QStringLiteral("history/history.txt"), c.content);
        // The limit is the number of bytes read from the end of the file. When only part of the
        // file fits, view.cut is true.
        const HistoryView view = ReadHistoryForView(historyFile(), c.limit);
        EXPECT_TRUE(view.error.isEmpty()) << view.error.toStdString();
        EXPECT_EQ(view.text, c.expected);
        EXPECT_EQ(view.cut, c.cut);
    }

    // What cannot be read says why, and a pipe is not waited on.
    QFile::remove(historyFile());
    EXPECT_FALSE(ReadHistoryForView(historyFile()).error.isEmpty());
    // A FIFO with no writer would block a plain open. The reader must return an error instead, and
    // PrintHistory must throw FileError.
    ASSERT_EQ(::mkfifo(QFile::encodeName(historyFile()).constData(), 0600), 0);
    EXPECT_FALSE(ReadHistoryForView(historyFile()).error.isEmpty());
    EXPECT_THROW(commands.PrintHistory(config, folder), FileError);
    QFile::remove(historyFile());
    // A directory where the file should be must also give an error, not empty text.
    QDir().mkpath(historyFile());
    EXPECT_FALSE(ReadHistoryForView(historyFile()).error.isEmpty());
}

TEST(PrintLineBreaks, ALineBreaksAfterASeparatorOrASpaceAndNeverInsideAName)
{
    struct Case
    {
        const char* name;
        QString line;
        qsizetype width;
        QStringList pieces;
    };
    // 30 characters with no separator, so it can only be cut at the width: 12 + 12 + 6.
    const QString longName(30, QLatin1Char('n'));
    const QString pair = QString::fromUtf8("\xf0\x9f\x98\x80"); // one character, two UTF-16 units
    // In "after the last separator that fits" at width 12, "/tmp/gui-walk/" is 14 characters, so
    // the break falls after "/tmp/". "gui-walk/" (9) then fits on the next piece.
    const Case cases[] = {
        {"fits", QStringLiteral("/tmp/a b"), 10, {QStringLiteral("/tmp/a b")}},
        {"exactly the width", QStringLiteral("0123456789"), 10, {QStringLiteral("0123456789")}},
        {"empty", QString(), 10, {QString()}},
        {"after the last separator that fits",
         QStringLiteral("/tmp/gui-walk/x.txt"),
         12,
         {QStringLiteral("/tmp/"), QStringLiteral("gui-walk/"), QStringLiteral("x.txt")}},
        {"after a space",
         QStringLiteral("Copied file from /a to /b"),
         14,
         {QStringLiteral("Copied file "), QStringLiteral("from /a to /b")}},
        {"a separator later than a space wins",
         QStringLiteral("to /tmp/abcdefgh"),
         9,
         {QStringLiteral("to /tmp/"), QStringLiteral("abcdefgh")}},
        {"a name longer than a line is cut at the width",
         longName,
         12,
         {longName.left(12), longName.mid(12, 12), longName.mid(24)}},
        {"a long name after a short start",
         QStringLiteral("to /") + longName,
         12,
         {QStringLiteral("to /"), longName.left(12), longName.mid(12, 12), longName.mid(24)}},
        {"a surrogate pair is not split",
         QStringLiteral("abcd") + pair + QStringLiteral("ef"),
         5,
         {QStringLiteral("abcd"), pair + QStringLiteral("ef")}},
        {"a backslash is part of a name on this system",
         QStringLiteral("a\\bcdefghij"),
         6,
         {QStringLiteral("a\\bcde"), QStringLiteral("fghij")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each piece must be at most width UTF-16 units long. Joining the pieces must give back
        // the line, so breaking neither drops nor adds characters.
        const QStringList pieces = BreakPrintLine(c.line, c.width);
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_EQ(pieces.join(QString()), c.line);
        for (const QString& piece : pieces)
            EXPECT_LE(piece.size(), c.width);
    }
}

TEST(PrintLineBreaks, PagesHoldFiftyNineRowsAndAnEmptyListIsOneEmptyPage)
{
    // An empty line list still yields one page, so printing nothing gives a page with only its
    // number.
    EXPECT_EQ(PrintPages({}), QList<QStringList>({QStringList()}));
    QStringList lines;
    for (int i = 0; i < PrintRowsPerPage; ++i)
        lines << QString::number(i);
    EXPECT_EQ(PrintPages(lines).size(), 1);
    // An 85-character line splits into 84 characters and one. As row 60, it must start the second
    // page whole, not part on each page.
    lines << QString(PrintCharactersPerLine + 1, QLatin1Char('z'));
    const QList<QStringList> pages = PrintPages(lines);
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages[1],
              QStringList({QString(PrintCharactersPerLine, QLatin1Char('z')), QStringLiteral("z")}));
}

TEST_F(HistoryCommandsTest, ClearAnsweredNoLeavesTheFileAlone)
{
    const QByteArray before =
        "Quillbrix Tandemweaver History File\r\n===\r\n\r\nan entry\r\nlast line without end";
    env.writeFile(QStringLiteral("history/history.txt"), before);
    // The scripted No answers the confirmation. The file must stay byte for byte, including the
    // last line without a line ending.
    prompter.answers.push_back(ScriptedPrompter::Answer::No);

    commands.ClearHistory(folder);

    EXPECT_EQ(TestEnvironment::readFile(historyFile()), before);
    ASSERT_EQ(prompter.asked.size(), 1u);
    const auto& question = prompter.asked[0];
    EXPECT_EQ(question.text, translation.GetText(510));
    EXPECT_EQ(question.caption, translation.GetText(5));
    EXPECT_EQ(question.icon, Prompter::Icon::Question);
    // The question defaults to No, so an accidental Enter does not wipe the history.
    EXPECT_EQ(question.buttons, Prompter::Buttons::YesNoDefaultNo);
}

TEST_F(HistoryCommandsTest, ClearAnsweredYesLeavesTheHeaderAloneAndSaysSo)
{
    struct Case
    {
        const char* name;
        std::optional<QByteArray> content; // nullopt: no history file yet
    };
    const Case cases[] = {
        {"entries", QByteArray("Quillbrix Tandemweaver History File\r\n\r\n---\r\nNew synchronization\r\n")},
        {"binary junk", QByteArray("\x00\x1a\xff\r\r\n\x80", 7)},
        {"megabyte line", QByteArray(1 << 20, 'x')},
        {"no file yet", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(historyFile());
        if (c.content)
            env.writeFile(QStringLiteral("history/history.txt"), *c.content);
        prompter.asked.clear();
        // Assigned rather than appended, so answers left from an earlier case cannot leak into
        // this one.
        prompter.answers = {ScriptedPrompter::Answer::Yes};

        commands.ClearHistory(folder);

        EXPECT_EQ(TestEnvironment::readFile(historyFile()), ClearedBytes);
        // Only history.txt may remain in the folder, so no temporary or backup file is left behind
        // by clearing.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("history.txt")});
        // Two messages: the Yes/No question, then an OK note with text 520 that the history was
        // cleared.
        ASSERT_EQ(prompter.asked.size(), 2u);
        EXPECT_EQ(prompter.asked[1].text, translation.GetText(520));
        EXPECT_EQ(prompter.asked[1].caption, translation.GetText(5));
        EXPECT_EQ(prompter.asked[1].buttons, Prompter::Buttons::Ok);
    }
}

TEST_F(HistoryCommandsTest, ClearIntoAMissingFolderFailsBeforeTheConfirmation)
{
    prompter.answers.push_back(ScriptedPrompter::Answer::Yes);
    // The folder does not exist, so writing fails after the Yes answer. The exception reaches the
    // caller, and the second message is never shown.
    EXPECT_THROW(commands.ClearHistory(env.path(QStringLiteral("gone/away"))), FileError);
    EXPECT_EQ(prompter.messageTexts(), QStringList{translation.GetText(510)});
    // Clearing must not create the missing folders on the way.
    EXPECT_FALSE(QFile::exists(env.path(QStringLiteral("gone"))));
}

TEST_F(HistoryCommandsTest, PrintsTheHistoryFollowedByTheDatedFooter)
{
    env.writeFile(QStringLiteral("history/history.txt"),
                  ClearedBytes + "2024-05-06 07:08 Copied file from /a/x.txt to /b/x.txt\r\nlast");
    ChoosePdfPrinter(QPageSize::A4);
    // The footer time is read before and after printing. Either value is accepted, so a minute
    // rolling over mid-test does not fail it.
    const QString before = HistoryTimestamp();

    ASSERT_TRUE(commands.PrintHistory(config, folder));

    const QString after = HistoryTimestamp();
    const QString footerFormat = translation.GetText(610);
    ASSERT_TRUE(footerFormat.contains(QStringLiteral("%s")));
    // The lines lose their CR LF. The file's last line counts even without a line ending.
    EXPECT_EQ(config.m_printLines.mid(0, 5),
              (QStringList{QStringLiteral("Quillbrix Tandemweaver History File"),
                           QStringLiteral("==================================="), QString(),
                           QStringLiteral("2024-05-06 07:08 Copied file from /a/x.txt to /b/x.txt"),
                           QStringLiteral("last")}));
    // Five history lines, two empty lines and the footer make 8.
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
    ExpectPageNumbers(pages);
    const auto lines = Body(pages[0]);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0].text, QStringLiteral("Quillbrix Tandemweaver History File"));
    EXPECT_EQ(RowOf(lines[0]), 0);
    EXPECT_EQ(RowOf(lines[1]), 1);
    EXPECT_EQ(lines[2].text, QStringLiteral("2024-05-06 07:08 Copied file from /a/x.txt to /b/x.txt"));
    EXPECT_EQ(RowOf(lines[2]), 3); // the empty third line keeps its row
    EXPECT_EQ(RowOf(lines[3]), 4);
    // simplified(), because ReadPdf joins words with single spaces and drops spaces at the ends.
    EXPECT_EQ(lines[4].text, footer.simplified());
    // The footer falls at row 7: rows 5 and 6 are the two empty lines.
    EXPECT_EQ(RowOf(lines[4]), 7); // two empty lines before the footer
    for (const auto& line : lines) {
        // Every row starts at the left margin of 24 pt, and its box is one 10.8 pt character cell
        // high.
        EXPECT_NEAR(line.x, LeftPoints, 1.0) << line.text.toStdString();
        EXPECT_NEAR(line.bottom - line.top, CellPoints, 0.5)
            << "character cell of " << line.text.toStdString();
    }
    // Named after the history, which the print dialog proposes as the PDF's name.
    EXPECT_EQ(PdfTitle(pdf), QStringLiteral("history.txt"));
}

TEST_F(HistoryCommandsTest, PrintedHistoryLinesBreakBetweenNamesAndEveryPageIsNumbered)
{
    const QString copied =
        QStringLiteral("2024-05-06 07:08 Copied file from /tmp/gui-walk/alpha/beta/gamma.txt "
                       "to /tmp/gui-walk-copy/alpha/beta/gamma.txt");
    QByteArray history = ClearedBytes;
    // Each line is wider than one row, so it takes two rows. That gives 3 + 80 + 2 + 1 = 86 rows,
    // which is 59 on the first page and 27 on the second.
    for (int i = 0; i < 40; ++i)
        history += copied.toLatin1() + "\r\n";
    env.writeFile(QStringLiteral("history/history.txt"), history);
    ChoosePdfPrinter(QPageSize::A4);

    ASSERT_TRUE(commands.PrintHistory(config, folder));

    // 3 header rows, 40 lines of two rows each, two empty rows and the footer.
    const auto pages = Printed();
    ASSERT_EQ(pages.size(), 2);
    ExpectPageNumbers(pages);
    // Without a width, BreakPrintLine breaks at the print width. The break falls after "/tmp/",
    // the last separator that fits, before the long second name.
    const QStringList pieces = BreakPrintLine(copied);
    ASSERT_EQ(pieces, QStringList({QStringLiteral(
                                       "2024-05-06 07:08 Copied file from /tmp/gui-walk/alpha/beta/gamma.txt "
                                       "to /tmp/"),
                                   QStringLiteral("gui-walk-copy/alpha/beta/gamma.txt")}));
    const auto rows = Body(pages[0]);
    // The empty third row prints no text, so 58 lines are seen on a full 59-row page.
    ASSERT_EQ(rows.size(), PrintRowsPerPage - 1); // the empty third row shows nothing
    // The first piece ends in a space, which pdftotext drops. The comparison therefore uses the
    // trimmed piece.
    EXPECT_EQ(rows[2].text, pieces[0].trimmed());
    EXPECT_EQ(rows[3].text, pieces[1]);
    EXPECT_EQ(PdfTitle(pdf), QStringLiteral("history.txt"));
}

TEST_F(HistoryCommandsTest, SixtyLinesBreakThePageBeforeTheSixtieth)
{
    for (int i = 1; i <= 60; ++i)
        config.m_printLines << QStringLiteral("line %1").arg(i, 2, 10, QLatin1Char('0'));
    ChoosePdfPrinter(QPageSize::A4);

    ASSERT_TRUE(PrintPdf());

    const auto pages = Printed();
    ASSERT_EQ(pages.size(), 2);
    ExpectPageNumbers(pages);
    const auto first = Body(pages[0]);
    ASSERT_EQ(first.size(), 59);
    for (int i = 0; i < 59; ++i) {
        EXPECT_EQ(first[i].text, QStringLiteral("line %1").arg(i + 1, 2, 10, QLatin1Char('0')));
        EXPECT_EQ(RowOf(first[i]), i);
    }
    const auto second = Body(pages[1]);
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second[0].text, QStringLiteral("line 60"));
    EXPECT_EQ(RowOf(second[0]), 0);
    EXPECT_NEAR(second[0].x, LeftPoints, 1.0);
}

TEST_F(HistoryCommandsTest, LongLinesArePrintedInPiecesOfEightyFourCharacters)
{
    // 84 + 84 + 32 = 200 characters, which breaks into three rows at the print width of 84.
    const QString long200 =
        QString(84, QLatin1Char('A')) + QString(84, QLatin1Char('B')) + QString(32, QLatin1Char('C'));
    config.m_printLines << QStringLiteral("before") << long200 << QStringLiteral("after") << QString()
                        << QString(84, QLatin1Char('D')) << QStringLiteral("end");
    ChoosePdfPrinter(QPageSize::A4);

    ASSERT_TRUE(PrintPdf());

    const auto pages = Printed();
    ASSERT_EQ(pages.size(), 1);
    const auto lines = Body(pages[0]);
    const QStringList texts{QStringLiteral("before"),      QString(84, QLatin1Char('A')),
                            QString(84, QLatin1Char('B')), QString(32, QLatin1Char('C')),
                            QStringLiteral("after"),       QString(84, QLatin1Char('D')),
                            QStringLiteral("end")};
    // "after" is at row 4 because the long line took rows 1 to 3. The empty line takes row 5. The
    // D line of exactly 84 fits in row 6, so "end" is at row 7.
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
    // 84 × 3 + 48 = 300 characters, which is four pieces. Only the P piece fits in row 58; Q, R
    // and S continue at rows 0 to 2 of page 2, and "after" is at row 3.
    config.m_printLines << QString(84, QLatin1Char('P')) + QString(84, QLatin1Char('Q')) +
                               QString(84, QLatin1Char('R')) + QString(48, QLatin1Char('S'))
                        << QStringLiteral("after");
    ChoosePdfPrinter(QPageSize::A4);

    ASSERT_TRUE(PrintPdf());

    const auto pages = Printed();
    ASSERT_EQ(pages.size(), 2);
    ExpectPageNumbers(pages);
    const auto first = Body(pages[0]);
    ASSERT_EQ(first.size(), 59);
    EXPECT_EQ(first[58].text, QString(84, QLatin1Char('P')));
    EXPECT_EQ(RowOf(first[58]), 58);
    const auto second = Body(pages[1]);
    ASSERT_EQ(second.size(), 4);
    EXPECT_EQ(second[0].text, QString(84, QLatin1Char('Q')));
    EXPECT_EQ(second[2].text, QString(48, QLatin1Char('S')));
    EXPECT_EQ(second[3].text, QStringLiteral("after"));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(RowOf(second[i]), i);
}

TEST_F(HistoryCommandsTest, AHugeLineFillsPageAfterPage)
{
    config.m_printLines << QString(100000, QLatin1Char('x'));
    ChoosePdfPrinter(QPageSize::A4);

    ASSERT_TRUE(PrintPdf());

    // 1191 pieces, 59 rows to a page.
    const auto pages = Printed();
    // 100000 / 84 rounds up to 1191 pieces. Twenty full pages hold 1180, so 11 are left for page
    // 21.
    ASSERT_EQ(pages.size(), 21);
    ExpectPageNumbers(pages);
    EXPECT_EQ(Body(pages[0]).size(), 59);
    EXPECT_EQ(Body(pages[20]).size(), 1191 - 20 * 59);
    // The last piece holds 100000 − 1190 × 84 = 40 characters.
    EXPECT_EQ(Body(pages[20]).last().text, QString(100000 - 1190 * 84, QLatin1Char('x')));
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
    config.m_printLines << QStringLiteral("one line");
    // Each case deletes the PDF and scripts a new dialog, so a page size left from an earlier case
    // cannot satisfy this one.
    for (const Case& c : cases) {
        SCOPED_TRACE(QPageSize::name(c.paper).toStdString() +
                     (c.orientation == QPageLayout::Portrait ? " portrait" : " landscape"));
        QFile::remove(pdf);
        ChoosePdfPrinter(c.paper, c.orientation);

        ASSERT_TRUE(PrintPdf());

        const auto pages = Printed();
        ASSERT_EQ(pages.size(), 1);
        // Whatever was chosen, the PDF page must measure A4 portrait within 1 pt.
        EXPECT_NEAR(pages[0].width, A4Points.width(), 1.0);
        EXPECT_NEAR(pages[0].height, A4Points.height(), 1.0);
        const auto lines = Body(pages[0]);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(RowOf(lines[0]), 0);
        ExpectPageNumbers(pages);
    }
    EXPECT_TRUE(prompter.messageTexts().isEmpty());
}

TEST_F(HistoryCommandsTest, OtherPapersAreRefusedInEnglishThenTheHistoryIsNotPrinted)
{
    env.writeFile(QStringLiteral("history/history.txt"), ClearedBytes);
    // Three papers that are not A4 or Letter. Each must be refused.
    for (QPageSize::PageSizeId paper : {QPageSize::Legal, QPageSize::A5, QPageSize::A3}) {
        SCOPED_TRACE(QPageSize::name(paper).toStdString());
        prompter.asked.clear();
        ChoosePdfPrinter(paper);

        EXPECT_FALSE(commands.PrintHistory(config, folder));

        // Order matters: the dialog first, then the English paper message, then the translated
        // not-printed message 620.
        ASSERT_EQ(prompter.asked.size(), 3u); // the print dialog, then two messages
        EXPECT_EQ(prompter.asked[0].kind, QStringLiteral("printer"));
        EXPECT_EQ(prompter.asked[1].text, PaperMessage);
        EXPECT_EQ(prompter.asked[1].caption, PaperCaption);
        EXPECT_EQ(prompter.asked[1].buttons, Prompter::Buttons::Ok);
        EXPECT_EQ(prompter.asked[2].text, translation.GetText(620));
        EXPECT_EQ(prompter.asked[2].caption, translation.GetText(5));
        // The refusal comes before anything is written, so no PDF file exists afterwards.
        EXPECT_FALSE(QFile::exists(pdf));
    }
}

TEST_F(HistoryCommandsTest, ACancelledPrintDialogPrintsNothing)
{
    env.writeFile(QStringLiteral("history/history.txt"), ClearedBytes);
    prompter.printers.push_back([this](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        // Returning false stands for the user cancelling the dialog. The job has an output file
        // name, so any PDF written would show up.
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
        // The output folder does not exist, so the PDF cannot be created after the dialog is
        // confirmed. PrintHistory must return false and report message 620.
        printer.setOutputFileName(env.path(QStringLiteral("no/such/folder/printout.pdf")));
        printer.setPageSize(QPageSize(QPageSize::A4));
        return true;
    });

    EXPECT_FALSE(commands.PrintHistory(config, folder));

    EXPECT_EQ(prompter.messageTexts(), QStringList{translation.GetText(620)});
}

TEST_F(HistoryCommandsTest, AMissingHistoryFileFailsBeforeTheDialog)
{
    // A missing history throws before the print dialog is shown and before any line is collected.
    EXPECT_THROW(commands.PrintHistory(config, folder), FileError);
    EXPECT_TRUE(prompter.asked.empty());
    EXPECT_TRUE(config.m_printLines.isEmpty());
}

TEST_F(HistoryCommandsTest, AHistoryFileOfJunkStillPrints)
{
    QByteArray junk("\x00\x01\x02\r\r\xff\xfe\tline\r\n\x80\x81", 16);
    // The 20000-byte line, with the two bytes before it, takes 239 rows. The byte 0x1A ends the
    // reading, so the text after it must not reach m_printLines.
    junk += QByteArray(20000, '\xe9') + "\n\x1a after the end of file";
    env.writeFile(QStringLiteral("history/history.txt"), junk);
    ChoosePdfPrinter(QPageSize::Letter);

    EXPECT_TRUE(commands.PrintHistory(config, folder));

    EXPECT_FALSE(config.m_printLines.join(QString()).contains(QStringLiteral("after the end")));
    const auto pages = Printed();
    // 243 rows over 59 rows per page: four pages hold 236, so a fifth is needed.
    EXPECT_EQ(pages.size(), 5); // 1 + 239 + 3 rows
}

TEST_F(HistoryCommandsTest, TheFooterIsFilledLikeEveryOtherText)
{
    // A language file is outside our control: a format with other printf
    // sequences prints them as they stand, and a second place stays empty.
    const QString languageFile = env.programFolder() + QStringLiteral("/Tandemweavertrl.ini");
    // The program folder's language file is edited, and a new CTranslation reads it back. The
    // fixture's translation was already loaded and keeps the old text.
    QByteArray content = TestEnvironment::readFile(languageFile);
    const QByteArray section = translation.SectionTag().toLatin1() + "\r\n";
    const qsizetype at = content.indexOf(section);
    ASSERT_GE(at, 0);
    // Entry 610 is placed right after the section tag with printf-style sequences. The test checks
    // that %% becomes %, the first %s takes the time, the second %s stays empty, and %d, %n and a
    // lone % print as written.
    content.insert(at + section.size(), "00610 %d%% at %s, not %s %n %\r\n");
    QFile file(languageFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    CTranslation changed;
    changed.LoadLanguage();
    // A second HistoryCommands is built on the changed translation so that its footer comes from
    // the edited file.
    HistoryCommands withChanged(prompter, changed, nullptr);
    env.writeFile(QStringLiteral("history/history.txt"), ClearedBytes);
    ChoosePdfPrinter(QPageSize::A4);
    const QString before = HistoryTimestamp();

    ASSERT_TRUE(withChanged.PrintHistory(config, folder));

    const QString after = HistoryTimestamp();
    const QString footer = config.m_printLines.last();
    EXPECT_TRUE(footer == QStringLiteral("%d% at ") + before + QStringLiteral(", not  %n %") ||
                footer == QStringLiteral("%d% at ") + after + QStringLiteral(", not  %n %"))
        << footer.toStdString();
}

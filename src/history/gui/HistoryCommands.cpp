#include "history/gui/HistoryCommands.h"

#include "history/History.h"
#include "history/gui/HistoryViewer.h"
#include "language/CTranslation.h"
#include "language/TextFill.h"
#include "platform/FileError.h"
#include "platform/TextFile.h"
#include "settings/PowerClass.h"
#include "ui/CommandUi.h"
#include "ui/OpenOnDesktop.h"
#include "ui/Prompter.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QUrl>

namespace tw {

namespace {

// The printout is laid out in units of 1/600 inch from the corner of the paper.
constexpr int UnitsPerInch = 600;
constexpr int LeftEdge = 200;
constexpr int TopEdge = 200;
constexpr int LineSpacing = 100;
// The page number stands two empty rows below the last row of a page.
constexpr int PageNumberOffset = (PrintRowsPerPage + 2) * LineSpacing;
constexpr int CellHeight = 90; // ascent plus descent of the font

constexpr int FooterText = 610;
constexpr int NotPrintedText = 620;
constexpr int PageNumberText = 1049;

const QString PrintFamily = QStringLiteral("Courier New");
const QString PrintFamilyLookAlike = QStringLiteral("Liberation Mono");
const QString PaperMessage = QStringLiteral("The paper format you selected is not supported!");
const QString PaperCaption = QStringLiteral("Quillbrix Printing Error");

QFont PrintFont()
{
    // Debian has no Courier New; Liberation Mono has the same metrics.
    if (!QFont::substitutes(PrintFamily).contains(PrintFamilyLookAlike))
        QFont::insertSubstitution(PrintFamily, PrintFamilyLookAlike);

    QFont font(PrintFamily);
    font.setStyleHint(QFont::TypeWriter);
    font.setWeight(QFont::Thin);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    // The layout gives the height of the whole character cell; Qt sizes fonts
    // by their em, so find the em whose cell is that high.
    constexpr int probeSize = 1000;
    font.setPixelSize(probeSize);
    const QFontMetricsF probe(font);
    const qreal cellPerEm = (probe.ascent() + probe.descent()) / probeSize;
    font.setPixelSize(cellPerEm > 0 ? qMax(1, qRound(CellHeight / cellPerEm)) : CellHeight);
    return font;
}

} // namespace

HistoryCommands::HistoryCommands(Prompter& prompter, const CTranslation& translation, QWidget* parent)
    : m_prompter(prompter), m_translation(translation), m_parent(parent)
{
}

void HistoryCommands::ShowHistory(const QString& historyFolder)
{
    const QString path = HistoryFilePath(historyFolder);
    const DesktopOpen opened = m_prompter.OpenUrl(QUrl::fromLocalFile(path));
    if (!opened)
        ShowHistoryViewer(CommandUi{m_prompter, m_translation, m_parent}, path,
                          DesktopOpenReason(opened, m_translation));
}

void HistoryCommands::ClearHistory(const QString& historyFolder)
{
    // Clearing cannot be undone: Enter must not do it.
    if (!m_prompter.AskYesNoDefaultNo(m_parent, m_translation.GetText(510), m_translation.GetText(5),
                                      Prompter::Icon::Question))
        return;
    ClearHistoryFile(historyFolder);
    m_prompter.Inform(m_parent, m_translation.GetText(520), m_translation.GetText(5));
}

bool HistoryCommands::PrintHistory(PowerClass& config, const QString& historyFolder)
{
    const QString path = HistoryFilePath(historyFolder);
    const QFileInfo file(path);
    // A pipe or a device under the history's name would never end.
    if (file.exists() && !file.isFile())
        throw FileError(FileError::Kind::Open, path, QStringLiteral("not a regular file"));
    config.m_printLines.clear();
    config.m_printLines = TextFile::ReadLines(path);
    config.m_printLines << QString() << QString();
    config.m_printLines << FillText(m_translation.GetText(FooterText), {HistoryTimestamp()});

    if (PrintLines(config, m_prompter, m_parent, file.fileName(), m_translation.GetText(PageNumberText)))
        return true;
    m_prompter.Inform(m_parent, m_translation.GetText(NotPrintedText), m_translation.GetText(5));
    return false;
}

QStringList BreakPrintLine(const QString& line, qsizetype width)
{
    QStringList pieces;
    QStringView rest(line);
    width = qMax<qsizetype>(width, 2); // room for a surrogate pair, so every piece holds something
    while (rest.size() > width) {
        // After the last separator or space that fits: a name is cut only
        // when it is longer than a whole printed line.
        qsizetype cut = width;
        while (cut > 0 && rest.at(cut - 1) != QLatin1Char('/') && rest.at(cut - 1) != QLatin1Char(' '))
            --cut;
        if (cut == 0) {
            cut = width;
            if (rest.at(cut - 1).isHighSurrogate())
                --cut;
        }
        pieces << rest.first(cut).toString();
        rest = rest.mid(cut);
    }
    pieces << rest.toString();
    return pieces;
}

QList<QStringList> PrintPages(const QStringList& lines)
{
    QList<QStringList> pages(1);
    for (const QString& line : lines) {
        for (QString& piece : BreakPrintLine(line)) {
            if (pages.last().size() == PrintRowsPerPage)
                pages.append(QStringList());
            pages.last() << std::move(piece);
        }
    }
    return pages;
}

bool PrintLines(PowerClass& config, Prompter& prompter, QWidget* parent, const QString& title,
                const QString& pageNumberFormat)
{
    QPrinter printer(QPrinter::HighResolution);
    // The job's name is the document's title, and the print dialog proposes
    // it as the name of a PDF file.
    printer.setDocName(title);
    if (!prompter.ChoosePrinter(parent, printer))
        return false;

    const QPageSize::PageSizeId paper = printer.pageLayout().pageSize().id();
    if (paper != QPageSize::A4 && paper != QPageSize::Letter) {
        prompter.Message(parent, PaperMessage, PaperCaption, Prompter::Icon::None, Prompter::Buttons::Ok);
        return false;
    }
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    // Measured from the corner of the paper, so every printer puts the text
    // in the same place whatever margins its driver reports.
    printer.setFullPage(true);
    printer.setResolution(UnitsPerInch);
    printer.setDocName(title);

    const QList<QStringList> pages = PrintPages(config.m_printLines);
    QPainter painter;
    // A job that cannot even start has printed nothing; the caller tells the user.
    if (!painter.begin(&printer))
        return false;
    // Should the device keep its own resolution, map the layout units onto it.
    painter.scale(printer.logicalDpiX() / qreal(UnitsPerInch), printer.logicalDpiY() / qreal(UnitsPerInch));
    const QFont font = PrintFont();
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const qreal ascent = metrics.ascent();
    const qreal paperWidth = QPageSize(QPageSize::A4).size(QPageSize::Inch).width() * UnitsPerInch;

    // healthy: the most recent page or document step succeeded. After a failed
    // step no further one is tried, but the lines are still drawn.
    bool healthy = true;
    const QString pageCount = QString::number(pages.size());
    for (qsizetype page = 0; page < pages.size(); ++page) {
        if (page > 0 && healthy)
            healthy = printer.newPage();
        int offset = 0;
        for (const QString& row : pages.at(page)) {
            painter.drawText(QPointF(LeftEdge, TopEdge + offset + ascent), row);
            offset += LineSpacing;
        }
        const QString number = FillText(pageNumberFormat, {QString::number(page + 1), pageCount});
        painter.drawText(QPointF((paperWidth - metrics.horizontalAdvance(number)) / 2,
                                 TopEdge + PageNumberOffset + ascent),
                         number);
    }

    const bool ended = painter.end();
    return healthy && ended;
}

} // namespace tw

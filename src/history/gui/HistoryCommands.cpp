#include "history/gui/HistoryCommands.h"

#include "history/History.h"
#include "language/CTranslation.h"
#include "platform/TextFile.h"
#include "settings/PowerClass.h"
#include "ui/Prompter.h"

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
constexpr int PageBreakOffset = 5800;
constexpr int CellHeight = 90; // ascent plus descent of the font
constexpr qsizetype CharactersPerLine = 84;

const QString PrintFamily = QStringLiteral("Courier New");
const QString PrintFamilyLookAlike = QStringLiteral("Liberation Mono");
const QString JobName = QStringLiteral("Printing Screen");
const QString PaperMessage = QStringLiteral("The paper format you selected is not supported!");
const QString PaperCaption = QStringLiteral("Quillbrix Printing Error");

// The language file gives the footer as a printf format with one "%s". It is
// filled here by hand, so a translation with a stray "%d" prints that text
// instead of reading a value that is not there.
QString FormatWithOneString(const QString& format, const QString& argument)
{
    QString result;
    result.reserve(format.size() + argument.size());
    bool filled = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar next = format.at(i + 1);
            if (next == QLatin1Char('%')) {
                result += QLatin1Char('%');
                ++i;
                continue;
            }
            if (next == QLatin1Char('s') && !filled) {
                result += argument;
                filled = true;
                ++i;
                continue;
            }
        }
        result += c;
    }
    return result;
}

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

// The next printed piece of text: at most CharactersPerLine characters, never
// ending in the middle of a surrogate pair.
qsizetype PieceLength(QStringView text)
{
    if (text.size() <= CharactersPerLine)
        return text.size();
    qsizetype length = CharactersPerLine;
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return length;
}

} // namespace

HistoryCommands::HistoryCommands(Prompter& prompter, const CTranslation& translation, QWidget* parent)
    : m_prompter(prompter), m_translation(translation), m_parent(parent)
{
}

void HistoryCommands::ShowHistory(const QString& historyFolder)
{
    m_prompter.OpenUrl(QUrl::fromLocalFile(HistoryFilePath(historyFolder)));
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
    config.m_printLines.clear();
    config.m_printLines = TextFile::ReadLines(HistoryFilePath(historyFolder));
    config.m_printLines << QString() << QString();
    config.m_printLines << FormatWithOneString(m_translation.GetText(610), HistoryTimestamp());

    if (PrintLines(config, m_prompter, m_parent))
        return true;
    m_prompter.Inform(m_parent, m_translation.GetText(620), m_translation.GetText(5));
    return false;
}

bool PrintLines(PowerClass& config, Prompter& prompter, QWidget* parent)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(JobName);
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
    printer.setDocName(JobName);

    QPainter painter;
    // A job that cannot even start has printed nothing; the caller tells the user.
    if (!painter.begin(&printer))
        return false;
    // Should the device keep its own resolution, map the layout units onto it.
    painter.scale(printer.logicalDpiX() / qreal(UnitsPerInch), printer.logicalDpiY() / qreal(UnitsPerInch));
    const QFont font = PrintFont();
    painter.setFont(font);
    const qreal ascent = QFontMetricsF(font).ascent();

    // healthy: the most recent page or document step succeeded. After a failed
    // step no further one is tried, but the lines are still drawn.
    bool healthy = true;
    int offset = 0;
    const auto breakPageWhenFull = [&] {
        if (offset <= PageBreakOffset)
            return;
        offset = 0;
        if (healthy)
            healthy = printer.newPage();
    };
    const auto draw = [&](QStringView piece) {
        painter.drawText(QPointF(LeftEdge, TopEdge + offset + ascent), piece.toString());
    };

    for (const QString& line : std::as_const(config.m_printLines)) {
        breakPageWhenFull();
        QStringView rest(line);
        while (!rest.isEmpty()) {
            const qsizetype length = PieceLength(rest);
            draw(rest.first(length));
            rest = rest.mid(length);
            if (!rest.isEmpty()) {
                offset += LineSpacing;
                // The pieces of a long line go on over the page break rather
                // than off the bottom of the paper.
                breakPageWhenFull();
            }
        }
        offset += LineSpacing;
    }

    const bool ended = painter.end();
    return healthy && ended;
}

} // namespace tw

#include "history/gui/HistoryViewer.h"

#include "platform/TextFile.h"
#include "ui/CommandUi.h"
#include "ui/OpenOnDesktop.h"
#include "ui/TextViewer.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPlainTextEdit>

namespace tw {

namespace {
constexpr int ShortenedText = 1050;
constexpr int HistoryCaptionText = 735;
// A history line names two paths and a reason; one far longer is not a line
// of ours, and laying it out whole would only slow the window down.
constexpr qsizetype LongestLineShown = 4096;

QString Shown(const QString& line)
{
    QString shown = line.left(LongestLineShown);
    for (QChar& c : shown) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7F || (u >= 0x80 && u < 0xA0))
            c = QChar(0xFFFD);
    }
    if (line.size() > LongestLineShown)
        shown += QChar(0x2026);
    return shown;
}
} // namespace

HistoryView ReadHistoryForView(const QString& path, qint64 limit)
{
    HistoryView view;
    const QFileInfo info(path);
    // A pipe or a device under the history's name would never end.
    if (info.exists() && !info.isFile()) {
        view.error = QStringLiteral("not a regular file");
        return view;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        view.error = file.errorString();
        return view;
    }
    const qint64 size = file.size();
    if (size > limit) {
        view.cut = true;
        if (!file.seek(size - limit)) {
            view.error = file.errorString();
            return view;
        }
    }
    QByteArray bytes = file.read(qMin(size, limit));
    if (file.error() != QFileDevice::NoError) {
        view.error = file.errorString();
        return view;
    }
    if (view.cut) {
        // The first line read is most likely the end of a longer one.
        const qsizetype lineEnd = bytes.indexOf('\n');
        bytes.remove(0, lineEnd < 0 ? bytes.size() : lineEnd + 1);
    }
    QStringList lines = TextFile::SplitLines(bytes);
    for (QString& line : lines)
        line = Shown(line);
    view.text = lines.join(QLatin1Char('\n'));
    return view;
}

void ShowHistoryViewer(const CommandUi& ui, const QString& path, const QString& why)
{
    const HistoryView view = ReadHistoryForView(path);
    if (!view.error.isEmpty()) {
        OfferPath(ui, path, view.error);
        return;
    }
    auto* text = new QPlainTextEdit;
    text->setObjectName(QStringLiteral("HistoryText"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setPlainText(view.text);
    // The newest runs are at the end, and they are what one looks for.
    text->moveCursor(QTextCursor::End);

    QString note = CouldNotOpenText(ui.translation, path, why);
    if (view.cut)
        note += QLatin1Char('\n') + ui.Text(ShortenedText);
    TextViewer::Show(
        new TextViewer(ui, QStringLiteral("HistoryViewer"), ui.Text(HistoryCaptionText), path, note, text));
}

} // namespace tw

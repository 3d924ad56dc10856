/*
 * Shows a non-modal progress dialog for one copy. Started makes a fresh dialog, Progressed scales
 * the byte counts to a fixed step range and lets painting through at intervals, and Finished
 * destroys the dialog, so the calls come as Started, any number of Progressed, then Finished.
 */
#include "window/CopyProgressWindow.h"

#include "folders/Entries.h"

#include <QCoreApplication>
#include <QProgressDialog>

namespace tw {

namespace {
// The dialog waits this long before it appears, so short copies never show it.
constexpr int ShowAfterMs = 500;
constexpr int RepaintEveryMs = 100;
constexpr int Steps = 1000;
} // namespace

CopyProgressWindow::CopyProgressWindow(QWidget* parent) : m_parent(parent) {}

CopyProgressWindow::~CopyProgressWindow() = default;

void CopyProgressWindow::Started(const QString& source, const QString& target, const QString& caption)
{
    m_dialog = std::make_unique<QProgressDialog>(m_parent);
    m_dialog->setWindowTitle(caption);
    m_dialog->setLabelText(ShortenPath(source, 60, 25) + QStringLiteral("\n→ ") +
                           ShortenPath(target, 60, 25));
    // A stop goes through the start button; the copy in hand is always finished.
    m_dialog->setCancelButton(nullptr);
    m_dialog->setWindowModality(Qt::NonModal);
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    m_dialog->setMinimumDuration(ShowAfterMs);
    m_dialog->setRange(0, Steps);
    m_dialog->setValue(0);
    m_sinceRepaint.start();
}

void CopyProgressWindow::Progressed(qint64 done, qint64 total)
{
    if (!m_dialog)
        return;
    // Example: 3 of 12 bytes gives 3 * 1000 / 12 = 250; a total of zero or less shows the bar
    // full.
    const int value = total > 0 ? int(qBound(qint64(0), done * Steps / total, qint64(Steps))) : Steps;
    m_dialog->setValue(value);
    if (m_sinceRepaint.elapsed() >= RepaintEveryMs) {
        m_sinceRepaint.restart();
        // Leaving out user input keeps clicks queued until the run lets events through between
        // files.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

void CopyProgressWindow::Finished()
{
    // With the dialog gone IsActive turns false, and a late Progressed does nothing.
    m_dialog.reset();
}

} // namespace tw

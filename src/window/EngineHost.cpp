// The main window as the host of a synchronization run.
#include "window/CTandemweaverDlg.h"

#include "language/TextFill.h"
#include "platform/FileError.h"
#include "watch/WatchedRuns.h"
#include "window/ScheduleMath.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>

#include <initializer_list>

namespace tw {

namespace {

// A text with "%d" conversions filled in order; the language file's texts
// are in the C library's form.
QString formatNumbers(QString format, std::initializer_list<qint64> values)
{
    qsizetype from = 0;
    for (qint64 value : values) {
        const qsizetype at = format.indexOf(QStringLiteral("%d"), from);
        if (at < 0)
            break;
        const QString number = QString::number(value);
        format.replace(at, 2, number);
        from = at + number.size();
    }
    return format;
}

// The window's title follows a run no more often than this; a title or tool
// tip change per file would cost a large run more than its copying.
constexpr qint64 TitleIntervalMs = 100;

Prompter::Icon promptIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return Prompter::Icon::Information;
    case MessageIcon::Warning:
        return Prompter::Icon::Warning;
    case MessageIcon::Question:
        return Prompter::Icon::Question;
    case MessageIcon::None:
        break;
    }
    return Prompter::Icon::None;
}

} // namespace

void CTandemweaverDlg::runEngine(const std::function<void()>& run)
{
    // Once the window is ending nothing starts; the run in hand was already
    // asked to stop.
    if (HasEnded() || m_pendingEnd != EndResult::None)
        return;
    if (m_runDepth == 0) {
        m_runFailures.clear();
        m_runConflicts.clear();
        m_runNotices.clear();
    }
    // A run of the user's or the schedule's writes into the watched folders
    // too: what it writes calls for no run of its own.
    const bool own = m_runDepth == 0 && m_watcher && m_watchedRuns && !m_watchedRuns->running();
    if (own) {
        m_ownRun = true;
        m_ownWritten.clear();
        m_watcher->beginOwnChanges();
    }
    const auto endOwn = qScopeGuard([this, own] {
        if (!own)
            return;
        m_ownRun = false;
        if (m_watcher)
            m_watcher->endOwnChanges(m_ownWritten);
        m_ownWritten.clear();
    });
    ++m_runDepth;
    try {
        run();
    } catch (const FileError& error) {
        // The run ends where the error struck and stays marked as running, so
        // the next press of the start button is a stop request that tidies up.
        --m_runDepth;
        if (m_runDepth == 0)
            showPlainTitle();
        ReportFileError(error);
        finishPendingEnd();
        return;
    }
    --m_runDepth;
    if (m_runDepth == 0) {
        showPlainTitle();
        showRunProgressBar(false);
    }
    if (m_runDepth == 0 && m_haveProgress) {
        m_haveProgress = false;
        TransferToControls();
    }
    if (m_runDepth == 0)
        reportFailures();
    finishPendingEnd();
}

void CTandemweaverDlg::ScheduledRunNews(const QString& text)
{
    // Only to a desktop that shows notifications: a box would hold every
    // later scheduled run until someone clicks it away.
    if (IsInTray())
        m_tray->ShowNotification(this->text(5), text);
}

void CTandemweaverDlg::RunEnded()
{
    // Before the closing message: the title and the status line say how the
    // run ended, not which file it was at; the next tick adds when the next
    // run is due.
    m_lastRunEnding = m_state.m_statusText;
    showRunProgressBar(false);
    m_haveProgress = false;
    m_titleBehind = false;
    showPlainTitle();
    TransferToControls();
}

void CTandemweaverDlg::FileFailed(const QString& what, const QString& reason)
{
    m_runFailures << what + QStringLiteral(": ") + reason;
    addPlanRow(PlanRow::Group::Other, what, reason);
}

void CTandemweaverDlg::FileConflict(const QString& winner, const QString& loser, const QString& keptAs)
{
    for (const QString& file : {winner, loser, keptAs})
        noteWritten(file);
    m_runConflicts << (keptAs.isEmpty()
                           ? FormatText(FormatText(text(993), winner), loser)
                           : FormatText(FormatText(FormatText(text(992), winner), loser), keptAs));
}

void CTandemweaverDlg::addPlanRow(PlanRow::Group group, const QString& file, const QString& detail,
                                  qint64 bytes)
{
    if (m_engine.RunInHand().dryRun)
        m_planRows.push_back(PlanRow{group, file, detail, bytes});
}

void CTandemweaverDlg::FileSkipped(const QString& what, const QString& reason)
{
    addPlanRow(PlanRow::Group::Other, what, reason);
}

bool CTandemweaverDlg::ReviewCheck()
{
    std::vector<PlanRow> told = std::move(m_planRows);
    m_planRows.clear();
    // A refused check has told why; there is nothing to look at.
    if (m_engine.LastRunRefused())
        return true;
    PlanPreviewDlg preview(m_translation, m_engine.LastPlan(), std::move(told), this);
    m_previewAccepted = m_prompter.RunDialog(preview);
    if (m_previewAccepted)
        m_previewPlan = preview.Plan();
    return true;
}

void CTandemweaverDlg::Notice(const QString& text)
{
    m_runNotices << text;
}

void CTandemweaverDlg::reportFailures()
{
    if (m_runFailures.isEmpty() && m_runConflicts.isEmpty())
        return;
    // A run that says "finished" while files stayed behind hides the one thing
    // the user must act on: every failure is told, with its cause. Two edits
    // that met are told as well, with where the older one went.
    constexpr qsizetype Shown = 15;
    const SyncStats& stats = m_engine.Stats();
    QStringList parts;
    if (!m_runFailures.isEmpty()) {
        const qint64 failed = m_runFailures.size();
        QString failures = FormatText(m_translation.GetCountText({905, 1062}, {failed}), failed) +
                           QStringLiteral("\n\n") +
                           QStringList(m_runFailures.mid(0, Shown)).join(QLatin1Char('\n'));
        if (m_runFailures.size() > Shown)
            failures += QStringLiteral("\n") + FormatText(text(915), qint64(m_runFailures.size() - Shown));
        parts << failures;
    }
    if (!m_runConflicts.isEmpty()) {
        QString conflicts = QStringList(m_runConflicts.mid(0, Shown)).join(QLatin1Char('\n'));
        if (m_runConflicts.size() > Shown)
            conflicts += QStringLiteral("\n") + FormatText(text(915), qint64(m_runConflicts.size() - Shown));
        parts << conflicts;
    }
    parts << FormatText(
        FormatText(FormatText(FormatText(text(910), stats.copied[0]), stats.copied[1]), stats.deletedInSlave),
        stats.failed);
    QString message = parts.join(QStringLiteral("\n\n"));
    // What the run noticed about a server often explains its failures.
    if (!m_runNotices.isEmpty())
        message += QStringLiteral("\n\n") + m_runNotices.join(QLatin1Char('\n'));
    m_runFailures.clear();
    m_runConflicts.clear();
    m_runNotices.clear();
    if (IsInTray() && m_tray->ShowNotification(text(5), message))
        return;
    m_prompter.Inform(this, message, text(5), Prompter::Icon::Warning);
}

void CTandemweaverDlg::StartSynchronization()
{
    runEngine([this] { m_engine.StartSynchronization(); });
}

void CTandemweaverDlg::StartScheduledSynchronization()
{
    RunOptions scheduled;
    scheduled.scheduled = true;
    runEngine([this, scheduled] { m_engine.StartSynchronization(scheduled); });
}

void CTandemweaverDlg::RunSynchronizationCheck()
{
    runEngine([this] {
        m_planRows.clear();
        m_previewAccepted = false;
        m_engine.RunSynchronizationCheck();
        // "Synchronize" in the preview carries out the plan as shown, edits
        // included; a file changed since the check is left for the next run.
        if (m_previewAccepted) {
            m_previewAccepted = false;
            const RunPlan plan = std::move(m_previewPlan);
            m_previewPlan.clear();
            m_engine.CarryOutPlan(plan);
        }
    });
}

void CTandemweaverDlg::ShowState()
{
    // A new pass or a new pair: the counts of the last pair no longer apply.
    QString passStart = text(115);
    passStart.replace(QStringLiteral("%%"), QStringLiteral("%"));
    if (m_state.m_statusText == passStart || m_state.m_statusText == text(120))
        m_haveProgress = false;
    TransferToControls();
}

void CTandemweaverDlg::TakeState()
{
    TransferFromControls();
}

void CTandemweaverDlg::ShowMessage(const QString& message, const QString& caption, MessageIcon icon)
{
    // A box from a window in the tray opens where nobody looks and holds the
    // run until someone finds it: the end of a run is news, not a question, so
    // it goes to the desktop's notifications. Every other message asks for
    // attention and keeps its box. Without a notification server the box
    // stays the way the user hears of the end.
    if (m_runDepth > 0 && message.startsWith(text(130)) && IsInTray() &&
        m_tray->ShowNotification(caption, message))
        return;
    m_prompter.Inform(this, message, caption, promptIcon(icon));
}

bool CTandemweaverDlg::AskYesNo(const QString& question, const QString& caption)
{
    return m_prompter.AskYesNo(this, question, caption, Prompter::Icon::Question);
}

void CTandemweaverDlg::SetStartButtonCaption(const QString& caption)
{
    m_startButton->setText(caption);
}

void CTandemweaverDlg::ProcessEvents()
{
    // The title is only drawn when events run, so this is where it catches up;
    // the run lets events through after every copied file, hence the interval.
    if (m_titleBehind && (!m_sinceTitle.isValid() || m_sinceTitle.elapsed() >= TitleIntervalMs))
        showProgressInTitle();
    QCoreApplication::processEvents();
}

void CTandemweaverDlg::ShowHistory()
{
    OnShowHistory();
}

void CTandemweaverDlg::Progress(const SyncProgress& progress)
{
    // Called for every file: only noted here. The status line and the title
    // catch up when the run lets events through, at most ten times a second;
    // drawing them per file cost a large run a quarter of its time.
    m_progress = progress;
    if (!m_haveProgress) {
        m_haveProgress = true;
        m_progressWords.clear();
        m_sinceTitle.invalidate();
    }
    m_titleBehind = true;
}

void CTandemweaverDlg::showProgressInTitle()
{
    m_titleBehind = false;
    if (m_runDepth == 0 || !m_haveProgress)
        return;
    m_sinceTitle.restart();
    const QLocale locale = m_translation.Locale();
    m_progressWords = FillText(m_translation.GetCountText({865, 1060}, {m_progress.fileCount}),
                               {locale.toString(m_progress.pass), locale.toString(2),
                                locale.toString(m_progress.pair + 1), locale.toString(m_progress.pairCount),
                                locale.toString(m_progress.fileDone), locale.toString(m_progress.fileCount)});
    showRunProgressBar(true);
    // The whole run as one bar: both passes over every pair, the pair in hand
    // by its share of files done.
    const double pairShare =
        m_progress.fileCount > 0 ? double(m_progress.fileDone) / double(m_progress.fileCount) : 0.0;
    const int steps = 2 * qMax(1, m_progress.pairCount);
    const double done =
        (qMax(0, m_progress.pass - 1) * qMax(1, m_progress.pairCount) + m_progress.pair + pairShare);
    m_progressBar->setValue(int(qBound(0.0, done / steps, 1.0) * m_progressBar->maximum()));
    const bool wasTransferring = m_transferring;
    m_transferring = true;
    m_statusLine->setText(statusLineText());
    m_transferring = wasTransferring;
    const QString where = formatNumbers(m_translation.GetCountText({900, 1061}, {m_progress.fileCount}),
                                        {m_progress.pass, m_progress.pair + 1, m_progress.pairCount,
                                         m_progress.fileDone, m_progress.fileCount});
    const QString title = TitleBase() + QStringLiteral(" \u2014 ") + where;
    setWindowTitle(title);
    m_tray->SetToolTip(title);
}

void CTandemweaverDlg::showPlainTitle()
{
    m_titleBehind = false;
    m_sinceTitle.invalidate();
    if (windowTitle() == TitleBase())
        return;
    setWindowTitle(TitleBase());
    m_tray->SetToolTip(TitleBase());
}

QString CTandemweaverDlg::statusLineText() const
{
    if (!m_haveProgress || m_runDepth == 0 || m_progressWords.isEmpty())
        return m_state.m_statusText;
    // The run's general status says no more than the progress does; what it
    // does with a file (copying, uploading ...) follows the progress, shortened
    // in the middle to the line's width so that the progress stays in view.
    QString general = text(115);
    general.replace(QStringLiteral("%%"), QStringLiteral("%"));
    if (m_state.m_statusText == general || m_state.m_statusText == text(125))
        return m_progressWords;
    const QString joined = m_progressWords + QStringLiteral(" \u2014 ");
    const QFontMetrics metrics(m_statusLine->font());
    const int room = m_statusLine->contentsRect().width() - metrics.horizontalAdvance(joined);
    return joined + metrics.elidedText(m_state.m_statusText, Qt::ElideMiddle, qMax(room, 0));
}

void CTandemweaverDlg::FileCopied(const QString&, const QString& target)
{
    noteWritten(target);
}

void CTandemweaverDlg::FileDeleted(const QString& file)
{
    noteWritten(file);
}

void CTandemweaverDlg::CopyStarted(const QString& source, const QString& target)
{
    noteWritten(target);
    m_copyProgress.Started(source, target, text(820));
}

void CTandemweaverDlg::CopyProgressed(qint64 done, qint64 total)
{
    m_copyProgress.Progressed(done, total);
}

void CTandemweaverDlg::CopyFinished()
{
    m_copyProgress.Finished();
}

} // namespace tw

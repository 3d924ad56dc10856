// The main window following changes: while it runs (in the tray too), the
// pairs of a configuration with "Synchronize when files change" ticked are
// watched, and their changed folders synchronized within seconds. The
// schedule stays as it is, the backstop for what watching cannot see.
#include "window/CTandemweaverDlg.h"

#include "folders/Entries.h"
#include "language/TextFill.h"
#include "platform/FileError.h"
#include "settings/Options.h"
#include "watch/WatchedRuns.h"

#include <QLabel>
#include <QTimer>

namespace tw {

namespace {

constexpr int WatchOptionText = 1100;
constexpr int AllWatchedText = 1082;
constexpr int SomeWatchedText = 1083;
constexpr int NoneWatchedText = 1084;
constexpr int WatchToolTipText = 1085;
constexpr int WaitsForFoldersText = 1086;
constexpr int ServerSideText = 1103;

// A pair as the messages about watching name it.
QString pairText(const SyncState& state, qsizetype pair)
{
    return EntryDisplayText(state.m_folders1.value(pair), true) + QStringLiteral(" - ") +
           EntryDisplayText(state.m_folders2.value(pair), true);
}

} // namespace

void CTandemweaverDlg::FollowChanges()
{
    // The watcher is not dropped under the run it started: the change waits for the run's end.
    if (m_runDepth > 0 || (m_watchedRuns && m_watchedRuns->running())) {
        QTimer::singleShot(0, this, [this] {
            if (m_runDepth == 0)
                FollowChanges();
        });
        return;
    }
    followChangesNow();
    ShowWatchState();
}

void CTandemweaverDlg::followChangesNow()
{
    bool on = false;
    try {
        on = !HasEnded() && WatchChangesOn(m_config.ReadSetting(QLatin1String(WatchChangesKey)));
    } catch (const FileError&) {
        on = false; // an unreadable configuration is told by whatever reads it next
    }
    if (!on) {
        m_watchedRuns.reset();
        m_watcher.reset();
        m_watchedLists.clear();
        m_watchNotes.clear();
        return;
    }
    if (!m_watcher) {
        m_watcher = std::make_unique<FolderWatcher>();
        m_watchedRuns = std::make_unique<WatchedRuns>(
            *m_watcher, [this](const std::optional<RunScope>& scope) { return runWatched(scope); });
        // Told after the watcher is done setting up: a message may wait for the user.
        connect(
            m_watcher.get(), &FolderWatcher::fallback, this,
            [this](qsizetype pair, FolderWatcher::Fallback reason, const QString& detail) {
                watchFallback(pair, reason, detail);
            },
            Qt::QueuedConnection);
    }
    const QStringList lists{JoinEntries(m_state.m_folders1), JoinEntries(m_state.m_folders2),
                            JoinEntries(m_state.m_exceptions)};
    if (lists == m_watchedLists)
        return;
    m_watchedLists = lists;
    // Told again for the pairs as they are now.
    m_watchNotes.clear();
    m_watcher->watch(m_state.m_folders1, m_state.m_folders2, m_state.m_exceptions);
}

bool CTandemweaverDlg::runWatched(const std::optional<RunScope>& scope)
{
    if (HasEnded() || m_pendingEnd != EndResult::None)
        return true; // nothing starts any more; the changes go with the window
    if (m_engine.m_syncRunning || m_runDepth > 0)
        return false; // after the run in hand
    RunOptions options;
    options.scheduled = true;
    options.scope = scope;
    runEngine([this, options] { m_engine.StartSynchronization(options); });
    return !m_engine.LastRunBusy();
}

void CTandemweaverDlg::watchFallback(qsizetype pair, FolderWatcher::Fallback reason, const QString& detail)
{
    const QString named = pairText(m_state, pair);
    QString message;
    switch (reason) {
    case FolderWatcher::Fallback::Limit:
        message = FillText(text(1101), {detail, named});
        break;
    case FolderWatcher::Fallback::Unheard:
        message = FillText(text(1102), {named, detail});
        break;
    case FolderWatcher::Fallback::ServerSide:
        message = FillText(text(ServerSideText), {named});
        break;
    }
    m_watchNotes.insert(pair, message);
    ShowWatchState();
    // The limit asks the user to act, once; the rest is told by the watching
    // state beside the status line (ShowWatchState), which keeps its own news.
    if (reason == FolderWatcher::Fallback::Limit && !m_limitTold && !HasEnded()) {
        m_limitTold = true;
        if (IsInTray() && m_tray->ShowNotification(text(5), message))
            return;
        m_prompter.Inform(this, message, text(5), Prompter::Icon::Warning);
    }
}

void CTandemweaverDlg::ShowWatchState()
{
    QString shown;
    QStringList toolTip;
    bool allWatched = true;
    const qsizetype pairs = qMin(m_state.m_folders1.size(), m_state.m_folders2.size());
    if (m_watcher && !HasEnded() && pairs > 0) {
        qsizetype watched = 0;
        QStringList left;
        for (qsizetype pair = 0; pair < pairs; ++pair) {
            if (m_watcher->isWatched(pair)) {
                ++watched;
                continue;
            }
            // What the watcher told, else what the pair itself shows (the watcher
            // tells after it has set up): a side on a server, or a folder not there yet.
            const QString named = pairText(m_state, pair);
            const bool serverSide = IsRemoteEntry(StripMasterMarker(m_state.m_folders1.at(pair))) ||
                                    IsRemoteEntry(StripMasterMarker(m_state.m_folders2.at(pair)));
            left << m_watchNotes.value(pair, serverSide ? FillText(text(ServerSideText), {named})
                                                        : FillText(text(WaitsForFoldersText), {named}));
        }
        allWatched = watched == pairs;
        shown = allWatched ? FillText(text(AllWatchedText), {QString::number(watched)})
                : watched == 0
                    ? text(NoneWatchedText)
                    : FillText(text(SomeWatchedText), {QString::number(watched), QString::number(pairs)});
        // Whole in the tool tip too: the label may be shortened to leave the status line its room.
        toolTip << shown << FillText(text(WatchToolTipText), {WithoutAccelerators(text(WatchOptionText))})
                << left;
    }
    m_watchState->setToolTip(toolTip.join(QLatin1Char('\n')));
    // All pairs watched in the status line's colour; a pair left to the schedule stands out.
    QPalette colours = m_statusLine->palette();
    if (!allWatched)
        colours.setColor(QPalette::WindowText, QColor(150, 75, 0));
    m_watchState->setPalette(colours);
    m_watchShown = !shown.isEmpty();
    m_watchText = shown;
    placeStatusRow();
}

void CTandemweaverDlg::noteWritten(const QString& file)
{
    if (m_watchedRuns)
        m_watchedRuns->written(file);
    if (m_ownRun)
        m_ownWritten.insert(file);
}

} // namespace tw

// The one-minute scheduler: the interval and a countdown of running minutes,
// both kept in the configuration so the countdown survives a restart.
#include "window/CTandemweaverDlg.h"

#include "folders/gui/ProjectCommands.h"
#include "window/ScheduleMath.h"

namespace tw {

namespace {
const QString SyncIntervalKey = QStringLiteral("SyncInterval");
const QString NextSyncKey = QStringLiteral("NextSync");
const QString StartupKey = QStringLiteral("Startup");
} // namespace

void CTandemweaverDlg::RecomputeSchedule()
{
    TransferFromControls();
    const qint32 interval = IntervalMinutes(m_intervalDays, m_intervalHours, m_intervalMinutes);
    const QString s = QString::number(interval);
    // Any change of the interval restarts the countdown at the full interval.
    m_config.WriteSetting(SyncIntervalKey, s);
    m_config.WriteSetting(NextSyncKey, s);
    // A project saved from now on carries the schedule just stored.
    m_projects->ForgetOpenedSchedule();
    m_state.m_statusText = interval == 0 ? text(70) : FormatText(text(140), s);
    TransferToControls();
}

QString CTandemweaverDlg::withLastRunEnding(const QString& countdown) const
{
    // How the last run went stays in view while the countdown to the next goes on.
    if (m_lastRunEnding.isEmpty())
        return countdown;
    return m_lastRunEnding + QStringLiteral("  ") + countdown;
}

void CTandemweaverDlg::OnSchedulerTick()
{
    // A window that is ending (or waits for its run to wind down) starts nothing.
    if (HasEnded() || m_pendingEnd != EndResult::None)
        return;

    if (m_firstTick) {
        // Cleared first: an unreadable configuration must not send the window
        // to the tray at some later tick.
        m_firstTick = false;
        if (m_config.ReadSetting(StartupKey) == QLatin1String("automatically")) {
            m_config.WriteSetting(StartupKey, QStringLiteral("manually"));
            MinimizeToTray();
        }
    }

    TransferFromControls();
    if (m_engine.m_syncRunning)
        return;
    // Folder commands, a project opened, the options: whatever changed the pairs is followed.
    FollowChanges();

    // The tick works from the stored values only; the edits reach them through
    // RecomputeSchedule.
    const qint32 interval = BoundedDecimal(m_config.ReadSetting(SyncIntervalKey));
    qint32 next = BoundedDecimal(m_config.ReadSetting(NextSyncKey));
    if (interval == 0)
        return;

    next = next - 1; // next is at least 0 here, so this stays in range
    m_state.m_statusText = withLastRunEnding(FormatText(text(75), qint64(next)));
    TransferToControls();
    if (next > interval)
        next = interval;
    if (next == 0) {
        StartScheduledSynchronization();
        next = interval;
        RecomputeSchedule();
        m_state.m_statusText = withLastRunEnding(FormatText(text(75), qint64(interval)));
        TransferToControls();
    }
    m_config.WriteSetting(NextSyncKey, QString::number(next));
}

} // namespace tw

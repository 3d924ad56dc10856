// What a run tells: the history file, the status line and the host's lists.
#include "engine/SyncEngine.h"
#include "engine/SyncSupport.h"
#include "language/TextFill.h"

#include "folders/Entries.h"
#include "history/History.h"
#include "language/CTranslation.h"
#include "platform/FileError.h"
#include "platform/RunLock.h"
#include "platform/SecretProtection.h"
#include "platform/Trash.h"
#include "remote/Ftp.h"
#include "remote/FtpConnection.h"
#include "settings/Options.h"
#include "versions/RunVersions.h"
#include "versions/VersionStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tw {

using namespace engine_detail;

QString SyncEngine::text(int number) const
{
    return m_translation.GetText(number);
}

void SyncEngine::show(const QString& status)
{
    m_state.m_statusText = status;
    m_host.ShowState();
}

void SyncEngine::appendHistory(const QString& entry)
{
    // Batched copy lines are written first, so the history keeps entries in the order they were
    // made even when this one bypasses the batch.
    flushHistory();
    try {
        AppendHistory(m_state.m_historyFolder, entry);
    } catch (const FileError& error) {
        // A history that cannot be opened when a run starts ends it before
        // anything changed; once files may change, the run goes on and says so.
        if (!m_historyBegun && error.kind() == FileError::Kind::Open)
            throw;
        // Any other failure, or any failure once the history has begun, is reported and swallowed
        // so the run continues.
        historyFailed(error);
    }
}

void SyncEngine::historyFailed(const FileError& error)
{
    // The historyFailed flag turns every later call into a no-op, so m_stats.failed grows by one
    // however many appends fail.
    if (m_stats.historyFailed)
        return;
    m_stats.historyFailed = true;
    ++m_stats.failed;
    // Said once: the run goes on, and later lines may fail the same way.
    m_host.FileFailed(HistoryFilePath(m_state.m_historyFolder),
                      error.reason().isEmpty() ? error.message() : FillText(text(1073), {error.reason()}));
}

void SyncEngine::appendCopyLine(const QString& entry)
{
    // Copy lines are joined by newlines and written once PumpIntervalMs (100 ms) have passed since
    // the last flush; on the first call the timer is invalid, so that line is written at once.
    // Lines arriving 30 ms apart go out in groups of about four.
    if (!m_pendingHistory.isEmpty())
        m_pendingHistory += QLatin1Char('\n');
    m_pendingHistory += entry;
    if (!m_sinceHistoryFlush.isValid() || m_sinceHistoryFlush.elapsed() >= PumpIntervalMs)
        flushHistory();
}

void SyncEngine::flushHistory()
{
    // The timer restarts even when nothing is pending, so the interval counts from the last flush
    // attempt.
    m_sinceHistoryFlush.start();
    if (m_pendingHistory.isEmpty())
        return;
    // The buffer is emptied before the append, so lines that fail to write are dropped rather than
    // repeated in the next batch.
    const QString lines = std::move(m_pendingHistory);
    m_pendingHistory.clear();
    try {
        AppendHistory(m_state.m_historyFolder, lines);
    } catch (const FileError& error) {
        historyFailed(error);
    }
}

QString SyncEngine::ShownFileText(const QString& fileText)
{
    QString shown = fileText;
    // Remote texts only: the span from three characters before the first FieldSeparator through
    // the third separator is cut out. With one-character separators at 10, 20 and 30, characters 7
    // to 30 go. With fewer than three separators, everything from index 7 on is cut.
    if (isRemote(shown)) {
        const qsizetype first = shown.indexOf(FieldSeparator);
        if (first >= 3) {
            qsizetype third = first;
            // Steps from the first separator to the third; a missing one leaves third at -1, and
            // the removal then runs to the end.
            for (int i = 0; i < 2 && third >= 0; ++i)
                third = shown.indexOf(FieldSeparator, third + FieldSeparator.size());
            const qsizetype end = third >= 0 ? third + FieldSeparator.size() : shown.size();
            shown.remove(first - 3, end - (first - 3));
        }
    }
    return shown;
}

QString SyncEngine::HistoryFileText(const QString& fileText)
{
    // Built on ShownFileText, so history lines hide the same span the host's lists hide.
    QString shown = ShownFileText(fileText);
    // A line break in a file name must not split the history entry.
    for (QChar& c : shown)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char('?');
    return shown;
}

void SyncEngine::passOnRemoteNotices()
{
    for (const RemoteNotice& remote : TakeRemoteNotices()) {
        // 1074 also serves as the message for any kind the switch does not name.
        int number = 1074;
        switch (remote.kind) {
        case RemoteNotice::Kind::TimesToTheDay:
            number = 1074;
            break;
        case RemoteNotice::Kind::PassiveMode:
            number = 1075;
            break;
        case RemoteNotice::Kind::OnlyTls13:
            number = 1076;
            break;
        }
        const QString notice = FillText(text(number), {remote.host});
        m_host.Notice(notice);
        // Notices go straight to appendHistory, which flushes pending copy lines before them.
        if (IsOptionOn(m_state.m_options, OptWriteHistory))
            appendHistory(notice);
    }
}

void SyncEngine::skip(const QString& what, const QString& reason)
{
    ++m_stats.skipped;
    m_host.FileSkipped(what, reason);
}

void SyncEngine::copyFailed(const QString& source, const QString& target, const QString& reason)
{
    ++m_stats.failed;
    // Both ends are marked, so noteRemotePair treats a note touching either file as failed and
    // keeps its old record line.
    m_failedCopies.insert(source);
    m_failedCopies.insert(target);
    m_host.FileFailed(ShownFileText(source) + QStringLiteral(" -> ") + ShownFileText(target), reason);
    if (IsOptionOn(m_state.m_options, OptWriteHistory))
        appendCopyLine(
            HistoryTimestamp() + QLatin1Char(' ') +
            FillText(text(830), {HistoryFileText(source), HistoryFileText(target), HistoryFileText(reason)}));
}

void SyncEngine::writeDeletionLine(const QString& source, bool remote)
{
    if (!IsOptionOn(m_state.m_options, OptWriteHistory))
        return;
    // Server deletions use message 850, local ones 845; the line joins the batched copy lines.
    const QString line = FillText(text(remote ? 850 : 845), {HistoryFileText(source)});
    appendCopyLine(HistoryTimestamp() + QLatin1Char(' ') + line);
}

} // namespace tw

/*
 * Remembers, per server, user and file path, the time a server showed for an uploaded file and the
 * local time that file should count as carrying. The pairs sit in one process-wide table that a
 * mutex guards, mirrored to a tab-separated file in the remote state folder. The four public
 * functions each build a key and go through the single TimeMemory, and every access first calls
 * load, which rereads the file only when the state folder changed. Recording saves at most every
 * five seconds, forgetting only marks the table changed, and SaveRemoteTimes writes whatever is
 * pending.
 */
#include "remote/RemoteTimes.h"

#include "platform/FileError.h"
#include "platform/TextFile.h"
#include "remote/ServerSettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>

#include <mutex>

namespace tw {

namespace {

const QString FileName = QStringLiteral("remote-times.txt");

struct TimePair
{
    qint64 serverUtc = 0;
    qint64 localUtc = 0;
};

class TimeMemory
{
public:
    static TimeMemory& instance()
    {
        // Made on first use and never destroyed, so no destructor of it runs at program exit.
        static TimeMemory* memory = new TimeMemory;
        return *memory;
    }

    void remember(const QString& key, const TimePair& pair)
    {
        std::lock_guard lock(m_mutex);
        load();
        m_pairs.insert(key, pair);
        m_dirty = true;
        // The first recording saves at once because the timer has not started yet. Later ones save
        // only when five seconds have passed since the last attempt: a pair recorded at 0 s is
        // written, one at 3 s is only marked, and one at 6 s writes both.
        if (!m_sinceSave.isValid() || m_sinceSave.hasExpired(5000))
            save();
    }

    void forget(const QString& key)
    {
        std::lock_guard lock(m_mutex);
        load();
        // Only a key that was there marks the table changed, so forgetting an unknown file writes
        // nothing.
        if (m_pairs.remove(key) > 0)
            m_dirty = true;
    }

    std::optional<TimePair> find(const QString& key)
    {
        std::lock_guard lock(m_mutex);
        load();
        const auto it = m_pairs.constFind(key);
        if (it == m_pairs.constEnd())
            return std::nullopt;
        return *it;
    }

    void saveNow()
    {
        std::lock_guard lock(m_mutex);
        save();
    }

private:
    // Read once per state folder; a test or a front end may point elsewhere.
    void load()
    {
        const QString path = RemoteStateFolder() + QLatin1Char('/') + FileName;
        // The same folder as last time means the table is current. A new folder replaces the table
        // with that folder's file, or with nothing when it has none.
        if (path == m_path)
            return;
        m_path = path;
        m_pairs.clear();
        m_dirty = false;
        if (!QFileInfo(path).isFile())
            return;
        try {
            for (const QString& line : TextFile::ReadLines(path)) {
                const QStringList fields = line.split(QLatin1Char('\t'));
                // Lines that are not exactly key, server time and local time are skipped, and so
                // are lines with a time that is not a number or with an empty key.
                if (fields.size() != 3)
                    continue;
                bool serverOk = false;
                bool localOk = false;
                const TimePair pair{fields.at(1).toLongLong(&serverOk), fields.at(2).toLongLong(&localOk)};
                if (serverOk && localOk && !fields.at(0).isEmpty())
                    m_pairs.insert(fields.at(0), pair);
            }
        } catch (const FileError&) {
            // Unreadable: nothing is remembered, which costs transfers, never files.
        }
    }

    void save()
    {
        // Restarted even when nothing is written, so the five-second spacing counts from the last
        // attempt.
        m_sinceSave.start();
        if (!m_dirty || m_path.isEmpty())
            return;
        QStringList lines;
        for (auto it = m_pairs.cbegin(); it != m_pairs.cend(); ++it)
            lines << QStringLiteral("%1\t%2\t%3").arg(it.key()).arg(it->serverUtc).arg(it->localUtc);
        // Sorted so the same table always gives the same file, whatever the hash order.
        lines.sort();
        try {
            QDir().mkpath(QFileInfo(m_path).path());
            TextFile::WriteLines(m_path, lines);
            // Cleared only after the write succeeded, so a failed save leaves the changes pending.
            m_dirty = false;
        } catch (const FileError&) {
            // Kept in memory; the next save tries again.
        }
    }

    std::mutex m_mutex;
    QString m_path;
    QHash<QString, TimePair> m_pairs;
    bool m_dirty = false;
    QElapsedTimer m_sinceSave;
};

// Names in listings hold no control characters, so a TAB cannot occur in a key.
QString keyOf(const FtpLogin& login, const QStringList& folder, const QString& name)
{
    return ServerKey(login.address) + QLatin1Char('/') + login.user + QLatin1Char('/') +
           (folder + QStringList{name}).join(QLatin1Char('/'));
}

} // namespace

void RememberRemoteTime(const FtpLogin& login, const QStringList& folder, const QString& name,
                        qint64 serverUtc, qint64 localUtc)
{
    TimeMemory::instance().remember(keyOf(login, folder, name), TimePair{serverUtc, localUtc});
}

void ForgetRemoteTime(const FtpLogin& login, const QStringList& folder, const QString& name)
{
    TimeMemory::instance().forget(keyOf(login, folder, name));
}

qint64 EffectiveRemoteTime(const FtpLogin& login, const QStringList& folder, const QString& name,
                           qint64 serverUtc)
{
    const std::optional<TimePair> pair = TimeMemory::instance().find(keyOf(login, folder, name));
    // Listings may give the minute only; a time that moved on means the file
    // was changed since, and its own time holds again.
    if (pair && pair->serverUtc / 60 == serverUtc / 60)
        return pair->localUtc;
    return serverUtc;
}

void SaveRemoteTimes()
{
    TimeMemory::instance().saveNow();
}

} // namespace tw

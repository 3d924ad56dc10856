/*
 * Holds an exclusive, non-blocking flock on the configuration path plus ".lock" by keeping its
 * descriptor open, and the destructor's close lets the lock go. The winner truncates the file and
 * writes its process id, so a loser can read it back and name the holder. A RunLock made from -1
 * guards nothing, but the run still goes on.
 */
#include "platform/RunLock.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tw {

RunLock::~RunLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}

std::unique_ptr<RunLock> RunLock::Take(const QString& configuration, QString* holder)
{
    if (configuration.isEmpty() || configuration == QLatin1String("-"))
        return std::unique_ptr<RunLock>(new RunLock(-1));
    const QByteArray path = QFile::encodeName(configuration + QStringLiteral(".lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::unique_ptr<RunLock>(new RunLock(-1));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        // Only EWOULDBLOCK means another process holds the lock; any other failure gives a lock
        // that guards nothing.
        if (error != EWOULDBLOCK) {
            ::close(fd);
            return std::unique_ptr<RunLock>(new RunLock(-1));
        }
        if (holder) {
            char text[32] = {};
            const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
            const QByteArray pid = QByteArray(text, got > 0 ? qsizetype(got) : 0).trimmed();
            *holder = pid.isEmpty() ? QStringLiteral("another process")
                                    : QStringLiteral("process %1").arg(QString::fromLatin1(pid));
        }
        ::close(fd);
        return nullptr;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    return std::unique_ptr<RunLock>(new RunLock(fd));
}

} // namespace tw

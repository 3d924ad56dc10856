/*
 * Reads and writes line-based text with CRLF line ends, choosing Latin-1 or UTF-8 for each line.
 * Reading splits at LF, drops a CR before it and stops at a 0x1A byte. Writing goes through
 * WriteBytes, which fills a hidden temporary beside the target, syncs it, then renames or links it
 * into place. AppendText instead adds one locked write to the end of an existing file and
 * remembers where it left that file.
 */
#include "platform/TextFile.h"

#include "platform/FileOperations.h"

#include "platform/FileError.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw::TextFile {

namespace {

bool hasHighByte(const QByteArray& bytes)
{
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

bool isValidUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString ignored = decoder(bytes);
    Q_UNUSED(ignored);
    return !decoder.hasError();
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

QString DecodeLine(const QByteArray& bytes)
{
    // A line is UTF-8 only if it has a byte of 0x80 or more and decodes cleanly. "caf\xC3\xA9"
    // reads as café; "caf\xE9" fails as UTF-8 and reads as Latin-1, also café.
    if (hasHighByte(bytes) && isValidUtf8(bytes)) {
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        return decoder(bytes);
    }
    return QString::fromLatin1(bytes);
}

QByteArray EncodeLine(const QString& line)
{
    bool latin1 = true;
    bool high = false;
    for (QChar c : line) {
        if (c.unicode() > 0xFF) {
            latin1 = false;
            break;
        }
        if (c.unicode() >= 0x80)
            high = true;
    }
    // Example: "Ã©" is Latin-1 bytes C3 A9, which DecodeLine would read as é, so it is written as
    // UTF-8 C3 83 C2 A9 instead.
    if (latin1) {
        QByteArray bytes = line.toLatin1();
        // Latin-1 bytes that would read back as UTF-8 must be written as UTF-8.
        if (!high || !isValidUtf8(bytes))
            return bytes;
    }
    return line.toUtf8();
}

QStringList SplitLines(const QByteArray& content)
{
    QStringList lines;
    // Everything from the first 0x1A byte on is ignored. A last line without a break is still
    // returned, and empty content gives no lines.
    qsizetype end = content.indexOf('\x1a');
    if (end < 0)
        end = content.size();
    qsizetype start = 0;
    while (start < end) {
        qsizetype lf = content.indexOf('\n', start);
        if (lf < 0 || lf >= end) {
            lines.append(DecodeLine(content.mid(start, end - start)));
            break;
        }
        qsizetype lineEnd = lf;
        if (lineEnd > start && content.at(lineEnd - 1) == '\r')
            --lineEnd;
        lines.append(DecodeLine(content.mid(start, lineEnd - start)));
        start = lf + 1;
    }
    return lines;
}

QStringList ReadLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(FileError::Kind::Open, path, file.errorString());
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(FileError::Kind::Open, path, file.errorString());
    return SplitLines(content);
}

void WriteLines(const QString& path, const QStringList& lines)
{
    QByteArray data;
    for (const QString& line : lines) {
        data += EncodeLine(line);
        data += "\r\n";
    }
    WriteBytes(path, data);
}

bool WriteBytes(const QString& path, const QByteArray& data, const WriteOptions& options)
{
    // Plain system calls rather than QSaveFile: Qt 6.4 loses a short write in
    // the flush inside commit() and renames the truncated file over the target.
    QString target = path;
    const QFileInfo info(path);
    // A symbolic link is resolved, so the link stays and its target gets the new content. A
    // dangling link fails exists() and is replaced by a plain file.
    if (info.isSymLink() && info.exists())
        target = info.canonicalFilePath();
    const QFileInfo targetInfo(target);
    const QByteArray nativeTarget = QFile::encodeName(target);
    // The temporary sits in the target's own folder behind a leading dot, so the final rename or
    // link stays on one file system. For example, /a/b.txt uses /a/.b.txt.XXXXXX.
    QByteArray temp = QFile::encodeName(targetInfo.absolutePath() + QStringLiteral("/.") +
                                        targetInfo.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        throw FileError(FileError::Kind::Write, path, systemError());

    auto fail = [&](int error, bool open) {
        if (open)
            ::close(fd);
        ::unlink(temp.constData());
        throw FileError(FileError::Kind::Write, path, QString::fromLocal8Bit(std::strerror(error)));
    };

    struct stat existing = {};
    // A new file gets newFileMode limited by the umask: 0666 with umask 022 gives 0644. Replacing
    // a file keeps its existing mode, while keepExisting always uses the new-file mode.
    mode_t mode = static_cast<mode_t>(options.newFileMode) & 0777 & ~CurrentUmask();
    if (!options.keepExisting && ::stat(nativeTarget.constData(), &existing) == 0)
        mode = existing.st_mode & 07777;
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, data) || ::fsync(fd) != 0)
        fail(errno, true);
    if (options.modifiedMSecs >= 0) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        // modifiedMSecs 1500 gives 1 s and 500000000 ns. UTIME_OMIT leaves the access time as it
        // is.
        times[1].tv_sec = static_cast<time_t>(options.modifiedMSecs / 1000);
        times[1].tv_nsec = static_cast<long>(options.modifiedMSecs % 1000) * 1000000L;
        if (::futimens(fd, times) != 0)
            fail(errno, true);
    }
    if (::close(fd) != 0)
        fail(errno, false);
    if (!options.keepExisting) {
        if (::rename(temp.constData(), nativeTarget.constData()) != 0)
            fail(errno, false);
        return true;
    }
    // A hard link never replaces; file systems without them get the same
    // promise from renameat2.
    const bool linked = ::link(temp.constData(), nativeTarget.constData()) == 0;
    if (linked || errno == EEXIST) {
        ::unlink(temp.constData());
        // An existing target (EEXIST) stays untouched and the call returns false. In both cases
        // the temporary name is removed; after a successful link, the data stays under the
        // target's name.
        return linked;
    }
    // Reached when link fails for another reason than an existing target, such as a file system
    // without hard links.
    if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, nativeTarget.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EEXIST)
        fail(errno, false);
    ::unlink(temp.constData());
    return false;
}

void AppendText(const QString& path, const QString& text)
{
    const QByteArray nativePath = QFile::encodeName(path);
    int fd = ::open(nativePath.constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        throw FileError(FileError::Kind::Open, path, systemError());
    // Another of our processes appending meanwhile would move the end we cut
    // back to after a failed write.
    ::flock(fd, LOCK_EX);

    // The end we wrote last time needs no second look while the file is as we left it.
    static dev_t lastDevice = 0;
    static ino_t lastInode = 0;
    static off_t lastSize = -1;
    QByteArray data;
    struct stat st = {};
    const bool known = ::fstat(fd, &st) == 0;
    // The last byte is read only when the file may have changed since this process last appended.
    // If the file does not end with a line break, the entry starts on a new line.
    if (known && st.st_size > 0 &&
        !(st.st_dev == lastDevice && st.st_ino == lastInode && st.st_size == lastSize)) {
        char last = 0;
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            data += "\r\n";
    }
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Every LF or CRLF inside text starts its own CRLF-ended line, so "a\nb" appends two lines.
    const QStringList parts = normalized.split(QLatin1Char('\n'));
    for (const QString& part : parts) {
        data += EncodeLine(part);
        data += "\r\n";
    }

    // One write: readers (and a crash) see the whole entry or nothing of it.
    ssize_t written;
    do
        written = ::write(fd, data.constData(), static_cast<size_t>(data.size()));
    while (written < 0 && errno == EINTR);
    QString why;
    if (written < 0) {
        why = systemError();
    } else if (written != data.size()) {
        // A short write does not say why; the next one does (disk full, size limit).
        const ssize_t more =
            ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        why = more < 0 ? systemError()
                       : QStringLiteral("only %1 of %2 bytes could be written").arg(written).arg(data.size());
    }
    const bool ok = why.isEmpty();
    // After a partial write the file is cut back to its earlier size, so no half entry stays.
    // Nothing is cut when nothing was written or the size was unknown.
    if (!ok && known && written != 0)
        ::ftruncate(fd, st.st_size);
    if (ok && known) {
        lastDevice = st.st_dev;
        lastInode = st.st_ino;
        // Records the file as this write left it, so the next append to it skips the last-byte
        // check. Any failure clears the record.
        lastSize = st.st_size + data.size();
    } else {
        lastSize = -1;
    }
    ::close(fd);
    if (!ok)
        throw FileError(FileError::Kind::Write, path, why);
}

} // namespace tw::TextFile

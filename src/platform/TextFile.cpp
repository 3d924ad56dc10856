#include "platform/TextFile.h"

#include "platform/FileError.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

QString DecodeLine(const QByteArray& bytes)
{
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
    QSaveFile file(path);
    // Unbuffered: a short write (disk full, size limit) must show in write()'s
    // result. Buffered, Qt 6.4 loses it in the flush inside commit() and renames
    // the truncated file over the target.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw FileError(FileError::Kind::Write, path, file.errorString());
    if (file.write(data) != data.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        throw FileError(FileError::Kind::Write, path, why);
    }
    if (!file.commit())
        throw FileError(FileError::Kind::Write, path, file.errorString());
}

void AppendText(const QString& path, const QString& text)
{
    const QByteArray nativePath = QFile::encodeName(path);
    int fd = ::open(nativePath.constData(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        throw FileError(FileError::Kind::Open, path, systemError());

    // The end we wrote last time needs no second look while the file is as we left it.
    static dev_t lastDevice = 0;
    static ino_t lastInode = 0;
    static off_t lastSize = -1;
    QByteArray data;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (known && st.st_size > 0 &&
        !(st.st_dev == lastDevice && st.st_ino == lastInode && st.st_size == lastSize)) {
        char last = 0;
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            data += "\r\n";
    }
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList parts = normalized.split(QLatin1Char('\n'));
    for (const QString& part : parts) {
        data += EncodeLine(part);
        data += "\r\n";
    }
    const bool ok = writeAll(fd, data);
    const QString why = ok ? QString() : systemError();
    if (ok && known) {
        lastDevice = st.st_dev;
        lastInode = st.st_ino;
        lastSize = st.st_size + data.size();
    } else {
        lastSize = -1;
    }
    ::close(fd);
    if (!ok)
        throw FileError(FileError::Kind::Write, path, why);
}

} // namespace tw::TextFile

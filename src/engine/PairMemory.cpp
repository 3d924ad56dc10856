#include "engine/PairMemory.h"

#include "platform/FileError.h"
#include "platform/FileOperations.h"
#include "platform/TextFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <charconv>

namespace tw {

namespace {

const QByteArray Header = QByteArrayLiteral("Tandemweaver pair record 1");
constexpr quint32 Empty = 0xffffffffu;
// Lines longer than this are not a file of ours: a path has at most 4096 bytes.
constexpr qsizetype LongestLine = 16384;

QByteArray escaped(std::string_view bytes)
{
    QByteArray out;
    out.reserve(qsizetype(bytes.size()));
    for (const char c : bytes) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

bool unescape(QByteArrayView text, QByteArray& out)
{
    out.clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == text.size())
            return false;
        const char next = text[i];
        if (next == '\\')
            out += '\\';
        else if (next == 'n')
            out += '\n';
        else if (next == 'r')
            out += '\r';
        else
            return false;
    }
    return !out.isEmpty();
}

// One number and the space after it; false on anything else.
bool takeNumber(QByteArrayView& rest, qint64& value)
{
    const char* begin = rest.data();
    const char* end = begin + rest.size();
    const auto [at, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || at == end || *at != ' ')
        return false;
    rest = rest.sliced(at - begin + 1);
    return true;
}

QByteArray sideLine(const char* name, const QString& folder)
{
    return QByteArray(name) + ' ' + escaped(folder.toStdString()) + '\n';
}

} // namespace

QString PairMemory::PathFor(const QString& configuration, const QString& first, const QString& second)
{
    if (configuration.isEmpty() || configuration == QLatin1String("-"))
        return QString();
    // The folders' names make the file's name; the header inside says them
    // in full, so two pairs whose names hash alike never share a record.
    const QByteArray id =
        QCryptographicHash::hash((first + QLatin1Char('\n') + second).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(20);
    return configuration + QStringLiteral(".pairs/") + QString::fromLatin1(id) + QStringLiteral(".txt");
}

void PairMemory::ForgetAll(const QString& configuration)
{
    if (configuration.isEmpty() || configuration == QLatin1String("-"))
        return;
    const QDir folder(configuration + QStringLiteral(".pairs"));
    for (const QString& name : folder.entryList({QStringLiteral("*.txt")}, QDir::Files | QDir::Hidden))
        QFile::remove(folder.filePath(name));
}

quint64 PairMemory::Extend(quint64 key, std::string_view bytes)
{
    for (const char c : bytes) {
        key ^= static_cast<unsigned char>(c);
        key *= 1099511628211ull;
    }
    return key;
}

PairMemory PairMemory::Read(const QString& path, const QString& first, const QString& second)
{
    PairMemory memory;
    if (path.isEmpty()) {
        memory.m_status = Status::NotKept;
        return memory;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        memory.m_status = file.exists() ? Status::Unusable : Status::Missing;
        memory.m_problem = file.errorString();
        return memory;
    }
    const auto unusable = [&memory](const QString& why) {
        memory.m_entries.clear();
        memory.m_status = Status::Unusable;
        memory.m_problem = why;
        return std::move(memory);
    };
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return unusable(file.errorString());
    if (!content.startsWith(Header + '\n'))
        return unusable(QStringLiteral("it is not a pair record of this version"));
    qsizetype at = Header.size() + 1;
    const QByteArray sides = sideLine("first", first) + sideLine("second", second);
    if (content.mid(at, sides.size()) != sides)
        return unusable(QStringLiteral("it was written for other folders"));
    at += sides.size();

    QByteArray name;
    bool ended = false;
    while (at < content.size()) {
        const qsizetype end = content.indexOf('\n', at);
        if (end < 0 || end - at > LongestLine)
            return unusable(QStringLiteral("it is cut short or damaged"));
        QByteArrayView line(content.constData() + at, end - at);
        at = end + 1;
        if (ended)
            return unusable(QStringLiteral("it goes on after its end"));
        if (line.startsWith("end ")) {
            bool ok = false;
            const qint64 count = line.sliced(4).toByteArray().toLongLong(&ok);
            if (!ok || count != qint64(memory.m_entries.size()))
                return unusable(QStringLiteral("it is cut short or damaged"));
            ended = true;
            continue;
        }
        RememberedFile remembered;
        qint64 numbers[4];
        for (qint64& n : numbers)
            if (!takeNumber(line, n))
                return unusable(QStringLiteral("it is damaged"));
        remembered.side[0] = FileStamp{numbers[1], numbers[0]};
        remembered.side[1] = FileStamp{numbers[3], numbers[2]};
        if (numbers[0] < 0 || numbers[2] < 0 || !unescape(line, name))
            return unusable(QStringLiteral("it is damaged"));
        memory.add(Extend(RootKey, {name.constData(), size_t(name.size())}), remembered);
    }
    if (!ended)
        return unusable(QStringLiteral("it is cut short or damaged"));
    memory.buildIndex();
    memory.m_status = Status::Kept;
    return memory;
}

void PairMemory::add(quint64 key, const RememberedFile& file)
{
    m_entries.push_back({key, file});
}

void PairMemory::buildIndex()
{
    size_t slots = 16;
    while (slots < m_entries.size() * 2)
        slots *= 2;
    m_index.assign(slots, Empty);
    const size_t mask = slots - 1;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        size_t at = size_t(m_entries[i].key) & mask;
        while (m_index[at] != Empty) {
            // A path written twice keeps its last line.
            if (m_entries[m_index[at]].key == m_entries[i].key)
                break;
            at = (at + 1) & mask;
        }
        m_index[at] = quint32(i);
    }
}

const RememberedFile* PairMemory::find(quint64 key) const
{
    if (m_index.empty())
        return nullptr;
    const size_t mask = m_index.size() - 1;
    for (size_t at = size_t(key) & mask;; at = (at + 1) & mask) {
        const quint32 i = m_index[at];
        if (i == Empty)
            return nullptr;
        if (m_entries[i].key == key)
            return &m_entries[i].file;
    }
}

void PairMemoryWriter::add(std::string_view relativePath, const RememberedFile& file)
{
    char numbers[96];
    const int n =
        std::snprintf(numbers, sizeof numbers, "%lld %lld %lld %lld ",
                      static_cast<long long>(file.side[0].size), static_cast<long long>(file.side[0].time),
                      static_cast<long long>(file.side[1].size), static_cast<long long>(file.side[1].time));
    m_lines.append(numbers, n);
    m_lines += escaped(relativePath);
    m_lines += '\n';
    ++m_count;
}

void PairMemoryWriter::write(const QString& path, const QString& first, const QString& second) const
{
    const QString folder = QFileInfo(path).path();
    const FileOutcome made = MakeFolders(folder);
    if (!made)
        throw FileError(FileError::Kind::Write, path, made.reason());
    QByteArray content = Header + '\n' + sideLine("first", first) + sideLine("second", second);
    content.reserve(content.size() + m_lines.size() + 32);
    content += m_lines;
    content += "end " + QByteArray::number(m_count) + '\n';
    TextFile::WriteOptions options;
    options.newFileMode = 0600;
    TextFile::WriteBytes(path, content, options);
}

} // namespace tw

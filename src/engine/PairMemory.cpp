#include "engine/PairMemory.h"

#include "platform/FileError.h"
#include "platform/FileOperations.h"
#include "platform/TextFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <limits>

namespace tw {

namespace {

const QByteArray Header = QByteArrayLiteral("Tandemweaver pair record 1");
constexpr quint32 Empty = 0xffffffffu;
// Lines longer than this are not a file of ours: a path has at most 4096 bytes.
constexpr qsizetype LongestLine = 16384;

void appendEscaped(QByteArray& out, std::string_view bytes)
{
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

// One file's line: four numbers and its path.
bool parseLine(QByteArrayView line, RememberedFile& file, QByteArray& name)
{
    qint64 numbers[4];
    for (qint64& n : numbers)
        if (!takeNumber(line, n))
            return false;
    file.side[0] = FileStamp{numbers[1], numbers[0]};
    file.side[1] = FileStamp{numbers[3], numbers[2]};
    // A size of -1: not known (a server side).
    return numbers[0] >= -1 && numbers[2] >= -1 && unescape(line, name);
}

QByteArray sideLine(const char* name, const QString& folder)
{
    QByteArray line = QByteArray(name) + ' ';
    appendEscaped(line, folder.toStdString());
    return line + '\n';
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

PairMemory PairMemory::Read(const QString& path, const QString& first, const QString& second,
                            const std::function<bool(std::string_view relativePath)>& keepAsIs)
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
        memory.m_keptAsIs.clear();
        memory.m_status = Status::Unusable;
        memory.m_problem = why;
        return std::move(memory);
    };
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return unusable(file.errorString());
    if (content.size() > qsizetype(std::numeric_limits<quint32>::max()))
        return unusable(QStringLiteral("it is larger than any record this program writes"));
    if (!content.startsWith(Header + '\n'))
        return unusable(QStringLiteral("it is not a pair record of this version"));
    qsizetype at = Header.size() + 1;
    const QByteArray sides = sideLine("first", first) + sideLine("second", second);
    if (content.mid(at, sides.size()) != sides)
        return unusable(QStringLiteral("it was written for other folders"));
    at += sides.size();

    QByteArray name;
    bool ended = false;
    memory.m_entries.reserve(size_t(std::count(content.cbegin(), content.cend(), '\n')));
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
        if (!parseLine(line, remembered, name))
            return unusable(QStringLiteral("it is damaged"));
        const std::string_view relative(name.constData(), size_t(name.size()));
        memory.m_entries.push_back({Extend(RootKey, relative), remembered});
        if (keepAsIs)
            memory.m_keptAsIs.push_back(keepAsIs(relative));
    }
    if (!ended)
        return unusable(QStringLiteral("it is cut short or damaged"));
    memory.buildIndex();
    memory.m_status = Status::Kept;
    return memory;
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
    const qsizetype index = indexOf(key);
    return index < 0 ? nullptr : &m_entries[size_t(index)].file;
}

qsizetype PairMemory::indexOf(quint64 key, qsizetype hint) const
{
    // Files come in the order they were recorded more often than not.
    if (hint >= 0 && size_t(hint) + 1 < m_entries.size() && m_entries[size_t(hint) + 1].key == key)
        return hint + 1;
    if (m_index.empty())
        return -1;
    const size_t mask = m_index.size() - 1;
    for (size_t at = size_t(key) & mask;; at = (at + 1) & mask) {
        const quint32 i = m_index[at];
        if (i == Empty)
            return -1;
        if (m_entries[i].key == key)
            return qsizetype(i);
    }
}

void PairMemory::AppendLine(QByteArray& lines, std::string_view relativePath, const RememberedFile& f)
{
    char numbers[96];
    const int n =
        std::snprintf(numbers, sizeof numbers, "%lld %lld %lld %lld ", static_cast<long long>(f.side[0].size),
                      static_cast<long long>(f.side[0].time), static_cast<long long>(f.side[1].size),
                      static_cast<long long>(f.side[1].time));
    lines.append(numbers, n);
    appendEscaped(lines, relativePath);
    lines += '\n';
}

void PairMemory::Rewrite(const QString& path, const QString& first, const QString& second,
                         const std::vector<bool>& kept, const QByteArray& changedLines,
                         qint64 changedCount) const
{
    QByteArray old;
    if (m_status == Status::Kept) {
        // Nobody else writes it while the run holds the configuration's lock;
        // a record that changed all the same keeps only what this run saw.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            old = file.readAll();
    }
    QByteArray content = Header + '\n' + sideLine("first", first) + sideLine("second", second);
    content.reserve(old.size() + changedLines.size() + 64);
    qint64 count = 0;
    // The lines of kept files, found again by their paths, go over as they are.
    qsizetype at = 0;
    for (int header = 0; header < 3 && at >= 0; ++header)
        at = old.indexOf('\n', at) < 0 ? -1 : old.indexOf('\n', at) + 1;
    QByteArray name;
    RememberedFile file;
    while (at >= 0 && at < old.size()) {
        const qsizetype end = old.indexOf('\n', at);
        if (end < 0)
            break;
        const QByteArrayView line(old.constData() + at, end - at);
        if (parseLine(line, file, name)) {
            const qsizetype index = indexOf(Extend(RootKey, {name.constData(), size_t(name.size())}));
            if (index >= 0 && size_t(index) < kept.size() && kept[size_t(index)] &&
                m_entries[size_t(index)].file == file) {
                content.append(old.constData() + at, end + 1 - at);
                ++count;
            }
        }
        at = end + 1;
    }
    content += changedLines;
    count += changedCount;
    content += "end " + QByteArray::number(count) + '\n';
    const FileOutcome made = MakeFolders(QFileInfo(path).path());
    if (!made)
        throw FileError(FileError::Kind::Write, path, made.reason());
    TextFile::WriteOptions options;
    options.newFileMode = 0600;
    TextFile::WriteBytes(path, content, options);
}

} // namespace tw

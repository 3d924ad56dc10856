#include "engine/PairMemory.h"

#include "platform/FileError.h"
#include "platform/FileOperations.h"
#include "platform/TextFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

namespace tw {

namespace {

const QByteArray Header = QByteArrayLiteral("Tandemweaver pair record 2");
const QByteArray OldHeader = QByteArrayLiteral("Tandemweaver pair record 1");
const QByteArray ChangesHeader = QByteArrayLiteral("Tandemweaver pair changes 1 ");
constexpr quint32 Empty = 0xffffffffu;
// Lines longer than this are not a file of ours: a path has at most 4096 bytes.
constexpr qsizetype LongestLine = 16384;
// Changes beside a record are read and written whole by every run of some
// folders: once they would outgrow this part of the record (and this many
// bytes), the record takes them in. A sixteenth keeps such a run's cost
// within a few milliseconds at 100,000 files, and makes the record's rewrite
// rare (a run that changed one file adds the lines of one folder).
constexpr qint64 ChangesShare = 16;
constexpr qint64 SmallestChangesLimit = 64 * 1024;
// The shortest file line: "0 0 0 0 a".
constexpr qsizetype ShortestLine = 10;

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

QByteArray escaped(const QByteArray& bytes)
{
    QByteArray out;
    appendEscaped(out, {bytes.constData(), size_t(bytes.size())});
    return out;
}

// A path may not be empty; a folder may (the top).
bool unescape(QByteArrayView text, QByteArray& out, bool emptyAllowed = false)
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
    return emptyAllowed || !out.isEmpty();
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

// One file's line: four numbers, then its path as written.
bool splitLine(QByteArrayView line, RememberedFile& file, QByteArrayView& path)
{
    qint64 numbers[4];
    for (qint64& n : numbers)
        if (!takeNumber(line, n))
            return false;
    file.side[0] = FileStamp{numbers[1], numbers[0]};
    file.side[1] = FileStamp{numbers[3], numbers[2]};
    path = line;
    // A size of -1: not known (a server side).
    return numbers[0] >= -1 && numbers[2] >= -1 && !line.isEmpty();
}

bool parseLine(QByteArrayView line, RememberedFile& file, QByteArray& name)
{
    QByteArrayView path;
    return splitLine(line, file, path) && unescape(path, name);
}

std::string_view viewOf(const QByteArray& bytes)
{
    return {bytes.constData(), size_t(bytes.size())};
}

// The folder part of a path as written: what comes before its last "/".
QByteArrayView folderOf(QByteArrayView path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArrayView() : path.first(slash);
}

int compareBytes(QByteArrayView a, QByteArrayView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    const int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), size_t(common));
    if (c != 0)
        return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Calls take(line) for each line of text from begin to end (which ends in a
// line break); false at a line too long, or when take says so.
template <typename Take> bool forEachLine(QByteArrayView text, qsizetype begin, qsizetype end, Take take)
{
    while (begin < end) {
        const void* found = std::memchr(text.data() + begin, '\n', size_t(end - begin));
        if (!found)
            return false;
        const qsizetype stop = static_cast<const char*>(found) - text.data();
        if (stop - begin > LongestLine || !take(text.sliced(begin, stop - begin)))
            return false;
        begin = stop + 1;
    }
    return true;
}

QByteArray hex(quint64 value)
{
    return QByteArray::number(value, 16).rightJustified(16, '0');
}

bool isMark(QByteArrayView text)
{
    if (text.size() != 16)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// "end <count>", and " <mark>" when asked for.
bool parseEnd(QByteArrayView line, bool marked, qint64& count, QByteArrayView& mark)
{
    if (!line.startsWith("end "))
        return false;
    line = line.sliced(4);
    const char* end = line.data() + line.size();
    const auto [at, error] = std::from_chars(line.data(), end, count);
    if (error != std::errc() || count < 0)
        return false;
    if (!marked)
        return at == end;
    if (at == end || *at != ' ')
        return false;
    mark = QByteArrayView(at + 1, end - at - 1);
    return isMark(mark);
}

QByteArray sideLine(const char* name, const QString& folder)
{
    QByteArray line = QByteArray(name) + ' ';
    appendEscaped(line, folder.toStdString());
    return line + '\n';
}

// A file's bytes, mapped when the system allows: a run of some folders reads
// a few pages of a large record.
class FileBytes
{
public:
    // False with the reason; missing tells a file that is not there.
    bool open(const QString& path, QString& problem, bool& missing)
    {
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly)) {
            missing = !m_file.exists();
            problem = m_file.errorString();
            return false;
        }
        const qint64 size = m_file.size();
        if (size > qint64(std::numeric_limits<quint32>::max())) {
            problem = QStringLiteral("it is larger than any record this program writes");
            return false;
        }
        if (size > 0) {
            if (const uchar* mapped = m_file.map(0, size)) {
                m_view = QByteArrayView(reinterpret_cast<const char*>(mapped), size);
                return true;
            }
        }
        m_read = m_file.readAll();
        if (m_file.error() != QFileDevice::NoError) {
            problem = m_file.errorString();
            return false;
        }
        m_view = m_read;
        return true;
    }
    QByteArrayView view() const { return m_view; }

private:
    QFile m_file;
    QByteArray m_read;
    QByteArrayView m_view;
};

// A record on disk whose header and end were found as they should be.
struct RecordText
{
    FileBytes bytes;
    QByteArrayView text;
    qsizetype linesBegin = 0;
    qsizetype linesEnd = 0;
    qint64 count = 0;
    QByteArray mark; // none in the old version
    bool inOrder = false;
};

PairMemory::Status loadRecord(const QString& path, const QString& first, const QString& second,
                              RecordText& record, QString& problem)
{
    bool missing = false;
    if (!record.bytes.open(path, problem, missing))
        return missing ? PairMemory::Status::Missing : PairMemory::Status::Unusable;
    const QByteArrayView text = record.bytes.view();
    record.text = text;
    if (text.startsWith(Header + '\n')) {
        record.inOrder = true;
    } else if (!text.startsWith(OldHeader + '\n')) {
        problem = QStringLiteral("it is not a pair record of this version");
        return PairMemory::Status::Unusable;
    }
    qsizetype at = Header.size() + 1;
    const QByteArray sides = sideLine("first", first) + sideLine("second", second);
    if (!text.sliced(at).startsWith(sides)) {
        problem = QStringLiteral("it was written for other folders");
        return PairMemory::Status::Unusable;
    }
    at += sides.size();
    record.linesBegin = at;
    // The last line ends it: a record without it was cut short.
    const qsizetype endLine = text.size() >= 2 ? text.lastIndexOf('\n', text.size() - 2) + 1 : 0;
    QByteArrayView mark;
    if (!text.endsWith('\n') || endLine < at ||
        !parseEnd(text.sliced(endLine, text.size() - 1 - endLine), record.inOrder, record.count, mark)) {
        problem = QStringLiteral("it is cut short or damaged");
        return PairMemory::Status::Unusable;
    }
    // A count the lines cannot hold: a run of some folders reads only their
    // lines, and counts the others by it.
    if ((record.count == 0) != (endLine == at) || record.count > (endLine - at) / ShortestLine) {
        problem = QStringLiteral("it is cut short or damaged");
        return PairMemory::Status::Unusable;
    }
    record.mark = mark.toByteArray();
    record.linesEnd = endLine;
    return PairMemory::Status::Kept;
}

// The changes beside a record, when they belong to it and are whole.
struct ChangesText
{
    bool present = false; // a file is there, whole or not
    bool usable = false;
    QByteArray content;
    ScopeMatcher folders;
    qsizetype linesBegin = 0;
    qsizetype linesEnd = 0;
    qint64 count = 0;
};

void loadChanges(const QString& path, const QByteArray& mark, qint64 recordBytes, ChangesText& changes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    changes.present = true;
    // Larger than anything a run writes beside this record: not read at all.
    if (mark.isEmpty() || file.size() > 2 * std::max<qint64>(recordBytes, 1 << 20))
        return;
    changes.content = file.readAll();
    const QByteArrayView text = changes.content;
    const QByteArray header = ChangesHeader + mark + '\n';
    if (file.error() != QFileDevice::NoError || !text.startsWith(header))
        return;
    qsizetype at = header.size();
    QByteArray folder;
    bool inFolders = true;
    qint64 lines = 0;
    qsizetype end = -1;
    forEachLine(text, at, text.lastIndexOf('\n') + 1, [&](QByteArrayView line) {
        const qsizetype lineAt = line.data() - text.data();
        if (line.startsWith("end ")) {
            end = lineAt;
            return false;
        }
        if (inFolders && line.startsWith("files ") && unescape(line.sliced(6), folder, true)) {
            changes.folders.addFiles(folder);
            changes.linesBegin = lineAt + line.size() + 1;
            return true;
        }
        if (inFolders && line.startsWith("tree ") && unescape(line.sliced(5), folder)) {
            changes.folders.addTree(folder);
            changes.linesBegin = lineAt + line.size() + 1;
            return true;
        }
        if (inFolders) {
            inFolders = false;
            changes.linesBegin = lineAt;
        }
        RememberedFile remembered;
        QByteArray name;
        if (!parseLine(line, remembered, name))
            return false;
        ++lines;
        return true;
    });
    if (end < 0)
        return;
    if (inFolders)
        changes.linesBegin = end;
    const qsizetype endStop = text.indexOf('\n', end);
    qint64 count = -1;
    QByteArrayView sum;
    if (!parseEnd(text.sliced(end, endStop - end), true, count, sum) || count != lines ||
        sum != hex(PairMemory::Extend(PairMemory::RootKey, {text.data(), size_t(end)})))
        return;
    changes.linesEnd = end;
    changes.count = count;
    changes.usable = true;
}

// One file's line on its way into a new record, ordered by folder, then name.
struct Span
{
    const char* line = nullptr;
    qsizetype length = 0; // without its line break
    qsizetype pathAt = 0;
    qsizetype nameAt = 0;

    QByteArrayView folder() const
    {
        return nameAt > pathAt ? QByteArrayView(line + pathAt, nameAt - pathAt - 1) : QByteArrayView();
    }
    QByteArrayView name() const { return QByteArrayView(line + nameAt, length - nameAt); }
    bool operator<(const Span& other) const
    {
        const int byFolder = compareBytes(folder(), other.folder());
        return byFolder != 0 ? byFolder < 0 : compareBytes(name(), other.name()) < 0;
    }
};

Span spanOf(QByteArrayView line, QByteArrayView path)
{
    Span span;
    span.line = line.data();
    span.length = line.size();
    span.pathAt = path.data() - line.data();
    span.nameAt = span.pathAt + path.lastIndexOf('/') + 1;
    return span;
}

// Writes a record of these lines, in order, and drops the changes beside the old one.
void writeRecord(const QString& path, const QString& first, const QString& second, std::vector<Span>& spans)
{
    if (!std::is_sorted(spans.begin(), spans.end()))
        std::sort(spans.begin(), spans.end());
    qsizetype bytes = 0;
    for (const Span& span : spans)
        bytes += span.length + 1;
    QByteArray content = Header + '\n' + sideLine("first", first) + sideLine("second", second);
    content.reserve(content.size() + bytes + 64);
    for (const Span& span : spans) {
        content.append(span.line, span.length);
        content += '\n';
    }
    // A mark of its own: changes written beside an earlier record never pass for this one's.
    content += "end " + QByteArray::number(qint64(spans.size())) + ' ' +
               hex(QRandomGenerator::global()->generate64()) + '\n';
    const FileOutcome made = MakeFolders(QFileInfo(path).path());
    if (!made)
        throw FileError(FileError::Kind::Write, path, made.reason());
    TextFile::WriteOptions options;
    options.newFileMode = 0600;
    TextFile::WriteBytes(path, content, options);
    QFile::remove(PairMemory::ChangesPathFor(path));
}

void addSpans(std::vector<Span>& spans, QByteArrayView lines)
{
    forEachLine(lines, 0, lines.size(), [&spans](QByteArrayView line) {
        RememberedFile file;
        QByteArrayView path;
        if (splitLine(line, file, path))
            spans.push_back(spanOf(line, path));
        return true;
    });
}

// Where in a record in order the first line is whose folder comes at or
// after folder (after it when strict); false when a line met is damaged.
bool firstLineFrom(const RecordText& record, QByteArrayView folder, bool strict, qsizetype& found)
{
    const char* text = record.text.data();
    qsizetype low = record.linesBegin;
    qsizetype high = record.linesEnd;
    // low and high are always the starts of lines (or the end).
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        const qsizetype from = std::max(low, middle - LongestLine);
        const void* before = ::memrchr(text + from, '\n', size_t(middle - from));
        if (!before && from != low)
            return false;
        const qsizetype start = before ? static_cast<const char*>(before) - text + 1 : low;
        const void* after = std::memchr(text + middle, '\n', size_t(high - middle));
        if (!after)
            return false;
        const qsizetype stop = static_cast<const char*>(after) - text;
        RememberedFile file;
        QByteArrayView path;
        if (stop - start > LongestLine || !splitLine(QByteArrayView(text + start, stop - start), file, path))
            return false;
        const int c = compareBytes(folderOf(path), folder);
        if (c < 0 || (strict && c == 0))
            low = stop + 1;
        else
            high = start;
    }
    found = low;
    return true;
}

using Ranges = std::vector<std::pair<qsizetype, qsizetype>>;

// The stretches of a record in order that hold the lines of the folders, merged.
bool rangesOf(const RecordText& record, const ScopeMatcher& folders, Ranges& ranges)
{
    ranges.clear();
    const auto add = [&](const QByteArray& from, bool fromStrict, const QByteArray& to, bool toStrict) {
        qsizetype begin = 0;
        qsizetype end = 0;
        if (!firstLineFrom(record, from, fromStrict, begin) || !firstLineFrom(record, to, toStrict, end))
            return false;
        if (begin < end)
            ranges.emplace_back(begin, end);
        return true;
    };
    for (const QByteArray& files : folders.fileFolders()) {
        const QByteArray folder = escaped(files);
        if (!add(folder, false, folder, true))
            return false;
    }
    for (const QByteArray& tree : folders.treeFolders()) {
        // The tree's own files, then the folders below it: "a/" up to "a0"
        // ("0" follows "/"), whatever sorts between "a" and "a/" ("a b") left out.
        const QByteArray folder = escaped(tree);
        if (!add(folder, false, folder, true) || !add(folder + '/', false, folder + '0', false))
            return false;
    }
    std::sort(ranges.begin(), ranges.end());
    Ranges merged;
    for (const auto& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    ranges = std::move(merged);
    return true;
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

QString PairMemory::ChangesPathFor(const QString& path)
{
    return path + QStringLiteral(".changes");
}

void PairMemory::ForgetAll(const QString& configuration)
{
    if (configuration.isEmpty() || configuration == QLatin1String("-"))
        return;
    const QDir folder(configuration + QStringLiteral(".pairs"));
    for (const QString& name : folder.entryList({QStringLiteral("*.txt"), QStringLiteral("*.txt.changes")},
                                                QDir::Files | QDir::Hidden))
        QFile::remove(folder.filePath(name));
}

void PairMemory::Forget(const QString& path)
{
    QFile::remove(path);
    QFile::remove(ChangesPathFor(path));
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
                            const ScopeMatcher* scope)
{
    PairMemory memory;
    if (path.isEmpty()) {
        memory.m_status = Status::NotKept;
        return memory;
    }
    const auto unusable = [&memory](const QString& why) {
        memory = PairMemory();
        memory.m_status = Status::Unusable;
        memory.m_problem = why;
        return std::move(memory);
    };
    RecordText record;
    QString problem;
    const Status status = loadRecord(path, first, second, record, problem);
    if (status != Status::Kept) {
        memory.m_status = status;
        memory.m_problem = problem;
        return memory;
    }
    ChangesText changes;
    loadChanges(ChangesPathFor(path), record.mark, record.text.size(), changes);
    const ScopeMatcher none;
    const ScopeMatcher& replaced = changes.usable ? changes.folders : none;
    const QByteArrayView text = record.text;
    const bool whole = !scope || scope->whole();

    // The record's lines not replaced by the changes, then the changes'.
    QByteArray name;
    qint64 fromRecord = 0; // the record's files that are not replaced
    const auto take = [&](QByteArrayView line, bool isRecords) {
        RememberedFile file;
        if (!parseLine(line, file, name))
            return false;
        const std::string_view relative = viewOf(name);
        if (isRecords) {
            if (!replaced.empty() && replaced.covers(relative))
                return true;
            ++fromRecord;
        }
        if (!whole && !scope->covers(relative)) {
            if (!isRecords) {
                memory.m_otherChanges.append(line.data(), line.size());
                memory.m_otherChanges += '\n';
                ++memory.m_otherChangeCount;
            }
            return true;
        }
        memory.add(Extend(RootKey, relative), file);
        if (!whole) {
            memory.m_lineAt.push_back(memory.m_lines.size());
            memory.m_lines.append(line.data(), line.size());
            memory.m_lines += '\n';
        }
        return true;
    };

    if (whole || !record.inOrder) {
        // Every line read, and counted against the end line.
        if (whole)
            memory.m_entries.reserve(size_t(
                std::min<qint64>(record.count, (record.linesEnd - record.linesBegin) / ShortestLine + 1)));
        qint64 lines = 0;
        if (!forEachLine(text, record.linesBegin, record.linesEnd, [&](QByteArrayView line) {
                ++lines;
                return take(line, true);
            }))
            return unusable(QStringLiteral("it is damaged"));
        if (lines != record.count)
            return unusable(QStringLiteral("it is cut short or damaged"));
    } else {
        // Only the lines of the scope's folders; the others are counted by their line breaks.
        Ranges ranges;
        if (!rangesOf(record, *scope, ranges))
            return unusable(QStringLiteral("it is damaged"));
        for (const auto& [begin, end] : ranges)
            if (!forEachLine(text, begin, end, [&](QByteArrayView line) {
                    RememberedFile file;
                    return parseLine(line, file, name) && scope->covers(viewOf(name)) && take(line, true);
                }))
                return unusable(QStringLiteral("it is damaged or not in order"));
        qint64 covered = 0;
        if (!replaced.empty()) {
            if (!rangesOf(record, replaced, ranges))
                return unusable(QStringLiteral("it is damaged"));
            for (const auto& [begin, end] : ranges)
                covered += std::count(text.data() + begin, text.data() + end, '\n');
        }
        fromRecord = std::max<qint64>(0, record.count - covered);
    }
    if (changes.usable && !forEachLine(changes.content, changes.linesBegin, changes.linesEnd,
                                       [&](QByteArrayView line) { return take(line, false); }))
        return unusable(QStringLiteral("its changes are damaged"));

    if (whole) {
        memory.m_settled = record.inOrder && !changes.present;
    } else {
        memory.m_scoped = true;
        memory.m_mark = record.mark;
        memory.m_recordBytes = text.size();
        memory.m_recordInOrder = record.inOrder;
        memory.m_changedFolders = replaced;
        memory.m_changedFolders.add(*scope);
        memory.m_elsewhere =
            std::max<qint64>(0, fromRecord + (changes.usable ? changes.count : 0) - memory.size());
    }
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
    if (m_scoped && m_status == Status::Kept) {
        // The lines of this scope's files now, and the changes of other folders as they were.
        QByteArray lines = m_otherChanges;
        qint64 count = m_otherChangeCount;
        for (size_t i = 0; i < m_lineAt.size(); ++i) {
            if (i >= kept.size() || !kept[i])
                continue;
            const qsizetype end = i + 1 < m_lineAt.size() ? m_lineAt[i + 1] : m_lines.size();
            lines.append(m_lines.constData() + m_lineAt[i], end - m_lineAt[i]);
            ++count;
        }
        lines += changedLines;
        count += changedCount;
        if (m_recordInOrder && lines.size() <= std::max(SmallestChangesLimit, m_recordBytes / ChangesShare)) {
            QByteArray content = ChangesHeader + m_mark + '\n';
            for (const QByteArray& folder : m_changedFolders.fileFolders())
                content += "files " + escaped(folder) + '\n';
            for (const QByteArray& folder : m_changedFolders.treeFolders())
                content += "tree " + escaped(folder) + '\n';
            content += lines;
            content += "end " + QByteArray::number(count) + ' ' +
                       hex(Extend(RootKey, {content.constData(), size_t(content.size())})) + '\n';
            TextFile::WriteOptions options;
            options.newFileMode = 0600;
            TextFile::WriteBytes(ChangesPathFor(path), content, options);
            return;
        }
        // Grown too large to be read by every run (or beside a record of the
        // old version): the record takes the lines of its other folders and these.
        RecordText record;
        QString problem;
        if (loadRecord(path, first, second, record, problem) != Status::Kept)
            throw FileError(FileError::Kind::Write, path,
                            QStringLiteral("it changed while the run went on: ") + problem);
        std::vector<Span> spans;
        spans.reserve(size_t(std::min<qint64>(record.count, record.text.size() / ShortestLine + 1)));
        QByteArray name;
        forEachLine(record.text, record.linesBegin, record.linesEnd, [&](QByteArrayView line) {
            RememberedFile file;
            QByteArrayView written;
            if (splitLine(line, file, written) && unescape(written, name) &&
                !m_changedFolders.covers(viewOf(name)))
                spans.push_back(spanOf(line, written));
            return true;
        });
        addSpans(spans, lines);
        writeRecord(path, first, second, spans);
        return;
    }

    // Nobody else writes the record while the run holds the configuration's
    // lock; one that changed all the same keeps only what this run saw.
    RecordText record;
    ChangesText changes;
    QString problem;
    const bool readable =
        m_status == Status::Kept && loadRecord(path, first, second, record, problem) == Status::Kept;
    if (readable)
        loadChanges(ChangesPathFor(path), record.mark, record.text.size(), changes);
    std::vector<Span> spans;
    if (readable)
        spans.reserve(size_t(std::min<qint64>(record.count, record.text.size() / ShortestLine + 1)));
    QByteArray name;
    const auto keep = [&](QByteArrayView line, bool fromRecord) {
        RememberedFile file;
        QByteArrayView written;
        if (!splitLine(line, file, written) || !unescape(written, name))
            return true;
        if (fromRecord && changes.usable && changes.folders.covers(viewOf(name)))
            return true;
        const qsizetype index = indexOf(Extend(RootKey, viewOf(name)));
        if (index >= 0 && size_t(index) < kept.size() && kept[size_t(index)] &&
            m_entries[size_t(index)].file == file)
            spans.push_back(spanOf(line, written));
        return true;
    };
    if (readable) {
        forEachLine(record.text, record.linesBegin, record.linesEnd,
                    [&](QByteArrayView line) { return keep(line, true); });
        if (changes.usable)
            forEachLine(changes.content, changes.linesBegin, changes.linesEnd,
                        [&](QByteArrayView line) { return keep(line, false); });
    }
    (void)changedCount; // the new record counts the lines it holds
    addSpans(spans, changedLines);
    writeRecord(path, first, second, spans);
}

void PairMemory::Fold(const QString& path, const QString& first, const QString& second)
{
    const PairMemory memory = Read(path, first, second);
    if (memory.status() != Status::Kept || memory.settled())
        return;
    memory.Rewrite(path, first, second, std::vector<bool>(size_t(memory.size()), true), QByteArray(), 0);
}

} // namespace tw

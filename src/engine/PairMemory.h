#pragma once

#include "engine/LocalTimes.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <string_view>
#include <vector>

namespace tw {

// What both sides of a pair held of one file at the end of the last run.
struct RememberedFile
{
    FileStamp side[2];
    bool operator==(const RememberedFile&) const = default;
};

// A pair's record of its last run: for every file that was on both sides
// when the run ended, its size and time on each side. Without it the rule of
// file times alone decides; with it a change made in the minute of the last
// run is seen, two changes that meet are told apart from one, and a deletion
// can follow to the other side.
//
// Kept as plain text in a folder beside the configuration, one file per pair:
//   Tandemweaver pair record 1
//   first <the first side's folder>
//   second <the second side's folder>
//   <size> <time> <size> <time> <path below the sides>   (one line per file)
//   end <number of file lines>
// Paths are the file system's bytes with "\\", "\n" and "\r" escaped.
// In memory a file is found by a 64-bit hash of its path, at 40 bytes a file and a few more for the index.
class PairMemory
{
public:
    enum class Status {
        Kept,     // read and whole
        Missing,  // no record yet: the pair's first run here
        Unusable, // damaged, cut short, from another pair or another version
        NotKept,  // the run has no configuration file to keep records beside
    };

    // Where the record of the pair of these two local folders lives; empty
    // when the configuration is not a file (read from standard input).
    static QString PathFor(const QString& configuration, const QString& first, const QString& second);
    // Drops the records of every pair of the configuration: after an undo
    // they describe a state the files are no longer in, and file times alone
    // must decide again.
    static void ForgetAll(const QString& configuration);
    // Never throws: anything unreadable is Unusable with its reason.
    // keepAsIs, when given, names the files a run leaves alone (it looks at
    // some folders only): their lines go over to the next record unread.
    static PairMemory Read(const QString& path, const QString& first, const QString& second,
                           const std::function<bool(std::string_view relativePath)>& keepAsIs = {});
    // Per file, whether keepAsIs named it (empty when none was given).
    const std::vector<bool>& keptAsIs() const { return m_keptAsIs; }

    Status status() const { return m_status; }
    QString problem() const { return m_problem; }
    qsizetype size() const { return qsizetype(m_entries.size()); }
    const RememberedFile* find(quint64 key) const;
    // The file's place among the record's files, or -1. hint: the place of
    // the file looked up before, whose successor is tried first.
    qsizetype indexOf(quint64 key, qsizetype hint = -1) const;
    const RememberedFile& at(qsizetype index) const { return m_entries[size_t(index)].file; }

    // A path's key, built as the walk goes: a folder's key is the key of its
    // path below the side and "/", a file's the folder's key and its name.
    static constexpr quint64 RootKey = 14695981039346656037ull;
    static quint64 Extend(quint64 key, std::string_view bytes);

    // A line of the record for a file that is new or changed, appended to lines.
    static void AppendLine(QByteArray& lines, std::string_view relativePath, const RememberedFile& file);
    // The next record of a pair: the lines of this one whose files are kept
    // as they were (read again from path, so that a run over a million files
    // holds no path in memory), then the lines of new or changed files.
    // Throws FileError when it cannot be written.
    void Rewrite(const QString& path, const QString& first, const QString& second,
                 const std::vector<bool>& kept, const QByteArray& changedLines, qint64 changedCount) const;

private:
    void buildIndex();

    Status m_status = Status::Missing;
    QString m_problem;
    struct Entry
    {
        quint64 key = 0;
        RememberedFile file;
    };
    std::vector<Entry> m_entries;
    std::vector<bool> m_keptAsIs;
    std::vector<quint32> m_index; // open addressing into m_entries, Empty where free
};

} // namespace tw

#pragma once

#include "engine/LocalTimes.h"
#include "engine/RunScope.h"

#include <QByteArray>
#include <QString>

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
//   Tandemweaver pair record 2
//   first <the first side's folder>
//   second <the second side's folder>
//   <size> <time> <size> <time> <path below the sides>   (one line per file)
//   end <number of file lines> <this record's mark>
// Paths are the file system's bytes with "\\", "\n" and "\r" escaped. The
// lines are in the order of their folder's path, then their name (bytes, as
// escaped), so that the lines of one folder can be found without reading the
// others. Version 1 (the same without the order and the mark) is still read.
//
// A run that looks at some folders only (one started because files changed)
// leaves the record as it is and keeps what it learnt beside it, in
// "<record>.changes": the folders it looked at, and the lines of their files
// now. The folders replace the record's lines of the same folders:
//   Tandemweaver pair changes 1 <the mark of the record it belongs to>
//   files <folder>        (its own files; "" the top)
//   tree <folder>         (everything below it)
//   <size> <time> <size> <time> <path>   (one line per file)
//   end <number of file lines> <hash of everything before this line>
// Each such run writes the file anew, with the folders of all runs since the
// record. A full run reads both, writes a record of its own and removes the
// changes. Changes that do not belong to the record, are damaged or cut
// short, are left out (the record alone is read, as if the runs that wrote
// them had not kept what they learnt); what follows their end is never read.
//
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
    // Where the changes of runs that looked at some folders only are kept, beside the record.
    static QString ChangesPathFor(const QString& path);
    // Drops the records of every pair of the configuration: after an undo
    // they describe a state the files are no longer in, and file times alone
    // must decide again.
    static void ForgetAll(const QString& configuration);
    // Drops one pair's record and the changes beside it.
    static void Forget(const QString& path);
    // Never throws: anything unreadable is Unusable with its reason. With a
    // scope, only the files it covers are read (and the other files of the
    // record counted); the record itself is then read only where they are.
    static PairMemory Read(const QString& path, const QString& first, const QString& second,
                           const ScopeMatcher* scope = nullptr);

    Status status() const { return m_status; }
    QString problem() const { return m_problem; }
    qsizetype size() const { return qsizetype(m_entries.size()); }
    // How many files the record holds outside the scope it was read for.
    qint64 elsewhere() const { return m_elsewhere; }
    // Whether what is on disk needs no writing when nothing changed: false
    // for a whole read that found changes beside the record, or a record of
    // the old version, which the next record takes in.
    bool settled() const { return m_settled; }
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
    // What the run learnt, kept for the next: the files of this memory that
    // are kept as they were, then the lines of new or changed files. Read
    // whole, a new record of them (the lines of kept files read again from
    // path, so that a run over a million files holds no path in memory), and
    // the changes beside it removed. Read for a scope, the changes beside the
    // record take in the scope's files, unless they would grow past a part
    // of the record: then the record takes them in. Throws FileError when it
    // cannot be written.
    void Rewrite(const QString& path, const QString& first, const QString& second,
                 const std::vector<bool>& kept, const QByteArray& changedLines, qint64 changedCount) const;
    // Takes the changes beside a record into the record itself, as the next
    // full run would; nothing when there are none. Throws FileError.
    static void Fold(const QString& path, const QString& first, const QString& second);

private:
    void buildIndex();
    void add(quint64 key, const RememberedFile& file) { m_entries.push_back({key, file}); }

    Status m_status = Status::Missing;
    QString m_problem;
    struct Entry
    {
        quint64 key = 0;
        RememberedFile file;
    };
    std::vector<Entry> m_entries;
    std::vector<quint32> m_index; // open addressing into m_entries, Empty where free
    qint64 m_elsewhere = 0;
    bool m_settled = true;

    // Read for a scope: what the changes beside the record need when written anew.
    bool m_scoped = false;
    QByteArray m_mark;               // the record's, which the changes name
    qint64 m_recordBytes = 0;        // the record's size
    bool m_recordInOrder = false;    // of this version: its folders can be found
    ScopeMatcher m_changedFolders;   // of the changes read and the scope
    QByteArray m_lines;              // the lines of the files in the scope, as on disk
    std::vector<qsizetype> m_lineAt; // where each file's line begins in m_lines
    QByteArray m_otherChanges;       // lines of the changes outside the scope
    qint64 m_otherChangeCount = 0;
};

} // namespace tw

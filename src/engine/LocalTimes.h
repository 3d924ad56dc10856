#pragma once

#include "platform/FileOperations.h"

#include <QByteArray>
#include <QString>

#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tw {

// What a run keeps of a local file: its time (seconds) and size in bytes.
struct FileStamp
{
    TimeValue time = 0;
    qint64 size = -1; // -1: not known
    bool operator==(const FileStamp&) const = default;
};

// The times and sizes of one folder's files, by their names as the file system gives
// them. Names live in one block and the table holds 24 bytes a file, so a run
// over a million files keeps its times in tens of megabytes, not hundreds.
class FolderTimes
{
public:
    // A listing hashes each name once and passes the hash to both sides' tables.
    static quint32 hash(std::string_view name);
    // The stamp kept for name, or nullptr.
    const FileStamp* find(std::string_view name) const { return find(name, hash(name)); }
    const FileStamp* find(std::string_view name, quint32 nameHash) const;
    void set(std::string_view name, FileStamp stamp) { set(name, hash(name), stamp); }
    void set(std::string_view name, quint32 nameHash, FileStamp stamp);
    void remove(std::string_view name);
    qsizetype size() const { return m_count; }

private:
    struct Slot
    {
        quint32 offset = Empty;
        // The name's length (at most 255 bytes) in the low byte and the top of
        // its hash above it: a probe compares names only when both match.
        quint32 key = 0;
        FileStamp stamp;
    };
    static constexpr quint32 Empty = 0xffffffffu;
    static constexpr size_t MaxName = 255;
    // A removed name keeps its slot (the probe chain must not break) and this time.
    static constexpr TimeValue Removed = std::numeric_limits<TimeValue>::min();
    static quint32 keyOf(std::string_view name, quint32 nameHash)
    {
        return (nameHash & 0xffffff00u) | quint32(name.size() & 0xff);
    }
    // The name's slot or the empty one it would take.
    size_t slotOf(std::string_view name, quint32 nameHash) const;
    std::string_view nameAt(const Slot& slot) const
    {
        return {m_names.data() + slot.offset, slot.key & 0xffu};
    }
    void grow();

    std::vector<Slot> m_slots;
    std::string m_names;
    qsizetype m_count = 0; // slots in use, removed ones included
};

// Local file times read during a run, by folder and name: a listing stats
// every file once, and what one pass learned serves the other. A folder is
// found once for all its files; the texts of full paths are split only on the
// paths that copy or look up a single file.
class LocalTimes
{
public:
    // The folder's table (made when missing); it stays where it is until clear().
    FolderTimes& folder(const QByteArray& nativeFolder);
    // A full path's stamp, split into folder and name.
    const FileStamp* find(const QString& path);
    void insert(const QString& path, FileStamp stamp);
    void remove(const QString& path);
    void clear();
    // Changes whenever clear() drops the tables, so that one kept by address can be found again.
    quint64 generation() const { return m_generation; }

private:
    std::unordered_map<std::string, FolderTimes> m_folders;
    quint64 m_generation = 0;
};

} // namespace tw

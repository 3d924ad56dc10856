#include "engine/LocalTimes.h"

#include <QFile>

namespace tw {

namespace {

QByteArray native(QStringView text)
{
    // File names are UTF-8 here; plain ASCII, the common case, needs no codec.
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return QFile::encodeName(text.toString());
    return text.toLatin1();
}

} // namespace

quint32 FolderTimes::hash(std::string_view name)
{
    // FNV-1a: names are short, and this costs less than a keyed hash.
    quint64 h = 14695981039346656037ull;
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return static_cast<quint32>(h ^ (h >> 32));
}

size_t FolderTimes::slotOf(std::string_view name, quint32 nameHash) const
{
    // The slot comes from the low bits, the key from the high ones, so that
    // names that share a start of their chain still differ in their keys.
    const size_t mask = m_slots.size() - 1;
    const quint32 key = keyOf(name, nameHash);
    size_t at = nameHash & mask;
    while (true) {
        const Slot& slot = m_slots[at];
        if (slot.offset == Empty || (slot.key == key && nameAt(slot) == name))
            return at;
        at = (at + 1) & mask;
    }
}

const FileStamp* FolderTimes::find(std::string_view name, quint32 nameHash) const
{
    if (m_count == 0 || name.size() > MaxName)
        return nullptr;
    const Slot& slot = m_slots[slotOf(name, nameHash)];
    return slot.offset == Empty || slot.stamp.time == Removed ? nullptr : &slot.stamp;
}

void FolderTimes::set(std::string_view name, quint32 nameHash, FileStamp stamp)
{
    if (name.size() > MaxName)
        return; // no file system here has such a name: looked up afresh each time
    // Filled to seven eighths: probes stay short with a hash that spreads
    // names well, and a folder of 50 names takes 64 slots, not 128.
    if ((m_count + 1) * 8 > qsizetype(m_slots.size()) * 7)
        grow();
    Slot& slot = m_slots[slotOf(name, nameHash)];
    if (slot.offset == Empty) {
        if (m_names.capacity() - m_names.size() < name.size())
            m_names.reserve(std::max<size_t>(512, 2 * (m_names.size() + name.size())));
        slot.offset = static_cast<quint32>(m_names.size());
        slot.key = keyOf(name, nameHash);
        m_names.append(name);
        ++m_count;
    }
    slot.stamp = stamp;
}

void FolderTimes::remove(std::string_view name)
{
    if (m_count == 0 || name.size() > MaxName)
        return;
    Slot& slot = m_slots[slotOf(name, hash(name))];
    if (slot.offset != Empty)
        slot.stamp.time = Removed;
}

void FolderTimes::grow()
{
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(old.empty() ? 16 : old.size() * 2, Slot());
    const size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.offset == Empty)
            continue;
        // The key keeps the hash's high bits only: the name is hashed again.
        size_t at = hash(nameAt(slot)) & mask;
        while (m_slots[at].offset != Empty)
            at = (at + 1) & mask;
        m_slots[at] = slot;
    }
}

FolderTimes& LocalTimes::folder(const QByteArray& nativeFolder)
{
    return m_folders[std::string(nativeFolder.constData(), size_t(nativeFolder.size()))];
}

const FileStamp* LocalTimes::find(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const auto it = m_folders.find(native(QStringView(path).left(qMax<qsizetype>(slash, 0))).toStdString());
    if (it == m_folders.end())
        return nullptr;
    const QByteArray name = native(QStringView(path).mid(slash + 1));
    return it->second.find({name.constData(), size_t(name.size())});
}

void LocalTimes::insert(const QString& path, FileStamp stamp)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QByteArray name = native(QStringView(path).mid(slash + 1));
    folder(native(QStringView(path).left(qMax<qsizetype>(slash, 0))))
        .set({name.constData(), size_t(name.size())}, stamp);
}

void LocalTimes::remove(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const auto it = m_folders.find(native(QStringView(path).left(qMax<qsizetype>(slash, 0))).toStdString());
    if (it == m_folders.end())
        return;
    const QByteArray name = native(QStringView(path).mid(slash + 1));
    it->second.remove({name.constData(), size_t(name.size())});
}

void LocalTimes::clear()
{
    m_folders.clear();
    ++m_generation;
}

} // namespace tw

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

size_t FolderTimes::hash(std::string_view name)
{
    // FNV-1a: names are short, and this costs less than a keyed hash.
    quint64 h = 14695981039346656037ull;
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return static_cast<size_t>(h ^ (h >> 29));
}

size_t FolderTimes::slotOf(std::string_view name) const
{
    const size_t mask = m_slots.size() - 1;
    size_t at = hash(name) & mask;
    while (true) {
        const Slot& slot = m_slots[at];
        if (slot.offset == Empty || (slot.length == name.size() && nameAt(slot) == name))
            return at;
        at = (at + 1) & mask;
    }
}

const TimeValue* FolderTimes::find(std::string_view name) const
{
    if (m_slots.empty())
        return nullptr;
    const Slot& slot = m_slots[slotOf(name)];
    return slot.offset == Empty || slot.time == Removed ? nullptr : &slot.time;
}

void FolderTimes::set(std::string_view name, TimeValue time)
{
    // Filled to seven eighths: probes stay short with a hash that spreads
    // names well, and a folder of 50 names takes 64 slots, not 128.
    if ((m_count + 1) * 8 > qsizetype(m_slots.size()) * 7)
        grow();
    Slot& slot = m_slots[slotOf(name)];
    if (slot.offset == Empty) {
        slot.offset = static_cast<quint32>(m_names.size());
        slot.length = static_cast<quint32>(name.size());
        m_names.append(name);
        ++m_count;
    }
    slot.time = time;
}

void FolderTimes::remove(std::string_view name)
{
    if (m_slots.empty())
        return;
    Slot& slot = m_slots[slotOf(name)];
    if (slot.offset != Empty)
        slot.time = Removed;
}

void FolderTimes::grow()
{
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(old.empty() ? 16 : old.size() * 2, Slot());
    for (const Slot& slot : old)
        if (slot.offset != Empty)
            m_slots[slotOf(nameAt(slot))] = slot;
}

FolderTimes& LocalTimes::folder(const QByteArray& nativeFolder)
{
    return m_folders[std::string(nativeFolder.constData(), size_t(nativeFolder.size()))];
}

const TimeValue* LocalTimes::find(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const auto it = m_folders.find(native(QStringView(path).left(qMax<qsizetype>(slash, 0))).toStdString());
    if (it == m_folders.end())
        return nullptr;
    const QByteArray name = native(QStringView(path).mid(slash + 1));
    return it->second.find({name.constData(), size_t(name.size())});
}

void LocalTimes::insert(const QString& path, TimeValue time)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QByteArray name = native(QStringView(path).mid(slash + 1));
    folder(native(QStringView(path).left(qMax<qsizetype>(slash, 0))))
        .set({name.constData(), size_t(name.size())}, time);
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

/*
 * Keeps a run's planned actions in a deque and their relative paths as UTF-8 packed into byte
 * blocks of 64 KiB, each action holding its block, offset and length instead of a string. Source
 * and Target put the pair's root for the pass's side in front of the relative path. For a pair
 * SetPair has not set, the root is empty and only the relative path comes back.
 */
#include "engine/RunPlan.h"

#include <QList>

static_assert(sizeof(tw::PlannedAction) == 48, "an action stays small: a plan may hold millions");

#include <algorithm>

namespace tw {

void RunPlan::SetPair(qint32 pair, const QString& firstRoot, const QString& secondRoot)
{
    // A negative pair is dropped without a word. Growing the list fills the gaps with empty roots,
    // which HasPair reads as no pair.
    if (pair < 0)
        return;
    if (size_t(pair) >= m_roots.size())
        m_roots.resize(size_t(pair) + 1);
    m_roots[size_t(pair)] = {firstRoot, secondRoot};
}

bool RunPlan::HasPair(qint32 pair) const
{
    // A pair counts as set only when its first root is not empty, so a gap left by SetPair for a
    // higher pair stays unset.
    return pair >= 0 && size_t(pair) < m_roots.size() && !m_roots[size_t(pair)][0].isEmpty();
}

const QString& RunPlan::Root(qint32 pair, int side) const
{
    // The result is returned by reference, so an unknown pair needs an empty string that outlives
    // the call. Any side other than 1 means the first.
    static const QString none;
    return HasPair(pair) ? m_roots[size_t(pair)][side == 1 ? 1 : 0] : none;
}

bool RunPlan::Add(PlannedAction action, QStringView relative)
{
    const QByteArray bytes = relative.toUtf8();
    if (bytes.size() > MaxPathBytes)
        return false;
    // A new block starts when the path would not fit. An empty path counts as one byte, so a full
    // block (65536 bytes) always starts a new one and pathAt never has to hold 65536. For example,
    // 65535 bytes used plus a 2-byte path is 65537, which goes to a new block.
    if (m_blocks.empty() || m_blocks.back().size() + qMax<qsizetype>(bytes.size(), 1) > BlockSize) {
        m_blocks.emplace_back();
        m_blocks.back().reserve(BlockSize);
    }
    QByteArray& block = m_blocks.back();
    action.pathBlock = quint32(m_blocks.size() - 1);
    action.pathAt = quint16(block.size());
    action.pathLength = quint16(bytes.size());
    block.append(bytes);
    m_actions.push_back(action);
    return true;
}

QString RunPlan::Relative(const PlannedAction& action) const
{
    // An action that this plan's Add did not place, or one kept past clear, yields an empty text
    // rather than a read outside the blocks.
    if (action.pathBlock >= m_blocks.size())
        return QString();
    const QByteArray& block = m_blocks[action.pathBlock];
    if (qsizetype(action.pathAt) + action.pathLength > block.size())
        return QString();
    return QString::fromUtf8(block.constData() + action.pathAt, qsizetype(action.pathLength));
}

QString RunPlan::Source(const PlannedAction& action) const
{
    // Pass 2 reads from the second side; any other pass reads from the first.
    return Root(action.pair, action.pass == 2 ? 1 : 0) + Relative(action);
}

QString RunPlan::Target(const PlannedAction& action) const
{
    return Root(action.pair, action.pass == 2 ? 0 : 1) + Relative(action);
}

void RunPlan::clear()
{
    // The roots go as well, so SetPair is needed again before Source or Target give full texts.
    m_actions.clear();
    m_roots.clear();
    m_blocks.clear();
}

size_t RunPlan::MemoryUse() const
{
    // Capacity is counted because every block reserves 64 KiB up front; the deque's own overhead
    // is not counted.
    size_t bytes = m_actions.size() * sizeof(PlannedAction);
    for (const QByteArray& block : m_blocks)
        bytes += size_t(block.capacity());
    return bytes;
}

bool IsPlainRelativePath(QStringView text)
{
    if (text.isEmpty() || text.startsWith(QLatin1Char('/')) || text.contains(QChar(0)))
        return false;
    // split keeps empty parts, so "a//b" and a trailing "a/" are both refused.
    for (const QStringView part : text.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

} // namespace tw

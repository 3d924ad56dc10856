/*
 * Builds and queries the set of folders a run looks at. PairScope::add keeps a list of folder
 * names without redundancy. ScopeMatcher turns it into file-system byte paths, held as lists in
 * arrival order and as hash sets for look-ups. addFiles and addTree keep the rule that no entry is
 * covered by another. covers answers each file by taking the file's folder and checking it against
 * the files-only folders and against each of its ancestors among the trees.
 */
#include "engine/RunScope.h"

#include <QFile>

namespace tw {

namespace {

// Whether below lies in (or is) the folder above, both relative, "" the top.
bool isBelowOrSame(const QString& below, const QString& above)
{
    // An empty above is the top and holds everything. The slash check makes "a/b" lie below "a"
    // while "ab" does not.
    if (above.isEmpty() || below == above)
        return true;
    return below.size() > above.size() && below.startsWith(above) &&
           below.at(above.size()) == QLatin1Char('/');
}

} // namespace

void PairScope::add(const ScopeFolder& folder)
{
    if (whole)
        return;
    // The folder is skipped when an existing tree holds it, or when it is files-only and the same
    // folder is already there in either form.
    for (const ScopeFolder& here : folders)
        if ((here.wholeTree && isBelowOrSame(folder.relative, here.relative)) ||
            (!folder.wholeTree && here.relative == folder.relative))
            return;
    // A new tree drops every entry at or below it, including a files-only entry of the same
    // folder.
    if (folder.wholeTree)
        folders.removeIf(
            [&folder](const ScopeFolder& here) { return isBelowOrSame(here.relative, folder.relative); });
    folders.append(folder);
}

ScopeMatcher::ScopeMatcher(const PairScope& scope) : m_whole(scope.whole)
{
    for (const ScopeFolder& folder : scope.folders) {
        // As the walk takes it: "a//b/" is the folder a/b.
        const QByteArray native = QFile::encodeName(
            folder.relative.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/')));
        if (folder.wholeTree)
            addTree(native);
        else
            addFiles(native);
    }
}

bool ScopeMatcher::treeCovers(std::string_view folder) const
{
    if (m_whole)
        return true;
    if (m_treeSet.isEmpty())
        return false;
    // Each prefix ending at a slash or at the end is tried: for "a/b/c" that is "a", "a/b" and
    // "a/b/c". So the cost grows with the path's depth, not with the number of trees.
    for (size_t at = 0; at <= folder.size(); ++at)
        if ((at == folder.size() || folder[at] == '/') &&
            m_treeSet.contains(QByteArray::fromRawData(folder.data(), qsizetype(at))))
            return true;
    return false;
}

void ScopeMatcher::addFiles(const QByteArray& folder)
{
    // A duplicate, or a folder whose own tree or an ancestor's tree is already in, adds nothing.
    if (m_fileSet.contains(folder) || treeCovers({folder.constData(), size_t(folder.size())}))
        return;
    m_files.append(folder);
    m_fileSet.insert(folder);
}

void ScopeMatcher::addTree(const QByteArray& folder)
{
    if (treeCovers({folder.constData(), size_t(folder.size())}))
        return;
    // A tree of the top covers every file, so the matcher turns whole and all lists become
    // redundant.
    if (folder.isEmpty()) {
        m_whole = true;
        m_files.clear();
        m_fileSet.clear();
        m_trees.clear();
        m_treeSet.clear();
        return;
    }
    const QByteArray below = folder + '/';
    // This matches the folder itself and anything below it, but not a sibling that shares a
    // prefix, such as "ab" for "a".
    const auto inside = [&](const QByteArray& other) { return other == folder || other.startsWith(below); };
    for (const QByteArray& files : std::as_const(m_files))
        if (inside(files))
            m_fileSet.remove(files);
    m_files.removeIf(inside);
    // Stored trees end in "/", so they are compared, and removed from the set, without it.
    for (const QByteArray& tree : std::as_const(m_trees))
        if (inside(tree.chopped(1)))
            m_treeSet.remove(tree.chopped(1));
    m_trees.removeIf([&](const QByteArray& tree) { return inside(tree.chopped(1)); });
    m_trees.append(below);
    m_treeSet.insert(folder);
}

void ScopeMatcher::add(const ScopeMatcher& other)
{
    if (other.m_whole)
        addTree(QByteArray());
    for (const QByteArray& tree : other.m_trees)
        addTree(tree.chopped(1));
    for (const QByteArray& files : other.m_files)
        addFiles(files);
}

QVector<QByteArray> ScopeMatcher::treeFolders() const
{
    QVector<QByteArray> folders;
    for (const QByteArray& tree : m_trees)
        folders.append(tree.chopped(1));
    return folders;
}

bool ScopeMatcher::covers(std::string_view path) const
{
    if (m_whole)
        return true;
    // A file's folder is everything before its last slash. A file at the top has folder "", which
    // only a files-only "" entry matches, since a tree of "" would already have made the matcher
    // whole.
    const size_t slash = path.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    if (slash != std::string_view::npos && treeCovers(folder))
        return true;
    return !m_fileSet.isEmpty() &&
           m_fileSet.contains(QByteArray::fromRawData(folder.data(), qsizetype(folder.size())));
}

} // namespace tw

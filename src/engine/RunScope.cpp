#include "engine/RunScope.h"

#include <QFile>

namespace tw {

namespace {

// Whether below lies in (or is) the folder above, both relative, "" the top.
bool isBelowOrSame(const QString& below, const QString& above)
{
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
    for (const ScopeFolder& here : folders)
        if ((here.wholeTree && isBelowOrSame(folder.relative, here.relative)) ||
            (!folder.wholeTree && here.relative == folder.relative))
            return;
    if (folder.wholeTree)
        folders.removeIf(
            [&folder](const ScopeFolder& here) { return isBelowOrSame(here.relative, folder.relative); });
    folders.append(folder);
}

ScopeMatcher::ScopeMatcher(const PairScope& scope) : m_whole(scope.whole)
{
    for (const ScopeFolder& folder : scope.folders) {
        const QByteArray native = QFile::encodeName(folder.relative);
        if (folder.wholeTree && native.isEmpty())
            m_whole = true;
        else if (folder.wholeTree)
            m_trees.append(native + '/');
        else
            m_files.append(native);
    }
}

bool ScopeMatcher::covers(std::string_view path) const
{
    if (m_whole)
        return true;
    for (const QByteArray& tree : m_trees)
        if (path.size() > size_t(tree.size()) &&
            path.compare(0, size_t(tree.size()), tree.constData(), size_t(tree.size())) == 0)
            return true;
    if (m_files.isEmpty())
        return false;
    const size_t slash = path.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    for (const QByteArray& files : m_files)
        if (folder == std::string_view(files.constData(), size_t(files.size())))
            return true;
    return false;
}

} // namespace tw

#pragma once

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVector>

#include <string_view>

namespace tw {

// The part of a configuration a run looks at, for a run started because files
// changed: the pairs named, and in each either the whole pair or some of its
// folders, named by their path below the pair's sides ("" is the top). A
// folder is walked alone (its files, not its subfolders) unless wholeTree
// says otherwise: a folder that came or went brings everything below it.
struct ScopeFolder
{
    QString relative;
    bool wholeTree = false;
    bool operator==(const ScopeFolder&) const = default;
};

struct PairScope
{
    bool whole = false; // the pair as a whole, as a run on the schedule takes it
    QVector<ScopeFolder> folders;
    bool operator==(const PairScope&) const = default;

    // Adds a folder unless one already there covers it, and drops those it covers.
    void add(const ScopeFolder& folder);
};

// Tells whether the file at a path below the sides (the file system's bytes,
// "/" between folders) lies in a pair's scope; a whole pair covers every file.
// Also the folders whose files a pair's record keeps beside it (PairMemory):
// folders go in as the file system's bytes, "" the top.
class ScopeMatcher
{
public:
    ScopeMatcher() = default; // covers nothing
    explicit ScopeMatcher(const PairScope& scope);
    bool covers(std::string_view relativePath) const;
    bool whole() const { return m_whole; }
    bool empty() const { return !m_whole && m_files.isEmpty() && m_trees.isEmpty(); }

    // A folder's own files; everything below a folder. Either is left out when
    // already covered, and drops what it covers itself.
    void addFiles(const QByteArray& folder);
    void addTree(const QByteArray& folder);
    void add(const ScopeMatcher& other);
    // In the order they came; trees without their last "/".
    const QVector<QByteArray>& fileFolders() const { return m_files; }
    QVector<QByteArray> treeFolders() const;

private:
    bool treeCovers(std::string_view folder) const;

    bool m_whole = false;
    QVector<QByteArray> m_files; // folders whose own files are in scope ("" the top)
    QVector<QByteArray> m_trees; // folders whose every file is, each ending in "/"
    // The same, for a look-up per file that does not grow with the folders.
    QSet<QByteArray> m_fileSet;
    QSet<QByteArray> m_treeSet; // without the last "/"
};

struct RunScope
{
    QMap<qsizetype, PairScope> pairs; // a pair not named here is left alone
    bool operator==(const RunScope&) const = default;
    bool includes(qsizetype pair) const { return pairs.contains(pair); }
};

} // namespace tw

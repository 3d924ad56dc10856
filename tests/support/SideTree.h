#pragma once

#include "support/TestEnvironment.h"
#include "versions/VersionStore.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QString>

#include <map>
#include <ostream>

namespace twtest {

// A file as a user sees it: its bytes and its time to the second.
struct FileState
{
    QByteArray content;
    qint64 time = 0;
    bool operator==(const FileState& other) const { return content == other.content && time == other.time; }
};
using Tree = std::map<QString, FileState>;

inline void PrintTo(const FileState& file, std::ostream* os)
{
    *os << '"' << file.content.toStdString() << "\" @" << file.time;
}

// Everything a user sees in a side: the versions folder is the program's own.
inline Tree ReadSideTree(const QString& root)
{
    Tree tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        if (relative.startsWith(tw::VersionsFolderName + QLatin1Char('/')))
            continue;
        tree[relative] =
            FileState{TestEnvironment::readFile(path), it.fileInfo().lastModified().toSecsSinceEpoch()};
    }
    return tree;
}

} // namespace twtest

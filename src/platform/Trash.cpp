#include "platform/Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tw {

bool MoveToTrash(const QString& path)
{
    // Qt moves the file into the current folder when the data folder is missing
    // and still reports success; make sure it exists first.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!dataHome.isEmpty())
        QDir().mkpath(dataHome);

    QString inTrash;
    if (!QFile::moveToTrash(path, &inTrash))
        return false;
    const bool landed = inTrash.contains(QStringLiteral("/Trash/files/")) ||
                        inTrash.contains(QStringLiteral("/.Trash-")) ||
                        inTrash.contains(QStringLiteral("/.Trash/"));
    if (!landed && !inTrash.isEmpty() && QFileInfo::exists(inTrash)) {
        // Put it back where it was rather than leave it somewhere unexpected.
        QFile::rename(inTrash, path);
        return false;
    }
    return landed && !QFileInfo::exists(path);
}

} // namespace tw

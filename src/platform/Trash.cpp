/*
 * Moves a path into the desktop trash through Qt, then checks from the returned name that it
 * really landed in a trash folder and left its old place. IsTrashFolder recognises a trash folder
 * by its name: "Trash" must be the data folder's own, and ".Trash" or ".Trash-…" must sit at the
 * top of a file system. IsTrashedFile takes a trashed path apart into its trash folder, name and
 * expected info note, and accepts it only when IsTrashFolder accepts that folder.
 */
#include "platform/Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace tw {

FileOutcome MoveToTrash(const QString& path, QString* placedAt)
{
    // Qt moves the file into the current folder when the data folder is missing
    // and still reports success; make sure it exists first.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!dataHome.isEmpty())
        QDir().mkpath(dataHome);

    QFile file(path);
    if (!file.moveToTrash())
        return FileOutcome::Failed(QStringLiteral("cannot move it to the trash: ") + file.errorString());
    const QString inTrash = file.fileName();
    // Matched on text alone: the per-user "Trash/files" folder, or a ".Trash-…" or ".Trash/"
    // folder anywhere in the path.
    const bool landed = inTrash.contains(QStringLiteral("/Trash/files/")) ||
                        inTrash.contains(QStringLiteral("/.Trash-")) ||
                        inTrash.contains(QStringLiteral("/.Trash/"));
    if (!landed && !inTrash.isEmpty() && QFileInfo::exists(inTrash)) {
        // Put it back where it was rather than leave it somewhere unexpected.
        QFile::rename(inTrash, path);
        return FileOutcome::Failed(QStringLiteral("the desktop trash put it in an unexpected place (") +
                                   inTrash + QStringLiteral("); it was put back"));
    }
    // A report of success from Qt is not enough: the name must look like a trash folder and
    // nothing may remain at the old path.
    if (!landed || QFileInfo::exists(path))
        return FileOutcome::Failed(QStringLiteral("it is still in its place after moving it to the trash"));
    if (placedAt)
        *placedAt = inTrash;
    return FileOutcome::Done();
}

bool IsTrashFolder(const QString& folderPath, const QString& name)
{
    if (name == QLatin1String("Trash")) {
        const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        return !dataHome.isEmpty() && QDir::cleanPath(folderPath) == QDir::cleanPath(dataHome);
    }
    if (name != QLatin1String(".Trash") && !name.startsWith(QLatin1String(".Trash-")))
        return false;
    // Only at the top of a file system: elsewhere a folder of that name is the
    // user's own.
    struct stat here = {};
    struct stat parent = {};
    // An empty folderPath stands for the root, so a name directly under "/" is checked there.
    const QByteArray folder = QFile::encodeName(folderPath.isEmpty() ? QStringLiteral("/") : folderPath);
    if (::stat(folder.constData(), &here) != 0 || ::stat((folder + "/..").constData(), &parent) != 0)
        return false;
    // A different device means folderPath is a mount point; the same inode as its parent means it
    // is "/", whose ".." is itself.
    return here.st_dev != parent.st_dev || here.st_ino == parent.st_ino;
}

bool IsTrashedFile(const QString& placedAt, const QString& trashInfo)
{
    const qsizetype slash = placedAt.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return false;
    const QString name = placedAt.mid(slash + 1);
    const QString files = placedAt.left(slash);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        !files.endsWith(QLatin1String("/files")))
        return false;
    // Drops "/files". For "/home/u/.local/share/Trash/files/a.txt" the note must be
    // "/home/u/.local/share/Trash/info/a.txt.trashinfo", and ".../share" must be the data folder.
    const QString trash = files.chopped(6);
    if (trashInfo != trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"))
        return false;
    const qsizetype cut = trash.lastIndexOf(QLatin1Char('/'));
    if (cut < 0)
        return false;
    const QString above = trash.left(cut);
    const QString trashName = trash.mid(cut + 1);
    const QString uid = QString::number(::getuid());
    if (trashName == QLatin1String("Trash"))
        return IsTrashFolder(above, trashName);
    if (trashName == QStringLiteral(".Trash-") + uid)
        return IsTrashFolder(above, trashName);
    // "<top>/.Trash/<uid>"
    const qsizetype cut2 = above.lastIndexOf(QLatin1Char('/'));
    return trashName == uid && cut2 >= 0 && above.mid(cut2 + 1) == QLatin1String(".Trash") &&
           IsTrashFolder(above.left(cut2), QStringLiteral(".Trash"));
}

} // namespace tw

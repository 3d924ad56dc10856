/*
 * Builds the server paths and command lists for moving, looking up and removing previous versions
 * on an FTP or SFTP side, and runs them over one FtpConnection per call. Paths arrive relative to
 * the side's folder. They are split with FtpFolderLevels, prefixed with side.folder and joined
 * with "/". The commands go into a request's commandsAfter. Cached knowledge of the folders
 * touched is dropped after each rename or removal that is sent.
 */
#include "remote/RemoteVersions.h"

#include "remote/Ftp.h"
#include "remote/FtpConnection.h"
#include "remote/FtpRemote.h"

namespace tw {

namespace {

// Backslashes are doubled before quotes are escaped; otherwise the backslash added for a quote
// would be doubled too. So a"b becomes "a\"b".
QString sftpQuoted(const QString& path)
{
    QString quoted = path;
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "a/b/f" gives "a/b". A text without a slash gives an empty folder, which FtpFolderLevels
    // turns into no levels.
    return slash < 0 ? QString() : path.left(slash);
}

QString nameOf(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so the whole text is the name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

QStringList MakeRemoteFolderCommands(bool sftp, const QString& path)
{
    QStringList commands;
    const QStringList levels = FtpFolderLevels(folderOf(path));
    // One command per prefix, shallowest first, so each parent exists before its child: "a/b/f"
    // gives MKD a, then MKD a/b. The last level is the file and is not made.
    for (qsizetype i = 1; i <= levels.size(); ++i) {
        const QString folder = levels.mid(0, i).join(QLatin1Char('/'));
        commands << (sftp ? QStringLiteral("*mkdir ") + sftpQuoted(folder)
                          : QStringLiteral("*MKD ") + folder);
    }
    return commands;
}

FileOutcome MoveRemoteFile(const RemoteSide& side, const QString& from, const QString& to)
{
    // Checked before connecting, so a name that cannot be sent costs no log-in.
    if (!IsSendableFtpText(from) || !IsSendableFtpText(to))
        return FileOutcome::Failed(QStringLiteral("the name holds characters a server command cannot carry"));
    if (!side.usable())
        return FileOutcome::Failed(side.problem);
    const FtpLogin* const login = &side.login;
    FtpConnection connection(*login);
    if (!connection.isOpen())
        return FileOutcome::Failed(connection.error());
    const bool sftp = login->address.scheme == RemoteScheme::Sftp;
    const QStringList fromLevels = side.folder + FtpFolderLevels(folderOf(from));
    const QStringList toLevels = side.folder + FtpFolderLevels(folderOf(to));
    const QString fromPath = (fromLevels + QStringList{nameOf(from)}).join(QLatin1Char('/'));
    const QString toPath = (toLevels + QStringList{nameOf(to)}).join(QLatin1Char('/'));
    // Nothing may be renamed over: a file at to would be lost.
    const RemoteItem there = LookUpFtpItem(connection, toLevels, nameOf(to), false, false);
    if (there.result == RemoteLookup::Found)
        return FileOutcome::Failed(QStringLiteral("%1 is in the way").arg(toPath));
    FtpRequest request;
    // Folders first, then the rename, all in one request, so the target's folder exists when the
    // rename runs.
    request.commandsAfter =
        MakeRemoteFolderCommands(sftp, toPath) + RenameCommands(*login, {}, fromPath, toPath);
    const FtpReply reply = connection.perform(request);
    // Run before the reply is judged, so what was cached for both folders is dropped even after a
    // refused rename.
    NoteFtpDeletion(*login, fromLevels, nameOf(from));
    ForgetFtpFolder(*login, fromLevels);
    ForgetFtpFolder(*login, toLevels);
    if (!reply.ok)
        return FileOutcome::Failed(reply.error.isEmpty() ? QStringLiteral("the server refused the rename")
                                                         : reply.error);
    return FileOutcome::Done();
}

FileFacts RemoteFileFacts(const RemoteSide& side, const QString& path, bool* unknown)
{
    const RemoteTime found =
        LookUpRemoteFileTime(side, FtpFolderLevels(folderOf(path)), nameOf(path), RemoteTimeUse::Target);
    if (unknown)
        *unknown = found.state == RemoteFileState::Unknown;
    FileFacts facts;
    facts.exists = found.state == RemoteFileState::Present;
    facts.time = found.time;
    return facts;
}

void RemoveRemoteVersion(const RemoteSide& side, const QString& path, const QString& versionsFolder)
{
    if (!IsSendableFtpText(path) || !side.usable())
        return;
    FtpConnection connection(side.login);
    if (!connection.isOpen())
        return;
    const bool sftp = side.login.address.scheme == RemoteScheme::Sftp;
    // These levels end with the file's name. The DELE or rm uses it, and removeLast then drops it.
    QStringList levels = side.folder + FtpFolderLevels(path);
    QStringList commands;
    commands << (sftp ? QStringLiteral("*rm ") + sftpQuoted(levels.join(QLatin1Char('/')))
                      : QStringLiteral("*DELE ") + levels.join(QLatin1Char('/')));
    levels.removeLast();
    // Empty folders go too, up to the run's folder inside the versions folder.
    if (!versionsFolder.isEmpty() && levels.contains(versionsFolder)) {
        while (!levels.isEmpty() && levels.last() != versionsFolder) {
            const QString folder = levels.join(QLatin1Char('/'));
            commands << (sftp ? QStringLiteral("*rmdir ") + sftpQuoted(folder)
                              : QStringLiteral("*RMD ") + folder);
            levels.removeLast();
        }
    }
    FtpRequest request;
    request.commandsAfter = commands;
    connection.perform(request);
    // Every cached listing is dropped, whatever the outcome of the commands.
    ForgetFtpListings();
}

} // namespace tw

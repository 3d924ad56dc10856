#include "remote/Ftp.h"

#include "remote/FtpConnection.h"
#include "remote/FtpListing.h"
#include "remote/FtpPipeline.h"
#include "remote/FtpRemote.h"
#include "remote/FtpTime.h"
#include "remote/RemoteTimes.h"
#include "remote/RemoteVersions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tw {

namespace {

// What every operation checks before it sends anything: a usable log-in, and a
// folder and name that cannot break a command line.
struct Target
{
    FtpLogin login;
    QStringList folder;
    QString name;
};

std::optional<Target> makeTarget(const RemoteSide& side, const QStringList& folder, const QString& name,
                                 QString* why = nullptr)
{
    if (name.isEmpty() || !IsSendableFtpText(name) || !IsSendableFtpText(folder.join(QLatin1Char('/')))) {
        if (why)
            *why = QStringLiteral("the name or folder holds characters a server command cannot carry");
        return std::nullopt;
    }
    if (!side.usable()) {
        if (why)
            *why = side.problem;
        return std::nullopt;
    }
    // Levels that are empty would name the folder above; the side's own never are.
    QStringList levels = side.folder;
    for (const QString& level : folder)
        if (!level.isEmpty())
            levels << level;
    return Target{side.login, levels, name};
}

FileOutcome failed(const QString& reason)
{
    return FileOutcome::Failed(reason.isEmpty() ? QStringLiteral("the server gave no reason") : reason);
}

FtpRequest commandsInFolder(const QStringList& folder, const QStringList& commands)
{
    FtpRequest request;
    request.folder = folder;
    request.commandsAfter = commands;
    return request;
}

// For servers that will not rename onto an existing file: the old file is moved
// aside, the new one takes its name, and only then is the old one deleted. Any
// failure puts the old file back, so the target is never lost.
bool replaceThroughAside(FtpConnection& connection, const QStringList& folder, const QString& temporary,
                         const QString& name)
{
    const FtpLogin& login = connection.login();
    const RemoteItem existing = LookUpFtpItem(connection, folder, name, false, false);
    if (existing.result != RemoteLookup::Found || existing.item.kind == FtpListItem::Kind::Folder)
        return false;
    const QString aside = NewTransferTemporaryName();
    if (!connection.perform(commandsInFolder(folder, RenameCommands(login, folder, name, aside))).ok)
        return false;
    if (!connection.perform(commandsInFolder(folder, RenameCommands(login, folder, temporary, name))).ok) {
        connection.perform(commandsInFolder(folder, RenameCommands(login, folder, aside, name)));
        return false;
    }
    connection.perform(commandsInFolder(folder, {DeleteCommand(login, folder, aside, true)}));
    return true;
}

std::optional<qint64> localModificationTime(const QString& path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return qint64(status.st_mtim.tv_sec);
}

// The upload's data is confirmed; its time and its rename go out in one
// flight. What comes back is read as the same commands after the transfer
// would have been: a refused rename is a failed command, and one that was
// never answered fails the upload.
void finishUpload(FtpConnection& connection, const QStringList& folder, const QString& folderPath,
                  const QString& temporary, const QString& name, qint64 modified, const QStringList& usualWay,
                  FtpReply& reply)
{
    const FtpLogin& login = connection.login();
    QStringList commands;
    for (QString command : SetTimeCommands(connection, folder, folderPath + temporary, modified)) {
        if (command.startsWith(QLatin1Char('*')))
            command.remove(0, 1);
        commands << command;
    }
    const qsizetype rename = commands.size();
    commands << RenameCommands(login, folder, folderPath + temporary, folderPath + name);
    const PipelinedReplies replies = RunPipelined(login, commands);
    if (!replies.sent) {
        const FtpReply usual = connection.perform(commandsInFolder(folder, usualWay));
        reply.ok = usual.ok;
        reply.quoteFailed = usual.quoteFailed;
        reply.error = usual.error;
        return;
    }
    const auto code = [&replies](qsizetype i) {
        return i < replies.replies.size() ? replies.replies.at(i).last().left(3).toInt() : 0;
    };
    if (code(rename) >= 300 && code(rename) < 400 && code(rename + 1) >= 200 && code(rename + 1) < 300)
        return;
    reply.ok = false;
    for (qsizetype i : {rename, rename + 1}) {
        if (i >= replies.replies.size()) {
            reply.error = QStringLiteral("the server did not confirm the new file's name: %1").arg(replies.error);
            return;
        }
        const int answer = code(i);
        if (i == rename ? (answer < 300 || answer >= 400) : (answer < 200 || answer >= 300)) {
            reply.quoteFailed = true;
            reply.error = QString::fromUtf8(replies.replies.at(i).last());
            return;
        }
    }
}

} // namespace

void RemoveRemoteTemporary(const FtpLogin& login, const QStringList& folder, const QString& temporary)
{
    FtpConnection connection(login, folder);
    if (connection.isOpen())
        connection.perform(commandsInFolder(folder, {DeleteCommand(login, folder, temporary, true)}));
}

FileOutcome UploadFile(const QString& localPath, const RemoteSide& side, const QStringList& folder,
                       const QString& remoteName, const QString& keepOldAs)
{
    const QString name =
        remoteName.isEmpty() ? localPath.mid(localPath.lastIndexOf(QLatin1Char('/')) + 1) : remoteName;
    QString why;
    const std::optional<Target> target = makeTarget(side, folder, name, &why);
    if (!target)
        return FileOutcome::Failed(why);
    if (!QFileInfo(localPath).isFile())
        return FileOutcome::Failed(QStringLiteral("the local file is not a regular file"));
    QFile source(localPath);
    const std::optional<qint64> modified = localModificationTime(localPath);
    if (!modified || !source.open(QIODevice::ReadOnly))
        return FileOutcome::Failed(
            QStringLiteral("the local file cannot be read: %1").arg(source.errorString()));
    const qint64 size = source.size();

    FtpConnection connection(target->login, target->folder);
    if (!connection.isOpen())
        return failed(connection.error());

    // The data goes to a temporary name that takes the file's time and is then
    // renamed over the target: an interrupted upload never leaves a truncated
    // file under the real name, and a finished one carries the local time.
    // The time is read back at once, since not every server takes it.
    const FtpLogin& login = target->login;
    const QString temporary = NewTransferTemporaryName();
    QStringList after = SetTimeCommands(connection, target->folder, temporary, *modified);
    // The old file goes into the versions folder in the same breath as the new
    // one takes its name, after the data is all there.
    QString keptAt;
    if (!keepOldAs.isEmpty()) {
        FtpRequest make;
        const QString keepPath = (side.folder + FtpFolderLevels(keepOldAs)).join(QLatin1Char('/'));
        make.commandsAfter = MakeRemoteFolderCommands(login.address.scheme == RemoteScheme::Sftp, keepPath);
        connection.perform(make);
        keptAt = QStringLiteral("../").repeated(target->folder.size()) + keepPath;
        after << RenameCommands(login, target->folder, name, keptAt);
    }
    after << RenameCommands(login, target->folder, temporary, name);

    FtpRequest request;
    request.folder = target->folder;
    request.file = temporary;
    request.action = FtpRequest::Action::Upload;
    // A folder this run has listed or filled is there; only a new one is made.
    request.createFolders = !FtpFolderKnownToExist(login, target->folder);
    request.onlyLastLevelMissing =
        !target->folder.isEmpty() &&
        FtpFolderKnownToExist(login, target->folder.mid(0, target->folder.size() - 1));
    // Without a file to keep aside, the time and the rename can go out
    // together on the server's pipeline once the data is confirmed. With one,
    // the rename over the target must wait until the old file is safe.
    // Active data connections are for servers that need them, and a server
    // whose active connections failed in this run is no more predictable:
    // both keep the commands on the session.
    std::optional<QString> pipelined;
    if (keptAt.isEmpty() && connection.passiveByChoice())
        pipelined = PipelineFolderPath(login, target->folder);
    if (!pipelined)
        request.commandsAfter = after;
    qsizetype firstMissingLevel = -1;
    request.targetAbsent =
        keptAt.isEmpty() && FtpFileKnownAbsent(login, target->folder, name, &firstMissingLevel);
    request.uploadSize = size;
    qint64 remaining = size;
    bool unreadable = false;
    request.source = [&source, &remaining, &unreadable](char* buffer, qint64 capacity) -> qint64 {
        if (remaining == 0)
            return 0;
        const qint64 read = source.read(buffer, qMin(capacity, remaining));
        if (read <= 0) {
            unreadable = true; // the file shrank or cannot be read: this upload must fail
            return -1;
        }
        remaining -= read;
        return read;
    };
    request.rewind = [&source, &remaining, &unreadable, size] {
        remaining = size;
        unreadable = false;
        return source.seek(0);
    };
    FtpReply reply = connection.perform(request);
    if (reply.ok && pipelined)
        finishUpload(connection, target->folder, *pipelined, temporary, name, *modified, after, reply);
    if (!reply.ok && !keptAt.isEmpty()) {
        // The old file may be in the versions folder already: it comes back.
        QStringList back;
        for (const QString& command : RenameCommands(login, target->folder, keptAt, name))
            back << QLatin1Char('*') + command;
        FtpConnection again(login);
        if (again.isOpen())
            again.perform(commandsInFolder(target->folder, back));
        ForgetFtpFolder(login, target->folder);
        RemoveRemoteTemporary(login, target->folder, temporary);
        if (unreadable)
            return FileOutcome::Failed(
                QStringLiteral("the local file changed or could not be read while it was sent"));
        return failed(reply.error);
    }
    if (!reply.ok &&
        !(reply.quoteFailed && replaceThroughAside(connection, target->folder, temporary, name))) {
        ForgetFtpFolder(login, target->folder);
        if (reply.sourceRead || reply.quoteFailed)
            RemoveRemoteTemporary(login, target->folder, temporary);
        if (unreadable)
            return FileOutcome::Failed(
                QStringLiteral("the local file changed or could not be read while it was sent"));
        return failed(reply.error);
    }

    // A listing made while the data went out may show the temporary name,
    // which is gone now.
    NoteFtpDeletion(login, target->folder, temporary);
    if (firstMissingLevel >= 0)
        NoteFtpFoldersNew(login, target->folder, firstMissingLevel);
    FtpListItem uploaded;
    uploaded.name = name;
    uploaded.size = QFileInfo(localPath).size();
    if (login.address.scheme == RemoteScheme::Sftp) {
        // The server confirmed the time with the upload itself.
        ForgetRemoteTime(login, target->folder, name);
        uploaded.utcTime = *modified;
        uploaded.hasClock = true;
        NoteFtpUpload(login, target->folder, uploaded);
        return FileOutcome::Done();
    }
    LearnHowToSetTimes(connection, target->folder, name, *modified);
    // The folder's next listing reads back what the server made of the time;
    // one listing serves every file of the folder.
    uploaded.utcTime = *modified;
    NoteFtpUpload(login, target->folder, uploaded);
    ExpectUploadedTime(login, target->folder, name, *modified);
    return FileOutcome::Done();
}

FileOutcome DownloadFile(const QString& localFolder, const RemoteSide& side, const QStringList& folder,
                         const QString& name, const QString& localName)
{
    // The name becomes part of a local path: it must stay one name in that folder.
    const QString keptName = localName.isEmpty() ? name : localName;
    if (!IsSafeListedName(name) || !IsSafeListedName(keptName))
        return FileOutcome::Failed(QStringLiteral("the name cannot stand for a local file"));
    if (!QFileInfo(localFolder).isDir())
        return FileOutcome::Failed(QStringLiteral("the local folder %1 does not exist").arg(localFolder));
    QString why;
    const std::optional<Target> target = makeTarget(side, folder, name, &why);
    if (!target)
        return FileOutcome::Failed(why);
    FtpConnection connection(target->login, target->folder);
    if (!connection.isOpen())
        return failed(connection.error());
    const RemoteItem remote = LookUpFtpItem(connection, target->folder, name, false, true);
    if (remote.result == RemoteLookup::NotFound)
        return FileOutcome::Failed(QStringLiteral("the file is no longer on the server"));
    if (remote.result != RemoteLookup::Found || remote.item.kind == FtpListItem::Kind::Folder)
        return FileOutcome::Failed(QStringLiteral("the file's time could not be read from the server"));

    // Written beside the target under a temporary name and renamed over it only
    // when complete, so an interrupted download leaves the old file untouched.
    const QString targetPath = localFolder + QLatin1Char('/') + keptName;
    QFile temporary;
    for (int attempt = 0; attempt < 8 && !temporary.isOpen(); ++attempt) {
        temporary.setFileName(localFolder + QLatin1Char('/') + NewTransferTemporaryName());
        temporary.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    if (!temporary.isOpen())
        return FileOutcome::Failed(QStringLiteral("no temporary file can be made in %1: %2")
                                       .arg(localFolder, temporary.errorString()));
    // The lock tells a later run that this temporary file is still being written.
    ::flock(temporary.handle(), LOCK_EX);

    FtpRequest request;
    request.folder = target->folder;
    request.file = name;
    request.action = FtpRequest::Action::Download;
    bool writeFailed = false;
    request.sink = [&temporary, &writeFailed](const char* data, size_t size) {
        writeFailed = temporary.write(data, qint64(size)) != qint64(size);
        return !writeFailed;
    };
    request.rewind = [&temporary, &writeFailed] {
        writeFailed = false;
        return temporary.seek(0) && temporary.resize(0);
    };
    const FtpReply reply = connection.perform(request);
    FileOutcome outcome;
    if (!reply.ok)
        outcome = writeFailed ? FileOutcome::Failed(temporary.errorString()) : failed(reply.error);
    else if (!temporary.flush())
        outcome = FileOutcome::Failed(temporary.errorString());
    if (outcome) {
        struct stat existing = {};
        if (::lstat(QFile::encodeName(targetPath).constData(), &existing) == 0 && S_ISREG(existing.st_mode))
            ::fchmod(temporary.handle(), existing.st_mode & 0777);
        if (remote.item.utcTime) {
            const qint64 when =
                EffectiveRemoteTime(target->login, target->folder, name, *remote.item.utcTime);
            struct timespec times[2] = {{0, UTIME_NOW}, {time_t(when), 0}};
            if (::futimens(temporary.handle(), times) != 0)
                outcome = FileOutcome::FromErrno(errno, QStringLiteral("setting the file's time"));
        }
    }
    if (outcome && ::rename(QFile::encodeName(temporary.fileName()).constData(),
                            QFile::encodeName(targetPath).constData()) != 0)
        outcome = FileOutcome::FromErrno(errno, QStringLiteral("renaming the downloaded file into place"));
    if (!outcome)
        temporary.remove();
    temporary.close();
    return outcome;
}

RemoteFileState RemoteFileStatus(const RemoteSide& side, const QStringList& folder, const QString& name)
{
    const std::optional<Target> target = makeTarget(side, folder, name);
    if (!target)
        return RemoteFileState::Unknown;
    FtpConnection connection(target->login, target->folder);
    if (!connection.isOpen())
        return RemoteFileState::Unknown;
    switch (LookUpFtpItem(connection, target->folder, name, false, false).result) {
    case RemoteLookup::Found:
        return RemoteFileState::Present;
    case RemoteLookup::NotFound:
        return RemoteFileState::Missing;
    case RemoteLookup::Failed:
        break;
    }
    // The folder could not be entered. It is missing only when a folder above
    // it can be listed and lacks the next level; one that is there in any form
    // but cannot be entered says nothing about the file.
    for (qsizetype level = target->folder.size() - 1; level >= 0; --level) {
        const RemoteItem parent =
            LookUpListedFtpItem(connection, target->folder.mid(0, level), target->folder.at(level), false);
        if (parent.result == RemoteLookup::NotFound)
            return RemoteFileState::Missing;
        if (parent.result == RemoteLookup::Found)
            return RemoteFileState::Unknown;
    }
    return RemoteFileState::Unknown;
}

bool RemoteFileExists(const RemoteSide& side, const QStringList& folder, const QString& name)
{
    return RemoteFileStatus(side, folder, name) != RemoteFileState::Missing;
}

FileOutcome DeleteRemoteFile(const RemoteSide& side, const QStringList& folder, const QString& name)
{
    QString why;
    const std::optional<Target> target = makeTarget(side, folder, name, &why);
    if (!target)
        return FileOutcome::Failed(why);
    FtpConnection connection(target->login, target->folder);
    if (!connection.isOpen())
        return failed(connection.error());
    const FtpReply reply = connection.perform(
        commandsInFolder(target->folder, {DeleteCommand(target->login, target->folder, name, false)}));
    if (!reply.ok) {
        ForgetFtpFolder(target->login, target->folder);
        return failed(reply.error);
    }
    NoteFtpDeletion(target->login, target->folder, name);
    ForgetRemoteTime(target->login, target->folder, name);
    return FileOutcome::Done();
}

TimeValue RemoteFileTime(const RemoteSide& side, const QStringList& folder, const QString& name,
                         RemoteTimeUse use)
{
    const RemoteTime found = LookUpRemoteFileTime(side, folder, name, use);
    return found.state == RemoteFileState::Present ? found.time : 0;
}

RemoteTime LookUpRemoteFileTime(const RemoteSide& side, const QStringList& folder, const QString& name,
                                RemoteTimeUse use)
{
    QString why;
    const std::optional<Target> target = makeTarget(side, folder, name, &why);
    if (!target)
        return {RemoteFileState::Unknown, 0, why};
    const RemoteTime missing{RemoteFileState::Missing, 0, QString()};
    const RemoteTime unlisted{RemoteFileState::Unknown, 0,
                              QStringLiteral("the folder on the server could not be listed")};
    // A folder this run could not list a moment ago, and has put nothing
    // into since, is not asked again for each of its files.
    if (const std::optional<bool> wasMissing = FtpFolderUnlisted(target->login, target->folder))
        return *wasMissing ? missing : unlisted;
    FtpConnection connection(target->login, target->folder);
    if (!connection.isOpen())
        return {RemoteFileState::Unknown, 0, connection.error()};
    RemoteItem remote;
    for (int attempt = 0;; ++attempt) {
        remote = LookUpListedFtpItem(connection, target->folder, name, false);
        if (remote.result != RemoteLookup::Failed)
            break;
        // Missing only when a folder above can be listed and lacks the next
        // level: a folder that is there but would not list may hold the newer file.
        bool folderMissing = false;
        bool wayDownShown = false;
        for (qsizetype level = target->folder.size() - 1; level >= 0; --level) {
            const RemoteItem parent = LookUpListedFtpItem(connection, target->folder.mid(0, level),
                                                          target->folder.at(level), false);
            if (parent.result == RemoteLookup::Failed)
                continue;
            folderMissing = parent.result == RemoteLookup::NotFound;
            wayDownShown = !folderMissing;
            break;
        }
        // Uploads of this run make folders while others are looked up: a
        // way down that was not there when the folder was asked for may be
        // there now, and the folder is asked once more.
        if (wayDownShown && attempt == 0)
            continue;
        NoteFtpFolderUnlisted(target->login, target->folder, folderMissing);
        return folderMissing ? missing : unlisted;
    }
    if (remote.result == RemoteLookup::NotFound)
        return missing;
    if (remote.item.kind == FtpListItem::Kind::Folder)
        return {RemoteFileState::Unknown, 0, QStringLiteral("a folder of that name is on the server")};
    if (!remote.item.utcTime)
        return {RemoteFileState::Unknown, 0, QStringLiteral("the server gives no time for the file")};
    qint64 when = EffectiveRemoteTime(target->login, target->folder, name, *remote.item.utcTime);
    if (!remote.item.hasClock && when == *remote.item.utcTime) {
        NoteTimesKnownToTheDay(target->login);
        if (use == RemoteTimeUse::Target)
            when += 86400 - 60;
    }
    return {RemoteFileState::Present, TimeValueFromUtcSeconds(when), QString(),
            remote.item.size.value_or(-1)};
}

RemoteFolderState ProbeRemoteFolder(const RemoteSide& side)
{
    if (!side.usable())
        return RemoteFolderState::Unlisted;
    FtpConnection connection(side.login);
    if (!connection.isOpen())
        return RemoteFolderState::Unlisted;
    // One file anywhere below makes the folder hold something; a tree of
    // empty folders is as empty as a folder that was never filled. A tree too
    // large to search counts as holding something.
    constexpr int MaxListings = 256;
    QList<QStringList> pending{side.folder};
    bool unlisted = false;
    for (int listings = 0; !pending.isEmpty(); ++listings) {
        if (listings == MaxListings)
            return RemoteFolderState::Listed;
        const QStringList levels = pending.takeLast();
        const std::optional<QList<FtpListItem>> items = ListFtpFolder(connection, levels);
        if (!items) {
            if (listings == 0)
                return RemoteFolderState::Unlisted;
            unlisted = true;
            continue;
        }
        for (const FtpListItem& item : *items) {
            if (IsTransferTemporaryName(item.name))
                continue;
            if (item.kind != FtpListItem::Kind::Folder)
                return RemoteFolderState::Listed;
            pending << levels + QStringList{item.name};
        }
    }
    return unlisted ? RemoteFolderState::Unlisted : RemoteFolderState::Empty;
}

bool RemoteCanCarryName(const QString& name)
{
    return IsSafeListedName(name);
}

QString TransferFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                           QStringLiteral("/Qbrix/transfer");
    if (!QFileInfo(folder).isDir() && QDir().mkpath(folder))
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

void ConfirmUploadedTimes(int connections)
{
    ReadBackUploadedTimes(connections);
}

void SetRemoteLookupSessions(int sessions)
{
    SetFtpLookupSessions(sessions);
}

void CloseFtpConnections()
{
    ReadBackUploadedTimes();
    DropFtpSessions();
    ForgetFtpListings();
    SaveRemoteTimes();
}

} // namespace tw

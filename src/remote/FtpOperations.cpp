#include "remote/Ftp.h"

#include "remote/FtpConnection.h"
#include "remote/FtpListing.h"
#include "remote/FtpRemote.h"
#include "remote/FtpTime.h"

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

std::optional<Target> makeTarget(const QString& server, const QString& user, const QString& password,
                                 const QString& folder, const QString& name)
{
    if (name.isEmpty() || !IsSendableFtpText(name) || !IsSendableFtpText(folder))
        return std::nullopt;
    const std::optional<FtpLogin> login = MakeFtpLogin(server, user, password);
    if (!login)
        return std::nullopt;
    return Target{*login, FtpFolderLevels(folder), name};
}

FtpRequest commandsInFolder(const QStringList& folder, const QStringList& commands)
{
    FtpRequest request;
    request.folder = folder;
    request.commandsAfter = commands;
    return request;
}

QString quoteArgument(const QString& command, const QString& name)
{
    return command + QLatin1Char(' ') + name;
}


// For servers that will not rename onto an existing file: the old file is moved
// aside, the new one takes its name, and only then is the old one deleted. Any
// failure puts the old file back, so the target is never lost.
bool replaceThroughAside(FtpConnection& connection, const QStringList& folder, const QString& temporary,
                         const QString& name)
{
    const RemoteItem existing = LookUpFtpItem(connection, folder, name, false, false);
    if (existing.result != RemoteLookup::Found || existing.item.kind == FtpListItem::Kind::Folder)
        return false;
    const QString aside = NewTransferTemporaryName();
    if (!connection
             .perform(commandsInFolder(folder, {quoteArgument(QStringLiteral("RNFR"), name),
                                                quoteArgument(QStringLiteral("RNTO"), aside)}))
             .ok)
        return false;
    if (!connection
             .perform(commandsInFolder(folder, {quoteArgument(QStringLiteral("RNFR"), temporary),
                                                quoteArgument(QStringLiteral("RNTO"), name)}))
             .ok) {
        connection.perform(commandsInFolder(folder, {quoteArgument(QStringLiteral("RNFR"), aside),
                                                     quoteArgument(QStringLiteral("RNTO"), name)}));
        return false;
    }
    connection.perform(commandsInFolder(folder, {quoteArgument(QStringLiteral("*DELE"), aside)}));
    return true;
}

std::optional<qint64> localModificationTime(const QString& path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return qint64(status.st_mtim.tv_sec);
}

} // namespace

void RemoveRemoteTemporary(const FtpLogin& login, const QStringList& folder, const QString& temporary)
{
    FtpConnection connection(login);
    if (connection.isOpen())
        connection.perform(commandsInFolder(folder, {quoteArgument(QStringLiteral("*DELE"), temporary)}));
}

RemoteFileRef DecodeRemoteFileText(const QString& text)
{
    const FtpEntry entry = ParseFtpEntry(text);
    RemoteFileRef ref;
    ref.Server = entry.Server;
    ref.User = entry.User;
    ref.Password = entry.Password;
    const qsizetype slash = entry.Folder.lastIndexOf(QLatin1Char('/'));
    ref.Name = entry.Folder.mid(slash + 1);
    ref.Folder = slash < 0 ? QString() : entry.Folder.left(slash);
    return ref;
}

bool UploadFile(const QString& localPath, const QString& server, const QString& user, const QString& password,
                const QString& folder)
{
    const QString name = localPath.mid(localPath.lastIndexOf(QLatin1Char('/')) + 1);
    const std::optional<Target> target = makeTarget(server, user, password, folder, name);
    if (!target || !QFileInfo(localPath).isFile())
        return false;
    QFile source(localPath);
    const std::optional<qint64> modified = localModificationTime(localPath);
    if (!modified || !source.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = source.size();

    FtpConnection connection(target->login);
    if (!connection.isOpen())
        return false;

    // The data goes to a temporary name that takes the file's time and is then
    // renamed over the target: an interrupted upload never leaves a truncated
    // file under the real name, and a finished one carries the local time.
    const QString temporary = NewTransferTemporaryName();
    QStringList after;
    if (connection.features().mfmt)
        after << quoteArgument(QStringLiteral("*MFMT ") + QString::fromLatin1(FtpTimeText(*modified)),
                               temporary);
    after << quoteArgument(QStringLiteral("RNFR"), temporary) << quoteArgument(QStringLiteral("RNTO"), name);

    FtpRequest request;
    request.folder = target->folder;
    request.file = temporary;
    request.action = FtpRequest::Action::Upload;
    request.createFolders = true;
    request.commandsAfter = after;
    request.uploadSize = size;
    qint64 remaining = size;
    request.source = [&source, &remaining](char* buffer, qint64 capacity) -> qint64 {
        if (remaining == 0)
            return 0;
        const qint64 read = source.read(buffer, qMin(capacity, remaining));
        if (read <= 0)
            return -1; // the file shrank or cannot be read: this upload must fail
        remaining -= read;
        return read;
    };
    const FtpReply reply = connection.perform(request);
    if (reply.ok || (reply.quoteFailed && replaceThroughAside(connection, target->folder, temporary, name))) {
        if (connection.features().mfmt) {
            FtpListItem uploaded;
            uploaded.name = name;
            uploaded.utcTime = *modified;
            NoteFtpUpload(target->login, target->folder, uploaded);
        } else {
            ForgetFtpFolder(target->login, target->folder); // the server gave it a time of its own
        }
        return true;
    }
    ForgetFtpFolder(target->login, target->folder);
    if (reply.sourceRead)
        RemoveRemoteTemporary(target->login, target->folder, temporary);
    return false;
}

bool DownloadFile(const QString& localFolder, const QString& server, const QString& user,
                  const QString& password, const QString& folder, const QString& name)
{
    // The name becomes part of a local path: it must stay one name in that folder.
    if (!IsSafeListedName(name) || !QFileInfo(localFolder).isDir())
        return false;
    const std::optional<Target> target = makeTarget(server, user, password, folder, name);
    if (!target)
        return false;
    FtpConnection connection(target->login);
    if (!connection.isOpen())
        return false;
    const RemoteItem remote = LookUpFtpItem(connection, target->folder, name, false, true);
    if (remote.result != RemoteLookup::Found || remote.item.kind == FtpListItem::Kind::Folder)
        return false;

    // Written beside the target under a temporary name and renamed over it only
    // when complete, so an interrupted download leaves the old file untouched.
    const QString targetPath = localFolder + QLatin1Char('/') + name;
    QFile temporary;
    for (int attempt = 0; attempt < 8 && !temporary.isOpen(); ++attempt) {
        temporary.setFileName(localFolder + QLatin1Char('/') + NewTransferTemporaryName());
        temporary.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    if (!temporary.isOpen())
        return false;
    // The lock tells a later run that this temporary file is still being written.
    ::flock(temporary.handle(), LOCK_EX);

    FtpRequest request;
    request.folder = target->folder;
    request.file = name;
    request.action = FtpRequest::Action::Download;
    request.sink = [&temporary](const char* data, size_t size) {
        return temporary.write(data, qint64(size)) == qint64(size);
    };
    bool ok = connection.perform(request).ok && temporary.flush();
    if (ok) {
        struct stat existing = {};
        if (::lstat(QFile::encodeName(targetPath).constData(), &existing) == 0 && S_ISREG(existing.st_mode))
            ::fchmod(temporary.handle(), existing.st_mode & 0777);
        if (remote.item.utcTime) {
            struct timespec times[2] = {{0, UTIME_NOW}, {time_t(*remote.item.utcTime), 0}};
            ok = ::futimens(temporary.handle(), times) == 0;
        }
    }
    if (ok)
        ok = ::rename(QFile::encodeName(temporary.fileName()).constData(),
                      QFile::encodeName(targetPath).constData()) == 0;
    if (!ok)
        temporary.remove();
    temporary.close();
    return ok;
}

RemoteFileState RemoteFileStatus(const QString& server, const QString& user, const QString& password,
                                 const QString& folder, const QString& name)
{
    const std::optional<Target> target = makeTarget(server, user, password, folder, name);
    if (!target)
        return RemoteFileState::Unknown;
    FtpConnection connection(target->login);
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

bool RemoteFileExists(const QString& server, const QString& user, const QString& password,
                      const QString& folder, const QString& name)
{
    return RemoteFileStatus(server, user, password, folder, name) != RemoteFileState::Missing;
}

bool DeleteRemoteFile(const QString& server, const QString& user, const QString& password,
                      const QString& folder, const QString& name)
{
    const std::optional<Target> target = makeTarget(server, user, password, folder, name);
    if (!target)
        return false;
    FtpConnection connection(target->login);
    if (!connection.isOpen())
        return false;
    if (!connection.perform(commandsInFolder(target->folder, {quoteArgument(QStringLiteral("DELE"), name)}))
             .ok) {
        ForgetFtpFolder(target->login, target->folder);
        return false;
    }
    NoteFtpDeletion(target->login, target->folder, name);
    return true;
}

TimeValue RemoteFileTime(const RemoteFileRef& ref)
{
    const std::optional<Target> target = makeTarget(ref.Server, ref.User, ref.Password, ref.Folder, ref.Name);
    if (!target)
        return 0;
    FtpConnection connection(target->login);
    if (!connection.isOpen())
        return 0;
    const RemoteItem remote = LookUpListedFtpItem(connection, target->folder, ref.Name, false);
    if (remote.result != RemoteLookup::Found || remote.item.kind == FtpListItem::Kind::Folder ||
        !remote.item.utcTime)
        return 0;
    return TimeValueFromUtcSeconds(*remote.item.utcTime);
}

RemoteFolderState ProbeRemoteFolder(const QString& entry)
{
    const FtpEntry ftp = ParseFtpEntry(entry);
    const std::optional<FtpLogin> login = MakeFtpLogin(ftp.Server, ftp.User, ftp.Password);
    if (!login || !IsSendableFtpText(ftp.Folder))
        return RemoteFolderState::Unlisted;
    FtpConnection connection(*login);
    if (!connection.isOpen())
        return RemoteFolderState::Unlisted;
    // One file anywhere below makes the folder hold something; a tree of
    // empty folders is as empty as a folder that was never filled. A tree too
    // large to search counts as holding something.
    constexpr int MaxListings = 256;
    QList<QStringList> pending{FtpFolderLevels(ftp.Folder)};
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

void CloseFtpConnections()
{
    DropFtpSessions();
    ForgetFtpListings();
}

} // namespace tw

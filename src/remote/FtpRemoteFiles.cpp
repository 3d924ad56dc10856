#include "remote/Ftp.h"

#include "remote/FtpConnection.h"
#include "remote/FtpRemote.h"

#include <QMap>
#include <QSet>

#include <algorithm>

namespace tw {

namespace {

// Deeper than this a tree is taken to loop through links the server does not
// show as links.
constexpr int MaxDepth = 64;

using FolderFailed = std::function<void(const QString& folder)>;

class RemoteTreeLister
{
public:
    RemoteTreeLister(FtpConnection& connection, QStringList& files, const FolderFailed& folderFailed,
                     const QString& skipped, bool removeStale)
        : m_connection(connection), m_files(files), m_folderFailed(folderFailed), m_skipped(skipped),
          m_removeStale(removeStale)
    {
    }

    // levels: the folder's levels below the login folder; relative: "" or
    // "/a/b" below the side's folder.
    void list(const QStringList& levels, const QString& relative, int depth)
    {
        // The run may have listed this folder already (its first pass, or
        // the times of its files); our own changes since are in that listing.
        std::optional<QList<FtpListItem>> items;
        if (depth <= MaxDepth) {
            items = RememberedFtpListing(m_connection.login(), levels);
            if (!items)
                items = ListFtpFolder(m_connection, levels);
        }
        if (!items || items->isEmpty()) {
            failed(relative);
            return;
        }
        QList<FtpListItem> folders;
        for (const FtpListItem& item : *items) {
            if (item.kind == FtpListItem::Kind::Folder) {
                if (m_skipped.isEmpty() || item.name != m_skipped)
                    folders.append(item);
            } else if (!IsTransferTemporaryName(item.name))
                m_files.append(relative + QLatin1Char('/') + item.name);
            else if (m_removeStale && IsStaleTemporaryName(item.name))
                // A killed upload of ours: nobody else will ever remove it.
                RemoveRemoteTemporary(m_connection.login(), levels, item.name);
        }
        QList<QStringList> below;
        for (const FtpListItem& folder : std::as_const(folders))
            below.append(levels + QStringList{folder.name});
        PrefetchFtpFolders(m_connection, below);
        for (const FtpListItem& folder : folders) {
            const QString below = relative + QLatin1Char('/') + folder.name;
            // A folder met again below itself (a link the server lists as a
            // folder) would be listed without end.
            if (!folder.unique.isEmpty() && m_path.contains(folder.unique)) {
                failed(below);
                continue;
            }
            if (!folder.unique.isEmpty())
                m_path.insert(folder.unique);
            list(levels + QStringList{folder.name}, below, depth + 1);
            m_path.remove(folder.unique);
        }
    }

    void failed(const QString& relative)
    {
        if (m_folderFailed)
            m_folderFailed(relative);
    }

private:
    FtpConnection& m_connection;
    QStringList& m_files;
    const FolderFailed& m_folderFailed;
    const QString m_skipped;
    const bool m_removeStale;
    QSet<QByteArray> m_path;
};

} // namespace

void ListRemoteFiles(const RemoteSide& side, QStringList& files, const FolderFailed& folderFailed,
                     const QString& skippedFolder, bool removeStaleTemporaries)
{
    std::optional<FtpConnection> connection;
    if (side.usable())
        connection.emplace(side.login);
    if (!connection || !connection->isOpen()) {
        if (folderFailed)
            folderFailed(QString());
        return;
    }
    RemoteTreeLister lister(*connection, files, folderFailed, skippedFolder, removeStaleTemporaries);
    lister.list(side.folder, QString(), 0);
}

void PrefetchRemoteFolders(const RemoteSide& side, const QList<QStringList>& folders)
{
    if (!side.usable() || folders.size() < 2)
        return;
    QMap<qsizetype, QList<QStringList>> byDepth;
    for (const QStringList& folder : folders)
        byDepth[folder.size()].append(side.folder + folder);
    FtpConnection connection(side.login);
    if (!connection.isOpen())
        return;
    // Servers on active data connections, by choice or because passive ones
    // failed, are the least predictable: their folders are listed as their
    // files come, one after another.
    if (side.login.address.scheme != RemoteScheme::Sftp && !connection.passiveByChoice())
        return;
    // Below the shallowest folders, a folder is listed once the one above it
    // shows it: on a first upload most are not there yet, and asking for
    // each would cost a refusal.
    const qsizetype shallowest = byDepth.firstKey();
    const auto shown = [&side, shallowest](const QStringList& levels) {
        if (levels.size() <= shallowest + side.folder.size())
            return true;
        const std::optional<QList<FtpListItem>> above =
            RememberedFtpListing(side.login, levels.mid(0, levels.size() - 1));
        if (!above)
            return false;
        return std::any_of(above->cbegin(), above->cend(), [&levels](const FtpListItem& item) {
            return item.kind == FtpListItem::Kind::Folder && item.name == levels.last();
        });
    };
    for (const QList<QStringList>& level : std::as_const(byDepth)) {
        QList<QStringList> wanted;
        for (const QStringList& levels : level)
            if (shown(levels))
                wanted.append(levels);
        if (wanted.size() == 1 && !RememberedFtpListing(side.login, wanted.first()))
            ListFtpFolder(connection, wanted.first());
        else
            PrefetchFtpFolders(connection, wanted);
    }
}

} // namespace tw

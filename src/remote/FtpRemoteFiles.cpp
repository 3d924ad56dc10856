#include "remote/Ftp.h"

#include "remote/FtpConnection.h"
#include "remote/FtpRemote.h"

#include <QSet>

namespace tw {

namespace {

// Deeper than this a tree is taken to loop through links the server does not
// show as links.
constexpr int MaxDepth = 64;

using FolderFailed = std::function<void(const QString& server, const QString& folder)>;

class RemoteTreeLister
{
public:
    RemoteTreeLister(const QString& entry, const QString& server, FtpConnection& connection,
                     QStringList& files, const FolderFailed& folderFailed, const QString& skipped,
                     bool removeStale)
        : m_entry(entry), m_server(server), m_connection(connection), m_files(files),
          m_folderFailed(folderFailed), m_skipped(skipped), m_removeStale(removeStale)
    {
    }

    // folderText: the entry's folder field for this level (as the user sees it);
    // levels: the same as path levels; relative: "" or "/a/b" below the entry.
    void list(const QString& folderText, const QStringList& levels, const QString& relative, int depth)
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
            failed(folderText);
            return;
        }
        QList<FtpListItem> folders;
        for (const FtpListItem& item : *items) {
            if (item.kind == FtpListItem::Kind::Folder) {
                if (m_skipped.isEmpty() || item.name != m_skipped)
                    folders.append(item);
            } else if (!IsTransferTemporaryName(item.name))
                m_files.append(m_entry + relative + QLatin1Char('/') + item.name);
            else if (m_removeStale && IsStaleTemporaryName(item.name))
                // A killed upload of ours: nobody else will ever remove it.
                RemoveRemoteTemporary(m_connection.login(), levels, item.name);
        }
        QList<QStringList> below;
        for (const FtpListItem& folder : std::as_const(folders))
            below.append(levels + QStringList{folder.name});
        PrefetchFtpFolders(m_connection, below);
        for (const FtpListItem& folder : folders) {
            const QString subText = folderText + QLatin1Char('/') + folder.name;
            // A folder met again below itself (a link the server lists as a
            // folder) would be listed without end.
            if (!folder.unique.isEmpty() && m_path.contains(folder.unique)) {
                failed(subText);
                continue;
            }
            if (!folder.unique.isEmpty())
                m_path.insert(folder.unique);
            list(subText, levels + QStringList{folder.name}, relative + QLatin1Char('/') + folder.name,
                 depth + 1);
            m_path.remove(folder.unique);
        }
    }

    void failed(const QString& folderText)
    {
        if (m_folderFailed)
            m_folderFailed(m_server, folderText);
    }

private:
    const QString& m_entry;
    const QString m_server;
    FtpConnection& m_connection;
    QStringList& m_files;
    const FolderFailed& m_folderFailed;
    const QString m_skipped;
    const bool m_removeStale;
    QSet<QByteArray> m_path;
};

} // namespace

void ListRemoteFiles(const QString& entry, QStringList& files, const FolderFailed& folderFailed,
                     const QString& skippedFolder, bool removeStaleTemporaries)
{
    const FtpEntry ftp = ParseFtpEntry(entry);
    const std::optional<FtpLogin> login = MakeFtpLogin(ftp.serverText(), ftp.User, ftp.Password);
    std::optional<FtpConnection> connection;
    if (login && IsSendableFtpText(ftp.Folder))
        connection.emplace(*login);
    if (!connection || !connection->isOpen()) {
        if (folderFailed)
            folderFailed(ftp.Server, ftp.Folder);
        return;
    }
    RemoteTreeLister lister(entry, ftp.Server, *connection, files, folderFailed, skippedFolder,
                            removeStaleTemporaries);
    lister.list(ftp.Folder, FtpFolderLevels(ftp.Folder), QString(), 0);
}

} // namespace tw

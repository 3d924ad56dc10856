#include "remote/FtpRemote.h"

#include "remote/FtpTime.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>

#include <mutex>

namespace tw {

namespace {

// A listing larger than this is not a folder we can work with.
constexpr qsizetype MaxListingBytes = qsizetype(64) << 20;

// The reply lines from the last one that opens a reply ("250-") or stands
// alone, to the end: the answer to the last command sent.
QList<QByteArray> lastReply(const QList<QByteArray>& lines)
{
    qsizetype begin = lines.size() - 1;
    if (begin < 0)
        return {};
    // Walk back over the continuation lines of a multi-line reply.
    const QByteArray& final = lines[begin];
    if (final.size() >= 4 && final[3] == ' ') {
        const QByteArray code = final.left(3);
        for (qsizetype i = begin - 1; i >= 0; --i) {
            if (lines[i].startsWith(code + '-')) {
                begin = i;
                break;
            }
            if (lines[i].size() >= 4 && lines[i][3] == ' ' && lines[i].left(3).toInt() > 0)
                break; // another command's reply: ours had one line
        }
    }
    return lines.mid(begin);
}

int replyCode(const QList<QByteArray>& reply)
{
    if (reply.isEmpty() || reply.last().size() < 3)
        return 0;
    bool ok = false;
    const int code = reply.last().left(3).toInt(&ok);
    return ok ? code : 0;
}

// Listings of the last few seconds, by server, user and folder. Long enough to
// serve a run through one folder, short enough that a change made by someone
// else is seen soon.
class ListingMemory
{
public:
    static ListingMemory& instance()
    {
        static ListingMemory* memory = new ListingMemory;
        return *memory;
    }

    void remember(const FtpLogin& login, const QStringList& folder, const QList<FtpListItem>& items)
    {
        Listing listing;
        for (const FtpListItem& item : items)
            listing.items.insert(item.name, item);
        listing.age.start();
        std::lock_guard lock(m_mutex);
        dropExpired();
        m_listings.insert(key(login, folder), listing);
    }

    // Nothing when no listing of the folder is remembered.
    std::optional<RemoteItem> find(const FtpLogin& login, const QStringList& folder, const QString& name)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_listings.constFind(key(login, folder));
        if (it == m_listings.constEnd() || it->age.hasExpired(LifetimeMs))
            return std::nullopt;
        const auto item = it->items.constFind(name);
        if (item == it->items.constEnd())
            return RemoteItem{RemoteLookup::NotFound, {}};
        return RemoteItem{RemoteLookup::Found, *item};
    }

    void update(const FtpLogin& login, const QStringList& folder, const QString& name,
                const std::optional<FtpListItem>& item)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_listings.find(key(login, folder));
        if (it == m_listings.end())
            return;
        if (item)
            it->items.insert(name, *item);
        else
            it->items.remove(name);
    }

    void forget(const FtpLogin& login, const QStringList& folder)
    {
        std::lock_guard lock(m_mutex);
        m_listings.remove(key(login, folder));
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_listings.clear();
    }

private:
    static constexpr qint64 LifetimeMs = 10000;

    struct Listing
    {
        QHash<QString, FtpListItem> items;
        QElapsedTimer age;
    };

    static QString key(const FtpLogin& login, const QStringList& folder)
    {
        // The password is part of what identifies the account, as for the
        // connections; it never leaves this process.
        return login.address.host + QLatin1Char('\n') + QString::number(login.address.port) +
               QLatin1Char('\n') + login.user + QLatin1Char('\n') + login.password + QLatin1Char('\n') +
               folder.join(QLatin1Char('/'));
    }

    void dropExpired()
    {
        for (auto it = m_listings.begin(); it != m_listings.end();)
            it = it->age.hasExpired(LifetimeMs) ? m_listings.erase(it) : std::next(it);
    }

    std::mutex m_mutex;
    QHash<QString, Listing> m_listings;
};

RemoteItem fromListing(FtpConnection& connection, const QStringList& folder, const QString& name)
{
    const std::optional<QList<FtpListItem>> items = ListFtpFolder(connection, folder);
    if (!items)
        return {};
    for (const FtpListItem& item : *items)
        if (item.name == name)
            return {RemoteLookup::Found, item};
    return {RemoteLookup::NotFound, {}};
}

} // namespace

std::optional<QList<FtpListItem>> ListFtpFolder(FtpConnection& connection, const QStringList& folder,
                                                bool createFolders)
{
    QByteArray listing;
    FtpRequest request;
    request.folder = folder;
    request.createFolders = createFolders;
    request.action = FtpRequest::Action::List;
    if (connection.features().mlst)
        request.listCommand = "MLSD";
    request.sink = [&listing](const char* data, size_t size) {
        if (listing.size() + qsizetype(size) > MaxListingBytes)
            return false;
        listing.append(data, qsizetype(size));
        return true;
    };
    if (!connection.perform(request).ok)
        return std::nullopt;
    const QList<FtpListItem> items = connection.features().mlst
                                         ? ParseMlsdListing(listing)
                                         : ParseListListing(listing, QDateTime::currentSecsSinceEpoch());
    ListingMemory::instance().remember(connection.login(), folder, items);
    return items;
}

RemoteItem LookUpListedFtpItem(FtpConnection& connection, const QStringList& folder, const QString& name,
                               bool createFolders)
{
    if (std::optional<RemoteItem> remembered =
            ListingMemory::instance().find(connection.login(), folder, name))
        return *remembered;
    const std::optional<QList<FtpListItem>> items = ListFtpFolder(connection, folder, createFolders);
    if (!items)
        return {};
    for (const FtpListItem& item : *items)
        if (item.name == name)
            return {RemoteLookup::Found, item};
    return {RemoteLookup::NotFound, {}};
}

void NoteFtpUpload(const FtpLogin& login, const QStringList& folder, const FtpListItem& item)
{
    ListingMemory::instance().update(login, folder, item.name, item);
}

void NoteFtpDeletion(const FtpLogin& login, const QStringList& folder, const QString& name)
{
    ListingMemory::instance().update(login, folder, name, std::nullopt);
}

void ForgetFtpFolder(const FtpLogin& login, const QStringList& folder)
{
    ListingMemory::instance().forget(login, folder);
}

void ForgetFtpListings()
{
    ListingMemory::instance().clear();
}

RemoteItem LookUpFtpItem(FtpConnection& connection, const QStringList& folder, const QString& name,
                         bool createFolders, bool timeOnly)
{
    const FtpFeatures features = connection.features();
    const bool ask = features.mlst || (timeOnly && features.mdtm);
    if (!ask && !createFolders)
        return fromListing(connection, folder, name);
    FtpRequest request;
    request.folder = folder;
    request.createFolders = createFolders;
    if (ask)
        request.commandsAfter =
            QStringList{(features.mlst ? QStringLiteral("*MLST ") : QStringLiteral("*MDTM ")) + name};
    const FtpReply reply = connection.perform(request);
    if (!reply.ok)
        return {};
    if (!ask)
        return fromListing(connection, folder, name);

    const QList<QByteArray> answer = lastReply(reply.replyLines);
    const int code = replyCode(answer);
    if (code == 550)
        return {RemoteLookup::NotFound, {}};
    if (code >= 200 && code < 300) {
        if (features.mlst) {
            for (const QByteArray& line : answer) {
                if (!line.startsWith(' '))
                    continue;
                if (std::optional<FtpListItem> item = ParseMlstFacts(line)) {
                    item->name = name;
                    return {RemoteLookup::Found, *item};
                }
            }
        } else if (code == 213) {
            FtpListItem item;
            item.name = name;
            item.utcTime = ParseFtpTimeText(answer.last().mid(4).trimmed());
            if (item.utcTime)
                return {RemoteLookup::Found, item};
        }
    }
    if (code >= 400 && code < 500)
        return {}; // a passing failure says nothing about the file
    // The server claimed the command but did not answer it usefully.
    return fromListing(connection, folder, name);
}

} // namespace tw

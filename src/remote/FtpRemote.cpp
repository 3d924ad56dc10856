#include "remote/FtpRemote.h"

#include "remote/FtpPipeline.h"
#include "remote/FtpTime.h"
#include "remote/RemoteTimes.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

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

// Listings of this run, by server, user and folder: a run asks for the times
// of many files of one folder in a row, and its second pass walks the same
// folders again. Our own uploads and deletions keep them current; they are
// dropped at the end of the run, and after a few minutes so that a change
// made by someone else is seen by a long run.
//
// Several connections work at once, so a listing can be on its way while
// another connection uploads into its folder or deletes there. Every change
// and every listing therefore carries a tick of one clock: a listing is
// remembered with the changes made since it began laid over it, and reads
// back only the upload times that were expected before it began.
class ListingMemory
{
public:
    static ListingMemory& instance()
    {
        static ListingMemory* memory = new ListingMemory;
        return *memory;
    }

    // A listing is about to be asked for; end() must follow, listed or not.
    quint64 begin()
    {
        std::lock_guard lock(m_mutex);
        const quint64 tick = ++m_tick;
        m_listingsUnderWay.insert(tick);
        return tick;
    }
    void end(quint64 began)
    {
        std::lock_guard lock(m_mutex);
        m_listingsUnderWay.erase(m_listingsUnderWay.find(began));
        // Changes older than every listing still on its way are in them all.
        const quint64 oldest = m_listingsUnderWay.empty() ? m_tick + 1 : *m_listingsUnderWay.begin();
        for (auto folder = m_changes.begin(); folder != m_changes.end();) {
            for (auto change = folder->begin(); change != folder->end();)
                change = change->at < oldest ? folder->erase(change) : std::next(change);
            folder = folder->isEmpty() ? m_changes.erase(folder) : std::next(folder);
        }
        for (auto it = m_forgotten.begin(); it != m_forgotten.end();)
            it = *it < oldest ? m_forgotten.erase(it) : std::next(it);
    }

    // items: what the server listed for a listing that began at began.
    // Returns the listing as the folder is now, as far as this run knows.
    QList<FtpListItem> remember(const FtpLogin& login, const QStringList& folder, QList<FtpListItem> items,
                                quint64 began)
    {
        const QString k = key(login, folder);
        std::lock_guard lock(m_mutex);
        dropExpired();
        if (m_forgotten.value(k) > began)
            return items; // what is there became unknown while the listing was on its way
        QList<std::pair<QString, Change>> later;
        for (auto it = m_changes.value(k).constBegin(); it != m_changes.value(k).constEnd(); ++it)
            if (it->at > began)
                later.append({it.key(), *it});
        std::sort(later.begin(), later.end(),
                  [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
        Listing listing;
        listing.items = std::move(items);
        for (qsizetype i = 0; i < listing.items.size(); ++i)
            listing.index.insert(listing.items.at(i).name, i);
        for (const auto& [name, change] : later)
            apply(listing, name, change.item, change.onlyNew);
        listing.age.start();
        m_unlisted.remove(k);
        m_listings.insert(k, listing);
        return listing.items;
    }

    // An upload whose time is still to be read back: the folder's next
    // listing, not the remembered one, says what the server made of it.
    void expectTime(const FtpLogin& login, const QStringList& folder, const QString& name, qint64 sentUtc)
    {
        std::lock_guard lock(m_mutex);
        Pending& pending = m_pending[key(login, folder)];
        pending.login = login;
        pending.folder = folder;
        pending.sent.insert(name, Sent{sentUtc, ++m_tick});
    }

    // A file deleted before its time was read back has nothing left to read.
    void dropExpected(const FtpLogin& login, const QStringList& folder, const QString& name)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_pending.find(key(login, folder));
        if (it == m_pending.end())
            return;
        it->sent.remove(name);
        if (it->sent.isEmpty())
            m_pending.erase(it);
    }

    // The uploads of folder whose times are to be read back and that were
    // done before a listing that began at began, taken out; all of them
    // without began. Later ones wait for the next listing.
    QHash<QString, qint64> takeExpected(const FtpLogin& login, const QStringList& folder,
                                        std::optional<quint64> began = std::nullopt)
    {
        std::lock_guard lock(m_mutex);
        QHash<QString, qint64> taken;
        const auto it = m_pending.find(key(login, folder));
        if (it == m_pending.end())
            return taken;
        for (auto sent = it->sent.begin(); sent != it->sent.end();) {
            if (began && sent->at > *began) {
                ++sent;
                continue;
            }
            taken.insert(sent.key(), sent->utc);
            sent = it->sent.erase(sent);
        }
        if (it->sent.isEmpty())
            m_pending.erase(it);
        return taken;
    }

    struct FolderRef
    {
        FtpLogin login;
        QStringList folder;
    };
    QList<FolderRef> foldersExpectingTimes()
    {
        std::lock_guard lock(m_mutex);
        QList<FolderRef> folders;
        for (const Pending& pending : std::as_const(m_pending))
            folders.append(FolderRef{pending.login, pending.folder});
        return folders;
    }

    std::optional<QList<FtpListItem>> listing(const FtpLogin& login, const QStringList& folder)
    {
        std::lock_guard lock(m_mutex);
        if (m_pending.contains(key(login, folder)))
            return std::nullopt;
        const auto it = m_listings.constFind(key(login, folder));
        if (it == m_listings.constEnd() || it->age.hasExpired(LifetimeMs))
            return std::nullopt;
        return it->items;
    }

    // Nothing when no listing of the folder is remembered.
    std::optional<RemoteItem> find(const FtpLogin& login, const QStringList& folder, const QString& name)
    {
        std::lock_guard lock(m_mutex);
        const auto pending = m_pending.constFind(key(login, folder));
        if (pending != m_pending.constEnd() && pending->sent.contains(name))
            return std::nullopt;
        const auto it = m_listings.constFind(key(login, folder));
        if (it == m_listings.constEnd() || it->age.hasExpired(LifetimeMs))
            return std::nullopt;
        const auto item = it->index.constFind(name);
        if (item == it->index.constEnd())
            return RemoteItem{RemoteLookup::NotFound, {}};
        return RemoteItem{RemoteLookup::Found, it->items.at(*item)};
    }

    // Puts item in the remembered listing (replacing one of that name), or
    // takes the name out when item is empty. onlyNew: leave an item of that
    // name as it is. Listings on their way get the change when they arrive.
    void update(const FtpLogin& login, const QStringList& folder, const QString& name,
                const std::optional<FtpListItem>& item, bool onlyNew = false)
    {
        const QString k = key(login, folder);
        std::lock_guard lock(m_mutex);
        if (!m_listingsUnderWay.empty())
            m_changes[k].insert(name, Change{++m_tick, item, onlyNew});
        const auto it = m_listings.find(k);
        if (it != m_listings.end())
            apply(*it, name, item, onlyNew);
    }

    void forget(const FtpLogin& login, const QStringList& folder)
    {
        std::lock_guard lock(m_mutex);
        m_listings.remove(key(login, folder));
        if (!m_listingsUnderWay.empty())
            m_forgotten.insert(key(login, folder), ++m_tick);
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_listings.clear();
        m_pending.clear();
        m_madeFolders.clear();
        m_newFolders.clear();
        m_clocksFetched.clear();
        m_unlisted.clear();
        m_changes.clear();
        m_forgotten.clear();
    }

    // A folder an upload of this run went into exists, listed or not.
    void noteFolderExists(const FtpLogin& login, const QStringList& folder)
    {
        std::lock_guard lock(m_mutex);
        m_madeFolders.insert(key(login, folder));
        m_unlisted.remove(key(login, folder));
    }
    void noteUnlisted(const FtpLogin& login, const QStringList& folder, bool missing)
    {
        std::lock_guard lock(m_mutex);
        m_unlisted.insert(key(login, folder), missing);
    }
    std::optional<bool> unlisted(const FtpLogin& login, const QStringList& folder)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_unlisted.constFind(key(login, folder));
        if (it == m_unlisted.constEnd())
            return std::nullopt;
        return *it;
    }
    // True for the first caller only: that one fetches the folder's times.
    bool claimClockFetch(const FtpLogin& login, const QStringList& folder)
    {
        std::lock_guard lock(m_mutex);
        const QString k = key(login, folder);
        if (m_clocksFetched.contains(k))
            return false;
        m_clocksFetched.insert(k);
        return true;
    }

    // A folder this run found missing and then filled: what is in it came
    // from this run.
    void noteNewFolder(const FtpLogin& login, const QStringList& folder)
    {
        std::lock_guard lock(m_mutex);
        m_newFolders.insert(key(login, folder));
    }
    bool isNewFolder(const FtpLogin& login, const QStringList& folder)
    {
        std::lock_guard lock(m_mutex);
        return m_newFolders.contains(key(login, folder));
    }

    bool folderExists(const FtpLogin& login, const QStringList& folder)
    {
        std::lock_guard lock(m_mutex);
        const QString k = key(login, folder);
        return m_madeFolders.contains(k) || m_listings.contains(k);
    }

private:
    static constexpr qint64 LifetimeMs = 300000;

    struct Sent
    {
        qint64 utc = 0;
        quint64 at = 0;
    };
    struct Pending
    {
        FtpLogin login;
        QStringList folder;
        QHash<QString, Sent> sent;
    };
    struct Change
    {
        quint64 at = 0;
        std::optional<FtpListItem> item;
        bool onlyNew = false;
    };
    struct Listing
    {
        QList<FtpListItem> items;
        QHash<QString, qsizetype> index;
        QElapsedTimer age;
    };

    static void apply(Listing& listing, const QString& name, const std::optional<FtpListItem>& item,
                      bool onlyNew)
    {
        const auto found = listing.index.constFind(name);
        if (found != listing.index.constEnd()) {
            if (onlyNew)
                return;
            if (item) {
                listing.items[*found] = *item;
                return;
            }
            listing.items.removeAt(*found);
            listing.index.clear();
            for (qsizetype i = 0; i < listing.items.size(); ++i)
                listing.index.insert(listing.items.at(i).name, i);
            return;
        }
        if (item) {
            listing.index.insert(name, listing.items.size());
            listing.items.append(*item);
        }
    }

    static QString key(const FtpLogin& login, const QStringList& folder)
    {
        // The password is part of what identifies the account, as for the
        // connections; it never leaves this process.
        return ServerKey(login.address) + QLatin1Char('\n') + login.user + QLatin1Char('\n') +
               login.password + QLatin1Char('\n') + folder.join(QLatin1Char('/'));
    }

    void dropExpired()
    {
        for (auto it = m_listings.begin(); it != m_listings.end();)
            it = it->age.hasExpired(LifetimeMs) ? m_listings.erase(it) : std::next(it);
    }

    std::mutex m_mutex;
    quint64 m_tick = 0;
    std::multiset<quint64> m_listingsUnderWay;
    QHash<QString, QHash<QString, Change>> m_changes; // kept while listings are on their way
    QHash<QString, quint64> m_forgotten;
    QHash<QString, Listing> m_listings;
    QHash<QString, Pending> m_pending;
    QSet<QString> m_madeFolders;
    QSet<QString> m_newFolders;
    QSet<QString> m_clocksFetched;
    // Could not be listed in this run, and no upload went there since; true
    // when a listed folder above lacks it.
    QHash<QString, bool> m_unlisted;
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

namespace {

// What a listing that began at began says of folder, with this run's own
// changes since laid over it.
QList<FtpListItem> rememberListing(FtpConnection& connection, const QStringList& folder,
                                   const QByteArray& listing, quint64 began)
{
    // An SFTP listing comes as MLSD lines, with each file's time in UTC.
    const bool sftp = connection.login().address.scheme == RemoteScheme::Sftp;
    QList<FtpListItem> items = connection.features().mlst || sftp
                                   ? ParseMlsdListing(listing)
                                   : ParseListListing(listing, QDateTime::currentSecsSinceEpoch());
    ListingMemory& memory = ListingMemory::instance();
    // Uploads into this folder whose times were not read back yet: what the
    // server shows now is what it made of the time we sent.
    const QHash<QString, qint64> expected = memory.takeExpected(connection.login(), folder, began);
    for (const FtpListItem& item : std::as_const(items)) {
        const auto sent = expected.constFind(item.name);
        if (sent == expected.constEnd() || !item.utcTime || !item.hasClock)
            continue;
        if (*item.utcTime / 60 == *sent / 60)
            ForgetRemoteTime(connection.login(), folder, item.name);
        else
            RememberRemoteTime(connection.login(), folder, item.name, *item.utcTime, *sent);
    }
    return memory.remember(connection.login(), folder, items, began);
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
    request.rewind = [&listing] {
        listing.clear();
        return true;
    };
    ListingMemory& memory = ListingMemory::instance();
    const quint64 began = memory.begin();
    const auto ended = qScopeGuard([&memory, began] { memory.end(began); });
    if (!connection.perform(request).ok)
        return std::nullopt;
    return rememberListing(connection, folder, listing, began);
}

namespace {
std::atomic<int> g_lookupSessions{4};
} // namespace

void PrefetchFtpFolders(FtpConnection& connection, const QList<QStringList>& folders)
{
    ListingMemory& memory = ListingMemory::instance();
    QList<QStringList> wanted;
    for (const QStringList& folder : folders)
        if (!memory.listing(connection.login(), folder))
            wanted.append(folder);
    // One folder is listed when it is needed, as before.
    if (wanted.size() < 2)
        return;
    if (connection.login().address.scheme != RemoteScheme::Sftp) {
        // FTP lists one folder per session at a time: the folders are shared
        // out over the sessions a run may have, each listing remembered for
        // the walk. A session the server will not grant takes nothing.
        const FtpLogin& login = connection.login();
        std::atomic<qsizetype> next = 0;
        const auto list = [&](FtpConnection& session) {
            for (qsizetype i = next++; i < wanted.size(); i = next++)
                if (!memory.listing(login, wanted.at(i)))
                    ListFtpFolder(session, wanted.at(i));
        };
        std::vector<std::thread> helpers;
        for (qsizetype n = 1; n < qMin<qsizetype>(g_lookupSessions.load(), wanted.size()); ++n)
            helpers.emplace_back([&] {
                FtpConnection session(login, wanted.first());
                if (session.isOpen())
                    list(session);
            });
        list(connection);
        for (std::thread& thread : helpers)
            thread.join();
        return;
    }
    const quint64 began = memory.begin();
    const auto ended = qScopeGuard([&memory, began] { memory.end(began); });
    const std::optional<QList<std::optional<QByteArray>>> listings = connection.listSeveral(wanted);
    if (!listings)
        return;
    for (qsizetype i = 0; i < wanted.size() && i < listings->size(); ++i)
        if (listings->at(i))
            rememberListing(connection, wanted.at(i), *listings->at(i), began);
}

std::optional<QList<FtpListItem>> RememberedFtpListing(const FtpLogin& login, const QStringList& folder)
{
    return ListingMemory::instance().listing(login, folder);
}

namespace {

// Asks for the times of the files in flights on the server's pipeline; the
// files left unanswered (a connection that broke, a name it cannot carry, a
// passing failure) come back.
QList<FtpListItem> fetchClockTimesPipelined(const FtpLogin& login, const QStringList& folder,
                                            const QString& folderPath, const QList<FtpListItem>& dayOnly)
{
    // A flight no longer than this keeps the replies well within what the
    // connection holds while the commands still go out.
    constexpr qsizetype Flight = 100;
    ListingMemory& memory = ListingMemory::instance();
    QList<FtpListItem> left;
    qsizetype at = 0;
    while (at < dayOnly.size()) {
        QList<FtpListItem> asked;
        QStringList commands;
        for (; at < dayOnly.size() && asked.size() < Flight; ++at) {
            const FtpListItem& item = dayOnly.at(at);
            if (item.name.contains(QLatin1Char('\r')) || item.name.contains(QLatin1Char('\n'))) {
                left.append(item);
                continue;
            }
            asked.append(item);
            commands << QStringLiteral("MDTM ") + folderPath + item.name;
        }
        if (asked.isEmpty())
            continue;
        const PipelinedReplies replies = RunPipelined(login, commands);
        for (qsizetype i = 0; i < asked.size(); ++i) {
            const QList<QByteArray> reply =
                i < replies.replies.size() ? replies.replies.at(i) : QList<QByteArray>{};
            const std::optional<qint64> time =
                replyCode(reply) == 213 ? ParseFtpTimeText(reply.last().mid(4).trimmed()) : std::nullopt;
            if (!time) {
                // A file gone since the listing is for the caller's own look-up to find.
                if (replyCode(reply) != 550)
                    left.append(asked.at(i));
                continue;
            }
            FtpListItem item = asked.at(i);
            item.utcTime = time;
            item.hasClock = true;
            memory.update(login, folder, item.name, item);
        }
    }
    return left;
}

// Asks the server for the time of every file of the folder's remembered
// listing that shows a day only, over up to g_lookupSessions sessions; false
// when another caller did or the listing is not at hand.
bool fetchClockTimes(FtpConnection& connection, const QStringList& folder)
{
    ListingMemory& memory = ListingMemory::instance();
    const FtpLogin& login = connection.login();
    const std::optional<QList<FtpListItem>> items = memory.listing(login, folder);
    if (!items)
        return false;
    QList<FtpListItem> dayOnly;
    for (const FtpListItem& item : *items)
        if (item.kind != FtpListItem::Kind::Folder && !item.hasClock)
            dayOnly.append(item);
    if (dayOnly.size() < 2 || !memory.claimClockFetch(login, folder))
        return false;
    // Queries need no data connection: where the server has a pipeline they
    // all go out together, and only what it left unanswered is asked the
    // usual way.
    if (connection.passiveByChoice() && connection.features().mdtm) {
        if (const std::optional<QString> path = PipelineFolderPath(login, folder))
            dayOnly = fetchClockTimesPipelined(login, folder, *path, dayOnly);
    }
    std::atomic<qsizetype> next = 0;
    const auto ask = [&](FtpConnection& session) {
        for (qsizetype i = next++; i < dayOnly.size(); i = next++) {
            const RemoteItem asked = LookUpFtpItem(session, folder, dayOnly.at(i).name, false, true);
            if (asked.result != RemoteLookup::Found || !asked.item.utcTime || !asked.item.hasClock)
                continue;
            FtpListItem item = dayOnly.at(i);
            item.utcTime = asked.item.utcTime;
            item.hasClock = true;
            memory.update(login, folder, item.name, item);
        }
    };
    // A session that cannot be had (a server that allows fewer) takes
    // nothing: the others do its share.
    const auto helper = [&] {
        FtpConnection session(login, folder);
        if (session.isOpen())
            ask(session);
    };
    std::vector<std::thread> helpers;
    const qsizetype wanted = qMin<qsizetype>(g_lookupSessions.load(), (dayOnly.size() + 7) / 8);
    for (qsizetype n = 1; n < wanted; ++n)
        helpers.emplace_back(helper);
    ask(connection);
    for (std::thread& thread : helpers)
        thread.join();
    return true;
}

} // namespace

void SetFtpLookupSessions(int sessions)
{
    g_lookupSessions = qMax(1, sessions);
}

RemoteItem LookUpListedFtpItem(FtpConnection& connection, const QStringList& folder, const QString& name,
                               bool createFolders)
{
    RemoteItem found;
    if (std::optional<RemoteItem> remembered =
            ListingMemory::instance().find(connection.login(), folder, name)) {
        found = *remembered;
    } else {
        const std::optional<QList<FtpListItem>> items = ListFtpFolder(connection, folder, createFolders);
        if (!items)
            return {};
        found = {RemoteLookup::NotFound, {}};
        for (const FtpListItem& item : *items)
            if (item.name == name)
                found = {RemoteLookup::Found, item};
    }
    if (found.result != RemoteLookup::Found || found.item.kind == FtpListItem::Kind::Folder ||
        found.item.hasClock)
        return found;
    // A day without a time of day would make a file of this morning look
    // older than one of last night: the server is asked for the time itself,
    // once per run. The folder's other such files will be asked for next, so
    // they are asked for now, over several sessions at once.
    if (fetchClockTimes(connection, folder)) {
        if (std::optional<RemoteItem> fetched =
                ListingMemory::instance().find(connection.login(), folder, name);
            fetched && fetched->result == RemoteLookup::Found && fetched->item.hasClock)
            return *fetched;
    }
    const RemoteItem asked = LookUpFtpItem(connection, folder, name, false, true);
    if (asked.result != RemoteLookup::Found || !asked.item.utcTime || !asked.item.hasClock)
        return found;
    found.item.utcTime = asked.item.utcTime;
    found.item.hasClock = true;
    ListingMemory::instance().update(connection.login(), folder, name, found.item);
    return found;
}

std::optional<bool> FtpFolderUnlisted(const FtpLogin& login, const QStringList& folder)
{
    return ListingMemory::instance().unlisted(login, folder);
}

void NoteFtpFolderUnlisted(const FtpLogin& login, const QStringList& folder, bool missing)
{
    ListingMemory::instance().noteUnlisted(login, folder, missing);
}

bool FtpFolderKnownToExist(const FtpLogin& login, const QStringList& folder)
{
    return ListingMemory::instance().folderExists(login, folder);
}

void NoteFtpUpload(const FtpLogin& login, const QStringList& folder, const FtpListItem& item)
{
    ListingMemory::instance().noteFolderExists(login, folder);
    ListingMemory::instance().update(login, folder, item.name, item);
    // The upload may have made the folders on the way.
    for (qsizetype level = folder.size() - 1; level >= 0; --level) {
        FtpListItem made;
        made.name = folder.at(level);
        made.kind = FtpListItem::Kind::Folder;
        ListingMemory::instance().update(login, folder.mid(0, level), made.name, made, true);
    }
}

bool FtpFileKnownAbsent(const FtpLogin& login, const QStringList& folder, const QString& name,
                        qsizetype* firstMissingLevel)
{
    ListingMemory& memory = ListingMemory::instance();
    if (firstMissingLevel)
        *firstMissingLevel = -1;
    if (const std::optional<RemoteItem> found = memory.find(login, folder, name))
        return found->result == RemoteLookup::NotFound;
    if (memory.isNewFolder(login, folder))
        return true;
    if (memory.unlisted(login, folder) == true) {
        if (firstMissingLevel)
            *firstMissingLevel = folder.size() - 1;
        return true;
    }
    // A level above that the run has listed without the way down.
    for (qsizetype level = folder.size() - 1; level >= 0; --level) {
        const QStringList above = folder.mid(0, level);
        const std::optional<RemoteItem> found = memory.find(login, above, folder.at(level));
        if (found && found->result == RemoteLookup::Found)
            return false;
        if (found || memory.unlisted(login, above) == true) {
            if (firstMissingLevel)
                *firstMissingLevel = found ? level : level - 1;
            return true;
        }
    }
    return false;
}

void NoteFtpFoldersNew(const FtpLogin& login, const QStringList& folder, qsizetype firstMissingLevel)
{
    for (qsizetype level = qMax<qsizetype>(0, firstMissingLevel); level < folder.size(); ++level)
        ListingMemory::instance().noteNewFolder(login, folder.mid(0, level + 1));
}

void ExpectUploadedTime(const FtpLogin& login, const QStringList& folder, const QString& name, qint64 sentUtc)
{
    ListingMemory::instance().expectTime(login, folder, name, sentUtc);
}

void ReadBackUploadedTimes(int connections)
{
    const auto folders = ListingMemory::instance().foldersExpectingTimes();
    std::atomic<qsizetype> next = 0;
    const auto readBack = [&folders, &next] {
        for (qsizetype i = next++; i < folders.size(); i = next++) {
            const auto& [login, folder] = folders.at(i);
            FtpConnection connection(login, folder);
            if (!connection.isOpen() || !ListFtpFolder(connection, folder))
                ListingMemory::instance().takeExpected(login, folder); // nothing more can be learned
        }
    };
    // Each listing is a few round trips; over a slow link the folders of a
    // large upload are read back side by side, as their files were sent.
    std::vector<std::thread> helpers;
    for (int n = 1; n < connections && n < folders.size(); ++n)
        helpers.emplace_back(readBack);
    readBack();
    for (std::thread& helper : helpers)
        helper.join();
}

void NoteFtpDeletion(const FtpLogin& login, const QStringList& folder, const QString& name)
{
    ListingMemory::instance().dropExpected(login, folder, name);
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
    if (connection.login().address.scheme == RemoteScheme::Sftp) {
        FtpRequest request;
        request.folder = folder;
        request.file = name;
        request.createFolders = createFolders;
        const FtpReply reply = connection.perform(request);
        if (reply.missing)
            return {RemoteLookup::NotFound, {}};
        if (!reply.ok)
            return {};
        FtpListItem item;
        item.name = name;
        item.utcTime = reply.fileTime;
        return {RemoteLookup::Found, item};
    }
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

namespace {

// An SFTP path from the login folder, quoted as libcurl reads quote commands.
QString sftpPath(const QStringList& folder, const QString& name)
{
    QString path = (folder + QStringList{name}).join(QLatin1Char('/'));
    path.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    path.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + path + QLatin1Char('"');
}

bool isSftp(const FtpLogin& login)
{
    return login.address.scheme == RemoteScheme::Sftp;
}

// "Tue, 15 Dec 2026 10:15:00 GMT": the date form libcurl reads for SFTP's mtime.
QString httpDate(qint64 utcSeconds)
{
    return QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::UTC)
        .toString(QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
}

} // namespace

QStringList RenameCommands(const FtpLogin& login, const QStringList& folder, const QString& from,
                           const QString& to)
{
    if (isSftp(login))
        return {QStringLiteral("rename %1 %2").arg(sftpPath(folder, from), sftpPath(folder, to))};
    return {QStringLiteral("RNFR ") + from, QStringLiteral("RNTO ") + to};
}

QString DeleteCommand(const FtpLogin& login, const QStringList& folder, const QString& name, bool mayFail)
{
    const QString star = mayFail ? QStringLiteral("*") : QString();
    if (isSftp(login))
        return star + QStringLiteral("rm ") + sftpPath(folder, name);
    return star + QStringLiteral("DELE ") + name;
}

namespace {

// How a server without MFMT takes a file's time, learnt from its answers
// once per server and user. Unknown: not asked yet.
enum class TimeSetter { Unknown, MdtmWithTime, SiteUtime, SiteUtimeFiveArguments, None };

class TimeSetters
{
public:
    static TimeSetters& instance()
    {
        static TimeSetters* setters = new TimeSetters;
        return *setters;
    }
    TimeSetter of(const FtpLogin& login)
    {
        std::lock_guard lock(m_mutex);
        return m_known.value(key(login), TimeSetter::Unknown);
    }
    void learn(const FtpLogin& login, TimeSetter setter)
    {
        std::lock_guard lock(m_mutex);
        m_known.insert(key(login), setter);
    }

private:
    static QString key(const FtpLogin& login)
    {
        return ServerKey(login.address) + QLatin1Char('\n') + login.user;
    }
    std::mutex m_mutex;
    QHash<QString, TimeSetter> m_known;
};

QString timeCommand(TimeSetter setter, const QString& stamp, const QString& name)
{
    switch (setter) {
    case TimeSetter::MdtmWithTime:
        return QStringLiteral("MDTM %1 %2").arg(stamp, name);
    case TimeSetter::SiteUtime:
        return QStringLiteral("SITE UTIME %1 %2").arg(stamp, name);
    case TimeSetter::SiteUtimeFiveArguments:
        return QStringLiteral("SITE UTIME %2 %1 %1 %1 UTC").arg(stamp, name);
    case TimeSetter::Unknown:
    case TimeSetter::None:
        break;
    }
    return QString();
}

} // namespace

QStringList SetTimeCommands(const FtpConnection& connection, const QStringList& folder, const QString& name,
                            qint64 utcSeconds)
{
    if (isSftp(connection.login()))
        return {QStringLiteral("*mtime \"%1\" %2").arg(httpDate(utcSeconds), sftpPath(folder, name))};
    const QString stamp = QString::fromLatin1(FtpTimeText(utcSeconds));
    if (connection.features().mfmt)
        return {QStringLiteral("*MFMT %1 %2").arg(stamp, name)};
    const QString command = timeCommand(TimeSetters::instance().of(connection.login()), stamp, name);
    if (command.isEmpty())
        return {};
    return {QLatin1Char('*') + command};
}

void LearnHowToSetTimes(FtpConnection& connection, const QStringList& folder, const QString& name,
                        qint64 utcSeconds)
{
    const FtpLogin& login = connection.login();
    if (isSftp(login) || connection.features().mfmt ||
        TimeSetters::instance().of(login) != TimeSetter::Unknown)
        return;
    const QString stamp = QString::fromLatin1(FtpTimeText(utcSeconds));
    for (const TimeSetter setter :
         {TimeSetter::MdtmWithTime, TimeSetter::SiteUtime, TimeSetter::SiteUtimeFiveArguments}) {
        FtpRequest request;
        request.folder = folder;
        request.commandsAfter = {QLatin1Char('*') + timeCommand(setter, stamp, name)};
        const FtpReply reply = connection.perform(request);
        if (!reply.ok)
            return; // the connection failed: nothing was learnt
        const int code = replyCode(lastReply(reply.replyLines));
        // A 4xx says nothing about the command; the next upload asks again.
        if (code >= 400 && code < 500)
            return;
        if (code >= 200 && code < 300) {
            TimeSetters::instance().learn(login, setter);
            return;
        }
    }
    TimeSetters::instance().learn(login, TimeSetter::None);
}

QString TimeQueryCommand(const FtpConnection& connection, const QString& name)
{
    if (isSftp(connection.login()))
        return QString();
    if (connection.features().mlst)
        return QStringLiteral("*MLST ") + name;
    return QStringLiteral("*MDTM ") + name;
}

std::optional<qint64> TimeFromQueryReply(const FtpConnection& connection, const QList<QByteArray>& lines)
{
    const QList<QByteArray> answer = lastReply(lines);
    const int code = replyCode(answer);
    if (code < 200 || code >= 300)
        return std::nullopt;
    if (connection.features().mlst) {
        for (const QByteArray& line : answer)
            if (line.startsWith(' '))
                if (std::optional<FtpListItem> item = ParseMlstFacts(line))
                    return item->utcTime;
        return std::nullopt;
    }
    if (code != 213)
        return std::nullopt;
    return ParseFtpTimeText(answer.last().mid(4).trimmed());
}

} // namespace tw

// Walking the sides: local listings, excepted folders, the times of the
// files met, and the walk of a pair of local folders file by file.
#include "engine/SyncEngine.h"
#include "engine/SyncSupport.h"
#include "language/TextFill.h"

#include "folders/Entries.h"
#include "history/History.h"
#include "language/CTranslation.h"
#include "platform/FileError.h"
#include "platform/RunLock.h"
#include "platform/SecretProtection.h"
#include "platform/Trash.h"
#include "remote/Ftp.h"
#include "remote/FtpConnection.h"
#include "settings/Options.h"
#include "versions/RunVersions.h"
#include "versions/VersionStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tw {

using namespace engine_detail;

TimeValue SyncEngine::localTime(const QString& path, bool* cached)
{
    return localStamp(path, cached).time;
}

FileStamp SyncEngine::localStamp(const QString& path, bool* cached)
{
    const FileStamp* known = m_localTimes.find(path);
    if (cached)
        *cached = known != nullptr;
    if (known)
        return *known;
    const FileStamp stamp = statInFolder(path);
    m_localTimes.insert(path, stamp);
    return stamp;
}

FileStamp SyncEngine::statInFolder(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return stampOf(path);
    const QStringView folder = QStringView(path).left(slash);
    if (folder != m_statFolder) {
        forgetStatFolder();
        m_statFolder = folder.toString();
        m_statFolderFd =
            ::open(QFile::encodeName(m_statFolder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (m_statFolderFd < 0)
        return stampOf(path);
    struct stat st = {};
    const QString name = path.mid(slash + 1);
    if (::fstatat(m_statFolderFd, QFile::encodeName(name).constData(), &st, 0) != 0)
        return FileStamp{0, -1};
    return stampFromStat(st);
}

void SyncEngine::forgetStatFolder()
{
    if (m_statFolderFd >= 0)
        ::close(m_statFolderFd);
    m_statFolderFd = -1;
    m_statFolder.clear();
}

SyncEngine::TargetRule SyncEngine::targetRule(const QString& source, const QString& target)
{
    // A file text of the source is its root followed by the relative path; the
    // target text is the target's root followed by the same relative path.
    const bool sourceRemote = IsRemoteEntry(source);
    const bool targetRemote = IsRemoteEntry(target);
    TargetRule rule;
    if (!sourceRemote) {
        const QString root = LocalEntryPath(source);
        if (!targetRemote) {
            rule.prefix = LocalEntryPath(target);
            rule.cut = root.size();
        } else {
            rule.prefix = target + QLatin1Char('/');
            rule.cut = root.size() + 1;
        }
    } else {
        rule.prefix = targetRemote ? target : LocalEntryPath(target);
        rule.cut = source.size();
    }
    return rule;
}

QString SyncEngine::TargetRule::apply(const QString& file) const
{
    const QStringView rest = QStringView(file).mid(qMin(cut, file.size()));
    QString result;
    result.reserve(prefix.size() + rest.size());
    result += prefix;
    result += rest;
    return result;
}

void SyncEngine::ListFolderFiles(const QString& entry)
{
    if (IsRemoteEntry(entry)) {
        const ServerEntry server = m_servers.entry(entry);
        QStringList below;
        ListRemoteFiles(
            *server.side, below,
            [this, &entry, &server](const QString& folder) {
                const QString protocol = RemoteProtocolName(EntryScheme(entry).value_or(RemoteScheme::Ftp));
                const QString message = QStringLiteral("%1\n\n%2/%3\n\n%4")
                                            .arg(FillText(text(1019), {protocol}), server.host,
                                                 server.folder + folder, text(160));
                m_host.ShowMessage(message, text(5), MessageIcon::None);
            },
            VersionsFolderName, !m_run.dryRun);
        // The run knows a file by the entry's text followed by its path.
        m_fileList.reserve(m_fileList.size() + below.size());
        for (const QString& path : std::as_const(below))
            m_fileList.append(entry + path);
        m_host.ShowState();
        return;
    }
    LocalListing listing;
    const QString folder = LocalEntryPath(entry);
    listLocal(folder, nativePath(folder), listing);
    m_fileList.reserve(m_fileList.size() + qsizetype(listing.files.size()));
    for (const LocalListing::File& file : listing.files) {
        m_fileList.append(listing.text(file));
        m_fileTimes.append(file.time);
    }
    m_host.ShowState();
}

void SyncEngine::prefetchTargetFolders(const QStringList& files, const TargetRule& rule)
{
    // Each file's server folder would be listed when its first file is looked
    // up, one after another; listed side by side first, the look-ups find
    // them ready. A local listing gives the files of a folder together.
    // The folders above them down from the pair's own come too: listed first,
    // they tell which of the others are there at all.
    std::shared_ptr<const RemoteSide> side;
    QSet<QStringList> folders;
    QSet<QStringView> seen;
    for (const QString& file : files) {
        const QStringView folder =
            QStringView(file).left(qMax<qsizetype>(0, file.lastIndexOf(QLatin1Char('/'))));
        if (seen.contains(folder))
            continue;
        seen.insert(folder);
        const ServerFile ref = m_servers.file(rule.apply(file));
        if (!ref.side)
            continue;
        side = ref.side;
        const qsizetype below =
            folder.mid(qMin(rule.cut, folder.size())).split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
        for (qsizetype up = 0; up <= below && up <= ref.folder.size(); ++up)
            folders.insert(ref.folder.mid(0, ref.folder.size() - up));
    }
    if (side)
        PrefetchRemoteFolders(*side, QList<QStringList>(folders.cbegin(), folders.cend()));
}

void SyncEngine::LocalListing::addName(std::string_view name, File& file)
{
    // Each name is followed by a zero byte, for the calls that take one.
    if (m_used + name.size() + 1 > BlockSize) {
        m_blocks.push_back(std::make_unique<char[]>(BlockSize));
        m_used = 0;
    }
    char* at = m_blocks.back().get() + m_used;
    std::memcpy(at, name.data(), name.size());
    at[name.size()] = 0;
    file.nameLength = name.size();
    file.nameAt = quint64(m_blocks.size() - 1) * BlockSize + m_used;
    m_used += name.size() + 1;
}

QString SyncEngine::LocalListing::text(const File& file) const
{
    return folders[file.folder].prefix + nameText(name(file));
}

void SyncEngine::listLocal(const QString& folder, const QByteArray& nativeFolder, LocalListing& listing,
                           bool wholeTree)
{
    DIR* dir = ::opendir(nativeFolder.constData());
    if (!dir) {
        // Its files can be neither copied nor compared: that is a failure, not
        // an empty folder.
        ++m_stats.failed;
        m_host.FileFailed(folder, QStringLiteral("cannot list this folder: ") + ErrnoText(errno));
        return;
    }
    const QString prefix = folder + QLatin1Char('/');
    const quint32 index = quint32(listing.folders.size());
    listing.folders.push_back({prefix, nativeFolder});
    // Found again whenever events were served: a nested run may have dropped the tables.
    FolderTimes* times = &m_localTimes.folder(nativeFolder);
    quint64 generation = m_localTimes.generation();
    const int dirFd = ::dirfd(dir);
    int seen = 0;
    while (true) {
        errno = 0;
        struct dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) {
                ++m_stats.failed;
                m_host.FileFailed(folder,
                                  QStringLiteral("cannot list this folder to the end: ") + ErrnoText(errno));
            }
            break;
        }
        const char* raw = e->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
            continue;
        const std::string_view rawName(raw);
        bool ascii = true;
        for (const char c : rawName)
            if (static_cast<unsigned char>(c) >= 0x80) {
                ascii = false;
                break;
            }
        // The name's text, made only where a text is needed.
        QString nameHolder;
        bool haveName = false;
        const auto name = [&]() -> const QString& {
            if (!haveName) {
                nameHolder = nameText(rawName);
                haveName = true;
            }
            return nameHolder;
        };
        if (!ascii && QFile::encodeName(name()) != QByteArray(rawName.data(), qsizetype(rawName.size()))) {
            m_host.FileFailed(prefix + name(),
                              QStringLiteral("the name is not valid UTF-8 and cannot be copied exactly"));
            continue;
        }
        if (m_remoteTarget && !RemoteCanCarryName(name())) {
            // Remote listings leave such names out, so they would be sent
            // again on every run: both sides skip them alike.
            skip(prefix + name(),
                 QStringLiteral("the name holds a backslash or a control character, which the "
                                "server side cannot keep as one name"));
            continue;
        }
        unsigned char type = e->d_type;
        struct stat st = {};
        bool haveStat = false;
        if (type == DT_UNKNOWN) {
            if (::fstatat(dirFd, raw, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone since it was listed
            type = S_ISLNK(st.st_mode)   ? DT_LNK
                   : S_ISDIR(st.st_mode) ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                                         : DT_FIFO; // any other kind is skipped below
            haveStat = type == DT_REG;
        }
        if (type == DT_LNK) {
            // A link to a folder is never followed (no loops, no escape); a
            // link to a file is synchronized as that file when the file lies
            // in the pair, and skipped when it lies outside: following it
            // would carry a file the user never put in the pair (a key, a
            // password store) to the other side or a server.
            if (::fstatat(dirFd, raw, &st, 0) != 0) {
                skip(prefix + name(), QStringLiteral("a link that leads nowhere"));
                continue;
            }
            if (S_ISDIR(st.st_mode))
                continue;
            QByteArray nativeLink = nativeFolder;
            nativeLink += '/';
            nativeLink.append(rawName.data(), qsizetype(rawName.size()));
            if (!linkStaysInPair(nativeLink)) {
                skip(prefix + name(), QStringLiteral("a link to a file outside the pair, not followed"));
                continue;
            }
            type = S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
            haveStat = true;
        }
        if (type == DT_DIR) {
            if (wholeTree && !IsTrashFolder(folder, name()) && !IsVersionsFolderName(name())) {
                QByteArray nativeSub = nativeFolder;
                nativeSub += '/';
                nativeSub.append(rawName.data(), qsizetype(rawName.size()));
                listLocal(prefix + name(), nativeSub, listing);
                if (generation != m_localTimes.generation()) {
                    times = &m_localTimes.folder(nativeFolder);
                    generation = m_localTimes.generation();
                }
            }
            continue;
        }
        if (type != DT_REG) {
            // Opening a pipe would wait for a writer for good, and a socket or
            // a device has no content to copy.
            skip(prefix + name(), QStringLiteral("not a regular file (a pipe, socket or device)"));
            continue;
        }
        if (rawName.size() > TransferTemporaryStart.size() &&
            rawName.substr(0, TransferTemporaryStart.size()) == TransferTemporaryStart &&
            IsTransferTemporaryName(name())) {
            if (!m_run.dryRun)
                RemoveStaleTemporary(prefix + name());
            continue;
        }
        const quint32 nameHash = FolderTimes::hash(rawName);
        FileStamp stamp;
        if (const FileStamp* known = times->find(rawName, nameHash)) {
            stamp = *known;
        } else {
            if (!haveStat)
                haveStat = ::fstatat(dirFd, raw, &st, 0) == 0;
            stamp = haveStat ? stampFromStat(st) : FileStamp{0, -1};
            times->set(rawName, nameHash, stamp);
        }
        LocalListing::File file;
        file.folder = index;
        file.nameHash = nameHash;
        file.time = stamp.time;
        file.size = stamp.size;
        listing.addName(rawName, file);
        listing.files.push_back(file);
        if ((++seen & 255) == 0) {
            pumpIfDue();
            if (generation != m_localTimes.generation()) {
                times = &m_localTimes.folder(nativeFolder);
                generation = m_localTimes.generation();
            }
        }
    }
    ::closedir(dir);
}

void SyncEngine::listScope(const QString& root, const QByteArray& nativeRoot, const PairScope& scope,
                           LocalListing& listing)
{
    char* realRoot = ::realpath(nativeRoot.constData(), nullptr);
    if (!realRoot) {
        ++m_stats.failed;
        m_host.FileFailed(root, QStringLiteral("cannot list this folder: ") + ErrnoText(errno));
        return;
    }
    const QByteArray realTop(realRoot);
    ::free(realRoot);
    for (const ScopeFolder& scoped : scope.folders) {
        const QStringList parts = scoped.relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString folder = root;
        bool listed = true;
        for (const QString& part : parts) {
            // Never a folder a full walk would not enter.
            if (part == QLatin1String(".") || part == QLatin1String("..") || IsTrashFolder(folder, part) ||
                IsVersionsFolderName(part))
                listed = false;
            folder += QLatin1Char('/') + part;
        }
        if (!listed)
            continue;
        const QByteArray native = nativePath(folder);
        // A folder that is not there on this side (any more) holds nothing to
        // list; the other side's walk sees what its absence means. A link to
        // a folder is not followed, as a full walk does not follow it.
        char* real = ::realpath(native.constData(), nullptr);
        if (!real)
            continue;
        const QByteArray realFolder(real);
        ::free(real);
        struct stat st = {};
        QByteArray expected = realTop;
        for (const QString& part : parts)
            expected += '/' + QFile::encodeName(part);
        if (realFolder != expected || ::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        listLocal(folder, native, listing, scoped.wholeTree);
    }
}

bool SyncEngine::linkStaysInPair(const QByteArray& nativeLink) const
{
    if (m_pairRealRoots.isEmpty())
        return true;
    char* real = ::realpath(nativeLink.constData(), nullptr);
    if (!real)
        return false;
    const QByteArray target(real);
    ::free(real);
    for (const QByteArray& root : m_pairRealRoots)
        if (target.startsWith(root))
            return true;
    return false;
}

void SyncEngine::LocalFolderPair::openTarget()
{
    if (targetOpened)
        return;
    targetFd = ::open(targetNative.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    targetOpened = true;
}

SyncEngine::LocalFolderPair::~LocalFolderPair()
{
    if (targetFd >= 0)
        ::close(targetFd);
    if (sourceFd >= 0)
        ::close(sourceFd);
}

SyncEngine::ExceptedNames SyncEngine::exceptedNames(const QString& folderPrefix,
                                                    const QStringList& exceptions)
{
    // The same test as IsExcepted on the folder's text and a name, taken
    // apart: a path is the folder's text followed by a name without "/".
    ExceptedNames result;
    for (const QString& e : exceptions) {
        const QStringView start = QStringView(e).left(qMax<qsizetype>(0, e.size() - 3));
        if (start.size() <= folderPrefix.size()) {
            if (QStringView(folderPrefix).startsWith(start, Qt::CaseSensitive))
                result.all = true;
            continue;
        }
        if (!start.startsWith(folderPrefix, Qt::CaseSensitive))
            continue;
        const QStringView rest = start.mid(folderPrefix.size());
        if (rest.contains(QLatin1Char('/')))
            continue;
        bool ascii = true;
        for (const QChar c : rest)
            if (c.unicode() >= 0x80)
                ascii = false;
        if (ascii)
            result.asciiStarts.push_back(rest.toLatin1());
        else
            result.otherStarts.append(rest.toString());
    }
    return result;
}

bool SyncEngine::ExceptedNames::covers(std::string_view name) const
{
    if (all)
        return true;
    for (const QByteArray& start : asciiStarts)
        if (name.size() >= size_t(start.size()) &&
            name.compare(0, size_t(start.size()), start.constData(), size_t(start.size())) == 0)
            return true;
    if (otherStarts.isEmpty())
        return false;
    const QString text = nameText(name);
    for (const QString& start : otherStarts)
        if (text.startsWith(start, Qt::CaseSensitive))
            return true;
    return false;
}

void SyncEngine::synchronizeLocalPair(const QString& source, const QString& target, const QString& pairText,
                                      int pass, qsizetype pair, qsizetype pairCount)
{
    LocalListing listing;
    const QString root = LocalEntryPath(source);
    const QByteArray nativeRoot = nativePath(root);
    if (const PairScope* scope = folderScope(pair))
        listScope(root, nativeRoot, *scope, listing);
    else
        listLocal(root, nativeRoot, listing);
    m_host.ShowState();
    m_record = pair < qsizetype(m_records.size()) &&
                       (m_records[size_t(pair)].active || m_records[size_t(pair)].write)
                   ? &m_records[size_t(pair)]
                   : nullptr;
    m_recordRootLength = nativeRoot.size();
    if (m_record)
        m_record->listed[pass - 1] = qint64(listing.files.size());
    m_masterGate = MasterGate::Unlisted;
    if (m_targetIsMaster && !listing.files.empty())
        openMasterGate(target, pairText);
    show(text(125));
    const TargetRule rule = targetRule(source, target);
    SyncProgress progress{pass, int(pair), int(pairCount), 0, qint64(listing.files.size())};
    m_host.Progress(progress);
    LocalFolderPair here;
    for (const LocalListing::File& file : listing.files) {
        if (m_syncRunning) {
            m_pass = pass;
            synchronizeListedFile(listing, file, rule, here);
        }
        ++progress.fileDone;
        m_host.Progress(progress);
        pumpIfDue();
    }
    finishTransfers();
    if (m_record)
        m_record->passDone[pass - 1] = m_syncRunning;
    m_record = nullptr;
}

void SyncEngine::enterLocalFolder(const LocalListing& listing, quint32 folder, const TargetRule& rule,
                                  LocalFolderPair& here)
{
    const QString& sourcePrefix = listing.folders[folder].prefix;
    here.folder = folder;
    here.generation = m_localTimes.generation();
    // The target's text of every file here is this prefix and the file's name.
    here.targetPrefix = rule.prefix;
    here.targetPrefix += QStringView(sourcePrefix).mid(qMin(rule.cut, sourcePrefix.size()));
    here.targetNative = nativePath(QStringView(here.targetPrefix).chopped(1));
    if (here.targetFd >= 0)
        ::close(here.targetFd);
    here.targetFd = -1;
    here.targetOpened = false;
    if (here.sourceFd >= 0)
        ::close(here.sourceFd);
    here.sourceFd = -1;
    here.sourceOpened = false;
    here.targetTimes = &m_localTimes.folder(here.targetNative);
    here.exceptions = m_state.m_exceptions;
    here.sourceExcepted = exceptedNames(sourcePrefix, here.exceptions);
    here.targetExcepted = exceptedNames(here.targetPrefix, here.exceptions);
    const QByteArray& native = listing.folders[folder].native;
    here.relative =
        native.size() > m_recordRootLength ? native.mid(m_recordRootLength + 1) + '/' : QByteArray();
    here.recordKey =
        PairMemory::Extend(PairMemory::RootKey, {here.relative.constData(), size_t(here.relative.size())});
}

void SyncEngine::synchronizeListedFile(const LocalListing& listing, const LocalListing::File& file,
                                       const TargetRule& rule, LocalFolderPair& here)
{
    ++m_stats.examined;
    // The exceptions may change while events are served: a list that is still
    // the one looked at shares its data with the copy kept.
    if (qint64(file.folder) != here.folder || here.generation != m_localTimes.generation() ||
        here.exceptions.constData() != m_state.m_exceptions.constData() ||
        here.exceptions.size() != m_state.m_exceptions.size())
        enterLocalFolder(listing, file.folder, rule, here);
    const std::string_view name = listing.name(file);
    if (here.sourceExcepted.covers(name) || here.targetExcepted.covers(name))
        return;

    bool targetCached = false;
    FileStamp targetStamp{0, -1};
    if (const FileStamp* known = here.targetTimes->find(name, file.nameHash)) {
        targetCached = true;
        targetStamp = *known;
    } else {
        here.openTarget();
        struct stat st = {};
        if (here.targetFd >= 0)
            targetStamp =
                ::fstatat(here.targetFd, name.data(), &st, 0) == 0 ? stampFromStat(st) : FileStamp{0, -1};
        else
            targetStamp = stampOf(here.targetPrefix + nameText(name));
        here.targetTimes->set(name, file.nameHash, targetStamp);
    }

    const SideFile sourceFile{SideFile::Presence::Present, file.time, true, file.size};
    SideFile targetFile{targetStamp.time != 0 ? SideFile::Presence::Present : SideFile::Presence::Absent,
                        targetStamp.time, true, targetStamp.size};
    QString masterReason;
    if (m_targetIsMaster)
        targetFile.presence = masterPresence(here.targetPrefix + nameText(name), ServerFile(), masterReason);
    const int sourceSide = m_pass == 2 ? 1 : 0;
    quint64 key = 0;
    qsizetype remembered = -1; // the file's place in the record
    LastRun last;
    if (m_record) {
        key = PairMemory::Extend(here.recordKey, name);
        // Two files alike are settled whatever the record says: the first
        // pass looks up only the others (the second notes every file, in the
        // record's own order, so its look-ups are mostly the next line).
        const bool alike = targetStamp.time == file.time && targetStamp.size == file.size;
        const bool lookUp = m_record->active && (m_pass == 2 || !alike);
        if (lookUp)
            last = m_record->lookUp(key, sourceSide, remembered);
    }
    const qint64 failedBefore = m_stats.failed;
    FileAction action = FileAction::None;
    const auto settled = qScopeGuard([&] {
        if (!m_record)
            return;
        if (m_stats.failed != failedBefore)
            m_record->failed.insert(key);
        if (m_pass != 2 || !m_record->write)
            return;
        FileStamp now[2] = {targetStamp, FileStamp{file.time, file.size}};
        // What a copy or a conflict left is read again; an untouched file is as listed.
        if (action != FileAction::None) {
            now[0] = stampOf(here.targetPrefix + nameText(name));
            now[1] = stampOf(listing.text(file));
        }
        noteInRecord(key, remembered, here.relative, name, now);
    });
    action = DecideFile(sourceFile, targetFile, passRule(), last);
    if (action == FileAction::None)
        return; // most files of a settled pair end here
    const QString target = here.targetPrefix + nameText(name);
    if (action == FileAction::DeleteFollowing) {
        // Only a target that is surely gone lets the deletion follow: a
        // folder that cannot be read hides its files without their being deleted.
        if (LookUpPath(target).presence == PathPresence::Absent) {
            m_record->deletions.push_back(
                {listing.text(file), target, key, sourceSide, FileStamp{file.time, file.size}});
            return;
        }
        action = FileAction::Copy;
    }
    if (action == FileAction::Conflict) {
        settleConflict(listing.text(file), target, sourceFile, targetFile);
        here.folder = -1; // the copies may have made or changed the folders in hand
        return;
    }
    if (!settleWithoutCopy(action, listing.text(file), target, ServerFile(), masterReason, QString()))
        return;
    if (targetCached && !stillToCopy(target, targetStamp, file.time, last.listed))
        return;
    here.openTarget();
    if (!here.sourceOpened) {
        here.sourceFd =
            ::open(listing.folders[file.folder].native.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        here.sourceOpened = true;
    }
    const LocalCopyPlaces places{here.sourceFd, name.data(), here.targetFd, name.data()};
    copyNewer(listing.text(file), target, false, false,
              here.sourceFd >= 0 && here.targetFd >= 0 ? &places : nullptr);
    // The copy may have made the target folder that could not be opened.
    if (here.targetOpened && here.targetFd < 0)
        here.folder = -1;
}

} // namespace tw

/*
 * Keeps the previous versions and the journal of one synchronization run. Start reads the stored
 * retention and, unless it is a dry run or retention is off, builds a RunVersions and calls Begin.
 * Begin prunes old local versions and old journals, removes the server versions those journals
 * name, then opens a journal under a fresh run id; a failing Begin becomes a refusal, so the run
 * does not start. For each pair, SetPair must come first, because BeforeCopy, AfterCopy and
 * DeleteInSlave find a file's side only among the two sides it sets. BeforeCopy stores a pending
 * entry per target, which AfterCopy takes out and either journals or drops. Once a journal append
 * fails, m_journalFailed makes every later overwrite and deletion refused.
 */
#include "versions/RunVersions.h"

#include "folders/Entries.h"
#include "platform/FileOperations.h"
#include "platform/Trash.h"
#include "remote/Ftp.h"
#include "remote/RemoteVersions.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace tw {

namespace {

// Drops trailing slashes but keeps a lone root: "/data//" becomes "/data", and "/" stays "/".
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Where the desktop trash keeps its note about a file it holds.
QString trashInfoOf(const QString& inTrash)
{
    // Splits at the last "/files/" (7 characters), so "T/files/a.txt" gives
    // "T/info/a.txt.trashinfo"; a path without "/files/" gives an empty note.
    const qsizetype files = inTrash.lastIndexOf(QStringLiteral("/files/"));
    if (files < 0)
        return QString();
    return inTrash.left(files) + QStringLiteral("/info/") + inTrash.mid(files + 7) +
           QStringLiteral(".trashinfo");
}

// True only when both names lstat and share device and inode, that is, one file under two names;
// lstat does not follow links, and any lstat failure gives false.
bool sameFile(const QString& a, const QString& b)
{
    struct stat first = {};
    struct stat second = {};
    return ::lstat(QFile::encodeName(a).constData(), &first) == 0 &&
           ::lstat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

} // namespace

// A remote side takes its server, user, log-in and folder from servers; a local side gets only its
// path as root. The entry is always kept, because relativeOf matches a remote file text against
// it.
VersionSide VersionSide::Of(const QString& entry, ServerSides& servers)
{
    VersionSide side;
    side.entry = entry;
    if (IsRemoteEntry(entry)) {
        const ServerEntry server = servers.entry(entry);
        side.server = server.server;
        side.user = server.user;
        side.login = server.login;
        side.root = server.folder;
    } else {
        side.root = withoutTrailingSlash(LocalEntryPath(entry));
    }
    return side;
}

// Needs the prefix, a "/" and at least one character more: with root "/data", "/data/a/b" gives
// "a/b", "/database" gives nothing (a 'b' where the "/" must be), and "/data/" gives nothing. A
// root of "/" already holds the separator, so "/x" gives "x".
QString VersionSide::relativeOf(const QString& fileText) const
{
    const QString prefix = remote() ? entry : root;
    if (fileText.size() <= prefix.size() + 1 || !fileText.startsWith(prefix))
        return QString();
    if (prefix == QLatin1String("/"))
        return fileText.mid(1);
    if (fileText.at(prefix.size()) != QLatin1Char('/'))
        return QString();
    return fileText.mid(prefix.size() + 1);
}

// Sides are searched in order, so the first remote side matching both server and user wins.
std::shared_ptr<const RemoteSide> SideLogin(const QList<VersionSide>& sides, const QString& server,
                                            const QString& user)
{
    for (const VersionSide& side : sides)
        if (side.remote() && side.server == server && side.user == user)
            return side.login;
    return nullptr;
}

RunVersions::RunVersions(const QString& historyFolder, const VersionRetention& retention,
                         const QStringList& sides, const QString& configuration, ServerSides& servers,
                         Failure failed)
    : m_historyFolder(historyFolder), m_configuration(configuration), m_retention(retention),
      m_servers(servers), m_failed(std::move(failed))
{
    for (const QString& entry : sides)
        m_sides << VersionSide::Of(entry, m_servers);
}

// Closes the journal even when the owner never called End; End resets the journal, so a second
// call does nothing.
RunVersions::~RunVersions()
{
    End();
}

RunVersions::Started RunVersions::Start(const QString& historyFolder, const QString& storedRetention,
                                        const QStringList& pairSides, bool dryRun,
                                        const QString& configuration, ServerSides& servers,
                                        const Failure& failed)
{
    Started started;
    const VersionRetention retention = ParseVersionRetention(storedRetention);
    // Both fields stay empty here: no versions and no refusal, so the run goes on without a
    // journal.
    if (dryRun || !retention.on())
        return started;
    QStringList sides;
    // Master markers are stripped so that these entries match the ones SetPair receives.
    for (const QString& entry : pairSides)
        sides << StripMasterMarker(entry);
    auto versions =
        std::make_unique<RunVersions>(historyFolder, retention, sides, configuration, servers, failed);
    const FileOutcome begun = versions->Begin();
    if (!begun) {
        // Overwriting without the journal would leave changes no undo can reach.
        started.refusal =
            begun.reason() + QStringLiteral("; previous versions are kept (KeepVersions), so nothing was "
                                            "changed without the journal that lets a run be undone");
        return started;
    }
    started.versions = std::move(versions);
    return started;
}

FileOutcome RunVersions::Begin()
{
    // Only runs of this configuration's journals are ever removed from a
    // versions folder: a folder of another name there is not ours.
    const QStringList known = JournalRunsOf(m_historyFolder, m_configuration);
    // A root shared by several pairs is checked and pruned once.
    QSet<QString> looked;
    for (const VersionSide& side : std::as_const(m_sides))
        if (!side.remote() && !looked.contains(side.root)) {
            looked.insert(side.root);
            const QString problem = VersionsFolderProblem(side.root);
            if (!problem.isEmpty()) {
                // The problem is kept by root, so unusable() refuses every later overwrite of an
                // existing file on this side.
                m_unusable.insert(side.root, problem);
                m_failed(side.root, problem + QStringLiteral(": this side keeps no previous versions, and no "
                                                             "file on it is replaced until it is removed or "
                                                             "renamed"));
                continue;
            }
            PruneLocalVersions(side.root, m_retention, known);
        }
    // Versions on servers are known from the journals that name them: no
    // server is listed for them.
    for (const JournalContents& old : PruneJournals(m_historyFolder, m_retention))
        for (const JournalEntry& e : old.entries)
            if (e.remote() && !e.version.isEmpty()) {
                // A server no side of this run reaches is tried only where no
                // password is needed: anonymously, or over SSH with the user's key.
                const std::shared_ptr<const RemoteSide> login = SideLogin(m_sides, e.server, e.user);
                // A side's log-in with a password is used as it is; an anonymous or SSH server is
                // tried with the side's log-in or one made without a password. Otherwise (a named
                // user on a non-SSH server with no password from any side) the version stays where
                // it is.
                if (login && !login->login.password.isEmpty())
                    RemoveRemoteVersion(*login, e.version, VersionsFolderName);
                else if (e.user.isEmpty() || e.server.startsWith(SftpPrefix))
                    RemoveRemoteVersion(login ? *login
                                              : MakeRemoteSide(e.server, e.user, QString(), QString()),
                                        e.version, VersionsFolderName);
            }
    // Another program's run may take the same name in the same second.
    FileOutcome opened;
    // EEXIST means another process took the journal name between NewRunId's check and Open, so a
    // new id is tried, at most five times; any other result ends the loop at once.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_runId = NewRunId(RunJournal::Folder(m_historyFolder));
        m_journal = std::make_unique<RunJournal>(m_historyFolder, m_runId, QString(), m_configuration);
        opened = m_journal->Open();
        if (opened || opened.error() != EEXIST)
            break;
    }
    // Without a journal, record() writes nothing; Start turns the failure into a refusal.
    if (!opened)
        m_journal.reset();
    return opened;
}

// A failed journal outranks every side's own problem; remote sides are never in m_unusable, so
// only the journal can stop them.
QString RunVersions::unusable(const VersionSide& side) const
{
    if (m_journalFailed)
        return QStringLiteral("the run's journal cannot be written, so the change could not be undone");
    return side.remote() ? QString() : m_unusable.value(side.root);
}

void RunVersions::End()
{
    if (m_journal)
        m_journal->Close();
    m_journal.reset();
}

void RunVersions::SetPair(const QString& source, const QString& target)
{
    m_source = VersionSide::Of(source, m_servers);
    m_target = VersionSide::Of(target, m_servers);
}

// The target is tried first, so a file text that lies under both sides counts as the target's.
const VersionSide* RunVersions::sideOf(const QString& fileText) const
{
    if (!m_target.relativeOf(fileText).isEmpty())
        return &m_target;
    if (!m_source.relativeOf(fileText).isEmpty())
        return &m_source;
    return nullptr;
}

// Only the first failing append is reported and sets m_journalFailed; later failures stay silent.
void RunVersions::record(const JournalEntry& entry)
{
    if (!m_journal)
        return;
    const FileOutcome written = m_journal->Append(entry);
    if (!written && !m_journalFailed) {
        m_journalFailed = true;
        m_failed(RunJournal::PathOf(m_historyFolder, m_runId),
                 written.reason() +
                     QStringLiteral("; the change just made is not in it, and no further file is "
                                    "replaced or deleted in this run"));
    }
}

// A file outside both sides of the pair is copied with nothing kept and nothing journaled.
FileOutcome RunVersions::BeforeCopy(const QString& target, bool targetRemote)
{
    const VersionSide* side = sideOf(target);
    if (!side)
        return FileOutcome::Done();
    Pending pending;
    JournalEntry& e = pending.entry;
    e.server = side->server;
    e.user = side->user;
    e.root = side->root;
    e.relative = side->relativeOf(target);
    if (targetRemote) {
        e.before = RemoteFileFacts(*side->login, e.path());
    } else {
        e.before = LocalFileFacts(target);
    }
    // A target that does not exist yet gets a pending entry with no version, which AfterCopy
    // journals once the file is there.
    if (e.before.exists) {
        const QString problem = unusable(*side);
        if (!problem.isEmpty())
            return FileOutcome::Failed(
                QStringLiteral("not copied: the file it would replace cannot be kept as "
                               "a previous version (") +
                problem + QLatin1Char(')'));
        e.action = JournalEntry::Action::Overwrote;
        e.version = VersionPath(side->root, m_runId, e.relative);
        // For a server nothing is kept here: the upload moves the old file to e.version
        // (UploadKeepPath).
        if (!targetRemote) {
            const FileOutcome kept = KeepLocalVersion(target, side->root, e.version);
            if (!kept)
                return FileOutcome::Failed(
                    QStringLiteral("not copied: the file it would replace cannot be kept as "
                                   "a previous version (") +
                    kept.reason() + QLatin1Char(')'));
            pending.linked = true;
        }
    }
    // Keyed by the target text, so a second BeforeCopy for the same target replaces the first
    // pending entry.
    m_pending.insert(target, pending);
    return FileOutcome::Done();
}

// Empty for a target never announced, and for a new file, whose entry has no version.
QString RunVersions::UploadKeepPath(const QString& target) const
{
    const auto it = m_pending.constFind(target);
    return it == m_pending.constEnd() ? QString() : it->entry.version;
}

void RunVersions::AfterCopy(const QString& target, bool done)
{
    const auto it = m_pending.find(target);
    if (it == m_pending.end())
        return;
    Pending pending = *it;
    m_pending.erase(it);
    JournalEntry& e = pending.entry;
    // The facts after an upload are read with the side's log-in, or with one made without a
    // password when no side of the run has that server and user.
    if (e.remote()) {
        // A failed upload leaves the old file where it was.
        if (done) {
            const std::shared_ptr<const RemoteSide> login = SideLogin(m_sides, e.server, e.user);
            e.after = RemoteFileFacts(login ? *login : MakeRemoteSide(e.server, e.user, QString(), QString()),
                                      e.path());
            record(e);
        }
        return;
    }
    e.after = LocalFileFacts(target);
    // A copy that failed may still have put its file in place (one whose
    // source kept changing): what counts is whether the file was replaced.
    if (pending.linked &&
        (sameFile(target, e.version) || (!done && SameFileSameContent(e.after, e.before)))) {
        QFile::remove(e.version);
        return;
    }
    // A target that is absent after the copy leaves no journal line; any existing one records the
    // overwrite or the creation.
    if (e.after.exists)
        record(e);
}

FileOutcome RunVersions::DeleteInSlave(const QString& file)
{
    const VersionSide* side = sideOf(file);
    if (!side)
        return FileOutcome::Failed(QStringLiteral("the file is outside its pair"));
    // A local deletion goes to the trash, not into the versions folder; what
    // stops it is only a journal that no longer takes its line.
    if (m_journalFailed)
        return FileOutcome::Failed(QStringLiteral("not deleted: ") + unusable(*side));
    JournalEntry e;
    e.action = JournalEntry::Action::Deleted;
    e.server = side->server;
    e.user = side->user;
    e.root = side->root;
    e.relative = side->relativeOf(file);
    // A remote file is moved into this run's versions folder, and its line is journaled only when
    // that move succeeded.
    if (side->remote()) {
        e.before = RemoteFileFacts(*side->login, e.path());
        e.version = VersionPath(side->root, m_runId, e.relative);
        const FileOutcome moved = MoveRemoteFile(*side->login, e.path(), e.version);
        if (moved)
            record(e);
        return moved;
    }
    // Absent and unknown are told apart: an unknown presence reports the lookup's own reason.
    const PathLookup found = LookUpPath(file);
    if (found.presence == PathPresence::Absent)
        return FileOutcome::Failed(QStringLiteral("it is no longer there"));
    if (found.presence == PathPresence::Unknown)
        return FileOutcome::Failed(found.reason);
    e.before = LocalFileFacts(file);
    QString inTrash;
    // The trash reports where it put the file; that place becomes the version, and its info note
    // lets an undo find the entry again.
    const FileOutcome trashed = MoveToTrash(file, &inTrash);
    if (trashed) {
        e.version = inTrash;
        e.trashInfo = trashInfoOf(inTrash);
        record(e);
    }
    return trashed;
}

} // namespace tw

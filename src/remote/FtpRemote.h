#pragma once

#include "platform/FileOperations.h"
#include "remote/FtpConnection.h"
#include "remote/FtpListing.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Reading a remote folder and one item of it over a logged-in connection; the
// steps the FTP operations and the remote listing share.
namespace tw {

// The items of one folder in server order (MLSD where offered, else LIST); nothing
// when the folder cannot be entered or listed. createFolders makes the missing
// levels first. The listing is remembered for LookUpListedFtpItem.
std::optional<QList<FtpListItem>> ListFtpFolder(FtpConnection& connection, const QStringList& folder,
                                                bool createFolders = false);

enum class RemoteLookup { Found, NotFound, Failed };

struct RemoteItem
{
    RemoteLookup result = RemoteLookup::Failed;
    FtpListItem item; // when found
};

// Finds name in folder: MLST where offered, else (when only the time is wanted)
// MDTM, else a listing of the folder. createFolders makes the missing levels of
// folder first; without it a folder that cannot be entered gives Failed, never
// an answer from another folder.
RemoteItem LookUpFtpItem(FtpConnection& connection, const QStringList& folder, const QString& name,
                         bool createFolders, bool timeOnly);

// The same lookup answered from a listing of the folder: one remembered from the
// last few seconds when there is one (a run asks for the times of many files of
// one folder in a row), else a new one. Our own uploads and deletions keep the
// remembered listings current; ForgetFtpListings ends them.
RemoteItem LookUpListedFtpItem(FtpConnection& connection, const QStringList& folder, const QString& name,
                               bool createFolders);
// The listing of folder this run already has, in server order; nothing when
// there is none.
// SFTP: lists the folders that are not remembered yet all at once and
// remembers them, so that a walk of a tree waits for each level once. Does
// nothing for other protocols.
void PrefetchFtpFolders(FtpConnection& connection, const QList<QStringList>& folders);
std::optional<QList<FtpListItem>> RememberedFtpListing(const FtpLogin& login, const QStringList& folder);
// Whether this run failed to list folder and put nothing into it since, and
// if so whether it was found missing.
std::optional<bool> FtpFolderUnlisted(const FtpLogin& login, const QStringList& folder);
void NoteFtpFolderUnlisted(const FtpLogin& login, const QStringList& folder, bool missing);
// Whether this run has listed folder or put a file into it.
bool FtpFolderKnownToExist(const FtpLogin& login, const QStringList& folder);
void NoteFtpUpload(const FtpLogin& login, const QStringList& folder, const FtpListItem& item);
// True when this run's listings say that nothing is under the name: it was
// absent from the folder's listing, a level above was, or the folder is one the
// run made. A guess from listings that may be stale, never a promise.
// firstMissingLevel gets the index of the first level of folder found missing,
// -1 when none was.
// How many sessions a folder's file times may be asked for over at once
// (the run's transfers at a time).
void SetFtpLookupSessions(int sessions);
bool FtpFileKnownAbsent(const FtpLogin& login, const QStringList& folder, const QString& name,
                        qsizetype* firstMissingLevel = nullptr);
// The levels of folder from firstMissingLevel down were made by this run:
// nothing is in them but what it puts there.
void NoteFtpFoldersNew(const FtpLogin& login, const QStringList& folder, qsizetype firstMissingLevel);
void NoteFtpFolderNew(const FtpLogin& login, const QStringList& folder);
// An upload whose time the server may not have taken: the folder's next
// listing reads it back (and is made afresh for that), and a time that differs
// is remembered (RemoteTimes.h). ReadBackUploadedTimes lists every folder
// still waiting, over up to `connections` sessions at once.
void ExpectUploadedTime(const FtpLogin& login, const QStringList& folder, const QString& name,
                        qint64 sentUtc);
void ReadBackUploadedTimes(int connections = 1);
void NoteFtpDeletion(const FtpLogin& login, const QStringList& folder, const QString& name);
void ForgetFtpFolder(const FtpLogin& login, const QStringList& folder);
void ForgetFtpListings();
// Removes an unfinished transfer's temporary file; whatever remains is skipped
// by listings.
void RemoveRemoteTemporary(const FtpLogin& login, const QStringList& folder, const QString& temporary);

// Commands for a request's commandsAfter, in the form the protocol takes: FTP
// commands act in the request's folder, SFTP ones name the path from the login
// folder. mayFail: the request succeeds even when the command does not.
QStringList RenameCommands(const FtpLogin& login, const QStringList& folder, const QString& from,
                           const QString& to);
QString DeleteCommand(const FtpLogin& login, const QStringList& folder, const QString& name, bool mayFail);
// The command that sets a file's time on this server, as far as it is known
// (MFMT, MDTM with a time, SITE UTIME in either form; SFTP's own); may fail.
// Empty while a server without MFMT has not been asked yet.
QStringList SetTimeCommands(const FtpConnection& connection, const QStringList& folder, const QString& name,
                            qint64 utcSeconds);
// For a server without MFMT whose way of setting times is not known yet: sets
// the time of file name (in folder) trying each older form in turn, and
// remembers for the server and user which one it took, or that none did.
void LearnHowToSetTimes(FtpConnection& connection, const QStringList& folder, const QString& name,
                        qint64 utcSeconds);
// Asks for a file's time in the same request (FTP: the reply lines hold it);
// empty for SFTP, where a look-up of its own is needed.
QString TimeQueryCommand(const FtpConnection& connection, const QString& name);
// The time in the answer to TimeQueryCommand among a request's reply lines.
std::optional<qint64> TimeFromQueryReply(const FtpConnection& connection, const QList<QByteArray>& lines);

// Temporary names of unfinished transfers: ".~tw-" ... ".part", beside their
// targets, on either side. Listings skip them.

} // namespace tw

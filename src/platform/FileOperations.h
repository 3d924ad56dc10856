#pragma once

#include <optional>

#include "platform/FileOutcome.h"

#include <QString>

#include <functional>

#include <sys/stat.h>

namespace tw {

// Seconds since 1970 UTC; 0 means no file.
using TimeValue = qint64;

// Last-write time of a file or folder in whole seconds; 0 when it cannot be
// found (or lies before 1900).
TimeValue LocalFileTime(const QString& path);
// The same from a status already read.
TimeValue TimeFromStat(const struct ::stat& st);

// False only when the folder did not exist and could be created (it is removed
// again at once); true when it exists or cannot be created.
bool FolderExists(const QString& folder);

// True when a file or folder of that name exists.
bool FileExists(const QString& path);

// Whether a path names something, telling "no such file" apart from "could not
// find out" (a folder on the way that cannot be entered, an I/O error): only
// the first may ever count as absent where absence leads to a deletion.
enum class PathPresence { Present, Absent, Unknown };
struct PathLookup
{
    PathPresence presence = PathPresence::Unknown;
    QString reason; // why it is Unknown
};
PathLookup LookUpPath(const QString& path);

// True when two folders are the same or one lies inside the other, after
// every link on the way is resolved (a folder that cannot be resolved is
// compared as written).
bool FoldersOverlap(const QString& first, const QString& second);

// The process's umask (read once: it can only be read by setting it).
mode_t CurrentUmask();

// Creates every missing level of folder (mode 0777 less the umask).
FileOutcome MakeFolders(const QString& folder);

// Whether relative (a file below root, "/"-separated) is a plain path: not
// empty, not absolute, and no segment empty, "." or "..".
bool IsPlainRelativePath(const QString& relative);
// The first folder on the way from root to the file relative (root itself
// not included) that exists but is no real folder (a link, a file); empty
// when every existing one is a folder. What does not exist yet is fine.
QString FirstNonFolderOnTheWay(const QString& root, const QString& relative);
// Creates the folders of relativeFolder below root that are missing, each one
// a real folder: a link or a file on the way is refused, never followed.
FileOutcome MakeRealFolders(const QString& root, const QString& relativeFolder);

// Reports bytes copied so far and the total, for a progress display.
using CopyProgress = std::function<void(qint64 done, qint64 total)>;

// What a copy leaves for its caller: the time the new target carries, and its
// size when it is sure (-1 after a source that kept changing).
struct CopyResult
{
    FileOutcome outcome;
    TimeValue copiedTime = 0;
    qint64 copiedSize = -1;
};

// Copies source over target: missing folders of target are created, the data
// goes to a temporary file in the target folder that gets the source's
// modification time and is renamed over target (a symbolic link at target is
// replaced, never followed). Only a regular file (or a link to one) is copied:
// a pipe, socket or device is refused without being opened for reading in a
// way that could block. A failed copy leaves target as it was and removes the
// temporary file. A source that changes while it is copied is copied again
// (twice at most); when it keeps changing, the copy made is kept but dated a
// minute before the source's old time, so the next run copies it again, and
// the outcome is a failure saying so. The data is cloned where the file system
// can share it, else copied in the kernel (copy_file_range), else read and
// written; the mode and times are set on the open copy. Nothing is flushed to
// the disk (no fsync), as with cp -a and rsync: a copy reaches the disk with
// the file system's own write-back, so a crash within that time may leave a
// copy put in place just before it empty or cut short.
CopyResult CopyFileSafely(const QString& source, const QString& target, const CopyProgress& progress = {});
// The same, for a source and a target named in folders held open (O_PATH will
// do): no path is walked again, and the target folder must exist.
CopyResult CopyFileSafelyAt(int sourceFolder, const char* sourceName, int targetFolder,
                            const char* targetName, const CopyProgress& progress = {});

// The old interface: true when target now holds the copy; a missing source
// copies nothing and returns false.
bool ShellCopyFile(const QString& source, const QString& target, bool withProgress,
                   const CopyProgress& progress = {}, TimeValue* copiedTime = nullptr);

// Moves path to the desktop trash (toRecycleBin) or deletes it. Fails (with
// the reason) when the path is not gone from its place afterwards; a missing
// path does nothing and fails.
FileOutcome RemoveFile(const QString& path, bool toRecycleBin);

// Whether two local files hold the same bytes; nothing when either cannot be read.
std::optional<bool> SameLocalContent(const QString& first, const QString& second);
bool RecycleFile(const QString& path, bool toRecycleBin);

// Names of the temporary files that copies and downloads create beside their
// targets: ".~tw-" then this host's name, the writer's process id and a random
// part, then ".part". Listings skip them wherever they come from; only those
// of this host whose writer is gone are ever removed, so a folder shared by
// two machines never loses the other machine's copy in progress, and a user's
// own file that merely looks similar is never touched.
bool IsTransferTemporaryName(const QString& fileName);
QString NewTransferTemporaryName();
// Removes a temporary file that an interrupted copy of this host left behind;
// one that a running copy still writes, or one of another host, is left
// alone. Returns true when it was removed.
bool RemoveStaleTemporary(const QString& path);
// Whether a temporary name is this host's and its writer is gone (the test
// RemoveStaleTemporary makes, for temporaries on a server).
bool IsStaleTemporaryName(const QString& fileName);

// The host name as temporary names carry it ("-" and characters outside
// [A-Za-z0-9.] become "_").
QString TemporaryHostTag();

} // namespace tw

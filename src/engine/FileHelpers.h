#pragma once

#include <QString>
#include <QStringList>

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

// Minutes counted from 2000 over local calendar fields; the only quantity the
// copy decision compares. A missing file (time 0) is older than every existing
// file, and times before 2000 keep their true order.
qint32 MinuteStamp(TimeValue time);

// True when path begins with an excepted entry without its last three
// characters (the folder path followed by "/"); exact and case-sensitive.
bool IsExcepted(const QString& path, const QStringList& exceptions);

// False only when the folder did not exist and could be created (it is removed
// again at once); true when it exists or cannot be created.
bool FolderExists(const QString& folder);

// True when a file or folder of that name exists.
bool FileExists(const QString& path);

// Reports bytes copied so far and the total, for a progress display.
using CopyProgress = std::function<void(qint64 done, qint64 total)>;

// Copies source over target: missing folders of target are created, the data
// goes to a temporary file in the target folder that gets the source's
// modification time and is renamed over target (a symbolic link at target is
// replaced, never followed). A failed copy leaves target as it was and removes
// the temporary file. Returns true when target now holds the copy; a missing
// source copies nothing and returns false.
// copiedTime, when given, receives the modification time the copy now carries.
bool ShellCopyFile(const QString& source, const QString& target, bool withProgress,
                   const CopyProgress& progress = {}, TimeValue* copiedTime = nullptr);

// Moves path to the desktop trash (toRecycleBin) or deletes it. Returns true when
// it is gone from its place; a missing path does nothing and returns false.
bool RecycleFile(const QString& path, bool toRecycleBin);

// Names of the temporary files ShellCopyFile and downloads create beside their
// targets; listings skip them and a later run removes stale ones.
bool IsTransferTemporaryName(const QString& fileName);
QString TransferTemporaryPrefix();

} // namespace tw

namespace tw {
// Removes a temporary file that an interrupted copy left behind; one that a
// running copy still writes is left alone. Returns true when it was removed.
bool RemoveStaleTemporary(const QString& path);
} // namespace tw

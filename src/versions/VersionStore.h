#pragma once

#include "platform/FileFacts.h"
#include "platform/FileOutcome.h"

#include <QDateTime>
#include <QString>

namespace tw {

// The folder at the top of every side that holds the previous versions of its
// files, one subfolder per run: "<side>/.tandemweaver-versions/<run>/<path>".
// Listings never enter it, so nothing in it is copied, compared or counted.
inline const QString VersionsFolderName = QStringLiteral(".tandemweaver-versions");
inline bool IsVersionsFolderName(const QString& name)
{
    return name == VersionsFolderName;
}

// How long previous versions are kept, and how much room they may take per
// side. Stored under KeepVersionsKey as "<days>" or "<days>,<megabytes>";
// days 0 (or no stored value) keeps none, which is the behaviour of a
// configuration from before versions were kept.
inline const QString KeepVersionsKey = QStringLiteral("KeepVersions");
inline constexpr int DefaultKeepDays = 30;
struct VersionRetention
{
    int days = 0;
    qint64 megabytes = 0; // 0: no limit
    bool on() const { return days > 0; }
};
VersionRetention ParseVersionRetention(const QString& stored);
QString StoredVersionRetention(const VersionRetention& retention);

FileFacts LocalFileFacts(const QString& path);
// Whether a file is still as a run left it. Times of servers may be known to
// the minute only, so those compare by minute; local files compare every
// detail both sides know.
bool SameFacts(const FileFacts& now, const FileFacts& then, bool toTheMinute);
// The same file with the same content facts, whatever its change time: a
// rename or a second name changes that time, not the file.
bool SameFileSameContent(const FileFacts& now, const FileFacts& then);

// A run's name: its local start time, "yyyyMMdd-HHmmss", with "-01" and so on
// when a run of that second already has a journal in journalFolder.
QString NewRunId(const QString& journalFolder, const QDateTime& start = QDateTime::currentDateTime());
// The start time a run's name gives; invalid for a name that is none.
QDateTime RunIdTime(const QString& runId);

// "<root>/.tandemweaver-versions/<run>/<relative>" (root without a trailing "/").
QString VersionPath(const QString& root, const QString& runId, const QString& relative);

// Keeps the file at path as a previous version at versionPath, which lies
// below root, while path itself stays in place: a second name for the same
// file where the file system has them and the file has no other name yet,
// else a copy with the file's time. The file at path can then be replaced by
// a rename and the old content lives on, unchanged by edits made through any
// other name. The folders below root are made as real folders; a link or a
// file on the way is refused.
FileOutcome KeepLocalVersion(const QString& path, const QString& root, const QString& versionPath);
// Renames from to to, making to's folders below root first (real folders
// only, as above); never replaces a file at to.
FileOutcome MoveLocalFile(const QString& from, const QString& to, const QString& root);

// Why the versions folder of a local side cannot hold versions (it is a link
// or a file, or cannot be looked at); empty when it is a folder or absent.
QString VersionsFolderProblem(const QString& root);

// Removes the runs in "<root>/.tandemweaver-versions" that are older than the
// retention allows and, with a space limit, the oldest ones until the rest
// fit. Only real folders named as one of knownRuns are ever removed (the runs
// that a journal of the configuration names), never a link, and nothing at
// all when the versions folder itself is not a real folder. Only the top
// level is read unless there is a space limit.
void PruneLocalVersions(const QString& root, const VersionRetention& retention, const QStringList& knownRuns,
                        const QDateTime& now = QDateTime::currentDateTime());

} // namespace tw

#pragma once

#include <QString>

#include <optional>

namespace tw {

inline const QString ProjectHeader = QStringLiteral("Quillbrix Synchronization Project");

// The values a synchronization project file (.qbrx) carries.
struct ProjectValues
{
    QString syncInterval; // "SyncInterval", minutes as decimal text
    QString nextSync;     // "NextSync"
    QString folders1;     // stored list values
    QString folders2;
    QString exceptions;         // optional eighth line
    bool hasExceptions = false; // the file has the eighth line
};

// Writes header, rule, empty line, the four values and the excepted folders
// (eight lines; readers of the seven-line form take the eighth as optional),
// through a temporary file renamed over path. Throws FileError(Write), or
// FileError(InvalidArgument) without touching path when a value holds a line
// end or 0x1A.
void WriteProjectFile(const QString& path, const ProjectValues& values);

// Reads a project file. Returns nothing when the first line is not exactly the
// header (nothing is loaded); missing lines read as empty. Throws FileError(Open)
// when the file cannot be read.
std::optional<ProjectValues> ReadProjectFile(const QString& path);

} // namespace tw

#include "folders/ProjectFile.h"

#include "platform/FileError.h"
#include "platform/TextFile.h"

#include <QStringList>

namespace tw {

namespace {
// Each value is one line of the file; a line end inside one would shift every
// later value, and 0x1A would end the file early when it is read.
bool fitsOnOneLine(const QString& value)
{
    return !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')) &&
           !value.contains(QChar(0x1A));
}
} // namespace

void WriteProjectFile(const QString& path, const ProjectValues& values)
{
    const QStringList lines = {ProjectHeader,   QString(ProjectHeader.size(), QLatin1Char('=')),
                               QString(),       values.syncInterval,
                               values.nextSync, values.folders1,
                               values.folders2, values.exceptions};
    for (const QString& line : lines)
        if (!fitsOnOneLine(line))
            throw FileError(FileError::Kind::InvalidArgument, path,
                            QStringLiteral("a project value holds a line break or control character"));
    TextFile::WriteLines(path, lines);
}

std::optional<ProjectValues> ReadProjectFile(const QString& path)
{
    const QStringList lines = TextFile::ReadLines(path);
    if (lines.isEmpty() || lines.first() != ProjectHeader)
        return std::nullopt;
    ProjectValues values;
    values.syncInterval = lines.value(3);
    values.nextSync = lines.value(4);
    values.folders1 = lines.value(5);
    values.folders2 = lines.value(6);
    values.exceptions = lines.value(7);
    values.hasExceptions = lines.size() > 7;
    return values;
}

} // namespace tw

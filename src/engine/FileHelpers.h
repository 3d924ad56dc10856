#pragma once

#include "platform/FileOperations.h"

#include <QString>
#include <QStringList>

namespace tw {

// Minutes counted from 2000 over local calendar fields; the only quantity the
// copy decision compares. A missing file (time 0) is older than every existing
// file, and times before 2000 keep their true order.
qint32 MinuteStamp(TimeValue time);

// True when path begins with an excepted entry without its last three
// characters (the folder path followed by "/"); exact and case-sensitive. An
// entry of fewer than three characters leaves nothing to compare and so
// excepts every path.
bool IsExcepted(const QString& path, const QStringList& exceptions);

} // namespace tw

#pragma once

#include <QtGlobal>

namespace tw {

// What a file was at a moment: whether it existed, its modification time in
// seconds and its size (-1 when the side cannot tell). Local files also carry
// the nanoseconds of that time, their inode and their inode change time, so
// an edit of the same size within the same second still shows.
struct FileFacts
{
    bool exists = false;
    qint64 time = 0;
    qint64 size = -1;
    bool detailed = false; // the three below are known
    qint64 nanoseconds = 0;
    quint64 inode = 0;
    qint64 changed = 0; // inode change time in nanoseconds since 1970
};

} // namespace tw

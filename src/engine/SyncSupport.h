#pragma once

// What the parts of a run (walking, deciding, acting, reporting) share; for
// the engine's own files only.
#include "engine/LocalTimes.h"
#include "folders/Entries.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string_view>

#include <sys/stat.h>
#include <time.h>

namespace tw::engine_detail {

inline bool isRemote(const QString& text)
{
    return IsRemoteEntry(text);
}

inline FileStamp stampFromStat(const struct stat& st)
{
    return FileStamp{TimeFromStat(st), qint64(st.st_size)};
}

inline FileStamp stampOf(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? stampFromStat(st) : FileStamp{0, -1};
}

inline bool isDirectory(const QString& path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline QString lastPart(const QString& text)
{
    return text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
}

inline constexpr int PumpIntervalMs = 100;

inline qint64 coarseMilliseconds()
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// How the names of the temporary files of copies begin; a name that does not
// needs no closer look.
inline constexpr std::string_view TransferTemporaryStart = ".~tw-";

inline QByteArray nativePath(QStringView text)
{
    // File names are UTF-8 here; plain ASCII, the common case, needs no codec.
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return QFile::encodeName(text.toString());
    return text.toLatin1();
}

inline QString nameText(std::string_view name)
{
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x80)
            return QFile::decodeName(QByteArray(name.data(), qsizetype(name.size())));
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

} // namespace tw::engine_detail

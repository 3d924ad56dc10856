#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// Readers of what FTP servers say about their folders. They take whatever bytes
// arrive and never fail: a line they do not understand is left out. A name that
// cannot safely stand for one item of the folder is left out too (see
// IsSafeListedName), so nothing built from a listing can point elsewhere.
namespace tw {

struct FtpListItem
{
    enum class Kind { File, Folder, Link };

    QString name;
    Kind kind = Kind::File;
    std::optional<qint64> utcTime; // seconds since 1970 UTC; LIST times have no seconds
    // False when the listing gave a day without a time of day ("Mar  4  2023"):
    // utcTime is then that day's midnight, which says nothing about the hour.
    bool hasClock = true;
    std::optional<qint64> size; // bytes, where the listing says
    QByteArray unique;          // MLSD "unique" fact: tells a folder met again through a link
};

// False for names a listing must not hand on: empty, "." or "..", holding "/" or
// "\", or a control character (line breaks included).
bool IsSafeListedName(const QString& name);

// One MLSD line ("fact=value;...; name"). The folders "." and ".." ("cdir",
// "pdir"), items of other types and lines without a type give nothing.
std::optional<FtpListItem> ParseMlsxLine(QByteArrayView line);

// The fact line of an MLST reply (" fact=value;...; /path/name"). The path the
// server puts after the facts is ignored: the caller knows what it asked for, so
// the item's name stays empty.
std::optional<FtpListItem> ParseMlstFacts(QByteArrayView line);

// A whole MLSD reply, items in server order. An item followed by a line that is
// not an item is left out too: its name held a line break and was cut there.
QList<FtpListItem> ParseMlsdListing(const QByteArray& listing);

// One LIST line, in the Unix form ("-rw-r--r-- 1 u g 123 Mar  4 10:15 name",
// "... Mar  4  2023 name") or the DOS/IIS form ("03-04-23  10:15AM  123 name",
// "<DIR>"). LIST times are read as UTC; a Unix time without a year lies in the
// year that puts it no more than a day after nowUtc. A year instead of a time
// of day leaves hasClock false.
std::optional<FtpListItem> ParseListLine(QByteArrayView line, qint64 nowUtc);

// A whole LIST reply, items in server order; cut names are left out as above.
QList<FtpListItem> ParseListListing(const QByteArray& listing, qint64 nowUtc);

} // namespace tw

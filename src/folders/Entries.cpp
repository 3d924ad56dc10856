#include "folders/Entries.h"

#include <algorithm>

namespace tw {

namespace {

const QString LocalSuffix = QStringLiteral("/...");
const QChar ListTerminator = QLatin1Char('*');
// How twsync's listing marks an excepted folder.
const QString ExceptedMark = QStringLiteral("-");

// The reading side stops a file at this character, so it must never reach one.
constexpr char16_t EndOfFileCharacter = 0x1A;

// The reason names the field, never the text itself: the text may be a password.
QString fieldProblem(const QString& text, bool isUserOrPassword, const QString& field)
{
    if (text.contains(ListTerminator))
        return QStringLiteral("%1 contains \"*\", which ends an entry in a stored folder list.").arg(field);
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')))
        return QStringLiteral("%1 contains a line break; a folder entry must be a single line.").arg(field);
    if (text.contains(QChar(EndOfFileCharacter)))
        return QStringLiteral("%1 contains the control character 0x1A, which ends a text file.").arg(field);
    if (isUserOrPassword && text.contains(FieldSeparator))
        return QStringLiteral("%1 contains \"@!@\", which separates the fields of an FTP entry.").arg(field);
    return QString();
}

void requireField(const QString& text, bool isUserOrPassword, const QString& field)
{
    const QString problem = fieldProblem(text, isUserOrPassword, field);
    if (!problem.isEmpty())
        throw EntryError(problem);
}

// A field runs to the next separator, or to the end when there is none; what
// follows a missing separator is empty. Damaged entries thus decode without failing.
QString afterSeparator(const QString& text, qsizetype separator)
{
    return separator < 0 ? QString() : text.mid(separator + FieldSeparator.size());
}

QString beforeSeparator(const QString& text, qsizetype separator)
{
    return separator < 0 ? text : text.left(separator);
}

bool isHighSurrogateAt(const QString& text, qsizetype i)
{
    return i >= 0 && i < text.size() && text.at(i).isHighSurrogate();
}

QString ftpDisplayText(const QString& entry)
{
    const qsizetype first = entry.indexOf(FieldSeparator);
    QString head = beforeSeparator(entry, first);
    head.chop(std::min<qsizetype>(LocalSuffix.size(), head.size()));

    // Only the folder field may be shown. It starts after the third separator;
    // an entry without one (damaged by hand) shows no folder rather than
    // risking a user name or password in the row.
    QString folder;
    qsizetype separator = first;
    for (int i = 1; i < 3 && separator >= 0; ++i)
        separator = entry.indexOf(FieldSeparator, separator + FieldSeparator.size());
    if (separator >= 0) {
        const qsizetype lastAt = entry.lastIndexOf(QLatin1Char('@'));
        folder = entry.mid(lastAt + 1);
    }
    return head + QLatin1Char('/') + folder + LocalSuffix;
}

} // namespace

EntryError::EntryError(const QString& message)
    : std::invalid_argument(message.toStdString()), m_message(message)
{
}

QString EntryFieldProblem(const QString& text, bool isUserOrPassword)
{
    return fieldProblem(text, isUserOrPassword, QStringLiteral("The text"));
}

QStringList SplitEntries(const QString& stored)
{
    QStringList entries;
    const qsizetype size = stored.size();
    qsizetype pos = 0;
    // One character left over (normally the closing "*") is ignored.
    while (size - pos > 1) {
        const qsizetype star = stored.indexOf(ListTerminator, pos);
        if (star < 0) {
            // A value not in the written form: every remaining character but
            // the last yields an empty entry, which the list shows as it is.
            const qsizetype empties = size - pos - 1;
            entries.reserve(entries.size() + empties);
            for (qsizetype i = 0; i < empties; ++i)
                entries.append(QString());
            break;
        }
        entries.append(stored.mid(pos, star - pos));
        pos = star + 1;
    }
    return entries;
}

QString StoredListProblem(const QString& stored, EntryListKind kind, const QString& valueName)
{
    if (stored.isEmpty())
        return QString();
    if (!stored.endsWith(ListTerminator))
        return QStringLiteral(
                   "The value \"%1\" is damaged: it does not end with \"*\", so its folder entries "
                   "cannot be told apart.")
            .arg(valueName);
    const QStringList entries = SplitEntries(stored);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString entry =
            kind == EntryListKind::PairSides ? StripMasterMarker(entries.at(i)) : entries.at(i);
        const bool local = entry.size() > LocalSuffix.size() && entry.endsWith(LocalSuffix) &&
                           entry.startsWith(QLatin1Char('/')) && !IsRemoteEntry(entry);
        const std::optional<RemoteScheme> scheme = EntryScheme(entry);
        const bool remote = kind == EntryListKind::PairSides && scheme &&
                            entry.indexOf(LocalSuffix + FieldSeparator) > RemotePrefix(*scheme).size();
        if (!local && !remote)
            return QStringLiteral("The value \"%1\" is damaged: its entry %2 is not %3.")
                .arg(valueName)
                .arg(i + 1)
                .arg(kind == EntryListKind::PairSides
                         ? QStringLiteral("a folder path ending in \"/...\" or a server entry")
                         : QStringLiteral("a folder path ending in \"/...\""));
    }
    return QString();
}

QString JoinEntries(const QStringList& entries)
{
    QString stored;
    for (const QString& entry : entries) {
        stored += entry;
        stored += ListTerminator;
    }
    return stored;
}

bool IsFtpEntry(const QString& entry)
{
    return entry.startsWith(FtpPrefix, Qt::CaseSensitive);
}

std::optional<RemoteScheme> EntryScheme(const QString& text)
{
    return ServerScheme(text);
}

bool IsRemoteEntry(const QString& entry)
{
    return EntryScheme(entry).has_value();
}

QString FtpEntry::serverText() const
{
    return Scheme == RemoteScheme::Ftp ? Server : RemotePrefix(Scheme) + Server;
}

bool HasMasterMarker(const QString& entry)
{
    return entry.startsWith(MasterMarker, Qt::CaseSensitive);
}

QString StripMasterMarker(const QString& entry)
{
    return HasMasterMarker(entry) ? entry.mid(MasterMarker.size()) : entry;
}

QString FormatLocalEntry(const QString& folderPath)
{
    // An empty or relative path could read back as an FTP or master entry, and
    // an empty excepted path would except every file; only absolute paths are stored.
    if (!folderPath.startsWith(QLatin1Char('/')))
        throw EntryError(QStringLiteral("The folder path must be absolute (begin with \"/\")."));
    requireField(folderPath, false, QStringLiteral("The folder path"));
    return folderPath + LocalSuffix;
}

QString LocalEntryPath(const QString& entry)
{
    return entry.left(std::max<qsizetype>(0, entry.size() - LocalSuffix.size()));
}

QString FormatFtpEntry(const QString& server, const QString& user, const QString& password,
                       const QString& folder)
{
    const std::optional<RemoteScheme> scheme = EntryScheme(server);
    if (!scheme || server.size() == RemotePrefix(*scheme).size())
        throw EntryError(QStringLiteral(
            "The server must be \"ftp://\", \"ftps://\" or \"sftp://\" followed by a host name."));
    // A separator in the server text would shift every field when the entry is read.
    requireField(server, true, QStringLiteral("The server"));
    requireField(user, true, QStringLiteral("The user name"));
    requireField(password, true, QStringLiteral("The password"));
    requireField(folder, false, QStringLiteral("The server folder"));
    return server + LocalSuffix + FieldSeparator + user + FieldSeparator + password + FieldSeparator + folder;
}

qsizetype FtpEntryFolderStart(const QString& entry)
{
    const qsizetype prefix = RemotePrefix(EntryScheme(entry).value_or(RemoteScheme::Ftp)).size();
    const QString head = beforeSeparator(entry, entry.indexOf(FieldSeparator));
    const qsizetype serverLength = std::max<qsizetype>(0, head.size() - prefix - LocalSuffix.size());
    // The user field starts where a well-formed head and its separator would end.
    const qsizetype user = serverLength + prefix + LocalSuffix.size() + FieldSeparator.size();
    if (user >= entry.size())
        return entry.size();
    const qsizetype password = entry.indexOf(FieldSeparator, user);
    if (password < 0)
        return entry.size();
    const qsizetype folder = entry.indexOf(FieldSeparator, password + FieldSeparator.size());
    return folder < 0 ? entry.size() : folder + FieldSeparator.size();
}

FtpEntry ParseFtpEntry(const QString& entry)
{
    FtpEntry result;
    result.Scheme = EntryScheme(entry).value_or(RemoteScheme::Ftp);
    const qsizetype prefix = RemotePrefix(result.Scheme).size();
    const QString head = beforeSeparator(entry, entry.indexOf(FieldSeparator));
    const qsizetype serverLength = std::max<qsizetype>(0, head.size() - prefix - LocalSuffix.size());
    result.Server = head.mid(prefix, serverLength);

    QString rest = entry.mid(result.Server.size() + prefix + LocalSuffix.size() + FieldSeparator.size());
    qsizetype separator = rest.indexOf(FieldSeparator);
    result.User = beforeSeparator(rest, separator);
    rest = afterSeparator(rest, separator);

    separator = rest.indexOf(FieldSeparator);
    result.Password = beforeSeparator(rest, separator);
    result.Folder = afterSeparator(rest, separator);
    return result;
}

QString ExceptedFolderText(const QString& entry)
{
    // Any entry with the field separator may carry a password in its third
    // field, whether or not its scheme is one this program knows.
    return entry.contains(FieldSeparator) ? ftpDisplayText(entry) : entry;
}

QString EntryDisplayText(const QString& entry, bool isPairSide)
{
    if (!isPairSide)
        return ExceptedMark + ExceptedFolderText(entry);

    // A loop rather than recursion: a damaged value may repeat the marker many times.
    QString markers;
    QString stripped = entry;
    while (HasMasterMarker(stripped)) {
        markers += MasterMarker;
        stripped = StripMasterMarker(stripped);
    }
    return markers + (IsRemoteEntry(stripped) || stripped.contains(FieldSeparator) ? ftpDisplayText(stripped)
                                                                                   : stripped);
}

QString ShortenPath(const QString& text, int maxLength, int headLength)
{
    if (text.size() < maxLength)
        return text;
    qsizetype head = std::clamp<qsizetype>(headLength, 0, text.size());
    qsizetype tail = std::clamp<qsizetype>(qsizetype(maxLength) - headLength - 6, 0, text.size());
    // Never cut a character outside the basic plane in half.
    if (isHighSurrogateAt(text, head - 1))
        --head;
    if (tail > 0 && text.at(text.size() - tail).isLowSurrogate())
        --tail;
    return text.left(head) + QStringLiteral(" ... ") + text.right(tail);
}

RowRef RowToEntry(const QList<bool>& exceptedRows, int row)
{
    const qsizetype above = std::clamp<qsizetype>(row, 0, exceptedRows.size());
    int excepted = 0;
    int pairs = 0;
    for (qsizetype i = 0; i < above; ++i) {
        if (exceptedRows.at(i))
            ++excepted;
        else
            ++pairs;
    }
    RowRef ref;
    ref.isException = exceptedRows.value(row, false);
    ref.index = ref.isException ? excepted : pairs;
    return ref;
}

} // namespace tw

#pragma once

#include "remote/RemoteSide.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace tw {

// Folder entries: one line of text per side of a pair or excepted folder.
//   local / excepted:  <folder path>/...
//   remote:            ftp://<host>/...@!@<user>@!@<password>@!@<folder>
//                      (or ftps:// for FTP over TLS, sftp:// for SFTP over SSH)
//   master side:       "(MASTER) " followed by a local or FTP entry
// A stored list is every entry followed by "*".

// The schemes and their prefixes are the remote operations' own (RemoteSide.h).
inline const QString MasterMarker = QStringLiteral("(MASTER) ");
inline const QString FieldSeparator = QStringLiteral("@!@");

struct FtpEntry
{
    QString Server; // host (and ":port" when given), without the prefix and "/..."
    QString User;
    QString Password; // as stored: protected form or plain text
    QString Folder;   // folder on the server as typed; may be empty
    RemoteScheme Scheme = RemoteScheme::Ftp;

    // The server as the remote operations take it: the host (and port) for
    // plain FTP, with the prefix in front for the secure schemes.
    QString serverText() const;
};

// Raised by the Format operations for text that an entry cannot carry.
class EntryError : public std::invalid_argument
{
public:
    explicit EntryError(const QString& message);
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Empty when text can stand in an entry field, else a clear English reason
// ("*" anywhere, a line break, and for user and password also "@!@").
QString EntryFieldProblem(const QString& text, bool isUserOrPassword = false);

QStringList SplitEntries(const QString& stored);

// Empty when stored is a list in its written form (every entry followed by
// "*"; a pair side is a local entry ending in "/..." or an FTP entry, either
// perhaps behind the master marker; an excepted folder is a local entry).
// Otherwise a clear English reason naming the value, never an entry's text (it
// may hold a password). A damaged list must stop a run: read as it stands it
// would drop excepted folders or cut paths short, and files would be copied
// into or deleted from folders the user protected.
enum class EntryListKind { PairSides, ExceptedFolders };
QString StoredListProblem(const QString& stored, EntryListKind kind, const QString& valueName);
QString JoinEntries(const QStringList& entries);

// True for "ftp://" entries only.
bool IsFtpEntry(const QString& entry);
// True for an entry of any remote scheme; the scheme, when it is one.
bool IsRemoteEntry(const QString& entry);
std::optional<RemoteScheme> EntryScheme(const QString& text);
bool HasMasterMarker(const QString& entry);
QString StripMasterMarker(const QString& entry);

// Throws EntryError when the path cannot be stored (see EntryFieldProblem) or
// is not absolute: a relative text could read back as an FTP or master entry.
QString FormatLocalEntry(const QString& folderPath);
QString LocalEntryPath(const QString& entry);

// server is the server text: a remote prefix followed by the host (and ":port").
// password is taken as it is to be stored (see ProtectSecret). Throws
// EntryError when a field cannot be stored; "@!@" is refused in the server too.
QString FormatFtpEntry(const QString& server, const QString& user, const QString& password,
                       const QString& folder);
FtpEntry ParseFtpEntry(const QString& entry);
// Where the folder field of an FTP entry, or of a file text below one, begins
// (its length when it has none): what comes before names the server, the user
// and the password, and is the same for every file of the entry.
qsizetype FtpEntryFolderStart(const QString& entry);

// The text a row shows; never shows a user name or a password. An excepted
// folder's text starts with "-", as twsync lists it.
QString EntryDisplayText(const QString& entry, bool isPairSide);
// An excepted folder as shown, without that mark.
QString ExceptedFolderText(const QString& entry);
QString ShortenPath(const QString& text, int maxLength, int headLength);

struct RowRef
{
    bool isException = false;
    int index = 0;
};
// exceptedRows: for every row of the folder list, top to bottom, whether it
// shows an excepted folder. Pairs and excepted folders are counted apart, as
// a command that adds one appends its row after the rows of the other kind.
RowRef RowToEntry(const QList<bool>& exceptedRows, int row);

} // namespace tw

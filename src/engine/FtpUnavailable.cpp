// Placeholder until the FTP transfer layer lands: every remote operation fails.
#include "engine/Ftp.h"

namespace tw {
// Splits the folder at its last slash, so "a/b/f.txt" gives folder "a/b" and name "f.txt". Text
// with no slash becomes the name alone, with an empty folder.
RemoteFileRef DecodeRemoteFileText(const QString& text)
{
    const FtpEntry e = ParseFtpEntry(text);
    RemoteFileRef r{e.Server, e.User, e.Password, QString(), QString()};
    const qsizetype slash = e.Folder.lastIndexOf(QLatin1Char('/'));
    r.Name = e.Folder.mid(slash + 1);
    r.Folder = slash < 0 ? QString() : e.Folder.left(slash);
    return r;
}
// Each transfer, existence check and deletion reports false, so callers see it as failed or
// absent.
bool UploadFile(const QString&, const QString&, const QString&, const QString&, const QString&) { return false; }
bool DownloadFile(const QString&, const QString&, const QString&, const QString&, const QString&, const QString&)
{
    return false;
}
bool RemoteFileExists(const QString&, const QString&, const QString&, const QString&, const QString&) { return false; }
bool DeleteRemoteFile(const QString&, const QString&, const QString&, const QString&, const QString&) { return false; }
// Time 0 is what MinuteStamp treats as a missing file.
TimeValue RemoteFileTime(const RemoteFileRef&) { return 0; }
// Lists nothing and calls failed once, with the entry's server and folder.
void ListRemoteFiles(const QString& entry, QStringList&, const std::function<void(const QString&, const QString&)>& failed)
{
    const FtpEntry e = ParseFtpEntry(entry);
    failed(e.Server, e.Folder);
}
QString TransferFolder() { return QString(); }
void CloseFtpConnections() {}
} // namespace tw

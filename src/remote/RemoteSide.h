#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A server side as the remote operations take it: where to log in, as whom,
// with the password in the clear, and the folder the side names. Whoever reads
// the side's entry makes it once for a run; the operations never see an entry
// text or a stored password.
namespace tw {

// How a remote side is reached: plain FTP, FTP with explicit TLS (required on
// the control and the data connections), or SFTP over SSH.
enum class RemoteScheme { Ftp, Ftps, Sftp };

inline const QString FtpPrefix = QStringLiteral("ftp://");
inline const QString FtpsPrefix = QStringLiteral("ftps://");
inline const QString SftpPrefix = QStringLiteral("sftp://");

// The prefix of a scheme ("ftp://", "ftps://", "sftp://").
const QString& RemotePrefix(RemoteScheme scheme);
// The scheme whose prefix text begins with; nothing for none.
std::optional<RemoteScheme> ServerScheme(const QString& text);
// "FTP", "FTPS" or "SFTP": how messages name the protocol in use.
QString RemoteProtocolName(RemoteScheme scheme);

struct FtpAddress
{
    RemoteScheme scheme = RemoteScheme::Ftp;
    QString host;
    int port = 21;
};
// "host", "host:port", "[v6]" or "[v6]:port", optionally behind "ftp://",
// "ftps://" or "sftp://" (port 21, 21 or 22 when none is given); a trailing "/"
// is ignored. Nothing for an empty host, a bad port or characters that cannot
// stand in a host name.
std::optional<FtpAddress> ParseFtpServer(const QString& server);
// "<scheme>://<host>:<port>": how the remembered settings of a server are found.
QString ServerKey(const FtpAddress& address);

// False for text that must not reach the control connection: a control
// character (CR and LF above all) could end a command and start another.
bool IsSendableFtpText(const QString& text);

// The levels of a folder text below the login folder; empty levels (a leading,
// doubled or trailing "/") are dropped.
QStringList FtpFolderLevels(const QString& folder);

struct FtpLogin
{
    FtpAddress address;
    QString user;     // empty: anonymous (FTP), the local user's name (SFTP)
    QString password; // in the clear; empty for SFTP: the user's SSH key or agent
};

struct RemoteSide
{
    FtpLogin login;
    QStringList folder; // the side's folder: levels below the login folder
    // Why nothing can be done on this side (a server text that names no host,
    // a user name or password that cannot be sent or read); empty when it is
    // usable. Every operation on an unusable side fails with this reason
    // before it sends anything, so a side that cannot work is found out once
    // and never half-used.
    QString problem;
    bool usable() const { return problem.isEmpty(); }
};

// The side for a server text (see ParseFtpServer), a user name, the password
// in the clear and the folder text below the login folder. A side with a
// problem when one of them cannot be used; the reason never holds the password.
RemoteSide MakeRemoteSide(const QString& server, const QString& user, const QString& password,
                          const QString& folder);

} // namespace tw

/*
 * Turns an entry's server text, user, password and folder into a RemoteSide. ParseFtpServer reads
 * an optional scheme prefix, then a bracketed or bare host and an optional port. ServerKey writes
 * an address back in prefix form, so entries naming the same scheme, host and port share one key.
 * MakeRemoteSide refuses text a command line cannot carry and splits the folder into levels.
 */
#include "remote/RemoteSide.h"

namespace tw {

namespace {

bool isForbiddenInHost(QChar c)
{
    // Characters that separate URL parts, plus space; checked only for hosts not in brackets.
    static const QString forbidden = QStringLiteral("/\\?#@%[]:; ");
    return c.category() == QChar::Other_Control || c.isSpace() || forbidden.contains(c);
}

} // namespace

const QString& RemotePrefix(RemoteScheme scheme)
{
    switch (scheme) {
    case RemoteScheme::Ftps:
        return FtpsPrefix;
    case RemoteScheme::Sftp:
        return SftpPrefix;
    case RemoteScheme::Ftp:
        break;
    }
    return FtpPrefix;
}

std::optional<RemoteScheme> ServerScheme(const QString& text)
{
    // Prefixes compare case-sensitively; with no match ParseFtpServer keeps FtpAddress's default
    // scheme and port.
    for (RemoteScheme scheme : {RemoteScheme::Ftp, RemoteScheme::Ftps, RemoteScheme::Sftp})
        if (text.startsWith(RemotePrefix(scheme), Qt::CaseSensitive))
            return scheme;
    return std::nullopt;
}

QString RemoteProtocolName(RemoteScheme scheme)
{
    switch (scheme) {
    case RemoteScheme::Ftps:
        return QStringLiteral("FTPS");
    case RemoteScheme::Sftp:
        return QStringLiteral("SFTP");
    case RemoteScheme::Ftp:
        break;
    }
    return QStringLiteral("FTP");
}

QString ServerKey(const FtpAddress& address)
{
    // An IPv6 host is bracketed so the port's colon stays apart: host "::1", port 21 gives
    // "[::1]:21" after the prefix.
    const QString host = address.host.contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + address.host + QLatin1Char(']')
                             : address.host;
    return RemotePrefix(address.scheme) + host + QLatin1Char(':') + QString::number(address.port);
}

std::optional<FtpAddress> ParseFtpServer(const QString& server)
{
    QString text = server;
    FtpAddress address;
    if (const std::optional<RemoteScheme> scheme = ServerScheme(text)) {
        address.scheme = *scheme;
        text = text.mid(RemotePrefix(*scheme).size());
        if (*scheme == RemoteScheme::Sftp)
            address.port = 22;
    }
    // Trailing slashes are dropped, so "host/" and "host" parse alike.
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    bool hasPort = false;
    QString portText;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        // "[::1]:2121" gives host "::1" and port text "2121"; "[]" leaves an empty host, refused
        // below.
        address.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return std::nullopt;
            hasPort = true;
            portText = rest.mid(1);
        }
        for (QChar c : address.host)
            if (!c.isDigit() && !QStringLiteral("abcdefABCDEF:.").contains(c))
                return std::nullopt;
    } else {
        // One colon separates the port; more than one is an IPv6 address without one.
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        // "fe80::1" has a second colon, so all of it is the host and no port is read; "host:21"
        // has one, giving port 21.
        const bool bareV6 = colon >= 0 && text.indexOf(QLatin1Char(':'), colon + 1) >= 0;
        hasPort = colon >= 0 && !bareV6;
        address.host = hasPort ? text.left(colon) : text;
        if (hasPort)
            portText = text.mid(colon + 1);
        for (QChar c : address.host)
            if (isForbiddenInHost(c) && !(bareV6 && c == QLatin1Char(':')))
                return std::nullopt;
    }
    if (address.host.isEmpty())
        return std::nullopt;
    if (hasPort) {
        bool ok = false;
        const int port = portText.toInt(&ok);
        // An empty port text fails toInt first, so at(0) is never read on it; the digit check
        // refuses a leading sign or space that toInt would accept.
        if (!ok || port < 1 || port > 65535 || !portText.at(0).isDigit())
            return std::nullopt;
        address.port = port;
    }
    return address;
}

bool IsSendableFtpText(const QString& text)
{
    // Control characters such as CR or LF would end or split an FTP command line.
    for (QChar c : text)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

QStringList FtpFolderLevels(const QString& folder)
{
    // Empty levels vanish: "/a//b/" gives {"a", "b"}, and "" gives no levels.
    return folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

RemoteSide MakeRemoteSide(const QString& server, const QString& user, const QString& password,
                          const QString& folder)
{
    RemoteSide side;
    const std::optional<FtpAddress> address = ParseFtpServer(server);
    if (!address || !IsSendableFtpText(user) || !IsSendableFtpText(password)) {
        side.problem = QStringLiteral("the server, user name or password of the entry cannot be used");
        return side;
    }
    side.login = FtpLogin{*address, user, password};
    // The login stays filled in even when the folder is refused; only problem tells the caller.
    if (!IsSendableFtpText(folder)) {
        side.problem = QStringLiteral("the name or folder holds characters a server command cannot carry");
        return side;
    }
    side.folder = FtpFolderLevels(folder);
    return side;
}

} // namespace tw

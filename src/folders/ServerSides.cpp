#include "folders/ServerSides.h"

#include "folders/Entries.h"
#include "platform/SecretProtection.h"

namespace tw {

namespace {

// What every operation on a side says when its log-in cannot be made: the
// reason the user can act on (an unreadable password) is told once, at the
// start of the run, not with every file.
const QString UnusableLogin = QStringLiteral("the server, user name or password of the entry cannot be used");

} // namespace

std::shared_ptr<const ServerSides::Login> ServerSides::login(const QString& text, qsizetype folderStart)
{
    const QString key = text.left(folderStart);
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_logins.constFind(key); found != m_logins.constEnd())
            return *found;
    }
    // Read and revealed outside the lock: a keyring may take its time, and
    // two threads that race here reveal the same password to the same value.
    const FtpEntry fields = ParseFtpEntry(key);
    auto made = std::make_shared<Login>();
    made->host = fields.Server;
    made->server = fields.serverText();
    made->user = fields.User;
    const RevealedSecret secret = RevealSecret(fields.Password);
    RemoteSide side = MakeRemoteSide(made->server, fields.User, secret.text, QString());
    if (!secret.ok) {
        made->passwordProblem =
            secret.reason.isEmpty() ? QStringLiteral("it was saved under another key") : secret.reason;
        side = RemoteSide();
        side.problem = UnusableLogin;
    } else if (!side.usable()) {
        side.problem = UnusableLogin;
    }
    // Messages name the protocol of a side that cannot be used as well.
    side.login.address.scheme = fields.Scheme;
    made->side = std::make_shared<const RemoteSide>(std::move(side));
    std::lock_guard lock(m_mutex);
    return *m_logins.insert(key, m_logins.value(key, made));
}

ServerEntry ServerSides::entry(const QString& entry)
{
    const qsizetype folderStart = FtpEntryFolderStart(entry);
    const std::shared_ptr<const Login> known = login(entry, folderStart);
    ServerEntry result;
    result.login = known->side;
    result.host = known->host;
    result.server = known->server;
    result.user = known->user;
    result.folder = entry.mid(folderStart);
    result.passwordProblem = known->passwordProblem;
    RemoteSide side = *known->side;
    if (side.usable()) {
        if (IsSendableFtpText(result.folder))
            side.folder = FtpFolderLevels(result.folder);
        else
            side.problem =
                QStringLiteral("the name or folder holds characters a server command cannot carry");
    }
    result.side = std::make_shared<const RemoteSide>(std::move(side));
    return result;
}

ServerFile ServerSides::file(const QString& fileText)
{
    const qsizetype folderStart = FtpEntryFolderStart(fileText);
    ServerFile result;
    result.side = login(fileText, folderStart)->side;
    const QStringView path = QStringView(fileText).mid(folderStart);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    result.name = path.mid(slash + 1).toString();
    if (slash > 0)
        result.folder = FtpFolderLevels(path.left(slash).toString());
    return result;
}

void ServerSides::clear()
{
    std::lock_guard lock(m_mutex);
    m_logins.clear();
}

} // namespace tw

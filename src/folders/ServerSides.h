#pragma once

#include "remote/RemoteSide.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace tw {

// What one server entry names, read once.
struct ServerEntry
{
    std::shared_ptr<const RemoteSide> side;  // the log-in, at the entry's folder
    std::shared_ptr<const RemoteSide> login; // the same log-in, at the login folder
    QString host;                            // the server field as written: "host" or "host:port" (messages)
    QString server; // with the prefix of a secure scheme in front: how journals name it
    QString user;
    QString folder; // the folder field as typed
    // Why the stored password cannot be read, for the user; empty when it can.
    QString passwordProblem;
};

// A file text of a server side (the entry, "/", the file's path below it).
struct ServerFile
{
    std::shared_ptr<const RemoteSide> side; // at the login folder
    QStringList folder;                     // the file's folder, below the login folder
    QString name;
};

// The server sides of one run, or of one undo: the single place where entry
// texts become the values the remote operations take. Each distinct server,
// user and password of an entry is read once and its password revealed once,
// on first use; every file of the entry is then found by the text in front of
// its folder field, without reading the entry again. Transfers ask from
// several threads at once. The revealed passwords live only as long as this.
class ServerSides
{
public:
    ServerSides() = default;
    ServerSides(const ServerSides&) = delete;
    ServerSides& operator=(const ServerSides&) = delete;

    // entry: a server entry without master marker. Text that is no server
    // entry at all gives a side that cannot be used, never a crash.
    ServerEntry entry(const QString& entry);
    ServerFile file(const QString& fileText);
    // Forgets every side and revealed password (the end of a run).
    void clear();

private:
    struct Login
    {
        std::shared_ptr<const RemoteSide> side; // at the login folder
        QString host;
        QString server;
        QString user;
        QString passwordProblem;
    };
    std::shared_ptr<const Login> login(const QString& text, qsizetype folderStart);

    std::mutex m_mutex;
    // By the text in front of the folder field: server, user and stored password.
    QHash<QString, std::shared_ptr<const Login>> m_logins;
};

} // namespace tw

#pragma once

#include "remote/RemoteSide.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace tw {

class FtpSession;

// A logged-in FTP or FTPS control connection that carries commands alone, with
// the same log-in, security and timeouts as a session. Unlike a session it
// lets several commands go out before their replies are read. One thread at a
// time.
class FtpControlLine
{
public:
    explicit FtpControlLine(const FtpLogin& login);
    ~FtpControlLine();
    FtpControlLine(const FtpControlLine&) = delete;
    FtpControlLine& operator=(const FtpControlLine&) = delete;

    bool isOpen() const { return m_session != nullptr; }
    const QString& error() const { return m_error; }
    // Where the server logged us in, as a path from its root; empty when it
    // did not say.
    QByteArray entryPath() const;
    // The socket to wait on; -1 when there is none.
    int socket() const;
    // False when the connection failed before everything went out.
    bool send(const QByteArray& bytes);
    // What the server has sent since the last call, without waiting: empty
    // when nothing came yet, nothing at all when the connection is gone.
    std::optional<QByteArray> receive();

private:
    std::unique_ptr<FtpSession> m_session;
    QString m_error;
};

} // namespace tw

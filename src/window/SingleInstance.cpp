#include "window/SingleInstance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace tw {

namespace {

const QByteArray ShowRequest = "show\n";

} // namespace

QString SingleInstance::NameFor(const QString& configurationFolder)
{
    const QByteArray digest =
        QCryptographicHash::hash(configurationFolder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString name =
        QStringLiteral("tandemweaver-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest));
    // In the user's own runtime folder (mode 0700), where no other user can
    // put a socket of that name first and answer in the window's place.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? name : runtime + QLatin1Char('/') + name;
}

bool SingleInstance::AskRunningToShow(const QString& name)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(ShowRequest);
    if (!socket.waitForBytesWritten(1000))
        return false;
    // The first window answers once it has taken the request.
    return socket.waitForReadyRead(3000) && socket.readAll().startsWith("ok");
}

SingleInstance::SingleInstance(const QString& name, std::function<void()> show)
    : m_server(new QLocalServer(this)), m_show(std::move(show))
{
    // Only this user may ask.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name)) {
        // Nobody answered on it (AskRunningToShow came first): a crashed window's socket.
        QLocalServer::removeServer(name);
        m_server->listen(name);
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->readAll().startsWith(ShowRequest.trimmed()))
                    return;
                socket->write("ok\n");
                socket->flush();
                if (m_show)
                    m_show();
            });
        }
    });
}

SingleInstance::~SingleInstance()
{
    m_server->close();
}

bool SingleInstance::Listening() const
{
    return m_server->isListening();
}

} // namespace tw

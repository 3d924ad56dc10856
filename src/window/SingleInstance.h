#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

namespace tw {

// One window per configuration and user: the first window listens on a local
// socket named after the configuration's folder, in the user's runtime folder; a second one that finds it
// asks it to come to the front and ends. A socket a crashed window left
// behind answers nobody and is taken over.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // The socket for a configuration folder: in the user's runtime folder,
    // and its name holds the user id.
    static QString NameFor(const QString& configurationFolder);
    // True when a window listens on name and was asked to come to the front.
    static bool AskRunningToShow(const QString& name);

    // Listens on name; show runs whenever a later window asks.
    SingleInstance(const QString& name, std::function<void()> show);
    ~SingleInstance() override;
    bool Listening() const;

private:
    QLocalServer* m_server;
    std::function<void()> m_show;
};

} // namespace tw

#pragma once

#include "remote/RemoteSide.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The commands that end an upload (its time, its rename) need no data
// connection. Sent on the session that made the transfer they cost a round
// trip each; here they go out together on a control connection of their own,
// one per server and user, shared by the run's transfers, and cost one.
namespace tw {

// Splits what a control connection receives into whole replies, each the
// list of its lines without line ends. A line that is no reply, or a reply
// beyond reason, makes the stream unusable.
class FtpReplyReader
{
public:
    void feed(const QByteArray& bytes);
    // The next whole reply, if one has come.
    std::optional<QList<QByteArray>> next();
    bool failed() const { return m_failed; }

private:
    bool takeLine(QByteArray& line);
    QByteArray m_pending;
    QList<QByteArray> m_reply;
    QList<QList<QByteArray>> m_ready;
    bool m_failed = false;
};

struct PipelinedReplies
{
    // False: no command was answered, so they may all be made again the usual
    // way (one that ran unanswered then fails there, and says so).
    bool sent = false;
    // One reply per command, in their order; fewer when the connection broke.
    QList<QList<QByteArray>> replies;
    QString error; // why not every command was answered
};

// A folder below the login folder as a path from the server's root, the form
// the pipeline's commands take; nothing when this server gets no pipeline
// (SFTP, a refused connection, a login folder the server did not name).
std::optional<QString> PipelineFolderPath(const FtpLogin& login, const QStringList& folder);
// Sends the commands at once and waits for their replies. Commands with a line
// break are refused unsent.
PipelinedReplies RunPipelined(const FtpLogin& login, const QStringList& commands);
// Closes every pipeline; the next run opens new ones.
void DropFtpPipelines();

} // namespace tw

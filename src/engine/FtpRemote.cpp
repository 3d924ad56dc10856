/*
 * Looks up and lists items in remote FTP folders through an FtpConnection. ListFtpFolder gathers a
 * folder listing through the request's sink, up to MaxListingBytes, and parses it as MLSD or LIST
 * depending on whether the server offers MLST. LookUpFtpItem asks for a single item with MLST or
 * MDTM when it can, reads only the last reply in the connection's reply lines, and falls back to
 * listing the whole folder when it cannot ask or gets no usable answer. A 550 reply means
 * NotFound, while a failed request or a 4xx reply gives an empty result instead. Transfer
 * temporaries share a fixed prefix and suffix so that they can be recognised.
 */
#include "engine/FtpRemote.h"

#include "engine/FtpTime.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRandomGenerator>

namespace tw {

namespace {

// A listing larger than this is not a folder we can work with.
constexpr qsizetype MaxListingBytes = qsizetype(64) << 20;

// IsTransferTemporaryFtpName needs both ends, so a name with only this prefix and no ".part"
// suffix is not treated as a temporary.
const QString TemporaryPrefix = QStringLiteral(".~tw-");
const QString TemporarySuffix = QStringLiteral(".part");

// The reply lines from the last one that opens a reply ("250-") or stands
// alone, to the end: the answer to the last command sent.
QList<QByteArray> lastReply(const QList<QByteArray>& lines)
{
    // Example: for ["250-Start", " type=file; a", "250 End"], the final line gives code "250", and
    // the walk back stops at index 0, so all three lines are returned.
    qsizetype begin = lines.size() - 1;
    if (begin < 0)
        return {};
    // Walk back over the continuation lines of a multi-line reply.
    const QByteArray& final = lines[begin];
    if (final.size() >= 4 && final[3] == ' ') {
        const QByteArray code = final.left(3);
        for (qsizetype i = begin - 1; i >= 0; --i) {
            if (lines[i].startsWith(code + '-')) {
                begin = i;
                break;
            }
            // A line such as "200 OK" from an earlier command ends the walk, and only the final
            // line is kept.
            if (lines[i].size() >= 4 && lines[i][3] == ' ' && lines[i].left(3).toInt() > 0)
                break; // another command's reply: ours had one line
        }
    }
    return lines.mid(begin);
}

// Returns 0 when there is no reply or the last line is too short or not numeric; callers match 0
// to none of their cases.
int replyCode(const QList<QByteArray>& reply)
{
    if (reply.isEmpty() || reply.last().size() < 3)
        return 0;
    bool ok = false;
    const int code = reply.last().left(3).toInt(&ok);
    return ok ? code : 0;
}

// Needs a full listing and an exact, case-sensitive name match. A failed listing gives {}, which
// differs from NotFound.
RemoteItem fromListing(FtpConnection& connection, const QStringList& folder, const QString& name)
{
    const std::optional<QList<FtpListItem>> items = ListFtpFolder(connection, folder);
    if (!items)
        return {};
    for (const FtpListItem& item : *items)
        if (item.name == name)
            return {RemoteLookup::Found, item};
    return {RemoteLookup::NotFound, {}};
}

} // namespace

std::optional<QList<FtpListItem>> ListFtpFolder(FtpConnection& connection, const QStringList& folder)
{
    QByteArray listing;
    FtpRequest request;
    request.folder = folder;
    request.action = FtpRequest::Action::List;
    if (connection.features().mlst)
        request.listCommand = "MLSD";
    request.sink = [&listing](const char* data, size_t size) {
        // Data that would push the listing past the cap is refused, not stored.
        if (listing.size() + qsizetype(size) > MaxListingBytes)
            return false;
        listing.append(data, qsizetype(size));
        return true;
    };
    if (!connection.perform(request).ok)
        return std::nullopt;
    if (connection.features().mlst)
        return ParseMlsdListing(listing);
    return ParseListListing(listing, QDateTime::currentSecsSinceEpoch());
}

RemoteItem LookUpFtpItem(FtpConnection& connection, const QStringList& folder, const QString& name,
                         bool createFolders, bool timeOnly)
{
    const FtpFeatures features = connection.features();
    // MDTM gives only a time, so it is used only when timeOnly is set; a server with MDTM alone
    // and timeOnly false is listed instead.
    const bool ask = features.mlst || (timeOnly && features.mdtm);
    if (!ask && !createFolders)
        return fromListing(connection, folder, name);
    FtpRequest request;
    request.folder = folder;
    request.createFolders = createFolders;
    if (ask)
        request.commandsAfter =
            QStringList{(features.mlst ? QStringLiteral("*MLST ") : QStringLiteral("*MDTM ")) + name};
    const FtpReply reply = connection.perform(request);
    if (!reply.ok)
        return {};
    // This request only created folders, so the item is still found by listing.
    if (!ask)
        return fromListing(connection, folder, name);

    const QList<QByteArray> answer = lastReply(reply.replyLines);
    const int code = replyCode(answer);
    if (code == 550)
        return {RemoteLookup::NotFound, {}};
    if (code >= 200 && code < 300) {
        if (features.mlst) {
            for (const QByteArray& line : answer) {
                // MLST facts arrive on continuation lines that begin with a space. The asked name
                // replaces whatever name the facts carry.
                if (!line.startsWith(' '))
                    continue;
                if (std::optional<FtpListItem> item = ParseMlstFacts(line)) {
                    item->name = name;
                    return {RemoteLookup::Found, *item};
                }
            }
        } else if (code == 213) {
            FtpListItem item;
            item.name = name;
            item.utcTime = ParseFtpTimeText(answer.last().mid(4).trimmed());
            // Time text that fails to parse falls through to the listing below.
            if (item.utcTime)
                return {RemoteLookup::Found, item};
        }
    }
    if (code >= 400 && code < 500)
        return {}; // a passing failure says nothing about the file
    // The server claimed the command but did not answer it usefully.
    return fromListing(connection, folder, name);
}

bool IsTransferTemporaryFtpName(const QString& name)
{
    return name.startsWith(TemporaryPrefix) && name.endsWith(TemporarySuffix);
}

QString NewTransferTemporaryName()
{
    // The process id and a random 64-bit hex value keep names from concurrent processes and
    // transfers apart.
    return TemporaryPrefix + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-') +
           QString::number(QRandomGenerator::global()->generate64(), 16) + TemporarySuffix;
}

} // namespace tw

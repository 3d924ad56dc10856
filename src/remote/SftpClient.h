#pragma once

#include "remote/FtpConnection.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// SFTP (version 3) spoken directly over one SSH channel, with many requests in
// flight at once: over a slow link a file costs a few round trips, not one per
// packet. libssh2 carries the SSH layer (host key, log-in, channel); the SFTP
// packets are ours.
namespace tw {

struct SftpEntry
{
    QString name; // the last level only
    bool folder = false;
    // A symbolic link. In a listing folder, size and time are the link's
    // own; stat() gives those of where it leads.
    bool link = false;
    qint64 size = -1; // -1 when the server did not say
    std::optional<qint64> modifiedUtc;
};

struct SftpResult
{
    bool ok = false;
    bool missing = false; // the file or folder does not exist
    // Why it failed, in words a user can act on; never the password.
    QString error;
    // The fingerprint of a host key that was refused ("SHA256:..."); empty otherwise.
    QString untrustedKey;
    // A listing left these entries out: their names are not UTF-8 or cannot
    // be names at all.
    int skippedNames = 0;
    explicit operator bool() const { return ok; }
};

// One reply of a server as it came off the wire. Exposed so that the decoder
// can be fed broken bytes directly.
struct SftpReply
{
    struct Name
    {
        QByteArray name; // as the server sent it
        SftpEntry attributes;
    };

    quint8 type = 0;
    quint32 id = 0;         // 0 for the version reply
    quint32 status = 0;     // status reply
    QString message;        // status reply, cleaned for display
    QByteArray handle;      // handle reply
    QByteArray data;        // data reply
    QList<Name> names;      // name reply
    SftpEntry attributes;   // attributes reply
    quint32 version = 0;    // version reply
    QStringList extensions; // version reply: the names of the extensions offered
};

enum class SftpFrame {
    Incomplete, // more bytes needed; nothing was taken
    Complete,   // one reply taken off
    Broken,     // the bytes cannot be a reply; the session cannot go on
};

// Takes the reply that starts at *offset in buffer and moves *offset past it.
// Every length is checked against what is there and against a cap, so any
// bytes at all give one of the three answers; problem says what was wrong.
SftpFrame TakeSftpReply(const QByteArray& buffer, qsizetype* offset, SftpReply* reply, QString* problem);

// One SSH session with its SFTP channel, owned by one thread at a time. Paths
// are relative to the folder the server logs us into, '/'-separated; ""
// is that folder itself. Every call waits for its own replies before it
// returns (a closing handle excepted), so calls never overlap.
//
// A server's refusal leaves the session usable; a lost or broken connection,
// a time-out or a stop ends it and isOpen() turns false.
class SftpClient
{
public:
    struct Options
    {
        // The fingerprint of a host key the user trusted for a server that
        // ~/.ssh/known_hosts does not know ("SHA256:...").
        QString trustedKey;
        int connectMs = 30000;         // TCP connection and log-in
        int replySeconds = 60;         // the longest wait without a byte moving
        std::function<bool()> aborted; // true ends the operation with "stopped"
        // Off: the plain rename of version 3 even where the server offers
        // posix-rename (for a server whose extension misbehaves).
        bool usePosixRename = true;
        // Sees each step of the conversation for diagnostics; never a password.
        std::function<void(const QString& line)> log;
    };

    SftpClient(const FtpLogin& login, const Options& options);
    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    // Connects, checks the host key, logs in and starts SFTP; the server's
    // log-in folder is asked for once. Nothing happens when already open.
    SftpResult open();
    bool isOpen() const;
    void close();
    // Where the server logged us in, as it names it ("/home/ann").
    QString homeFolder() const;
    bool offersPosixRename() const;
    bool offersHardlink() const;

    // The entries of a folder without "." and "..", with the times and sizes
    // the listing carries (times in UTC seconds).
    SftpResult list(const QString& folder, QList<SftpEntry>* entries);
    // Several folders at once. results and entries get one element per folder;
    // the returned result fails only when the session failed.
    SftpResult listMany(const QStringList& folders, QList<QList<SftpEntry>>* entries,
                        QList<SftpResult>* results);
    // A link is followed where it leads somewhere; link says it was one.
    SftpResult stat(const QString& path, SftpEntry* entry);

    struct Upload
    {
        QString temporary; // written first, then renamed to target
        QString target;
        QString keepOldAs; // where an existing target is moved first; empty: replaced
        std::optional<qint64> modifiedUtc;
        // The bytes the source will give; when it gives another count the
        // file changed while it was read and the upload fails. -1: unknown.
        qint64 size = -1;
        // Fills the buffer; the bytes read, 0 at the end, -1 on a read error.
        std::function<qint64(char* buffer, qint64 size)> source;
        bool createFolders = false; // make missing folders above temporary, target and keepOldAs
        // The caller knows of no file under the target's name. Where the server
        // can link, the target is then made in the same flight as the data,
        // by a link that never replaces anything; should a file be there after
        // all, the upload is made again the usual way, for which rewind puts
        // the source back to its start.
        bool targetAbsent = false;
        std::function<bool()> rewind;
    };
    // Nothing reaches target unless every byte, the time and the close were
    // confirmed; on any failure the temporary file is removed.
    SftpResult upload(const Upload& upload);
    // The sink gets the bytes in order; false from it ends the download.
    // attributes (optional) gets the file's size and time.
    SftpResult download(const QString& path, const std::function<bool(const char*, size_t)>& sink,
                        SftpEntry* attributes = nullptr);
    SftpResult remove(const QString& path);       // a file or link
    SftpResult removeFolder(const QString& path); // an empty folder
    // Replaces an existing target where the server allows it.
    SftpResult rename(const QString& from, const QString& to);
    SftpResult makeFolders(const QString& folder); // every missing level
    SftpResult setModified(const QString& path, qint64 utcSeconds);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tw

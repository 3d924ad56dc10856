// The SFTP client against Debian's sshd: files go up and come back byte for
// byte with their times, listings match the disk, the host key is trusted
// exactly as ssh trusts it, and nothing a server sends can crash or hang it.
#include "remote/SftpClient.h"
#include "support/EnvironmentGuard.h"
#include "support/SshTestServer.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

using namespace tw;
using namespace twtest;

namespace {

// Bytes that differ from chunk to chunk, so that a chunk written at the wrong
// offset shows.
QByteArray pattern(qsizetype size, quint32 seed)
{
    // The buffer is left uninitialized because the loop below overwrites every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    // The added 1 keeps seed 0 from starting at a zero state, which the shifts and xors would keep
    // at zero; the first test asks for pattern(0, 0).
    quint32 state = seed * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        // Three shift-and-xor steps advance the state, so equal seeds always give equal bytes and
        // the expected content can be rebuilt later, as the stop test does for big.bin.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Only the low 8 bits of each state become the byte.
        bytes[i] = char(state);
    }
    return bytes;
}

// Turns a buffer into the upload's read callback: each call copies the next slice into the
// caller's buffer and returns its length.
std::function<qint64(char*, qint64)> sourceOf(const QByteArray& data)
{
    // The position sits behind a shared pointer, so every copy of the returned std::function reads
    // from the same cursor.
    auto position = std::make_shared<qsizetype>(0);
    // The data is captured by value, so the callback keeps its own QByteArray after the caller's
    // buffer is gone.
    return [data, position](char* buffer, qint64 size) -> qint64 {
        // The count is the smaller of what is asked and what is left, so after the last byte every
        // call returns 0. For 3 bytes read in requests of 2, the calls return 2, 1, 0.
        const qint64 n = qMin<qint64>(size, data.size() - *position);
        std::memcpy(buffer, data.constData() + *position, size_t(n));
        *position += qsizetype(n);
        return n;
    };
}

// An entry as one line, for comparisons a person can read.
QString shown(const QString& name, bool folder, bool link, qint64 size, std::optional<qint64> modified)
{
    // Folders print 0 bytes whatever size they report, so folder sizes are never compared. A file
    // gives lines like "b.txt file 2 bytes, 1500000100", and a missing time prints "no time".
    return QStringLiteral("%1 %2%3 %4 bytes, %5")
        .arg(name, folder ? QStringLiteral("folder") : QStringLiteral("file"),
             link ? QStringLiteral(" (link)") : QString())
        .arg(folder ? 0 : size)
        .arg(modified ? QString::number(*modified) : QStringLiteral("no time"));
}

// The lines are sorted, so the server's listing order does not matter when they are compared with
// the disk.
QStringList shown(const QList<SftpEntry>& entries)
{
    QStringList lines;
    for (const SftpEntry& e : entries)
        lines << shown(e.name, e.folder, e.link, e.size, e.modifiedUtc);
    lines.sort();
    return lines;
}

// What the disk holds, seen as a listing sees it: links not followed.
QStringList shownOnDisk(const QString& folder)
{
    QStringList lines;
    // Hidden and System are included so that dot-files and special entries are listed as well.
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        struct stat status = {};
        // lstat looks at a link itself rather than its target, so a link shows with the link's own
        // size and flag.
        if (::lstat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &status) != 0) {
            // A failed lstat is reported, and the loop goes on so that the other entries are still
            // compared.
            ADD_FAILURE() << "cannot look at " << name.toStdString();
            continue;
        }
        // Only the whole seconds of the modification time are used, matching the seconds-based
        // modifiedUtc of a listing.
        lines << shown(name, S_ISDIR(status.st_mode), S_ISLNK(status.st_mode), status.st_size,
                       status.st_mtim.tv_sec);
    }
    lines.sort();
    return lines;
}

std::string text(const QStringList& lines)
{
    // One entry per line lets gtest show a readable difference when two listings disagree.
    return lines.join(QLatin1Char('\n')).toStdString();
}

// The blob of an SSH public key: its type, then its parts.
QByteArray keyBlob(const QByteArray& type, const QList<QByteArray>& parts)
{
    // Each field is written as a 4-byte big-endian length followed by its bytes. "ssh-ed25519"
    // therefore starts with 00 00 00 0b.
    QByteArray blob;
    const auto put = [&](const QByteArray& field) {
        const quint32 n = quint32(field.size());
        blob.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
        blob.append(field);
    };
    put(type);
    for (const QByteArray& part : parts)
        put(part);
    return blob;
}

QByteArray otherEd25519Key()
{
    // A key blob of the ed25519 form whose 32 key bytes differ from the server's key, for
    // known_hosts lines that must not match.
    return keyBlob("ssh-ed25519", {QByteArray(32, 'B')}).toBase64();
}

QByteArray otherEcdsaKey()
{
    // The point is in uncompressed form: the 0x04 byte followed by 64 bytes of coordinates, next
    // to the curve name.
    return keyBlob("ecdsa-sha2-nistp256", {"nistp256", '\x04' + QByteArray(64, 'C')}).toBase64();
}

// A known_hosts host field hashed as ssh does with HashKnownHosts.
QByteArray hashedHost(const QByteArray& host)
{
    // The salt is fixed so the hashed line is the same on every run; the form is "|1|salt|hash"
    // with an HMAC-SHA1 of the host name.
    const QByteArray salt = QByteArray(20, 'S');
    const QByteArray hash = QMessageAuthenticationCode::hash(host, salt, QCryptographicHash::Sha1);
    return "|1|" + salt.toBase64() + '|' + hash.toBase64();
}

// Created in SetUpTestSuite and deleted in TearDownTestSuite; the tests reach it through server().
SshTestServer* g_server = nullptr;

class SftpClientTest : public ::testing::Test
{
protected:
    // One sshd for the whole suite: its home is emptied before each test.
    static void SetUpTestSuite() { g_server = new SshTestServer; }
    static void TearDownTestSuite()
    {
        delete g_server;
        g_server = nullptr;
    }

    void SetUp() override
    {
        // If the server did not start, every test stops here instead of dereferencing a null
        // server.
        ASSERT_TRUE(g_server && g_server->isRunning());
        // A developer's agent must not take part, nor exhaust the server's
        // log-in attempts with keys it does not know.
        environment.set("SSH_AUTH_SOCK", QByteArray());
        // Removing the home and making it again gives each test an empty remote folder, whatever
        // the test before it left.
        QDir(server().home()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(server().home()));
        // The client's files go into the test environment's home; later tests rewrite its
        // .ssh/known_hosts and remove its .ssh/id_ed25519.
        ASSERT_TRUE(server().installClientFiles(env.path(QStringLiteral("home"))));
    }

    static SshTestServer& server() { return *g_server; }

    // The login has no password, so the session has to log in with a key.
    static FtpLogin login()
    {
        FtpLogin result;
        // The numeric loopback address and the server's port are used; the host key test builds
        // its known_hosts names from the same address and port.
        result.address = FtpAddress{RemoteScheme::Sftp, QStringLiteral("127.0.0.1"), server().port()};
        result.user = server().user();
        return result;
    }

    // Generous limits for a local server; the garbled-server test lowers them so that its failures
    // come quickly.
    SftpClient::Options options() const
    {
        SftpClient::Options result;
        result.connectMs = 10000;
        result.replySeconds = 10;
        return result;
    }

    // EXPECT rather than ASSERT, because gtest's ASSERT cannot return from a function with a
    // value. The client is returned even when open failed, and the test's later calls then fail
    // visibly.
    std::unique_ptr<SftpClient> connected(const SftpClient::Options& with)
    {
        auto client = std::make_unique<SftpClient>(login(), with);
        const SftpResult opened = client->open();
        EXPECT_TRUE(opened) << opened.error.toStdString();
        return client;
    }
    std::unique_ptr<SftpClient> connected() { return connected(options()); }

    QString knownHostsPath() const { return env.path(QStringLiteral("home/.ssh/known_hosts")); }
    // Truncate makes an empty content leave an empty known_hosts, which the "unknown" host-key
    // rows rely on.
    void writeKnownHosts(const QByteArray& content) const
    {
        QFile file(knownHostsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // Gathers every chunk the client hands over; the sink returns true on each chunk. The
    // attributes pointer, when given, is passed on to the client.
    QByteArray download(SftpClient& client, const QString& path, SftpEntry* attributes = nullptr) const
    {
        QByteArray got;
        const SftpResult r = client.download(
            path,
            [&](const char* data, size_t size) {
                got.append(data, qsizetype(size));
                return true;
            },
            attributes);
        // A failed download is recorded here, and the bytes gathered so far are still returned so
        // that the caller's comparison shows the difference.
        EXPECT_TRUE(r) << path.toStdString() << ": " << r.error.toStdString();
        return got;
    }

    TestEnvironment env;
    EnvironmentGuard environment;
};

TEST_F(SftpClientTest, UploadThenDownloadGivesTheSameBytesAndTime)
{
    auto client = connected();
    ASSERT_TRUE(client->isOpen());
    // Empty, one byte, 100 KiB and 3 MiB, so the loop covers no data at all, a tiny file and a
    // file of many chunks.
    const qsizetype sizes[] = {0, 1, 100 * 1024, 3 * 1024 * 1024};
    for (const qsizetype size : sizes) {
        SCOPED_TRACE(size);
        // Seeding with the size gives each file different bytes.
        const QByteArray content = pattern(size, quint32(size));
        // Neither folder exists before the first upload, so createFolders has to make both levels;
        // the space in the name tests quoting.
        const QString target = QStringLiteral("in/deeper/file %1.bin").arg(size);
        const QString temporary = QStringLiteral("in/deeper/.file %1.part").arg(size);
        // The times differ per file: 102400 % 1000 gives 1600000400 and 3145728 % 1000 gives
        // 1600000728.
        const qint64 time = 1600000000 + size % 1000;

        SftpClient::Upload upload;
        upload.temporary = temporary;
        upload.target = target;
        upload.modifiedUtc = time;
        upload.size = size;
        upload.source = sourceOf(content);
        upload.createFolders = true;
        const SftpResult sent = client->upload(upload);
        ASSERT_TRUE(sent) << sent.error.toStdString();

        EXPECT_EQ(server().read(target), content);
        EXPECT_EQ(server().modified(target), time);
        // After a successful upload the temporary name must be gone.
        EXPECT_FALSE(QFileInfo::exists(server().path(temporary)));

        SftpEntry attributes;
        EXPECT_EQ(download(*client, target, &attributes), content);
        EXPECT_EQ(attributes.size, size);
        EXPECT_EQ(attributes.modifiedUtc, std::optional<qint64>(time));
        EXPECT_FALSE(attributes.folder);
    }
    // Exactly the four targets remain in in/deeper; Hidden is listed too, so a leftover ".part"
    // file would raise the count.
    EXPECT_EQ(shownOnDisk(server().path(QStringLiteral("in/deeper"))).size(), qsizetype(std::size(sizes)));
}

TEST_F(SftpClientTest, UploadReplacesTheTargetAndKeepsTheOldOneWhenAsked)
{
    // One row for each case; the first seven fields are set in every row, and the last three keep
    // their defaults in the rows that omit them.
    struct Row
    {
        const char* name;
        bool posixRename;
        const char* keepOldAs; // "" for none
        bool createFolders;
        bool targetExists;
        bool olderKeptCopy; // keepOldAs holds a file from before
        bool succeeds;
        // The caller believes the target absent (the new file is linked in the
        // data's flight), and can or cannot start its source again.
        bool claimedAbsent = false;
        bool rewindable = false;
        int rewinds = 0; // expected
    };
    // In "nothing to keep" the target is absent and an older kept copy exists; that copy must stay
    // untouched. In "keep in a missing folder" the upload fails because createFolders is off and
    // missing/ is never made.
    const Row rows[] = {
        {"replace", true, "", false, true, false, true},
        {"replace with plain rename", false, "", false, true, false, true},
        {"keep", true, "doc.txt.old", false, true, true, true},
        {"keep with plain rename", false, "doc.txt.old", false, true, true, true},
        {"keep in another folder", true, "kept/doc.txt", false, true, false, true},
        {"nothing to keep", true, "doc.txt.old", false, false, true, true},
        {"keep in a missing folder", true, "missing/doc.txt", false, true, false, false},
        {"keep in a folder that is made", false, "made/doc.txt", true, true, false, true},
        {"new file linked at once", true, "", false, false, false, true, true, true, 0},
        {"new file linked at once, plain rename", false, "", false, false, false, true, true, true, 0},
        {"believed new but there: sent again and replaced", true, "", false, true, false, true, true, true,
         1},
        {"believed new but there, plain rename", false, "", false, true, false, true, true, true, 1},
        {"believed new but there, no way to send again", true, "", false, true, false, false, true, false, 0},
    };
    // One session for each way of renaming, used row after row.
    std::unique_ptr<SftpClient> clients[2];
    // Each row starts from an emptied home that holds only the "kept" folder, which the "keep in
    // another folder" row needs.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(server().home()).removeRecursively();
        server().makeFolder(QStringLiteral("kept"));
        const QString keep = QString::fromLatin1(row.keepOldAs);
        if (row.targetExists)
            server().put(QStringLiteral("doc.txt"), "old content", 1500000000);
        if (row.olderKeptCopy)
            server().put(keep, "older content", 1400000000);
        // The bool indexes the array, 1 for posix-rename and 0 for plain rename; each session is
        // made on first use and then serves every later row with the same setting.
        std::unique_ptr<SftpClient>& client = clients[row.posixRename];
        if (!client) {
            SftpClient::Options with = options();
            with.usePosixRename = row.posixRename;
            client = connected(with);
        }
        // The offer must follow the option, so a session made with usePosixRename off reports no
        // posix-rename.
        EXPECT_EQ(client->offersPosixRename(), row.posixRename);

        SftpClient::Upload upload;
        upload.temporary = QStringLiteral(".doc.txt.part");
        upload.target = QStringLiteral("doc.txt");
        upload.keepOldAs = keep;
        upload.createFolders = row.createFolders;
        upload.modifiedUtc = 1700000000;
        upload.targetAbsent = row.claimedAbsent;
        // The same cursor is shared by the source and the rewind callback, so a rewind really
        // starts the data again.
        auto position = std::make_shared<qsizetype>(0);
        int rewinds = 0;
        // Gives "new content" once and then 0, like sourceOf.
        upload.source = [position](char* buffer, qint64 size) -> qint64 {
            const QByteArray data("new content");
            const qint64 n = qMin<qint64>(size, data.size() - *position);
            std::memcpy(buffer, data.constData() + *position, size_t(n));
            *position += qsizetype(n);
            return n;
        };
        // Rows without rewind leave the callback empty; rewinds is captured by reference so the
        // test can count the calls.
        if (row.rewindable)
            upload.rewind = [position, &rewinds] {
                *position = 0;
                ++rewinds;
                return true;
            };
        if (row.claimedAbsent) {
            // Checked so that the rows claiming the target is absent really take the hard-link
            // path.
            EXPECT_TRUE(client->offersHardlink()); // so the linking way is the one tried
        }
        const SftpResult sent = client->upload(upload);
        EXPECT_EQ(sent.ok, row.succeeds) << sent.error.toStdString();
        EXPECT_EQ(rewinds, row.rewinds);
        // Every row, the failing ones included, must leave the session open for the next row.
        EXPECT_TRUE(client->isOpen());

        QStringList expected;
        // doc.txt is there afterwards if the upload succeeded or if it existed before, holding new
        // or old content accordingly.
        if (row.succeeds || row.targetExists) {
            expected << QStringLiteral("doc.txt");
            EXPECT_EQ(server().read(QStringLiteral("doc.txt")), row.succeeds ? "new content" : "old content");
        }
        // The replaced file is kept with its old content and its old time of 1500000000. In the
        // "keep" row this overwrites the older kept copy.
        if (row.succeeds && row.targetExists && !keep.isEmpty()) {
            expected << keep;
            EXPECT_EQ(server().read(keep), "old content");
            EXPECT_EQ(server().modified(keep), 1500000000);
        } else if (row.olderKeptCopy) {
            expected << keep;
            EXPECT_EQ(server().read(keep), "older content");
        }
        // Nothing else: no temporary file, no stray copy.
        QStringList files;
        // Walks every file, hidden ones too, in every subfolder; folders such as "kept" and "made"
        // are not counted.
        QDirIterator it(server().home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(server().home().size() + 1);
        files.sort();
        expected.sort();
        EXPECT_EQ(files, expected);
    }
}

TEST_F(SftpClientTest, FailedSourceFailsTheUploadAndLeavesNoTemporaryFile)
{
    // A source that fails, or whose length disagrees with the promised size, must fail the upload
    // without touching the target.
    struct Row
    {
        const char* name;
        qint64 promised;   // size given to the upload
        qint64 available;  // bytes the source gives before it ends or fails
        bool readError;    // then -1 instead of the end
        const char* error; // part of the message
    };
    // The read-error rows give -1 as the size; "read error at once" fails on the very first read,
    // since 0 bytes are available.
    const Row rows[] = {
        {"read error", -1, 200 * 1024, true, "could not be read"},
        {"read error at once", -1, 0, true, "could not be read"},
        {"shorter than promised", 100 * 1024, 50 * 1024, false, "changed while it was uploaded"},
        {"longer than promised", 1000, 5000, false, "changed while it was uploaded"},
    };
    auto client = connected();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // keep.txt is written again each row, and it must still read "precious" after every failed
        // upload.
        server().put(QStringLiteral("keep.txt"), "precious", 1500000000);
        const QByteArray content = pattern(row.available, 7);
        auto position = std::make_shared<qint64>(0);
        SftpClient::Upload upload;
        upload.temporary = QStringLiteral(".keep.txt.part");
        upload.target = QStringLiteral("keep.txt");
        upload.size = row.promised;
        upload.modifiedUtc = 1700000000;
        // row and content are taken by reference, the cursor by value; once the available bytes
        // are used up, the source returns -1 in the read-error rows and 0 otherwise.
        upload.source = [&, position](char* buffer, qint64 size) -> qint64 {
            const qint64 n = qMin(size, row.available - *position);
            if (n == 0 && row.readError)
                return -1;
            std::memcpy(buffer, content.constData() + *position, size_t(n));
            *position += n;
            return n;
        };
        const SftpResult sent = client->upload(upload);
        EXPECT_FALSE(sent);
        EXPECT_TRUE(sent.error.contains(QLatin1String(row.error))) << sent.error.toStdString();
        EXPECT_EQ(server().read(QStringLiteral("keep.txt")), "precious");
        EXPECT_FALSE(QFileInfo::exists(server().path(upload.temporary)));
        // A failure of the source is no failure of the session.
        EXPECT_TRUE(client->isOpen());
    }
    // A plain request after all the failures shows the session still answers.
    SftpEntry entry;
    EXPECT_TRUE(client->stat(QStringLiteral("keep.txt"), &entry));
}

TEST_F(SftpClientTest, ListingsShowWhatIsOnDisk)
{
    server().put(QStringLiteral("plain.txt"), "abc", 1500000001);
    server().put(QStringLiteral("with space.txt"), "spaced out", 1500000002);
    // A name outside ASCII checks that names are encoded and decoded the same way on both sides.
    server().put(QStringLiteral("Ünïcødé – ✓.txt"), pattern(5000, 3), 1500000003);
    server().put(QStringLiteral("sub/inner.txt"), "inner", 1500000004);
    // The time is set after sub/inner.txt is written, because creating a file in a folder changes
    // the folder's modification time.
    server().setTime(QStringLiteral("sub"), 1500000005);
    // A relative link to plain.txt; the disk side reads it with lstat, so the listing must report
    // the link itself.
    ASSERT_TRUE(QFile::link(QStringLiteral("plain.txt"), server().path(QStringLiteral("link"))));
    // 250 entries in one folder, so the listing of "many" has to gather a large number of names.
    for (int i = 0; i < 250; ++i)
        server().put(QStringLiteral("many/file %1").arg(i), QByteArray::number(i), 1500000000 + i);

    auto client = connected();
    QList<SftpEntry> entries;
    // An empty path lists the starting folder, which is compared with the server's home.
    const SftpResult listed = client->list(QString(), &entries);
    ASSERT_TRUE(listed) << listed.error.toStdString();
    EXPECT_EQ(text(shown(entries)), text(shownOnDisk(server().home())));
    EXPECT_EQ(listed.skippedNames, 0);

    // Includes a folder that does not exist and the starting folder, so that one failure inside
    // the batch can be checked.
    const QStringList folders = {QStringLiteral("sub"), QStringLiteral("missing"), QStringLiteral("many"),
                                 QString()};
    QList<QList<SftpEntry>> all;
    QList<SftpResult> results;
    // The session result stays true even though one folder is missing; each folder's outcome is in
    // results, at the same index as in folders.
    const SftpResult session = client->listMany(folders, &all, &results);
    ASSERT_TRUE(session) << session.error.toStdString();
    ASSERT_EQ(all.size(), folders.size());
    ASSERT_EQ(results.size(), folders.size());
    for (qsizetype i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(folders[i].toStdString());
        // A missing folder gives a failed result flagged as missing, with an error naming it, and
        // an empty listing.
        if (folders[i] == QLatin1String("missing")) {
            EXPECT_FALSE(results[i]);
            EXPECT_TRUE(results[i].missing);
            EXPECT_TRUE(results[i].error.contains(QLatin1String("list missing")))
                << results[i].error.toStdString();
            EXPECT_TRUE(all[i].isEmpty());
            continue;
        }
        EXPECT_TRUE(results[i]) << results[i].error.toStdString();
        EXPECT_EQ(text(shown(all[i])), text(shownOnDisk(server().path(folders[i]))));
    }
    // Index 2 is "many".
    EXPECT_EQ(all[2].size(), 250);
    EXPECT_TRUE(client->isOpen());
}

TEST_F(SftpClientTest, StatRemoveRenameAndMakeFolders)
{
    // Every check runs with and without posix-rename, each time on a fresh home and a new session.
    for (const bool posixRename : {true, false}) {
        SCOPED_TRACE(posixRename ? "posix-rename" : "plain rename");
        QDir(server().home()).removeRecursively();
        server().put(QStringLiteral("a.txt"), "A", 1500000000);
        server().put(QStringLiteral("b.txt"), "BB", 1500000100);
        server().put(QStringLiteral("gone.txt"), "x", 1500000000);
        server().makeFolder(QStringLiteral("x"));
        server().makeFolder(QStringLiteral("empty"));
        // "to b" is a link to b.txt, and its stat must show b.txt's size and time together with
        // the link flag.
        ASSERT_TRUE(QFile::link(QStringLiteral("b.txt"), server().path(QStringLiteral("to b"))));
        SftpClient::Options with = options();
        with.usePosixRename = posixRename;
        auto client = connected(with);

        SftpEntry entry;
        ASSERT_TRUE(client->stat(QStringLiteral("b.txt"), &entry));
        EXPECT_EQ(shown({entry}), QStringList{shown(QStringLiteral("b.txt"), false, false, 2, 1500000100)});
        ASSERT_TRUE(client->stat(QStringLiteral("to b"), &entry));
        EXPECT_EQ(shown({entry}), QStringList{shown(QStringLiteral("to b"), false, true, 2, 1500000100)});
        ASSERT_TRUE(client->stat(QStringLiteral("x"), &entry));
        EXPECT_TRUE(entry.folder);
        const SftpResult missing = client->stat(QStringLiteral("nope"), &entry);
        EXPECT_FALSE(missing);
        EXPECT_TRUE(missing.missing);

        // Over an existing file.
        const SftpResult renamed = client->rename(QStringLiteral("a.txt"), QStringLiteral("b.txt"));
        EXPECT_TRUE(renamed) << renamed.error.toStdString();
        EXPECT_EQ(server().read(QStringLiteral("b.txt")), "A");
        EXPECT_FALSE(QFileInfo::exists(server().path(QStringLiteral("a.txt"))));
        const SftpResult nothing = client->rename(QStringLiteral("a.txt"), QStringLiteral("c.txt"));
        EXPECT_FALSE(nothing);
        EXPECT_TRUE(nothing.missing);
        // The whole message is compared, as it is shown to a user.
        EXPECT_EQ(nothing.error, QStringLiteral("the server refused to rename a.txt to c.txt: No such file"));

        EXPECT_TRUE(client->remove(QStringLiteral("gone.txt")));
        EXPECT_FALSE(QFileInfo::exists(server().path(QStringLiteral("gone.txt"))));
        // Removing the same file a second time must fail as missing.
        const SftpResult again = client->remove(QStringLiteral("gone.txt"));
        EXPECT_FALSE(again);
        EXPECT_TRUE(again.missing);
        EXPECT_TRUE(client->removeFolder(QStringLiteral("empty")));
        EXPECT_FALSE(QFileInfo::exists(server().path(QStringLiteral("empty"))));

        // Making folders must also succeed when every level already exists.
        for (int round = 0; round < 2; ++round) { // the second time every level exists
            const SftpResult made = client->makeFolders(QStringLiteral("x/y/z"));
            EXPECT_TRUE(made) << made.error.toStdString();
            EXPECT_TRUE(QFileInfo(server().path(QStringLiteral("x/y/z"))).isDir());
        }
        // A folder cannot be made under a file, so this must fail with the refusal message.
        const SftpResult underFile = client->makeFolders(QStringLiteral("b.txt/sub"));
        EXPECT_FALSE(underFile);
        EXPECT_TRUE(
            underFile.error.startsWith(QLatin1String("the server refused to make the folder b.txt/sub: ")))
            << underFile.error.toStdString();

        EXPECT_TRUE(client->setModified(QStringLiteral("b.txt"), 1234567890));
        EXPECT_EQ(server().modified(QStringLiteral("b.txt")), 1234567890);
        // A negative time must fail, and the session must stay open, as the next line checks.
        EXPECT_FALSE(client->setModified(QStringLiteral("b.txt"), -5));
        EXPECT_TRUE(client->isOpen());
    }
}

TEST_F(SftpClientTest, HostKeyIsTrustedAsSshTrustsIt)
{
    // A non-standard port is written in known_hosts as "[host]:port".
    const QByteArray name = QStringLiteral("[127.0.0.1]:%1").arg(server().port()).toLatin1();
    // The key is the third space-separated field of the server's known_hosts line; value returns
    // an empty array if there is no such field.
    const QByteArray rightKey = server().knownHostsLine().toLatin1().split(' ').value(2);
    const QString fingerprint = server().hostKeyFingerprint();
    struct Row
    {
        const char* name;
        QByteArray knownHosts;
        QString trustedKey;
        const char* refusal; // part of the message; nullptr when the connection is accepted
    };
    // "known for the standard port only" must be refused, because an entry without a port stands
    // for port 22 only. In "changed, though trusted" a known but different key wins over
    // trustedKey. A known key of another type counts as a changed key, not as an unknown host.
    const Row rows[] = {
        {"known", "# mine\n" + name + " ssh-ed25519 " + rightKey + '\n', QString(), nullptr},
        {"known, hashed", hashedHost(name) + " ssh-ed25519 " + rightKey + '\n', QString(), nullptr},
        {"known after lines libssh2 cannot read",
         "@cert-authority *.example ssh-ed25519 " + otherEd25519Key() +
             "\nfoo sk-ssh-ed25519@openssh.com AAAA\n" + name + " ssh-ed25519 " + rightKey + '\n',
         QString(), nullptr},
        {"unknown", QByteArray(), QString(), "is not known"},
        {"unknown but trusted", QByteArray(), fingerprint, nullptr},
        {"unknown, another key trusted", QByteArray(),
         QStringLiteral("SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), "is not known"},
        {"known for the standard port only", "127.0.0.1 ssh-ed25519 " + rightKey + '\n', QString(),
         "is not known"},
        {"changed, though trusted", name + " ssh-ed25519 " + otherEd25519Key() + '\n', fingerprint,
         "is not the one"},
        {"changed, hashed", hashedHost(name) + " ssh-ed25519 " + otherEd25519Key() + '\n', fingerprint,
         "is not the one"},
        {"known with another kind of key only", name + " ecdsa-sha2-nistp256 " + otherEcdsaKey() + '\n',
         fingerprint, "is not the one"},
    };
    // Each row writes its own known_hosts and opens a new client with that row's trusted key, and
    // every log line is kept.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeKnownHosts(row.knownHosts);
        QStringList log;
        SftpClient::Options with = options();
        with.trustedKey = row.trustedKey;
        with.log = [&](const QString& line) { log << line; };
        SftpClient client(login(), with);
        const SftpResult opened = client.open();
        // An accepted key leaves untrustedKey empty, and a listing shows the session works.
        if (!row.refusal) {
            ASSERT_TRUE(opened) << opened.error.toStdString() << "\n" << text(log);
            EXPECT_TRUE(opened.untrustedKey.isEmpty());
            QList<SftpEntry> entries;
            EXPECT_TRUE(client.list(QString(), &entries));
            continue;
        }
        EXPECT_FALSE(opened);
        EXPECT_FALSE(client.isOpen());
        EXPECT_TRUE(opened.error.contains(QLatin1String(row.refusal))) << opened.error.toStdString();
        // A refusal names the server's fingerprint in the message and in untrustedKey, so a caller
        // can ask whether to trust it.
        EXPECT_TRUE(opened.error.contains(fingerprint)) << opened.error.toStdString();
        EXPECT_EQ(opened.untrustedKey, fingerprint);
        // No log line may start with "logging in", so a refused key must stop the session before
        // it logs in.
        for (const QString& line : log)
            EXPECT_FALSE(line.startsWith(QLatin1String("logging in"))) << line.toStdString();
    }
}

TEST_F(SftpClientTest, RefusedLogInsSayWhyAndNeverShowThePassword)
{
    const QString secret = QStringLiteral("Sw0rdfish-and-chips");
    struct Row
    {
        const char* name;
        QString password;
        bool removeKey;
        const char* error;
    };
    // The second row removes the private key and, with the agent cleared in SetUp, leaves no key
    // at all.
    const Row rows[] = {
        {"password to a server that takes keys only", secret, false, "does not take passwords"},
        {"no key anywhere", QString(), true, "there is no SSH key"},
    };
    // SetUp installs the client files again before each test, so the removed key affects only the
    // row that removes it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.removeKey)
            QFile::remove(env.path(QStringLiteral("home/.ssh/id_ed25519")));
        FtpLogin withPassword = login();
        withPassword.password = row.password;
        QStringList log;
        SftpClient::Options with = options();
        with.log = [&](const QString& line) { log << line; };
        SftpClient client(withPassword, with);
        const SftpResult opened = client.open();
        EXPECT_FALSE(opened);
        EXPECT_TRUE(opened.error.contains(QLatin1String(row.error))) << opened.error.toStdString();
        EXPECT_TRUE(opened.untrustedKey.isEmpty());
        // The password must appear neither in the error nor in any log line.
        EXPECT_FALSE(opened.error.contains(secret));
        for (const QString& line : log)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
}

TEST_F(SftpClientTest, StopEndsTheSessionAndAFreshOpenWorks)
{
    // aborted is consulted through this flag, so the test can stop and restart the client between
    // steps.
    std::atomic<bool> stop{true};
    SftpClient::Options with = options();
    with.aborted = [&] { return stop.load(); };
    SftpClient client(login(), with);
    // With stop already set, open fails at once with the message "stopped".
    const SftpResult refused = client.open();
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error, QStringLiteral("stopped"));

    stop = false;
    ASSERT_TRUE(client.open());
    server().put(QStringLiteral("big.bin"), pattern(1024 * 1024, 9), 1500000000);
    // Set after the file is written and before the download, so the download is what gets stopped.
    stop = true;
    const SftpResult stopped =
        client.download(QStringLiteral("big.bin"), [](const char*, size_t) { return true; });
    EXPECT_FALSE(stopped);
    EXPECT_EQ(stopped.error, QStringLiteral("stopped"));
    // A stopped download closes the session, and the same client must be able to open again
    // afterwards.
    EXPECT_FALSE(client.isOpen());

    stop = false;
    ASSERT_TRUE(client.open());
    // The full 1 MiB must arrive after the fresh open, rebuilt from the same seed.
    EXPECT_EQ(download(client, QStringLiteral("big.bin")), pattern(1024 * 1024, 9));
}

// A server that is not an SSH server, or one that never speaks, ends the
// attempt within the time allowed.
TEST_F(SftpClientTest, SilentOrGarbledServerIsGivenUp)
{
    struct Row
    {
        const char* name;
        QByteArray says;
        bool hangsUp;
    };
    const Row rows[] = {
        {"silent", QByteArray(), false},
        {"garbage, then silence", "HTTP/1.1 400 Bad Request\r\n\r\n" + pattern(3000, 5), false},
        {"garbage, then hangs up", pattern(3000, 6), true},
        {"an SSH banner, then garbage", "SSH-2.0-Fake\r\n" + pattern(3000, 7), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A listening socket on loopback plays the server; the port stays 0 in the zeroed address,
        // so bind picks a free one.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // getsockname reads back the port that bind chose, for the client's login.
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        std::atomic<bool> done{false};
        // The fake server runs in its own thread, because open blocks this thread until it gives
        // up.
        std::thread fake([&] {
            pollfd entry = {listener, POLLIN, 0};
            // poll returns 0 on each 20 ms timeout; the loop ends on a connection, an error, or
            // when done is set.
            while (!done && ::poll(&entry, 1, 20) == 0) {
            }
            if (done)
                return;
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection < 0)
                return;
            if (!row.says.isEmpty())
                (void)::send(connection, row.says.constData(), size_t(row.says.size()), MSG_NOSIGNAL);
            // The rows that do not hang up hold the connection open and say nothing more until the
            // client has given up.
            if (!row.hangsUp)
                while (!done)
                    ::usleep(10000);
            ::close(connection);
        });
        FtpLogin fake_login = login();
        fake_login.address.port = ntohs(address.sin_port);
        SftpClient::Options with = options();
        // Short limits, so each row ends within about a second.
        with.connectMs = 300;
        with.replySeconds = 1;
        SftpClient client(fake_login, with);
        const SftpResult opened = client.open();
        // done is set only after open returns, and the thread is joined before the listener is
        // closed, so it never polls a closed socket.
        done = true;
        fake.join();
        ::close(listener);
        EXPECT_FALSE(opened);
        EXPECT_FALSE(opened.error.isEmpty());
        EXPECT_FALSE(client.isOpen());
    }
}

// --- The reply decoder, fed directly.

QByteArray u32(quint32 value)
{
    // A 4-byte big-endian number, as used in SFTP packets.
    QByteArray bytes;
    bytes.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
    return bytes;
}

QByteArray str(const QByteArray& value)
{
    // An SFTP string: its length as u32, then its bytes.
    return u32(quint32(value.size())) + value;
}

QByteArray packet(quint8 type, const QByteArray& body)
{
    // The length counts the type byte too, hence the +1; packet(Status, u32(1)) is 00 00 00 05 65
    // 00 00 00 01.
    return u32(quint32(body.size() + 1)) + char(type) + body;
}

// The SFTP reply type numbers for VERSION, STATUS, HANDLE, DATA, NAME and ATTRS.
constexpr quint8 Version = 2, Status = 101, Handle = 102, Data = 103, Name = 104, Attrs = 105;

// size, permissions (a folder), times, one extension pair
QByteArray fullAttributes()
{
    // The flags set the size, owner, permission, time and extension bits; the size is the 64-bit
    // 4096; 040755 has the folder bit; the second time, 1600000000, is the modification time.
    return u32(0x8000000f) + u32(0) + u32(4096) + u32(1) + u32(2) + u32(040755) + u32(1500000000) +
           u32(1600000000) + u32(1) + str("ext") + str("data");
}

TEST(SftpReplyDecoder, TakesWholeRepliesOneAfterAnother)
{
    const QByteArray buffer = packet(Version, u32(3) + str("posix-rename@openssh.com") + str("1")) +
                              packet(Status, u32(7) + u32(2) + str("No such file") + str("en")) +
                              packet(Status, u32(8) + u32(4)) + packet(Handle, u32(9) + str("h1")) +
                              packet(Data, u32(10) + str("bytes")) +
                              packet(Name, u32(11) + u32(2) + str("a.txt") + str("-rw a.txt") + u32(0) +
                                               str("sub") + str("drwx sub") + fullAttributes()) +
                              packet(Attrs, u32(12) + fullAttributes());
    qsizetype offset = 0;
    SftpReply reply;
    QString problem;
    QList<SftpReply> replies;
    // The loop stops at the first result that is not Complete; at the end of the buffer nothing
    // remains to take.
    while (TakeSftpReply(buffer, &offset, &reply, &problem) == SftpFrame::Complete)
        replies << reply;
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    EXPECT_EQ(offset, buffer.size());
    ASSERT_EQ(replies.size(), 7);
    EXPECT_EQ(replies[0].version, 3u);
    EXPECT_EQ(replies[0].extensions, QStringList{QStringLiteral("posix-rename@openssh.com")});
    EXPECT_EQ(replies[1].id, 7u);
    EXPECT_EQ(replies[1].status, 2u);
    EXPECT_EQ(replies[1].message, QStringLiteral("No such file"));
    EXPECT_EQ(replies[2].status, 4u);
    EXPECT_TRUE(replies[2].message.isEmpty());
    EXPECT_EQ(replies[3].handle, "h1");
    EXPECT_EQ(replies[4].data, "bytes");
    ASSERT_EQ(replies[5].names.size(), 2);
    EXPECT_EQ(replies[5].names[0].name, "a.txt");
    // With attribute flags 0 the size is -1 and there is no time.
    EXPECT_EQ(replies[5].names[0].attributes.size, -1);
    EXPECT_FALSE(replies[5].names[0].attributes.modifiedUtc);
    EXPECT_EQ(replies[5].names[1].name, "sub");
    EXPECT_TRUE(replies[5].names[1].attributes.folder);
    EXPECT_EQ(replies[6].attributes.size, 4096);
    EXPECT_EQ(replies[6].attributes.modifiedUtc, std::optional<qint64>(1600000000));
    EXPECT_TRUE(replies[6].attributes.folder);
    EXPECT_FALSE(replies[6].attributes.link);

    // Every cut short of a whole reply asks for more and takes nothing.
    const QByteArray one =
        packet(Name, u32(11) + u32(1) + str("a.txt") + str("-rw a.txt") + fullAttributes());
    // Every prefix, from 0 bytes up to one short of the whole, must leave the offset at 0.
    for (qsizetype cut = 0; cut < one.size(); ++cut) {
        qsizetype at = 0;
        EXPECT_EQ(TakeSftpReply(one.left(cut), &at, &reply, &problem), SftpFrame::Incomplete) << cut;
        EXPECT_EQ(at, 0);
    }
}

TEST(SftpReplyDecoder, RefusesBrokenReplies)
{
    struct Row
    {
        const char* name;
        QByteArray bytes;
    };
    // A length of 0 cannot hold even the type byte. Lengths inside a packet that run past its end
    // are Broken rather than Incomplete, because the whole packet is already there. Handles longer
    // than 256 bytes and the 9000-byte name exceed what is allowed.
    const Row rows[] = {
        {"empty packet", u32(0)},
        {"longer than any packet may be", u32(0x7fffffff) + QByteArray(16, 'x')},
        {"length of all ones", u32(0xffffffff)},
        {"unknown type", packet(99, u32(1))},
        {"no request number", packet(Status, QByteArray(2, '\0'))},
        {"status without a code", packet(Status, u32(1))},
        {"status message longer than the packet", packet(Status, u32(1) + u32(2) + u32(1000) + "short")},
        {"handle longer than allowed", packet(Handle, u32(1) + str(QByteArray(300, 'h')))},
        {"handle longer than the packet", packet(Handle, u32(1) + u32(50) + "h")},
        {"data longer than the packet", packet(Data, u32(1) + u32(0x10000000) + "abc")},
        {"more names than bytes", packet(Name, u32(1) + u32(0xffffffff) + str("a"))},
        {"name without attributes", packet(Name, u32(1) + u32(1) + str("a") + str("long"))},
        {"name longer than allowed",
         packet(Name, u32(1) + u32(1) + str(QByteArray(9000, 'n')) + str("") + u32(0))},
        {"attributes cut in the times", packet(Attrs, u32(1) + u32(8) + u32(5))},
        {"attributes with endless extensions", packet(Attrs, u32(1) + u32(0x80000000) + u32(0x7fffffff))},
        {"version without a number", packet(Version, QByteArray(2, '\0'))},
        {"version with a cut extension", packet(Version, u32(3) + str("name") + u32(99))},
    };
    // Each broken reply must be refused and must give a reason.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qsizetype offset = 0;
        SftpReply reply;
        QString problem;
        EXPECT_EQ(TakeSftpReply(row.bytes, &offset, &reply, &problem), SftpFrame::Broken);
        EXPECT_FALSE(problem.isEmpty());
    }
}

TEST(SftpReplyDecoder, AnyBytesEndInAnAnswer)
{
    // Random bytes, and random damage to a valid stream: the decoder answers
    // every time, and only ever moves forward.
    const QByteArray valid = packet(Name, u32(11) + u32(2) + str("a.txt") + str("-rw a.txt") +
                                              fullAttributes() + str("b") + str("") + u32(0)) +
                             packet(Status, u32(7) + u32(2) + str("No such file") + str("en")) +
                             packet(Attrs, u32(12) + fullAttributes());
    for (quint32 seed = 1; seed <= 2000; ++seed) {
        // Odd seeds give 0 to 299 random bytes; even seeds take the valid stream and damage it.
        QByteArray bytes = seed % 2 ? pattern(qsizetype(seed % 300), seed) : valid;
        if (seed % 2 == 0) {
            const QByteArray noise = pattern(4, seed);
            for (int i = 0; i < 4; ++i)
                bytes[qsizetype(quint8(noise[i])) * bytes.size() / 256] = noise[(i + 1) % 4];
        }
        qsizetype offset = 0;
        SftpReply reply;
        QString problem;
        // Only Complete continues, so each run ends on Incomplete or Broken.
        for (;;) {
            const qsizetype before = offset;
            const SftpFrame frame = TakeSftpReply(bytes, &offset, &reply, &problem);
            if (frame != SftpFrame::Complete)
                break;
            // A Complete reply that did not move the offset would repeat forever, so forward
            // progress is asserted.
            ASSERT_GT(offset, before);
            ASSERT_LE(offset, bytes.size());
        }
    }
}

} // namespace

/*
 * Tests the secret protection calls: ProtectSecret, RevealSecret, IsProtectedSecret and
 * SecretKeyFile. Each test runs in a fresh TestEnvironment with TW_SECRET_KEY_FILE cleared, so the
 * key lives at Qbrix/secret.key under the test's config home unless useKeyFile points elsewhere.
 * Protected texts start with "$tw1$" and carry no '*', '@' or line breaks; any other text reads
 * back as itself. The tests check several things: the key file is made only when something is
 * protected and only with 32 bytes and mode 0600; an unfit key file is refused; and a failed
 * reveal gives empty text plus a reason.
 */
#include "platform/SecretProtection.h"
#include "support/EnvironmentGuard.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tw;

namespace {

// The key file may be moved by the environment; each test starts from the
// default place inside its own config home and puts the old value back. These
// are the key file's tests: a desktop keyring the environment may offer is
// switched off.
class SecretTest : public ::testing::Test
{
protected:
    // qgetenv gives an empty array both for an unset variable and for one set to empty, so whether
    // it was set is recorded separately.
    SecretTest()
    {
        // The keyring stays off through m_noKeyring for the whole life of the fixture, so every
        // test goes through the key file.
        m_noKeyring.set("TW_KEYRING", "off");
        m_hadKeyFile = qEnvironmentVariableIsSet("TW_SECRET_KEY_FILE");
        m_oldKeyFile = qgetenv("TW_SECRET_KEY_FILE");
        qunsetenv("TW_SECRET_KEY_FILE");
    }
    ~SecretTest() override
    {
        // Puts back the exact earlier state: set again (even if it was empty) when it was set,
        // unset otherwise.
        if (m_hadKeyFile)
            qputenv("TW_SECRET_KEY_FILE", m_oldKeyFile);
        else
            qunsetenv("TW_SECRET_KEY_FILE");
    }
    // QFile::encodeName turns the path into the local 8-bit form the environment variable holds,
    // matching how statOf and chmod name files.
    void useKeyFile(const QString& path) { qputenv("TW_SECRET_KEY_FILE", QFile::encodeName(path)); }

    twtest::TestEnvironment m_env;

private:
    twtest::EnvironmentGuard m_noKeyring;
    bool m_hadKeyFile = false;
    QByteArray m_oldKeyFile;
};

// A failing stat is recorded as a non-fatal expectation naming the path; the zeroed struct is then
// returned, so the caller's checks on mode, size or inode fail instead of reading garbage.
struct stat statOf(const QString& path)
{
    struct stat st = {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// Non-ASCII samples built from UTF-8 bytes; they serve both as secrets and as plain texts.
const QString Cyrillic = QString::fromUtf8("\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c");
const QString Cjk = QString::fromUtf8("\xe5\xaf\x86\xe7\xa0\x81");

} // namespace

// The samples cover a one-character secret, mixed scripts with a character outside the Basic
// Multilingual Plane, the separator characters themselves, a secret already shaped like a
// protected text, and a 4096-character one.
TEST_F(SecretTest, ProtectedTextsRevealTheirSecretAndCarryNoEntrySeparators)
{
    const QString secrets[] = {"hunter2",
                               "a",
                               Cyrillic + Cjk + QString::fromUtf8("\xf0\x9f\x94\x91"),
                               "with*star@!@and\nbreak",
                               "$tw1$looks-protected",
                               QString(4096, QChar('x'))};
    for (const QString& secret : secrets) {
        const QString stored = ProtectSecret(secret);
        EXPECT_TRUE(IsProtectedSecret(stored));
        EXPECT_TRUE(stored.startsWith("$tw1$"));
        // '*', '@' and line breaks are what the test name calls entry separators, so a stored text
        // must be free of them whatever the secret holds.
        EXPECT_FALSE(stored.contains('*'));
        EXPECT_FALSE(stored.contains('@'));
        EXPECT_FALSE(stored.contains('\n') || stored.contains('\r'));
        // Short secrets such as "a" could turn up in the encoded text by chance, so only longer
        // ones are checked for appearing verbatim.
        if (secret.size() > 4) {
            EXPECT_FALSE(stored.contains(secret));
        }
        const RevealedSecret revealed = RevealSecret(stored);
        EXPECT_TRUE(revealed.ok);
        EXPECT_EQ(revealed.text, secret);
    }
    // A fresh nonce each time: equal passwords do not give equal texts.
    EXPECT_NE(ProtectSecret("same"), ProtectSecret("same"));
}

// An empty secret is stored as empty and reveals as empty. It needs no key, so no key file may
// appear.
TEST_F(SecretTest, EmptySecretStaysEmpty)
{
    EXPECT_EQ(ProtectSecret(QString()), QString());
    const RevealedSecret revealed = RevealSecret(QString());
    EXPECT_TRUE(revealed.ok);
    EXPECT_EQ(revealed.text, QString());
    EXPECT_FALSE(QFile::exists(SecretKeyFile()));
}

// Checks where the default key file lives, that it exists only after the first ProtectSecret, and
// that later calls reuse it.
TEST_F(SecretTest, KeyFileIsCreatedOnceForTheOwnerOnly)
{
    const QString keyFile = m_env.configHome() + "/Qbrix/secret.key";
    EXPECT_EQ(SecretKeyFile(), keyFile);
    EXPECT_FALSE(QFile::exists(keyFile));

    const QString first = ProtectSecret("one");
    const struct stat created = statOf(keyFile);
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so any extra bit fails the
    // check as well as group or other access.
    EXPECT_EQ(created.st_mode & 07777, 0600u);
    EXPECT_EQ(created.st_size, 32);
    const QByteArray key = twtest::TestEnvironment::readFile(keyFile);

    // Same inode and same bytes after a second call: the key is neither rewritten nor replaced by
    // a new file.
    ProtectSecret("two");
    const struct stat later = statOf(keyFile);
    EXPECT_EQ(later.st_ino, created.st_ino);
    EXPECT_EQ(twtest::TestEnvironment::readFile(keyFile), key);
    EXPECT_EQ(RevealSecret(first).text, "one");

    // No temporary file is left beside the key.
    EXPECT_EQ(QDir(m_env.configHome() + "/Qbrix").entryList(QDir::Files), QStringList{"secret.key"});
}

// With TW_SECRET_KEY_FILE set, the key goes to that path and the default place under the config
// home stays empty.
TEST_F(SecretTest, KeyFileCanBeMovedByTheEnvironment)
{
    const QString keyFile = m_env.path("elsewhere/deeper/my.key");
    useKeyFile(keyFile);
    EXPECT_EQ(SecretKeyFile(), keyFile);
    const QString stored = ProtectSecret("moved");
    EXPECT_TRUE(QFile::exists(keyFile));
    EXPECT_FALSE(QFile::exists(m_env.configHome() + "/Qbrix/secret.key"));
    EXPECT_EQ(RevealSecret(stored).text, "moved");
}

// Only an exact, case-sensitive "$tw1$" at the very start marks a protected text. A different
// number, a missing '$', a leading space or upper case all read as plain, and no key is needed to
// read them.
TEST_F(SecretTest, PlainTextsReadAsThemselvesWithoutAKey)
{
    const QString plains[] = {"",          "hunter2",  "$tw2$abc", "tw1$abc",
                              " $tw1$abc", "$TW1$abc", Cyrillic,   "p@ss*"};
    for (const QString& plain : plains) {
        EXPECT_FALSE(IsProtectedSecret(plain)) << plain.toStdString();
        const RevealedSecret revealed = RevealSecret(plain);
        EXPECT_TRUE(revealed.ok);
        EXPECT_EQ(revealed.text, plain);
    }
    EXPECT_FALSE(QFile::exists(SecretKeyFile()));
}

// Two key files stand for two users. A text made under one key must not reveal under the other,
// and revealing must never create a key.
TEST_F(SecretTest, AnotherUsersTextReadsAsUnreadable)
{
    useKeyFile(m_env.path("alice.key"));
    const QString alices = ProtectSecret("alice's password");

    useKeyFile(m_env.path("bob.key"));
    // Without a key of his own nothing is created just to fail.
    RevealedSecret revealed = RevealSecret(alices);
    // Failure gives ok false and empty text, never partly decoded text.
    EXPECT_FALSE(revealed.ok);
    EXPECT_TRUE(revealed.text.isEmpty());
    EXPECT_FALSE(QFile::exists(m_env.path("bob.key")));

    // Once Bob has a key of his own, the text still fails under it. Switching back to Alice's key
    // then reveals it again.
    ProtectSecret("bob's password");
    revealed = RevealSecret(alices);
    EXPECT_FALSE(revealed.ok);
    EXPECT_TRUE(revealed.text.isEmpty());

    useKeyFile(m_env.path("alice.key"));
    EXPECT_EQ(RevealSecret(alices).text, "alice's password");
}

// body is the part after the 5-character "$tw1$" prefix; each damaged variant below is built from
// it or from the full good text.
TEST_F(SecretTest, DamagedTextsReadAsUnreadable)
{
    const QString good = ProtectSecret("precious");
    const QString body = good.mid(5);
    QString flipped = good;
    // Swapping 'A' and 'B' at index 10 always changes that character, whatever it was.
    flipped[10] = flipped[10] == QChar('A') ? QChar('B') : QChar('A');
    QString lastFlipped = good;
    lastFlipped[good.size() - 1] = lastFlipped.back() == QChar('A') ? QChar('B') : QChar('A');

    const QString damaged[] = {
        "$tw1$",
        "$tw1$AAAA",
        flipped,
        lastFlipped,
        good.chopped(1),
        good.chopped(4),
        good + "A",
        good + "=",
        good + "*",
        "$tw1$" + body.left(10) + "@" + body.mid(11),
        "$tw1$" + QString(body).replace('A', QChar(0x0416)),
        "$tw1$" + QString(100000, QChar('A')),
        "$tw1$!!!!",
        "$tw1$" + Cjk,
    };
    // The variant that swaps 'A' for another character equals good when the body holds no 'A';
    // that case would reveal correctly, so it is skipped.
    for (const QString& text : damaged) {
        if (text == good)
            continue;
        const RevealedSecret revealed = RevealSecret(text);
        EXPECT_FALSE(revealed.ok) << text.left(80).toStdString();
        EXPECT_TRUE(revealed.text.isEmpty()) << text.left(80).toStdString();
    }
    EXPECT_EQ(RevealSecret(good).text, "precious");
}

// The five cases cover 31, 33 and 0 bytes at mode 0600, and 32 bytes with group or other read
// access (0644) or group write access (0660).
TEST_F(SecretTest, UnfitKeyFileIsRefusedAndLeftAlone)
{
    struct Case
    {
        QByteArray content;
        int mode;
    } cases[] = {
        {QByteArray(31, 'k'), 0600}, {QByteArray(33, 'k'), 0600}, {QByteArray(), 0600},
        {QByteArray(32, 'k'), 0644}, {QByteArray(32, 'k'), 0660},
    };
    useKeyFile(m_env.path("good.key"));
    const QString stored = ProtectSecret("under the good key");

    // For each unfit key: protecting throws, the message names the key file but never the secret,
    // an older text cannot be revealed through it, and the file's bytes stay as written.
    for (const Case& c : cases) {
        const QString keyFile = m_env.writeFile("unfit.key", c.content);
        ASSERT_EQ(::chmod(QFile::encodeName(keyFile).constData(), mode_t(c.mode)), 0);
        useKeyFile(keyFile);
        try {
            ProtectSecret("secret-value");
            ADD_FAILURE() << "key of " << c.content.size() << " bytes, mode " << c.mode << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(QString::fromUtf8(e.what()).contains("secret-value"));
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(keyFile));
        }
        EXPECT_FALSE(RevealSecret(stored).ok);
        EXPECT_EQ(twtest::TestEnvironment::readFile(keyFile), c.content);
    }

    // A folder where the key should be is refused too.
    QDir().mkpath(m_env.path("folder.key"));
    useKeyFile(m_env.path("folder.key"));
    EXPECT_THROW(ProtectSecret("x"), std::runtime_error);
}

// Eight forked children each protect their own text with no key present yet; the parent then
// reveals all eight texts under the one key file that remains.
TEST_F(SecretTest, ProcessesStartingTogetherShareOneKey)
{
    // Several processes find no key and create one at the same moment; whoever
    // comes second must take the first one's key instead of replacing it.
    constexpr int Children = 8;
    pid_t pids[Children];
    for (int i = 0; i < Children; ++i) {
        // A failed fork stops the test in the parent before any child count is trusted.
        pids[i] = ::fork();
        ASSERT_GE(pids[i], 0);
        if (pids[i] == 0) {
            // The child reports success only through its exit status. Exceptions are swallowed,
            // and ::_exit ends it without running destructors, atexit handlers or stdio flushes
            // copied from the parent.
            int status = 1;
            try {
                QFile out(m_env.path(QStringLiteral("child%1.txt").arg(i)));
                if (out.open(QIODevice::WriteOnly) &&
                    out.write(ProtectSecret(QStringLiteral("child %1").arg(i)).toLatin1()) > 0)
                    status = 0;
            } catch (...) {
            }
            ::_exit(status);
        }
    }
    // Every child must have exited normally with status 0, meaning its protected text was written.
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Reading each child's text in the parent only succeeds if every child used the key that is
    // now on disk, not a key it later lost to another child.
    for (int i = 0; i < Children; ++i) {
        const QByteArray stored =
            twtest::TestEnvironment::readFile(m_env.path(QStringLiteral("child%1.txt").arg(i)));
        const RevealedSecret revealed = RevealSecret(QString::fromLatin1(stored));
        EXPECT_TRUE(revealed.ok) << i;
        EXPECT_EQ(revealed.text, QStringLiteral("child %1").arg(i));
    }
    // A single key file and no leftover temporary files show that only one child's key was kept.
    EXPECT_EQ(QDir(m_env.configHome() + "/Qbrix").entryList(QDir::Files), QStringList{"secret.key"});
}

// Each case breaks the key file in one way and lists parts the reason must contain, with %1
// standing for the key file path that is used.
TEST_F(SecretTest, AnUnreadablePasswordSaysWhatIsWrongWithTheKeyFile)
{
    struct Case
    {
        const char* state;
        std::function<QString(const QString& keyFile)> arrange; // returns the key file to use
        QStringList says;
    };
    // Runs at once to point at keys/secret.key and make the text every case later tries to reveal.
    const QString stored = [&] {
        useKeyFile(m_env.path("keys/secret.key"));
        return ProtectSecret("under the first key");
    }();
    const QByteArray firstKey = twtest::TestEnvironment::readFile(m_env.path("keys/secret.key"));
    // The inner lambda captures mode by value because withMode's parameter is gone once withMode
    // returns; everything else is captured by reference.
    auto withMode = [&](int mode) {
        return [&, mode](const QString& keyFile) {
            EXPECT_EQ(::chmod(QFile::encodeName(keyFile).constData(), mode_t(mode)), 0);
            return keyFile;
        };
    };
    const QString anotherKey =
        "The password was saved with another key (by another user, on another computer, "
        "or before the key file \"%1\" was replaced)";
    const Case cases[] = {
        {"readable by everyone",
         withMode(0644),
         {"The key file \"%1\" is readable by other users (mode 0644); run chmod 600 \"%1\""}},
        {"readable by the group",
         withMode(0640),
         {"is readable by other users (mode 0640)", "chmod 600 \"%1\""}},
        {"writable by the group",
         withMode(0620),
         {"can be used by other users (mode 0620)", "chmod 600 \"%1\""}},
        {"deleted",
         [](const QString& keyFile) {
             QFile::remove(keyFile);
             return keyFile;
         },
         {"The key file \"%1\" does not exist"}},
        {"deleted, and a new key made since",
         [](const QString& keyFile) {
             QFile::remove(keyFile);
             ProtectSecret("under the new key");
             return keyFile;
         },
         {anotherKey}},
        {"replaced by another key file",
         [&](const QString& keyFile) {
             // 32 bytes at mode 0600 form a key file in good order, so the failure is blamed on a
             // different key, not on the file.
             m_env.writeFile(QStringLiteral("keys/secret.key"), QByteArray(32, 'k'));
             EXPECT_EQ(::chmod(QFile::encodeName(keyFile).constData(), 0600), 0);
             return keyFile;
         },
         {anotherKey}},
        {"too short",
         [&](const QString& keyFile) {
             m_env.writeFile(QStringLiteral("keys/secret.key"), QByteArray(12, 'k'));
             return keyFile;
         },
         {"The key file \"%1\" is 12 bytes long, not 32"}},
        {"too long",
         [&](const QString& keyFile) {
             m_env.writeFile(QStringLiteral("keys/secret.key"), firstKey + firstKey);
             return keyFile;
         },
         {"is 64 bytes long, not 32"}},
        {"a folder",
         [](const QString& keyFile) {
             QFile::remove(keyFile);
             QDir().mkpath(keyFile);
             return keyFile;
         },
         {"The key file \"%1\" is not a regular file"}},
        {"below a file instead of a folder",
         [&](const QString&) {
             // The parent path component is a regular file, so opening fails with ENOTDIR and the
             // reason carries the system's text for it.
             return m_env.writeFile(QStringLiteral("plain"), "x") + QStringLiteral("/secret.key");
         },
         {"The key file \"%1\" cannot be read: " + QString::fromLocal8Bit(std::strerror(ENOTDIR))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // Every case starts from the key the text was saved with, in good order.
        const QString keyFile = m_env.path("keys/secret.key");
        // Clears any folder the "a folder" case left at the key path before the good key is
        // written back.
        QDir(keyFile).removeRecursively();
        m_env.writeFile(QStringLiteral("keys/secret.key"), firstKey);
        ASSERT_EQ(::chmod(QFile::encodeName(keyFile).constData(), 0600), 0);
        useKeyFile(keyFile);
        ASSERT_EQ(RevealSecret(stored).text, "under the first key");
        ASSERT_TRUE(RevealSecret(stored).reason.isEmpty());

        // Runs the case's damage and takes the path it returns, which differs from the key path
        // only for the case below a file.
        const QString used = c.arrange(keyFile);
        useKeyFile(used);
        const RevealedSecret revealed = RevealSecret(stored);
        EXPECT_FALSE(revealed.ok);
        EXPECT_TRUE(revealed.text.isEmpty());
        for (const QString& part : c.says)
            EXPECT_TRUE(revealed.reason.contains(part.arg(used))) << revealed.reason.toStdString();
        // Only a key file in good order blames the key the text was saved with.
        EXPECT_EQ(revealed.reason.contains("another key"), c.says.first() == anotherKey)
            << revealed.reason.toStdString();
    }
}

// Malformed or altered texts must be reported as damaged without mentioning the key. A good text
// and a plain text give an empty reason.
TEST_F(SecretTest, ADamagedPasswordIsToldApartFromAKeyFileFault)
{
    const QString good = ProtectSecret("precious");
    // Covers an empty body, characters outside the encoding, a body too short to hold anything,
    // and a separator tacked onto a good text.
    for (const QString& text : {QString("$tw1$"), QString("$tw1$!!!!"), QString("$tw1$AAAA"), good + "*"}) {
        const RevealedSecret revealed = RevealSecret(text);
        EXPECT_FALSE(revealed.ok);
        EXPECT_TRUE(revealed.reason.contains("damaged")) << revealed.reason.toStdString();
        EXPECT_FALSE(revealed.reason.contains("key")) << revealed.reason.toStdString();
    }
    EXPECT_TRUE(RevealSecret(good).reason.isEmpty());
    EXPECT_TRUE(RevealSecret("plain").reason.isEmpty());
}

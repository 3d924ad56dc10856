/*
 * Checks that passwords go into the desktop keyring and come back from it, using a
 * KeyringTestService each test starts for itself. It also checks the protect/reveal layer on top.
 * When a keyring answers, ProtectSecret stores the secret there and returns a $twk1$ text carrying
 * the item's token. Otherwise it returns a $tw1$ text from the key-file fallback, and RevealSecret
 * reverses either form or gives a reason. The tests cover round trips of awkward secrets, each
 * situation that forces the fallback, and keyring texts that are out of reach or damaged. They
 * also cover locked or silent keyrings and use from several threads at once.
 */
#include "platform/Keyring.h"
#include "platform/SecretProtection.h"
#include "support/EnvironmentGuard.h"
#include "support/KeyringTestService.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace tw;
using twtest::KeyringTestService;
using Outcome = tw::KeyringLookup::Outcome;

namespace {

// Every test starts without any keyring: whatever the environment running the
// tests holds, only a keyring a test starts for itself is ever asked, and the
// key file of the fallback lives in the test's own config home.
class KeyringTest : public ::testing::Test
{
protected:
    // Blanking the bus address hides the outside session. Blanking TW_KEYRING and
    // TW_SECRET_KEY_FILE leaves no keyring switch and no other key file in effect.
    KeyringTest()
    {
        m_outside.set("DBUS_SESSION_BUS_ADDRESS", QByteArray());
        m_outside.set("TW_KEYRING", QByteArray());
        m_outside.set("TW_SECRET_KEY_FILE", QByteArray());
    }

    twtest::EnvironmentGuard m_outside;
    twtest::TestEnvironment m_env;
};

const QString Cyrillic = QString::fromUtf8("\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c");
const QString Cjk = QString::fromUtf8("\xe5\xaf\x86\xe7\xa0\x81");

// Secrets that stress storage: multi-byte text including a four-byte UTF-8 character, and the *, @
// and line break a stored text must never show. There are also a text that already starts with the
// keyring marker, an embedded NUL and 4096 characters.
const QString Secrets[] = {
    QStringLiteral("hunter2-and-more"),
    Cyrillic + Cjk + QString::fromUtf8("\xf0\x9f\x94\x91"),
    QStringLiteral("with*star@!@and\nbreak"),
    QStringLiteral("$twk1$0123456789abcdef0123456789abcdef"),
    QStringLiteral("nul") + QChar(0) + QStringLiteral("inside"),
    QString(4096, QChar('x')),
};

// Strips the marker, leaving the token that LookUpInKeyring and RemoveFromKeyring take.
QString tokenOf(const QString& stored)
{
    return stored.mid(KeyringSecretMarker.size());
}

// A stored text must be recognised as protected and must not contain the plain secret. It must
// also be free of *, @ and line breaks.
void expectFitForAnEntry(const QString& stored, const QString& secret)
{
    EXPECT_TRUE(IsProtectedSecret(stored)) << stored.toStdString();
    EXPECT_FALSE(stored.contains(secret)) << stored.toStdString();
    EXPECT_FALSE(stored.contains('*') || stored.contains('@')) << stored.toStdString();
    EXPECT_FALSE(stored.contains('\n') || stored.contains('\r')) << stored.toStdString();
}

} // namespace

TEST_F(KeyringTest, PasswordsAreStoredFoundAndRemovedByTheirToken)
{
    KeyringTestService keyring;
    ASSERT_TRUE(keyring.isRunning());
    ASSERT_TRUE(KeyringEnabled());

    QStringList tokens;
    for (const QString& secret : Secrets) {
        QString why;
        // Every store must give a keyring token that no earlier store returned.
        const std::optional<QString> token = StoreInKeyring(secret, &why);
        ASSERT_TRUE(token) << why.toStdString();
        EXPECT_TRUE(IsKeyringToken(*token)) << token->toStdString();
        EXPECT_FALSE(tokens.contains(*token));
        tokens << *token;
    }
    // Equal passwords get items of their own.
    EXPECT_NE(StoreInKeyring("same").value_or("a"), StoreInKeyring("same").value_or("b"));

    for (qsizetype i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE(i);
        const KeyringLookup found = LookUpInKeyring(tokens[i]);
        EXPECT_EQ(found.outcome, Outcome::Found) << found.reason.toStdString();
        EXPECT_EQ(found.secret, Secrets[i]);
        EXPECT_TRUE(found.reason.isEmpty());

        // After removal the lookup reports NotFound with an empty secret but a non-empty reason.
        EXPECT_TRUE(RemoveFromKeyring(tokens[i]));
        const KeyringLookup gone = LookUpInKeyring(tokens[i]);
        EXPECT_EQ(gone.outcome, Outcome::NotFound);
        EXPECT_TRUE(gone.secret.isEmpty());
        EXPECT_FALSE(gone.reason.isEmpty());
        // Removing one leaves the others alone.
        if (i + 1 < tokens.size()) {
            EXPECT_EQ(LookUpInKeyring(tokens[i + 1]).secret, Secrets[i + 1]);
        }
    }
    // Nothing left to remove is as good as removed.
    EXPECT_TRUE(RemoveFromKeyring(tokens.first()));
}

TEST_F(KeyringTest, PasswordsGoToTheKeyringWhereOneAnswersAndToTheKeyFileOtherwise)
{
    struct Situation
    {
        const char* name;
        // Arranges one situation and may return the service it started, which must stay alive for
        // the whole round; nullptr means no service runs.
        std::function<std::unique_ptr<KeyringTestService>(twtest::EnvironmentGuard&)> arrange;
        bool inKeyring;
    };
    // Builds an arrange that starts a service in the given keyring state.
    const auto running = [](KeyringTestService::Keyring state) {
        return [state](twtest::EnvironmentGuard&) { return std::make_unique<KeyringTestService>(state); };
    };
    const Situation situations[] = {
        {"an unlocked keyring", running(KeyringTestService::Keyring::Unlocked), true},
        {"no session bus", [](twtest::EnvironmentGuard&) { return nullptr; }, false},
        {"a bus where no keyring runs", running(KeyringTestService::Keyring::None), false},
        {"a locked keyring", running(KeyringTestService::Keyring::Locked), false},
        {"a keyring switched off",
         [](twtest::EnvironmentGuard& environment) {
             // A service runs, but TW_KEYRING=off keeps it from being asked.
             auto keyring = std::make_unique<KeyringTestService>();
             environment.set("TW_KEYRING", "off");
             return keyring;
         },
         false},
        {"a bus address where nothing listens",
         [this](twtest::EnvironmentGuard& environment) {
             // A socket path inside the test folder that nothing listens on.
             environment.set("DBUS_SESSION_BUS_ADDRESS",
                             QFile::encodeName("unix:path=" + m_env.path("no-bus-here")));
             return nullptr;
         },
         false},
        {"a keyring that does not answer",
         [](twtest::EnvironmentGuard&) {
             auto keyring = std::make_unique<KeyringTestService>();
             // The service stays up but stops answering.
             keyring->pauseKeyring();
             return keyring;
         },
         false},
    };
    for (const Situation& situation : situations) {
        SCOPED_TRACE(situation.name);
        // The key file is removed first, so each round shows whether the fallback created it.
        QFile::remove(SecretKeyFile());
        std::unique_ptr<KeyringTestService> keyring;
        twtest::EnvironmentGuard environment;
        keyring = situation.arrange(environment);
        ASSERT_TRUE(!keyring || keyring->isRunning());

        for (const QString& secret : {Secrets[0], Secrets[1], Secrets[2]}) {
            const QString stored = ProtectSecret(secret);
            EXPECT_EQ(IsKeyringSecret(stored), situation.inKeyring) << stored.toStdString();
            // The prefix tells which store was used: $twk1$ for the keyring, $tw1$ for the
            // fallback.
            EXPECT_TRUE(stored.startsWith(situation.inKeyring ? "$twk1$" : "$tw1$")) << stored.toStdString();
            expectFitForAnEntry(stored, secret);
            const RevealedSecret revealed = RevealSecret(stored);
            EXPECT_TRUE(revealed.ok) << revealed.reason.toStdString();
            EXPECT_EQ(revealed.text, secret);
        }
        // The keyring needs no key file; the fallback makes one.
        EXPECT_EQ(QFile::exists(SecretKeyFile()), !situation.inKeyring);
    }
}

TEST_F(KeyringTest, AKeyringPasswordOutOfReachReadsAsEmptyAndSaysWhy)
{
    struct Case
    {
        const char* name;
        std::function<void(KeyringTestService&, twtest::EnvironmentGuard&, const QString& token)> arrange;
        QString says;
        // Whether the password is back once the keyring is unlocked again.
        bool stillKept;
    };
    // Every out-of-reach message starts with this text and ends with the keyring's own reason.
    const QString doesNotAnswer = "The password is kept in the desktop keyring, which does not answer: ";
    const QString noLongerHolds =
        "The password is kept in the desktop keyring, which no longer holds it: enter "
        "it again in the server dialog";
    const Case cases[] = {
        {"its item was removed",
         [](KeyringTestService&, twtest::EnvironmentGuard&, const QString& token) {
             EXPECT_TRUE(RemoveFromKeyring(token));
         },
         noLongerHolds, false},
        {"another keyring, as on another computer",
         [](KeyringTestService& keyring, twtest::EnvironmentGuard&, const QString&) {
             ASSERT_TRUE(keyring.replaceKeyring());
         },
         noLongerHolds, false},
        {"the keyring has ended",
         [](KeyringTestService& keyring, twtest::EnvironmentGuard&, const QString&) {
             keyring.stopKeyring();
         },
         doesNotAnswer + "no keyring runs in this session", true},
        {"the keyring is locked",
         [](KeyringTestService& keyring, twtest::EnvironmentGuard&, const QString&) {
             ASSERT_TRUE(keyring.restartKeyring(KeyringTestService::Keyring::Locked));
         },
         doesNotAnswer + "it is locked", true},
        {"no session bus",
         [](KeyringTestService&, twtest::EnvironmentGuard& environment, const QString&) {
             environment.set("DBUS_SESSION_BUS_ADDRESS", QByteArray());
         },
         doesNotAnswer + "there is no desktop session here (DBUS_SESSION_BUS_ADDRESS is not set)", true},
        {"the keyring switched off",
         [](KeyringTestService&, twtest::EnvironmentGuard& environment, const QString&) {
             environment.set("TW_KEYRING", "off");
         },
         doesNotAnswer + "it is switched off (TW_KEYRING=off)", true},
    };
    const QString password = "out of reach";
    // Each case starts a fresh service and proves a working round trip before breaking it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyringTestService keyring;
        ASSERT_TRUE(keyring.isRunning());
        const QString stored = ProtectSecret(password);
        ASSERT_TRUE(IsKeyringSecret(stored)) << stored.toStdString();
        ASSERT_EQ(RevealSecret(stored).text, password);
        {
            // The inner block confines the guard to the failing reveal, so the restart below sees
            // the environment as it was.
            twtest::EnvironmentGuard environment;
            c.arrange(keyring, environment, tokenOf(stored));
            const RevealedSecret revealed = RevealSecret(stored);
            EXPECT_FALSE(revealed.ok);
            EXPECT_TRUE(revealed.text.isEmpty());
            EXPECT_EQ(revealed.reason, c.says);
            // The reason must never leak the password itself.
            EXPECT_FALSE(revealed.reason.contains(password));
        }
        // Out of reach is not lost: the item comes back with the keyring.
        ASSERT_TRUE(keyring.restartKeyring(KeyringTestService::Keyring::Unlocked));
        const RevealedSecret again = RevealSecret(stored);
        // A removed item or a replaced keyring stays gone. An ended, locked, bus-less or
        // switched-off keyring brings the item back.
        EXPECT_EQ(again.ok, c.stillKept) << again.reason.toStdString();
        EXPECT_EQ(again.text, c.stillKept ? password : QString());
    }
}

TEST_F(KeyringTest, ALockedKeyringIsNeitherUnlockedNorWaitedForAndTheKeyFileTakesOver)
{
    KeyringTestService keyring;
    ASSERT_TRUE(keyring.isRunning());
    const QString kept = ProtectSecret("kept while unlocked");
    ASSERT_TRUE(IsKeyringSecret(kept));

    ASSERT_TRUE(keyring.restartKeyring(KeyringTestService::Keyring::Locked));
    // Each of these would need the user to unlock it: none asks.
    QString why;
    // Store, lookup and removal each refuse at once, with "it is locked" as the reason.
    EXPECT_FALSE(StoreInKeyring("while locked", &why));
    EXPECT_EQ(why, "it is locked");
    const KeyringLookup lookup = LookUpInKeyring(tokenOf(kept));
    EXPECT_EQ(lookup.outcome, Outcome::Unavailable);
    EXPECT_EQ(lookup.reason, "it is locked");
    EXPECT_TRUE(lookup.secret.isEmpty());
    EXPECT_FALSE(RemoveFromKeyring(tokenOf(kept)));

    // ProtectSecret falls back to the key file instead.
    const QString fallback = ProtectSecret("while locked");
    EXPECT_TRUE(fallback.startsWith("$tw1$")) << fallback.toStdString();
    EXPECT_EQ(RevealSecret(fallback).text, "while locked");

    // The refused removal left the item alone.
    ASSERT_TRUE(keyring.restartKeyring(KeyringTestService::Keyring::Unlocked));
    EXPECT_EQ(RevealSecret(kept).text, "kept while unlocked");
}

TEST_F(KeyringTest, AKeyringThatDidNotAnswerIsLeftAloneForAWhile)
{
    KeyringTestService keyring;
    ASSERT_TRUE(keyring.isRunning());
    const QString stored = ProtectSecret("asked while it answered");
    ASSERT_TRUE(IsKeyringSecret(stored));

    // The service stays up but stops answering.
    keyring.pauseKeyring();
    // Only the first call waits out the 5-second limit.
    const QString waitedOnce = "it did not answer within 5 seconds";
    QString why;
    EXPECT_FALSE(StoreInKeyring("while it is silent", &why));
    EXPECT_EQ(why, waitedOnce);
    // Later calls do not wait again, so a run over many servers waits once.
    const RevealedSecret revealed = RevealSecret(stored);
    EXPECT_FALSE(revealed.ok);
    EXPECT_EQ(revealed.reason,
              "The password is kept in the desktop keyring, which does not answer: " + waitedOnce);
    EXPECT_TRUE(ProtectSecret("while it is silent").startsWith("$tw1$"));
    keyring.resumeKeyring();
    // Even after the service resumes, the lookup repeats the remembered reason rather than asking
    // again.
    EXPECT_EQ(LookUpInKeyring(tokenOf(stored)).reason, waitedOnce);

    // Another session's keyring is asked at once.
    KeyringTestService another;
    ASSERT_TRUE(another.isRunning());
    // A fresh service is asked at once and gets the secret.
    EXPECT_TRUE(IsKeyringSecret(ProtectSecret("in another session")));
}

TEST_F(KeyringTest, GarbageAfterTheKeyringMarkerIsRefusedCleanly)
{
    KeyringTestService keyring;
    ASSERT_TRUE(keyring.isRunning());
    const QString good = ProtectSecret("precious");
    ASSERT_TRUE(IsKeyringSecret(good));
    const QString token = tokenOf(good);
    QString lastChanged = token;
    // A token that differs only in its last character: well formed, but stored by nobody.
    lastChanged.back() = lastChanged.back() == QChar('0') ? QChar('1') : QChar('0');
    // Another item, which a text holding both tokens must not find either.
    const QString other = ProtectSecret("also precious");
    ASSERT_TRUE(IsKeyringSecret(other));

    // Every text is refused as damaged without touching a stored item. The list covers an empty
    // token, one character short or extra, upper case, a 'g' in place of one character, and * or @
    // or a line break. It also covers a leading blank, multi-byte or overlong text, a second
    // marker, and two tokens run together.
    const QString damaged[] = {
        "$twk1$",
        "$twk1$" + token.chopped(1),
        good + "0",
        "$twk1$" + token.toUpper(),
        "$twk1$" + token.left(10) + "g" + token.mid(11),
        good + "*",
        "$twk1$" + token.left(10) + "@" + token.mid(11),
        good + "\n",
        "$twk1$ " + token,
        "$twk1$" + Cjk,
        "$twk1$" + QString(100000, QChar('a')),
        "$twk1$$tw1$" + token,
        "$twk1$" + token + tokenOf(other),
    };
    for (const QString& text : damaged) {
        SCOPED_TRACE(text.left(80).toStdString());
        EXPECT_TRUE(IsProtectedSecret(text));
        EXPECT_TRUE(IsKeyringSecret(text));
        const RevealedSecret revealed = RevealSecret(text);
        EXPECT_FALSE(revealed.ok);
        EXPECT_TRUE(revealed.text.isEmpty());
        EXPECT_EQ(revealed.reason, "The saved password is damaged; enter it again");
        // mid(6) strips the six characters of $twk1$. The bare remainder finds nothing and removes
        // nothing.
        EXPECT_EQ(LookUpInKeyring(text.mid(6)).outcome, Outcome::NotFound);
        EXPECT_FALSE(RemoveFromKeyring(text.mid(6)));
    }
    // A well-formed token nobody stored is no damage: the keyring just lacks it.
    const RevealedSecret missing = RevealSecret("$twk1$" + lastChanged);
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.reason.contains("no longer holds it")) << missing.reason.toStdString();
    // None of it touched the items.
    EXPECT_EQ(RevealSecret(good).text, "precious");
    EXPECT_EQ(RevealSecret(other).text, "also precious");
}

TEST_F(KeyringTest, ThreadsUseTheKeyringAtTheSameTime)
{
    KeyringTestService keyring;
    ASSERT_TRUE(keyring.isRunning());
    // Six threads each run four rounds of store, reveal, remove and lookup against one service.
    constexpr int Threads = 6;
    constexpr int Rounds = 4;
    // Each thread writes only its own slot, so problems gather without locks and are read only
    // after every join.
    struct Result
    {
        QStringList problems;
    } results[Threads];
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &results] {
            for (int round = 0; round < Rounds; ++round) {
                const QString secret = QStringLiteral("thread %1 round %2").arg(t).arg(round);
                const QString stored = ProtectSecret(secret);
                // A store that fell back to the key file is a problem; that round skips to the
                // next.
                if (!IsKeyringSecret(stored)) {
                    results[t].problems << "not in the keyring: " + stored;
                    continue;
                }
                const RevealedSecret revealed = RevealSecret(stored);
                if (revealed.text != secret)
                    results[t].problems << "read back as \"" + revealed.text + "\": " + revealed.reason;
                // A removal that fails, or leaves the item findable afterwards, also counts as a
                // problem.
                if (!RemoveFromKeyring(tokenOf(stored)) ||
                    LookUpInKeyring(tokenOf(stored)).outcome != Outcome::NotFound)
                    results[t].problems << "not removed: " + stored;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < Threads; ++t)
        EXPECT_TRUE(results[t].problems.isEmpty())
            << t << ": " << results[t].problems.join("; ").toStdString();
}

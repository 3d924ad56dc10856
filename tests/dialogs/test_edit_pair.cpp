/*
 * Drives the edit-pair command against a selected row through a scripted prompter. Each side is
 * asked for again through the type dialog and then the folder browser or the server dialog, and
 * the new entries replace the old ones in the same place. typeStep and serverStep queue handlers
 * that record how each dialog opened before they answer. everything() takes a snapshot of the
 * lists, rows and stored settings, so a refused or cancelled edit can be shown to change none of
 * them. Other tests cover a server side with a protected password, an excepted row, a run with
 * nothing selected, and a disabled test that saves a picture of the server dialog.
 */
#include "dialogs/DialogTestSupport.h"

#include "folders/gui/CAddFtp.h"
#include "folders/gui/CWhatFolderType.h"
#include "folders/gui/EditPairCommand.h"
#include "platform/SecretProtection.h"

#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>

using namespace tw;
using twtest::OnDialog;
using twtest::Press;

namespace {

class EditPairTest : public twtest::DialogTest
{
protected:
    // Every run uses the same option string, so the row texts stay comparable across tests.
    void run() { EditPairCommand(state(), QStringLiteral("1011010000"), ui()).Run(); }

    // Queues the folder type dialog: records how it opened, then answers
    // with type, or cancels.
    void typeStep(int type, bool ok = true)
    {
        prompter.dialogs.push_back(OnDialog<CWhatFolderType>([type, ok, this](CWhatFolderType& d) {
            // Recorded before the answer, so it shows the type the side opened as.
            presetTypes << d.SelectedType();
            exceptedVisible << !d.ExceptedRadio()->isHidden();
            if (!ok)
                return Press(d, d.CancelButton());
            // Indexed by type: 0 is local, 1 is server and 2 is excepted.
            QRadioButton* radios[] = {d.LocalRadio(), d.FtpRadio(), d.ExceptedRadio()};
            radios[type]->setChecked(true);
            return Press(d, d.OkButton());
        }));
    }

    // Queues the server dialog: records the fields it opened with, then
    // changes the password only.
    void serverStep(const QString& newPassword)
    {
        prompter.dialogs.push_back(OnDialog<CAddFtp>([newPassword, this](CAddFtp& d) {
            // User, password and folder as the dialog opened. The checks expect the password here
            // in plain text.
            shownServer = {d.UserEdit()->text(), d.PasswordEdit()->text(), d.FolderEdit()->text()};
            // Only the password changes; the other fields keep the values they opened with.
            d.PasswordEdit()->setText(newPassword);
            return Press(d, d.OkButton());
        }));
    }

    QString folder(const QString& name)
    {
        const QString path = env.path(name);
        QDir().mkpath(path);
        return path;
    }

    // What the command may change, to show that a refused or cancelled edit
    // left all of it alone.
    QStringList everything() const
    {
        // Each list is joined with | into one string, so a single comparison covers lists, rows
        // and settings.
        return QStringList{folders1.join(QLatin1Char('|')),     folders2.join(QLatin1Char('|')),
                           exceptions.join(QLatin1Char('|')),   rowTexts(0).join(QLatin1Char('|')),
                           rowTexts(1).join(QLatin1Char('|')),  setting(QStringLiteral("Folders1")),
                           setting(QStringLiteral("Folders2")), setting(QStringLiteral("Exceptions"))};
    }

    QList<int> presetTypes;
    QList<bool> exceptedVisible;
    QStringList shownServer;
};

TEST_F(EditPairTest, BothSidesOfALocalPairChangeInPlaceAndTheMasterSideStays)
{
    const QString old1 = folder(QStringLiteral("old1"));
    const QString new1 = folder(QStringLiteral("new1"));
    const QString new2 = folder(QStringLiteral("new2"));
    // The second side of row 1 carries a (MASTER) prefix and names folders that do not exist.
    load({QStringLiteral("/p/a/..."), old1 + QStringLiteral("/...")},
         {QStringLiteral("/p/b/..."), QStringLiteral("(MASTER) /gone/sub/...")},
         {QStringLiteral("/p/skip/...")});
    // Selects row 1, the second pair, whose sides are then edited.
    select(1);
    typeStep(CWhatFolderType::LocalFolder);
    prompter.folders.push_back(new1);
    typeStep(CWhatFolderType::LocalFolder);
    prompter.folders.push_back(new2);

    run();

    EXPECT_EQ(folders1, (QStringList{QStringLiteral("/p/a/..."), new1 + QStringLiteral("/...")}));
    // The new second side keeps the (MASTER) prefix in front of the new folder.
    EXPECT_EQ(folders2, (QStringList{QStringLiteral("/p/b/..."),
                                     QStringLiteral("(MASTER) ") + new2 + QStringLiteral("/...")}));
    EXPECT_EQ(setting(QStringLiteral("Folders1")), JoinEntries(folders1));
    EXPECT_EQ(setting(QStringLiteral("Folders2")), JoinEntries(folders2));
    EXPECT_EQ(setting(QStringLiteral("Exceptions")), QStringLiteral("/p/skip/...*"));
    // Same row, same place; the other rows untouched.
    EXPECT_EQ(rowTexts(0), (QStringList{QStringLiteral("/p/a/..."), new1 + QStringLiteral("/..."),
                                        exceptedRow(QStringLiteral("/p/skip/..."))}));
    EXPECT_EQ(rowTexts(1).value(1), QStringLiteral("(MASTER) ") + new2 + QStringLiteral("/..."));
    // The tooltip of column 0 holds the full first-side entry.
    EXPECT_EQ(list.topLevelItem(1)->toolTip(0), new1 + QStringLiteral("/..."));
    // Each side opened as what it is, without the excepted choice; the
    // browser opened at the side's folder, or the nearest one above that
    // exists.
    EXPECT_EQ(presetTypes, (QList<int>{CWhatFolderType::LocalFolder, CWhatFolderType::LocalFolder}));
    EXPECT_EQ(exceptedVisible, (QList<bool>{false, false}));
    // Four prompts in order: type, browser, type, browser. The second browser starts at / because
    // neither /gone/sub nor /gone exists.
    ASSERT_EQ(prompter.asked.size(), 4u);
    EXPECT_EQ(prompter.asked[1].text, old1);
    EXPECT_EQ(prompter.asked[3].text, QStringLiteral("/"));
    EXPECT_TRUE(prompter.messageTexts().isEmpty());
}

TEST_F(EditPairTest, ACancelOrARefusedPairAtAnyStepChangesNothing)
{
    const QString other = folder(QStringLiteral("other"));
    const QString inside = folder(QStringLiteral("other/inside"));
    // overlapMessage marks the one case that must show the text 825 refusal instead of staying
    // silent.
    struct Row
    {
        const char* name;
        std::function<void()> script;
        bool overlapMessage;
    };
    const std::vector<Row> rows = {
        {"first type dialog cancelled", [this] { typeStep(0, false); }, false},
        {"first folder browser cancelled",
         [this] {
             typeStep(0);
             prompter.folders.push_back(std::nullopt);
         },
         false},
        {"second type dialog cancelled",
         [this, other] {
             typeStep(0);
             prompter.folders.push_back(other);
             typeStep(0, false);
         },
         false},
        {"second side inside the first",
         [this, other, inside] {
             typeStep(0);
             prompter.folders.push_back(other);
             typeStep(0);
             prompter.folders.push_back(inside);
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Reloaded for each row, so every script starts from the same single pair.
        load({QStringLiteral("/p/a/...")}, {QStringLiteral("/p/b/...")}, {});
        select(0);
        // Clears the prompts left by load and the previous row, so only this run's prompts remain.
        prompter.asked.clear();
        const QStringList before = everything();
        row.script();

        run();

        EXPECT_EQ(everything(), before);
        EXPECT_EQ(prompter.messageTexts().size(), row.overlapMessage ? 1 : 0);
        if (row.overlapMessage) {
            EXPECT_TRUE(prompter.messageTexts().value(0).startsWith(text(825)));
        }
        EXPECT_TRUE(prompter.dialogs.empty());
        EXPECT_TRUE(prompter.folders.empty());
    }
}

TEST_F(EditPairTest, AServerSideOpensFilledInAndKeepsItsPasswordProtected)
{
    // The stored server side is built with a protected password, as the command would store it.
    const QString entry =
        FormatFtpEntry(QStringLiteral("ftp://host.example:2121"), QStringLiteral("anna"),
                       ProtectSecret(QStringLiteral("pa$$ word")), QStringLiteral("up/sub"));
    const QString local = folder(QStringLiteral("local"));
    load({local + QStringLiteral("/...")}, {entry}, {});
    select(0);
    typeStep(CWhatFolderType::LocalFolder);
    // The first side is given back unchanged, so only the server side differs afterwards.
    prompter.folders.push_back(local);
    typeStep(CWhatFolderType::FtpFolder);
    serverStep(QStringLiteral("new secret"));

    run();

    EXPECT_EQ(presetTypes, (QList<int>{CWhatFolderType::LocalFolder, CWhatFolderType::FtpFolder}));
    EXPECT_EQ(shownServer,
              (QStringList{QStringLiteral("anna"), QStringLiteral("pa$$ word"), QStringLiteral("up/sub")}));
    ASSERT_EQ(folders2.size(), 1);
    const FtpEntry edited = ParseFtpEntry(folders2[0]);
    // The server keeps its port, and the user and folder keep their old values.
    EXPECT_EQ(edited.Server, QStringLiteral("host.example:2121"));
    EXPECT_EQ(edited.User, QStringLiteral("anna"));
    EXPECT_EQ(edited.Folder, QStringLiteral("up/sub"));
    EXPECT_TRUE(IsProtectedSecret(edited.Password));
    EXPECT_EQ(RevealSecret(edited.Password).text, QStringLiteral("new secret"));
    EXPECT_EQ(setting(QStringLiteral("Folders2")), JoinEntries(folders2));
    EXPECT_FALSE(configBytes().contains("new secret"));
    // The row text never shows the password.
    EXPECT_FALSE(rowTexts(1).value(0).contains(QStringLiteral("secret")));
}

TEST_F(EditPairTest, AnExceptedFolderIsChosenAgainAndNothingSelectedIsSaid)
{
    const QString skip = folder(QStringLiteral("skip"));
    const QString instead = folder(QStringLiteral("instead"));
    load({QStringLiteral("/p/a/...")}, {QStringLiteral("/p/b/...")}, {skip + QStringLiteral("/...")});

    // With no row selected, the command shows text 1022 and asks nothing else.
    run(); // nothing selected
    EXPECT_EQ(prompter.messageTexts(), QStringList{text(1022)});

    // Row 1 is the excepted row, listed after the one pair.
    select(1);
    // No type dialog is queued, because an excepted row goes straight to the browser.
    prompter.folders.push_back(instead);
    run();

    EXPECT_EQ(exceptions, QStringList{instead + QStringLiteral("/...")});
    EXPECT_EQ(setting(QStringLiteral("Exceptions")), JoinEntries(exceptions));
    EXPECT_EQ(rowTexts(0).value(1), exceptedRow(instead + QStringLiteral("/...")));
    EXPECT_EQ(list.topLevelItem(1)->toolTip(0), instead + QStringLiteral("/..."));
    // The browser opened at the excepted folder being replaced.
    EXPECT_EQ(prompter.asked.back().text, skip);
    EXPECT_EQ(folders1, QStringList{QStringLiteral("/p/a/...")});
}

// Writes docs/edit-pair.png (or the file TW_EDIT_PAIR_PNG names) for the guide:
// the server dialog as Edit Folder Pair opens it for a pair's server side.
// Run it by name after the dialog changes:
//
//   QT_QPA_PLATFORM=offscreen build/tests/test_edit_pair
//       --gtest_also_run_disabled_tests --gtest_filter='*Picture*'   (one line)
TEST_F(EditPairTest, DISABLED_Picture)
{
    load({QStringLiteral("/home/anna/Projects/website/...")},
         {FormatFtpEntry(QStringLiteral("ftp://ftp.example.com"), QStringLiteral("anna"),
                         ProtectSecret(QStringLiteral("not the real one")), QStringLiteral("public_html"))},
         {});
    select(0);
    typeStep(CWhatFolderType::LocalFolder);
    prompter.folders.push_back(QStringLiteral("/home/anna/Projects/website"));
    typeStep(CWhatFolderType::FtpFolder);
    // The environment variable, when set, overrides the default output path.
    QString path = qEnvironmentVariable("TW_EDIT_PAIR_PNG");
    if (path.isEmpty())
        path = QStringLiteral(TW_TEST_SOURCE_DIR "/docs/edit-pair.png");
    bool saved = false;
    // Captures by reference so that the saved flag and the path reach the handler.
    prompter.dialogs.push_back(OnDialog<CAddFtp>([&](CAddFtp& d) {
        // The dialog is shown and events are processed so it is laid out before grab takes the
        // picture.
        d.show();
        QCoreApplication::processEvents();
        saved = d.grab().save(path, "PNG");
        // Cancels, so the run changes nothing.
        return Press(d, d.CancelButton());
    }));

    run();

    EXPECT_TRUE(saved) << path.toStdString();
}

} // namespace

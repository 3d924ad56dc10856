/*
 * Drives the add-folder command end to end through a scripted prompter: each test queues answers
 * for the folder type dialog, the folder browser and the server dialog, then runs the command and
 * checks both folder lists, the exceptions, the list rows and the stored settings. The step
 * helpers push handlers onto prompter.dialogs and paths onto prompter.folders, so the queue order
 * must match the order in which the command asks. Each handler also records what its dialog showed
 * on opening, such as the preset type, the upper text, whether the excepted choice was visible and
 * the server fields. Cancelled or refused pairs must leave the lists, the rows and the config
 * bytes exactly as they were.
 */
#include "dialogs/DialogTestSupport.h"

#include "folders/gui/AddFolderCommand.h"
#include "folders/gui/CAddFtp.h"
#include "folders/gui/CWhatFolderType.h"
#include "platform/SecretProtection.h"

#include <QDir>
#include <QLineEdit>
#include <QRadioButton>

using namespace tw;
using twtest::OnDialog;
using twtest::Press;

namespace {

// Adds to the shared dialog fixture a record of what each queued dialog looked like when it
// opened, so tests can check presets and texts after the command has finished.
class AddFolderTest : public twtest::DialogTest
{
protected:
    AddFolderTest() { QDir().mkpath(env.path(QStringLiteral("a"))); }

    // Each call runs one whole command and consumes queued answers from the front. The callback
    // only counts calls in shown, which the local-pair test expects to stay at zero. The
    // shortening test passes 1100000000 instead of the default to turn full paths off.
    void run(const QString& options = QStringLiteral("1011010000"))
    {
        AddFolderCommand(state(), options, ui(), [this] { ++shown; }).Run();
    }

    // Queues the folder type dialog, answered with type (or cancelled).
    void typeStep(int type, bool ok = true)
    {
        // type and ok are captured by value so each queued step keeps its own answer. The state is
        // recorded before any radio is touched, so seenTypes holds the preset the dialog opened
        // with, not the answer given.
        prompter.dialogs.push_back(OnDialog<CWhatFolderType>([type, ok, this](CWhatFolderType& d) {
            seenTypes << d.SelectedType();
            upperTexts << d.UpperText();
            exceptedVisible << !d.ExceptedRadio()->isHidden();
            if (!ok)
                return Press(d, d.CancelButton());
            // The array is indexed by type, so type must be 0, 1 or 2, in the order local, server,
            // excepted. The cancel cases below pass the bare numbers on that basis.
            QRadioButton* radios[] = {d.LocalRadio(), d.FtpRadio(), d.ExceptedRadio()};
            radios[type]->setChecked(true);
            return Press(d, d.OkButton());
        }));
    }

    // Queues the FTP server dialog, filled with the fields (or cancelled).
    void ftpStep(const QStringList& fields, bool ok = true)
    {
        prompter.dialogs.push_back(OnDialog<CAddFtp>([fields, ok, this](CAddFtp& d) {
            // Taken before the fields are overwritten, so a second showing can be checked for
            // values carried over from the first.
            shownFtpFields << QStringList{d.ServerEdit()->text(), d.UserEdit()->text(),
                                          d.PasswordEdit()->text(), d.FolderEdit()->text()};
            if (!ok)
                return Press(d, d.CancelButton());
            // QStringList::value gives an empty string past the end, so a short list leaves the
            // remaining fields empty.
            d.ServerEdit()->setText(fields.value(0));
            d.UserEdit()->setText(fields.value(1));
            d.PasswordEdit()->setText(fields.value(2));
            d.FolderEdit()->setText(fields.value(3));
            return Press(d, d.OkButton());
        }));
    }

    // Creates the folder and any missing parents, so the browser answer names a real directory
    // even when the name holds a star, a line break or a subpath.
    QString folder(const QString& name)
    {
        const QString path = env.path(name);
        QDir().mkpath(path);
        return path;
    }

    // Number of times the command called the callback passed in run.
    int shown = 0;
    QList<int> seenTypes;
    QStringList upperTexts;
    QList<bool> exceptedVisible;
    // Server, user, password and folder as each server dialog opened, one list per showing.
    QList<QStringList> shownFtpFields;
};

TEST_F(AddFolderTest, LocalPairGoesAfterExceptedRowsAndIntoBothStoredLists)
{
    // The arguments are the first list, the second list and the exceptions, in that order, as the
    // checks below bear out.
    load({QStringLiteral("/p/one/...")}, {QStringLiteral("/p/two/...")}, {QStringLiteral("/p/skip/...")});
    const QString first = folder(QStringLiteral("first"));
    const QString second = folder(QStringLiteral("second"));
    typeStep(CWhatFolderType::LocalFolder);
    prompter.folders.push_back(first);
    typeStep(CWhatFolderType::LocalFolder);
    prompter.folders.push_back(second);

    run();

    // Each chosen folder is stored with /... appended, after the entries already present.
    EXPECT_EQ(folders1, (QStringList{QStringLiteral("/p/one/..."), first + QStringLiteral("/...")}));
    EXPECT_EQ(folders2, (QStringList{QStringLiteral("/p/two/..."), second + QStringLiteral("/...")}));
    EXPECT_EQ(setting(QStringLiteral("Folders1")), JoinEntries(folders1));
    EXPECT_EQ(setting(QStringLiteral("Folders2")), JoinEntries(folders2));
    // A single stored entry ends with *, so /p/skip/... is written as /p/skip/...*.
    EXPECT_EQ(setting(QStringLiteral("Exceptions")), QStringLiteral("/p/skip/...*"));
    // In column 0 the new pair's row goes after the excepted row, not between the existing pair
    // and it.
    EXPECT_EQ(rowTexts(0),
              (QStringList{QStringLiteral("/p/one/..."), exceptedRow(QStringLiteral("/p/skip/...")),
                           first + QStringLiteral("/...")}));
    EXPECT_EQ(rowTexts(1).last(), second + QStringLiteral("/..."));
    // Both showings of the type dialog: step texts, the excepted choice only first,
    // and the second preset to the first choice.
    EXPECT_EQ(upperTexts, (QStringList{text(85), text(100)}));
    EXPECT_EQ(exceptedVisible, (QList<bool>{true, false}));
    EXPECT_EQ(seenTypes, (QList<int>{0, 0}));
    // asked[0] is the type dialog and asked[1] is the folder browser of the first side.
    EXPECT_EQ(prompter.asked[1].kind, QStringLiteral("folder"));
    EXPECT_EQ(prompter.asked[1].caption, text(95));
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(prompter.messageTexts().isEmpty());
}

TEST_F(AddFolderTest, FtpPairStoresProtectedPasswordsAndTheSecondShowingKeepsTheFirstValues)
{
    typeStep(CWhatFolderType::FtpFolder);
    ftpStep({QStringLiteral("ftp://host.example"), QStringLiteral("anna"), QStringLiteral("pa$$ word"),
             QStringLiteral("up/sub")});
    typeStep(CWhatFolderType::FtpFolder);
    ftpStep({QStringLiteral("ftp://other.example:2121"), QStringLiteral("bert"), QStringLiteral("second"),
             QString()});

    run();

    ASSERT_EQ(folders1.size(), 1);
    ASSERT_EQ(folders2.size(), 1);
    // The first showing opens on type 0. The second opens on 1, the server choice made in the
    // first step.
    EXPECT_EQ(seenTypes, (QList<int>{0, 1}));
    ASSERT_EQ(shownFtpFields.size(), 2);
    // The first server dialog opens with all four fields empty.
    EXPECT_EQ(shownFtpFields[0], QStringList(4, QString()));
    // The server field shows the host; the protocol list holds the scheme.
    EXPECT_EQ(shownFtpFields[1], (QStringList{QStringLiteral("host.example"), QStringLiteral("anna"),
                                              QStringLiteral("pa$$ word"), QStringLiteral("up/sub")}));

    // ParseFtpEntry splits the stored entry back into its fields. The password field holds the
    // protected form, and only RevealSecret gives back the typed text.
    const FtpEntry one = ParseFtpEntry(folders1[0]);
    EXPECT_EQ(one.Server, QStringLiteral("host.example"));
    EXPECT_EQ(one.User, QStringLiteral("anna"));
    EXPECT_EQ(one.Folder, QStringLiteral("up/sub"));
    EXPECT_TRUE(IsProtectedSecret(one.Password));
    EXPECT_EQ(RevealSecret(one.Password).text, QStringLiteral("pa$$ word"));
    const FtpEntry two = ParseFtpEntry(folders2[0]);
    EXPECT_EQ(two.Server, QStringLiteral("other.example:2121"));
    EXPECT_EQ(RevealSecret(two.Password).text, QStringLiteral("second"));

    EXPECT_EQ(rowTexts(0), QStringList{QStringLiteral("ftp://host.example/up/sub/...")});
    // An empty folder field leaves two slashes before the ... ending in the row text.
    EXPECT_EQ(rowTexts(1), QStringList{QStringLiteral("ftp://other.example:2121//...")});
    EXPECT_EQ(setting(QStringLiteral("Folders1")), JoinEntries(folders1));
    EXPECT_EQ(setting(QStringLiteral("Folders2")), JoinEntries(folders2));
    // Neither typed password appears in plain form anywhere in the config file bytes.
    EXPECT_FALSE(configBytes().contains("pa$$ word"));
    EXPECT_FALSE(configBytes().contains("second"));
}

// Every way of not getting the second side takes the first side back out of
// the lists, the rows and the stored values.
TEST_F(AddFolderTest, EveryCancelInTheSecondStepRestoresListsRowsAndStoredValues)
{
    // name labels the failure output, firstType picks how the first side is answered, and
    // secondStep queues whatever ends the second side without a pair.
    struct Case
    {
        const char* name;
        int firstType;
        std::function<void()> secondStep;
    };
    const Case cases[] = {
        {"local, type dialog cancelled", CWhatFolderType::LocalFolder, [this] { typeStep(0, false); }},
        {"ftp, type dialog cancelled", CWhatFolderType::FtpFolder, [this] { typeStep(1, false); }},
        {"local, browser cancelled", CWhatFolderType::LocalFolder,
         [this] {
             typeStep(0);
             // An empty optional answers the browser as cancelled.
             prompter.folders.push_back(std::nullopt);
         }},
        {"ftp, server dialog cancelled", CWhatFolderType::FtpFolder,
         [this] {
             typeStep(1);
             ftpStep({}, false);
         }},
        {"local, folder an entry cannot hold", CWhatFolderType::LocalFolder,
         [this] {
             typeStep(0);
             // The star makes an entry that the command refuses, as the later reason test shows.
             prompter.folders.push_back(folder(QStringLiteral("star*name")));
         }},
        // Pairs that every run would refuse are refused when they are made.
        {"local, the same folder again", CWhatFolderType::LocalFolder,
         [this] {
             typeStep(0);
             // folder() returns the same path as in the first step, so both sides name one folder.
             prompter.folders.push_back(folder(QStringLiteral("first")));
         }},
        {"local, a folder inside the first", CWhatFolderType::LocalFolder,
         [this] {
             typeStep(0);
             prompter.folders.push_back(folder(QStringLiteral("first/docs")));
         }},
        {"local, the folder that holds the first", CWhatFolderType::LocalFolder,
         [this] {
             typeStep(0);
             // An empty name gives the test root itself, which holds the first side's folder.
             prompter.folders.push_back(env.path(QString()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh prompter and counter for each case, so answers one case leaves unused cannot
        // feed the next.
        prompter = twtest::ScriptedPrompter();
        shown = 0;
        // Reloaded each time, so every case starts from the same lists, rows and stored values.
        load({QStringLiteral("/p/one/...")}, {QStringLiteral("/p/two/...")}, {QStringLiteral("/p/skip/...")});
        // Snapshots are taken after load, so only changes made by the command itself can show up.
        const QByteArray before = configBytes();
        const QStringList rows0 = rowTexts(0);
        const QStringList rows1 = rowTexts(1);

        // The first side always succeeds, so it is added before the second step fails and must
        // then be taken back out.
        typeStep(c.firstType);
        if (c.firstType == CWhatFolderType::LocalFolder)
            prompter.folders.push_back(folder(QStringLiteral("first")));
        else
            ftpStep(
                {QStringLiteral("ftp://h"), QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("f")});
        c.secondStep();

        run();

        EXPECT_EQ(folders1, QStringList{QStringLiteral("/p/one/...")});
        EXPECT_EQ(folders2, QStringList{QStringLiteral("/p/two/...")});
        EXPECT_EQ(exceptions, QStringList{QStringLiteral("/p/skip/...")});
        EXPECT_EQ(rowTexts(0), rows0);
        EXPECT_EQ(rowTexts(1), rows1);
        // Identical bytes show that the first side was not left written in any stored value.
        EXPECT_EQ(configBytes(), before);
        // Every queued answer was used, so the command reached each scripted step, including the
        // failing one.
        EXPECT_TRUE(prompter.dialogs.empty() && prompter.folders.empty());
    }
}

TEST_F(AddFolderTest, CancelledFirstStepChangesAndWritesNothing)
{
    // No exceptions here, so the list has exactly one row, the pair, before each run.
    load({QStringLiteral("/p/one/...")}, {QStringLiteral("/p/two/...")}, {});
    const QByteArray before = configBytes();
    // Case 0 cancels the type dialog, case 1 the browser, and case 2 the server dialog, all in the
    // first step.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        if (i == 0) {
            typeStep(0, false);
        } else if (i == 1) {
            typeStep(CWhatFolderType::LocalFolder);
            prompter.folders.push_back(std::nullopt);
        } else {
            typeStep(CWhatFolderType::FtpFolder);
            ftpStep({}, false);
        }
        run();
        EXPECT_EQ(folders1.size(), 1);
        EXPECT_EQ(list.topLevelItemCount(), 1);
        EXPECT_EQ(configBytes(), before);
    }
    // A plain cancel shows no message box, unlike the excepted case below.
    EXPECT_TRUE(prompter.messageTexts().isEmpty());
}

TEST_F(AddFolderTest, ExceptedFolderIsAddedAloneAndMessage805FollowsEvenACancel)
{
    load({QStringLiteral("/p/one/...")}, {QStringLiteral("/p/two/...")}, {});
    const QString skip = folder(QStringLiteral("skip"));
    // Choosing excepted in the first type dialog ends the command after the browser, with no
    // second side.
    typeStep(CWhatFolderType::ExceptedFolder);
    prompter.folders.push_back(skip);
    run();
    EXPECT_EQ(exceptions, QStringList{skip + QStringLiteral("/...")});
    EXPECT_EQ(rowTexts(0).last(), exceptedRow(skip + QStringLiteral("/...")));
    EXPECT_EQ(setting(QStringLiteral("Exceptions")), skip + QStringLiteral("/...*"));
    // The pair lists and their stored values stay as loaded.
    EXPECT_EQ(setting(QStringLiteral("Folders1")), QStringLiteral("/p/one/...*"));
    EXPECT_EQ(prompter.messageTexts(), QStringList{text(805)});

    // The second run cancels the browser. Text 805 is still shown, yet nothing else changes.
    const QByteArray before = configBytes();
    typeStep(CWhatFolderType::ExceptedFolder);
    prompter.folders.push_back(std::nullopt);
    run();
    EXPECT_EQ(exceptions.size(), 1);
    // Two rows: the loaded pair and the excepted folder added above.
    EXPECT_EQ(list.topLevelItemCount(), 2);
    EXPECT_EQ(configBytes(), before);
    EXPECT_EQ(prompter.messageTexts(), (QStringList{text(805), text(805)}));
}

TEST_F(AddFolderTest, FolderAnEntryCannotHoldIsRefusedWithItsReason)
{
    // Each case pairs a folder name with a fragment that the refusal message has to contain.
    const struct
    {
        QString name;
        const char* reason;
    } cases[] = {{QStringLiteral("with*star"), "\"*\""}, {QStringLiteral("two\nlines"), "line break"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        prompter = twtest::ScriptedPrompter();
        // No case adds anything, so the same config bytes must remain after each run.
        const QByteArray before = configBytes();
        const QString bad = folder(c.name);
        typeStep(CWhatFolderType::LocalFolder);
        prompter.folders.push_back(bad);
        run();
        EXPECT_TRUE(folders1.isEmpty());
        EXPECT_EQ(list.topLevelItemCount(), 0);
        EXPECT_EQ(configBytes(), before);
        // Exactly one message box, so the refusal is reported once and no further step runs.
        ASSERT_EQ(prompter.messageTexts().size(), 1);
        EXPECT_TRUE(prompter.messageTexts()[0].contains(QLatin1String(c.reason)))
            << prompter.messageTexts()[0].toStdString();
    }
}

TEST_F(AddFolderTest, RowsAreShortenedWithHead15WhenFullPathsAreOff)
{
    // Sixty-character names make paths long enough to be shortened.
    const QString longPath = folder(QStringLiteral("a/") + QString(60, QLatin1Char('x')));
    const QString entry = longPath + QStringLiteral("/...");
    const QString otherPath = folder(QStringLiteral("b/") + QString(60, QLatin1Char('x')));
    typeStep(CWhatFolderType::LocalFolder);
    prompter.folders.push_back(longPath);
    typeStep(CWhatFolderType::LocalFolder);
    prompter.folders.push_back(otherPath);
    // The first run consumes the two local steps for a pair, and the second run consumes this
    // excepted step, which reuses the first side's folder.
    typeStep(CWhatFolderType::ExceptedFolder);
    prompter.folders.push_back(longPath);

    run(QStringLiteral("1100000000"));
    run(QStringLiteral("1100000000"));

    // ShortenPath is called with 50 and 15, and the excepted row wraps the same shortened text.
    EXPECT_EQ(rowTexts(0),
              (QStringList{ShortenPath(entry, 50, 15), exceptedRow(ShortenPath(entry, 50, 15))}));
    EXPECT_EQ(rowTexts(1)[0], ShortenPath(otherPath + QStringLiteral("/..."), 50, 15));
    // Pins the length that shortening gives for this path.
    EXPECT_EQ(rowTexts(0)[0].size(), 49);
    // Stored entries keep the full path; only the row texts are shortened.
    EXPECT_EQ(folders1, QStringList{entry});
    EXPECT_EQ(exceptions, QStringList{entry});
}

TEST_F(AddFolderTest, RootFolderGivesTheEntryWithTwoSlashes)
{
    typeStep(CWhatFolderType::LocalFolder);
    prompter.folders.push_back(QStringLiteral("/"));
    // Every local folder lies inside the root, so the other side is a server.
    typeStep(CWhatFolderType::FtpFolder);
    ftpStep({QStringLiteral("ftp://h"), QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("f")});
    run();
    // The root / plus /... gives //....
    EXPECT_EQ(folders1, QStringList{QStringLiteral("//...")});
    ASSERT_EQ(folders2.size(), 1);
    EXPECT_TRUE(IsFtpEntry(folders2[0]));
}

TEST_F(AddFolderTest, StoreThatCannotBeWrittenUndoesTheAddAndTellsTheUser)
{
    load({QStringLiteral("/p/one/...")}, {QStringLiteral("/p/two/...")}, {});
    // A key on the last line without its value: writing that key must fail.
    QByteArray broken = configBytes();
    // Drops the Exceptions key together with its empty value line, then puts the key back as the
    // last line with no value after it.
    broken.replace("Exceptions\r\n\r\n", "");
    broken += "Exceptions\r\n";
    // Writes the damaged file over the config at ConfigPath, addressed relative to the test root.
    env.writeFile(QDir(env.root()).relativeFilePath(config.ConfigPath), broken);

    typeStep(CWhatFolderType::LocalFolder);
    prompter.folders.push_back(folder(QStringLiteral("first")));
    run();

    // The first side added in memory is taken out again after the write fails.
    EXPECT_EQ(folders1, QStringList{QStringLiteral("/p/one/...")});
    EXPECT_EQ(list.topLevelItemCount(), 1);
    EXPECT_EQ(setting(QStringLiteral("Folders1")), QStringLiteral("/p/one/...*"));
    ASSERT_EQ(prompter.messageTexts().size(), 1);
    // The failure is shown with the Critical icon.
    EXPECT_EQ(prompter.asked.back().icon, tw::Prompter::Icon::Critical);
    // The second step never came.
    EXPECT_EQ(upperTexts.size(), 1);
}

TEST_F(AddFolderTest, FolderTypeDialogShowsItsTextsFromTheTable)
{
    CWhatFolderType dialog;
    dialog.SetTexts(QStringLiteral("upper"), QStringLiteral("lower"));
    // Excepted is preset, but the second step hides that choice.
    dialog.SetSelectedType(CWhatFolderType::ExceptedFolder);
    dialog.SetSecondStep(true);
    // Applies the texts, the table labels and the hidden excepted choice.
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.UpperText(), QStringLiteral("upper"));
    EXPECT_EQ(dialog.LowerText(), QStringLiteral("lower"));
    EXPECT_EQ(dialog.LocalRadio()->text(), text(182));
    EXPECT_EQ(dialog.FtpRadio()->text(), text(184));
    EXPECT_EQ(dialog.ExceptedRadio()->text(), text(800));
    EXPECT_EQ(dialog.CancelButton()->text(), text(186));
    EXPECT_EQ(dialog.OkButton()->text(), QStringLiteral("OK"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Quillbrix Tandemweaver"));
    // The hidden excepted choice cannot stay chosen in the second step.
    EXPECT_TRUE(dialog.ExceptedRadio()->isHidden());
    // OnInitDialog moves the choice off the hidden excepted radio to local.
    EXPECT_TRUE(dialog.LocalRadio()->isChecked());
    // Press reports true when the dialog is accepted with OK.
    EXPECT_TRUE(Press(dialog, dialog.OkButton()));
    EXPECT_EQ(dialog.SelectedType(), CWhatFolderType::LocalFolder);
}

} // namespace

TEST_F(AddFolderTest, ANestedPairIsRefusedWithTheReasonAndBothFolders)
{
    const QString first = folder(QStringLiteral("laptop"));
    const QString inner = folder(QStringLiteral("laptop/docs"));
    typeStep(CWhatFolderType::LocalFolder);
    prompter.folders.push_back(first);
    typeStep(CWhatFolderType::LocalFolder);
    prompter.folders.push_back(inner);

    run();

    // Neither side of the refused pair is added to either list.
    EXPECT_TRUE(folders1.isEmpty());
    EXPECT_TRUE(folders2.isEmpty());
    ASSERT_EQ(prompter.messageTexts().size(), 1);
    const QString message = prompter.messageTexts()[0];
    // The message starts with text 825 and names both entries with their /... ending, so the user
    // can see which folders overlap.
    EXPECT_TRUE(message.startsWith(text(825))) << message.toStdString();
    EXPECT_TRUE(message.contains(first + QStringLiteral("/...")) &&
                message.contains(inner + QStringLiteral("/...")))
        << message.toStdString();
}

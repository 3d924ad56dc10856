#include "dialogs/DialogTestSupport.h"

#include "folders/gui/FolderCommands.h"

using namespace tw;

namespace {

const QString A1 = QStringLiteral("/a/one/...");
const QString A2 = QStringLiteral("/a/two/...");
const QString B1 = QStringLiteral("/b/one/...");
const QString B2 = QStringLiteral("/b/two/...");
const QString C1 = QStringLiteral("/c/one/...");
const QString C2 = QStringLiteral("/c/two/...");
const QString X = QStringLiteral("/x/skip/...");
const QString Ftp = QStringLiteral("ftp://host.example/...@!@anna@!@$tw1$secretform@!@up/sub");

class FolderCommandsTest : public twtest::DialogTest
{
protected:
    FolderCommands commands() { return FolderCommands(state(), ui()); }

    // Rows pair 0, pair 1, excepted 0, then pair 2 appended after it as the add
    // command leaves them.
    void loadInterleaved()
    {
        load({A1, B1}, {A2, B2}, {X});
        folders1 << C1;
        folders2 << C2;
        WriteFolderLists(state());
        auto* item = AppendRow(list, C1);
        item->setText(1, C2);
    }
};

TEST_F(FolderCommandsTest, RemoveFindsTheEntryOfEveryRowByCounting)
{
    const struct
    {
        int row;
        QStringList first, second, excepted;
    } cases[] = {
        {0, {B1, C1}, {B2, C2}, {X}},
        {1, {A1, C1}, {A2, C2}, {X}},
        {2, {A1, B1, C1}, {A2, B2, C2}, {}},
        {3, {A1, B1}, {A2, B2}, {X}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        loadInterleaved();
        const QString removedText = list.topLevelItem(c.row)->text(0);
        // An excepted folder is named without the row's words around it.
        const QString named = c.excepted.isEmpty() ? list.topLevelItem(c.row)->toolTip(0) : removedText;
        select(c.row);
        // Asked once, naming the row; No keeps everything, Yes removes it.
        const QByteArray before = configBytes();
        prompter.answers.push_back(Prompter::Answer::No);
        commands().RemoveFolders();
        EXPECT_EQ(configBytes(), before);
        EXPECT_EQ(list.topLevelItemCount(), 4);
        ASSERT_EQ(prompter.asked.size(), 1u);
        EXPECT_TRUE(prompter.asked[0].text.contains(QStringLiteral("\n\n") + named))
            << prompter.asked[0].text.toStdString();
        EXPECT_TRUE(prompter.asked[0].text.startsWith(text(c.excepted.isEmpty() ? 991 : 990)));
        EXPECT_EQ(prompter.asked[0].buttons, Prompter::Buttons::YesNoDefaultNo);
        prompter.answers.push_back(Prompter::Answer::Yes);
        commands().RemoveFolders();
        EXPECT_EQ(folders1, c.first);
        EXPECT_EQ(folders2, c.second);
        EXPECT_EQ(exceptions, c.excepted);
        EXPECT_EQ(setting(QStringLiteral("Folders1")), JoinEntries(c.first));
        EXPECT_EQ(setting(QStringLiteral("Folders2")), JoinEntries(c.second));
        EXPECT_EQ(setting(QStringLiteral("Exceptions")), JoinEntries(c.excepted));
        EXPECT_EQ(list.topLevelItemCount(), 3);
        EXPECT_FALSE(rowTexts(0).contains(removedText));
        EXPECT_EQ(prompter.asked.size(), 2u);
        prompter.asked.clear();
    }
}

TEST_F(FolderCommandsTest, RemovingTheOnlyRowStoresEmptyLists)
{
    load({A1}, {A2}, {});
    select(0);
    prompter.answers.push_back(Prompter::Answer::Yes);
    commands().RemoveFolders();
    EXPECT_EQ(list.topLevelItemCount(), 0);
    EXPECT_EQ(setting(QStringLiteral("Folders1")), QString());
    EXPECT_EQ(setting(QStringLiteral("Folders2")), QString());
    EXPECT_EQ(setting(QStringLiteral("Exceptions")), QString());
}

TEST_F(FolderCommandsTest, WithoutASelectionEachCommandAsksForOneAndWritesNothing)
{
    load({A1}, {A2}, {X});
    const QByteArray before = configBytes();
    commands().RemoveFolders();
    commands().SetFolder1AsMaster();
    commands().SetFolder2AsMaster();
    commands().RemoveMasterFlag();
    EXPECT_EQ(prompter.messageTexts(), (QStringList{text(110), text(715), text(715), text(715)}));
    EXPECT_EQ(prompter.asked[0].caption, text(5));
    EXPECT_EQ(configBytes(), before);
    EXPECT_EQ(list.topLevelItemCount(), 2);
}

TEST_F(FolderCommandsTest, MarkerMovesBetweenTheSidesAndIsRemovedAgain)
{
    load({A1, B1}, {A2, B2}, {});
    select(1);
    commands().SetFolder1AsMaster();
    EXPECT_EQ(folders1, (QStringList{A1, MasterMarker + B1}));
    EXPECT_EQ(list.topLevelItem(1)->text(0), MasterMarker + B1);
    EXPECT_EQ(setting(QStringLiteral("Folders1")), JoinEntries(folders1));

    commands().SetFolder1AsMaster(); // already marked: still exactly one marker
    EXPECT_EQ(folders1[1], MasterMarker + B1);

    commands().SetFolder2AsMaster();
    EXPECT_EQ(folders1, (QStringList{A1, B1}));
    EXPECT_EQ(folders2, (QStringList{A2, MasterMarker + B2}));
    EXPECT_EQ(rowTexts(0)[1], B1);
    EXPECT_EQ(rowTexts(1)[1], MasterMarker + B2);
    EXPECT_EQ(setting(QStringLiteral("Folders1")), JoinEntries({A1, B1}));
    EXPECT_EQ(setting(QStringLiteral("Folders2")), JoinEntries({A2, MasterMarker + B2}));

    commands().RemoveMasterFlag();
    EXPECT_EQ(folders2, (QStringList{A2, B2}));
    EXPECT_EQ(rowTexts(1)[1], B2);
    EXPECT_EQ(setting(QStringLiteral("Folders2")), JoinEntries({A2, B2}));
    // The other pair was never touched.
    EXPECT_EQ(rowTexts(0)[0], A1);
}

TEST_F(FolderCommandsTest, RemoveMasterFlagOnAnUnmarkedPairRewritesTheValuesUnchanged)
{
    load({A1}, {A2}, {});
    // Values that differ from the lists in memory show that they were written.
    config.WriteSetting(QStringLiteral("Folders1"), QStringLiteral("stale*"));
    config.WriteSetting(QStringLiteral("Folders2"), QStringLiteral("stale*"));
    select(0);
    commands().RemoveMasterFlag();
    EXPECT_EQ(setting(QStringLiteral("Folders1")), JoinEntries({A1}));
    EXPECT_EQ(setting(QStringLiteral("Folders2")), JoinEntries({A2}));
}

TEST_F(FolderCommandsTest, FtpMasterShowsNeitherUserNorPassword)
{
    load({Ftp}, {A2}, {});
    select(0);
    commands().SetFolder1AsMaster();
    EXPECT_EQ(folders1[0], MasterMarker + Ftp);
    EXPECT_EQ(list.topLevelItem(0)->text(0), MasterMarker + QStringLiteral("ftp://host.example/up/sub/..."));
    EXPECT_EQ(setting(QStringLiteral("Folders1")), MasterMarker + Ftp + QLatin1Char('*'));
}

TEST_F(FolderCommandsTest, MasterOnARowAppendedAfterExceptedRowsMarksItsPair)
{
    loadInterleaved();
    select(3);
    commands().SetFolder1AsMaster();
    EXPECT_EQ(folders1, (QStringList{A1, B1, MasterMarker + C1}));
    EXPECT_EQ(list.topLevelItem(3)->text(0), MasterMarker + C1);
}

TEST_F(FolderCommandsTest, MasterCommandsLeaveAnExceptedRowAlone)
{
    loadInterleaved();
    const QByteArray before = configBytes();
    select(2);
    commands().SetFolder1AsMaster();
    commands().SetFolder2AsMaster();
    commands().RemoveMasterFlag();
    EXPECT_EQ(configBytes(), before);
    EXPECT_EQ(folders1, (QStringList{A1, B1, C1}));
    EXPECT_TRUE(prompter.messageTexts().isEmpty());
}

TEST_F(FolderCommandsTest, MarkedRowShowsItsWholeTextUntilTheListIsRebuilt)
{
    const QString longEntry = QStringLiteral("/") + QString(70, QLatin1Char('l')) + QStringLiteral("/...");
    load({longEntry}, {A2}, {});
    list.topLevelItem(0)->setText(0, ShortenPath(longEntry, 50, 10));
    select(0);
    commands().SetFolder1AsMaster();
    EXPECT_EQ(list.topLevelItem(0)->text(0), MasterMarker + longEntry);
}

TEST_F(FolderCommandsTest, RowsWithoutEntriesDoNotBreakTheCommands)
{
    // More rows than entries (a damaged stored value): nothing to remove or mark.
    load({A1}, {}, {});
    auto* extra = AppendRow(list, QStringLiteral("/stray/..."));
    Q_UNUSED(extra);
    select(1);
    commands().SetFolder1AsMaster();
    commands().SetFolder2AsMaster();
    EXPECT_EQ(folders1, QStringList{A1});
    commands().RemoveFolders();
    EXPECT_EQ(folders1, QStringList{A1});
    EXPECT_EQ(list.topLevelItemCount(), 1);
}

} // namespace

// A new user's first session, through nothing but the main window's buttons,
// menu items and the dialogs they open: two pairs and an excepted folder are
// added, a master is marked, the set is saved as a project and opened again,
// and one run copies between local folders and to and from an FTP server.
#include "folders/Entries.h"
#include "folders/gui/CAddFtp.h"
#include "folders/gui/CWhatFolderType.h"
#include "language/TextFill.h"
#include "platform/SecretProtection.h"
#include "remote/Ftp.h"
#include "support/FtpTestServer.h"
#include "support/gui/WindowFixture.h"
#include "versions/VersionStore.h"
#include "window/Commands.h"

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

using namespace tw;
using twtest::FtpTestServer;
using twtest::TestEnvironment;
using twtest::WindowFixture;

namespace {

QDateTime hoursAgo(int hours)
{
    return QDateTime::currentDateTime().addSecs(-3600 * hours);
}

// A dialog step for the prompt seam: the dialog must be a D; fill works on it
// as the user would and presses a button.
template <class D> std::function<bool(QDialog&)> onDialog(std::function<void(D&)> fill)
{
    return [fill](QDialog& dialog) {
        D* typed = dynamic_cast<D*>(&dialog);
        EXPECT_NE(typed, nullptr) << "unexpected dialog " << dialog.objectName().toStdString();
        if (!typed)
            return false;
        fill(*typed);
        return dialog.result() == QDialog::Accepted;
    };
}

std::function<bool(QDialog&)> folderType(CWhatFolderType::FolderType type)
{
    return onDialog<CWhatFolderType>([type](CWhatFolderType& d) {
        QRadioButton* radios[] = {d.LocalRadio(), d.FtpRadio(), d.ExceptedRadio()};
        radios[type]->click();
        d.OkButton()->click();
    });
}

std::function<bool(QDialog&)> ftpServer(const QStringList& fields)
{
    return onDialog<CAddFtp>([fields](CAddFtp& d) {
        d.ServerEdit()->setText(fields[0]);
        d.UserEdit()->setText(fields[1]);
        d.PasswordEdit()->setText(fields[2]);
        d.FolderEdit()->setText(fields[3]);
        d.OkButton()->click();
    });
}

QStringList column(const QTreeWidget* list, int c)
{
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(c);
    return texts;
}

// Every file below folder with its content, by relative path.
// The files of a side; what a run kept of replaced files is in keptVersions.
QMap<QString, QByteArray> tree(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(folder).relativeFilePath(it.next());
        if (!path.startsWith(VersionsFolderName + QLatin1Char('/')))
            files.insert(path, TestEnvironment::readFile(folder + QLatin1Char('/') + path));
    }
    return files;
}

// The previous versions a side holds, by their path below the run's folder.
QMap<QString, QByteArray> keptVersions(const QString& folder)
{
    QMap<QString, QByteArray> files;
    const QString versions = folder + QLatin1Char('/') + VersionsFolderName;
    QDirIterator it(versions, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(versions).relativeFilePath(it.next());
        files.insert(path.section(QLatin1Char('/'), 1),
                     TestEnvironment::readFile(versions + QLatin1Char('/') + path));
    }
    return files;
}

// The transfer folder lies in the per-user cache; keep it inside the test's world.
class CacheHome
{
public:
    explicit CacheHome(const QString& folder)
        : m_old(qgetenv("XDG_CACHE_HOME")), m_wasSet(qEnvironmentVariableIsSet("XDG_CACHE_HOME"))
    {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(folder));
    }
    ~CacheHome()
    {
        if (m_wasSet)
            qputenv("XDG_CACHE_HOME", m_old);
        else
            qunsetenv("XDG_CACHE_HOME");
    }

private:
    QByteArray m_old;
    bool m_wasSet;
};

} // namespace

TEST(NewUser, AddsPairsSavesReopensAndSynchronizesLocallyAndOverFtp)
{
    WindowFixture f;
    CacheHome cache(f.dir(QStringLiteral("cache")));
    FtpTestServer server(f.dir(QStringLiteral("ftphome")));
    ASSERT_TRUE(server.isRunning());

    // What the user has before starting: a folder to be mirrored ("mine", to
    // become master) with a folder in it that must never be touched, a second
    // folder, a local folder to pair with the server, and files on the server.
    const QString mine = f.dir(QStringLiteral("mine"));
    const QString theirs = f.dir(QStringLiteral("theirs"));
    const QString skip = f.dir(QStringLiteral("mine/skip"));
    const QString outbox = f.dir(QStringLiteral("outbox"));
    f.file(QStringLiteral("mine/only-master.txt"), "master extra", hoursAgo(2));
    f.file(QStringLiteral("mine/sub/deep.txt"), "master deep", hoursAgo(2));
    f.file(QStringLiteral("mine/shared.txt"), "master newer", hoursAgo(1));
    f.file(QStringLiteral("mine/skip/keep.txt"), "excepted", hoursAgo(3));
    f.file(QStringLiteral("theirs/shared.txt"), "slave older", hoursAgo(3));
    f.file(QStringLiteral("theirs/only-slave.txt"), "slave extra", hoursAgo(2));
    f.file(QStringLiteral("theirs/skip/other.txt"), "slave in excepted", hoursAgo(2));
    f.file(QStringLiteral("outbox/local.txt"), "to the server", hoursAgo(2));
    f.file(QStringLiteral("ftphome/up/remote.txt"), "from the server", hoursAgo(3));
    const QMap<QString, QByteArray> skipBefore = tree(skip);

    // 1. First start on a fresh configuration.
    CTandemweaverDlg& w = f.start();
    EXPECT_EQ(w.m_folderList->topLevelItemCount(), 0);
    // The empty list names the first step.
    EXPECT_TRUE(w.FolderListHint().contains(QStringLiteral("\"Add Folders\"")))
        << w.FolderListHint().toStdString();
    const QString serverText = QStringLiteral("ftp://") + server.server();

    // 2. Add Folders three times: a local pair, an excepted folder inside its
    // first side, and an FTP folder paired with a local one.
    f.prompter.dialogs.push_back(folderType(CWhatFolderType::LocalFolder));
    f.prompter.folders.push_back(mine);
    f.prompter.dialogs.push_back(folderType(CWhatFolderType::LocalFolder));
    f.prompter.folders.push_back(theirs);
    w.m_addButton->click();

    EXPECT_EQ(w.FolderListHint(), QString()) << "a pair is there";

    f.prompter.dialogs.push_back(folderType(CWhatFolderType::ExceptedFolder));
    f.prompter.folders.push_back(skip);
    w.m_addButton->click();

    f.prompter.dialogs.push_back(folderType(CWhatFolderType::FtpFolder));
    f.prompter.dialogs.push_back(
        ftpServer({serverText, server.user(), server.password(), QStringLiteral("up")}));
    f.prompter.dialogs.push_back(folderType(CWhatFolderType::LocalFolder));
    f.prompter.folders.push_back(outbox);
    w.m_addButton->click();

    EXPECT_TRUE(f.prompter.dialogs.empty());
    EXPECT_TRUE(f.prompter.folders.empty());
    EXPECT_EQ(f.prompter.messageTexts(), QStringList{f.text(805)});
    const QString mineEntry = FormatLocalEntry(mine);
    const QString theirsEntry = FormatLocalEntry(theirs);
    const QString outboxEntry = FormatLocalEntry(outbox);
    ASSERT_EQ(w.m_state.m_folders1.size(), 2);
    EXPECT_EQ(w.m_state.m_folders1[0], mineEntry);
    const FtpEntry ftp = ParseFtpEntry(w.m_state.m_folders1[1]);
    EXPECT_EQ(ftp.Server, server.server());
    EXPECT_EQ(ftp.User, server.user());
    EXPECT_EQ(ftp.Folder, QStringLiteral("up"));
    EXPECT_TRUE(IsProtectedSecret(ftp.Password));
    EXPECT_EQ(RevealSecret(ftp.Password).text, server.password());
    EXPECT_EQ(w.m_state.m_folders2, (QStringList{theirsEntry, outboxEntry}));
    EXPECT_EQ(w.m_state.m_exceptions, QStringList{FormatLocalEntry(skip)});
    // Rows in the order of adding: pair, excepted folder, pair.
    ASSERT_EQ(w.m_folderList->topLevelItemCount(), 3);
    // The excepted folder says what it is, in words; the whole folder is its tool tip.
    EXPECT_TRUE(column(w.m_folderList, 0)[1].startsWith(FillText(f.text(1080), {QString()})));
    EXPECT_EQ(w.m_folderList->topLevelItem(1)->toolTip(0), FormatLocalEntry(skip));
    EXPECT_EQ(column(w.m_folderList, 0)[2], serverText + QStringLiteral("/up/..."));

    // 3. The local pair's first side becomes master.
    w.m_folderList->setCurrentItem(w.m_folderList->topLevelItem(0));
    w.m_menus->Action(CmdFolder1Master)->trigger();
    EXPECT_EQ(w.m_state.m_folders1[0], MasterMarker + mineEntry);
    EXPECT_EQ(w.m_folderList->topLevelItem(0)->text(0), MasterMarker + mineEntry);
    EXPECT_EQ(f.get(QStringLiteral("Folders1")), JoinEntries(w.m_state.m_folders1));
    EXPECT_EQ(f.get(QStringLiteral("Folders2")), JoinEntries(w.m_state.m_folders2));
    const QStringList folders1 = w.m_state.m_folders1;
    const QStringList folders2 = w.m_state.m_folders2;

    // 4. Save Synchronization Project As, lose a pair, and get it back by
    // opening the project.
    const QString project = f.env.path(QStringLiteral("projects/first.qbrx"));
    QDir().mkpath(QFileInfo(project).path());
    f.prompter.files.push_back(project);
    w.m_menus->Action(CmdSaveProjectAs)->trigger();
    ASSERT_TRUE(QFileInfo::exists(project));
    const QByteArray projectBytes = TestEnvironment::readFile(project);
    EXPECT_TRUE(projectBytes.contains(MasterMarker.toLatin1()));
    EXPECT_FALSE(projectBytes.contains(server.password().toUtf8()));

    w.m_folderList->setCurrentItem(w.m_folderList->topLevelItem(2));
    f.prompter.answers.push_back(Prompter::Answer::Yes); // remove it: asked once
    w.m_removeButton->click();
    ASSERT_EQ(w.m_state.m_folders1.size(), 1);

    f.prompter.files.push_back(project);
    w.m_menus->Action(CmdOpenProject)->trigger();
    EXPECT_TRUE(f.prompter.files.empty());
    EXPECT_EQ(w.m_state.m_folders1, folders1);
    EXPECT_EQ(w.m_state.m_folders2, folders2);
    // The rebuilt list shows the two pairs, then the excepted folder the
    // project carried.
    const auto shown = [](const QString& entry) {
        return ShortenPath(EntryDisplayText(entry, true), 50, 10);
    };
    EXPECT_EQ(w.m_state.m_exceptions, QStringList{FormatLocalEntry(skip)});
    EXPECT_EQ(column(w.m_folderList, 0),
              (QStringList{shown(folders1[0]), shown(folders1[1]),
                           FillText(f.text(1080), {ShortenPath(FormatLocalEntry(skip), 50, 10)})}));
    EXPECT_EQ(column(w.m_folderList, 1), (QStringList{shown(theirsEntry), shown(outboxEntry), QString()}));

    // 5. Start Synchronization now!
    f.prompter.asked.clear();
    w.m_startButton->click();
    // The only message is the end-of-run message: no listing failed.
    EXPECT_EQ(f.messageHeads(), QStringList{f.text(130)});
    EXPECT_EQ(w.m_statusLine->text(), f.text(135));
    EXPECT_EQ(w.m_startButton->text(), f.text(25));

    // The master's files reach the slave; the slave's extra file stays where
    // it is and does not reach the master; the excepted folder is left alone
    // on both sides.
    const QMap<QString, QByteArray> theirsAfter{{QStringLiteral("only-master.txt"), "master extra"},
                                                {QStringLiteral("sub/deep.txt"), "master deep"},
                                                {QStringLiteral("shared.txt"), "master newer"},
                                                {QStringLiteral("only-slave.txt"), "slave extra"},
                                                {QStringLiteral("skip/other.txt"), "slave in excepted"}};
    EXPECT_EQ(tree(theirs), theirsAfter);
    // A new installation keeps what a run replaces.
    EXPECT_EQ(keptVersions(theirs),
              (QMap<QString, QByteArray>{{QStringLiteral("shared.txt"), "slave older"}}));
    const QMap<QString, QByteArray> mineAfter{{QStringLiteral("only-master.txt"), "master extra"},
                                              {QStringLiteral("sub/deep.txt"), "master deep"},
                                              {QStringLiteral("shared.txt"), "master newer"},
                                              {QStringLiteral("skip/keep.txt"), "excepted"}};
    EXPECT_EQ(tree(mine), mineAfter);
    EXPECT_EQ(tree(skip), skipBefore);
    EXPECT_EQ(QFileInfo(theirs + QStringLiteral("/only-master.txt")).lastModified(),
              QFileInfo(mine + QStringLiteral("/only-master.txt")).lastModified());

    // The FTP pair: the local file is on the server, the server's file here.
    const QMap<QString, QByteArray> bothSides{{QStringLiteral("local.txt"), "to the server"},
                                              {QStringLiteral("remote.txt"), "from the server"}};
    EXPECT_EQ(tree(server.home() + QStringLiteral("/up")), bothSides);
    EXPECT_EQ(tree(outbox), bothSides);

    // The configuration and the project hold the password only in its
    // protected form (opening a project writes nothing to the configuration).
    const QByteArray configBytes = TestEnvironment::readFile(f.config().ConfigPath);
    EXPECT_FALSE(configBytes.contains(server.password().toUtf8()));
    EXPECT_TRUE(projectBytes.contains(ProtectedSecretMarker.toLatin1()));

    // The history names every copy, the server files without log-in data.
    const QString history = f.historyText();
    EXPECT_TRUE(history.contains(QStringLiteral(" Copied file from ") + mine +
                                 QStringLiteral("/only-master.txt to ") + theirs +
                                 QStringLiteral("/only-master.txt")))
        << history.toStdString();
    EXPECT_TRUE(history.contains(QStringLiteral(" to ") + serverText + QStringLiteral("/up/local.txt")))
        << history.toStdString();
    EXPECT_TRUE(history.contains(QStringLiteral(" Copied file from ") + serverText +
                                 QStringLiteral("/up/remote.txt")))
        << history.toStdString();
    EXPECT_FALSE(history.contains(server.password()));
    EXPECT_FALSE(history.contains(server.user()));
    EXPECT_FALSE(history.contains(FieldSeparator));
    EXPECT_FALSE(history.contains(ProtectedSecretMarker));
    EXPECT_FALSE(history.contains(QStringLiteral("only-slave.txt")));
    EXPECT_FALSE(history.contains(QStringLiteral("/skip/")));

    CloseFtpConnections();
}

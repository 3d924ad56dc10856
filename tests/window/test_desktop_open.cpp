// Handing files to the desktop, and what the program does when the desktop
// cannot take them: it says why, offers the path, and shows help in a window
// of its own.
#include "language/CTranslation.h"
#include "language/TextFill.h"
#include "platform/FileOutcome.h"
#include "support/EnvironmentGuard.h"
#include "support/TestEnvironment.h"
#include "support/gui/ScriptedPrompter.h"
#include "ui/CommandUi.h"
#include "ui/HelpViewer.h"
#include "ui/OpenOnDesktop.h"
#include "ui/Prompter.h"
#include "ui/TextViewer.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>

#include <cerrno>

using namespace tw;
using twtest::ScriptedPrompter;
using twtest::TestEnvironment;

namespace {

using Failure = DesktopOpen::Failure;

// The translation is loaded before each test, because every expected message is built from its
// texts. The scripted prompter records what it was asked and answers from its scripted lists.
class DesktopOpenTest : public ::testing::Test
{
protected:
    void SetUp() override { translation.LoadLanguage(); }

    CommandUi ui() { return CommandUi{prompter, translation, nullptr}; }

    // A folder on PATH holding the given programs, each a shell script.
    QString programs(const QString& name, const QList<QPair<QString, QByteArray>>& scripts) const
    {
        const QString folder = env.path(QStringLiteral("bin-") + name);
        QDir().mkpath(folder);
        for (const auto& [program, body] : scripts) {
            const QString path = env.writeFile(QStringLiteral("bin-") + name + QLatin1Char('/') + program,
                                               "#!/bin/sh\n" + body + "\n");
            QFile::setPermissions(path,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        return folder;
    }

    // Finds a visible top-level TextViewer by its object name. A hidden one counts as not shown.
    static TextViewer* ShownViewer(const QString& name)
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* viewer = qobject_cast<TextViewer*>(widget);
                viewer && viewer->objectName() == name && viewer->isVisible())
                return viewer;
        return nullptr;
    }

    TestEnvironment env;
    CTranslation translation;
    ScriptedPrompter prompter;
};

} // namespace

TEST_F(DesktopOpenTest, WhatCanBeKnownBeforeTheDesktopIsAsked)
{
    const QString file = env.writeFile(QStringLiteral("files/notes.txt"), "text");
    const QString folder = env.path(QStringLiteral("files"));
    const QString missing = env.path(QStringLiteral("files/gone.txt"));
    const QString log = env.path(QStringLiteral("xdg-mime.log"));
    // The stub xdg-mime appends its arguments to the log, which records what it was asked.
    const QByteArray logged = "echo \"$@\" >> '" + QFile::encodeName(log) + "'\n";
    const QByteArray opener = "exit 0";
    // The types come from the local MIME database, so the expected query follows whatever this
    // machine maps a file and a folder to.
    const QString fileType = QMimeDatabase().mimeTypeForFile(file).name();
    const QString folderType = QMimeDatabase().mimeTypeForFile(folder).name();

    struct Case
    {
        const char* name;
        QString path; // PATH
        QUrl url;
        Failure failure;
        QString detail;
        QString asked; // what xdg-mime was asked, when it was
    };
    // An exit of 0 with no output means no default application is set. Output or a failing exit
    // leaves nothing known. Web addresses and missing files are settled without asking xdg-mime.
    const Case cases[] = {
        {"no xdg-open",
         programs(QStringLiteral("none"), {}),
         QUrl::fromLocalFile(file),
         Failure::NoOpener,
         {},
         {}},
        {"no application for the type",
         programs(QStringLiteral("unset"), {{"xdg-open", opener}, {"xdg-mime", logged + "exit 0"}}),
         QUrl::fromLocalFile(file), Failure::NoApplication, fileType,
         QStringLiteral("query default ") + fileType},
        {"no application for folders",
         programs(QStringLiteral("unset"), {{"xdg-open", opener}, {"xdg-mime", logged + "exit 0"}}),
         QUrl::fromLocalFile(folder), Failure::NoApplication, folderType,
         QStringLiteral("query default ") + folderType},
        {"an application is set",
         programs(QStringLiteral("set"),
                  {{"xdg-open", opener}, {"xdg-mime", logged + "echo editor.desktop"}}),
         QUrl::fromLocalFile(file),
         Failure::None,
         {},
         QStringLiteral("query default ") + fileType},
        {"xdg-mime fails: nothing is known",
         programs(QStringLiteral("failing"), {{"xdg-open", opener}, {"xdg-mime", logged + "exit 4"}}),
         QUrl::fromLocalFile(file),
         Failure::None,
         {},
         QStringLiteral("query default ") + fileType},
        {"no xdg-mime: nothing is known",
         programs(QStringLiteral("opener"), {{"xdg-open", opener}}),
         QUrl::fromLocalFile(file),
         Failure::None,
         {},
         {}},
        {"a web address is not a file's type",
         programs(QStringLiteral("unset"), {{"xdg-open", opener}, {"xdg-mime", logged + "exit 0"}}),
         QUrl(QStringLiteral("https://example.invalid/")),
         Failure::None,
         {},
         {}},
        {"a missing file",
         programs(QStringLiteral("unset"), {{"xdg-open", opener}, {"xdg-mime", logged + "exit 0"}}),
         QUrl::fromLocalFile(missing),
         Failure::Unreachable,
         ErrnoText(ENOENT),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's log is removed, so a case that never calls xdg-mime reads it as
        // empty. The guard lives for one pass of the loop and sets PATH to this case's folder
        // only.
        QFile::remove(log);
        twtest::EnvironmentGuard guard;
        guard.set("PATH", QFile::encodeName(c.path));

        const DesktopOpen known = DesktopCannotOpen(c.url);

        EXPECT_EQ(known.failure, c.failure);
        EXPECT_EQ(known.detail, c.detail);
        // trimmed() drops the newline that echo adds.
        EXPECT_EQ(QString::fromLocal8Bit(TestEnvironment::readFile(log)).trimmed(), c.asked);
    }
}

TEST_F(DesktopOpenTest, APathTheDesktopCannotOpenIsNamedWithItsReasonAndCanBeCopied)
{
    // The path holds a space, so it must survive as one argument and as one URL.
    const QString folder = env.path(QStringLiteral("a folder/.tandemweaver-versions"));
    struct Case
    {
        const char* name;
        DesktopOpen result;
        QString reason;
        int choice; // 0: Copy Path, 1: Close
    };
    const Case cases[] = {
        {"unreachable",
         {Failure::Unreachable, QStringLiteral("Permission denied")},
         QStringLiteral("Permission denied"),
         0},
        {"no application",
         {Failure::NoApplication, QStringLiteral("inode/directory")},
         FillText(translation.GetText(1043), {QStringLiteral("inode/directory")}),
         1},
        {"no xdg-open", {Failure::NoOpener, QString()}, translation.GetText(1044), 0},
        {"refused", {Failure::Refused, QString()}, translation.GetText(1045), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DesktopOpenReason(c.result, translation), c.reason);
        // Each case starts with an empty record, one scripted desktop result and one scripted
        // answer. The clipboard is seeded so that a Close can be seen to leave it untouched.
        prompter.asked.clear();
        prompter.desktop = {c.result};
        prompter.choices = {c.choice};
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));

        // Every failure case returns false.
        EXPECT_FALSE(OpenPathOnDesktop(ui(), folder));

        // The desktop is asked first, with the path as a URL. Only after it fails does the warning
        // with its two buttons follow.
        ASSERT_EQ(prompter.asked.size(), 2u);
        EXPECT_EQ(prompter.asked[0].text, QUrl::fromLocalFile(folder).toString());
        const auto& message = prompter.asked[1];
        EXPECT_EQ(message.kind, QStringLiteral("choice"));
        // The message is the translated sentence naming the path, a blank line, and the translated
        // sentence giving the reason.
        EXPECT_EQ(message.text, FillText(translation.GetText(1040), {folder}) + QStringLiteral("\n\n") +
                                    FillText(translation.GetText(961), {c.reason}));
        EXPECT_EQ(message.caption, translation.GetText(5));
        EXPECT_EQ(message.icon, Prompter::Icon::Warning);
        EXPECT_EQ(message.choices, QStringList({translation.GetText(1041), translation.GetText(1042)}));
        // Copy Path puts the plain path on the clipboard, not the URL.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.choice == 0 ? folder : QStringLiteral("before"));
    }

    // Opened: nothing is said.
    prompter.asked.clear();
    // Here only the open attempt is recorded, with no message after it.
    EXPECT_TRUE(OpenPathOnDesktop(ui(), folder));
    EXPECT_EQ(prompter.asked.size(), 1u);
}

TEST_F(DesktopOpenTest, HelpTheDesktopCannotOpenIsShownInAHelpWindowOfOurOwn)
{
    // The guide sits in the program's folder, which is where HelpFilePath() is expected to point.
    const QString guide = env.programFolder() + QStringLiteral("/help.html");
    ASSERT_TRUE(QFile::exists(guide));
    EXPECT_EQ(HelpFilePath(), guide);

    // Opened by the desktop: no window of ours.
    ShowHelp(ui());
    EXPECT_EQ(prompter.opened, QList<QUrl>({QUrl::fromLocalFile(guide)}));
    EXPECT_EQ(ShownViewer(QStringLiteral("HelpViewer")), nullptr);

    // With no opener scripted, ShowHelp falls back to a viewer window of its own.
    prompter.desktop = {{Failure::NoOpener, QString()}};
    ShowHelp(ui());

    TextViewer* viewer = ShownViewer(QStringLiteral("HelpViewer"));
    ASSERT_NE(viewer, nullptr);
    // The viewer is not modal, so the rest of the program stays usable while the guide is open.
    EXPECT_FALSE(viewer->isModal());
    EXPECT_EQ(viewer->windowTitle(), translation.GetText(1051));
    EXPECT_TRUE(viewer->Note()->text().contains(guide));
    EXPECT_TRUE(viewer->Note()->text().contains(translation.GetText(1044)));
    auto* browser = qobject_cast<QTextBrowser*>(viewer->Content());
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->source(), QUrl::fromLocalFile(guide));
    EXPECT_EQ(browser->documentTitle(), QString::fromUtf8("Quillbrix Tandemweaver \xe2\x80\x93 User Guide"));
    EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Contents")));

    // A place in the guide is shown in the window; an address outside it goes
    // to the desktop, which says why when it cannot take it.
    prompter.asked.clear();
    // A link to a place in the guide moves within the browser and does not ask the desktop.
    Q_EMIT browser->anchorClicked(QUrl(QStringLiteral("#history")));
    EXPECT_EQ(browser->source().fragment(), QStringLiteral("history"));
    EXPECT_TRUE(prompter.asked.empty());
    const QUrl website(QStringLiteral("https://example.invalid/guide"));
    // An outside address is handed to the desktop. When the desktop refuses, the warning names the
    // address and Close is chosen. The browser stays on the place it showed before.
    prompter.desktop = {{Failure::Refused, QString()}};
    prompter.choices = {1};
    Q_EMIT browser->anchorClicked(website);
    ASSERT_EQ(prompter.asked.size(), 2u);
    EXPECT_EQ(prompter.asked[0].text, website.toString());
    EXPECT_TRUE(prompter.asked[1].text.contains(website.toString()));
    EXPECT_EQ(browser->source().fragment(), QStringLiteral("history"));

    QGuiApplication::clipboard()->clear();
    viewer->CopyPathButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), guide);
    viewer->CloseButton()->click();
    // Delivers any pending deferred deletes before checking that no viewer is shown.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ShownViewer(QStringLiteral("HelpViewer")), nullptr);
}

TEST_F(DesktopOpenTest, AMissingHelpFileIsNamedWithItsReason)
{
    const QString guide = env.programFolder() + QStringLiteral("/help.html");
    // With the guide missing, the desktop is scripted to report the file as unreachable.
    ASSERT_TRUE(QFile::remove(guide));
    prompter.desktop = {{Failure::Unreachable, ErrnoText(ENOENT)}};
    prompter.choices = {0};

    ShowHelp(ui());

    ASSERT_EQ(prompter.asked.size(), 2u);
    EXPECT_EQ(prompter.asked[1].kind, QStringLiteral("choice"));
    EXPECT_TRUE(prompter.asked[1].text.contains(guide));
    EXPECT_TRUE(prompter.asked[1].text.contains(ErrnoText(ENOENT)));
    // Copy Path was chosen, so the missing guide's path is on the clipboard, and no viewer was
    // opened for a file that is not there.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), guide);
    EXPECT_EQ(ShownViewer(QStringLiteral("HelpViewer")), nullptr);
}

TEST(DesktopPrompter, AChoiceAnswersWithTheButtonPressedAndEscapeWithTheLast)
{
    struct Case
    {
        const char* name;
        int press; // -1: Escape
        int expected;
    };
    const Case cases[] = {{"first", 0, 0}, {"second", 1, 1}, {"last", 2, 2}, {"Escape", -1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList shown;
        // A zero-time timer fires once the modal box's own event loop is running. It reads the
        // box's buttons and presses one, or sends Escape. An ASSERT failing inside the lambda ends
        // only the lambda.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            for (QAbstractButton* button : box->buttons())
                shown << button->text();
            EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("One"));
            if (c.press < 0) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(box, &escape);
            } else {
                for (QAbstractButton* button : box->buttons())
                    if (button->text() == QStringList({"One", "Two", "Three"}).at(c.press))
                        button->click();
            }
            // A box that stayed open must not hang the test.
            if (box->isVisible())
                QTimer::singleShot(0, box, &QDialog::reject);
        });
        const int chosen = QtPrompter().Choose(
            nullptr, QStringLiteral("Which?"), QStringLiteral("Caption"), Prompter::Icon::Question,
            {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});
        EXPECT_EQ(chosen, c.expected);
        // The button texts are sorted so the check does not depend on the order in which the box
        // lays out its buttons.
        shown.sort();
        EXPECT_EQ(shown, QStringList({"One", "Three", "Two"}));
    }
}

// The end-of-run summary of a run with a failure, as the desktop shows it: a
// real message box over the window. The disabled tests below make the guide's
// pictures of it and of the summary of a run that went well:
//
//   QT_QPA_PLATFORM=offscreen build/tests/test_failure_summary
//       --gtest_also_run_disabled_tests --gtest_filter='*Picture*'   (one line)
//
// writes docs/failure-summary.png and docs/run-summary.png (or the files
// TW_SUMMARY_PNG and TW_RUN_SUMMARY_PNG name).
#include "folders/Entries.h"
#include "support/gui/WindowFixture.h"
#include "ui/Prompter.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

#include <functional>

using namespace tw;
using twtest::hoursAgo;
using twtest::WindowFixture;

namespace {

// A pair below root whose run copies two files and fails on a third: a file
// stands where the copy needs a folder.
void pairWithAFailure(WindowFixture& f, const QString& root)
{
    const auto file = [](const QString& path, const QByteArray& content, const QDateTime& modified) {
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        out.setFileTime(modified, QFileDevice::FileModificationTime);
    };
    const QString documents = root + QStringLiteral("/Documents");
    const QString backup = root + QStringLiteral("/Backup/Documents");
    file(documents + QStringLiteral("/letter.odt"), "letter", hoursAgo(2));
    file(documents + QStringLiteral("/budget.ods"), "budget", hoursAgo(2));
    file(documents + QStringLiteral("/photos/summer.jpg"), "jpeg", hoursAgo(2));
    file(backup + QStringLiteral("/photos"), "in the way", hoursAgo(3));
    f.set(QStringLiteral("Options"), QStringLiteral("0001010000"));
    f.set(QStringLiteral("Folders1"), JoinEntries({FormatLocalEntry(documents)}));
    f.set(QStringLiteral("Folders2"), JoinEntries({FormatLocalEntry(backup)}));
}

// Runs the window's start button with the desktop's own message boxes; each
// box that opens is handed to onBox, then closed with its default button.
void runWithRealBoxes(WindowFixture& f, const std::function<void(CTandemweaverDlg&, QMessageBox&)>& onBox)
{
    QtPrompter prompter;
    CTandemweaverDlg w(prompter, std::make_unique<twtest::ScriptedTray>(false),
                       std::make_unique<twtest::ManualTicks>());
    w.OnInitDialog();
    w.show();
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        onBox(w, *box);
        box->done(QMessageBox::Ok);
    });
    watch.start();
    w.m_startButton->click();
    watch.stop();
}

// The window as it stands, the box over its middle as a desktop places a
// dialog, with a thin frame where the window manager's would be.
QImage boxOverWindow(QWidget& window, QWidget& box)
{
    QImage picture = window.grab().toImage();
    const QPixmap boxPicture = box.grab();
    const QRect frame(QPoint((picture.width() - boxPicture.width()) / 2 - 1,
                             (picture.height() - boxPicture.height()) / 2 - 1),
                      boxPicture.size() + QSize(2, 2));
    QPainter painter(&picture);
    painter.fillRect(frame.translated(3, 3), QColor(0, 0, 0, 60));
    painter.fillRect(frame, QColor(90, 90, 90));
    painter.drawPixmap(frame.topLeft() + QPoint(1, 1), boxPicture);
    painter.end();
    return picture;
}

// Where a picture goes: the file the variable names, else the one in docs/.
QString picturePath(const char* variable, const char* name)
{
    const QString path = qEnvironmentVariable(variable);
    return path.isEmpty() ? QStringLiteral(TW_TEST_SOURCE_DIR "/docs/") + QString::fromLatin1(name) : path;
}

} // namespace

TEST(FailureSummary, ARealWarningBoxTellsTheFailureItsCauseAndTheCounts)
{
    WindowFixture f;
    pairWithAFailure(f, f.env.path(QStringLiteral("home")));
    QStringList texts;
    QList<QMessageBox::Icon> icons;
    QString okText;
    runWithRealBoxes(f, [&](CTandemweaverDlg&, QMessageBox& box) {
        texts << box.text();
        icons << box.icon();
        if (QAbstractButton* ok = box.button(QMessageBox::Ok))
            okText = ok->text();
    });

    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(icons.value(0), QMessageBox::Warning);
    EXPECT_FALSE(okText.isEmpty());
    const QString shown = texts.value(0);
    EXPECT_TRUE(shown.startsWith(f.text(1062).replace(QStringLiteral("%d"), QStringLiteral("1"))))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("photos/summer.jpg"))) << shown.toStdString();
    QString counts = f.text(910);
    for (const char* n : {"2", "0", "0", "1"})
        counts.replace(counts.indexOf(QStringLiteral("%d")), 2, QString::fromLatin1(n));
    EXPECT_TRUE(shown.endsWith(counts)) << shown.toStdString();
}

TEST(FailureSummary, DISABLED_Picture)
{
    WindowFixture f;
    // A fixed, short place, so that the picture shows the same paths each time.
    QDir root(QStringLiteral("/tmp/anna"));
    root.removeRecursively();
    pairWithAFailure(f, root.path());
    const auto cleanUp = qScopeGuard([&root] { root.removeRecursively(); });
    const QString path = picturePath("TW_SUMMARY_PNG", "failure-summary.png");
    bool saved = false;
    runWithRealBoxes(
        f, [&](CTandemweaverDlg& w, QMessageBox& box) { saved = boxOverWindow(w, box).save(path, "PNG"); });
    EXPECT_TRUE(saved) << path.toStdString();
}

// The summary of a run that went well: what it copied each way, with the
// bytes, and what it deleted, over the window whose status line says so.
TEST(FailureSummary, DISABLED_RunSummaryPicture)
{
    WindowFixture f;
    QDir root(QStringLiteral("/tmp/anna"));
    root.removeRecursively();
    const auto cleanUp = qScopeGuard([&root] { root.removeRecursively(); });
    const QString documents = root.filePath(QStringLiteral("Documents"));
    const QString backup = root.filePath(QStringLiteral("Backup/Documents"));
    const auto file = [](const QString& path, qsizetype size, int hours) {
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(size, 'x'));
        out.setFileTime(hoursAgo(hours), QFileDevice::FileModificationTime);
    };
    file(documents + QStringLiteral("/letter.odt"), 48213, 2);
    file(documents + QStringLiteral("/budget.ods"), 18022, 2);
    file(documents + QStringLiteral("/photos/summer.jpg"), 2311840, 2);
    file(backup + QStringLiteral("/notes.txt"), 3120, 1);
    f.set(QStringLiteral("Options"), QStringLiteral("1001010000")); // the message at the end
    f.set(QStringLiteral("Folders1"), JoinEntries({FormatLocalEntry(documents)}));
    f.set(QStringLiteral("Folders2"), JoinEntries({FormatLocalEntry(backup)}));
    const QString path = picturePath("TW_RUN_SUMMARY_PNG", "run-summary.png");
    bool saved = false;
    runWithRealBoxes(
        f, [&](CTandemweaverDlg& w, QMessageBox& box) { saved = boxOverWindow(w, box).save(path, "PNG"); });
    EXPECT_TRUE(saved) << path.toStdString();
}

TEST(FailureSummary, TheGuideShowsThePicturesBesideIt)
{
    // The program folder of the build, as an installation lays it out.
    const QString folder = QStringLiteral(TW_TEST_PROGRAM_DIR);
    QFile guide(folder + QStringLiteral("/help.html"));
    ASSERT_TRUE(guide.open(QIODevice::ReadOnly));
    const QByteArray html = guide.readAll();
    for (const char* name : {"failure-summary.png", "run-summary.png", "edit-pair.png"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(html.contains("<img src=\"" + QByteArray(name) + "\""));
        const QImage picture(folder + QLatin1Char('/') + QString::fromLatin1(name));
        EXPECT_FALSE(picture.isNull()) << "the picture is not installed beside help.html";
    }
}

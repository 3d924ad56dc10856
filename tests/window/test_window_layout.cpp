// The main window's layout: it grows and shrinks, the folder list takes what
// it gains, its first size fits the screen, and every text of every language
// (the window's and the run preview's) fits its control at the scale factors
// desktops use.
#include "engine/gui/PlanPreviewDlg.h"
#include "support/gui/WindowFixture.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTreeWidget>

using namespace tw;
using twtest::WindowFixture;

namespace {

const char* const Languages[] = {"[1031]", "[1033]", "[1034]", "[1036]", "[1043]", "[1046]"};

// The text as drawn: "&&" is an ampersand, a single "&" marks the accelerator.
QString shownText(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// Every visible text of the window that is wider than the room its control
// gives it, or that its control does not keep inside the window.
QStringList textsThatDoNotFit(QWidget& window)
{
    QStringList problems;
    const QRect inside = window.rect();
    const auto check = [&](QWidget* w, const QString& text, int room) {
        const int needed = QFontMetrics(w->font()).horizontalAdvance(shownText(text));
        if (needed > room)
            problems << QStringLiteral("%1 \"%2\": %3 px in %4 px")
                            .arg(w->objectName(), text)
                            .arg(needed)
                            .arg(room);
        const QRect placed(w->mapTo(&window, QPoint(0, 0)), w->size());
        if (!inside.contains(placed))
            problems << QStringLiteral("%1 \"%2\" lies outside the window").arg(w->objectName(), text);
    };
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window) || label->text().isEmpty())
            continue;
        // A label that wraps fits when its lines have the height they need.
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height())
                problems << QStringLiteral("%1 \"%2\": %3 px high in %4 px")
                                .arg(label->objectName(), label->text())
                                .arg(needed)
                                .arg(label->height());
            continue;
        }
        check(label, label->text(), label->contentsRect().width());
    }
    for (QCheckBox* box : window.findChildren<QCheckBox*>()) {
        if (!box->isVisibleTo(&window))
            continue;
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const QRect contents = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        check(box, box->text(), contents.width());
    }
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(&window))
            continue;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const QRect contents =
            button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        check(button, button->text(), contents.width());
    }
    for (QGroupBox* group : window.findChildren<QGroupBox*>()) {
        if (!group->isVisibleTo(&window))
            continue;
        const QRect label =
            group->style()->subControlRect(QStyle::CC_GroupBox, nullptr, QStyle::SC_GroupBoxLabel, group);
        check(group, group->title(), group->width() - qMax(0, label.left()));
    }
    return problems;
}

// One screen of 1280 x 900 device pixels, the size a scale factor of 2 once
// ran the window off, for the offscreen platform of a child process.
QString writeScreen(const QTemporaryDir& dir)
{
    const QString screens = dir.filePath(QStringLiteral("screens.json"));
    QFile json(screens);
    if (json.open(QIODevice::WriteOnly))
        json.write(R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1280, "height": 900,)"
                   R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    return screens;
}

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// Run in a child process per scale factor (see the next test): the six
// languages on a 1280 x 900 screen at the factor the parent set.
TEST(WindowLayout, DISABLED_EveryTextFitsAtThisScale)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    const double scale = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble();
    ASSERT_GT(scale, 0.0);
    EXPECT_EQ(available.size(), (QSize(qRound(1280 / scale), qRound(900 / scale))));

    for (const char* tag : Languages) {
        SCOPED_TRACE(tag);
        WindowFixture f;
        f.set(QStringLiteral("Language"), QString::fromLatin1(tag));
        // As the program starts it: shown first, then start-up reads the language.
        CTandemweaverDlg& w = f.window();
        w.show();
        w.OnInitDialog();
        ASSERT_EQ(w.m_translation.SectionTag(), QString::fromLatin1(tag));
        settle();

        // The first size: the template's where the screen has room for it,
        // never larger than the screen.
        EXPECT_LE(w.width(), available.width());
        EXPECT_LE(w.height(), available.height());
        const QSize templateSize = w.TemplateClientSize() + QSize(0, w.m_menus->Bar()->sizeHint().height());
        if (templateSize.width() <= available.width() * 9 / 10 &&
            templateSize.height() <= available.height() * 9 / 10) {
            EXPECT_EQ(w.size(), templateSize.expandedTo(w.minimumSize()));
        }
        EXPECT_EQ(textsThatDoNotFit(w), QStringList()) << "first size " << w.width() << "x" << w.height();

        // Made as small as it goes, the window still shows every text whole.
        w.resize(w.minimumSize());
        settle();
        EXPECT_EQ(textsThatDoNotFit(w), QStringList()) << "smallest " << w.width() << "x" << w.height();
        EXPECT_LE(w.minimumWidth(), available.width());
        EXPECT_LE(w.minimumHeight(), available.height());

        // The run preview, in the same language: at its first size and at its smallest.
        RunPlan plan;
        plan.SetPair(0, QStringLiteral("/home/anna/"), QStringLiteral("/media/stick/"));
        PlannedAction action;
        plan.Add(action, QStringLiteral("report.odt"));
        action.kind = PlannedAction::Kind::Conflict;
        plan.Add(action, QStringLiteral("notes.txt"));
        action.kind = PlannedAction::Kind::Delete;
        action.pass = 2;
        plan.Add(action, QStringLiteral("old draft.txt"));
        PlanPreviewDlg preview(w.m_translation, std::move(plan), {}, &w);
        preview.show();
        settle();
        EXPECT_LE(preview.width(), available.width());
        EXPECT_LE(preview.height(), available.height());
        EXPECT_EQ(textsThatDoNotFit(preview), QStringList())
            << "preview " << preview.width() << "x" << preview.height();
        preview.resize(preview.minimumSize());
        settle();
        EXPECT_EQ(textsThatDoNotFit(preview), QStringList())
            << "smallest preview " << preview.width() << "x" << preview.height();
        EXPECT_LE(preview.minimumWidth(), available.width());
        EXPECT_LE(preview.minimumHeight(), available.height());
        preview.hide();
        w.hide();
    }
}

TEST(WindowLayout, EveryTextFitsInEveryLanguageAtScaleFactorsOneToTwo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString screens = writeScreen(dir);

    for (const char* scale : {"1", "1.5", "2"}) {
        SCOPED_TRACE(scale);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + screens);
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
        env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
        env.remove(QStringLiteral("QT_AUTO_SCREEN_SCALE_FACTOR"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=WindowLayout.DISABLED_EveryTextFitsAtThisScale"),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForFinished(240000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
}

TEST(WindowLayout, TheFolderListTakesWhatTheWindowGainsAndItsColumnsShareIt)
{
    WindowFixture f;
    CTandemweaverDlg& w = f.start();
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    w.show();
    settle();
    EXPECT_LT(w.minimumSize().width(), w.maximumSize().width());
    EXPECT_LT(w.minimumSize().height(), w.maximumSize().height());

    const QRect list = w.m_folderList->geometry();
    const QRect start = w.m_startButton->geometry();
    const QRect add = w.m_addButton->geometry();
    const QRect status = w.m_statusLine->geometry();
    const QRect behaviour = w.m_behaviourGroup->geometry();
    w.resize(w.size() + QSize(300, 200));
    settle();

    EXPECT_EQ(w.m_folderList->geometry(), list.adjusted(0, 0, 300, 200));
    EXPECT_EQ(w.m_startButton->geometry(), start.translated(300, 200));
    EXPECT_EQ(w.m_addButton->geometry(), add.translated(0, 200));
    EXPECT_EQ(w.m_statusLine->geometry(), status.adjusted(0, 200, 300, 200));
    EXPECT_EQ(w.m_behaviourGroup->geometry(), behaviour.adjusted(0, 200, 300, 200));

    // No empty strip beside the columns, and neither side gets more.
    QHeaderView* header = w.m_folderList->header();
    const int viewport = w.m_folderList->viewport()->width();
    EXPECT_NEAR(header->sectionSize(0) + header->sectionSize(1), viewport, 1);
    EXPECT_NEAR(header->sectionSize(0), header->sectionSize(1), 1);

    w.showMaximized();
    settle();
    EXPECT_GE(w.m_folderList->width(), list.width());
    EXPECT_EQ(textsThatDoNotFit(w), QStringList());
}

TEST(WindowLanguage, QtsOwnButtonsFollowTheWindowsLanguage)
{
    // Message boxes and the file and print dialogs take their buttons from
    // Qt's translations, which the window loads with its own texts.
    struct Case
    {
        const char* tag;
        const char* yes;
    } cases[] = {{"[1031]", "&Ja"}, {"[1034]", "&S\u00ed"}, {"[1033]", "&Yes"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        WindowFixture f;
        f.set(QStringLiteral("Language"), QString::fromLatin1(c.tag));
        f.start();
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QString::fromUtf8(c.yes));
    }
}

TEST(WindowLayout, TheProgramOpensWithinTheScreenAtScaleFactorTwo)
{
    // The program itself, as a user starts it: the window must not run off a
    // 1280 x 900 screen at a scale factor of 2, cutting off the start button.
    twtest::TestEnvironment env;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("window.png"));
    QProcess program;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert(QStringLiteral("QT_QPA_PLATFORM"),
                QStringLiteral("offscreen:configfile=") + writeScreen(dir));
    penv.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    penv.insert(QStringLiteral("TW_SCREENSHOT"), picture);
    penv.insert(QStringLiteral("TW_MACHINE_REGISTRY"), dir.filePath(QStringLiteral("machine-registry.txt")));
    program.setProcessEnvironment(penv);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(TW_TEST_PROGRAM_DIR "/tandemweaver"), {});
    ASSERT_TRUE(program.waitForFinished(60000));
    const QByteArray output = program.readAll();
    EXPECT_EQ(program.exitCode(), 0) << output.toStdString();

    const QImage window(picture);
    ASSERT_FALSE(window.isNull()) << output.toStdString();
    EXPECT_LE(window.width(), 1280);
    EXPECT_LE(window.height(), 900);
}

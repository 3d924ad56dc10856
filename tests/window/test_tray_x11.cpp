// The window on a real desktop: an X server, a window manager (openbox) and a
// notification area (trayer), started here. The window goes to the tray and is
// brought back by clicks on its icon, a failed run ends with its summary on
// screen, and a server pair is edited in its dialogs and run, as a user does.
// What counts is what the X server shows, not what the window believes.
#include "engine/gui/PlanPreviewDlg.h"
#include "folders/Entries.h"
#include "folders/gui/CAddFtp.h"
#include "folders/gui/CWhatFolderType.h"
#include "language/TextFill.h"
#include "platform/SecretProtection.h"
#include "support/FtpTestServer.h"
#include "support/TestEnvironment.h"
#include "support/gui/WindowFixture.h"
#include "ui/Prompter.h"
#include "window/Commands.h"
#include "window/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Last: Xlib's macros (None, Bool, Status, ...) clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace tw;
using twtest::FtpTestServer;
using twtest::WindowFixture;

namespace {

// Generous waits: the desktop shares the machine with other tests.
constexpr int StartWaitMs = 20000;
constexpr int DesktopWaitMs = 10000;
constexpr int Rounds = 50;

// Pumps the program's events until done() holds or ms have passed.
bool waitFor(const std::function<bool()>& done, int ms = DesktopWaitMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (done())
            return true;
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(5);
    }
}

// One program of the desktop, its output in a log file, ended by its process
// id; it also gets SIGTERM when the test process dies.
class DesktopProgram
{
public:
    ~DesktopProgram() { stop(); }

    // keepFd: a descriptor of ours the program inherits.
    bool start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
               const QString& log, int keepFd = -1)
    {
        m_name = program;
        m_log = log;
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setProcessEnvironment(environment);
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(log);
        m_process.setChildProcessModifier([keepFd] {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (keepFd >= 0)
                ::fcntl(keepFd, F_SETFD, 0);
        });
        m_process.start();
        return m_process.waitForStarted(StartWaitMs);
    }

    bool running() const { return m_process.state() == QProcess::Running; }
    pid_t pid() const { return pid_t(m_process.processId()); }
    void signal(int number) const
    {
        if (running())
            ::kill(pid(), number);
    }

    // What went wrong, for a failure message.
    QString diagnostics() const
    {
        QFile file(m_log);
        file.open(QIODevice::ReadOnly);
        const QString state = running()                                      ? QStringLiteral("running")
                              : m_process.error() == QProcess::FailedToStart ? m_process.errorString()
                                                                             : QStringLiteral("ended");
        return m_name + QStringLiteral(" (") + state + QStringLiteral("): ") +
               QString::fromLocal8Bit(file.readAll().right(2000));
    }

    void stop()
    {
        if (!running())
            return;
        const pid_t id = pid();
        ::kill(id, SIGCONT); // one the test paused must be able to end
        ::kill(id, SIGTERM);
        if (!m_process.waitForFinished(5000)) {
            ::kill(id, SIGKILL);
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
    QString m_name;
    QString m_log;
};

int xErrors = 0;
int countXError(Display*, XErrorEvent*)
{
    // A window that goes away between two requests (the icon, above all).
    ++xErrors;
    return 0;
}

// The X server's view of the windows: what is mapped, the tray's icons, and
// clicks sent as the pointer would send them.
class XView
{
public:
    explicit XView(const QByteArray& display) : m_display(XOpenDisplay(display.constData()))
    {
        if (!m_display)
            return;
        m_root = DefaultRootWindow(m_display);
        m_pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        m_wmCheck = XInternAtom(m_display, "_NET_SUPPORTING_WM_CHECK", False);
        m_activeAtom = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        const QByteArray tray = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(m_display));
        m_trayAtom = XInternAtom(m_display, tray.constData(), False);
    }
    ~XView()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    XView(const XView&) = delete;
    XView& operator=(const XView&) = delete;

    bool open() const { return m_display != nullptr; }
    Display* display() const { return m_display; }

    bool windowManagerRuns() const { return windowProperty(m_root, m_wmCheck).has_value(); }
    bool trayRuns() const { return XGetSelectionOwner(m_display, m_trayAtom) != 0; }

    bool viewable(Window window) const
    {
        XWindowAttributes attributes;
        return XGetWindowAttributes(m_display, window, &attributes) != 0 &&
               attributes.map_state == IsViewable;
    }

    bool active(Window window) const { return windowProperty(m_root, m_activeAtom) == window; }

    // Our viewable windows inside the tray program's windows: the icons it shows for us.
    std::vector<Window> iconsInTray(pid_t trayPid) const
    {
        std::vector<Window> found;
        collect(m_root, false, trayPid, found);
        XSync(m_display, False);
        return found;
    }

    // A left click in the middle of window, the pointer then moved away.
    void click(Window window) const
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(m_display, window, &attributes) == 0)
            return;
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, window, m_root, attributes.width / 2, attributes.height / 2, &x, &y,
                              &child);
        XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XTestFakeMotionEvent(m_display, -1, 0, DisplayHeight(m_display, DefaultScreen(m_display)) - 1,
                             CurrentTime);
        XSync(m_display, False);
    }

    // The left button pressed at a point of the screen, or let go where the pointer is.
    void pressAt(const QPoint& at) const
    {
        XTestFakeMotionEvent(m_display, -1, at.x(), at.y(), CurrentTime);
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XSync(m_display, False);
    }
    void release() const
    {
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XSync(m_display, False);
    }

    // The window window belongs to, as it tells the window manager (a dialog its owner); 0 for none.
    Window transientFor(Window window) const
    {
        Window owner = 0;
        return XGetTransientForHint(m_display, window, &owner) ? owner : 0;
    }

    // A key pressed and let go as the keyboard would, with Control held.
    void controlKey(KeySym key) const
    {
        const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
        const KeyCode code = XKeysymToKeycode(m_display, key);
        XTestFakeKeyEvent(m_display, control, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        XTestFakeKeyEvent(m_display, control, False, CurrentTime);
        XSync(m_display, False);
    }

    // The window manager's frame around window (the child of the root that
    // holds it), where it is on the screen; empty when there is none.
    QRect frameRect(Window window) const
    {
        Window at = window;
        for (;;) {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(m_display, at, &root, &parent, &children, &count) == 0)
                return {};
            if (children)
                XFree(children);
            if (parent == root || parent == 0)
                break;
            at = parent;
        }
        return at == window ? QRect() : onScreenRect(at);
    }

    // Where window is on the screen; empty when it is not there.
    QRect onScreenRect(Window window) const
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(m_display, window, &attributes) == 0)
            return {};
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(m_display, window, m_root, 0, 0, &x, &y, &child))
            return {};
        return QRect(x, y, attributes.width, attributes.height);
    }

private:
    std::optional<unsigned long> windowProperty(Window window, Atom name) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<unsigned long> value;
        const Atom wanted = name == m_pidAtom ? XA_CARDINAL : AnyPropertyType;
        if (XGetWindowProperty(m_display, window, name, 0, 1, False, wanted, &type, &format, &count, &after,
                               &data) == Success &&
            data && count == 1 && format == 32)
            value = *reinterpret_cast<unsigned long*>(data); // Xlib hands 32-bit items out as longs
        if (data)
            XFree(data);
        return value;
    }

    void collect(Window window, bool insideTray, pid_t trayPid, std::vector<Window>& found) const
    {
        const std::optional<unsigned long> pid = windowProperty(window, m_pidAtom);
        if (pid == static_cast<unsigned long>(trayPid))
            insideTray = true;
        else if (insideTray && pid == static_cast<unsigned long>(::getpid()) && viewable(window))
            found.push_back(window);
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(m_display, window, &root, &parent, &children, &count) == 0)
            return;
        for (unsigned int i = 0; i < count; ++i)
            collect(children[i], insideTray, trayPid, found);
        if (children)
            XFree(children);
    }

    Display* m_display;
    Window m_root = 0;
    Atom m_pidAtom = 0, m_wmCheck = 0, m_activeAtom = 0, m_trayAtom = 0;
};

// The desktop's notification area, as the window uses it, with a look at the
// X server each time the window takes its icon away.
class ObservedTray : public TrayIcon
{
public:
    explicit ObservedTray(std::function<void()> beforeDelete) : m_beforeDelete(std::move(beforeDelete)) {}
    bool Add(const QIcon& icon, QMenu* menu, std::function<void()> onLeftClick) override
    {
        return m_tray.Add(icon, menu, [this, onLeftClick] {
            ++clicks;
            onLeftClick();
        });
    }
    void Delete() override
    {
        if (m_tray.IsShown())
            m_beforeDelete();
        m_tray.Delete();
    }
    bool IsShown() const override { return m_tray.IsShown(); }
    void SetToolTip(const QString& text) override { m_tray.SetToolTip(text); }
    bool ShowNotification(const QString& title, const QString& text) override
    {
        return m_tray.ShowNotification(title, text);
    }
    void SetOnLost(std::function<void()> onLost) override { m_tray.SetOnLost(std::move(onLost)); }

    int clicks = 0; // that reached the program

private:
    SystemTrayIcon m_tray;
    std::function<void()> m_beforeDelete;
};

const char* const OpenboxConfiguration = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
</openbox_config>
)";

// An X server on a display number it picks itself, a window manager and a
// notification area, their configuration and homes in a temporary folder.
class Desktop
{
public:
    // Empty when everything runs, else what failed.
    QString start()
    {
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        const QString home = m_dir.filePath(QStringLiteral("home"));
        QDir().mkpath(home + QStringLiteral("/config"));
        QProcessEnvironment& environment = m_environment;
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment.remove(QStringLiteral("XAUTHORITY"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

        // Xvfb writes the display number it took to the descriptor once it
        // accepts connections.
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return QStringLiteral("no pipe");
        const bool started =
            m_server.start(QStringLiteral("Xvfb"),
                           {QStringLiteral("-displayfd"), QString::number(ready[1]),
                            QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x900x24"),
                            QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")},
                           environment, m_dir.filePath(QStringLiteral("xvfb.log")), ready[1]);
        ::close(ready[1]);
        QByteArray number;
        if (started) {
            QElapsedTimer clock;
            clock.start();
            while (!number.endsWith('\n') && clock.elapsed() < StartWaitMs) {
                pollfd p{ready[0], POLLIN, 0};
                if (::poll(&p, 1, 100) > 0) {
                    char c = 0;
                    if (::read(ready[0], &c, 1) != 1)
                        break;
                    number += c;
                }
            }
        }
        ::close(ready[0]);
        if (!started || !number.endsWith('\n'))
            return QStringLiteral("the X server did not start: ") + m_server.diagnostics();
        m_display = ':' + number.trimmed();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(m_display));

        m_view = std::make_unique<XView>(m_display);
        if (!m_view->open())
            return QStringLiteral("cannot open display ") + QString::fromLatin1(m_display);

        const QString rc = m_dir.filePath(QStringLiteral("rc.xml"));
        QFile config(rc);
        if (!config.open(QIODevice::WriteOnly) || config.write(OpenboxConfiguration) < 0)
            return QStringLiteral("cannot write ") + rc;
        config.close();
        if (!m_windowManager.start(QStringLiteral("openbox"),
                                   {QStringLiteral("--config-file"), rc, QStringLiteral("--sm-disable")},
                                   environment, m_dir.filePath(QStringLiteral("openbox.log"))) ||
            !waitFor([this] { return m_view->windowManagerRuns(); }, StartWaitMs))
            return QStringLiteral("the window manager did not start: ") + m_windowManager.diagnostics();

        return startTray();
    }

    // The notification area, again after stopTray.
    QString startTray()
    {
        if (!m_tray.start(QStringLiteral("trayer"),
                          // A fixed width: the tray neither moves nor grows as icons come and go.
                          {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                           QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                           QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                           QStringLiteral("24"), QStringLiteral("--SetDockType"), QStringLiteral("true"),
                           QStringLiteral("--transparent"), QStringLiteral("false")},
                          m_environment, m_dir.filePath(QStringLiteral("trayer.log"))) ||
            !waitFor([this] { return m_view->trayRuns(); }, StartWaitMs))
            return QStringLiteral("the notification area did not start: ") + m_tray.diagnostics();
        return QString();
    }

    // The panel with the notification area ends, as one that crashed.
    void stopTray() { m_tray.stop(); }

    // The program under test goes on this desktop, with nothing of the
    // machine's own desktop session: no theme plug-in, no session bus (whose
    // notifier host would take the icon off the X tray).
    void enter() const
    {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("DISPLAY", m_display.constData(), 1);
        ::unsetenv("XAUTHORITY");
        ::unsetenv("QT_QPA_PLATFORMTHEME");
        ::unsetenv("XDG_CURRENT_DESKTOP");
        ::unsetenv("DESKTOP_SESSION");
        ::unsetenv("WAYLAND_DISPLAY");
        const QByteArray noBus = "unix:path=" + QFile::encodeName(m_dir.filePath(QStringLiteral("no-bus")));
        ::setenv("DBUS_SESSION_BUS_ADDRESS", noBus.constData(), 1);
    }

    // Ended by their ids, the X server last.
    void stop()
    {
        m_view.reset();
        m_tray.stop();
        m_windowManager.stop();
        m_server.stop();
    }

    const QByteArray& display() const { return m_display; }
    XView& view() const { return *m_view; }
    pid_t trayPid() const { return m_tray.pid(); }
    // A window manager that hangs: map requests wait until it goes on.
    void pauseWindowManager() const { m_windowManager.signal(SIGSTOP); }
    void resumeWindowManager() const { m_windowManager.signal(SIGCONT); }

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
    DesktopProgram m_server, m_windowManager, m_tray;
    QByteArray m_display;
    std::unique_ptr<XView> m_view;
};

class TrayOnADesktop : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        desktop = new Desktop;
        startError = desktop->start();
        if (!startError.isEmpty())
            return;
        desktop->enter();
        XSetErrorHandler(countXError);
        static int argc = 1;
        static char name[] = "test_tray_x11";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
        // After Qt's own set-up, which puts in a handler of its own.
        XSetErrorHandler(countXError);
    }

    static void TearDownTestSuite()
    {
        delete application;
        application = nullptr;
        desktop->stop();
        delete desktop;
        desktop = nullptr;
    }

    void SetUp() override
    {
        // A desktop that cannot start is a failure, never a skipped test.
        ASSERT_TRUE(startError.isEmpty()) << startError.toStdString();
        ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    }

    XView& x() const { return desktop->view(); }

    // The icons the tray shows for us.
    std::vector<Window> icons() const { return x().iconsInTray(desktop->trayPid()); }

    // Sends the window to the tray by its menu command and waits until the X
    // server shows the icon in the tray and no window. The icon, or 0.
    Window toTray(CTandemweaverDlg& w, Window window) const
    {
        w.m_menus->Action(CmdMinimizeToTray)->trigger();
        // The tray lays a new icon out in steps: clicks go to the icon once it
        // has kept its place for a moment.
        Window icon = 0;
        QRect place;
        QElapsedTimer still;
        waitFor([&] {
            const std::vector<Window> shown = icons();
            const Window now = shown.size() == 1 ? shown[0] : 0;
            const QRect rect = now ? x().onScreenRect(now) : QRect();
            if (now != icon || rect != place || rect.width() < 4 || rect.height() < 4) {
                icon = now;
                place = rect;
                still.start();
                return false;
            }
            return still.elapsed() >= 100 && !x().viewable(window);
        });
        return icon && !place.isEmpty() && !x().viewable(window) ? icon : 0;
    }

    // Clicks the middle of widget where the X server has it, once its window is
    // on screen: the pointer's clicks, not a call on the widget. The button is
    // held a moment, as a hand holds it; the program's events go on meanwhile.
    // The window manager may still place or frame a window that has just become
    // viewable, so the point is taken once the window has stood still a moment.
    bool clickOnScreen(QWidget* widget, int clicks = 1) const
    {
        return clickOnScreen(widget, widget->rect().center(), clicks);
    }
    bool clickOnScreen(QWidget* widget, const QPoint& inWidget, int clicks) const
    {
        QWidget* top = widget->window();
        const Window window = top->winId();
        QRect place;
        QElapsedTimer still;
        still.start();
        const bool settled = waitFor([&] {
            const QRect now = x().viewable(window) ? x().onScreenRect(window) : QRect();
            if (now != place || now.isEmpty() || !widget->isVisible()) {
                place = now;
                still.start();
                return false;
            }
            return still.elapsed() >= 150;
        });
        if (!settled)
            return false;
        const QPoint at = place.topLeft() + widget->mapTo(top, inWidget);
        if (clicks > 1) {
            // A double click may open a dialog the moment its second press lands,
            // so the program sees none of it until the button is let go again;
            // the hand's pace is kept all the same, as clicks that come at once
            // are not always told apart.
            for (int i = 0; i < clicks; ++i) {
                if (i > 0)
                    QThread::msleep(60);
                x().pressAt(at);
                QThread::msleep(30);
                x().release();
            }
            return true;
        }
        x().pressAt(at);
        waitFor([] { return false; }, 40);
        x().release();
        waitFor([] { return false; }, 40);
        return true;
    }

    QString describe(const CTandemweaverDlg& w, Window window) const
    {
        return QStringLiteral("window %1 (%2 for the program), %3 icon(s) in the tray")
            .arg(x().viewable(window) ? QStringLiteral("on screen") : QStringLiteral("not on screen"),
                 w.isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"))
            .arg(icons().size());
    }

    static Desktop* desktop;
    static QApplication* application;
    static QString startError;
};

Desktop* TrayOnADesktop::desktop = nullptr;
QApplication* TrayOnADesktop::application = nullptr;
QString TrayOnADesktop::startError;

// A rectangle as a failure message shows it.
std::string rectText(const QRect& r)
{
    return QStringLiteral("%1x%2 at (%3, %4)")
        .arg(r.width())
        .arg(r.height())
        .arg(r.x())
        .arg(r.y())
        .toStdString();
}

} // namespace

// The window comes back every time, and its icon leaves only once the X
// server has the window on screen: never neither of them.
TEST_F(TrayOnADesktop, ToTheTrayAndBackFiftyTimesTheWindowIsOnScreenBeforeTheIconGoes)
{
    Window window = 0;
    // Whether the X server had the window on screen at each removal of the icon.
    std::vector<bool> onScreenAtRemoval;
    auto observed =
        std::make_unique<ObservedTray>([&] { onScreenAtRemoval.push_back(x().viewable(window)); });
    const ObservedTray& tray = *observed;
    WindowFixture f(std::move(observed));
    CTandemweaverDlg& w = f.start();
    w.show();
    window = w.winId();
    ASSERT_TRUE(waitFor([&] { return x().viewable(window); })) << describe(w, window).toStdString();

    for (int round = 1; round <= Rounds; ++round) {
        SCOPED_TRACE(round);
        const Window icon = toTray(w, window);
        ASSERT_NE(icon, Window(0)) << "after minimising: " << describe(w, window).toStdString();
        EXPECT_TRUE(w.IsInTray());

        onScreenAtRemoval.clear();
        const int clicksBefore = tray.clicks;
        x().click(icon);
        ASSERT_TRUE(waitFor([&] { return x().viewable(window) && icons().empty(); }))
            << "after the click: " << describe(w, window).toStdString() << ", the click "
            << (tray.clicks > clicksBefore ? "reached" : "did not reach") << " the program";
        EXPECT_EQ(onScreenAtRemoval, std::vector<bool>({true}));
        EXPECT_TRUE(waitFor([&] { return x().active(window); })) << "the window did not become active";
        EXPECT_FALSE(w.isMinimized());
        EXPECT_FALSE(w.IsInTray());
    }
    EXPECT_FALSE(w.HasEnded());
}

// Back from the tray, the window stands where it stood: its frame neither
// creeps by the decoration's size nor jumps, however often it goes and comes,
// whether it was left where the window manager placed it or moved by the user.
TEST_F(TrayOnADesktop, BackFromTheTrayTheWindowStandsWhereItStood)
{
    WindowFixture f(std::make_unique<SystemTrayIcon>());
    CTandemweaverDlg& w = f.start();
    w.show();
    const Window window = w.winId();
    ASSERT_TRUE(waitFor([&] { return x().viewable(window); })) << describe(w, window).toStdString();
    // The frame once the window manager has stopped moving it.
    const auto settledFrame = [&] {
        QRect frame;
        QElapsedTimer still;
        waitFor([&] {
            const QRect now = x().frameRect(window);
            if (now != frame || now.isEmpty()) {
                frame = now;
                still.start();
                return false;
            }
            return still.elapsed() >= 300;
        });
        return frame;
    };
    for (const bool movedByTheUser : {false, true}) {
        SCOPED_TRACE(movedByTheUser ? "moved by the user" : "where the window manager placed it");
        if (movedByTheUser) {
            // Through the window manager, as a drag of the title bar ends.
            w.move(w.pos() + QPoint(97, 53));
        }
        const QRect before = settledFrame();
        ASSERT_FALSE(before.isEmpty()) << "the window has no frame";
        for (int round = 1; round <= 6; ++round) {
            SCOPED_TRACE(round);
            const Window icon = toTray(w, window);
            ASSERT_NE(icon, Window(0)) << describe(w, window).toStdString();
            x().click(icon);
            ASSERT_TRUE(waitFor([&] { return x().viewable(window) && icons().empty(); }))
                << describe(w, window).toStdString();
            const QRect after = settledFrame();
            EXPECT_EQ(rectText(after), rectText(before));
        }
    }
}

// A window manager that does not put the window on screen: the icon stays, the
// window goes back to the tray, and the next click brings it once the window
// manager answers again.
TEST_F(TrayOnADesktop, ARestoreThatNeverReachesTheScreenLeavesTheIconForAnotherTry)
{
    WindowFixture f(std::make_unique<SystemTrayIcon>());
    CTandemweaverDlg& w = f.start();
    w.show();
    const Window window = w.winId();
    ASSERT_TRUE(waitFor([&] { return x().viewable(window); })) << describe(w, window).toStdString();
    const Window icon = toTray(w, window);
    ASSERT_NE(icon, Window(0)) << describe(w, window).toStdString();

    // The tray menu's command: a hung window manager holds the clicks too.
    desktop->pauseWindowManager();
    w.m_menus->Action(CmdTrayRestore)->trigger();
    bool iconAlways = true;
    const auto iconThere = [&] { iconAlways = iconAlways && icons().size() == 1; };
    const bool restoring = waitFor([&] {
        iconThere();
        return w.isVisible();
    });
    // Until the restore has given up (it waits 5 s) and put the window back.
    const bool backInTray = restoring && waitFor([&] {
                                iconThere();
                                return w.IsInTray();
                            });
    EXPECT_FALSE(x().viewable(window));
    desktop->resumeWindowManager();
    EXPECT_TRUE(restoring);
    EXPECT_TRUE(backInTray) << describe(w, window).toStdString();
    EXPECT_TRUE(iconAlways);

    // The user clicks again, and the window manager answers this time.
    const std::vector<Window> left = icons();
    ASSERT_EQ(left.size(), 1u);
    x().click(left[0]);
    EXPECT_TRUE(waitFor([&] { return x().viewable(window) && icons().empty(); }))
        << describe(w, window).toStdString();
    EXPECT_FALSE(w.IsInTray());
}

// The panel with the notification area ends while the window is in the tray:
// the icon is gone with it, so the window comes back by itself; and once a
// panel runs again, the window goes to its tray as before.
TEST_F(TrayOnADesktop, WhenTheTrayGoesAwayTheWindowComesBack)
{
    WindowFixture f(std::make_unique<SystemTrayIcon>());
    CTandemweaverDlg& w = f.start();
    w.show();
    const Window window = w.winId();
    ASSERT_TRUE(waitFor([&] { return x().viewable(window); })) << describe(w, window).toStdString();
    ASSERT_NE(toTray(w, window), Window(0)) << describe(w, window).toStdString();

    desktop->stopTray();
    EXPECT_TRUE(waitFor([&] { return x().viewable(window); })) << describe(w, window).toStdString();
    EXPECT_FALSE(w.IsInTray());

    const QString restarted = desktop->startTray();
    ASSERT_TRUE(restarted.isEmpty()) << restarted.toStdString();
    ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    const Window icon = toTray(w, window);
    ASSERT_NE(icon, Window(0)) << describe(w, window).toStdString();
    x().click(icon);
    EXPECT_TRUE(waitFor([&] { return x().viewable(window) && icons().empty(); }))
        << describe(w, window).toStdString();
}

// The preview on a real screen: a hundred thousand actions open, and the
// keyboard takes the list to its last row, which is then drawn in sight.
TEST_F(TrayOnADesktop, ThePreviewOfAHundredThousandActionsScrollsToItsEndFromTheKeyboard)
{
    WindowFixture f;
    CTandemweaverDlg& w = f.start();
    RunPlan plan;
    plan.SetPair(0, QStringLiteral("/home/anna/"), QStringLiteral("/media/stick/"));
    for (int i = 0; i < 100000; ++i) {
        PlannedAction a;
        a.pass = quint8(1 + i % 2);
        a.sourceStamp = FileStamp{1000, 4096};
        plan.Add(a, QStringLiteral("folder %1/file %2.txt").arg(i / 100).arg(i));
    }
    PlanPreviewDlg preview(w.m_translation, std::move(plan), {}, &w);
    preview.show();
    const Window window = preview.winId();
    ASSERT_TRUE(waitFor([&] { return x().viewable(window) && preview.View()->isVisible(); }))
        << "the preview is not on screen";
    QTreeView* view = preview.View();
    // A click on the list gives it the keyboard, as a user's would.
    x().click(Window(view->viewport()->winId()));
    ASSERT_TRUE(waitFor([&] { return view->hasFocus(); })) << "the list never got the keyboard";
    x().controlKey(XK_End);
    const QModelIndex last = view->model()->index(view->model()->rowCount() - 1, 1);
    EXPECT_TRUE(waitFor([&] {
        return view->currentIndex().row() == last.row() &&
               view->viewport()->rect().intersects(view->visualRect(last));
    })) << "the last row is not in sight; current row "
        << view->currentIndex().row();
    EXPECT_EQ(last.data().toString(), QStringLiteral("/media/stick/folder 999/file 99999.txt"));
    preview.reject();
}

// A run in which a file cannot be copied, on a real screen: its summary is a
// box over the window, owned by it and active, that names the file and its
// cause; a click on its button closes it; the status line then says that the
// run had a failure, where the user looks later.
TEST_F(TrayOnADesktop, AFailedRunEndsWithItsSummaryOnScreenAndTheStatusLineSaysSo)
{
    WindowFixture f;
    f.set(QStringLiteral("Options"), QStringLiteral("0001010000"));
    f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
    f.file(QStringLiteral("a/letter.odt"), "letter", twtest::hoursAgo(2));
    f.file(QStringLiteral("a/photos/summer.jpg"), "jpeg", twtest::hoursAgo(2));
    // Where the copy needs a folder, a file stands: root cannot copy there either.
    f.file(QStringLiteral("b/photos"), "in the way", twtest::hoursAgo(3));
    QtPrompter prompter;
    CTandemweaverDlg w(prompter, std::make_unique<SystemTrayIcon>(), std::make_unique<twtest::ManualTicks>());
    w.OnInitDialog();
    w.show();
    const Window window = w.winId();
    ASSERT_TRUE(waitFor([&] { return x().viewable(window); })) << describe(w, window).toStdString();

    struct Seen
    {
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        bool owned = false, active = false, clicked = false;
    };
    std::vector<Seen> boxes;
    QPointer<QMessageBox> handled;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == handled || !box->isVisible() || !x().viewable(box->winId()))
            return;
        handled = box;
        const Window boxWindow = box->winId();
        Seen seen;
        seen.text = box->text();
        seen.icon = box->icon();
        seen.owned = x().transientFor(boxWindow) == window;
        seen.active = waitFor([&] { return x().active(boxWindow); });
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        seen.clicked =
            ok && clickOnScreen(ok) && waitFor([&] { return handled.isNull() || !handled->isVisible(); });
        boxes.push_back(seen);
        // A box the click did not close is closed here, so that the run ends.
        if (handled && handled->isVisible())
            handled->done(QMessageBox::Cancel);
    });
    watch.start();
    w.m_startButton->click();
    watch.stop();

    ASSERT_EQ(boxes.size(), 1u);
    const Seen& box = boxes[0];
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_TRUE(box.owned) << "the box does not belong to the window";
    EXPECT_TRUE(box.active) << "the box did not get the keyboard";
    EXPECT_TRUE(box.clicked) << "a click on its button did not close the box";
    EXPECT_TRUE(box.text.contains(QStringLiteral("photos/summer.jpg"))) << box.text.toStdString();
    EXPECT_FALSE(box.text.contains(QStringLiteral("letter.odt"))) << "a copied file is not a failure";
    EXPECT_EQ(twtest::TestEnvironment::readFile(f.env.path(QStringLiteral("b/letter.odt"))), "letter");
    // The status line keeps how the run ended, on screen.
    EXPECT_EQ(w.m_statusLine->text(), FillText(w.m_translation.GetText(989), {QStringLiteral("1")}));
    EXPECT_TRUE(w.m_statusLine->isVisible());
    EXPECT_TRUE(x().viewable(window));
    EXPECT_FALSE(w.HasEnded());
}

// The mouse events a widget got, for a failure to show.
struct MouseLog : QObject
{
    explicit MouseLog(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        const char* kind = event->type() == QEvent::MouseButtonPress      ? "press"
                           : event->type() == QEvent::MouseButtonRelease  ? "release"
                           : event->type() == QEvent::MouseButtonDblClick ? "double"
                                                                          : nullptr;
        if (kind) {
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            seen << QStringLiteral("%1@%2,%3").arg(QLatin1String(kind)).arg(at.x()).arg(at.y());
        }
        return false;
    }
    QStringList seen;
};

// A pair with a server side, edited on a real screen: a double click on its
// row opens the dialogs as what each side is, the server's dialog filled in;
// a new folder on the server is typed in, OK is clicked, and the next run
// puts the pair's file there.
TEST_F(TrayOnADesktop, AServerPairEditedInItsDialogsRunsToTheNewFolder)
{
    WindowFixture f;
    FtpTestServer server(f.dir(QStringLiteral("ftphome")));
    ASSERT_TRUE(server.isRunning());
    const QString local = f.dir(QStringLiteral("mine"));
    f.file(QStringLiteral("mine/report.txt"), "report", twtest::hoursAgo(2));
    f.dir(QStringLiteral("ftphome/old"));
    f.set(QStringLiteral("Options"), QStringLiteral("0001010000"));
    f.set(QStringLiteral("Folders1"), JoinEntries({FormatLocalEntry(local)}));
    f.set(QStringLiteral("Folders2"),
          JoinEntries({server.entry(QStringLiteral("old"), ProtectSecret(server.password()))}));
    CTandemweaverDlg& w = f.start();
    w.show();
    const Window window = w.winId();
    ASSERT_TRUE(waitFor([&] { return x().viewable(window); })) << describe(w, window).toStdString();

    // Each dialog as the user meets it: on screen, over the window; OK clicked.
    QStringList opened;
    const auto onScreenThenOk = [this, &opened](QDialog& d, QPushButton* ok) {
        d.show();
        const Window dialog = d.winId();
        const bool shown = waitFor([&] { return x().viewable(dialog); });
        opened << QStringLiteral("%1 %2").arg(d.objectName(), shown ? QStringLiteral("on screen")
                                                                    : QStringLiteral("never on screen"));
        if (!shown || !clickOnScreen(ok))
            return false;
        waitFor([&] { return !d.isVisible(); });
        return d.result() == QDialog::Accepted;
    };
    QList<int> presetTypes;
    QStringList serverFields;
    // The type as the dialog opens with it, kept.
    const auto typeStep = [&] {
        f.prompter.dialogs.push_back([&](QDialog& d) {
            auto& type = dynamic_cast<CWhatFolderType&>(d);
            presetTypes << type.SelectedType();
            return onScreenThenOk(d, type.OkButton());
        });
    };
    typeStep();
    f.prompter.folders.push_back(local);
    typeStep();
    f.prompter.dialogs.push_back([&](QDialog& d) {
        auto& ftp = dynamic_cast<CAddFtp&>(d);
        serverFields = QStringList{ftp.ServerEdit()->text(), ftp.PortEdit()->text(), ftp.UserEdit()->text(),
                                   ftp.PasswordEdit()->text(), ftp.FolderEdit()->text()};
        ftp.FolderEdit()->setText(QStringLiteral("new"));
        return onScreenThenOk(d, ftp.OkButton());
    });
    // A double click on the row, as the hand does it.
    QTreeWidget* list = w.m_folderList;
    MouseLog mouse(list->viewport());
    const QPoint rowCenter = list->visualItemRect(list->topLevelItem(0)).center();
    ASSERT_TRUE(clickOnScreen(list->viewport(), rowCenter, 2)) << describe(w, window).toStdString();
    ASSERT_TRUE(waitFor([&] { return f.prompter.dialogs.empty() && opened.size() == 3; }, StartWaitMs))
        << opened.join(QStringLiteral(", ")).toStdString() << "; the row's middle at " << rowCenter.x() << ","
        << rowCenter.y() << ", the list got: " << mouse.seen.join(QStringLiteral(" ")).toStdString();
    waitFor([] { return false; }, 200); // the edit's own events

    EXPECT_EQ(presetTypes, (QList<int>{CWhatFolderType::LocalFolder, CWhatFolderType::FtpFolder}));
    EXPECT_EQ(serverFields, (QStringList{QStringLiteral("127.0.0.1"), server.server().section(':', 1),
                                         server.user(), server.password(), QStringLiteral("old")}));
    ASSERT_EQ(w.m_state.m_folders2.size(), 1);
    const FtpEntry edited = ParseFtpEntry(w.m_state.m_folders2[0]);
    EXPECT_EQ(edited.Folder, QStringLiteral("new"));
    EXPECT_TRUE(IsProtectedSecret(edited.Password));
    EXPECT_EQ(f.get(QStringLiteral("Folders2")), JoinEntries(w.m_state.m_folders2));
    EXPECT_EQ(list->topLevelItem(0)->text(1),
              QStringLiteral("ftp://") + server.server() + QStringLiteral("/new/..."));

    w.m_startButton->click();
    EXPECT_EQ(twtest::TestEnvironment::readFile(f.env.path(QStringLiteral("ftphome/new/report.txt"))),
              "report");
    EXPECT_FALSE(QFileInfo::exists(f.env.path(QStringLiteral("ftphome/old/report.txt"))));
    EXPECT_EQ(w.m_statusLine->text(), w.m_translation.GetText(135));
}

int main(int argc, char** argv)
{
    // The application is made by the tests' fixture once its desktop runs.
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

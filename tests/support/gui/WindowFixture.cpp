/*
 * Provides test doubles for the window's beat and notification area, plus a fixture that builds a
 * main window around them. ManualTicks and ScriptedTray only keep counters, flags and the
 * callbacks they were given, so a test acts through Fire, LeftClick or Lose and then reads the
 * fields back. WindowFixture creates the window lazily on the first window() or start() call,
 * hands it the prompter, a tray and a ManualTicks, and keeps raw pointers to the doubles it handed
 * over. Configuration can therefore be written before the window exists, and helpers create
 * folders, dated files and folder pairs under the temporary root.
 */
#include "support/gui/WindowFixture.h"

#include "folders/Entries.h"
#include "history/History.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace twtest {

// Each call replaces the earlier callback and is counted, even a second Start with no Stop
// between, so starts tells how often the beat was armed.
void ManualTicks::Start(int periodMs, std::function<void()> onTick)
{
    period = periodMs;
    ++starts;
    active = true;
    m_onTick = std::move(onTick);
}

void ManualTicks::Stop()
{
    active = false;
}

// A tick only reaches the window while active; Stop keeps the callback but silences it.
void ManualTicks::Fire() const
{
    if (active && m_onTick)
        m_onTick();
}

// Add fails while the area is unavailable or an icon is already shown, so adds counts only
// successful adds.
bool ScriptedTray::Add(const QIcon&, QMenu* trayMenu, std::function<void()> onLeftClick)
{
    if (!available || shown)
        return false;
    ++adds;
    shown = true;
    menu = trayMenu;
    m_onLeftClick = std::move(onLeftClick);
    return true;
}

// Only deleting a shown icon is counted, so a repeated Delete does not raise deletes twice.
void ScriptedTray::Delete()
{
    if (shown)
        ++deletes;
    shown = false;
}

// toolTips keeps every text in order, repeats included, while toolTip holds only the latest.
void ScriptedTray::SetToolTip(const QString& text)
{
    toolTip = text;
    toolTips << text;
}

// Returning false tells the caller no notification appeared, and nothing is recorded.
bool ScriptedTray::ShowNotification(const QString& title, const QString& text)
{
    if (!shown || !notificationsWork)
        return false;
    notifications.push_back({title, text});
    return true;
}

void ScriptedTray::LeftClick() const
{
    if (shown && m_onLeftClick)
        m_onLeftClick();
}

// Later Add calls fail because available is cleared; the lost callback runs only if an icon was
// shown, and after shown is false, so IsShown reads false inside it.
void ScriptedTray::Lose()
{
    available = false;
    if (!shown)
        return;
    shown = false;
    if (m_onLost)
        m_onLost();
}

// The configuration is located before the first write to it.
WindowFixture::WindowFixture(bool trayAvailable) : m_trayAvailable(trayAvailable)
{
    m_config.LocateConfiguration();
    // The language does not follow the test machine's locale.
    set(QStringLiteral("Language"), QStringLiteral("[1033]"));
}

// Because m_ownTray is set, window() hands this icon over instead of making a ScriptedTray.
WindowFixture::WindowFixture(std::unique_ptr<tw::TrayIcon> ownTray) : WindowFixture(true)
{
    m_ownTray = std::move(ownTray);
}

// Destroys the window, and the ticks and tray it owns, before the other members, while the
// prompter it was given still exists.
WindowFixture::~WindowFixture()
{
    m_window.reset();
}

// A message beginning with text 130 and an empty line becomes text 130 alone, whatever counts
// follow; any other message stays whole.
QStringList WindowFixture::messageHeads()
{
    QStringList heads;
    for (const QString& message : prompter.messageTexts())
        heads << (message.startsWith(text(130) + QStringLiteral("\n\n")) ? text(130) : message);
    return heads;
}

// The translation is loaded once, on first use, and reused after that.
QString WindowFixture::text(int n)
{
    if (!m_translation) {
        m_translation = std::make_unique<tw::CTranslation>();
        m_translation->LoadLanguage();
    }
    return m_translation->GetText(n);
}

// The raw pointers are taken before ownership moves into the window, and only the first call
// builds anything.
tw::CTandemweaverDlg& WindowFixture::window()
{
    if (!m_window) {
        auto manual = std::make_unique<ManualTicks>();
        ticks = manual.get();
        std::unique_ptr<tw::TrayIcon> icon = std::move(m_ownTray);
        if (!icon) {
            auto scripted = std::make_unique<ScriptedTray>(m_trayAvailable);
            tray = scripted.get();
            icon = std::move(scripted);
        }
        m_window = std::make_unique<tw::CTandemweaverDlg>(prompter, std::move(icon), std::move(manual));
    }
    return *m_window;
}

// Each call runs OnInitDialog again on the same window.
tw::CTandemweaverDlg& WindowFixture::start()
{
    tw::CTandemweaverDlg& w = window();
    w.OnInitDialog();
    return w;
}

QString WindowFixture::dir(const QString& relative) const
{
    const QString path = env.path(relative);
    QDir().mkpath(path);
    return path;
}

// setFileTime needs an open file; opening without Truncate leaves the written content as it is.
QString WindowFixture::file(const QString& relative, const QByteArray& content,
                            const QDateTime& modified) const
{
    const QString path = env.writeFile(relative, content);
    QFile f(path);
    f.open(QIODevice::ReadWrite);
    f.setFileTime(modified, QFileDevice::FileModificationTime);
    return path;
}

// The nth entry of Folders1 pairs with the nth of Folders2; both folders of each pair are created
// first.
void WindowFixture::setPairs(const QList<QPair<QString, QString>>& pairs)
{
    QStringList first, second;
    for (const auto& [a, b] : pairs) {
        first << tw::FormatLocalEntry(dir(a));
        second << tw::FormatLocalEntry(dir(b));
    }
    set(QStringLiteral("Folders1"), tw::JoinEntries(first));
    set(QStringLiteral("Folders2"), tw::JoinEntries(second));
}

// Before a window exists, an empty folder string is passed to HistoryFilePath.
QString WindowFixture::historyText() const
{
    const QString folder = m_window ? m_window->m_state.m_historyFolder : QString();
    return QString::fromLatin1(TestEnvironment::readFile(tw::HistoryFilePath(folder)));
}

// For example, hoursAgo(2) is 7200 seconds before the current local time.
QDateTime hoursAgo(int hours)
{
    return QDateTime::currentDateTime().addSecs(-3600 * hours);
}

// Replaces any stored pairs; the files land only in a, each two hours old, and b stays empty.
void newerFilesOnFirstSide(WindowFixture& f, int n)
{
    f.setPairs({{QStringLiteral("a"), QStringLiteral("b")}});
    for (int i = 0; i < n; ++i)
        f.file(QStringLiteral("a/f%1.txt").arg(i), "x", hoursAgo(2));
}

} // namespace twtest

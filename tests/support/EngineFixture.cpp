/*
 * Implements the helpers that engine tests share. RecordingHost keeps everything a SyncEngine run
 * shows or asks, and EngineFixture builds the world the run happens in. The constructor writes a
 * language file and a config.ini into the program folder, loads the translation and clears a
 * history folder. It then hands state, translation and host to a new SyncEngine, which is why the
 * engine comes last. The file helpers write content with a chosen modification time, so tests
 * decide which copy is newer.
 */
#include "support/EngineFixture.h"

#include "folders/Entries.h"
#include "history/History.h"
#include "platform/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>

namespace twtest {

void RecordingHost::ShowState()
{
    // The status text is recorded at the moment it is shown, so a test sees every intermediate
    // status, not just the last. Without a state pointer, nothing is recorded.
    if (state)
        statuses << state->m_statusText;
}

void RecordingHost::TakeState()
{
    if (onTakeState)
        onTakeState();
}

void RecordingHost::ShowMessage(const QString& text, const QString& caption, tw::MessageIcon icon)
{
    messages.push_back({text, caption, icon});
}

bool RecordingHost::AskYesNo(const QString& text, const QString& caption)
{
    questions << text;
    // An empty queue answers no, so a test that queues nothing declines every question. The
    // question text is recorded either way.
    if (answers.empty())
        return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
}

void RecordingHost::ProcessEvents()
{
    // Counts pumps and runs onPump, which lets a test act while a run is still in progress.
    ++pumps;
    if (onPump)
        onPump();
}

QDateTime At(int minutes, int seconds)
{
    // Adds the offset to a fixed day at ten o'clock local time, so At(2, 30) is 150 seconds after
    // it.
    return QDateTime(QDate(2024, 5, 14), QTime(10, 0, 0)).addSecs(minutes * 60 + seconds);
}

EngineFixture::EngineFixture()
{
    // Texts that read "T<number>", so a test can tell which text was used.
    QStringList language = {QStringLiteral("[1033]"), QStringLiteral("00001 Select"),
                            QStringLiteral("00002 English")};
    // Text n, for n from 3 to 999, is keyed by its five-digit zero-padded number and reads T<n>,
    // for example 00042 T42.
    for (int n = 3; n < 1000; ++n)
        language << QStringLiteral("%1 T%2").arg(n, 5, 10, QLatin1Char('0')).arg(n);
    // The message of a server folder that cannot be listed names the protocol.
    language << QStringLiteral("01019 T1019 %s");
    // What a run did, at its end.
    language << QStringLiteral("01023 T1023 %s %s %s %s %s %s %s %s");
    // Texts of a count in the one form, server notices and reasons of failed
    // copies, with the places their use fills.
    const int places[] = {6, 5, 1, 4, 4, 4, 4, 3, 3, 3, 3, 1, 4, 1, 1, 1, 1, 1, 1, 0};
    // places gives the number of %s placeholders for texts 1060 to 1079 in turn: text 1060 gets
    // six, and text 1079 gets none.
    for (int n = 1060; n < 1080; ++n)
        language << QStringLiteral("%1 T%2").arg(n, 5, 10, QLatin1Char('0')).arg(n) +
                        QStringLiteral(" %s").repeated(places[n - 1060]);
    // Reasons of copies the run would not make.
    language << QStringLiteral("01087 T1087 %s") << QStringLiteral("01088 T1088 %s %s")
             << QStringLiteral("01089 T1089");
    language << QStringLiteral("[EOL]");
    tw::TextFile::WriteLines(env.programFolder() + QStringLiteral("/Tandemweavertrl.ini"), language);
    // config.ini holds names and values on alternate lines, here with no folder pairs and no
    // exceptions.
    tw::TextFile::WriteLines(env.programFolder() + QStringLiteral("/config.ini"),
                             {QStringLiteral("Product ID"), QStringLiteral("Tandemweaver"),
                              QStringLiteral("Version"), QStringLiteral("1.0"), QStringLiteral("Language"),
                              QStringLiteral("[1033]"), QStringLiteral("HistoryPath"), QStringLiteral("---"),
                              QStringLiteral("Options"), QStringLiteral("0001010000"),
                              QStringLiteral("Folders1"), QString(), QStringLiteral("Folders2"), QString(),
                              QStringLiteral("Exceptions"), QString()});
    translation = std::make_unique<tw::CTranslation>();
    translation->LoadLanguage();

    historyFolder = dir(QStringLiteral("history"));
    // A cleared history file means historyText shows only what the test's own runs wrote.
    tw::ClearHistoryFile(historyFolder);
    state.m_historyFolder = historyFolder;
    state.m_options = QStringLiteral("0001010000"); // no animation, history on
    // host.state lets ShowState read the status text of this same state.
    host.state = &state;
    // The engine receives state, translation and host, so it is created only once all three are
    // ready.
    engine = std::make_unique<tw::SyncEngine>(state, *translation, host);
}

QString EngineFixture::dir(const QString& relative) const
{
    const QString full = env.path(relative);
    QDir().mkpath(full);
    return full;
}

QString EngineFixture::file(const QString& relative, const QByteArray& data, const QDateTime& modified) const
{
    const QString full = env.writeFile(relative, data);
    setModified(full, modified);
    return full;
}

void EngineFixture::setModified(const QString& path, const QDateTime& modified)
{
    // Access and modification times are both set to the whole second with zero nanoseconds.
    // AT_SYMLINK_NOFOLLOW changes a link itself, not its target.
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = modified.toSecsSinceEpoch();
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

QByteArray EngineFixture::content(const QString& path)
{
    return TestEnvironment::readFile(path);
}

QString EngineFixture::historyText() const
{
    // Lines are joined with newlines and no final newline, so tests compare against plain
    // multi-line text.
    return tw::TextFile::ReadLines(tw::HistoryFilePath(historyFolder)).join(QLatin1Char('\n'));
}

void EngineFixture::addPair(const QString& first, const QString& second)
{
    // Each pair adds one entry to both folder lists, keeping them the same length and aligned by
    // index.
    state.m_folders1 << first;
    state.m_folders2 << second;
}

QString EngineFixture::local(const QString& folder)
{
    return tw::FormatLocalEntry(folder);
}

} // namespace twtest

/*
 * Keeps per-server settings in servers.txt under the remote state folder, one line each: key,
 * "passive" or "active", and trusted key, separated by TABs. The folder's path is a mutex-guarded
 * global that falls back to the per-user configuration location. Every load reads the whole file
 * and takes the first line with the key. Every save reads the file, updates or appends the key's
 * line and writes all lines back.
 */
#include "remote/ServerSettings.h"

#include "platform/FileError.h"
#include "platform/TextFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

namespace tw {

namespace {

const QString FileName = QStringLiteral("servers.txt");

std::mutex g_mutex;
QString g_folder;

// A line: key, TAB, "passive" or "active", TAB, trusted key (may be empty).
struct Line
{
    QString key;
    ServerSettings settings;
};

std::optional<Line> parse(const QString& text)
{
    const QStringList fields = text.split(QLatin1Char('\t'));
    // A trusted key may be empty: "k", TAB, "passive", TAB still splits into three fields, the
    // last one empty.
    if (fields.size() != 3 || fields.at(0).isEmpty())
        return std::nullopt;
    if (fields.at(1) != QLatin1String("passive") && fields.at(1) != QLatin1String("active"))
        return std::nullopt;
    Line line;
    line.key = fields.at(0);
    line.settings.passive = fields.at(1) == QLatin1String("passive");
    line.settings.trustedKey = fields.at(2);
    return line;
}

QString format(const Line& line)
{
    return line.key + QLatin1Char('\t') +
           (line.settings.passive ? QStringLiteral("passive") : QStringLiteral("active")) +
           QLatin1Char('\t') + line.settings.trustedKey;
}

QList<Line> readAll()
{
    QList<Line> lines;
    const QString path = RemoteStateFolder() + QLatin1Char('/') + FileName;
    if (!QFileInfo(path).isFile())
        return lines;
    try {
        for (const QString& text : TextFile::ReadLines(path))
            if (std::optional<Line> line = parse(text))
                lines.append(*line);
    } catch (const FileError&) {
        // Unreadable: the defaults hold, and a save reports the problem.
    }
    return lines;
}

} // namespace

void SetRemoteStateFolder(const QString& folder)
{
    std::lock_guard lock(g_mutex);
    g_folder = folder;
}

QString RemoteStateFolder()
{
    {
        std::lock_guard lock(g_mutex);
        // The lock covers only the read of the global; the fallback path is made outside it.
        if (!g_folder.isEmpty())
            return g_folder;
    }
    // An empty folder, whether set that way or never set, falls back here.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Qbrix");
}

ServerSettings LoadServerSettings(const QString& serverKey)
{
    // The first matching line wins; no match gives the defaults.
    for (const Line& line : readAll())
        if (line.key == serverKey)
            return line.settings;
    return ServerSettings();
}

FileOutcome SaveServerSettings(const QString& serverKey, const ServerSettings& settings)
{
    // A TAB or line break in either text would split the stored line into other fields or lines
    // when it is read back.
    if (serverKey.contains(QLatin1Char('\t')) || settings.trustedKey.contains(QLatin1Char('\t')) ||
        serverKey.contains(QLatin1Char('\n')) || settings.trustedKey.contains(QLatin1Char('\n')))
        return FileOutcome::Failed(QStringLiteral("the server's name cannot be stored"));
    QList<Line> lines = readAll();
    bool replaced = false;
    for (Line& line : lines) {
        // Every line with the key is updated, so duplicate lines read back alike.
        if (line.key == serverKey) {
            line.settings = settings;
            replaced = true;
        }
    }
    if (!replaced)
        lines.append(Line{serverKey, settings});
    QStringList texts;
    for (const Line& line : lines)
        texts << format(line);
    const QString folder = RemoteStateFolder();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        return FileOutcome::Failed(QStringLiteral("the folder %1 cannot be created").arg(folder));
    try {
        TextFile::WriteLines(folder + QLatin1Char('/') + FileName, texts);
    } catch (const FileError& error) {
        return FileOutcome::Failed(error.message());
    }
    return FileOutcome::Done();
}

} // namespace tw

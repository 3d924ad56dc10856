/*
 * Gives the folder of the running executable, read once from the /proc/self/exe link and cached,
 * unless SetProgramFolder has stored a non-empty override, which then wins on every later call.
 */
#include "platform/ProgramFolder.h"

#include <QFile>
#include <QFileInfo>

namespace tw {

namespace {
QString& overrideFolder()
{
    static QString folder;
    return folder;
}

QString executableFolder()
{
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const qsizetype slash = exe.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return exe.left(slash);
}
} // namespace

QString ProgramFolder()
{
    if (!overrideFolder().isEmpty())
        return overrideFolder();
    static const QString folder = executableFolder();
    return folder;
}

void SetProgramFolder(const QString& folder)
{
    QString f = folder;
    // Trailing slashes go but a lone "/" stays, so "/opt/tw//" becomes "/opt/tw".
    while (f.size() > 1 && f.endsWith(QLatin1Char('/')))
        f.chop(1);
    overrideFolder() = f;
}

} // namespace tw

/*
 * Sets up and tears down a throwaway environment for one test inside a temporary folder. The
 * constructor records the old values of five environment variables, makes program, config, data
 * and home folders, points the variables and the program folder there, and copies the build's
 * installed files in; the destructor puts everything back. The temporary folder itself is removed
 * when its QTemporaryDir member is destroyed, after the destructor body has restored the
 * environment.
 */
#include "support/TestEnvironment.h"

#include <sys/wait.h>
#include <unistd.h>

#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace twtest {

namespace {
void setEnv(const char* name, const QString& value)
{
    // The path is stored in the file-system encoding that QFile uses.
    qputenv(name, QFile::encodeName(value));
}
void restoreEnv(const char* name, const QByteArray& old)
{
    // A null value stands for a variable that was not set, so it is unset again instead of being
    // set to empty.
    if (old.isNull())
        qunsetenv(name);
    else
        qputenv(name, old);
}
QByteArray getEnvRaw(const char* name)
{
    // An unset variable gives a null array, which restoreEnv later turns back into an unset one.
    return qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray();
}
} // namespace

QString BuildProgramFolder()
{
    // Empty when TW_BUILD_PROGRAM_DIR is unset, and the constructor then copies nothing.
    return QString::fromLocal8Bit(qgetenv("TW_BUILD_PROGRAM_DIR"));
}

TestEnvironment::TestEnvironment()
{
    // The old values are read before anything is set, so the destructor can put each one back.
    m_oldConfigHome = getEnvRaw("XDG_CONFIG_HOME");
    m_oldDataHome = getEnvRaw("XDG_DATA_HOME");
    m_oldUserRegistry = getEnvRaw("TW_USER_REGISTRY");
    m_oldMachineRegistry = getEnvRaw("TW_MACHINE_REGISTRY");
    m_oldHome = getEnvRaw("HOME");

    QDir root(m_dir.path());
    root.mkpath(QStringLiteral("program"));
    root.mkpath(QStringLiteral("config"));
    root.mkpath(QStringLiteral("data"));
    root.mkpath(QStringLiteral("home"));
    setEnv("XDG_CONFIG_HOME", configHome());
    setEnv("XDG_DATA_HOME", dataHome());
    setEnv("TW_USER_REGISTRY", path(QStringLiteral("user-registry.txt")));
    setEnv("TW_MACHINE_REGISTRY", path(QStringLiteral("machine-registry.txt")));
    setEnv("HOME", path(QStringLiteral("home")));

    const QString installed = BuildProgramFolder();
    if (!installed.isEmpty()) {
        // Only *.ini, *.txt and *.html files at the top level of the installed folder are copied.
        const QStringList files = QDir(installed).entryList(
            QStringList() << QStringLiteral("*.ini") << QStringLiteral("*.txt") << QStringLiteral("*.html"),
            QDir::Files);
        for (const QString& f : files)
            QFile::copy(installed + QLatin1Char('/') + f, programFolder() + QLatin1Char('/') + f);
    }
    tw::SetProgramFolder(programFolder());
}

TestEnvironment::~TestEnvironment()
{
    // The program folder is cleared first, while the temporary folder still exists, and then the
    // variables go back.
    tw::SetProgramFolder(QString());
    restoreEnv("XDG_CONFIG_HOME", m_oldConfigHome);
    restoreEnv("XDG_DATA_HOME", m_oldDataHome);
    restoreEnv("TW_USER_REGISTRY", m_oldUserRegistry);
    restoreEnv("TW_MACHINE_REGISTRY", m_oldMachineRegistry);
    restoreEnv("HOME", m_oldHome);
}

QString TestEnvironment::root() const
{
    return m_dir.path();
}
QString TestEnvironment::programFolder() const
{
    return path(QStringLiteral("program"));
}
QString TestEnvironment::configHome() const
{
    return path(QStringLiteral("config"));
}
QString TestEnvironment::dataHome() const
{
    return path(QStringLiteral("data"));
}
QString TestEnvironment::path(const QString& relative) const
{
    // Plain joining with no check: path("a/b.txt") gives the root followed by "/a/b.txt".
    return m_dir.path() + QLatin1Char('/') + relative;
}

QString TestEnvironment::writeFile(const QString& relative, const QByteArray& content) const
{
    const QString full = path(relative);
    // Parent folders are made first, so relative may name nested folders such as "x/y/z.txt".
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ADD_FAILURE() << "cannot write " << full.toStdString();
    f.write(content);
    return full;
}

QByteArray TestEnvironment::readFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

qint64 TestEnvironment::DeadProcessId()
{
    // The child leaves at once and waitpid reaps it, so the returned id names neither a running
    // process nor a zombie.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

} // namespace twtest

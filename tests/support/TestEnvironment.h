#pragma once

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace twtest {

// A throwaway world for one test: a temporary folder holding a program folder
// (with copies of the installed files), a config home, a data home (trash) and
// the registry store files. The environment points there, so no test touches
// the real home folder. Everything is restored when the object goes away.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();

    QString root() const;                        // the temporary folder
    QString programFolder() const;               // root/program, with config.ini, language file, history.txt
    QString configHome() const;                  // root/config ($XDG_CONFIG_HOME)
    QString dataHome() const;                    // root/data ($XDG_DATA_HOME)
    QString path(const QString& relative) const; // root/relative

    // Writes bytes to root/relative (folders created) and returns the full path.
    QString writeFile(const QString& relative, const QByteArray& content) const;
    static QByteArray readFile(const QString& path);
    // The id of a process that has ended and been reaped: known not to be
    // running, unlike any fixed number (low ids are alive right after boot).
    static qint64 DeadProcessId();

private:
    QTemporaryDir m_dir;
    QByteArray m_oldConfigHome, m_oldDataHome, m_oldUserRegistry, m_oldMachineRegistry, m_oldHome;
};

// The folder that holds the installed files of the build (config.ini, language file, ...).
QString BuildProgramFolder();

} // namespace twtest

#pragma once

#include <QString>
#include <stdexcept>

namespace tw {

// Raised when a file we read or write cannot be opened, written or is asked for
// something it cannot do. Callers report message() to the user; nothing is
// changed on disk when it is thrown.
class FileError : public std::runtime_error
{
public:
    enum class Kind { Open, Write, InvalidArgument };

    FileError(Kind kind, const QString& path, const QString& detail);

    Kind kind() const { return m_kind; }
    const QString& path() const { return m_path; }
    // One clear English sentence naming the file and what went wrong.
    QString message() const;

private:
    Kind m_kind;
    QString m_path;
    QString m_detail;
};

} // namespace tw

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

    // reason: what went wrong in plain words (often the system's error text);
    // may be empty.
    FileError(Kind kind, const QString& path, const QString& reason);

    Kind kind() const { return m_kind; }
    const QString& path() const { return m_path; }
    // The system's or our own words for the cause, without the path, so a
    // caller can show or log it apart from the sentence of message().
    const QString& reason() const { return m_reason; }
    // One clear English sentence naming the file and what went wrong.
    QString message() const;

private:
    Kind m_kind;
    QString m_path;
    QString m_reason;
};

} // namespace tw

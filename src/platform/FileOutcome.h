#pragma once

#include <QString>

namespace tw {

// What a file operation came to: done, or not done with the reason in words
// (the system's error text, or what stood in the way). Failures travel with
// their reason to the history, the window and twsync's stderr, so a caller
// never has to guess why something was not done.
class [[nodiscard]] FileOutcome
{
public:
    FileOutcome() = default;
    static FileOutcome Done() { return FileOutcome(); }
    static FileOutcome Failed(const QString& reason, int error = 0) { return FileOutcome(reason, error); }
    // The reason is strerror(error), prefixed with what was being done when given.
    static FileOutcome FromErrno(int error, const QString& doing = QString());

    bool ok() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    const QString& reason() const { return m_reason; }
    // The errno value behind a failure, 0 when it was not a system call's.
    int error() const { return m_error; }

private:
    FileOutcome(const QString& reason, int error) : m_ok(false), m_reason(reason), m_error(error) {}

    bool m_ok = true;
    QString m_reason;
    int m_error = 0;
};

// strerror() as text, in English whatever the locale (messages are matched by
// users in search engines and by scripts).
QString ErrnoText(int error);

} // namespace tw

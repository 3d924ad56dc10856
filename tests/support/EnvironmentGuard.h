/*
 * Lets a test change environment variables and have them restored when the guard is destroyed. set
 * records each name's value from before its first change, then sets or unsets the variable. The
 * destructor puts the values back in reverse order. Copying is deleted, so the saved values are
 * restored exactly once.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <utility>
#include <vector>

namespace twtest {

// Sets environment variables for one test and puts the old values back. A
// null value unsets the variable.
class EnvironmentGuard
{
public:
    EnvironmentGuard() = default;
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

    void set(const char* name, const QByteArray& value)
    {
        remember(name);
        // An empty but non-null value sets the variable to the empty string, which differs from
        // unsetting it.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentGuard()
    {
        for (auto it = m_old.rbegin(); it != m_old.rend(); ++it) {
            if (it->second.isNull())
                qunsetenv(it->first);
            else
                qputenv(it->first, it->second);
        }
    }

private:
    void remember(const char* name)
    {
        for (const auto& entry : m_old)
            if (qstrcmp(entry.first, name) == 0)
                return;
        // An unset variable is saved as a null array, so the destructor unsets it again. Only the
        // name pointer is kept, so the name must outlive the guard, as string literals do.
        m_old.emplace_back(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
    }
    std::vector<std::pair<const char*, QByteArray>> m_old;
};

} // namespace twtest

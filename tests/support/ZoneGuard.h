#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace twtest {

// Runs the rest of a scope in the named time zone and puts the old TZ back, so
// a test never depends on the machine's own zone.
class ZoneGuard
{
public:
    explicit ZoneGuard(const std::string& zone)
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        ::setenv("TZ", zone.c_str(), 1);
        ::tzset();
    }
    ~ZoneGuard()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

} // namespace twtest

#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace twtest {

// Serves events until done says so; generous, since a loaded machine is slow.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

} // namespace twtest

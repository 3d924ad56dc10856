/*
 * Drives the scheduler's beat with a repeating QTimer; each timeout runs the callback most
 * recently given to Start, if any.
 */
#include "window/TickSource.h"

namespace tw {

TimerTickSource::TimerTickSource()
{
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (m_onTick)
            m_onTick();
    });
}

void TimerTickSource::Start(int periodMs, std::function<void()> onTick)
{
    m_onTick = std::move(onTick);
    m_timer.start(periodMs);
}

void TimerTickSource::Stop()
{
    m_timer.stop();
}

} // namespace tw

#pragma once

#include <QTimer>

#include <functional>

namespace tw {

// The scheduler's one-minute beat. The window asks for a period and a callback;
// tests give a source they fire by hand, so no test waits for a minute.
class TickSource
{
public:
    virtual ~TickSource() = default;
    // (Re)starts the beat: the next tick comes a full period from now.
    virtual void Start(int periodMs, std::function<void()> onTick) = 0;
    virtual void Stop() = 0;
};

// The real beat: a repeating QTimer.
class TimerTickSource : public TickSource
{
public:
    TimerTickSource();
    void Start(int periodMs, std::function<void()> onTick) override;
    void Stop() override;

private:
    QTimer m_timer;
    std::function<void()> m_onTick;
};

} // namespace tw

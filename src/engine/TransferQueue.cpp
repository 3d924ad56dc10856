#include "engine/TransferQueue.h"

#include <chrono>

namespace tw {

TransferQueue::TransferQueue()
{
    m_pool.setExpiryTimeout(5000);
}

TransferQueue::~TransferQueue()
{
    m_pool.waitForDone();
}

void TransferQueue::setLimit(int transfers)
{
    m_limit = qMax(1, transfers);
    m_pool.setMaxThreadCount(m_limit);
}

void TransferQueue::waitUntil(const std::function<bool()>& ready, const std::function<void()>& idle)
{
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (ready())
                return;
            // Short waits: the caller's thread must keep serving its events
            // (a Stop button, a signal) while transfers run.
            m_changed.wait_for(lock, std::chrono::milliseconds(20));
            if (ready())
                return;
        }
        deliverFinished();
        if (idle)
            idle();
    }
}

void TransferQueue::submit(Job job, Done done, const std::function<void()>& idle)
{
    // Up to a limit's worth wait behind the running transfers, so that a
    // finished one is followed at once while the caller looks up its next
    // folder (a listing is several round trips).
    waitUntil([this] { return m_running < 2 * m_limit; }, idle);
    auto slot = std::make_shared<Slot>();
    {
        std::lock_guard lock(m_mutex);
        ++m_running;
    }
    m_entries.push_back(Entry{slot, std::move(done)});
    m_pool.start([this, slot, job = std::move(job)] {
        const FileOutcome outcome = job();
        std::lock_guard lock(m_mutex);
        slot->outcome = outcome;
        slot->finished = true;
        --m_running;
        m_changed.notify_all();
    });
}

void TransferQueue::submitDone(const FileOutcome& outcome, Done done)
{
    auto slot = std::make_shared<Slot>();
    slot->finished = true;
    slot->outcome = outcome;
    m_entries.push_back(Entry{slot, std::move(done)});
}

void TransferQueue::deliverFinished()
{
    while (!m_entries.empty()) {
        FileOutcome outcome;
        {
            std::lock_guard lock(m_mutex);
            if (!m_entries.front().slot->finished)
                return;
            outcome = m_entries.front().slot->outcome;
        }
        // Taken off first: done may submit more or drain in turn.
        Entry entry = std::move(m_entries.front());
        m_entries.pop_front();
        entry.done(outcome);
    }
}

void TransferQueue::drain(const std::function<void()>& idle)
{
    waitUntil([this] { return m_running == 0; }, idle);
    deliverFinished();
}

} // namespace tw

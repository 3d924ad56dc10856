#pragma once

#include "platform/FileOutcome.h"

#include <QThreadPool>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tw {

// Runs up to a limit of transfers at a time on threads of its own and hands
// their outcomes back on the caller's thread in the order they were submitted,
// so a run's history and counts read the same whatever finished first.
class TransferQueue
{
public:
    TransferQueue();
    ~TransferQueue();
    TransferQueue(const TransferQueue&) = delete;
    TransferQueue& operator=(const TransferQueue&) = delete;

    void setLimit(int transfers);
    int limit() const { return m_limit; }

    using Job = std::function<FileOutcome()>;
    using Done = std::function<void(const FileOutcome&)>;
    // Waits (calling idle every few milliseconds) until fewer than twice the
    // limit are running or waiting, then queues job, which starts as soon as
    // fewer than the limit run; done gets its outcome later, in submission order.
    void submit(Job job, Done done, const std::function<void()>& idle);
    // An outcome known at once; it takes its place in the order all the same.
    void submitDone(const FileOutcome& outcome, Done done);
    // Hands on the outcomes at the head of the queue that are there.
    void deliverFinished();
    // Waits for every job and hands on every outcome.
    void drain(const std::function<void()>& idle);
    bool idle() const { return m_entries.empty(); }

private:
    struct Slot
    {
        bool finished = false;
        FileOutcome outcome;
    };
    struct Entry
    {
        std::shared_ptr<Slot> slot;
        Done done;
    };

    void waitUntil(const std::function<bool()>& ready, const std::function<void()>& idle);

    int m_limit = 1;
    int m_running = 0; // submitted and not finished; guarded by m_mutex
    std::deque<Entry> m_entries;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QThreadPool m_pool;
};

} // namespace tw

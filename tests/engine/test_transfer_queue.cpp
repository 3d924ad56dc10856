/*
 * Checks that a queue running submitted jobs delivers each outcome to its callback in submission
 * order, even when later jobs finish first. It also checks that an outcome known up front keeps
 * its place in that order, that no more jobs than the limit run at once, and that drain serves the
 * caller's idle callback while it waits.
 */
#include "engine/TransferQueue.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <vector>

using namespace tw;

// Outcomes come back in the order the jobs were handed in, whatever order they
// finish in, and never more than the limit run at once.
TEST(TransferQueue, OutcomesKeepTheirOrderAndTheLimitHolds)
{
    // Limit 1 allows one job at a time, while limit 3 lets jobs overlap so that later jobs can
    // finish before earlier ones.
    for (int limit : {1, 3}) {
        SCOPED_TRACE(limit);
        TransferQueue queue;
        queue.setLimit(limit);
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        std::vector<int> delivered;
        int idleCalls = 0;
        for (int i = 0; i < 9; ++i) {
            queue.submit(
                [i, &running, &most] {
                    // Records the peak: the loop retries only while this job's count is above the
                    // stored peak and another job changed it meanwhile, because a failed
                    // compare_exchange_weak reloads seen.
                    const int now = ++running;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    // Earlier jobs take longer, so later ones finish first.
                    QThread::msleep(10 + 5 * (8 - i) % 40);
                    --running;
                    // Jobs 2 and 6 fail, since i % 4 == 2, each with a reason naming its index so
                    // the callback can match the reason to the job.
                    return i % 4 == 2 ? FileOutcome::Failed(QStringLiteral("no %1").arg(i)) : FileOutcome::Done();
                },
                [i, &delivered](const FileOutcome& outcome) {
                    EXPECT_EQ(outcome.ok(), i % 4 != 2);
                    if (!outcome)
                        EXPECT_EQ(outcome.reason(), QStringLiteral("no %1").arg(i));
                    delivered.push_back(i);
                },
                [&idleCalls] { ++idleCalls; });
            // Handed in right after job 4, this outcome must come out between 4 and 5 even though
            // it needs no work, which is why 100 sits there in the expected list.
            if (i == 4)
                queue.submitDone(FileOutcome::Failed(QStringLiteral("known at once")),
                                 [&delivered](const FileOutcome& outcome) {
                                     EXPECT_FALSE(outcome);
                                     delivered.push_back(100);
                                 });
        }
        queue.drain([&idleCalls] { ++idleCalls; });
        EXPECT_TRUE(queue.idle());
        EXPECT_EQ(delivered, (std::vector<int>{0, 1, 2, 3, 4, 100, 5, 6, 7, 8}));
        EXPECT_LE(most.load(), limit);
        EXPECT_GT(idleCalls, 0) << "the caller's events are served while it waits";
    }
}

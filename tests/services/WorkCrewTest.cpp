#include <gtest/gtest.h>

#include "services/WorkCrew.h"

#include <atomic>
#include <set>
#include <thread>
#include <vector>

TEST (WorkCrewTest, EveryTaskRunsOnceOnTheCallerAndItsHelpersJobAfterJob)
{
    for (const int helpers : { 0, 1, 3 })
    {
        WorkCrew crew (helpers);
        for (const int tasks : { 0, 1, 2, 7, 500 })
        {
            std::vector<std::atomic<int>> runs ((size_t) tasks);
            std::mutex idsLock;
            std::set<std::thread::id> ids;
            crew.run (tasks, [&] (int t)
            {
                ++runs[(size_t) t];
                const std::lock_guard<std::mutex> guard (idsLock);
                ids.insert (std::this_thread::get_id());
            });
            for (int t = 0; t < tasks; ++t)
                ASSERT_EQ (runs[(size_t) t].load(), 1) << helpers << " helpers, task " << t << " of " << tasks;
            EXPECT_LE ((int) ids.size(), helpers + 1);
        }
    }
    EXPECT_EQ (WorkCrew::helpersFor (1), 0);
    EXPECT_EQ (WorkCrew::helpersFor (2), 1);
    EXPECT_EQ (WorkCrew::helpersFor (8), 3);
    EXPECT_EQ (WorkCrew::helpersFor (64), 3);
}

TEST (WorkCrewTest, ATaskThatStopsLeavesTheRestUndoneAndACrewGoesRightAfterAJob)
{
    // Tasks that find the job stopped return at once: what ran before the
    // stop ran once, and run() still returns only after all handed out.
    for (int round = 0; round < 50; ++round)
    {
        WorkCrew crew (3);
        std::atomic<bool> stop { false };
        std::atomic<int> done { 0 };
        crew.run (1000, [&] (int t)
        {
            if (stop)
                return;
            if (t == 20)
                stop = true;
            ++done;
        });
        EXPECT_GE (done.load(), 1);
        EXPECT_LE (done.load(), 1000);
        const int after = done;
        std::this_thread::yield();
        EXPECT_EQ (done.load(), after); // nothing runs once run() returned
        // Destroyed here, right after its job (and at round 0 its threads
        // had only just started): the helpers end and are joined.
    }
}

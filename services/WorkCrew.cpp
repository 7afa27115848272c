#include "services/WorkCrew.h"

#include <algorithm>

WorkCrew::WorkCrew (int helpers) : wanted (std::max (0, helpers)) {}

WorkCrew::~WorkCrew()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        quit = true;
    }
    wake.notify_all();
    for (auto& thread : threads)
        thread.join();
}

int WorkCrew::helpersFor (unsigned int cores) noexcept
{
    return (int) std::min (3u, cores / 2);
}

void WorkCrew::takeTasks (const std::function<void (int)>& task, int tasks)
{
    for (int t; (t = next.fetch_add (1, std::memory_order_relaxed)) < tasks;)
        task (t);
}

void WorkCrew::run (int tasks, const std::function<void (int)>& task)
{
    if (tasks <= 0)
        return;
    if (wanted == 0 || tasks == 1)
    {
        for (int t = 0; t < tasks; ++t)
            task (t);
        return;
    }
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Started at the first job: an owner that never needs them costs no
        // threads. A thread that cannot be made leaves the work to the rest.
        while ((int) threads.size() < wanted)
        {
            try
            {
                threads.emplace_back ([this] { work(); });
            }
            catch (...)
            {
                break;
            }
        }
        job = &task;
        jobTasks = tasks;
        next.store (0, std::memory_order_relaxed);
        ++round;
    }
    wake.notify_all();
    takeTasks (task, tasks);
    std::unique_lock<std::mutex> guard (lock);
    // A helper that has not taken the job by now finds it gone and sleeps on.
    finished.wait (guard, [this] { return active == 0; });
    job = nullptr;
}

void WorkCrew::work()
{
    std::unique_lock<std::mutex> guard (lock);
    unsigned long seen = 0;
    for (;;)
    {
        wake.wait (guard, [&] { return quit || round != seen; });
        if (quit)
            return;
        seen = round;
        if (job == nullptr)
            continue;
        const auto* task = job;
        const int tasks = jobTasks;
        ++active;
        guard.unlock();
        takeTasks (*task, tasks);
        guard.lock();
        if (--active == 0)
            finished.notify_all();
    }
}

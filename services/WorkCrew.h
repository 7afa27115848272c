#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A few helper threads that share one job with the thread that asks for it:
// run() hands out the job's tasks one at a time to whoever is free (the
// caller included) and returns once every task handed out has ended. The
// helpers start at the first job and wait, asleep, between jobs; the
// destructor stops and joins them, so nothing a task touches may outlive
// the owner. One job at a time: run() is called from one thread.
class WorkCrew
{
public:
    // helpers: threads beside the caller (0 runs every task on the caller).
    explicit WorkCrew (int helpers);
    ~WorkCrew();

    // Runs task (0 .. tasks - 1), each once, on the caller and the helpers.
    // A task that finds its job should stop returns early itself.
    void run (int tasks, const std::function<void (int)>& task);

    int getNumHelpers() const noexcept { return wanted; }
    // Helpers beside the caller for a machine with this many cores: about
    // half of them, at most three, so a busy machine still gives the job a
    // few threads' shares of its cores.
    static int helpersFor (unsigned int cores) noexcept;

private:
    void work();
    void takeTasks (const std::function<void (int)>& task, int tasks);

    const int wanted;
    std::mutex lock;
    std::condition_variable wake, finished;
    const std::function<void (int)>* job = nullptr; // under lock
    int jobTasks = 0, active = 0;                    // under lock
    unsigned long round = 0;                         // under lock
    bool quit = false;                               // under lock
    std::atomic<int> next { 0 };
    std::vector<std::thread> threads;
};

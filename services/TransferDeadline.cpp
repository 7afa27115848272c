/*
 * Cancels streams that outlast their deadline, from one background thread started with the first
 * registration. A TransferDeadline registers its stream and expired flag when constructed and
 * removes them when destroyed; meanwhile the thread sleeps until the nearest pending deadline. One
 * mutex guards the entries and stays held during a cancel.
 */
#include "services/TransferDeadline.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

class Watcher
{
public:
    ~Watcher()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        changed.notify_all();
        // Joined with the mutex released, since watch() must take it again to leave its wait and
        // see stopping.
        if (thread.joinable())
            thread.join();
    }

    int add (juce::WebInputStream& stream, std::atomic<bool>& expired, Clock::time_point deadline)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (! thread.joinable())
            thread = std::thread ([this] { watch(); });
        const int id = ++lastId;
        entries.emplace (id, Entry { &stream, &expired, deadline });
        // Makes the watcher work out its wait again: asleep until a deadline 30 s away, it would
        // miss a new one 5 s away.
        changed.notify_all();
        return id;
    }

    // Blocks while the watcher cancels this very stream, so that the stream
    // outlives the cancel.
    void remove (int id)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        entries.erase (id);
    }

private:
    struct Entry
    {
        juce::WebInputStream* stream;
        std::atomic<bool>* expired;
        Clock::time_point deadline;
    };

    void watch()
    {
        std::unique_lock<std::mutex> lock (mutex);
        while (! stopping)
        {
            auto next = Clock::time_point::max();
            const auto now = Clock::now();
            for (auto& [id, entry] : entries)
            {
                if (entry.deadline <= now)
                {
                    // An expired entry stays until remove(), so the flag's old value keeps later
                    // passes from cancelling again. Setting it first means hasExpired() is already
                    // true when the cancelled call returns.
                    if (! entry.expired->exchange (true))
                        entry.stream->cancel();
                }
                else
                {
                    next = std::min (next, entry.deadline);
                }
            }
            if (next == Clock::time_point::max())
                changed.wait (lock);
            else
                changed.wait_until (lock, next);
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::map<int, Entry> entries;
    int lastId = 0;
    bool stopping = false;
    std::thread thread;
};

Watcher& watcher()
{
    static Watcher instance;
    return instance;
}
} // namespace

TransferDeadline::TransferDeadline (juce::WebInputStream& stream, int totalMs)
{
    // A negative total counts as 0, which is due at once.
    id = watcher().add (stream, expired, Clock::now() + std::chrono::milliseconds (juce::jmax (0, totalMs)));
}

TransferDeadline::~TransferDeadline()
{
    watcher().remove (id);
}

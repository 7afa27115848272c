#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include <juce_core/juce_core.h>

namespace kova::test
{
// Runs one "block" of work again and again on a thread of its own, as an
// audio thread would, while the test reads from another. Stopped and joined
// by stop() or the destructor; blocks() counts the blocks done.
class AudioLoopThread
{
public:
    explicit AudioLoopThread (std::function<void()> blockToRun)
        : block (std::move (blockToRun)),
          thread ([this]
                  {
                      while (! stopping.load())
                      {
                          block();
                          done.fetch_add (1);
                      }
                  })
    {
    }

    ~AudioLoopThread() { stop(); }

    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

    int blocks() const { return done.load(); }

    // Polls (never a fixed sleep) until n more blocks ran; false after the limit.
    bool waitForBlocks (int n, int limitMs = 30000) const
    {
        const int target = blocks() + n;
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
        while (blocks() < target)
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

private:
    std::function<void()> block;
    std::atomic<bool> stopping { false };
    std::atomic<int> done { 0 };
    std::thread thread;
};
} // namespace kova::test

#pragma once

#include <juce_core/juce_core.h>

#include "services/TransferPace.h"

#include <atomic>
#include <functional>
#include <mutex>

// One file download on a thread of its own, driven through libcurl directly
// so that nothing a server does can hold it: it ends when no byte arrives for
// a set time, when it falls below its minimum average rate (so it ends by a
// deadline that fits its size), when the file grows past its cap, or at once
// when cancelled or destroyed. Redirects are followed hop by hop here, and every hop's address
// must pass the same check as the first one; curl never follows one itself.
//
// The listener hears finished() exactly once, on the job's thread, unless
// the job was cancelled first. A failed download leaves no file behind.
class DownloadJob : public juce::URL::DownloadTask,
                    private juce::Thread
{
public:
    struct Limits
    {
        int connectTimeoutMs = 10000;
        // No byte (headers or body) for this long ends the download.
        int noProgressMs = 30000;
        // A larger file is refused and its partial file removed.
        juce::int64 maxBytes = 1024LL * 1024 * 1024;
        // A body whose size the server does not announce may not grow past
        // this: its deadline is this size at the pace's rate.
        juce::int64 maxUnannouncedBytes = 16LL * 1024 * 1024;
        // The slowest average rate, measured from the job's start.
        TransferPace pace;
        int maxRedirects = 5;
    };

    using AddressCheck = std::function<bool (const juce::URL&)>;

    // Starts at once. `isAcceptable` is asked about every address, the first
    // one included.
    DownloadJob (const juce::URL& source, const juce::File& target, juce::URL::DownloadTaskListener* listener,
                 const Limits& limits, AddressCheck isAcceptable);
    // Cancels and waits for the thread, which notices within a few milliseconds.
    ~DownloadJob() override;

    void cancel();
    // Why the download failed, for people; empty while running or after success.
    juce::String getError() const;

private:
    void run() override;
    // One request; the address of the next hop when the answer was a redirect.
    bool transfer (const juce::String& address, juce::String& redirect);
    void fail (const juce::String& why);
    static size_t writeCallback (char* data, size_t size, size_t count, void* self);
    static size_t headerCallback (char* data, size_t size, size_t count, void* self);
    size_t write (const char* data, size_t bytes);

    const juce::URL source;
    juce::URL::DownloadTaskListener* const listener;
    const Limits limits;
    const AddressCheck isAcceptable;

    std::atomic<bool> cancelled { false };
    std::mutex multiMutex; // guards `multi` against a cancel from another thread
    void* multi = nullptr;

    std::unique_ptr<juce::FileOutputStream> output;
    long hopStatus = 0;
    juce::uint32 lastActivity = 0;
    juce::uint32 startTime = 0;
    bool sizeCapHit = false, unannouncedCapHit = false, writeFailed = false;

    size_t discardedBytes = 0;
    size_t* headerBytesSeen = nullptr;

    mutable std::mutex errorMutex;
    juce::String failure;

    JUCE_DECLARE_NON_COPYABLE (DownloadJob)
};

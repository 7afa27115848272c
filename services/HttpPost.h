#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

// One form POST through libcurl on the calling thread, held to a total
// deadline and a size cap, and cancellable from any other thread at any
// moment: cancel() only raises a flag and wakes the transfer, and the
// transfer's own thread is the only one that ever touches its handles.
//
// The body is what a browser's form sends: the address's fields URL-encoded,
// or, with files attached, multipart/form-data holding the fields and then
// the files. Redirects are not followed (a redirect would lead where no
// address check has looked). Only a whole 2xx answer counts: a body shorter
// than its announced length, a cut connection, a time-out or a cancel is a
// failure, and so is a body past the cap.
class HttpPost
{
public:
    struct Attachment
    {
        juce::String field;
        juce::File file;
        juce::String mimeType;
    };
    using Attachments = juce::Array<Attachment>;

    struct Limits
    {
        // Time to connect; also the window of curl's low-speed floor (100 B/s).
        // Twice this without a byte either way ends any request.
        int connectTimeoutMs = 5000;
        // The whole request, answer included.
        int totalMs = 10000;
        juce::int64 maxBytes = 16 * 1024 * 1024;
    };

    HttpPost (const juce::URL& url, Attachments files);

    // One more header line ("Name: value"), sent with the request. A line
    // holding a control character is dropped: it could start a header of its own.
    void addHeader (const juce::String& line);

    // Blocks until the answer is whole, fails, times out or is cancelled;
    // true with the answer's text in `answer` only for a whole 2xx answer.
    // Returns at once when cancelled before.
    bool perform (const Limits& limits, juce::MemoryBlock& answer);

    // Any thread: ends perform within a few milliseconds, or makes it fail at
    // once if it has not started.
    void cancel();
    bool wasCancelled() const noexcept { return cancelled.load(); }

    // The answer's HTTP status (0 when none arrived) and, after a failure, why.
    int getStatus() const noexcept { return status; }
    juce::String getError() const { return error; }

    // The request body and its Content-Type header line, as sent.
    static juce::String buildBody (const juce::URL& url, const Attachments& files, juce::MemoryBlock& body);

private:
    static size_t writeCallback (char* data, size_t size, size_t count, void* self);

    const juce::URL url;
    const Attachments files;
    juce::StringArray extraHeaders;

    std::atomic<bool> cancelled { false };
    std::mutex multiMutex; // guards `multi` against a wake-up from another thread
    void* multi = nullptr;

    juce::MemoryBlock* sink = nullptr;
    size_t received = 0;
    juce::int64 cap = 0;
    bool capHit = false;
    int status = 0;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (HttpPost)
};

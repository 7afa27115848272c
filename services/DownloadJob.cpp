/*
 * Fetches one address to a local file on a background thread. run() loops over the hops: it checks
 * the address, lets transfer() make one request, and goes round again if that yields a redirect.
 * Inside transfer(), curl_multi_perform calls the header and write callbacks on the job's own
 * thread, so they share counters and flags with it without locks. A callback stops curl by
 * returning a short count and leaves a flag or message behind, from which transfer() picks the
 * reason. Other threads come in through cancel() and getError(), which use the atomic flag and the
 * two mutexes.
 */
#include "services/DownloadJob.h"

#include <curl/curl.h>

namespace
{
// Headers, or the body of an answer that is not kept (an error page, a
// redirect), beyond this size end the download: nothing honest sends more.
constexpr size_t maxDiscardedBytes = 64 * 1024;

void initialiseCurlOnce()
{
    // A function-local static is initialised once even when several jobs are constructed at the
    // same time; later calls skip curl_global_init.
    static const bool done = [] { return curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    juce::ignoreUnused (done);
}

bool isRedirect (long status)
{
    // Other 3xx answers, such as 304, are not followed and end as a failed status.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isSuccess (long status)
{
    return status >= 200 && status < 300;
}
} // namespace

DownloadJob::DownloadJob (const juce::URL& sourceUrl, const juce::File& target, juce::URL::DownloadTaskListener* taskListener,
                          const Limits& jobLimits, AddressCheck check)
    : juce::Thread ("Download"), source (sourceUrl), listener (taskListener), limits (jobLimits), isAcceptable (std::move (check))
{
    targetLocation = target;
    initialiseCurlOnce();
    // Comes last: run() may begin before this constructor returns, and it needs the target and
    // libcurl ready.
    startThread();
}

DownloadJob::~DownloadJob()
{
    // Must precede the wait, which has no timeout. The thread uses this object's members, so it
    // has to be gone before they are destroyed.
    cancel();
    waitForThreadToExit (-1);
}

void DownloadJob::cancel()
{
    signalThreadShouldExit();
    // Set before the wakeup, so the woken loop sees it. If multi is still null, there is nothing
    // to wake, and the loop finds the flag on its first pass.
    cancelled = true;
    const std::lock_guard<std::mutex> lock (multiMutex);
    if (multi != nullptr)
        curl_multi_wakeup (static_cast<CURLM*> (multi));
}

juce::String DownloadJob::getError() const
{
    const std::lock_guard<std::mutex> lock (errorMutex);
    return failure;
}

void DownloadJob::fail (const juce::String& why)
{
    const std::lock_guard<std::mutex> lock (errorMutex);
    // The first reason wins. When headerCallback reports oversized headers, the general curl error
    // that follows does not replace it.
    if (failure.isEmpty())
        failure = why;
}

void DownloadJob::run()
{
    startTime = juce::Time::getMillisecondCounter();
    auto address = source.toString (true);
    bool ok = false;
    for (int hop = 0;; ++hop)
    {
        if (! isAcceptable || ! isAcceptable (juce::URL (address)))
        {
            fail (hop == 0 ? "refused address " + address : "refused redirect to " + address);
            break;
        }
        juce::String next;
        if (! transfer (address, next))
            break;
        if (next.isEmpty())
        {
            ok = true;
            break;
        }
        // With maxRedirects at 5, hops 0 to 5 give up to six requests; a redirect answered to the
        // sixth ends the job.
        if (hop >= limits.maxRedirects)
        {
            fail ("more than " + juce::String (limits.maxRedirects) + " redirects");
            break;
        }
        address = next;
    }

    // output is opened by the first body bytes, so it is still null here after a success without a
    // body.
    if (ok && output == nullptr)
    {
        // An empty file is still a file.
        targetLocation.deleteFile();
        output = std::make_unique<juce::FileOutputStream> (targetLocation);
        ok = output->openedOk();
        if (! ok)
            fail ("cannot write " + targetLocation.getFullPathName());
    }
    if (output != nullptr)
    {
        output->flush();
        // Buffered bytes may fail to reach the disk only at the flush, so the stream's status is
        // read after it. The stream is then closed before the file may be deleted below.
        ok = ok && output->getStatus().wasOk();
        output.reset();
    }
    if (cancelled)
    {
        ok = false;
        fail ("cancelled");
    }
    if (! ok)
        targetLocation.deleteFile();

    // The state is settled before the listener is called, so it finds the task already marked as
    // finished.
    error = ! ok;
    finished = true;
    if (listener != nullptr && ! cancelled)
        listener->finished (this, ok);
}

bool DownloadJob::transfer (const juce::String& address, juce::String& redirect)
{
    auto* easy = curl_easy_init();
    auto* multiHandle = curl_multi_init();
    if (easy == nullptr || multiHandle == nullptr)
    {
        // Either handle may be null here; both cleanup functions accept that.
        curl_easy_cleanup (easy);
        curl_multi_cleanup (multiHandle);
        fail ("cannot start a transfer");
        return false;
    }

    hopStatus = 0;
    sizeCapHit = unannouncedCapHit = writeFailed = false;
    size_t headerBytes = 0;
    discardedBytes = 0;
    // Points at a local of this call, so it is cleared again before returning. Header bytes are
    // thus counted per hop.
    headerBytesSeen = &headerBytes;

    curl_easy_setopt (easy, CURLOPT_URL, address.toRawUTF8());
    // Keeps libcurl from using signals for timeouts, which would not suit a process with several
    // threads.
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (easy, CURLOPT_HTTPGET, 1L);
    // Hops are ours to check: curl follows none.
    curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // At least 1, because libcurl reads 0 as its own default timeout.
    curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) juce::jmax (1, limits.connectTimeoutMs));
    // Lets curl refuse an announced size over the cap before the body; write() enforces the same
    // cap on the bytes that really arrive.
    curl_easy_setopt (easy, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) limits.maxBytes);
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &DownloadJob::writeCallback);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &DownloadJob::headerCallback);
    curl_easy_setopt (easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt (easy, CURLOPT_USERAGENT, "Kova");
    curl_multi_add_handle (multiHandle, easy);
    {
        const std::lock_guard<std::mutex> lock (multiMutex);
        multi = multiHandle;
    }

    lastActivity = juce::Time::getMillisecondCounter();
    CURLcode result = CURLE_OK;
    bool stalled = false, tooSlow = false;
    for (;;)
    {
        if (cancelled)
        {
            // Any code but CURLE_OK serves here: it keeps a redirect from being read below. run()
            // supplies the "cancelled" message.
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        if (curl_multi_perform (multiHandle, &running) != CURLM_OK)
        {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0)
        {
            int left = 0;
            while (auto* message = curl_multi_info_read (multiHandle, &left))
                if (message->msg == CURLMSG_DONE)
                    result = message->data.result;
            break;
        }
        const auto now = juce::Time::getMillisecondCounter();
        // Unsigned subtraction stays right when the millisecond counter wraps round.
        const auto idle = now - lastActivity;
        if ((int) idle >= limits.noProgressMs)
        {
            stalled = true;
            break;
        }
        // A byte now and then resets the idle clock, never this one.
        if (limits.pace.isTooSlow ((juce::int64) (now - startTime), downloaded))
        {
            tooSlow = true;
            break;
        }
        // Sleeps until data, a wakeup or the timeout. With a limit of 30000 ms and 29950 idle, it
        // waits at most 50 ms; the ceiling of 100 keeps the pace check regular.
        curl_multi_poll (multiHandle, nullptr, 0, juce::jlimit (1, 100, limits.noProgressMs - (int) idle), nullptr);
    }

    long status = hopStatus;
    curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status);
    const char* location = nullptr;
    // curl gives the target as an absolute address, even for a relative Location. The text belongs
    // to the easy handle, so it is copied before the cleanup.
    if (result == CURLE_OK && isRedirect (status) && curl_easy_getinfo (easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK
        && location != nullptr)
        redirect = juce::String::fromUTF8 (location);

    {
        // multi is withdrawn under the lock before the handle is destroyed, so cancel() cannot
        // wake a handle that is gone.
        const std::lock_guard<std::mutex> lock (multiMutex);
        multi = nullptr;
    }
    curl_multi_remove_handle (multiHandle, easy);
    curl_easy_cleanup (easy);
    curl_multi_cleanup (multiHandle);
    headerBytesSeen = nullptr;

    httpCode = (int) status;
    // The specific causes are tested before result: a stall or slow pace leaves it at CURLE_OK,
    // and a callback's refusal shows there only as a general write error.
    if (cancelled)
        return false;
    if (stalled)
    {
        fail ("no data from " + address + " for " + juce::String (limits.noProgressMs) + " ms");
        return false;
    }
    if (tooSlow)
    {
        fail ("too slow: " + juce::String (downloaded) + " bytes in "
              + juce::String ((int) (juce::Time::getMillisecondCounter() - startTime)) + " ms from " + address
              + " (" + limits.pace.describe() + ")");
        return false;
    }
    if (unannouncedCapHit)
    {
        fail ("more than " + juce::String (limits.maxUnannouncedBytes) + " bytes without an announced size: " + address);
        return false;
    }
    if (sizeCapHit || result == CURLE_FILESIZE_EXCEEDED)
    {
        fail ("larger than " + juce::String (limits.maxBytes) + " bytes: " + address);
        return false;
    }
    if (writeFailed)
    {
        fail ("cannot write " + targetLocation.getFullPathName());
        return false;
    }
    if (result != CURLE_OK)
    {
        fail (juce::String (curl_easy_strerror (result)) + ": " + address);
        return false;
    }
    if (isRedirect (status))
    {
        if (redirect.isEmpty())
            fail ("redirect without a location: " + address);
        return redirect.isNotEmpty();
    }
    if (! isSuccess (status))
    {
        fail ("status " + juce::String (status) + ": " + address);
        return false;
    }
    // Complete means as long as announced, not just a connection that ended.
    if (contentLength >= 0 && downloaded != contentLength)
    {
        fail (juce::String (downloaded) + " of " + juce::String (contentLength) + " announced bytes: " + address);
        return false;
    }
    return true;
}

size_t DownloadJob::headerCallback (char* data, size_t size, size_t count, void* user)
{
    auto& self = *static_cast<DownloadJob*> (user);
    const auto bytes = size * count;
    self.lastActivity = juce::Time::getMillisecondCounter();
    if (self.headerBytesSeen != nullptr)
    {
        *self.headerBytesSeen += bytes;
        if (*self.headerBytesSeen > maxDiscardedBytes)
        {
            self.fail ("headers larger than " + juce::String ((int) maxDiscardedBytes) + " bytes");
            return 0;
        }
    }

    // curl passes one header line at a time without a terminating null, so the length must be
    // given.
    const juce::String line (data, bytes);
    if (line.startsWithIgnoreCase ("HTTP/"))
    {
        // "HTTP/1.1 200 OK" gives 200. Each status line also drops the previous answer's length,
        // so an interim answer leaves nothing behind.
        self.hopStatus = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
        self.contentLength = -1;
    }
    else if (line.startsWithIgnoreCase ("content-length:") && isSuccess (self.hopStatus))
    {
        self.contentLength = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    }
    return bytes;
}

size_t DownloadJob::writeCallback (char* data, size_t size, size_t count, void* user)
{
    return static_cast<DownloadJob*> (user)->write (data, size * count);
}

size_t DownloadJob::write (const char* data, size_t bytes)
{
    lastActivity = juce::Time::getMillisecondCounter();
    // The status line comes before the body, so hopStatus already tells whether these bytes belong
    // in the file.
    if (! isSuccess (hopStatus))
    {
        // An error page or a redirect's body is read and dropped, up to a point.
        discardedBytes += bytes;
        return discardedBytes > maxDiscardedBytes ? 0 : bytes;
    }

    // A file of exactly maxBytes still passes. The test comes before the write, so the file never
    // exceeds the cap.
    if (downloaded + (juce::int64) bytes > limits.maxBytes)
    {
        sizeCapHit = true;
        return 0;
    }
    if (contentLength < 0 && downloaded + (juce::int64) bytes > limits.maxUnannouncedBytes)
    {
        unannouncedCapHit = true;
        return 0;
    }
    if (output == nullptr)
    {
        // Opened only now, so redirects and error pages never reach the target. FileOutputStream
        // appends to an existing file, hence the delete first.
        targetLocation.deleteFile();
        output = std::make_unique<juce::FileOutputStream> (targetLocation);
        if (! output->openedOk())
        {
            writeFailed = true;
            return 0;
        }
    }
    if (! output->write (data, bytes))
    {
        writeFailed = true;
        return 0;
    }
    // Counted only once written, so progress and the final length check speak of bytes the stream
    // accepted.
    downloaded += (juce::int64) bytes;
    if (listener != nullptr)
        listener->progress (this, downloaded, contentLength);
    return bytes;
}

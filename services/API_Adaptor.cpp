/*
 * Sends requests to the service one at a time per client and keeps the settings that all clients
 * in the module share. A queued request passes from enqueue to the worker, whose run takes one,
 * performs it, hands the answer to storeResponse and ends; the timer then starts the next pass
 * through resumeQueue. Synchronous callers skip the queue and go through post to postUrl, which
 * also carries the worker's posts and uploads. The shared settings sit behind configMutex, while
 * activePostsLock guards each client's posts in flight, its cancel count and its closing flag.
 */
#include "services/API_Adaptor.h"

#include "services/KovaConstants.h"

#include <cstdlib>
#include <limits>
#include <utility>
#include <mutex>

namespace
{
// Guards the three variables below. It is not recursive, so no code may call back into these
// setters and getters while holding it.
std::mutex configMutex;
juce::String serviceAddress;
std::function<void (const juce::String&)> messageHandler;
juce::String sessionToken;

bool isLoopbackHost (const juce::String& host)
{
    return host == "localhost" || host == "[::1]" || host == "::1"
        || (host.startsWith ("127.") && host.containsOnly ("0123456789."));
}

juce::String hostOf (const juce::URL& url)
{
    auto authority = url.toString (false).fromFirstOccurrenceOf ("://", false, false)
                                         .upToFirstOccurrenceOf ("/", false, false)
                                         .upToFirstOccurrenceOf ("?", false, false)
                                         .upToFirstOccurrenceOf ("#", false, false);
    // "http://127.0.0.1@elsewhere/" goes to elsewhere.
    authority = authority.fromLastOccurrenceOf ("@", false, false);
    // An IPv6 host contains colons itself, so it is cut after its bracket: "[::1]:8080" gives
    // "[::1]", where the port cut below would leave only "[".
    if (authority.startsWithChar ('['))
        return authority.upToFirstOccurrenceOf ("]", true, false);
    return authority.upToFirstOccurrenceOf (":", false, false).toLowerCase();
}
} // namespace

//==============================================================================
API_Adaptor::API_Adaptor() : juce::Thread ("API connection")
{
    if (userDataFolder().getChildFile ("crashLog").existsAsFile())
        sendCrashLog();
    responses.ensureStorageAllocated (4);
}

API_Adaptor::~API_Adaptor()
{
    stopTimer();

    // The worker is never killed: its transfer is cancelled and it is waited
    // for, so it can never die holding a lock.
    signalThreadShouldExit();
    {
        const juce::ScopedLock sl (activePostsLock);
        closing = true;
    }
    // Comes after closing is set: a post already registered is cancelled here, and a later one
    // sees closing and gives up. Otherwise one could slip between and hold up the endless wait
    // below.
    cancelTransfers();
    waitForThreadToExit (-1);
    stopTimer(); // the last pass may have started it again

    masterReference.clear();

    // The tasks are moved out under the lock but deleted outside it, since deletion waits for a
    // task's thread and would deadlock if that thread's callback wanted the lock.
    juce::OwnedArray<juce::URL::DownloadTask> tasks;
    {
        const juce::ScopedLock sl (downloadTasksLock);
        tasks.swapWith (downloadTasks);
        finishedTasks.clear();
    }
    // Deleting a task cancels its download and waits for its thread.
    tasks.clear();
}

//==============================================================================
bool API_Adaptor::isAcceptableAddress (const juce::URL& url)
{
    const auto scheme = url.getScheme().toLowerCase();
    if (scheme == "https")
        return hostOf (url).isNotEmpty();
    return scheme == "http" && isLoopbackHost (hostOf (url));
}

juce::String API_Adaptor::hostOf (const juce::URL& url)
{
    return ::hostOf (url);
}

bool API_Adaptor::setServiceAddress (const juce::String& address)
{
    auto normalised = address.trim();
    if (normalised.isNotEmpty())
    {
        if (! isAcceptableAddress (juce::URL (normalised)))
            return false;
        if (! normalised.endsWithChar ('/'))
            normalised << '/';
    }
    const std::lock_guard<std::mutex> lock (configMutex);
    serviceAddress = normalised;
    return true;
}

juce::String API_Adaptor::getServiceAddress()
{
    {
        const std::lock_guard<std::mutex> lock (configMutex);
        if (serviceAddress.isNotEmpty())
            return serviceAddress;
    }
    // Read afresh at each call while no address is set, so setting an empty address brings the
    // environment's one back into use.
    if (const char* fromEnvironment = std::getenv ("KOVA_SERVICE_ADDRESS"); fromEnvironment != nullptr)
    {
        auto address = juce::String::fromUTF8 (fromEnvironment).trim();
        if (address.isNotEmpty() && isAcceptableAddress (juce::URL (address)))
            return address.endsWithChar ('/') ? address : address + "/";
    }
    return {};
}


void API_Adaptor::setMessageHandler (std::function<void (const juce::String&)> handler)
{
    const std::lock_guard<std::mutex> lock (configMutex);
    messageHandler = std::move (handler);
}

bool API_Adaptor::setDefaultMessageHandler (std::function<void (const juce::String&)> handler)
{
    // Test and assignment share one lock, so of two threads installing a default at once only the
    // first succeeds.
    const std::lock_guard<std::mutex> lock (configMutex);
    if (messageHandler)
        return false;
    messageHandler = std::move (handler);
    return true;
}

void API_Adaptor::showMessage (const juce::String& text)
{
    // The handler is copied and called after the lock is released, so it may itself use the
    // functions that take configMutex.
    std::function<void (const juce::String&)> handler;
    {
        const std::lock_guard<std::mutex> lock (configMutex);
        handler = messageHandler;
    }
    if (handler)
        handler (text);
}

bool API_Adaptor::isUsableToken (const juce::String& token)
{
    if (token.isEmpty() || token.length() > 4096)
        return false;
    // Refuses blanks, line breaks and other control characters, which would break the header line
    // the token is put into.
    for (auto c : token)
        if (c <= 0x20 || c >= 0x7f)
            return false;
    return true;
}

void API_Adaptor::setSessionToken (const juce::String& token)
{
    const std::lock_guard<std::mutex> lock (configMutex);
    sessionToken = isUsableToken (token) ? token : juce::String();
}

juce::String API_Adaptor::getSessionToken()
{
    const std::lock_guard<std::mutex> lock (configMutex);
    return sessionToken;
}

void API_Adaptor::setUserData (juce::ValueTree userData)
{
    apiUserData = userData;
}


juce::URL API_Adaptor::endpoint (const juce::String& path)
{
    const auto base = getServiceAddress();
    return base.isEmpty() ? juce::URL() : juce::URL (base + path);
}

//==============================================================================
juce::String API_Adaptor::post (const juce::URL& url, int timeoutMs, const HttpPost::Attachments& files)
{
    return postUrl (url, timeoutMs, this, files);
}

juce::String API_Adaptor::postUrl (const juce::URL& url, int timeoutMs, API_Adaptor* owner, const HttpPost::Attachments& files)
{
    // With no service address set, endpoint gives an empty URL, so the request ends here as no
    // answer.
    if (url.isEmpty() || ! isAcceptableAddress (url))
        return {};

    HttpPost request (url, files);
    // The session goes only to the service itself, never to an address an answer named.
    if (const auto base = getServiceAddress(); base.isNotEmpty() && url.toString (false).startsWith (base))
        if (const auto token = getSessionToken(); token.isNotEmpty())
            request.addHeader ("Authorization: Bearer " + token);
    juce::int64 uploadBytes = 0;
    for (const auto& file : files)
        uploadBytes += juce::jmax ((juce::int64) 0, file.file.getSize());
    HttpPost::Limits limits;
    limits.connectTimeoutMs = timeoutMs;
    limits.totalMs = totalDeadlineFor (timeoutMs, uploadBytes);
    limits.maxBytes = owner != nullptr ? owner->answerByteCap : maxAnswerBytes;

    int generation = 0;
    if (owner != nullptr)
    {
        // The request lives on this stack frame, so it is registered only for the duration of
        // perform and removed under the same lock before it is destroyed. The generation is noted
        // in the same step, so no cancel can fall between the two.
        const juce::ScopedLock sl (owner->activePostsLock);
        if (owner->closing)
            return {};
        owner->activePosts.add (&request);
        generation = owner->cancelGeneration;
    }

    juce::MemoryBlock answer;
    bool ok = request.perform (limits, answer);

    if (owner != nullptr)
    {
        // If cancelTransfers ran meanwhile, the count has moved on, say from 0 to 1, and the
        // answer is dropped even when perform reported success.
        const juce::ScopedLock sl (owner->activePostsLock);
        owner->activePosts.removeFirstMatchingValue (&request);
        // A cancelled transfer may look like a short, complete one.
        if (generation != owner->cancelGeneration)
            ok = false;
    }
    return ok ? answer.toString() : juce::String();
}

int API_Adaptor::totalDeadlineFor (int timeoutMs, juce::int64 uploadBytes)
{
    // A 3000 ms time-out gives a base of 6000 ms, to which the pace adds time for the files. The
    // result is capped before the cast, so a huge upload cannot overflow int.
    const TransferPace pace { totalDeadlineFor (timeoutMs), minUploadBytesPerSecond };
    return (int) juce::jmin ((juce::int64) std::numeric_limits<int>::max(), pace.deadlineMsFor (uploadBytes));
}

void API_Adaptor::cancelTransfers()
{
    const juce::ScopedLock sl (activePostsLock);
    ++cancelGeneration;
    for (auto* request : activePosts)
        request->cancel();
}

//==============================================================================
void API_Adaptor::enqueue (const juce::URL& url, int kind, const juce::String& targetPath, const HttpPost::Attachments& files)
{
    // The key includes the parameters, so only an identical address still waiting is dropped. A
    // request the worker has already taken no longer counts, and its address can be queued again.
    const auto key = url.toString (true);
    for (int i = requestQueue.size(); --i >= 0;)
        if (requestQueue[i].url.toString (true) == key)
            return;

    requestQueue.add ({ url, files, kind, targetPath });

    // A running worker won't look at the queue again in this pass, so the timer has to start the
    // next one.
    if (isThreadRunning())
        startTimer (100);
    else
        startThread();
}

void API_Adaptor::run()
{
    // The queue's pacing timer; starting it again only restarts its count.
    startTimer (100);

    ApiRequest request;
    {
        const juce::ScopedLock sl (requestQueue.getLock());
        if (! requestQueue.isEmpty())
        {
            request = requestQueue.getFirst();
            requestQueue.remove (0);
            // Counted before the queue's lock is released, so the download is never missing from
            // both the queue and this count.
            if (request.kind == ApiRequest::download)
                ++downloadsInHand;
        }
    }

    switch (request.kind)
    {
        case ApiRequest::post:
        {
            const auto text = post (request.url, queuedPostTimeout, request.files);
            // Set when the client is being destroyed: the cancelled post's empty text is then
            // neither stored nor announced.
            if (threadShouldExit())
                return;
            storeResponse (request.url, text);
            break;
        }
        case ApiRequest::download:
            storeDownload (request.url, juce::File (request.targetPath));
            --downloadsInHand;
            break;
        case ApiRequest::upload:
        {
            uploading = true;
            const auto text = post (request.url, uploadTimeout, request.files);
            storeResponse (request.url, text);
            uploading = false;
            break;
        }
        default:
            break;
    }
    sendChangeMessage();
}

void API_Adaptor::timerCallback()
{
    // The worker is still busy, so the timer keeps ticking and tries again in 100 ms. Once the
    // worker has ended, the timer stops until run or enqueue starts it again.
    if (isThreadRunning())
        return;
    stopTimer();
    resumeQueue();
}

void API_Adaptor::resumeQueue()
{
    if (! requestQueue.isEmpty())
        startThread();
    purgeStaleResponses();
}

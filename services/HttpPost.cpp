/*
 * Builds a form body, sends it with curl's multi interface and gathers the answer inside one
 * blocking call. perform lets buildBody make the whole body in memory, then drives the transfer in
 * a loop that checks the cancel flag and the clocks between steps, while writeCallback appends
 * arriving bytes to the caller's block. cancel reaches that loop through an atomic flag and a
 * handle pointer guarded by multiMutex. The other fields have no lock, so headers are added before
 * perform, and status and error are read after it returns.
 */
#include "services/HttpPost.h"

#include <curl/curl.h>

namespace
{
void httpPostInitialiseCurlOnce()
{
    // A function-local static is initialised once, even when several threads build their first
    // request together; curl's global set-up has to precede any handle.
    static const bool done = [] { return curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    juce::ignoreUnused (done);
}

// Owns the curl handles of one perform call, so that each early return frees them. The
// destructor's order counts: the easy handle leaves the multi handle before either is freed, and
// the header list goes last because curl keeps a pointer to it, not a copy.
struct EasyHandles
{
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = nullptr;

    ~EasyHandles()
    {
        if (multi != nullptr && easy != nullptr)
            curl_multi_remove_handle (multi, easy);
        curl_easy_cleanup (easy);
        curl_multi_cleanup (multi);
        curl_slist_free_all (headers);
    }
};
} // namespace

HttpPost::HttpPost (const juce::URL& address, Attachments attachments) : url (address), files (std::move (attachments))
{
    httpPostInitialiseCurlOnce();
}

void HttpPost::addHeader (const juce::String& line)
{
    for (auto c : line)
        if (c < 0x20 || c == 0x7f)
            return;
    if (line.isNotEmpty())
        extraHeaders.add (line);
}

void HttpPost::cancel()
{
    // The flag goes up before the lock is taken. If perform has not published its handle yet, the
    // loop's first check sees the flag; if it has, the wake-up cuts its poll short. Nothing lowers
    // the flag again, so a cancelled object stays cancelled.
    cancelled = true;
    const std::lock_guard<std::mutex> lock (multiMutex);
    if (multi != nullptr)
        curl_multi_wakeup (static_cast<CURLM*> (multi));
}

juce::String HttpPost::buildBody (const juce::URL& address, const Attachments& attachments, juce::MemoryBlock& body)
{
    body.reset();
    juce::MemoryOutputStream data (body, false);
    const auto& names = address.getParameterNames();
    const auto& values = address.getParameterValues();

    if (attachments.isEmpty())
    {
        for (int i = 0; i < names.size(); ++i)
        {
            if (i > 0)
                data << '&';
            data << juce::URL::addEscapeChars (names[i], true);
            if (values[i].isNotEmpty())
                data << '=' << juce::URL::addEscapeChars (values[i], true);
        }
        data << address.getPostDataAsMemoryBlock();
        return "Content-Type: application/x-www-form-urlencoded";
    }

    // A fresh generator: the shared system one is not safe across threads.
    const auto boundary = juce::String::toHexString (juce::Random().nextInt64());
    // Each part closes with the delimiter that opens the next, so the loops need no case for the
    // last one. With boundary B and one field the text runs "--B", the field's header and value,
    // then "\r\n--B"; the final "--\r\n" turns that delimiter into the end mark "--B--".
    data << "--" << boundary;
    for (int i = 0; i < names.size(); ++i)
        data << "\r\nContent-Disposition: form-data; name=\"" << names[i] << "\"\r\n\r\n" << values[i] << "\r\n--" << boundary;

    for (const auto& attachment : attachments)
    {
        data << "\r\nContent-Disposition: form-data; name=\"" << attachment.field << "\"; filename=\""
             << attachment.file.getFileName() << "\"\r\n";
        if (attachment.mimeType.isNotEmpty())
            data << "Content-Type: " << attachment.mimeType << "\r\n";
        data << "Content-Transfer-Encoding: binary\r\n\r\n";
        // A file that cannot be read sends an empty part, as a form would.
        juce::FileInputStream in (attachment.file);
        if (in.openedOk())
            data.writeFromInputStream (in, -1);
        data << "\r\n--" << boundary;
    }
    data << "--\r\n";
    return "Content-Type: multipart/form-data; boundary=" + boundary;
}

bool HttpPost::perform (const Limits& limits, juce::MemoryBlock& answer)
{
    answer.reset();
    status = 0;
    capHit = false;
    error.clear();
    if (cancelled)
    {
        error = "cancelled";
        return false;
    }

    // Has to be declared before the handles: curl does not copy the data given as
    // CURLOPT_POSTFIELDS, so the body must outlive them, and locals are destroyed in reverse
    // order.
    juce::MemoryBlock body;
    const auto contentType = buildBody (url, files, body);
    const auto address = url.toString (false);
    const auto userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;

    EasyHandles handles;
    if (handles.easy == nullptr || handles.multi == nullptr)
    {
        error = "cannot start a transfer";
        return false;
    }
    handles.headers = curl_slist_append (nullptr, contentType.toRawUTF8());
    for (const auto& line : extraHeaders)
        handles.headers = curl_slist_append (handles.headers, line.toRawUTF8());

    auto* easy = handles.easy;
    const auto connectMs = (long) juce::jmax (1, limits.connectTimeoutMs);
    const auto totalMs = juce::jmax (1, limits.totalMs);
    curl_easy_setopt (easy, CURLOPT_URL, address.toRawUTF8());
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (easy, CURLOPT_POST, 1L);
    // Never a null body: curl would read one from standard input instead.
    curl_easy_setopt (easy, CURLOPT_POSTFIELDS, body.isEmpty() ? "" : body.getData());
    curl_easy_setopt (easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) body.getSize());
    curl_easy_setopt (easy, CURLOPT_HTTPHEADER, handles.headers);
    curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    curl_easy_setopt (easy, CURLOPT_TIMEOUT_MS, (long) totalMs);
    curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 100L);
    // Whole seconds, rounded up: 5000 ms gives 5 and 1 ms gives 1. A result of 0 would switch
    // curl's low-speed check off.
    curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, (connectMs + 999) / 1000);
    curl_easy_setopt (easy, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) limits.maxBytes);
    // Large reads: a big answer costs fewer rounds of waking and copying.
    curl_easy_setopt (easy, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &HttpPost::writeCallback);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, this);

    curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.toRawUTF8());
    if (curl_multi_add_handle (handles.multi, easy) != CURLM_OK)
    {
        error = "cannot start a transfer";
        return false;
    }

    sink = &answer;
    received = 0;
    cap = limits.maxBytes;
    {
        const std::lock_guard<std::mutex> lock (multiMutex);
        multi = handles.multi;
    }

    // curl keeps the total deadline itself; this clock is the safety net
    // should a resolver or a TLS handshake not look at it.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) totalMs + 50;
    auto lastActivity = juce::Time::getMillisecondCounter();
    curl_off_t bytesMoved = 0;
    CURLcode result = CURLE_OK;
    bool timedOut = false, idle = false;
    for (;;)
    {
        if (cancelled)
        {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        if (curl_multi_perform (handles.multi, &running) != CURLM_OK)
        {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0)
        {
            int left = 0;
            // The outcome of a finished transfer waits in the message queue; unless it is read,
            // result stays CURLE_OK even after a broken connection.
            while (auto* message = curl_multi_info_read (handles.multi, &left))
                if (message->msg == CURLMSG_DONE)
                    result = message->data.result;
            break;
        }
        const auto now = juce::Time::getMillisecondCounter();
        // The signed difference stays right when the 32-bit millisecond counter wraps: a deadline
        // of 5 seen at 4294967286 is 15 ms away, not long past.
        if ((int) (deadline - now) <= 0)
        {
            timedOut = true;
            break;
        }
        curl_off_t sent = 0, got = 0;
        curl_easy_getinfo (easy, CURLINFO_SIZE_UPLOAD_T, &sent);
        curl_easy_getinfo (easy, CURLINFO_SIZE_DOWNLOAD_T, &got);
        if (sent + got != bytesMoved)
        {
            bytesMoved = sent + got;
            lastActivity = now;
        }
        // A server silent for twice the connection time-out is given up
        // however long the request's deadline: an upload's deadline grows
        // with its files, but not the wait for a server that says nothing.
        if ((int) (now - lastActivity) >= 2 * (int) connectMs)
        {
            idle = true;
            break;
        }
        // Sleeps until there is traffic, a wake-up from cancel or 100 ms at most, so the clocks
        // above are read even on a silent connection.
        curl_multi_poll (handles.multi, nullptr, 0, juce::jlimit (1, 100, (int) (deadline - now)), nullptr);
    }

    {
        // Withdrawn before the handles are destroyed. cancel holds the same lock while it wakes
        // the transfer, so it cannot be using a handle that is being freed.
        const std::lock_guard<std::mutex> lock (multiMutex);
        multi = nullptr;
    }
    sink = nullptr;
    // writeCallback grows the block ahead of need; this trims it to what arrived. A failed request
    // can leave a partial body or an error page here.
    answer.setSize (received);
    const auto receivedBytes = (juce::int64) received;

    long code = 0;
    curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code);
    status = (int) code;
    curl_off_t announced = -1;
    curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);

    // The order matters: the write refused at the cap also shows up as a curl error, so capHit is
    // tested before the general case. The announced length, -1 when the server gave none, is
    // compared last, for a 2xx answer curl accepted.
    if (cancelled)
        error = "cancelled";
    else if (idle)
        error = "no data for " + juce::String (2 * (int) connectMs) + " ms";
    else if (timedOut || result == CURLE_OPERATION_TIMEDOUT)
        error = "no whole answer within " + juce::String (totalMs) + " ms";
    else if (capHit || result == CURLE_FILESIZE_EXCEEDED)
        error = "answer larger than " + juce::String (limits.maxBytes) + " bytes";
    else if (result != CURLE_OK)
        error = curl_easy_strerror (result);
    else if (status < 200 || status >= 300)
        error = "status " + juce::String (status);
    else if (announced >= 0 && (juce::int64) announced != receivedBytes)
        error = "answer of " + juce::String (receivedBytes) + " bytes, " + juce::String ((juce::int64) announced) + " announced";

    return error.isEmpty();
}

size_t HttpPost::writeCallback (char* data, size_t size, size_t count, void* user)
{
    auto& self = *static_cast<HttpPost*> (user);
    const auto bytes = size * count;
    // received counts the bytes held, while the sink's size is its capacity. With 16384-byte
    // blocks and an ample cap, the capacity goes to 16384, then 49152, and the third block fits
    // without growing.
    const auto needed = self.received + bytes;
    if ((juce::int64) needed > self.cap)
    {
        // Taking fewer bytes than offered makes curl end the transfer with a write error; capHit
        // tells perform the real cause. This also covers answers that announce no length.
        self.capHit = true;
        return 0;
    }
    // Doubling keeps a large answer's copying linear.
    if (needed > self.sink->getSize())
        self.sink->ensureSize (juce::jmax (needed, juce::jmin ((size_t) self.cap, 2 * self.sink->getSize() + 16384)));
    self.sink->copyFrom (data, (int) self.received, bytes);
    self.received = needed;
    return bytes;
}

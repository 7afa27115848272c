#include "services/API_Adaptor.h"

#include "services/AccountFields.h"
#include "services/DownloadCache.h"
#include "services/DownloadJob.h"
#include "services/JsonToJuceReader.h"
#include "services/KovaConstants.h"
#include "services/OutsideInt.h"
#include "services/PresetNames.h"
#include "services/TemporaryDownload.h"

#include <cstdlib>
#include <limits>
#include <utility>
#include <mutex>

namespace
{
std::mutex configMutex;
juce::String serviceAddress;
std::function<void (const juce::String&)> messageHandler;
juce::String sessionToken;
std::atomic<bool> crashReportsAllowed { false };

// Once per loaded module.
std::atomic<bool> crashReportSent { false };
std::atomic<bool> sessionReported { false };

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
    if (authority.startsWithChar ('['))
        return authority.upToFirstOccurrenceOf ("]", true, false);
    return authority.upToFirstOccurrenceOf (":", false, false).toLowerCase();
}

juce::String userEmail()
{
    return apiUserData["email"].toString();
}

bool userEmailSet()
{
    return userEmail().isNotEmpty();
}

bool userEmailPresent()
{
    return apiUserData.hasProperty ("email");
}

int userId()
{
    return OutsideInt::within (apiUserData.getProperty ("id", -1), -1);
}

juce::String operatingSystem()
{
    return juce::SystemStats::getOperatingSystemName()
         + (juce::SystemStats::isOperatingSystem64Bit() ? " (64)" : " (32)");
}

// Tempo values: general notation, at most six significant digits.
juce::String tempoText (float value)
{
    char buffer[32];
    std::snprintf (buffer, sizeof (buffer), "%g", (double) value);
    return buffer;
}

bool isStatusSuccess (int status)
{
    return status >= 200 && status < 300;
}

// The address without its fields.
juce::String addressOf (const juce::URL& url)
{
    return url.toString (false);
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
    cancelTransfers();
    waitForThreadToExit (-1);
    stopTimer(); // the last pass may have started it again

    masterReference.clear();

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
    if (const char* fromEnvironment = std::getenv ("KOVA_SERVICE_ADDRESS"); fromEnvironment != nullptr)
    {
        auto address = juce::String::fromUTF8 (fromEnvironment).trim();
        if (address.isNotEmpty() && isAcceptableAddress (juce::URL (address)))
            return address.endsWithChar ('/') ? address : address + "/";
    }
    return {};
}

void API_Adaptor::setCrashReportsAllowed (bool allowed) { crashReportsAllowed = allowed; }
bool API_Adaptor::areCrashReportsAllowed() { return crashReportsAllowed.load(); }

void API_Adaptor::setMessageHandler (std::function<void (const juce::String&)> handler)
{
    const std::lock_guard<std::mutex> lock (configMutex);
    messageHandler = std::move (handler);
}

bool API_Adaptor::setDefaultMessageHandler (std::function<void (const juce::String&)> handler)
{
    const std::lock_guard<std::mutex> lock (configMutex);
    if (messageHandler)
        return false;
    messageHandler = std::move (handler);
    return true;
}

void API_Adaptor::showMessage (const juce::String& text)
{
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

void API_Adaptor::resetModuleFlagsForTesting()
{
    crashReportSent = false;
    sessionReported = false;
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
    const auto key = url.toString (true);
    for (int i = requestQueue.size(); --i >= 0;)
        if (requestQueue[i].url.toString (true) == key)
            return;

    requestQueue.add ({ url, files, kind, targetPath });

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
            if (request.kind == ApiRequest::download)
                ++downloadsInHand;
        }
    }

    switch (request.kind)
    {
        case ApiRequest::post:
        {
            const auto text = post (request.url, queuedPostTimeout, request.files);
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

//==============================================================================
std::optional<API_Adaptor::Response> API_Adaptor::storeAndGet (const juce::URL& url, const juce::String& text)
{
    if (threadShouldExit() || text.startsWith ("file"))
        return std::nullopt;

    Response response;
    response.text = text;
    response.url = url;
    // Not JSON, or past the reader's bounds: cached with its text and an empty tree.
    JsonToJuceReader().parseInto (text, response.tree);
    response.arrivalTime = clock();

    const auto address = addressOf (url);
    for (int i = responses.size(); --i >= 0;)
    {
        const juce::ScopedLock sl (responses.getLock());
        if (i < responses.size() && addressOf (responses.getReference (i).url) == address)
            responses.remove (i);
    }
    responses.add (response);

    if (onResponse)
        onResponse();
    return response;
}

void API_Adaptor::storeResponse (const juce::URL& url, const juce::String& text)
{
    storeAndGet (url, text);
}

API_Adaptor::Response API_Adaptor::fetch (const juce::URL& url, bool wait, const HttpPost::Attachments& files)
{
    if (getServiceAddress().isEmpty())
        return {};

    if (! wait)
    {
        enqueue (url, ApiRequest::post, {}, files);
        return {};
    }

    // The answer returned is this request's own, never a newer one that
    // another thread stored meanwhile.
    const auto stored = storeAndGet (url, post (url, fetchTimeout, files));
    sendChangeMessage();
    return stored.value_or (Response());
}

API_Adaptor::ResponseList API_Adaptor::getResponses()
{
    if (responses.size() > 9)
        purgeStaleResponses();

    ResponseList copy;
    const juce::ScopedLock sl (responses.getLock());
    copy.addArray (responses);
    return copy;
}

API_Adaptor::Response API_Adaptor::findResponseFor (const juce::URL& url)
{
    const auto address = addressOf (url);
    for (int i = responses.size(); --i >= 0;)
    {
        const juce::ScopedLock sl (responses.getLock());
        if (i < responses.size() && addressOf (responses.getReference (i).url) == address)
            return responses.getReference (i);
    }
    return {};
}

API_Adaptor::Response API_Adaptor::getLastResponse()
{
    const juce::ScopedLock sl (responses.getLock());
    return responses.isEmpty() ? Response() : responses.getLast();
}

void API_Adaptor::removeResponse (const Response& response)
{
    const auto key = response.url.toString (true);
    for (int i = responses.size(); --i >= 0;)
    {
        const juce::ScopedLock sl (responses.getLock());
        if (i < responses.size() && responses.getReference (i).url.toString (true).equalsIgnoreCase (key))
            responses.remove (i);
    }
}

void API_Adaptor::purgeStaleResponses()
{
    const auto now = clock();
    for (int i = responses.size(); --i >= 0;)
    {
        const juce::ScopedLock sl (responses.getLock());
        if (i < responses.size() && (juce::uint32) (now - responses.getReference (i).arrivalTime) > responseLifetimeMs)
            responses.remove (i);
    }
}

void API_Adaptor::clearRequests()
{
    responses.clear();
    requestQueue.clearQuick();
    requestQueue.minimiseStorageOverheads();
}

API_Adaptor::Response API_Adaptor::getApiResponseAt (const ResponseList& list, int index)
{
    const juce::ScopedLock sl (list.getLock());
    return juce::isPositiveAndBelow (index, list.size()) ? list.getReference (index) : Response();
}

//==============================================================================
bool API_Adaptor::isInsideDownloadFolders (const juce::File& target) const
{
    return isInsideFolder (target, userDownloadsFolder())
        || isInsideFolder (target, commonDownloadsFolder())
        || isInsideFolder (target, userPresetsFolder());
}

void API_Adaptor::downloadToFile (const juce::URL& url, const juce::File& target)
{
    // Checked before any folder is made for it.
    if (! isInsideDownloadFolders (target) || isDownloading (target))
        return;
    target.getParentDirectory().createDirectory();
    enqueue (url, ApiRequest::download, target.getFullPathName());
}

void API_Adaptor::downloadUrl (const juce::URL& url)
{
    if (url.isEmpty())
        return;
    userDownloadsFolder().createDirectory();
    downloadToFile (url, localPathForUrl (url, false));
}

void API_Adaptor::interruptAndDownload (const juce::String& address)
{
    signalThreadShouldExit();
    if (address.isEmpty())
        return;
    // Into the file getLocalFileForURL looks for, so that the image box finds it next time.
    const juce::URL url (address);
    if (const auto target = getLocalFileForURL (url, false); target != juce::File())
        downloadToFile (url, target);
}

juce::File API_Adaptor::localPathForUrl (const juce::URL& url, bool preferExisting)
{
    const auto address = addressOf (url);
    auto name = juce::URL::removeEscapeChars (address.fromLastOccurrenceOf ("/", false, false));
    name = name.replace ("_", " ").replace ("+", " ").replace ("/5462/", "/1/");

    if (auto preset = presetFileForUrl (url))
        return *preset;

    // The name comes from the address: escapes such as %2F must not carry it
    // out of the downloads folder.
    const auto legal = toLegalFileName (name);
    auto file = userDownloadsFolder().getChildFile (legal);
    if (preferExisting && ! file.exists())
        file = commonDownloadsFolder().getChildFile (legal);
    return file;
}

int API_Adaptor::getNumTransfers()
{
    int count = 0;
    {
        // Read with the queue so that a download moving from the queue to
        // the worker's hand is counted in one place or the other.
        const juce::ScopedLock sl (requestQueue.getLock());
        count = requestQueue.size() + downloadsInHand.load();
    }
    const juce::ScopedLock sl (downloadTasksLock);
    for (auto* task : downloadTasks)
        if (isRunning (task))
            ++count;
    return count;
}

bool API_Adaptor::isRunning (const juce::URL::DownloadTask* task) const
{
    return task != nullptr && ! finishedTasks.contains (task);
}

bool API_Adaptor::isDownloading (const juce::File& target)
{
    const juce::ScopedLock sl (downloadTasksLock);
    for (auto* task : downloadTasks)
        if (isRunning (task) && (target == juce::File() || task->getTargetLocation() == target
                                 || task->getTargetLocation() == TemporaryDownload::fileFor (target)))
            return true;
    return false;
}

void API_Adaptor::storeDownload (const juce::URL& url, juce::File target)
{
    if (target.getFileName().containsChar ('_'))
        target = target.getSiblingFile (target.getFileName().replace ("_", " "));

    if (! isAcceptableAddress (url) || ! isInsideDownloadFolders (target))
        return;

    // A preset is fetched again to bring it up to date; any other file on
    // disk is whole (downloads only reach their final name once complete)
    // and is kept.
    if (target.existsAsFile() && target.getFileExtension().toLowerCase() != ".fx")
        return;

    // Never straight into the target: see TemporaryDownload.
    const auto file = TemporaryDownload::fileFor (target);
    if (isDownloading (file))
        return;
    file.deleteFile();

    // The job connects on its own thread: a slow server holds neither the
    // worker nor the task list, which the message thread reads.
    std::unique_ptr<juce::URL::DownloadTask> task = std::make_unique<DownloadJob> (
        url, file, this, downloadLimits, [] (const juce::URL& address) { return isAcceptableAddress (address); });

    {
        const juce::ScopedLock sl (downloadTasksLock);
        for (int i = 0; i < downloadTasks.size(); ++i)
        {
            if (! isRunning (downloadTasks[i]))
            {
                // Its callback has returned: deleting it waits for nothing of ours.
                finishedTasks.removeFirstMatchingValue (downloadTasks[i]);
                downloadTasks.set (i, task.release(), true);
                return;
            }
        }
        if (downloadTasks.size() < maxDownloadTasks)
        {
            downloadTasks.add (task.release());
            return;
        }
    }

    // No room: the task dies here, which cancels its download. Its callback
    // may be waiting for the list, so it dies outside the lock.
    const auto* refused = task.get();
    task.reset();
    const juce::ScopedLock sl (downloadTasksLock);
    finishedTasks.removeFirstMatchingValue (refused);
}

void API_Adaptor::finished (juce::URL::DownloadTask* task, bool success)
{
    const auto file = task->getTargetLocation();

    // An error page is never kept as a preset or a file.
    if (! success || ! isStatusSuccess (task->statusCode()))
    {
        file.deleteFile();
        auto why = juce::String ("failed");
        if (const auto* job = dynamic_cast<const DownloadJob*> (task); job != nullptr && job->getError().isNotEmpty())
            why = job->getError();
        // Named as the user knows the file, not by its temporary name.
        const juce::ScopedLock sl (downloadTasksLock);
        lastDownloadError = "Download of " + TemporaryDownload::targetOf (file).getFileName() + " failed: " + why;
    }
    else if (TemporaryDownload::isTemporary (file))
    {
        const auto finalFile = TemporaryDownload::targetOf (file);
        if (! TemporaryDownload::isComplete (file))
        {
            file.deleteFile();
            const juce::ScopedLock sl (downloadTasksLock);
            lastDownloadError = "Download of " + finalFile.getFileName() + " failed: the file arrived damaged";
        }
        else if (TemporaryDownload::moveIntoPlace (file))
        {
            storeResponse (juce::URL (finalFile), finalFile.getFullPathName());
        }
    }
    else
    {
        storeResponse (juce::URL (file), file.getFullPathName());
    }

    downloadProgress = 0;
    {
        // Marked last: whoever asks meanwhile still sees the download going.
        const juce::ScopedLock sl (downloadTasksLock);
        finishedTasks.addIfNotAlreadyThere (task);
    }
    sendChangeMessage();
}

juce::String API_Adaptor::takeLastDownloadError()
{
    const juce::ScopedLock sl (downloadTasksLock);
    return std::exchange (lastDownloadError, {});
}

void API_Adaptor::progress (juce::URL::DownloadTask*, juce::int64 downloaded, juce::int64 total)
{
    // A server may announce no size, a wrong one or a negative one: the
    // percentage stays within 0..100 whatever it says.
    const double percent = total == 0 ? 100.0 : total < 0 ? 0.0 : (double) downloaded * 100.0 / (double) total;
    downloadProgress = (int) juce::jlimit (0.0, 100.0, percent);
}

//==============================================================================
// Account, profile, usage, updates and crash reports.

juce::ValueTree API_Adaptor::postForTree (const juce::URL& url, int timeoutMs, const juce::Identifier& type)
{
    juce::ValueTree tree (type);
    JsonToJuceReader().parseInto (post (url, timeoutMs), tree);
    return tree;
}

juce::ValueTree API_Adaptor::registerCustomer (const juce::String& email, const juce::String& userName, const juce::String& password)
{
    return postForTree (endpoint ("customer/register/").withParameter ("email", email)
                                                       .withParameter ("password", password)
                                                       .withParameter ("user_name", userName),
                        6000, "response");
}

juce::ValueTree API_Adaptor::login (const juce::String& email, const juce::String& password)
{
    return postForTree (endpoint ("customer/login/").withParameter ("email", email)
                                                    .withParameter ("password", password),
                        8000, "response");
}

juce::ValueTree API_Adaptor::googleLogin (const juce::String& code, const juce::String& redirectUri,
                                          const juce::String& codeVerifier)
{
    auto url = endpoint ("customer/google_login/").withParameter ("code", code)
                                                  .withParameter ("redirect_uri", redirectUri);
    if (codeVerifier.isNotEmpty())
        url = url.withParameter ("code_verifier", codeVerifier);
    return postForTree (url, 8000, "tree");
}

juce::ValueTree API_Adaptor::getUserInfoById (int id, bool wait)
{
    if (id <= 0)
        return {};
    const auto url = endpoint ("registration/get_user_info/").withParameter ("user_id", juce::String (id));
    if (! wait)
    {
        enqueue (url);
        return {};
    }
    return postForTree (url, 5000, "userData");
}

juce::ValueTree API_Adaptor::getUserInfoByEmail (const juce::String& email, bool wait)
{
    const auto url = endpoint ("registration/get_user_info/").withParameter ("user_email", email);
    if (! wait)
    {
        enqueue (url);
        return {};
    }
    return postForTree (url, 6000, "userData");
}

void API_Adaptor::setUserInfo (const juce::ValueTree& profile, bool wait)
{
    auto url = endpoint ("registration/set_user_info/").withParameter ("user_email", userEmail());
    for (int i = 0; i < profile.getNumProperties(); ++i)
    {
        const auto name = profile.getPropertyName (i);
        if (const auto text = profile[name].toString(); text.isNotEmpty())
            url = url.withParameter (name.toString(), text);
    }
    if (wait)
        post (url, 3000);
    else
        enqueue (url);
}

namespace
{
// What the user is told of a picture upload's answer, and the error mail's
// text of a failure (empty when it succeeded).
std::pair<juce::String, juce::String> profileImageOutcome (const juce::String& text)
{
    // No answer at all parses as an empty JSON text, but it is a failure.
    juce::ValueTree answer ("response");
    if (text.isEmpty() || ! JsonToJuceReader().parseInto (text, answer))
        return { "connection error", "connection error trying to upload preset" };
    if (answer.hasProperty ("errorMessage"))
    {
        const auto error = answer["errorMessage"].toString();
        return { error, "connection error " + error };
    }
    return { "Profile Updated", {} };
}
} // namespace

void API_Adaptor::uploadProfileImage (const juce::File& image, bool wait)
{
    const auto url = endpoint ("registration/upload_profile_image/")
                         .withParameter ("user_email", userEmailPresent() ? userEmail() : juce::String ("none"));
    const HttpPost::Attachments files { { "profile_image", image, "image/jpeg" } };
    if (! wait)
    {
        enqueue (url, ApiRequest::upload, {}, files);
        return;
    }

    const auto [shown, mail] = profileImageOutcome (post (url, 10000, files));
    showMessage (shown);
    if (mail.isNotEmpty())
        sendErrorEmail ("ERROR", mail);
}

void API_Adaptor::reportProfileImageAnswer (const juce::String& text)
{
    const auto [shown, mail] = profileImageOutcome (text);
    showMessage (shown);
    if (mail.isNotEmpty())
        enqueue (endpoint ("send_error_email/").withParameter ("subject", "ERROR").withParameter ("message", mail));
}

void API_Adaptor::startSession (const juce::String& productName, float version)
{
    if (sessionReported.exchange (true))
        return;

    auto region = juce::SystemStats::getUserRegion();
    if (region.isEmpty())
        region = "US";

    enqueue (endpoint ("usage/start_session/").withParameter ("user_email", userEmail())
                                              .withParameter ("product_name", productName)
                                              .withParameter ("version", juce::String (version, 2))
                                              .withParameter ("OS", operatingSystem())
                                              .withParameter ("region", region + " " + juce::SystemStats::getDisplayLanguage()));
}

void API_Adaptor::requestCurrentVersions()
{
    enqueue (endpoint ("updates/get_all_current_versions/").withParameter ("OS", "Windows"));
}

void API_Adaptor::sendCrashLog()
{
    // A crash log tells the service about the user's machine: it leaves only
    // with the user's consent.
    if (! crashReportsAllowed || crashReportSent.exchange (true))
        return;

    const auto url = endpoint ("crashlogs/report_crash/")
                         .withParameter ("product_name", "API")
                         .withParameter ("version", "1")
                         .withParameter ("OS", operatingSystem())
                         .withParameter ("user_email", userEmailPresent() ? userEmail() : juce::String (placeholderUserEmailText));

    juce::WeakReference<API_Adaptor> weakThis (this);
    juce::MessageManager::callAsync ([weakThis, url]
    {
        if (auto* self = weakThis.get())
            self->postCrashLog (url);
    });
}

void API_Adaptor::postCrashLog (const juce::URL& url)
{
    const auto log = userDataFolder().getChildFile ("crashLog");
    post (url, 4000, { { "crash_file", log, "text/plain" } });
    log.deleteFile();
}

void sendErrorEmail (const juce::String& subject, const juce::String& message)
{
    API_Adaptor::postUrl (API_Adaptor::endpoint ("send_error_email/").withParameter ("subject", subject)
                                                                  .withParameter ("message", message),
                          5000, nullptr);
}

//==============================================================================
// Store: search and paging.

namespace
{
juce::URL withArtist (juce::URL url, const SearchQuery& query)
{
    if (query.artistId != -1)
        return url.withParameter ("artist", juce::String (query.artistId));
    if (query.artistName.isNotEmpty())
        return url.withParameter ("artist", query.artistName);
    return url;
}

juce::URL withTypeGenreAndEmail (juce::URL url, const SearchQuery& query, const char* emailField)
{
    if (query.type.isNotEmpty())
        url = url.withParameter ("type", query.type);
    if (query.genre.isNotEmpty())
        url = url.withParameter ("genre", query.genre);
    if (userEmailSet())
        url = url.withParameter (emailField, userEmail());
    return url;
}

// So that the next page asks for the ordinary search of that kind with the pack set.
void pointQueryAtPack (SearchQuery& query, int packId, int kind)
{
    query.packId = packId;
    query.page = 0;
    query.pageCount = 1;
    query.kind = kind;
}

juce::String applicationName()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationName();
    // Inside a plug-in there is no application object.
    return "Kova";
}
} // namespace

void API_Adaptor::search (const SearchQuery& query, bool clearFirst)
{
    if (clearFirst)
        clearRequests();
    currentQuery = query;

    switch (query.kind)
    {
        case SearchQuery::clipsAndClipPacks:     searchClips (query); searchClipPacks (query); break;
        case SearchQuery::clipPacks:             searchClipPacks (query); break;
        case SearchQuery::presetsAndPresetPacks: searchPresets (query); searchPresetPacks (query); break;
        case SearchQuery::presetPacks:           searchPresetPacks (query); break;
        default: break;
    }
}

void API_Adaptor::requestNextPage()
{
    if (currentQuery.page >= currentQuery.pageCount)
        return;
    ++currentQuery.page;
    const auto next = currentQuery;
    search (next, false);
}

void API_Adaptor::searchClips (const SearchQuery& query)
{
    currentQuery = query;
    auto url = endpoint ("audioclip/search_audio/").withParameter ("search", query.text);
    if (query.packId != -1)
        url = url.withParameter ("pack_id", juce::String (query.packId));
    else if (query.packName.isNotEmpty())
        url = url.withParameter ("pack_name", query.packName);
    if (query.pageCount > 0)
        url = url.withParameter ("page", juce::String (query.page));
    if (query.bpmLow >= 80.0f)
        url = url.withParameter ("bpm_low", tempoText (query.bpmLow));
    if (query.bpmHigh >= 85.0f)
        url = url.withParameter ("bpm_high", tempoText (query.bpmHigh));
    enqueue (withTypeGenreAndEmail (withArtist (url, query), query, "email"));
}

void API_Adaptor::searchClipPacks (const SearchQuery& query)
{
    currentQuery = query;
    auto url = endpoint ("clip/search_packs/").withParameter ("search", query.text)
                                              .withParameter ("searchPlatform", query.productName);
    if (query.pageCount > 0)
        url = url.withParameter ("page", juce::String (query.page));
    if (query.bpmLow != 0.0f)
        url = url.withParameter ("bpm_low", tempoText (query.bpmLow));
    if (query.bpmHigh != 0.0f)
        url = url.withParameter ("bpm_high", tempoText (query.bpmHigh));
    enqueue (withTypeGenreAndEmail (withArtist (url, query), query, "email"));
}

void API_Adaptor::searchPresets (const SearchQuery& query)
{
    currentQuery = query;
    auto url = endpoint ("presets/get_presets/").withParameter ("product_name", query.productName)
                                                .withParameter ("user_email", userEmail())
                                                .withParameter ("page", juce::String (query.page));
    if (query.packId != -1)
        url = url.withParameter ("pack_id", juce::String (query.packId));
    if (query.text.isNotEmpty())
        url = url.withParameter ("search", query.text);
    if (query.ownedOnly)
        url = url.withParameter ("owned_only", "1");
    enqueue (url);
}

void API_Adaptor::searchPresetPacks (const SearchQuery& query)
{
    currentQuery = query;
    auto url = endpoint ("presets/search_packs/").withParameter ("search", query.text)
                                                 .withParameter ("product_name", query.productName)
                                                 .withParameter ("page", juce::String (query.page));
    if (userEmailSet())
        url = url.withParameter ("email", userEmail());
    enqueue (url);
}

void API_Adaptor::requestPackClips (int packId, int page)
{
    pointQueryAtPack (currentQuery, packId, SearchQuery::clipsAndClipPacks);

    auto url = endpoint ("audioclip/search_audio/").withParameter ("pack", juce::String (packId))
                                                   .withParameter ("search", {})
                                                   .withParameter ("searchPlatform", applicationName())
                                                   .withParameter ("page", juce::String (page));
    if (userEmailSet())
        url = url.withParameter ("email", userEmail());
    enqueue (url);
}

void API_Adaptor::requestPackPresets (int packId)
{
    pointQueryAtPack (currentQuery, packId, SearchQuery::presetsAndPresetPacks);

    auto url = endpoint ("presets/get_presets/").withParameter ("pack_id", juce::String (packId))
                                                .withParameter ("search", {})
                                                .withParameter ("page", "1");
    if (userEmailSet())
        url = url.withParameter ("user_email", userEmail());
    enqueue (url);
}

//==============================================================================
// Store: single items.

void API_Adaptor::queueOrPost (const juce::URL& url, bool wait, int timeoutMs)
{
    if (wait)
        storeResponse (url, post (url, timeoutMs));
    else
        enqueue (url);
}

void API_Adaptor::requestClipInfo (int clipId, bool wait, bool owned)
{
    if (clipId <= 0)
        return;
    auto url = endpoint ("clip/get_audio_info/").withParameter ("id", juce::String (clipId));
    if (owned)
        url = url.withParameter ("owned", "1");
    if (userEmailSet())
        url = url.withParameter ("email", userEmail());
    queueOrPost (url, wait, 3000);
}

juce::ValueTree API_Adaptor::requestClipInfoByFilename (const juce::String& fileName, bool wait, const juce::String& pack)
{
    if (fileName.isEmpty())
        return {};

    auto url = endpoint ("clip/get_audio_info/");
    if (pack.isNotEmpty())
        url = url.withParameter ("pack", pack);
    if (userEmailPresent())
        url = url.withParameter ("email", userEmail());
    url = url.withParameter ("filename", fileName.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_:/=+- ."));

    if (! wait)
    {
        enqueue (url);
        return {};
    }
    const auto stored = storeAndGet (url, post (url, 3000));
    sendChangeMessage();
    return stored ? stored->tree.createCopy() : juce::ValueTree();
}

void API_Adaptor::requestClipPackInfoById (int id)
{
    enqueue (endpoint ("clip/get_pack_info/").withParameter ("id", juce::String (id)));
}

void API_Adaptor::requestClipPackInfoByName (const juce::String& name)
{
    enqueue (endpoint ("clip/get_pack_info/").withParameter ("name", name));
}

void API_Adaptor::requestPresetPackById (int id)
{
    enqueue (endpoint ("presets/get_pack/").withParameter ("id", juce::String (id)));
}

void API_Adaptor::requestPresetPack (const juce::String& productName, const juce::String& packName)
{
    enqueue (endpoint ("presets/get_pack/").withParameter ("product_name", productName)
                                           .withParameter ("pack_name", packName));
}

namespace
{
juce::URL withRealUserEmail (juce::URL url)
{
    if (userEmailSet() && userEmail() != placeholderUserEmailText)
        url = url.withParameter ("user_email", userEmail());
    return url;
}
} // namespace

API_Adaptor::Response API_Adaptor::getPresetById (int presetId, bool wait)
{
    return fetch (withRealUserEmail (endpoint ("presets/get_preset/").withParameter ("preset_id", juce::String (presetId))), wait);
}

API_Adaptor::Response API_Adaptor::getPresetByName (const juce::String& productName, const juce::String& presetName, bool wait)
{
    return fetch (withRealUserEmail (endpoint ("presets/get_preset/").withParameter ("preset_name", presetName)
                                                                     .withParameter ("product_name", productName)),
                  wait);
}

//==============================================================================
// Store: downloads.

void API_Adaptor::downloadPreset (const juce::String& presetName, const juce::String& productName, const juce::String& packName)
{
    const auto name = formatPresetName (presetName);
    const auto product = productName.startsWith ("QL ") ? productName.substring (3) : productName;

    const auto url = endpoint ("presets/download_preset/").withParameter ("preset_name", name)
                                                          .withParameter ("product_name", product);
    const auto target = userPresetsFolder().getChildFile (toLegalFileName (product))
                                           .getChildFile (toLegalFileName (packName))
                                           .getChildFile (toLegalFileName (name + ".fx"));
    downloadToFile (url, target);
}

namespace
{
juce::String linkOf (const juce::ValueTree& answer)
{
    if (answer.hasProperty ("download_link"))
        return answer["download_link"].toString();
    if (answer.hasProperty ("preview_link"))
        return answer["preview_link"].toString();
    return {};
}
} // namespace

void API_Adaptor::downloadClip (int clipId, const juce::String& pack, bool owned)
{
    if (clipId == -1)
        return;

    auto url = endpoint ("clip/get_audio_info/").withParameter ("id", juce::String (clipId));
    if (userEmailPresent())
        url = url.withParameter ("email", userEmail());
    if (pack.isNotEmpty())
        url = url.withParameter ("pack", pack);
    if (owned)
        url = url.withParameter ("owned", "1");

    if (const auto link = linkOf (postForTree (url, 10000, "resp")); link.isNotEmpty())
        downloadUrl (juce::URL (link));
}

void API_Adaptor::downloadClipByFile (const juce::String& file, const juce::String& pack)
{
    if (file.isEmpty())
        return;

    auto url = endpoint ("clip/get_audio_info/");
    if (pack.isNotEmpty())
        url = url.withParameter ("pack", pack);
    url = url.withParameter ("file", file);
    if (userEmailSet())
        url = url.withParameter ("email", userEmail());

    if (const auto link = linkOf (postForTree (url, 20000, "resp")); link.isNotEmpty())
    {
        const juce::URL linkUrl (link);
        downloadToFile (linkUrl, localPathForUrl (linkUrl, false));
    }
}

//==============================================================================
// Store: uploads.

API_Adaptor::Response API_Adaptor::uploadPreset (const juce::ValueTree& presetInfo, const juce::File& presetFile, bool wait)
{
    auto url = endpoint ("presets/upload_preset/");
    for (int i = 0; i < presetInfo.getNumProperties(); ++i)
    {
        const auto name = presetInfo.getPropertyName (i).toString();
        const auto text = presetInfo[presetInfo.getPropertyName (i)].toString();
        if (! name.equalsIgnoreCase ("state") && ! name.equalsIgnoreCase ("owned") && name.isNotEmpty() && text.isNotEmpty())
            url = url.withParameter (name, text);
    }

    if (const auto asset = presetInfo.getChildWithName ("asset"); asset.isValid())
        if (const int assetId = OutsideInt::within (asset.getProperty ("id", -1), -1); assetId != -1)
            url = url.withParameter ("asset_id", juce::String (assetId));

    url = url.withParameter ("user_email", userEmail());
    return fetch (url, wait, { { "preset_file", presetFile, "txt" } });
}

juce::ValueTree API_Adaptor::uploadClip (const juce::File& audioFile, const juce::String& pack, bool wait)
{
    if (! audioFile.existsAsFile() || audioFile.getSize() > 200000000 || userId() == -1)
        return {};

    auto url = endpoint ("clip/upload_audio/").withParameter ("user_id", juce::String (userId()))
                                              .withParameter ("title", formatPresetName (audioFile.getFileNameWithoutExtension()));
    if (pack.isNotEmpty())
        url = url.withParameter ("pack", pack);
    const HttpPost::Attachments files { { "audio_file", audioFile, "audio/wav" } };

    if (! wait)
    {
        enqueue (url, ApiRequest::upload, {}, files);
        return {};
    }
    const auto stored = storeAndGet (url, post (url, 40000, files));
    return stored ? stored->tree.createCopy() : juce::ValueTree();
}

void API_Adaptor::setClipThumbnail (int clipId, const juce::File& image, bool wait)
{
    if (! image.existsAsFile() || image.getSize() > 20000000)
        return;

    const auto url = endpoint ("clip/set_audio_thumbnail/").withParameter ("id", juce::String (clipId));
    const HttpPost::Attachments files { { "thumb_file", image, "image/png" } };
    if (wait)
        post (url, 20000, files);
    else
        enqueue (url, ApiRequest::upload, {}, files);
}

//==============================================================================
// Store: purchases.

namespace
{
bool isLoggedInOrSaySo()
{
    if (userId() != -1)
        return true;
    API_Adaptor::showMessage ("Not Logged In!");
    return false;
}
} // namespace

bool API_Adaptor::purchase (const juce::String& path, const juce::String& idField, int id, bool alreadyOwnedCounts)
{
    if (! isLoggedInOrSaySo())
        return false;

    const auto url = endpoint (path).withParameter ("user_id", juce::String (userId()))
                                    .withParameter (idField, juce::String (id));
    const auto text = post (url, 20000);
    storeResponse (url, text);

    juce::ValueTree answer ("tree");
    JsonToJuceReader().parseInto (text, answer);

    if (answer.hasProperty ("balance"))
    {
        // An answer's balance is kept only in its form: a finite number in range.
        if (AccountFields::isAcceptable ("balance", answer["balance"]))
            apiUserData.setProperty ("balance", (float) (double) answer["balance"], nullptr);
        showMessage ("Purchase Complete!");
        sendChangeMessage();
        return true;
    }
    if (answer.hasProperty ("error_message"))
    {
        const auto error = answer["error_message"].toString();
        if (alreadyOwnedCounts && error == "Already Owned")
            return true;
        showMessage (error);
        return false;
    }
    showMessage ("Purchase Failed!");
    return false;
}

bool API_Adaptor::purchasePreset (int presetId)
{
    return purchase ("presets/purchase/", "preset_id", presetId, true);
}

bool API_Adaptor::purchasePack (int packId)
{
    return purchase ("presets/purchase_pack/", "pack_id", packId, false);
}

void API_Adaptor::purchaseClip (int clipId)
{
    if (clipId == -1 || ! isLoggedInOrSaySo())
        return;
    enqueue (endpoint ("clip/purchase/").withParameter ("user_id", juce::String (userId()))
                                        .withParameter ("clip_id", juce::String (clipId)));
}

#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <optional>

#include "services/ApiRequest.h"
#include "services/DownloadJob.h"
#include "services/HttpPost.h"
#include "services/SearchQuery.h"
#include "services/TransferPace.h"

// A client of the online service: form-encoded POSTs (multipart with files)
// to endpoint paths under the service's base address, JSON answers turned into
// value trees and cached, downloads into the data folders. Every owner has its
// own: its own queue, its own worker "API connection" (one request a pass,
// paced by a 100 ms timer), its own answer cache and download tasks.
//
// Answers come from the network and are never trusted: only 2xx answers count
// (anything else reads as no answer), answer size and JSON nesting are capped,
// local file names are reduced to legal names and a download is written only
// inside its downloads or presets folder.
class API_Adaptor : public juce::ChangeBroadcaster,
                    public juce::ChangeListener,
                    public juce::Thread,
                    public juce::Timer,
                    public juce::URL::DownloadTaskListener
{
public:
    // One cached answer. For a finished download, text is the local file's
    // full path and url the file's own URL.
    struct Response
    {
        int kind = 0;
        juce::String text;
        juce::var value;
        juce::ValueTree tree { "response" };
        juce::uint32 arrivalTime = 0;
        juce::URL url;
    };
    using ResponseList = juce::Array<Response, juce::CriticalSection>;

    API_Adaptor();
    ~API_Adaptor() override;

    //==========================================================================
    // Configuration (module-wide).

    // "https://host/path/"; plain http only to a loopback address. Anything
    // else is refused (false) and leaves the address as it was. An empty text
    // clears it: every request then reads as no answer.
    static bool setServiceAddress (const juce::String& address);
    // The address set above, else the environment's KOVA_SERVICE_ADDRESS when
    // acceptable, else empty.
    static juce::String getServiceAddress();
    static bool isAcceptableAddress (const juce::URL& url);
    // The host an address really reaches (after any "user@"), lower case.
    static juce::String hostOf (const juce::URL& url);

    // The user's consent to upload crash logs; off until the user agrees.
    static void setCrashReportsAllowed (bool allowed);
    static bool areCrashReportsAllowed();

    // Where user-facing texts go ("Purchase Complete!", "Not Logged In!",
    // ...); the editor installs its notification window here. Any thread.
    static void setMessageHandler (std::function<void (const juce::String&)> handler);
    // Installs the handler unless one is set; true when it was installed.
    static bool setDefaultMessageHandler (std::function<void (const juce::String&)> handler);
    static void showMessage (const juce::String& text);

    // The signed-in user's session token, sent with every request to the
    // service's own address (never elsewhere) as "Authorization: Bearer ...".
    // Empty: nobody is signed in. Never shown or logged. Any thread.
    static void setSessionToken (const juce::String& token);
    static juce::String getSessionToken();
    // A token the header can carry: printable ASCII without blanks, at most 4096 characters.
    static bool isUsableToken (const juce::String& token);

    // Makes apiUserData share the given tree.
    static void setUserData (juce::ValueTree userData);

    // Forgets that this module already sent its crash log and usage report.
    static void resetModuleFlagsForTesting();

    //==========================================================================
    // Queue and answers.

    void enqueue (const juce::URL& url, int kind = ApiRequest::post, const juce::String& targetPath = {},
                  const HttpPost::Attachments& files = {});
    Response fetch (const juce::URL& url, bool wait, const HttpPost::Attachments& files = {});
    void storeResponse (const juce::URL& url, const juce::String& text);
    ResponseList getResponses();
    Response findResponseFor (const juce::URL& url);
    Response getLastResponse();
    void removeResponse (const Response& response);
    void purgeStaleResponses();
    void clearRequests();
    static Response getApiResponseAt (const ResponseList& list, int index);
    virtual void resumeQueue();
    int getNumQueuedRequests() const { return requestQueue.size(); }
    // Queued requests plus unfinished downloads, a download the worker has
    // taken but not yet started included: never less than what is in flight.
    int getNumTransfers();

    // Aborts every post and upload in flight on this client (the worker's and
    // synchronous ones); each then reads as no answer.
    void cancelTransfers();

    //==========================================================================
    // Downloads.

    void downloadToFile (const juce::URL& url, const juce::File& target);
    void downloadUrl (const juce::URL& url);
    void interruptAndDownload (const juce::String& address);
    juce::File localPathForUrl (const juce::URL& url, bool preferExisting);
    bool isDownloading (const juce::File& target);
    void storeDownload (const juce::URL& url, juce::File target);
    // Why the newest failed download failed ("Download of x.wav failed: ..."),
    // empty when none failed since the last call; forgets it.
    juce::String takeLastDownloadError();

    //==========================================================================
    // Account, profile, usage, updates and crash reports.

    juce::ValueTree registerCustomer (const juce::String& email, const juce::String& userName, const juce::String& password);
    juce::ValueTree login (const juce::String& email, const juce::String& password);
    // The proof key's verifier, when given, goes along as "code_verifier".
    juce::ValueTree googleLogin (const juce::String& code, const juce::String& redirectUri,
                                 const juce::String& codeVerifier = {});
    juce::ValueTree getUserInfoById (int userId, bool wait);
    juce::ValueTree getUserInfoByEmail (const juce::String& email, bool wait);
    // Without wait both are queued: the message thread never waits for them.
    // A queued picture upload's answer is cached under its address; its
    // owner reports it with reportProfileImageAnswer, which queues the error
    // mail of a failure on this client.
    void setUserInfo (const juce::ValueTree& profile, bool wait = true);
    void uploadProfileImage (const juce::File& image, bool wait = true);
    void reportProfileImageAnswer (const juce::String& answerText);
    void startSession (const juce::String& productName, float version);
    void requestCurrentVersions();
    void sendCrashLog();

    //==========================================================================
    // Store: search, single items, downloads, uploads and purchases.

    void search (const SearchQuery& query, bool clearFirst);
    void requestNextPage();
    void searchClips (const SearchQuery& query);
    void searchClipPacks (const SearchQuery& query);
    void searchPresets (const SearchQuery& query);
    void searchPresetPacks (const SearchQuery& query);
    void requestPackClips (int packId, int page);
    void requestPackPresets (int packId);

    void requestClipInfo (int clipId, bool wait, bool owned);
    juce::ValueTree requestClipInfoByFilename (const juce::String& fileName, bool wait, const juce::String& pack);
    void requestClipPackInfoById (int id);
    void requestClipPackInfoByName (const juce::String& name);
    void requestPresetPackById (int id);
    void requestPresetPack (const juce::String& productName, const juce::String& packName);
    Response getPresetById (int presetId, bool wait);
    Response getPresetByName (const juce::String& productName, const juce::String& presetName, bool wait);

    void downloadPreset (const juce::String& presetName, const juce::String& productName, const juce::String& packName);
    void downloadClip (int clipId, const juce::String& pack, bool owned);
    void downloadClipByFile (const juce::String& file, const juce::String& pack);

    Response uploadPreset (const juce::ValueTree& presetInfo, const juce::File& presetFile, bool wait);
    juce::ValueTree uploadClip (const juce::File& audioFile, const juce::String& pack, bool wait);
    void setClipThumbnail (int clipId, const juce::File& image, bool wait);

    bool purchasePreset (int presetId);
    bool purchasePack (int packId);
    void purchaseClip (int clipId);

    //==========================================================================
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}
    void run() override;
    void timerCallback() override;
    void finished (juce::URL::DownloadTask* task, bool success) override;
    void progress (juce::URL::DownloadTask* task, juce::int64 downloaded, juce::int64 total) override;

    // Time-outs in milliseconds.
    static constexpr int queuedPostTimeout = 3000;
    // A queued upload waits for its server as any queued request does; only
    // its total deadline grows, with the size of its files (see below).
    static constexpr int uploadTimeout = queuedPostTimeout;
    static constexpr int fetchTimeout = 5000;
    static constexpr int maxDownloadTasks = 32;
    static constexpr juce::uint32 responseLifetimeMs = 5000;
    // A larger answer is taken as no answer: nothing the service sends is near it.
    static constexpr juce::int64 maxAnswerBytes = 16 * 1024 * 1024;
    // This client's answer cap; tests make it small. Set before any request.
    juce::int64 answerByteCap = maxAnswerBytes;
    // The time-outs above are connection time-outs; the whole request,
    // answer included, ends within twice that.
    static constexpr int totalDeadlineFor (int timeoutMs) { return 2 * juce::jmax (0, timeoutMs); }
    // With files: that, plus the time the files take at the slowest upload
    // rate accepted, so a large upload may finish and a silent server holds
    // a small one no longer than any other request.
    static int totalDeadlineFor (int timeoutMs, juce::int64 uploadBytes);
    static constexpr juce::int64 minUploadBytesPerSecond = 32 * 1024;

    // Downloads end after this long without a byte, or past this size, and
    // leave no partial file; tests make them small.
    DownloadJob::Limits downloadLimits;

    SearchQuery currentQuery;
    std::function<void()> onResponse;
    std::atomic<bool> uploading { false };
    std::atomic<int> downloadProgress { 0 };
    // The millisecond clock that stamps and ages answers; tests replace it.
    std::function<juce::uint32()> clock = [] { return juce::Time::getMillisecondCounter(); };

    // The full request address of an endpoint path.
    static juce::URL endpoint (const juce::String& path);
    // POSTs url's fields (and files, multipart) on the calling thread; the
    // whole answer text, or empty when no 2xx answer arrived in time (or the
    // transfer was cancelled).
    juce::String post (const juce::URL& url, int timeoutMs, const HttpPost::Attachments& files = {});
    // The same for a caller without a client; owner, when given, can cancel it.
    static juce::String postUrl (const juce::URL& url, int timeoutMs, API_Adaptor* owner,
                                 const HttpPost::Attachments& files = {});

private:
    std::optional<Response> storeAndGet (const juce::URL& url, const juce::String& text);
    juce::ValueTree postForTree (const juce::URL& url, int timeoutMs, const juce::Identifier& type);
    bool purchase (const juce::String& path, const juce::String& idField, int id, bool alreadyOwnedCounts);
    void queueOrPost (const juce::URL& url, bool wait, int timeoutMs);
    bool isInsideDownloadFolders (const juce::File& target) const;
    void postCrashLog (const juce::URL& url);

    juce::OwnedArray<juce::URL::DownloadTask> downloadTasks;
    // Tasks whose finished callback has run. JUCE's own finished flag is
    // written by the task's thread without synchronisation, so it is not read.
    juce::Array<const juce::URL::DownloadTask*> finishedTasks;
    juce::CriticalSection downloadTasksLock;
    juce::String lastDownloadError; // guarded by downloadTasksLock
    bool isRunning (const juce::URL::DownloadTask* task) const;
    juce::Array<ApiRequest, juce::CriticalSection> requestQueue;
    // A download the worker has taken from the queue and not yet started;
    // changed under the queue's lock when it is taken.
    std::atomic<int> downloadsInHand { 0 };
    ResponseList responses;

    // Posts in flight, so that they can be cancelled; guarded by activePostsLock.
    juce::Array<HttpPost*> activePosts;
    juce::CriticalSection activePostsLock;
    int cancelGeneration = 0;
    bool closing = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (API_Adaptor)
    JUCE_DECLARE_NON_COPYABLE (API_Adaptor)
};

// Mails an error report to the service's staff; the answer is ignored.
void sendErrorEmail (const juce::String& subject, const juce::String& message);

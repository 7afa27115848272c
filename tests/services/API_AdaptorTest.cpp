#include "services/OnlineTestSupport.h"

#include <atomic>
#include <limits>
#include <thread>

using kova::test::OnlineTest;
using kova::test::pollUntil;
using kova::test::StandInService;

namespace
{
// Fixture for requests and the cache. A lookup that finds nothing returns a response whose
// arrivalTime is 0, so a nonzero arrivalTime serves as the sign that an answer is there.
class ApiClient : public OnlineTest
{
protected:
    // Polls the cache rather than the service, so success means the answer has been stored, not
    // merely sent. The path is given without parameters, which still matches an answer to a
    // request that had some. The result must be asserted, as a time-out is reported just by false.
    bool waitForAnswer (API_Adaptor& client, const juce::String& path)
    {
        return pollUntil ([&] { return client.findResponseFor (juce::URL (url (path))).arrivalTime != 0; });
    }
};
} // namespace

TEST_F (ApiClient, QueuedRequestSendsItsFieldsAndCachesTheAnswerAsATree)
{
    API_Adaptor client;
    // Atomic because the callback for a queued request can run on another thread while the test
    // reads the counter.
    std::atomic<int> callbacks { 0 };
    client.onResponse = [&] { ++callbacks; };

    client.enqueue (juce::URL (url ("presets/get_presets/")).withParameter ("product_name", "Kova").withParameter ("page", "2"));
    ASSERT_TRUE (waitForAnswer (client, "presets/get_presets/"));

    const auto got = service->receivedAt ("presets/get_presets/");
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].method, "POST");
    EXPECT_EQ (got[0].fieldNames(), juce::StringArray ({ "product_name", "page" }));
    EXPECT_EQ (got[0].field ("page"), "2");

    // The lookup address leaves out product_name and page: parameters take no part in matching an
    // answer to its endpoint.
    const auto answer = client.findResponseFor (juce::URL (url ("presets/get_presets/")));
    EXPECT_EQ (answer.tree.getType().toString(), "response");
    EXPECT_EQ (answer.tree["endpoint"].toString(), "presets/get_presets/");
    EXPECT_EQ (answer.tree.getChildWithName ("fields")["product_name"].toString(), "Kova");
    EXPECT_EQ (callbacks.load(), 1);
}

TEST_F (ApiClient, AQueuedDuplicateIsDroppedAndADifferentFieldIsQueued)
{
    // Keeps the worker occupied for a second, so that the requests queued next stay in the queue
    // long enough to be counted.
    StandInService::Route slow;
    slow.path = "busy/";
    slow.hasBody = false;
    slow.delaySeconds = 1.0;
    service->setRoute (slow);

    API_Adaptor client;
    client.enqueue (juce::URL (url ("busy/")));
    // Once the service has the busy request, it has left the queue and no longer counts towards
    // getNumQueuedRequests.
    ASSERT_TRUE (service->waitForRequests ("busy/", 1));

    const auto a = juce::URL (url ("clip/get_pack_info/")).withParameter ("id", "1");
    client.enqueue (a);
    client.enqueue (a);
    client.enqueue (juce::URL (url ("clip/get_pack_info/")).withParameter ("id", "2"));
    // Three calls leave two entries: the second id=1 equals one still waiting and is dropped,
    // while id=2 differs in a field and is kept.
    EXPECT_EQ (client.getNumQueuedRequests(), 2);

    // Waiting for idle before counting matters: a duplicate that slipped through would by then
    // show up as a third request. The order of the ids also shows that the queue is served first
    // in, first out.
    ASSERT_TRUE (waitUntilIdle (client));
    ASSERT_TRUE (service->waitForRequests ("clip/get_pack_info/", 2));
    const auto got = service->receivedAt ("clip/get_pack_info/");
    ASSERT_EQ (got.size(), 2u);
    EXPECT_EQ (got[0].field ("id"), "1");
    EXPECT_EQ (got[1].field ("id"), "2");
}

TEST_F (ApiClient, TheCacheKeepsOneAnswerPerEndpointAndFindsTheNewest)
{
    API_Adaptor client;
    client.storeResponse (juce::URL (url ("a/")).withParameter ("id", "1"), R"({"n":1})");
    client.storeResponse (juce::URL (url ("b/")), R"({"n":2})");
    // Same endpoint as the first answer despite another id, so n=1 is replaced. The new answer
    // goes to the end, which gives the order 2, 3 below instead of 3, 2.
    client.storeResponse (juce::URL (url ("a/")).withParameter ("id", "9"), R"({"n":3})");

    const auto all = client.getResponses();
    ASSERT_EQ (all.size(), 2);
    EXPECT_EQ ((int) all[0].tree["n"], 2);
    EXPECT_EQ ((int) all[1].tree["n"], 3);
    EXPECT_EQ ((int) client.findResponseFor (juce::URL (url ("a/"))).tree["n"], 3);
    EXPECT_EQ (client.findResponseFor (juce::URL (url ("c/"))).arrivalTime, 0u);

    // The list read above is a copy, so it still has two entries after the client has dropped one.
    client.removeResponse (all[1]);
    EXPECT_EQ (client.getResponses().size(), 1);
    // Index 5 lies past the end of a list of two; the result is an empty response, not an
    // out-of-range access.
    EXPECT_EQ (API_Adaptor::getApiResponseAt (all, 5).arrivalTime, 0u);

    // Not JSON: cached with its raw text and an empty tree.
    client.storeResponse (juce::URL (url ("c/")), "<html>oops</html>");
    const auto c = client.findResponseFor (juce::URL (url ("c/")));
    EXPECT_EQ (c.text, "<html>oops</html>");
    EXPECT_EQ (c.tree.getNumProperties() + c.tree.getNumChildren(), 0);
}

// A finished download's answer is stored under a file address; an answer
// text that looks like one from the service is neither cached nor announced.
TEST_F (ApiClient, AnAnswerStartingWithFileIsNeitherCachedNorAnnounced)
{
    API_Adaptor client;
    int callbacks = 0;
    client.onResponse = [&] { ++callbacks; };

    client.storeResponse (juce::URL (url ("a/")), "file:///home/user/x.wav");
    // The bare prefix is enough for a refusal; no colon or slash has to follow it.
    client.storeResponse (juce::URL (url ("b/")), "filename");
    EXPECT_TRUE (client.getResponses().isEmpty());
    EXPECT_EQ (callbacks, 0);

    service->answer ("c/", "file:///etc/passwd");
    // A waiting fetch obeys the same rule: its caller gets an empty response although the service
    // did answer.
    EXPECT_EQ (client.fetch (juce::URL (url ("c/")), true).arrivalTime, 0u);
    EXPECT_EQ (client.findResponseFor (juce::URL (url ("c/"))).arrivalTime, 0u);
    EXPECT_EQ (callbacks, 0);

    // Only the start counts.
    client.storeResponse (juce::URL (url ("d/")), " file");
    // The leading blank defeats the prefix match and is still there in the cached text, so answers
    // are not trimmed.
    EXPECT_EQ (client.findResponseFor (juce::URL (url ("d/"))).text, " file");
    EXPECT_EQ (callbacks, 1);
}

TEST_F (ApiClient, AnswersOlderThan5000MsArePurged)
{
    API_Adaptor client;
    juce::uint32 now = 100000;
    // The clock reads the local variable by reference, so assigning to it moves the client's time
    // and ages are exact to the millisecond.
    client.clock = [&] { return now; };

    client.storeResponse (juce::URL (url ("old/")), "{}");
    now += 1;
    client.storeResponse (juce::URL (url ("young/")), "{}");

    // The first answer is now 5000 ms old and the second 4999 ms; the limit itself still counts as
    // fresh.
    now = 100000 + 5000;
    client.purgeStaleResponses();
    EXPECT_EQ (client.getResponses().size(), 2) << "exactly 5000 ms old survives";

    // One millisecond later the ages are 5001 and 5000, so just the first answer goes.
    now = 100000 + 5001;
    client.purgeStaleResponses();
    const auto left = client.getResponses();
    ASSERT_EQ (left.size(), 1);
    EXPECT_EQ (left[0].url.toString (false), url ("young/"));

    // The counter wraps: ages are unsigned differences.
    now = 0xfffffff0u;
    client.storeResponse (juce::URL (url ("wrap/")), "{}");
    // From 0xfffffff0 to 16 the unsigned difference is 32 ms, far below the limit. Comparing the
    // two times directly would take the answer for one from the future.
    now = 16;
    client.purgeStaleResponses();
    EXPECT_TRUE (client.findResponseFor (juce::URL (url ("wrap/"))).arrivalTime != 0);
}

TEST_F (ApiClient, ReadingTheCachePurgesOnlyAboveNineAnswers)
{
    API_Adaptor client;
    juce::uint32 now = 1000;
    client.clock = [&] { return now; };
    for (int i = 0; i < 9; ++i)
        client.storeResponse (juce::URL (url ("e" + juce::String (i) + "/")), "{}");

    // The nine answers are now 6000 ms old, past the 5000 ms limit, yet reading leaves them alone
    // because there are no more than nine.
    now += 6000;
    EXPECT_EQ (client.getResponses().size(), 9);
    // The tenth answer takes the count above nine, so the next read returns the fresh one alone,
    // its age being 0.
    client.storeResponse (juce::URL (url ("fresh/")), "{}");
    const auto after = client.getResponses();
    ASSERT_EQ (after.size(), 1);
    EXPECT_EQ (after[0].url.toString (false), url ("fresh/"));
}

// While one waiting fetch is between storing its answer and returning it,
// another request's answer arrives: each still gets its own.
TEST_F (ApiClient, TwoConcurrentFetchesEachGetTheirOwnAnswer)
{
    // The delays are 0.6 s apart, so the first answer is stored while the second request is still
    // under way.
    for (const auto& [path, delay] : { std::pair { "first/", 0.2 }, std::pair { "second/", 0.8 } })
    {
        StandInService::Route route;
        route.path = path;
        route.hasBody = false;
        route.delaySeconds = delay;
        service->setRoute (route);
    }

    API_Adaptor client;
    std::atomic<int> stored { 0 };
    // The first call holds its fetch inside the callback until the second answer has been counted,
    // which forces the overlap under test. The limit of 10000 lets the test fail instead of
    // hanging if no second answer comes.
    client.onResponse = [&]
    {
        if (++stored == 1)
            pollUntil ([&] { return stored.load() >= 2; }, 10000);
    };

    // Each thread writes its own variable, and the test reads both after the joins, so they need
    // no lock.
    API_Adaptor::Response first, second;
    std::thread a ([&] { first = client.fetch (juce::URL (url ("first/")).withParameter ("k", "1"), true); });
    std::thread b ([&] { second = client.fetch (juce::URL (url ("second/")).withParameter ("k", "2"), true); });
    a.join();
    b.join();

    // The answer names the endpoint it was made for, so a fetch that simply took the newest cached
    // answer would show the wrong path here.
    EXPECT_EQ (first.tree["endpoint"].toString(), "first/");
    EXPECT_EQ (second.tree["endpoint"].toString(), "second/");
}

TEST_F (ApiClient, OnlySuccessfulAnswersCount)
{
    API_Adaptor client;
    // The body is valid JSON with the very field the caller wants, so nothing but status 500 can
    // be the reason for refusing it.
    service->answer ("presets/get_preset/", R"({"id": 5, "name": "Error page"})", 500);
    const auto failed = client.fetch (juce::URL (url ("presets/get_preset/")).withParameter ("preset_id", "5"), true);
    EXPECT_TRUE (failed.text.isEmpty());
    EXPECT_FALSE (failed.tree.hasProperty ("id"));

    // Status 201 shows that success is not limited to 200.
    service->answer ("presets/get_preset/", R"({"id": 5})", 201);
    const auto ok = client.fetch (juce::URL (url ("presets/get_preset/")).withParameter ("preset_id", "5"), true);
    EXPECT_EQ ((int) ok.tree["id"], 5);
}

TEST_F (ApiClient, HostileAnswersNeitherCrashNorHang)
{
    API_Adaptor client;
    // The bodies are arrays nested 500000 deep, objects nested 100000 deep, an object under an
    // empty name, and an escaped null character beside a number too large for a double. Deep
    // nesting would exhaust the stack of a parser that recurses without a limit.
    const juce::String hostile[] = {
        juce::String::repeatedString ("[", 500000),
        juce::String::repeatedString ("{\"a\":", 100000) + "1" + juce::String::repeatedString ("}", 100000),
        R"({"": {"x": 1}})",
        "{\"a\": \"\\u0000\", \"b\": 1e99999}",
    };
    for (const auto& body : hostile)
    {
        service->answer ("hostile/", body);
        const auto answer = client.fetch (juce::URL (url ("hostile/")), true);
        // None of the bodies may yield child trees, but the response still carries its address, so
        // the caller gets a proper result and not a lost request.
        EXPECT_EQ (answer.tree.getNumChildren(), 0);
        EXPECT_EQ (answer.url.toString (false), url ("hostile/"));
    }
}

TEST_F (ApiClient, FetchWithoutAServiceAddressSendsNothing)
{
    API_Adaptor client;
    // The address is a static setting, not part of one client, so clearing it also affects the
    // client built before.
    API_Adaptor::setServiceAddress ({});
    EXPECT_EQ (client.fetch (juce::URL (url ("x/")), true).arrivalTime, 0u);
    EXPECT_TRUE (service->received().empty());
}

TEST (ApiClientAddress, OnlyHttpsOrLoopbackAddressesAreAccepted)
{
    struct Case { const char* address; bool accepted; };
    const Case cases[] = {
        { "https://service.example/api/", true },
        { "http://127.0.0.1:8080/", true },
        { "http://localhost:9/", true },
        { "http://[::1]:9/", true },
        { "http://service.example/api/", false },
        { "http://127.0.0.1.evil.example/", false },
        { "http://127.0.0.1@evil.example/", false },
        { "https:///path", false },
        { "ftp://127.0.0.1/", false },
        { "file:///etc/", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (API_Adaptor::isAcceptableAddress (juce::URL (c.address)), c.accepted) << c.address;

    // The missing final slash is added on storing, so that endpoint paths can be appended
    // directly.
    ASSERT_TRUE (API_Adaptor::setServiceAddress ("https://service.example/api"));
    EXPECT_EQ (API_Adaptor::getServiceAddress(), "https://service.example/api/");
    // A refused address leaves the one set before in force.
    EXPECT_FALSE (API_Adaptor::setServiceAddress ("http://service.example/"));
    EXPECT_EQ (API_Adaptor::getServiceAddress(), "https://service.example/api/");
    // The setting is static and would otherwise stay in place for tests that run later in the same
    // process.
    API_Adaptor::setServiceAddress ({});
}

TEST_F (ApiClient, AQueuedUploadCanBeCancelledAndTheClientDiesWithoutWaitingOutItsTimeOut)
{
    // This route holds back for 60 s, much longer than the 10000 ms allowed for the cancel below,
    // so an upload that ends in time was ended by cancelTransfers.
    StandInService::Route silent;
    silent.path = "clip/upload_audio/";
    silent.hasBody = false;
    silent.silent = true;
    silent.delaySeconds = 60.0;
    service->setRoute (silent);

    {
        API_Adaptor client;
        client.enqueue (juce::URL (url ("clip/upload_audio/")).withParameter ("user_id", "1"), ApiRequest::upload);
        ASSERT_TRUE (pollUntil ([&] { return client.uploading.load(); }));
        // The request must have reached the service, so that the cancel meets a transfer in flight
        // and not one still being set up.
        ASSERT_TRUE (service->waitForRequests ("clip/upload_audio/", 1));

        client.cancelTransfers();
        ASSERT_TRUE (pollUntil ([&] { return ! client.uploading.load(); }, 10000));
        EXPECT_TRUE (client.findResponseFor (juce::URL (url ("clip/upload_audio/"))).text.isEmpty());
    }

    API_Adaptor client;
    client.enqueue (juce::URL (url ("clip/upload_audio/")).withParameter ("user_id", "2"), ApiRequest::upload);
    // Without this wait the client could be destroyed before its upload began, and the destructor
    // would have nothing to cancel.
    ASSERT_TRUE (pollUntil ([&] { return client.uploading.load(); }));
    // The destructor cancels the transfer and waits for the worker: the test
    // would hang for the 150 s upload time-out otherwise.
}

TEST_F (ApiClient, AfterAnInterruptAnswersAreRefusedUntilTheWorkerStartsAgain)
{
    API_Adaptor client;
    // No download is wanted here; the call serves to put the client in its interrupted state, in
    // which even a direct storeResponse is refused.
    client.interruptAndDownload ({});
    client.storeResponse (juce::URL (url ("refused/")), "{}");
    EXPECT_EQ (client.findResponseFor (juce::URL (url ("refused/"))).arrivalTime, 0u);

    // Queuing a request starts the worker again, which ends the refusal.
    client.enqueue (juce::URL (url ("accepted/")));
    ASSERT_TRUE (waitForAnswer (client, "accepted/"));
}

//==============================================================================
// Downloads.

namespace
{
// Adds nothing to OnlineTest; the separate name gives the download tests their own suite.
class ApiDownloads : public OnlineTest
{
};
} // namespace

TEST_F (ApiDownloads, ADownloadLandsUnderItsBlankedNameAndIsAnnounced)
{
    service->answer ("media/My_Clip.wav", "RIFFdata");
    API_Adaptor client;
    client.downloadUrl (juce::URL (url ("media/My_Clip.wav")));

    const auto target = userDownloadsFolder().getChildFile ("My Clip.wav");
    // A finished download is announced under the address of the local file, not that of the
    // service, so the target has to be known before polling. Its underscore has become a blank.
    ASSERT_TRUE (pollUntil ([&] { return client.findResponseFor (juce::URL (target)).arrivalTime != 0; }));
    EXPECT_EQ (target.loadFileAsString(), "RIFFdata");
    EXPECT_EQ (client.findResponseFor (juce::URL (target)).text, target.getFullPathName());
    // Plain downloads use GET, whereas queued requests are sent as POST.
    EXPECT_EQ (service->receivedAt ("media/My_Clip.wav").at (0).method, "GET");
}

TEST_F (ApiDownloads, AnErrorPageIsNeverKept)
{
    service->answer ("media/missing.wav", "<html>404</html>", 404);
    service->answer ("presets/download_preset/", "<html>500</html>", 500);

    API_Adaptor client;
    client.downloadUrl (juce::URL (url ("media/missing.wav")));
    client.downloadPreset ("deep bass", "Kova", "Pack");
    // Seeing the preset request first makes sure its transfer has begun; waiting for the end alone
    // could succeed too early.
    ASSERT_TRUE (service->waitForRequests ("presets/download_preset/", 1));
    ASSERT_TRUE (waitForDownloads (client));

    EXPECT_FALSE (userDownloadsFolder().getChildFile ("missing.wav").exists());
    const auto presetFolder = userPresetsFolder().getChildFile ("Kova").getChildFile ("Pack");
    EXPECT_FALSE (presetFolder.getChildFile ("Deep Bass.fx").exists());
    // The temporary name is checked as well, since a failed transfer must leave neither the preset
    // nor a partial file.
    EXPECT_FALSE (presetFolder.getChildFile ("Deep Bass.fx.tmp").exists());
    EXPECT_TRUE (client.getResponses().isEmpty());
}

TEST_F (ApiDownloads, EscapedSeparatorsInTheAddressStayInsideTheDownloadsFolder)
{
    API_Adaptor client;
    // Decoded, %2F is a slash, %5C a backslash and %2E a dot, so the first name reads ../../evil
    // and the last one is the parent folder itself.
    for (const auto* name : { "..%2F..%2Fevil", "..%2f..%5C..%5Cevil2", "%2E%2E" })
    {
        const auto local = client.localPathForUrl (juce::URL (url ("media/") + name), false);
        // The file must lie directly in the downloads folder; being somewhere below it would not
        // be enough.
        EXPECT_EQ (local.getParentDirectory(), userDownloadsFolder()) << name;
        client.downloadUrl (juce::URL (url ("media/") + name));
    }
    ASSERT_TRUE (service->waitForRequests ("media/..%2F..%2Fevil", 1));
    ASSERT_TRUE (waitForDownloads (client));

    // Walks the whole user root, so a file written to an unexpected place is found wherever it
    // landed.
    const auto root = folders.userRoot();
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles))
        EXPECT_TRUE (entry.getFile().isAChildOf (userDownloadsFolder())) << entry.getFile().getFullPathName();
    EXPECT_FALSE (userDataFolder().getParentDirectory().getChildFile ("evil").exists());
}

TEST_F (ApiDownloads, AnExistingImageIsKeptAndAnExistingPresetIsReplaced)
{
    service->answer ("media/cover.png", "new image");
    service->answer ("presets/download_preset/", "<preset new=\"1\"/>");

    const auto image = userDownloadsFolder().getChildFile ("cover.png");
    const auto preset = userPresetsFolder().getChildFile ("Kova").getChildFile ("Pack").getChildFile ("Deep Bass.fx");
    for (const auto& [file, text] : { std::pair { image, "old image" }, std::pair { preset, "old preset" } })
    {
        file.create();
        file.replaceWithText (text);
    }

    API_Adaptor client;
    client.downloadUrl (juce::URL (url ("media/cover.png")));
    // The names are normalised before use: deep_bass becomes Deep Bass, and the leading QL is
    // dropped from the product, in the folder as well as in the request.
    client.downloadPreset ("deep_bass", "QL Kova", "Pack");
    // Polls the content, not the existence, because the old preset is already there.
    ASSERT_TRUE (pollUntil ([&] { return preset.loadFileAsString() == "<preset new=\"1\"/>"; }));
    ASSERT_TRUE (waitForDownloads (client));

    EXPECT_EQ (image.loadFileAsString(), "old image");
    // The existing image is not even requested again, so keeping it costs no transfer.
    EXPECT_TRUE (service->receivedAt ("media/cover.png").empty());
    EXPECT_FALSE (preset.withFileExtension (".fx.tmp").exists());

    const auto got = service->receivedAt ("presets/download_preset/");
    ASSERT_EQ (got.size(), 1u);
    // The pack name is not sent; it just chooses the local folder.
    EXPECT_EQ (got[0].fieldNames(), juce::StringArray ({ "preset_name", "product_name" }));
    EXPECT_EQ (got[0].field ("preset_name"), "Deep Bass");
    EXPECT_EQ (got[0].field ("product_name"), "Kova");
}

TEST_F (ApiDownloads, LocalPathsFollowTheAddress)
{
    API_Adaptor client;
    // The last part of the path gives the name, and the underscore, the plus and %20 each turn
    // into a blank.
    EXPECT_EQ (client.localPathForUrl (juce::URL (url ("a/b/Some_Name+x%20y.flac")), false),
               userDownloadsFolder().getChildFile ("Some Name x y.flac"));

    // A preset takes its place from the parameters: the product is the folder, and the slash in
    // ../Lead becomes a hyphen, so the name cannot climb out of it.
    const auto preset = juce::URL (url ("presets/download_preset/")).withParameter ("preset_name", "../Lead")
                                                                   .withParameter ("product_name", "Kova");
    EXPECT_EQ (client.localPathForUrl (preset, false),
               userPresetsFolder().getChildFile ("Kova").getChildFile ("..-Lead.fx"));

    commonDownloadsFolder().getChildFile ("shared.wav").create();
    // The flag decides between two places for the same address: with true the file present in the
    // common folder is used, with false the user's folder.
    EXPECT_EQ (client.localPathForUrl (juce::URL (url ("x/shared.wav")), true), commonDownloadsFolder().getChildFile ("shared.wav"));
    EXPECT_EQ (client.localPathForUrl (juce::URL (url ("x/shared.wav")), false), userDownloadsFolder().getChildFile ("shared.wav"));
}

TEST_F (ApiDownloads, ProgressIsAPercentageAndAFullOneWithoutALength)
{
    API_Adaptor client;
    client.progress (nullptr, 50, 200);
    EXPECT_EQ (client.downloadProgress.load(), 25);
    // A total of 0 is reported as complete and must be handled before the division.
    client.progress (nullptr, 0, 0);
    EXPECT_EQ (client.downloadProgress.load(), 100);
}

TEST_F (ApiDownloads, DownloadsFromOtherSchemesOrOutsideTheFoldersAreRefused)
{
    // The source really exists, so the refusal comes from its file scheme and not from a failed
    // read.
    const auto secret = makeFile ("secret.txt", "secret");

    API_Adaptor client;
    client.storeDownload (juce::URL (secret), userDownloadsFolder().getChildFile ("copy.txt"));
    // Here the scheme is accepted but the target lies in the user root, outside the downloads
    // folder.
    client.storeDownload (juce::URL (url ("media/x.wav")), folders.userRoot().getChildFile ("outside.wav"));
    EXPECT_FALSE (client.isDownloading ({}));
    EXPECT_FALSE (userDownloadsFolder().getChildFile ("copy.txt").exists());
    EXPECT_FALSE (folders.userRoot().getChildFile ("outside.wav").exists());
}

// What a server says of a download's size is outside input: the progress
// stays a percentage whatever the sizes are.
TEST_F (ApiClient, DownloadProgressStaysAPercentageWhateverTheServerSays)
{
    API_Adaptor client;
    struct Case { juce::int64 downloaded, total; int percent; };
    // Results are held between 0 and 100: 5000 of 1000 gives 100 and -20 gives 0. A negative total
    // gives 0, unlike a total of 0, which gives 100. With the largest 64-bit count, multiplying by
    // 100 in integers would overflow.
    const Case cases[] = {
        { 0, 1000, 0 }, { 500, 1000, 50 }, { 1000, 1000, 100 }, { 0, 0, 100 },
        { 5000, 1000, 100 },                              // more than announced
        { 1000, -1, 0 },                                  // no size announced
        { std::numeric_limits<juce::int64>::max(), 1, 100 },
        { -20, 1000, 0 }, { 1000, std::numeric_limits<juce::int64>::min(), 0 },
    };
    for (const auto& c : cases)
    {
        client.progress (nullptr, c.downloaded, c.total);
        EXPECT_EQ (client.downloadProgress.load(), c.percent) << c.downloaded << " of " << c.total;
    }
}

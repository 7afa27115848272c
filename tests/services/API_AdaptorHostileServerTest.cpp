/*
 * Puts API_Adaptor and LibraryManager in front of servers that misbehave, and checks how long a
 * call takes, what it returns and what stays on disk. The fixture's static builders describe a
 * kind of bad server as a route; a test installs the route, starts a post or a download, and
 * compares the elapsed time with bounds well below what the server would take. Posts block and are
 * timed directly, while downloads run in the background, so tests wait for the request to arrive
 * and then for the download to end. Limits are set on a client before its first download.
 */
#include "services/OnlineTestSupport.h"

#include "services/LibraryManager.h"
#include "services/LibraryTestSupport.h"
#include "support/SanitizerBuild.h"

#include <memory>

using kova::test::OnlineTest;
using kova::test::pollUntil;
using kova::test::StandInService;

// Servers that stay silent, trickle, cut their answers short, redirect or
// flood: no caller waits past its deadline, no answer grows memory past the
// cap and no file lands that should not.
namespace
{
using kova::test::sanitizedBuild;

// The builders return plain routes, so one test can list several kinds of server in a table and
// run the same checks on them.
class HostileServer : public OnlineTest
{
protected:
    // A body sent at 250 bytes a second: above curl's low-speed floor of
    // 100 B/s, so only a total deadline ends it (10 s for the whole body).
    static StandInService::Route trickling (const juce::String& path)
    {
        StandInService::Route route;
        route.path = path;
        // The text around the padding is 24 bytes, so the body has 2504 bytes; at 4 ms each that
        // is about 10 s.
        route.body = R"({"id": 7, "padding": ")" + juce::String::repeatedString ("x", 2480) + "\"}";
        route.trickleSeconds = 0.004;
        return route;
    }

    static StandInService::Route silent (const juce::String& path)
    {
        StandInService::Route route;
        route.path = path;
        route.hasBody = false;
        route.silent = true;
        // Twenty seconds is far beyond the 3 s bounds in the tests, so waiting for the server to
        // give up would show as a failure.
        route.delaySeconds = 20.0;
        return route;
    }

    // Headers and one byte, then nothing for 20 s.
    static StandInService::Route stalling (const juce::String& path)
    {
        StandInService::Route route;
        route.path = path;
        route.body = juce::String::repeatedString ("RIFF", 1000);
        route.bodyDelaySeconds = 20.0;
        return route;
    }

    // The location is passed on as given, which lets tests use absolute, relative and malformed
    // targets alike.
    static StandInService::Route redirecting (const juce::String& path, const juce::String& location, int status = 302)
    {
        StandInService::Route route;
        route.path = path;
        route.location = location;
        route.status = status;
        return route;
    }

    static StandInService::Route flooding (const juce::String& path, juce::int64 bytes)
    {
        StandInService::Route route;
        route.path = path;
        route.floodBytes = bytes;
        return route;
    }

    // A client whose downloads give up after 300 ms without a byte and past 1 MiB.
    static std::unique_ptr<API_Adaptor> impatientClient()
    {
        auto client = std::make_unique<API_Adaptor>();
        // Both limits are set before the client is handed out, so they hold from its first
        // download on.
        client->downloadLimits.noProgressMs = 300;
        client->downloadLimits.maxBytes = 1024 * 1024;
        return client;
    }
};
} // namespace

//==============================================================================
// Posts.

TEST_F (HostileServer, APostEndsByItsTotalDeadline)
{
    for (const auto& route : { trickling ("slow/"), silent ("slow/"), stalling ("slow/") })
    {
        service->reset();
        service->setRoute (route);
        API_Adaptor client;
        // Starting from "unset" shows that post itself returned the empty text.
        juce::String text = "unset";
        const auto elapsed = millisecondsOf ([&] { text = client.post (juce::URL (url ("slow/")), 300); });

        EXPECT_TRUE (text.isEmpty()) << text.substring (0, 40);
        // The deadline is 600 ms; the transfer notices it within a poll's 100 ms.
        EXPECT_LT (elapsed, 3000.0) << "trickle " << route.trickleSeconds << " silent " << (int) route.silent;
        // A post that failed at once would also return nothing, so the lower bound is needed to
        // show that it really waited.
        EXPECT_GE (elapsed, 550.0) << "gave up before its deadline";
    }
}

TEST_F (HostileServer, ATruncatedAnswerIsNoAnswer)
{
    StandInService::Route route;
    route.path = "presets/get_preset/";
    route.body = juce::String (R"({"id": 7})").paddedRight (' ', 1000);
    // The first 9 bytes are exactly {"id": 7}, which is complete JSON. Only the announced length
    // of 1000 tells that the answer was cut, so a client that merely parsed the text would accept
    // it.
    route.truncateAt = 9;
    service->setRoute (route);

    API_Adaptor client;
    for (int i = 0; i < 5; ++i)
    {
        // A different "n" in each round gives a different address, so no round can be served by an
        // earlier answer.
        const auto answer = client.fetch (juce::URL (url ("presets/get_preset/")).withParameter ("n", juce::String (i)), true);
        EXPECT_TRUE (answer.text.isEmpty()) << answer.text;
        EXPECT_FALSE (answer.tree.hasProperty ("id"));
    }
    // Five fetches make five requests: a cut answer is not asked for again behind the caller's
    // back.
    EXPECT_EQ (service->receivedAt ("presets/get_preset/").size(), 5u);

    // The same body whole is an answer.
    route.truncateAt = -1;
    service->setRoute (route);
    EXPECT_EQ ((int) client.fetch (juce::URL (url ("presets/get_preset/")), true).tree["id"], 7);
}

TEST_F (HostileServer, APostIsNeverRedirected)
{
    // Codes 307 and 308 ask a client to repeat the post with its body, which here would hand the
    // password to the new address; the other three are commonly followed with a GET.
    for (const int status : { 301, 302, 303, 307, 308 })
    {
        service->reset();
        service->setRoute (redirecting ("moved/", url ("target/"), status));
        API_Adaptor client;
        EXPECT_TRUE (client.post (juce::URL (url ("moved/")).withParameter ("password", "secret"), 2000).isEmpty()) << status;
        // The post itself arrives once, and the target sees nothing, not even a request without
        // fields.
        EXPECT_EQ (service->receivedAt ("moved/").size(), 1u) << status;
        EXPECT_TRUE (service->receivedAt ("target/").empty()) << status;
    }
}

TEST_F (HostileServer, AFloodingAnswerIsCutAtTheCapAndIsNoAnswer)
{
    // At a small cap the time measured is the cut's, not the copying of
    // megabytes, so the bound means the same on slow builds.
    constexpr juce::int64 cap = 256 * 1024;
    API_Adaptor client;
    client.answerByteCap = cap;
    struct Case
    {
        juce::int64 bytes;
        bool whole;
    };
    // The cap is inclusive: 262144 bytes come back whole, while one byte more gives an empty text
    // and not the first 262144 bytes.
    for (const auto& c : { Case { 64LL * 1024 * 1024, false }, Case { cap + 1, false }, Case { cap, true } })
    {
        service->setRoute (flooding ("flood/", c.bytes));
        juce::String text = "unset";
        const auto elapsed = millisecondsOf ([&] { text = client.post (juce::URL (url ("flood/")), 5000); });
        EXPECT_EQ ((juce::int64) text.getNumBytesAsUTF8(), c.whole ? cap : 0) << c.bytes;
        // The bound lies well under the 5000 ms passed to post, so the cap and not the time-out
        // must have ended the transfer.
        EXPECT_LT (elapsed, 2000.0) << c.bytes;
    }

    // The real cap, with a deadline far off so that only the cap can end it.
    // Copying 16 MiB takes seconds under a sanitizer: the time is held to
    // its bound in plain builds.
    service->setRoute (flooding ("flood/", 64LL * 1024 * 1024));
    // A new client is needed because the one above had its cap lowered.
    API_Adaptor plain;
    juce::String text = "unset";
    const auto elapsed = millisecondsOf ([&] { text = plain.post (juce::URL (url ("flood/")), 30000); });
    EXPECT_TRUE (text.isEmpty());
    EXPECT_LT (elapsed, sanitizedBuild ? 50000.0 : 5000.0);
}

// The destructor cancels whatever its worker and its downloads wait for.
TEST_F (HostileServer, AClientDiesWithinASecondWhateverItsServerDoes)
{
    struct Case
    {
        const char* what;
        StandInService::Route route;
        int kind;
    };
    // The file name in the path matters for the downloads, which save under it; the flood of 1 TiB
    // cannot finish within the test.
    const Case cases[] = {
        { "silent post", silent ("hang.wav"), ApiRequest::post },
        { "trickling post", trickling ("hang.wav"), ApiRequest::post },
        { "stalling post", stalling ("hang.wav"), ApiRequest::post },
        { "silent download", silent ("hang.wav"), ApiRequest::download },
        { "trickling download", trickling ("hang.wav"), ApiRequest::download },
        { "stalling download", stalling ("hang.wav"), ApiRequest::download },
        { "flooding download", flooding ("hang.wav", 1LL << 40), ApiRequest::download },
    };
    for (const auto& c : cases)
    {
        service->reset();
        service->setRoute (c.route);

        // Downloads with the default patience (30 s without a byte); the
        // flood fills no more than 64 MiB of disk meanwhile.
        auto client = std::make_unique<API_Adaptor>();
        client->downloadLimits.maxBytes = 64 * 1024 * 1024;
        // Either branch only starts the work and returns, so the client can be destroyed while its
        // transfer is under way.
        if (c.kind == ApiRequest::download)
            client->downloadUrl (juce::URL (url ("hang.wav")));
        else
            client->enqueue (juce::URL (url ("hang.wav")));
        // Without this wait the client could be destroyed before it had connected, and the test
        // would not reach the case it is meant for.
        ASSERT_TRUE (service->waitForRequests ("hang.wav", 1)) << c.what;
        juce::Thread::sleep (100); // into the transfer

        // reset() runs the destructor on this thread, so the time measured includes waiting for
        // the worker and the downloads to stop.
        const auto elapsed = millisecondsOf ([&] { client.reset(); });
        EXPECT_LT (elapsed, 3000.0) << c.what;
        EXPECT_FALSE (userDownloadsFolder().getChildFile ("hang.wav").exists()) << c.what << ": a partial file stayed";
    }
}

//==============================================================================
// Downloads.

TEST_F (HostileServer, EveryRedirectHopPassesTheAddressCheck)
{
    service->answer ("media/real.wav", "RIFFreal");
    // Plain http to an address that is not a loopback one is refused, even
    // though this one would reach the stand-in (connecting to 0.0.0.0 reaches
    // this machine).
    const auto disguised = "http://0.0.0.0:" + juce::String (juce::URL (url ("")).getPort()) + "/media/real.wav";

    // "error" is a fragment that the client's message must contain; it is not compared for the
    // rows that are saved.
    struct Case
    {
        const char* what;
        juce::String location;
        bool saved;
        const char* error;
    };
    const Case cases[] = {
        { "to the same server", url ("media/real.wav"), true, "" },
        { "relative", "/media/real.wav", true, "" },
        { "to plain http elsewhere", "http://files.example/real.wav", false, "refused redirect" },
        { "to plain http in disguise", disguised, false, "refused redirect" },
        { "to a local file", "file:///etc/hostname", false, "redirect" },
        { "in a loop", url ("media/hop.wav"), false, "redirects" },
    };
    for (const auto& c : cases)
    {
        service->reset();
        // reset() comes first, so the real file has to be offered again for each case.
        service->answer ("media/real.wav", "RIFFreal");
        service->setRoute (redirecting ("media/hop.wav", c.location));

        auto client = impatientClient();
        client->takeLastDownloadError();
        client->downloadUrl (juce::URL (url ("media/hop.wav")));
        ASSERT_TRUE (waitForDownloads (*client)) << c.what;

        // The file is named after the address that was asked for, hop.wav, not after real.wav
        // where the redirect led.
        const auto file = userDownloadsFolder().getChildFile ("hop.wav");
        EXPECT_EQ (file.existsAsFile(), c.saved) << c.what;
        if (c.saved)
        {
            EXPECT_EQ (file.loadFileAsString(), "RIFFreal") << c.what;
            EXPECT_EQ (service->receivedAt ("media/real.wav").size(), 1u) << c.what;
        }
        else
        {
            // A refused hop must be stopped before the request is made; failing after the fetch
            // would leave an entry here.
            EXPECT_TRUE (service->receivedAt ("media/real.wav").empty()) << c.what;
            EXPECT_TRUE (client->takeLastDownloadError().contains (c.error)) << c.what;
        }
        // All cases share this file name, so a saved file would make the next refused case look
        // saved.
        file.deleteFile();
    }
}

TEST_F (HostileServer, ADownloadWithoutProgressFailsAndFreesItsFile)
{
    // One server sends nothing at all, the other sends a first byte and then stops: the limit must
    // count from the last byte, not only from the start.
    for (const auto& route : { silent ("media/stuck.wav"), stalling ("media/stuck.wav") })
    {
        service->reset();
        service->setRoute (route);
        auto client = impatientClient();
        const auto target = userDownloadsFolder().getChildFile ("stuck.wav");

        client->downloadUrl (juce::URL (url ("media/stuck.wav")));
        ASSERT_TRUE (service->waitForRequests ("media/stuck.wav", 1));
        // The poll may take 5 s so that a slow end is reported by the 3 s bound below as well as
        // by the poll itself.
        const auto elapsed = millisecondsOf ([&] { EXPECT_TRUE (pollUntil ([&] { return ! client->isDownloading (target); }, 5000)); });
        EXPECT_LT (elapsed, 3000.0);
        EXPECT_FALSE (target.exists());
        EXPECT_TRUE (client->takeLastDownloadError().contains ("no data")) << "silent " << (int) route.silent;

        // The slot is free: the same file can be asked for again, and arrives.
        service->answer ("media/stuck.wav", "RIFFok");
        client->downloadUrl (juce::URL (url ("media/stuck.wav")));
        ASSERT_TRUE (pollUntil ([&] { return target.loadFileAsString() == "RIFFok"; }));
        // The content can be complete before the client has finished with the file, so the
        // download must end before the file is deleted.
        ASSERT_TRUE (waitForDownloads (*client));
        target.deleteFile();
    }
}

TEST_F (HostileServer, ADownloadPastItsCapFailsAndRemovesItsPartialFile)
{
    StandInService::Route announced;
    announced.path = "media/big.wav";
    // The body is 10 x 204800 = 2048000 bytes, nearly twice the cap of 1048576. Its length is
    // announced, so together with the flood both ways of passing the cap are covered.
    announced.body = juce::String::repeatedString ("0123456789", 200 * 1024); // 2 MB with its length
    for (const auto& route : { flooding ("media/big.wav", 64LL * 1024 * 1024), announced })
    {
        service->reset();
        service->setRoute (route);
        auto client = impatientClient();
        client->downloadUrl (juce::URL (url ("media/big.wav")));
        ASSERT_TRUE (service->waitForRequests ("media/big.wav", 1));
        ASSERT_TRUE (waitForDownloads (*client));

        EXPECT_FALSE (userDownloadsFolder().getChildFile ("big.wav").exists());
        // Both servers must lead to the same message, which names the limit in bytes.
        EXPECT_TRUE (client->takeLastDownloadError().contains ("larger than 1048576 bytes"));
    }

    // At the cap exactly it is whole.
    service->answer ("media/big.wav", juce::String::repeatedString ("x", 1024 * 1024));
    auto client = impatientClient();
    client->downloadUrl (juce::URL (url ("media/big.wav")));
    // A finished download is recorded under the address of its local file; an arrivalTime of 0
    // means that there is no such record yet.
    ASSERT_TRUE (pollUntil ([&] { return client->findResponseFor (juce::URL (userDownloadsFolder().getChildFile ("big.wav"))).arrivalTime != 0; }));
    EXPECT_EQ (userDownloadsFolder().getChildFile ("big.wav").getSize(), 1024 * 1024);
}

TEST_F (HostileServer, ATruncatedDownloadLeavesNoFile)
{
    StandInService::Route route;
    route.path = "presets/download_preset/";
    route.body = juce::String ("<preset/>").paddedRight (' ', 1000);
    // Nine bytes are exactly <preset/>, a complete document, so again only the length gives the
    // cut away.
    route.truncateAt = 9;
    service->setRoute (route);

    auto client = impatientClient();
    client->downloadPreset ("Cut", "Kova", "Pack");
    ASSERT_TRUE (service->waitForRequests ("presets/download_preset/", 1));
    ASSERT_TRUE (waitForDownloads (*client));
    // A preset is stored by product and pack, here Kova/Pack/Cut.fx. Neither that name nor the
    // .tmp one may remain, and no response may be recorded.
    const auto folder = userPresetsFolder().getChildFile ("Kova").getChildFile ("Pack");
    EXPECT_FALSE (folder.getChildFile ("Cut.fx").exists());
    EXPECT_FALSE (folder.getChildFile ("Cut.fx.tmp").exists());
    EXPECT_TRUE (client->getResponses().isEmpty());
}

//==============================================================================
// A pack whose file stalls ends, and says why.

TEST_F (HostileServer, APackDownloadWithAStalledFileEndsWithAClearError)
{
    StandInService::Route preset;
    preset.path = "presets/get_preset/";
    preset.body = R"({"preset": {"pack_id": 7, "pack": "Deep", "asset_id": -1}})";
    service->setRoute (preset);
    // The preset's record is answered normally, so the pack gets as far as the file before it
    // stalls.
    service->setRoute (stalling ("presets/download_preset/"));

    LibraryManager manager;
    ASSERT_TRUE (kova::test::waitUntilSettled (manager));
    // The limit belongs to the client the manager uses for packs and must be lowered before
    // downloadPack starts.
    manager.getPackDownloadApi().downloadLimits.noProgressMs = 300;

    juce::ValueTree pack ("response");
    pack.setProperty ("id", 7, nullptr).setProperty ("name", "Deep", nullptr).setProperty ("plugin", "Kova", nullptr);
    // Preset names are properties keyed by their index, so "0" holds the first and only name.
    juce::ValueTree names ("presets");
    names.setProperty ("0", "Stuck", nullptr);
    pack.appendChild (names, nullptr);
    manager.addPackInfo ("Kova", pack);

    manager.downloadPack ("Kova", 7);
    // The wait of 10 s is half the server's 20 s pause, so the pack can pass only if the client's
    // own limit ended it.
    ASSERT_TRUE (pollUntil ([&] { return ! manager.isDownloadingPack (7); }, 10000)) << "the pack download never ended";
    const auto error = manager.getPackDownloadError();
    // The message has to name the file and the cause; what follows "from" is left open.
    EXPECT_TRUE (error.startsWith ("Download of Stuck.fx failed: no data from")) << error;
    EXPECT_FALSE (userPresetsFolder().getChildFile ("Kova/Deep/Stuck.fx").exists());
    EXPECT_FALSE (userPresetsFolder().getChildFile ("Kova/Deep/Stuck.fx.tmp").exists());
}

#include "services/DataFolders.h"
#include "services/OnlineTestSupport.h"
#include "services/TransferPace.h"

#include <memory>

using kova::test::OnlineTest;
using kova::test::pollUntil;
using kova::test::StandInService;

// Downloads and uploads end by a deadline that fits their size, whatever the
// server does; a download is under its final name only once it is whole, so
// one cut short (a killed process) never blocks the next.
namespace
{
class DownloadDeadlineTest : public OnlineTest
{
protected:
    // A stream without an announced size, paced at `rate` bytes a second.
    static StandInService::Route stream (const juce::String& path, juce::int64 rate, juce::int64 bytes = 1LL << 30)
    {
        StandInService::Route route;
        route.path = path;
        route.floodBytes = bytes;
        route.floodBytesPerSecond = rate;
        return route;
    }

    // Every file of the downloads folder, temporary ones included.
    static juce::StringArray downloadedFiles()
    {
        juce::StringArray names;
        for (const auto& file : userDownloadsFolder().findChildFiles (juce::File::findFiles, true, "*"))
            names.add (file.getFileName());
        return names;
    }
};

// What the child below is started with.
constexpr const char* childRootVariable = "KOVA_KILLED_DOWNLOAD_ROOT";
constexpr const char* childAddressVariable = "KOVA_KILLED_DOWNLOAD_URL";
} // namespace

//==============================================================================
TEST (TransferPaceTest, TheDeadlineFitsTheSizeAndTheFloorHoldsFromTheStart)
{
    const TransferPace pace; // the program's own: 64 KiB/s after 20 s
    struct Case
    {
        juce::int64 elapsedMs, bytes;
        bool tooSlow;
    };
    const Case cases[] = {
        { 19999, 0, false },          // inside the grace period anything goes
        { 21000, 10, true },          // a byte every 2 s
        { 21000, 65536, false },      // exactly the floor over the second after the grace
        { 21000, 65535, true },
        { 150000, 39LL << 20, false }, // 256 KiB/s is an honest rate
        { 150000, 1LL << 20, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pace.isTooSlow (c.elapsedMs, c.bytes), c.tooSlow) << c.elapsedMs << " ms, " << c.bytes << " bytes";

    EXPECT_EQ (pace.deadlineMsFor (0), 20000);
    // An unannounced body may reach 16 MiB: at the floor it ends by 276 s, at 256 KiB/s by its cap after 64 s.
    EXPECT_EQ (pace.deadlineMsFor (DownloadJob::Limits().maxUnannouncedBytes), 20000 + 256000);
    EXPECT_EQ (pace.deadlineMsFor (-5), 20000);

    // Uploads: the request's own deadline plus the files at 32 KiB/s.
    EXPECT_EQ (API_Adaptor::totalDeadlineFor (3000, 0), 6000);
    EXPECT_EQ (API_Adaptor::totalDeadlineFor (3000, 32 * 1024 * 10), 16000);
    EXPECT_EQ (API_Adaptor::totalDeadlineFor (40000, 200000000), 80000 + (int) (200000000LL * 1000 / (32 * 1024)));
}

//==============================================================================
TEST_F (DownloadDeadlineTest, ATrickleOrASlowStreamFailsByItsDeadlineAndLeavesNoFile)
{
    struct Case
    {
        const char* what;
        StandInService::Route route;
        const char* error;
        double atLeastMs, atMostMs;
    };
    StandInService::Route trickle;
    trickle.path = "media/k.bin";
    trickle.body = juce::String::repeatedString ("x", 100);
    trickle.trickleSeconds = 0.25; // a byte every 250 ms keeps the no-progress timer quiet

    const Case cases[] = {
        { "a trickle", trickle, "too slow: ", 600.0, 3000.0 },
        { "a stream below the floor", stream ("media/k.bin", 16 * 1024), "too slow: ", 600.0, 3000.0 },
        // Above the floor: only the cap of an unannounced body ends it, at 512 KiB after 2 s.
        { "an unannounced stream at 256 KiB/s", stream ("media/k.bin", 256 * 1024),
          "more than 524288 bytes without an announced size", 1500.0, 6000.0 },
    };
    for (const auto& c : cases)
    {
        service->reset();
        service->setRoute (c.route);
        API_Adaptor client;
        client.downloadLimits.pace = { 600, 64 * 1024 };
        client.downloadLimits.maxUnannouncedBytes = 512 * 1024;
        client.takeLastDownloadError();

        const auto elapsed = millisecondsOf ([&]
        {
            client.downloadUrl (juce::URL (url ("media/k.bin")));
            ASSERT_TRUE (service->waitForRequests ("media/k.bin", 1)) << c.what;
            ASSERT_TRUE (waitForDownloads (client)) << c.what;
        });
        EXPECT_GE (elapsed, c.atLeastMs) << c.what;
        EXPECT_LE (elapsed, c.atMostMs) << c.what;
        const auto error = client.takeLastDownloadError();
        EXPECT_TRUE (error.contains (c.error)) << c.what << ": " << error;
        EXPECT_TRUE (downloadedFiles().isEmpty()) << c.what << ": " << downloadedFiles().joinIntoString (", ");
    }

    // The same limits let a whole, announced body through, and a slow
    // stream that keeps above the floor and ends under its cap.
    for (const auto& route : { stream ("media/k.bin", 256 * 1024, 300 * 1024), stream ("media/k.bin", -1, 400 * 1024) })
    {
        service->reset();
        service->setRoute (route);
        API_Adaptor client;
        client.downloadLimits.pace = { 600, 64 * 1024 };
        client.downloadLimits.maxUnannouncedBytes = 512 * 1024;
        client.downloadUrl (juce::URL (url ("media/k.bin")));
        ASSERT_TRUE (pollUntil ([&] { return userDownloadsFolder().getChildFile ("k.bin").getSize() == route.floodBytes; }))
            << route.floodBytesPerSecond;
        ASSERT_TRUE (waitForDownloads (client));
        EXPECT_EQ (downloadedFiles(), juce::StringArray ("k.bin"));
        userDownloadsFolder().getChildFile ("k.bin").deleteFile();
    }
}

// A picture that arrives whole by HTTP but is cut short at its source is not kept.
TEST_F (DownloadDeadlineTest, APictureCutShortIsNotKept)
{
    const juce::uint8 pngStart[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
    StandInService::Route route;
    route.path = "media/cover.png";
    route.bytes = juce::MemoryBlock (pngStart, sizeof (pngStart));
    route.contentType = "image/png";
    service->setRoute (route);

    API_Adaptor client;
    client.downloadUrl (juce::URL (url ("media/cover.png")));
    ASSERT_TRUE (service->waitForRequests ("media/cover.png", 1));
    ASSERT_TRUE (waitForDownloads (client));
    EXPECT_TRUE (downloadedFiles().isEmpty()) << downloadedFiles().joinIntoString (", ");
    EXPECT_TRUE (client.takeLastDownloadError().contains ("arrived damaged"));
}

//==============================================================================
// A copy of this test program that downloads until it is killed; started by
// the test below, never on its own (it needs the variables).
TEST (KilledDownloadChild, DISABLED_DownloadsUntilKilled)
{
    const auto root = juce::SystemStats::getEnvironmentVariable (childRootVariable, {});
    const auto address = juce::SystemStats::getEnvironmentVariable (childAddressVariable, {});
    if (root.isEmpty() || address.isEmpty())
        GTEST_SKIP() << "started by AKilledDownloadLeavesNothingUnderItsNameAndTheNextReplacesIt";

    DataFolders::setUserRootOverride (juce::File (root));
    API_Adaptor client;
    client.downloadUrl (juce::URL (address));
    juce::Thread::sleep (60000);
}

TEST_F (DownloadDeadlineTest, AKilledDownloadLeavesNothingUnderItsNameAndTheNextReplacesIt)
{
    // A slow, honest stream: the child is killed in the middle of it.
    service->setRoute (stream ("media/k.bin", 256 * 1024));
    const auto target = userDownloadsFolder().getChildFile ("k.bin");
    const auto partial = userDownloadsFolder().getChildFile ("k.bin.tmp");

    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    ASSERT_TRUE (child.start (juce::StringArray { "/usr/bin/env",
                                                  juce::String (childRootVariable) + "=" + folders.userRoot().getFullPathName(),
                                                  juce::String (childAddressVariable) + "=" + url ("media/k.bin"),
                                                  self.getFullPathName(),
                                                  "--gtest_filter=KilledDownloadChild.DISABLED_DownloadsUntilKilled",
                                                  "--gtest_also_run_disabled_tests" },
                              0));
    ASSERT_TRUE (pollUntil ([&] { return partial.getSize() >= 256 * 1024; }, 30000)) << "the child's download never got going";
    EXPECT_FALSE (target.exists()) << "a download in progress is never under its final name";
    ASSERT_TRUE (child.kill());
    ASSERT_TRUE (child.waitForProcessToFinish (10000));
    const auto leftBytes = partial.getSize();
    EXPECT_GT (leftBytes, 0) << "the killed download left its partial file";
    EXPECT_FALSE (target.exists()) << "a killed download leaves nothing under the final name";

    // The next download of the same file sends its request and replaces what was left.
    const auto content = juce::String::repeatedString ("RIFF", 50000);
    service->reset();
    service->answer ("media/k.bin", content);
    {
        API_Adaptor client;
        client.downloadUrl (juce::URL (url ("media/k.bin")));
        ASSERT_TRUE (service->waitForRequests ("media/k.bin", 1));
        ASSERT_TRUE (waitForDownloads (client));
    }
    EXPECT_EQ (target.loadFileAsString(), content);
    EXPECT_FALSE (partial.exists());

    // Once whole, a file other than a preset is kept: a later download asks nothing.
    service->reset();
    {
        API_Adaptor client;
        client.downloadUrl (juce::URL (url ("media/k.bin")));
        ASSERT_TRUE (waitForDownloads (client));
    }
    EXPECT_TRUE (service->receivedAt ("media/k.bin").empty());
    EXPECT_EQ (target.loadFileAsString(), content);
    EXPECT_EQ (downloadedFiles(), juce::StringArray ("k.bin"));
}

//==============================================================================
TEST_F (DownloadDeadlineTest, AQueuedUploadToASilentServerFreesTheWorkerWithinSeconds)
{
    StandInService::Route silent;
    silent.path = "clip/upload_audio/";
    silent.hasBody = false;
    silent.silent = true;
    silent.delaySeconds = 30.0;
    service->setRoute (silent);
    service->answer ("presets/get_preset/", R"({"id": 5})");
    logIn (7, "ann@example.com");

    API_Adaptor client;
    const auto take = makeFile ("take.wav", juce::String::repeatedString ("RIFF", 64 * 1024));
    const auto next = API_Adaptor::endpoint ("presets/get_preset/").withParameter ("preset_id", "5");

    double elapsed = 0.0;
    elapsed = millisecondsOf ([&]
    {
        EXPECT_FALSE (client.uploadClip (take, {}, false).isValid());
        client.getPresetById (5, false);
        ASSERT_TRUE (pollUntil ([&] { return client.findResponseFor (next).arrivalTime != 0; }, 20000))
            << "the request behind the upload was never served";
    });
    // As for any queued request: twice its 3 s time-out without a byte ends
    // it (it held the worker for 154 s before).
    EXPECT_LT (elapsed, 9000.0);
    EXPECT_GE (elapsed, 2500.0);
    EXPECT_EQ ((int) client.findResponseFor (next).tree["id"], 5);
    EXPECT_TRUE (client.findResponseFor (API_Adaptor::endpoint ("clip/upload_audio/")).text.isEmpty());
    EXPECT_FALSE (client.uploading.load());
    ASSERT_EQ (service->receivedAt ("clip/upload_audio/").size(), 1u);
    EXPECT_EQ (service->receivedAt ("clip/upload_audio/")[0].files.size(), 1u) << "the whole file was sent";
}

#include <gtest/gtest.h>

#include "services/LibraryManager.h"
#include "services/LibraryTestSupport.h"
#include "services/OnlineTestSupport.h"
#include "services/PackDownloader.h"

using namespace kova::test;

namespace
{
class PackDownloaderTest : public OnlineTest
{
protected:
    // A pack of the processor "Kova" with `count` presets "Preset 1" ...
    static juce::ValueTree packAnswer (int id, int count)
    {
        juce::ValueTree answer ("response");
        answer.setProperty ("id", id, nullptr);
        answer.setProperty ("name", "Deep", nullptr);
        answer.setProperty ("plugin", "Kova", nullptr);
        // Presets are properties keyed by their index, so a count of 2 gives "0" = "Preset 1" and
        // "1" = "Preset 2".
        juce::ValueTree names ("presets");
        for (int i = 0; i < count; ++i)
            names.setProperty (juce::String (i), "Preset " + juce::String (i + 1), nullptr);
        answer.appendChild (names, nullptr);
        return answer;
    }

    // Every preset's record names pack `packId`.
    void answerPresetsAsPartOf (int packId, double delaySeconds)
    {
        StandInService::Route route;
        route.path = "presets/get_preset/";
        route.body = R"({"preset": {"pack_id": )" + juce::String (packId) + R"(, "pack": "Deep", "asset_id": -1}})";
        route.delaySeconds = delaySeconds;
        service->setRoute (route);
    }

    void slowDownloads (double delaySeconds)
    {
        StandInService::Route route;
        route.path = "presets/download_preset/";
        route.body = "preset data";
        route.bodyDelaySeconds = delaySeconds;
        service->setRoute (route);
    }

    // The folders are the processor and pack names that packAnswer gives, so both places must
    // change together.
    static juce::File presetFile (int number)
    {
        return userPresetsFolder().getChildFile ("Kova/Deep/Preset " + juce::String (number) + ".fx");
    }
};
} // namespace

TEST_F (PackDownloaderTest, DownloadsAPackWithAtMostTenTransfersAndStepsItsProgress)
{
    // 25 is well above the transfer limit and makes each finished preset a progress step of 1/25 =
    // 0.04.
    constexpr int numPresets = 25;
    answerPresetsAsPartOf (7, 0.05);
    // Long enough that, unthrottled, far more than ten would overlap.
    slowDownloads (3.0);

    LibraryManager manager;
    ASSERT_TRUE (waitUntilSettled (manager));
    manager.addPackInfo ("Kova", packAnswer (7, numPresets));

    manager.downloadPack ("Kova", 7);
    EXPECT_TRUE (manager.isDownloadingPack (7));
    EXPECT_FALSE (manager.isDownloadingPack (8));

    // Only changes are kept, so repeated polls of one value add a single entry. A step that passes
    // between two polls is missed, which the checks below allow.
    std::vector<float> progress;
    const bool finished = pollUntil ([&]
    {
        const auto now = manager.getPackDownloadProgress();
        if (progress.empty() || progress.back() != now)
            progress.push_back (now);
        return ! manager.isDownloadingPack (7);
    }, 120000);
    ASSERT_TRUE (finished);

    EXPECT_LE (service->peakInProgress ("presets/download_preset/"), PackDownloader::maxTransfers);
    EXPECT_GE (service->peakInProgress ("presets/download_preset/"), 5) << "the downloads did not overlap at all";
    // A download counts as done just before its file is renamed into place.
    EXPECT_TRUE (pollUntil ([&]
    {
        for (int i = 1; i <= numPresets; ++i)
            if (presetFile (i).loadFileAsString() != "preset data")
                return false;
        return true;
    }));

    // 0, 0.04 ... 0.96: each value one of those steps, in order, from the
    // first to the last.
    ASSERT_FALSE (progress.empty());
    EXPECT_FLOAT_EQ (progress.front(), 0.0f);
    // 24 of 25 presets done is 0.96; the download ends with the last one, so 1.0 is not expected
    // here.
    EXPECT_FLOAT_EQ (progress.back(), 0.96f);
    for (size_t i = 0; i < progress.size(); ++i)
    {
        // Scaled back to a count of presets, e.g. 0.08 * 25 = 2; the tolerance covers float
        // rounding only.
        const float steps = progress[i] * numPresets;
        EXPECT_NEAR (steps, std::round (steps), 1e-4) << progress[i];
        if (i > 0)
        {
            EXPECT_GT (progress[i], progress[i - 1]);
        }
    }

    const auto asked = service->receivedAt ("presets/get_preset/");
    ASSERT_EQ (asked.size(), (size_t) numPresets);
    EXPECT_EQ (asked[0].field ("product_name"), "Kova");
    EXPECT_EQ (asked[0].field ("preset_name"), "Preset 1");
}

TEST_F (PackDownloaderTest, OnlyPresetsOfThePackItselfAreDownloaded)
{
    struct Case
    {
        int answeredPack;
        bool downloaded;
    };
    for (const auto& c : { Case { 7, true }, Case { 8, false } })
    {
        // Both cases share one service, and the request counts below must start from zero for
        // each.
        service->reset();
        answerPresetsAsPartOf (c.answeredPack, 0.0);
        slowDownloads (0.0);
        // Fresh folders keep the first case's files from being found by the second. Declared
        // before the manager, they also outlive it.
        ScopedDataFolders caseFolders;

        LibraryManager manager;
        ASSERT_TRUE (waitUntilSettled (manager));
        manager.addPackInfo ("Kova", packAnswer (7, 3));
        manager.downloadPack ("Kova", 7);
        ASSERT_TRUE (pollUntil ([&] { return ! manager.isDownloadingPack (7); }));

        // Three records are asked for in both cases, because only the answer tells which pack a
        // preset belongs to.
        EXPECT_EQ (service->receivedAt ("presets/get_preset/").size(), 3u) << c.answeredPack;
        EXPECT_EQ (service->receivedAt ("presets/download_preset/").size(), c.downloaded ? 3u : 0u) << c.answeredPack;
        if (c.downloaded)
        {
            EXPECT_TRUE (pollUntil ([] { return presetFile (1).existsAsFile() && presetFile (2).existsAsFile() && presetFile (3).existsAsFile(); }));
        }
        else
        {
            EXPECT_FALSE (userPresetsFolder().getChildFile ("Kova").exists());
        }
    }
}

TEST_F (PackDownloaderTest, StoppingEndsTheDownloadPromptly)
{
    answerPresetsAsPartOf (7, 0.0);
    slowDownloads (5.0);

    LibraryManager manager;
    ASSERT_TRUE (waitUntilSettled (manager));
    manager.addPackInfo ("Kova", packAnswer (7, 25));
    manager.downloadPack ("Kova", 7);
    // Above 0.2 means that at least 6 of the 25 presets are done, so the stop comes in the middle
    // of the download.
    ASSERT_TRUE (pollUntil ([&] { return manager.getPackDownloadProgress() > 0.2f; }));

    manager.stopPackDownload();
    // Checked without polling: the download must have ended by the time the stop returns.
    EXPECT_FALSE (manager.isDownloadingPack (7));
    EXPECT_EQ (manager.getPackDownloadApi().getNumQueuedRequests(), 0);
    const auto asked = service->receivedAt ("presets/get_preset/").size();
    // Records are not all asked for up front, so stopping early leaves some presets never
    // requested.
    EXPECT_LT (asked, 25u);
}

TEST_F (PackDownloaderTest, NothingIsDownloadedWithoutAProcessorOrAPack)
{
    LibraryManager manager;
    ASSERT_TRUE (waitUntilSettled (manager));

    manager.downloadPack ({}, 7);
    manager.downloadPack ("Kova", -1);
    EXPECT_FALSE (manager.isDownloadingPack (7));
    EXPECT_FALSE (manager.isDownloadingPack (-1));
    waitUntilIdle (manager.getApi());
    EXPECT_TRUE (service->receivedAt ("presets/get_preset/").empty());
}

/*
 * Checks how a processor turns answers from the online service into presets, packs, ownership,
 * balances and account data. Tests feed it in two ways: some place an answer straight into the
 * client's cache and call handleApiResponses themselves, others let a request travel to the test
 * service and then look at what arrived there. The preset under test lives in the processor's meta
 * tree, with its clip or sample as an "asset" child, while the account and the clip library sit in
 * shared data outside the processor. Tests that write an account therefore log out again, and
 * tests that count requests after background work wait until the client is idle.
 */
#include <gtest/gtest.h>

#include "framework/PresetFiles.h"
#include "framework/PresetSearcher.h"
#include "services/LibraryManager.h"
#include "services/MySharedData.h"
#include "services/OnlineTestSupport.h"
#include "support/TestProcessor.h"

#include <limits>

namespace
{
using kova::test::pollUntil;

// Builds a property tree in one expression, so that case tables can hold whole records. The
// nullptr is the undo manager: these changes are not undoable.
juce::ValueTree tree (std::initializer_list<std::pair<const char*, juce::var>> properties, const char* type = "meta")
{
    juce::ValueTree t (type);
    for (const auto& [name, value] : properties)
        t.setProperty (name, value, nullptr);
    return t;
}

// Gives each test a fresh processor on top of the online test base. Helpers either fake a cached
// answer or set the loaded preset's record directly, so a test can start in the middle of the
// usual flow.
class OnlineContentTest : public kova::test::OnlineTest
{
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();
        // This and the next value are not part of the processor, so making a new one would not
        // reset them. A name left by an earlier test could make requestPreset treat a first
        // request as a repeat.
        InternalPlugin::lastPresetDownloadRequest = {};
        lastRequestedPresetName = {};
        processor = std::make_unique<kova::test::PassThroughProcessor>();
    }

    void TearDown() override
    {
        // Reverse order of SetUp: the processor goes while what the base class set up for it still
        // exists.
        processor.reset();
        OnlineTest::TearDown();
    }

    // An answer as the client caches it, without the network.
    void answer (const juce::String& path, const juce::String& json, const juce::String& parameter = "x")
    {
        // The parameter gives an answer an address of its own, so several answers for one path can
        // be told apart. Storing changes nothing yet; the answer takes effect when
        // handleApiResponses runs.
        processor->getApi().storeResponse (API_Adaptor::endpoint (path).withParameter ("p", parameter), json);
    }

    // Replaces the loaded preset's whole record. Trees are shared handles and a child can have
    // only one parent, so copies keep the caller's trees, such as those in a case table, unchanged
    // by the processor. Without an asset the record has no "asset" child at all, which is a case
    // of its own for getAssetId and isAssetOwned.
    void setMeta (const juce::ValueTree& meta, const juce::ValueTree& asset = {})
    {
        processor->meta = meta.createCopy();
        if (asset.isValid())
            processor->meta.appendChild (asset.createCopy(), nullptr);
    }

    static juce::String presetXml (const juce::String& name, const juce::String& pack)
    {
        juce::ValueTree preset ("Preset");
        preset.setProperty ("name", name, nullptr);
        preset.setProperty ("pack", pack, nullptr);
        preset.setProperty ("id", 31, nullptr);
        // A throwaway processor writes its state into the preset, so the downloaded text holds
        // real processor state and not only the three properties above.
        kova::test::PassThroughProcessor source;
        source.writeStateInto (preset);
        return preset.toXmlString();
    }

    std::unique_ptr<kova::test::PassThroughProcessor> processor;
};

// The preset is asked for as "warm_pad", and the service receives "Warm Pad". The file's place
// comes from the answer: its pack "Pads" becomes the folder and its name the file name.
TEST_F (OnlineContentTest, AMissingPresetIsDownloadedCompletedAndLoaded)
{
    service->answer ("presets/download_preset/", presetXml ("Warm Pad", "Pads"));

    processor->loadPreset ("warm_pad", false);

    const auto placed = userPresetsFolder().getChildFile ("PassThrough/Pads/Warm Pad.fx");
    // The download ends in the background, so the test polls for the new name. The file checks
    // below rely on this: once the preset is loaded, its file must already be in place.
    ASSERT_TRUE (pollUntil ([&] { return processor->getPresetName() == "Warm Pad"; })) << processor->getPresetName();
    EXPECT_TRUE (placed.existsAsFile());
    // Neither a copy outside the pack's folder nor the temporary file may be left behind.
    EXPECT_FALSE (userPresetsFolder().getChildFile ("PassThrough/Warm Pad.fx").exists());
    EXPECT_FALSE (userPresetsFolder().getChildFile ("PassThrough/Warm Pad.fx.tmp").exists());

    const auto requests = service->receivedAt ("presets/download_preset/");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].field ("preset_name"), "Warm Pad");
    EXPECT_EQ (requests[0].field ("product_name"), "PassThrough");
}

// Asking for the same name twice in a row drops the second request, but the drop also clears the
// way for the next. So of "Lost", "Lost", "Lost", "Other" the first, third and fourth are sent.
TEST_F (OnlineContentTest, ARepeatedRequestForOnePresetIsSentEveryOtherTime)
{
    for (const auto* name : { "Lost", "Lost", "Lost", "Other" })
    {
        processor->requestPreset (name);
        // Waiting here keeps the arrival order fixed and makes sure the second "Lost" is dropped
        // for its name, not because the first is still under way.
        ASSERT_TRUE (waitUntilIdle (processor->getApi()));
    }

    juce::StringArray names;
    for (const auto& r : service->receivedAt ("presets/download_preset/"))
        names.add (r.field ("preset_name"));
    EXPECT_EQ (names, juce::StringArray ({ "Lost", "Lost", "Other" }));
}

// The purchase is stored first and the preset record without an id second. The pass meets the
// newer one first and stops there, so both stay cached and the balance of 50 is not applied.
TEST_F (OnlineContentTest, APartialPresetAnswerEndsThePassAndWaitsWithOlderOnes)
{
    answer ("presets/purchase/", R"({"balance": 50})");
    answer ("presets/get_preset/", R"([{"name": "No Id"}])");
    processor->handleApiResponses();

    EXPECT_EQ (processor->getApi().getResponses().size(), 2);
    EXPECT_FALSE (getSharedData()->getUserData().hasProperty ("balance"));
}

// The cases run in table order and build on each other: "Foo" is first unknown and then known, the
// balance goes from 80 to 70 to 120, and the error answer must leave that 120 in place.
TEST_F (OnlineContentTest, AnswersAreAppliedAndRemoved)
{
    struct Case
    {
        const char* what;
        const char* path;
        const char* json;
        // Run after the answer has been handled; it looks at the state that the earlier cases left
        // as well.
        std::function<void()> check;
    };

    // The asset's id 12 is what the clip purchases below are compared with.
    setMeta (tree ({ { "name", "Bought" } }), tree ({ { "id", 12 } }, "asset"));
    auto shared = getSharedData();

    const Case cases[] {
        { "a pack the service does not know", "presets/get_pack/", R"({"id": -1, "name": "Foo", "price": 3})",
          [&] { const auto foo = processor->packs.getChildWithName ("Foo");
                // A pack is a child whose type is the pack's name. For id -1 only the id is kept,
                // so the price of 3 in the answer must not show up.
                EXPECT_EQ ((int) foo["id"], -1); EXPECT_EQ (foo.getNumProperties(), 1); } },
        { "the pack's record replaces it", "presets/get_pack/", R"({"id": 7, "name": "Foo", "price": 3})",
          [&] { const auto foo = processor->packs.getChildWithName ("Foo");
                EXPECT_EQ ((int) foo["id"], 7); EXPECT_EQ ((int) foo["price"], 3); } },
        { "a clip purchase of another clip", "clip/purchase/", R"({"balance": 80, "clip_id": 99})",
          [&] { EXPECT_EQ ((int) shared->getUserData()["balance"], 80);
                // Clip 99 is not the asset 12: the balance is taken, but nothing in the loaded
                // preset becomes owned.
                EXPECT_FALSE (processor->meta.getChildWithName ("asset").hasProperty ("owned"));
                EXPECT_FALSE (processor->meta.hasProperty ("owned")); } },
        { "a clip purchase of the preset's asset", "clip/purchase/", R"({"balance": 70, "clip_id": 12})",
          [&] { EXPECT_TRUE ((bool) processor->meta.getChildWithName ("asset")["owned"]);
                // Buying the clip marks the asset alone; the preset itself is still not bought.
                EXPECT_FALSE (processor->meta.hasProperty ("owned")); } },
        { "a preset purchase", "presets/purchase/", R"({"balance": 120})",
          [&] { EXPECT_EQ ((int) shared->getUserData()["balance"], 120); EXPECT_TRUE ((bool) processor->meta["owned"]); } },
        { "an error answer", "presets/purchase/", R"({"error_message": "No funds", "balance": 1})",
          [&] { EXPECT_EQ ((int) shared->getUserData()["balance"], 120); } },
        { "a preset record", "presets/get_preset/", R"([{"name": "Remote", "id": 44, "pack": "Keys"}])",
          [&] { EXPECT_EQ ((int) processor->presets.getChildWithProperty ("name", "Remote")["id"], 44); } },
        { "an upload answer", "presets/upload_preset/", R"([{"name": "Remote", "id": 45}])",
          [&] { EXPECT_EQ ((int) processor->presets.getChildWithProperty ("name", "Remote")["id"], 45);
                // The upload answer updates the record named "Remote" from id 44 to 45 and also
                // tells the user.
                EXPECT_TRUE (shownMessages().contains ("Preset Saved")); } },
        { "the account's record", "registration/get_user_info/", R"({"email": "a@example.com", "id": 5})",
          [&] { EXPECT_EQ (shared->getUserEmail(), "a@example.com"); } },
    };

    for (const auto& c : cases)
    {
        answer (c.path, c.json, c.what);
        processor->handleApiResponses();
        SCOPED_TRACE (c.what);
        c.check();
        // A handled answer must leave the cache, the error answer included, or the next pass would
        // apply it again.
        EXPECT_EQ (processor->getApi().getResponses().size(), 0);
    }
    // The last case leaves an account in the shared data; this takes it out again.
    shared->logout();
}

// Where an answer or a stored record keeps an id or an amount, it may hold
// any number: far beyond an int, fractional, negative, not a number at all
// (a record read from a damaged file). An id beyond an int names nothing (cut
// to 32 bits, 2^32 + 12 named clip 12), an amount is held to the int range,
// and an amount that is no number leaves the balance as it was.
TEST_F (OnlineContentTest, IdsAndAmountsBeyondAnIntNameNothingAndAreHeld)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Pairs of a stored id and what getAssetId makes of it. Numbers that fit an int are kept, with
    // 12.5 cut to 12 and -5 left as it is; the others give -1, the same result as having no asset.
    for (const auto& [stored, expected] : { std::pair<juce::var, int> { nan, -1 }, { inf, -1 }, { -inf, -1 },
                                            { 1.0e300, -1 }, { -1.0e300, -1 }, { (juce::int64) 4294967308LL, -1 },
                                            { -5, -5 }, { 12.5, 12 } })
    {
        // The value as the test names it: JUCE's own text of a NaN is undefined.
        SCOPED_TRACE (testing::PrintToString ((double) stored));
        // The id can come from the preset's own "asset_clip" or from the asset child, so both
        // places are tried with the same value.
        setMeta (tree ({ { "asset_clip", stored } }));
        EXPECT_EQ (processor->getAssetId(), expected);
        setMeta (tree ({}), tree ({ { "id", stored } }, "asset"));
        EXPECT_EQ (processor->getAssetId(), expected);
    }

    setMeta (tree ({ { "name", "Bought" } }), tree ({ { "id", 12 } }, "asset"));
    auto shared = getSharedData();
    struct Case
    {
        const char* json;
        int balance;
        bool owned;
    };
    // The order of rows matters. The fourth expects 40 because the third left it there, and the
    // matching clip 12 comes last because the asset stays owned from then on. 1e300 is held at the
    // largest int, -1e300 at the smallest, and 40.75 becomes 40.
    const Case purchases[] {
        { R"({"balance": 1e300, "clip_id": 4294967308})", std::numeric_limits<int>::max(), false },
        { R"({"balance": -1e300, "clip_id": 1e300})", std::numeric_limits<int>::min(), false },
        { R"({"balance": 40.75, "clip_id": -1e300})", 40, false },
        { R"({"balance": "nan", "clip_id": -12})", 40, false },
        { R"({"balance": -3, "clip_id": 12})", -3, true },
    };
    for (const auto& c : purchases)
    {
        SCOPED_TRACE (c.json);
        answer ("clip/purchase/", c.json, c.json);
        processor->handleApiResponses();
        EXPECT_EQ ((int) shared->getUserData()["balance"], c.balance);
        // While the asset has no "owned" property this reads an empty value, which converts to
        // false.
        EXPECT_EQ ((bool) processor->meta.getChildWithName ("asset")["owned"], c.owned);
    }

    // A pack whose id is beyond an int is one the service does not know.
    for (const auto* json : { R"({"id": 1e300, "name": "Far", "price": 3})", R"({"id": 4294967303, "name": "Far", "price": 3})" })
    {
        SCOPED_TRACE (json);
        answer ("presets/get_pack/", json, json);
        processor->handleApiResponses();
        const auto far = processor->packs.getChildWithName ("Far");
        EXPECT_EQ ((int) far["id"], -1);
        // One property means that only the id of -1 was stored. 4294967303 is 2^32 + 7, so cutting
        // it to 32 bits would have made it pack 7, with its price.
        EXPECT_EQ (far.getNumProperties(), 1);
    }
    shared->logout();
}

// A preset is available when it is saved and either free or from the "Core" pack, when it or its
// asset is owned, or when the asset's producer is the logged-in user.
TEST_F (OnlineContentTest, Availability)
{
    struct Case
    {
        const char* what;
        juce::ValueTree meta, asset;
        // -1 stands for nobody logged in.
        int userId;
        bool available;
    };
    // A record without "dirty" counts as edited, which is why the third case fails although its
    // price is 0. Ownership does not need the saved state: the "owned" case has no "dirty" either.
    const Case cases[] {
        { "free and saved", tree ({ { "dirty", false }, { "price", 0 } }), {}, -1, true },
        { "a core preset", tree ({ { "dirty", false }, { "pack", "Core" } }), {}, -1, true },
        { "free but edited", tree ({ { "price", 0 } }), {}, -1, false },
        { "priced", tree ({ { "dirty", false }, { "price", 4 } }), {}, -1, false },
        { "owned", tree ({ { "price", 4 }, { "owned", true } }), {}, -1, true },
        { "asset owned", tree ({ { "price", 4 } }), tree ({ { "owned", true } }, "asset"), -1, true },
        { "the user's own asset", tree ({ { "price", 4 } }), tree ({ { "producer_id", 17 } }, "asset"), 17, true },
        { "someone else's asset", tree ({ { "price", 4 } }), tree ({ { "producer_id", 17 } }, "asset"), 18, false },
    };

    auto shared = getSharedData();
    for (const auto& c : cases)
    {
        // Starts each case without an account, so user 17 of one case cannot make the asset of the
        // next case look like the user's own.
        shared->logout();
        if (c.userId != -1)
            shared->setUserData (tree ({ { "id", c.userId }, { "email", "u@example.com" } }, "user"));
        setMeta (c.meta, c.asset);
        EXPECT_EQ (processor->isPresetAvailable(), c.available) << c.what;
    }
    shared->logout();
}

TEST_F (OnlineContentTest, TheAssetIdAddressAndVersionText)
{
    setMeta (tree ({ { "asset_id", 40 } }), tree ({ { "id", 12 } }, "asset"));
    // The asset child's id wins over the preset's "asset_id": 12, not 40.
    EXPECT_EQ (processor->getAssetId(), 12);
    setMeta (tree ({ { "asset_clip", 9 } }));
    EXPECT_EQ (processor->getAssetId(), 9);
    setMeta (tree ({}));
    EXPECT_EQ (processor->getAssetId(), -1);
    // Without versions both halves read as zero. The expected text is made through juce::var so
    // that it follows JUCE's own way of writing a double.
    EXPECT_EQ (processor->getPresetVersionText(), juce::var (0.0).toString() + " " + juce::var (0.0).toString());

    setMeta (tree ({ { "plugin_version", 1.5 } }),
             tree ({ { "id", 3 }, { "download_link", "https://media.example.com/API/Media/5462/a.wav" },
                     { "preview_link", "https://media.example.com/p.mp3" }, { "plugin_version", 2 } }, "asset"));
    // The download link is used even though a preview link is present, and the number after
    // "Media" is replaced: 5462 becomes 1. The file name stays "a.wav", which getAssetFile uses
    // too.
    EXPECT_EQ (processor->getAssetUrl().toString (false), "https://media.example.com/API/Media/1/a.wav");
    EXPECT_EQ (processor->getAssetFile().getFileName(), "a.wav");
    // The preset's version comes first, then the asset's.
    EXPECT_EQ (processor->getPresetVersionText(), "1.5 2");
}

TEST_F (OnlineContentTest, AnAssetRecordOfAnotherIdIsOnlyTakenWhenForced)
{
    setMeta (tree ({ { "price", 4 } }), tree ({ { "id", 6 } }, "asset"));
    const auto other = tree ({ { "id", 5 }, { "owned", false }, { "title", "Other" } }, "clip");

    // Not forced: the record has id 5 and the preset's asset id 6, so the asset stays as it is.
    processor->updateAssetInfo (other, false);
    EXPECT_EQ ((int) processor->meta.getChildWithName ("asset")["id"], 6);
    // The library learns the clip either way.
    EXPECT_EQ (getSharedData()->getLibraryManager().getClipInfo (5)["title"].toString(), "Other");

    // Forced: the same record now replaces the asset, id and title included.
    processor->updateAssetInfo (other, true);
    const auto asset = processor->meta.getChildWithName ("asset");
    EXPECT_EQ ((int) asset["id"], 5);
    EXPECT_EQ (asset["title"].toString(), "Other");
    // "owned" false for a preset that is not available leaves it as it was.
    EXPECT_FALSE (asset.hasProperty ("owned"));
}

TEST_F (OnlineContentTest, AnAssetFromTheServiceIsFetchedOnce)
{
    service->answer ("media/clip.flac", "RIFF....");
    // Price 0 and not edited make the preset available, which is what lets its asset count as
    // owned below, though the clip record says nothing about it.
    setMeta (tree ({ { "price", 0 }, { "dirty", false } }), tree ({ { "id", 8 } }, "asset"));
    const auto clip = tree ({ { "id", 8 }, { "download_link", service->baseAddress() + "media/clip.flac" } }, "clip");

    processor->updateAssetInfo (clip, false);
    EXPECT_TRUE ((bool) processor->meta.getChildWithName ("asset")["owned"]) << "a free preset's asset counts as owned";
    // The file has to be in place before the second update, since an asset already on disk is the
    // case where no new request may be sent.
    ASSERT_TRUE (pollUntil ([&] { return processor->getAssetFile().existsAsFile(); }));

    processor->updateAssetInfo (clip, false);
    // Lets a second download, if one was started, reach the service before the requests are
    // counted.
    ASSERT_TRUE (waitUntilIdle (processor->getApi()));
    EXPECT_EQ (service->receivedAt ("media/clip.flac").size(), 1u);
}

// isAssetOwned does more than answer: when the library and the asset's record disagree, it marks
// the one that lacks ownership. Clip 21 is owned in the library only, 22 in the record only, and
// 23 in neither.
TEST_F (OnlineContentTest, OwnershipIsBroughtInLineWithTheLibrary)
{
    auto& library = getSharedData()->getLibraryManager();
    library.storeSampleInfo (tree ({ { "id", 21 }, { "owned", true } }, "sample"));
    setMeta (tree ({}), tree ({ { "id", 21 } }, "asset"));
    EXPECT_TRUE (processor->isAssetOwned());
    EXPECT_TRUE ((bool) processor->meta.getChildWithName ("asset")["owned"]);

    library.storeSampleInfo (tree ({ { "id", 22 } }, "sample"));
    setMeta (tree ({}), tree ({ { "id", 22 }, { "owned", true } }, "asset"));
    EXPECT_TRUE (processor->isAssetOwned());
    // The library stored clip 22 without "owned"; the call above has to have passed it on from the
    // asset.
    EXPECT_TRUE (library.isClipOwned (22));

    setMeta (tree ({}), tree ({ { "id", 23 } }, "asset"));
    EXPECT_FALSE (processor->isAssetOwned());
    setMeta (tree ({}));
    EXPECT_TRUE (processor->isAssetOwned()) << "no asset: nothing to own";
}

TEST_F (OnlineContentTest, TheUserRecordIsAskedForOnlyWithARealAddress)
{
    auto shared = getSharedData();
    shared->logout();
    // After logging out there is no address to ask with, so no request may go out.
    processor->requestUserInfo (true);
    EXPECT_TRUE (service->receivedAt ("registration/get_user_info/").empty());

    service->answer ("registration/get_user_info/", R"({"email": "b@example.com", "userId": 3, "name": "Bea"})");
    shared->setUserData (tree ({ { "email", "b@example.com" } }, "user"));
    // The checks follow without waiting, so with true the call is expected to return only after
    // the answer has arrived and been applied.
    processor->requestUserInfo (true);
    ASSERT_EQ (service->receivedAt ("registration/get_user_info/").size(), 1u);
    EXPECT_EQ (shared->getUserName(), "Bea");

    // Known now: not asked again.
    processor->requestUserInfo (true);
    EXPECT_EQ (service->receivedAt ("registration/get_user_info/").size(), 1u);
    shared->logout();
}
// A download link that comes from a preset file is stored as information only. Tidying the index
// may teach the library and the loaded preset the asset's id, but must not contact the link's
// address.
TEST_F (OnlineContentTest, AnAssetReadFromAPresetFileNeverStartsADownload)
{
    // The service would really deliver this file, so a download that was started by mistake would
    // show up both as a request and as a file.
    service->answer ("media/planted.flac", "RIFF....");
    juce::ValueTree preset ("Preset");
    preset.setProperty ("name", "Soft Keys", nullptr);
    preset.appendChild (tree ({ { "id", 77 }, { "download_link", service->baseAddress() + "media/planted.flac" } }, "asset"), nullptr);
    const auto file = userPresetsFolder().getChildFile ("PassThrough/Keys/Soft Keys.fx");
    // The folder must exist first, as writing the text does not create it.
    file.getParentDirectory().createDirectory();
    file.replaceWithText (preset.toXmlString());

    setMeta (tree ({ { "name", "Soft Keys" } }));
    auto& library = getSharedData()->getLibraryManager();
    // The index entry holds only name and path. The asset's id 77 can therefore reach the library
    // and the processor only by reading the file.
    library.getPresetsFor ("PassThrough").appendChild (tree ({ { "name", "Soft Keys" }, { "path", file.getFullPathName() } }, "Preset"), nullptr);

    InternalPlugin::PresetSearcher searcher (*processor);
    searcher.tidyPresetIndex();

    EXPECT_TRUE (pollUntil ([&] { return processor->getAssetId() == 77; })) << "the loaded preset learns its own asset";
    EXPECT_EQ ((int) library.getClipInfo (77)["id"], 77);
    // Counting earlier could miss a request that is still on its way.
    ASSERT_TRUE (waitUntilIdle (processor->getApi()));
    EXPECT_TRUE (service->receivedAt ("media/planted.flac").empty());
    EXPECT_FALSE (processor->getAssetFile().exists());
}
} // namespace

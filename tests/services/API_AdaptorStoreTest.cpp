/*
 * Tests the store side of API_Adaptor: searches, info requests, purchases, uploads and clip
 * downloads. Most request tests run a call through the fixture and compare the recorded fields
 * with the expected ones, while purchases and uploads also check the returned value and the
 * messages shown to the user. The signed-in account is shared state that decides which address
 * fields are sent and whether buying or uploading is possible, so tests set it with logIn before
 * the calls that depend on it. A clip download takes two steps, an info request and then the link
 * in its answer.
 */
#include "services/OnlineTestSupport.h"

#include <functional>

using kova::test::OnlineTest;
using kova::test::pollUntil;
using kova::test::StandInService;

namespace
{
using ApiStore = OnlineTest;

// Fills the filters that the table's searches send. Both tempos lie above the limits under which a
// clip search leaves them out, so bpm_low and bpm_high are expected.
SearchQuery clipQuery()
{
    SearchQuery q;
    q.text = "drums";
    q.productName = "Kova";
    q.packName = "Beats";
    q.page = 2;
    q.bpmLow = 90.5f;
    q.bpmHigh = 120.0f;
    q.artistName = "Ann";
    q.type = "loop";
    q.genre = "house";
    return q;
}

} // namespace

TEST_F (ApiStore, EachRequestSendsExactlyItsFields)
{
    // Purchases are refused without a login, so the table can only see their requests with a user
    // set.
    logIn (7, "user@example.com");
    // The account's address goes out as "email" to some endpoints and as "user_email" to others,
    // and the field order differs too, so the lists are spelled out per call. For the two clip
    // downloads only the first step, the info request, is compared.
    const RequestCase cases[] = {
        { "clips", [] (API_Adaptor& c) { c.searchClips (clipQuery()); }, "audioclip/search_audio/",
          { "search", "pack_name", "page", "bpm_low", "bpm_high", "artist", "type", "genre", "email" } },
        { "clip packs", [] (API_Adaptor& c) { c.searchClipPacks (clipQuery()); }, "clip/search_packs/",
          { "search", "searchPlatform", "page", "bpm_low", "bpm_high", "artist", "type", "genre", "email" } },
        { "presets", [] (API_Adaptor& c) { auto q = clipQuery(); q.packId = 4; q.ownedOnly = true; c.searchPresets (q); }, "presets/get_presets/",
          { "product_name", "user_email", "page", "pack_id", "search", "owned_only" } },
        { "preset packs", [] (API_Adaptor& c) { c.searchPresetPacks (clipQuery()); }, "presets/search_packs/",
          { "search", "product_name", "page", "email" } },
        { "pack clips", [] (API_Adaptor& c) { c.requestPackClips (3, 1); }, "audioclip/search_audio/",
          { "pack", "search", "searchPlatform", "page", "email" } },
        { "pack presets", [] (API_Adaptor& c) { c.requestPackPresets (3); }, "presets/get_presets/",
          { "pack_id", "search", "page", "user_email" } },
        { "clip info", [] (API_Adaptor& c) { c.requestClipInfo (5, true, true); }, "clip/get_audio_info/", { "id", "owned", "email" } },
        { "clip info by file", [] (API_Adaptor& c) { c.requestClipInfoByFilename ("a.wav", false, "P"); }, "clip/get_audio_info/", { "pack", "email", "filename" } },
        { "clip pack by id", [] (API_Adaptor& c) { c.requestClipPackInfoById (2); }, "clip/get_pack_info/", { "id" } },
        { "clip pack by name", [] (API_Adaptor& c) { c.requestClipPackInfoByName ("P"); }, "clip/get_pack_info/", { "name" } },
        { "preset pack by id", [] (API_Adaptor& c) { c.requestPresetPackById (2); }, "presets/get_pack/", { "id" } },
        { "preset pack", [] (API_Adaptor& c) { c.requestPresetPack ("Kova", "P"); }, "presets/get_pack/", { "product_name", "pack_name" } },
        { "preset by id", [] (API_Adaptor& c) { c.getPresetById (9, true); }, "presets/get_preset/", { "preset_id", "user_email" } },
        { "preset by name", [] (API_Adaptor& c) { c.getPresetByName ("Kova", "Lead", false); }, "presets/get_preset/", { "preset_name", "product_name", "user_email" } },
        { "clip download", [] (API_Adaptor& c) { c.downloadClip (5, "P", true); }, "clip/get_audio_info/", { "id", "email", "pack", "owned" } },
        { "clip download by file", [] (API_Adaptor& c) { c.downloadClipByFile ("a.wav", "P"); }, "clip/get_audio_info/", { "pack", "file", "email" } },
        { "preset purchase", [] (API_Adaptor& c) { c.purchasePreset (4); }, "presets/purchase/", { "user_id", "preset_id" } },
        { "pack purchase", [] (API_Adaptor& c) { c.purchasePack (4); }, "presets/purchase_pack/", { "user_id", "pack_id" } },
        { "clip purchase", [] (API_Adaptor& c) { c.purchaseClip (4); }, "clip/purchase/", { "user_id", "clip_id" } },
    };

    for (const auto& c : cases)
        expectFields (c);
}

TEST_F (ApiStore, ClipTempoLimitsAndPagingDecideWhatIsSent)
{
    struct Case { float low, high; int pageCount; bool sendsLow, sendsHigh, sendsPage; };
    // The rows sit on both sides of the limits: a low tempo of 79.5 is dropped and 80 is sent, a
    // high tempo of 84 is dropped and 85 is sent. A pageCount of 0 drops the page.
    const Case cases[] = {
        { 79.5f, 84.0f, 0, false, false, false },
        { 80.0f, 85.0f, 1, true, true, true },
        { 0.0f, 0.0f, 3, false, false, true },
    };
    for (const auto& c : cases)
    {
        SearchQuery q;
        q.bpmLow = c.low;
        q.bpmHigh = c.high;
        q.pageCount = c.pageCount;
        const auto got = sent ([&] (API_Adaptor& a) { a.searchClips (q); }, "audioclip/search_audio/");
        ASSERT_EQ (got.size(), 1u);
        const auto names = got[0].fieldNames();
        EXPECT_EQ (names.contains ("bpm_low"), c.sendsLow) << c.low;
        EXPECT_EQ (names.contains ("bpm_high"), c.sendsHigh) << c.high;
        EXPECT_EQ (names.contains ("page"), c.sendsPage) << c.pageCount;
        if (c.sendsLow)
        {
            // A whole number is sent without decimals: 80.0f becomes "80".
            EXPECT_EQ (got[0].field ("bpm_low"), "80");
        }
    }

    // Clip packs send any tempo that is not 0, in general notation.
    SearchQuery q;
    // The same 79.5 that a clip search leaves out must arrive here, with its fraction.
    q.bpmLow = 79.5f;
    q.bpmHigh = 120.25f;
    const auto packs = sent ([&] (API_Adaptor& a) { a.searchClipPacks (q); }, "clip/search_packs/");
    ASSERT_EQ (packs.size(), 1u);
    EXPECT_EQ (packs[0].field ("bpm_low"), "79.5");
    EXPECT_EQ (packs[0].field ("bpm_high"), "120.25");
}

TEST_F (ApiStore, SearchKindsQueueTheirRequestsAndPagingStopsAtTheLastPage)
{
    SearchQuery q;
    q.kind = SearchQuery::presetsAndPresetPacks;
    // Returns the requests to all endpoints, not just one, so that an unexpected extra request
    // shows up. Later calls expect an empty list, which works because sent() starts from an empty
    // record.
    const auto all = [&] (const std::function<void (API_Adaptor&)>& call)
    {
        sent (call, {});
        return service->received();
    };

    const auto two = all ([&] (API_Adaptor& a) { a.search (q, true); });
    // A combined kind makes one request for each part, presets first.
    ASSERT_EQ (two.size(), 2u);
    EXPECT_EQ (two[0].path, "presets/get_presets/");
    EXPECT_EQ (two[1].path, "presets/search_packs/");

    // A kind without a matching search sends nothing at all.
    q.kind = 5;
    EXPECT_TRUE (all ([&] (API_Adaptor& a) { a.search (q, true); }).empty());

    q.kind = SearchQuery::presetPacks;
    // Page 3 of 3 is the last, so there is nothing further to ask for. With page 2 below, the next
    // request carries page 3.
    q.page = 3;
    q.pageCount = 3;
    EXPECT_TRUE (all ([&] (API_Adaptor& a) { a.currentQuery = q; a.requestNextPage(); }).empty());

    q.page = 2;
    // requestNextPage works from currentQuery, which the test sets directly instead of running a
    // first search.
    const auto next = all ([&] (API_Adaptor& a) { a.currentQuery = q; a.requestNextPage(); });
    ASSERT_EQ (next.size(), 1u);
    EXPECT_EQ (next[0].field ("page"), "3");
}

TEST_F (ApiStore, EmailRulesFollowTheAccount)
{
    // A preset search sends "user_email" even when empty; a pack's list only when set.
    EXPECT_EQ (sent ([] (API_Adaptor& a) { a.searchPresets ({}); }, "presets/get_presets/").at (0).fieldNames().contains ("user_email"), true);
    EXPECT_EQ (sent ([] (API_Adaptor& a) { a.requestPackPresets (1); }, "presets/get_presets/").at (0).fieldNames().contains ("user_email"), false);

    // The placeholder address is never sent for a preset record.
    logIn (-1, placeholderUserEmailText);
    EXPECT_EQ (sent ([] (API_Adaptor& a) { a.getPresetById (3, true); }, "presets/get_preset/").at (0).fieldNames(),
               juce::StringArray ({ "preset_id" }));
    EXPECT_EQ (sent ([] (API_Adaptor& a) { a.searchPresets ({}); }, "presets/get_presets/").at (0).field ("user_email"),
               placeholderUserEmailText);
}

TEST_F (ApiStore, ClipFileNamesLoseCharactersOutsideTheKeptSet)
{
    const auto got = sent ([] (API_Adaptor& a) { a.requestClipInfoByFilename ("Kick & Snare #2_p.wav", false, {}); }, "clip/get_audio_info/");
    ASSERT_EQ (got.size(), 1u);
    // "&" and "#" are removed without a replacement, so the spaces around "&" both stay and leave
    // a double space. Underscore and dot are kept.
    EXPECT_EQ (got[0].field ("filename"), "Kick  Snare 2_p.wav");

    API_Adaptor client;
    // An empty file name cannot identify a clip and gives an invalid tree.
    EXPECT_FALSE (client.requestClipInfoByFilename ({}, true, {}).isValid());
}

TEST_F (ApiStore, PurchasesReportTheirOutcome)
{
    // "pack" picks the call and its endpoint, "result" is the expected return value, and a null
    // message means that the user must be shown nothing.
    struct Case { const char* what; const char* answer; bool pack; bool result; const char* message; };
    // "Already Owned" is treated differently by kind: a preset counts as bought and stays silent,
    // while a pack returns false and shows the text.
    const Case cases[] = {
        { "bought", R"({"balance": 12.5})", false, true, "Purchase Complete!" },
        { "preset already owned", R"({"error_message": "Already Owned"})", false, true, nullptr },
        { "pack already owned", R"({"error_message": "Already Owned"})", true, false, "Already Owned" },
        { "refused", R"({"error_message": "No credit"})", false, false, "No credit" },
        { "not json", "<html>", true, false, "Purchase Failed!" },
        // A balance out of range completes the purchase but is not kept.
        { "bought, with a balance out of range", R"({"balance": 1e308})", false, true, "Purchase Complete!" },
    };

    logIn (7, "user@example.com");
    for (const auto& c : cases)
    {
        service->answer (c.pack ? "presets/purchase_pack/" : "presets/purchase/", c.answer);
        API_Adaptor client;
        // Messages pile up over the cases, so a silent case is recognised by an unchanged count
        // and the others by the last entry.
        const auto before = shownMessages().size();
        EXPECT_EQ (c.pack ? client.purchasePack (3) : client.purchasePreset (3), c.result) << c.what;
        const auto shown = shownMessages();
        if (c.message == nullptr)
            EXPECT_EQ (shown.size(), before) << c.what;
        else
            EXPECT_EQ (shown[shown.size() - 1], c.message) << c.what;
    }
    // The balance is still the 12.5 of the first case: 1e308 is far above the largest float, about
    // 3.4e38, and must not replace it.
    EXPECT_FLOAT_EQ ((float) apiUserData["balance"], 12.5f);
}

TEST_F (ApiStore, NothingIsBoughtOrUploadedWhileLoggedOut)
{
    // The clip exists, so its upload is refused for the missing login and not for a missing file.
    const auto clip = makeFile ("a.wav", "RIFF");
    API_Adaptor client;
    EXPECT_FALSE (client.purchasePreset (1));
    EXPECT_FALSE (client.purchasePack (1));
    client.purchaseClip (1);
    EXPECT_FALSE (client.uploadClip (clip, "P", true).isValid());
    EXPECT_EQ (shownMessages(), juce::StringArray ({ "Not Logged In!", "Not Logged In!", "Not Logged In!" }));
    // All four calls must stop before the network; a message alone would not prove that.
    EXPECT_TRUE (service->received().empty());
}

TEST_F (ApiStore, PresetUploadSendsTheRecordItsAssetAndTheFile)
{
    logIn (7, "user@example.com");
    const auto file = makeFile ("Lead.fx", "<preset/>");
    // Three of these properties must not be sent: "State" and "owned" by their names, and "pack"
    // because it is empty.
    juce::ValueTree info ("meta");
    info.setProperty ("name", "Lead", nullptr);
    info.setProperty ("State", "big", nullptr);
    info.setProperty ("owned", 1, nullptr);
    info.setProperty ("pack", "", nullptr);
    info.setProperty ("version", "9.37", nullptr);
    // The asset is a child tree; its id travels as the flat field "asset_id", after the record's
    // own properties and before the address.
    info.appendChild (juce::ValueTree ("asset").setProperty ("id", 42, nullptr), nullptr);

    service->answer ("presets/upload_preset/", R"({"id": 99})");
    API_Adaptor client;
    const auto answer = client.uploadPreset (info, file, true);
    EXPECT_EQ ((int) answer.tree["id"], 99);

    const auto got = service->receivedAt ("presets/upload_preset/");
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].fieldNames(), juce::StringArray ({ "name", "version", "asset_id", "user_email" }));
    EXPECT_EQ (got[0].field ("asset_id"), "42");
    ASSERT_EQ (got[0].files.size(), 1u);
    // A preset's type is the plain word "txt", where clips and images use a full content type.
    EXPECT_EQ (got[0].files[0], std::make_pair (juce::String ("preset_file"), juce::String ("txt")));
    EXPECT_EQ (got[0].fileContents.at ("preset_file"), "<preset/>");
}

TEST_F (ApiStore, ClipUploadsSendTheirFieldsAndRefuseMissingFiles)
{
    logIn (7, "user@example.com");
    const auto clip = makeFile ("my_loop.wav", "RIFF");
    service->answer ("clip/upload_audio/", R"({"id": 5})");

    API_Adaptor client;
    // The missing file is refused without a request, since the record below holds only the upload
    // that follows.
    EXPECT_FALSE (client.uploadClip (folders.userRoot().getChildFile ("none.wav"), {}, true).isValid());
    const auto answer = client.uploadClip (clip, "P", true);
    EXPECT_EQ ((int) answer["id"], 5);

    const auto got = service->receivedAt ("clip/upload_audio/");
    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].fieldNames(), juce::StringArray ({ "user_id", "title", "pack" }));
    // The title is made from the file name: the extension goes, the underscore becomes a space and
    // the words get capitals, so my_loop.wav gives "My Loop".
    EXPECT_EQ (got[0].field ("title"), "My Loop");
    EXPECT_EQ (got[0].files.at (0), std::make_pair (juce::String ("audio_file"), juce::String ("audio/wav")));

    const auto thumb = makeFile ("t.png", "png");
    const auto thumbs = sent ([&] (API_Adaptor& a) { a.setClipThumbnail (5, thumb, false); }, "clip/set_audio_thumbnail/");
    ASSERT_EQ (thumbs.size(), 1u);
    // The thumbnail request names only the clip; the account is not part of its fields.
    EXPECT_EQ (thumbs[0].fieldNames(), juce::StringArray ({ "id" }));
    EXPECT_EQ (thumbs[0].files.at (0), std::make_pair (juce::String ("thumb_file"), juce::String ("image/png")));
}

TEST_F (ApiStore, AClipDownloadFollowsTheAnswersLink)
{
    logIn (7, "user@example.com");
    service->answer ("media/Kick_1.wav", "RIFFkick");
    // The answer offers both links, so the test can tell which one was followed.
    service->answer ("clip/get_audio_info/",
                     R"({"preview_link": ")" + url ("media/preview.mp3") + R"(", "download_link": ")" + url ("media/Kick_1.wav") + R"("})");

    API_Adaptor client;
    client.downloadClip (5, {}, true);
    // The underscore of Kick_1.wav becomes a space in the saved name.
    const auto target = userDownloadsFolder().getChildFile ("Kick 1.wav");
    // The download starts only after the info answer has arrived, so the file is polled for by its
    // content.
    ASSERT_TRUE (pollUntil ([&] { return target.loadFileAsString() == "RIFFkick"; }));
    EXPECT_TRUE (service->receivedAt ("media/preview.mp3").empty());
    // The answer that gave the link is not cached.
    EXPECT_EQ (client.findResponseFor (juce::URL (url ("clip/get_audio_info/"))).arrivalTime, 0u);
}

TEST_F (ApiStore, AHostileLinkIsNotFollowed)
{
    // The file really exists and could be read, so its absence from the downloads folder is not
    // due to a broken link.
    const auto secret = makeFile ("secret.txt", "secret");
    service->answer ("clip/get_audio_info/", R"({"download_link": ")" + juce::URL (secret).toString (false) + R"("})");

    API_Adaptor client;
    client.downloadClip (5, {}, false);
    // Nothing is expected to happen, so there is no event to wait for; the loop runs for a fixed
    // time to let a wrongly started download show itself.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_FALSE (client.isDownloading ({}));
    EXPECT_FALSE (userDownloadsFolder().getChildFile ("secret.txt").exists());
}

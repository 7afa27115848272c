/*
 * Tests how the library asks the service for clips and packs, files the answers and installs
 * downloaded archives. Some tests let the library send real requests to the fixture's test service
 * and then count what arrived there. Others skip the network: they place an answer in the client's
 * store and send its change message, and the library decides from the request's address what to do
 * with it. Answers are handled later on the message loop, so the tests poll for the outcome. A
 * downloaded archive takes the same route and then moves on to an install thread.
 */
#include <gtest/gtest.h>

#include "services/LibraryManager.h"
#include "services/LibraryTestSupport.h"
#include "services/OnlineTestSupport.h"
#include "services/PackInstallThread.h"
#include "services/ZipBomb.h"

#include <atomic>

using namespace kova::test;

namespace
{
class LibraryOnlineTest : public OnlineTest
{
protected:
    // What reached `path` once the library's client has sent all it queued.
    std::vector<StandInService::Received> sentAt (LibraryManager& manager, const juce::String& path)
    {
        // Without this wait a request could still be queued, and a check that nothing was sent
        // would pass too early.
        waitUntilIdle (manager.getApi());
        return service->receivedAt (path);
    }

    // Hands the library an answer as its client would, and lets it be handled.
    static void deliver (LibraryManager& manager, const juce::URL& request, const juce::String& text)
    {
        // The answer must be stored before the message goes out, since the handler looks for it in
        // the store. The message is asynchronous, so nothing has been handled yet when this
        // returns.
        manager.getApi().storeResponse (request, text);
        manager.getApi().sendChangeMessage();
    }
};
} // namespace

TEST_F (LibraryOnlineTest, ClipInfoIsAskedForOnceAndStoredFromTheAnswer)
{
    service->answer ("clip/get_audio_info/", R"({"id": 42, "title": "Rain", "owned": 1})");
    LibraryManager manager;
    ASSERT_TRUE (waitUntilSettled (manager));

    // An id of -1 must lead neither to a record nor to a request.
    EXPECT_FALSE (manager.getClipInfo (-1).isValid());
    EXPECT_TRUE (sentAt (manager, "clip/get_audio_info/").empty());

    // The first call returns at once with nothing and only starts the request. The poll then looks
    // at the samples directly, so the waiting itself cannot ask again.
    EXPECT_FALSE (manager.getClipInfo (42).isValid());
    ASSERT_TRUE (pollUntil ([&] { return manager.getSamples().getChildWithProperty ("id", 42).isValid(); }));

    const auto record = manager.getClipInfo (42);
    EXPECT_EQ (record.getType().toString(), "sample");
    EXPECT_EQ (record["title"].toString(), "Rain");
    EXPECT_TRUE (manager.isClipOwned (42));
    const auto sent = sentAt (manager, "clip/get_audio_info/");
    // Two calls for id 42, one before and one after the answer, but a single request.
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].field ("id"), "42");
}

TEST_F (LibraryOnlineTest, AudioPackByNameIsKeptOnlyOnceLoadedAndAskedForOnce)
{
    LibraryManager manager (false);

    // Before the cache is read the record is handed out but not added to the catalogue. The name
    // is made readable, with underscores turned into spaces and words capitalised, while the
    // request carries it as it was given.
    const auto early = manager.getAudioPackByName ("deep_bass");
    EXPECT_EQ (early["name"].toString(), "Deep Bass");
    EXPECT_EQ (manager.getAudioPacks().getNumChildren(), 0);
    auto sent = sentAt (manager, "clip/get_pack_info/");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].field ("name"), "deep_bass");

    manager.startThreads();
    ASSERT_TRUE (waitUntilSettled (manager));
    // The early record was not kept, so this call makes a new one and asks a second time.
    const auto kept = manager.getAudioPackByName ("deep_bass");
    ASSERT_EQ (manager.getAudioPacks().getNumChildren(), 1);
    EXPECT_EQ (manager.getAudioPacks().getChild (0), kept);
    // Both spellings must lead to the very same record, as equality of ValueTrees means shared
    // data.
    EXPECT_EQ (manager.getAudioPackByName ("Deep Bass"), kept);
    EXPECT_EQ (manager.getAudioPackByName ("deep_bass"), kept);
    // Four lookups but two requests: one from before loading and one for the record that was kept.
    EXPECT_EQ (sentAt (manager, "clip/get_pack_info/").size(), 2u);
}

TEST_F (LibraryOnlineTest, PackByIdAsksOnceAndNeverForMinusOne)
{
    LibraryManager manager (false);

    EXPECT_FALSE (manager.getPackById ("Kova", -1).isValid());
    EXPECT_TRUE (sentAt (manager, "presets/get_pack/").empty());

    // Kept even before the cache was read.
    const auto record = manager.getPackById ("Kova", 12);
    EXPECT_EQ ((int) record["id"], 12);
    EXPECT_EQ (manager.getPacks().getChildWithName ("Kova").getNumChildren(), 1);
    // The second call finds the record made by the first, although no answer has filled it in.
    EXPECT_EQ (manager.getPackById ("Kova", 12), record);
    const auto sent = sentAt (manager, "presets/get_pack/");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].field ("id"), "12");

    // The audio packs ask their own endpoint, once per run as well.
    manager.startThreads();
    ASSERT_TRUE (waitUntilSettled (manager));
    // With the clip processor's name the lookup goes to the audio packs, so the next line asks for
    // the same record and must not send a second request.
    manager.getPackById (LibraryManager::clipProcessorName, 5);
    manager.getAudioPackById (5);
    EXPECT_EQ (sentAt (manager, "clip/get_pack_info/").size(), 1u);
}

TEST_F (LibraryOnlineTest, PackRecordsByNameAskTheServiceForTheProcessor)
{
    LibraryManager manager;
    ASSERT_TRUE (waitUntilSettled (manager));

    const auto record = manager.getPackRecord ("Kova", "night_drive");
    EXPECT_EQ (record["name"].toString(), "Night Drive");
    // The record was stored under its readable name, so this spelling finds it without asking
    // again.
    EXPECT_EQ (manager.getPackRecord ("Kova", "Night Drive"), record);
    const auto sent = sentAt (manager, "presets/get_pack/");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].field ("product_name"), "Kova");
    EXPECT_EQ (sent[0].field ("pack_name"), "night_drive");
}

TEST_F (LibraryOnlineTest, AnswersAreFiledByTheirEndpoint)
{
    // The product becomes a parameter of the request when it is not null. The filed function
    // checks the catalogue afterwards, and announced tells whether listeners must have heard of a
    // change.
    struct Case
    {
        const char* what;
        const char* path;
        const char* product;
        const char* answer;
        std::function<bool (LibraryManager&)> filed;
        bool announced = true;
    };
    // A processor without packs gives 0, because a missing child is an invalid tree that has no
    // children.
    const auto packCount = [] (LibraryManager& m, const char* processor) { return m.getPacks().getChildWithName (processor).getNumChildren(); };

    // A preset pack names its processor in the answer, while a pack list relies on the product in
    // the request. Without that name nothing is filed. Search results are announced but enter
    // neither the samples nor the audio packs.
    const Case cases[] = {
        { "clip pack", "clip/get_pack_info/", nullptr, R"({"id": 7, "name": "Loops"})",
          [] (LibraryManager& m) { return m.getAudioPacks().getChildWithProperty ("id", 7).isValid(); } },
        { "preset pack", "presets/get_pack/", nullptr, R"({"id": 8, "name": "Deep", "plugin": "Kova"})",
          [=] (LibraryManager& m) { return packCount (m, "Kova") == 1; } },
        { "preset pack without processor", "presets/get_pack/", nullptr, R"({"id": 8, "name": "Deep"})",
          [] (LibraryManager& m) { return m.getPacks().getNumChildren() == 0; } },
        { "clip", "clip/get_audio_info/", nullptr, R"({"id": 9, "title": "Hit"})",
          [] (LibraryManager& m) { return m.getSamples().getChildWithProperty ("id", 9)["title"].toString() == "Hit"; } },
        { "pack list", "presets/list_packs/", "Kova", R"({"packs": [{"id": 1, "name": "A"}, {"id": 2, "name": "B"}]})",
          [=] (LibraryManager& m) { return packCount (m, "Kova") == 2; } },
        { "pack list without product", "presets/list_packs/", nullptr, R"({"packs": [{"id": 1, "name": "A"}]})",
          [] (LibraryManager& m) { return m.getPacks().getNumChildren() == 0; }, false },
        { "search results", "audioclip/search_audio/", nullptr, R"({"id": 3, "name": "X"})",
          [] (LibraryManager& m) { return ! m.getSamples().getChildWithProperty ("id", 3).isValid()
                                         && ! m.getAudioPacks().getChildWithProperty ("id", 3).isValid(); } },
    };

    for (const auto& c : cases)
    {
        ScopedDataFolders caseFolders;
        // No reader or scanner: every change message comes from the answers.
        LibraryManager manager (false);
        struct Listener : juce::ChangeListener
        {
            void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
            int changes = 0;
        } listener;
        manager.addChangeListener (&listener);

        auto request = API_Adaptor::endpoint (c.path);
        if (c.product != nullptr)
            request = request.withParameter ("product", c.product);
        // Stored without a change message, so that it is handled together with the mark that is
        // delivered below.
        manager.getApi().storeResponse (request, c.answer);

        // A newer answer of another endpoint, handled first: once it is filed
        // the whole batch has been handled.
        const bool markIsClip = juce::String (c.path) != "clip/get_audio_info/";
        const auto markPath = markIsClip ? "clip/get_audio_info/" : "clip/get_pack_info/";
        const auto markFiled = [&] { return (markIsClip ? manager.getSamples() : manager.getAudioPacks()).getChildWithProperty ("id", 999).isValid(); };
        deliver (manager, API_Adaptor::endpoint (markPath), R"({"id": 999, "name": "Mark"})");
        ASSERT_TRUE (pollUntil (markFiled)) << c.what;

        EXPECT_TRUE (c.filed (manager)) << c.what;
        // Listeners are called asynchronously, so messages still waiting are delivered before the
        // changes are counted.
        manager.dispatchPendingMessages();
        // The case that expects no announcement is marked with a clip, so filing that mark must
        // not announce anything either.
        EXPECT_EQ (listener.changes > 0, c.announced) << c.what;
        manager.removeChangeListener (&listener);
    }
}

TEST_F (LibraryOnlineTest, AClipPurchaseMarksTheClipOwned)
{
    LibraryManager manager;
    ASSERT_TRUE (waitUntilSettled (manager));
    // The record has an id but no "owned" property, which counts as not owned.
    manager.storeSampleInfo (juce::ValueTree ("response").setProperty ("id", 9, nullptr));
    ASSERT_FALSE (manager.isClipOwned (9));

    deliver (manager, API_Adaptor::endpoint ("clip/purchase/").withParameter ("clip_id", "9"), R"({"clip_id": 9})");
    EXPECT_TRUE (pollUntil ([&] { return manager.isClipOwned (9); }));
}

TEST_F (LibraryOnlineTest, ADownloadedArchiveIsInstalledAllOrNothingAndDeleted)
{
    struct Case
    {
        const char* what;
        juce::StringArray entries;
        bool installs;
    };
    // The first archive also has entries outside Presets; it installs without them. In the second
    // a single path that climbs out of the folder rejects the whole archive, so even its valid
    // Low.fx must not appear.
    const Case cases[] = {
        { "pack", { "Presets/Kova/Deep/Low.fx", "Settings/user", "plugins.xml" }, true },
        { "escaping pack", { "Presets/Kova/Deep/Low.fx", "../Low.fx" }, false },
    };

    for (const auto& c : cases)
    {
        ScopedDataFolders caseFolders;
        LibraryManager manager;
        ASSERT_TRUE (waitUntilSettled (manager));
        // Earlier messages stay in the list, so each case compares against the count it started
        // with.
        const int messagesBefore = shownMessages().size();

        const auto archive = userDownloadsFolder().getChildFile ("Deep.zip");
        ASSERT_TRUE (archive.getParentDirectory().createDirectory());
        {
            // The scope closes the stream, so the archive is complete on disk before it is
            // delivered.
            juce::ZipFile::Builder builder;
            // The builder takes ownership of the stream. The stream has to copy the bytes, because
            // the temporary block is gone by the time the archive is written.
            for (const auto& name : c.entries)
                builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock ("data", 4), true), 0, name, juce::Time::getCurrentTime());
            juce::FileOutputStream out (archive);
            ASSERT_TRUE (builder.writeToStream (out, nullptr));
        }

        // A finished download is filed under the address of the local file, with its full path as
        // the text.
        deliver (manager, juce::URL (archive), archive.getFullPathName());
        // The archive is deleted after a failed install as well as a successful one, so its
        // disappearance marks the end in both cases.
        ASSERT_TRUE (pollUntil ([&] { return ! archive.exists(); })) << c.what;

        EXPECT_EQ (userPresetsFolder().getChildFile ("Kova/Deep/Low.fx").existsAsFile(), c.installs) << c.what;
        EXPECT_FALSE (settingsFolder().getChildFile ("user").exists()) << c.what;
        EXPECT_FALSE (userDataFolder().getChildFile ("plugins.xml").exists()) << c.what;
        // This is where "../Low.fx" would land if it were unpacked relative to the data folder.
        EXPECT_FALSE (userDataFolder().getParentDirectory().getChildFile ("Low.fx").exists()) << c.what;
        const auto shown = shownMessages();
        ASSERT_EQ (shown.size(), messagesBefore + 1) << c.what;
        EXPECT_EQ (shown[messagesBefore], c.installs ? "New Presets Installed" : "Install Failed") << c.what;
        // The answer must be gone from the client's store, or the next change message would find
        // the archive again.
        EXPECT_TRUE (manager.getApi().findResponseFor (juce::URL (archive)).text.isEmpty()) << c.what;
    }
}

// The install runs on its own thread: the message thread only hands the
// archive over. A bomb is stopped while it inflates and installs nothing.
TEST_F (LibraryOnlineTest, ArchivesInstallOffTheMessageThreadAndABombInstallsNothing)
{
    LibraryManager manager;
    ASSERT_TRUE (waitUntilSettled (manager));
    auto& installer = manager.getPackInstaller();
    // The callback counts on the install thread while the test reads here, hence the atomics.
    std::atomic<int> onMessageThread { 0 }, installs { 0 };
    // The library's own callback is saved before it is replaced and is called at the end of the
    // new one, so its normal handling still takes place. The swap comes before the first delivery,
    // when no install can be running.
    const auto report = installer.onInstalled;
    installer.onInstalled = [&, report] (const juce::File& archive, bool installed, const juce::String& why)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            ++onMessageThread;
        ++installs;
        report (archive, installed, why);
    };
    ASSERT_TRUE (userDownloadsFolder().createDirectory());

    // The entry inflates to 32 << 20 = 33554432 bytes but states only 1024, so the stated size
    // alone would not reveal it.
    const auto bomb = kova::test::makeZipBomb (userDownloadsFolder().getChildFile ("Bomb.zip"), "Presets/Kova/Bomb/b.fx", 32 << 20, 1024);
    const int messagesBefore = shownMessages().size();
    deliver (manager, juce::URL (bomb), bomb.getFullPathName());
    // Both conditions are needed: the checks below look at folders that the installer may still be
    // working on after the archive has gone.
    ASSERT_TRUE (pollUntil ([&] { return ! bomb.exists() && ! manager.isInstallingPack(); }));
    ASSERT_EQ (shownMessages().size(), messagesBefore + 1);
    EXPECT_EQ (shownMessages()[messagesBefore], "Install Failed: Presets/Kova/Bomb/b.fx unpacks to more than its stated 1024 bytes");
    EXPECT_FALSE (userPresetsFolder().getChildFile ("Kova/Bomb").exists());
    // Nothing half unpacked may stay behind after the failure.
    EXPECT_FALSE (userDataFolder().getChildFile ("Staging").exists());

    // Comes from the same helper, but the stated and the real size agree at 1048576 bytes, so it
    // must install. It also shows that the installer goes on working after a failure.
    const auto good = kova::test::makeZipBomb (userDownloadsFolder().getChildFile ("Good.zip"), "Presets/Kova/Good/g.fx", 1 << 20, 1 << 20);
    deliver (manager, juce::URL (good), good.getFullPathName());
    ASSERT_TRUE (pollUntil ([&] { return ! good.exists() && ! manager.isInstallingPack(); }));
    EXPECT_EQ (shownMessages()[shownMessages().size() - 1], "New Presets Installed");
    EXPECT_EQ (userPresetsFolder().getChildFile ("Kova/Good/g.fx").getSize(), 1 << 20);
    EXPECT_FLOAT_EQ (manager.getPackInstallProgress(), 1.0f);
    // The failed install reports through the callback too. Without this count, the zero in the
    // next check could also mean that the callback never ran.
    EXPECT_EQ (installs.load(), 2);
    EXPECT_EQ (onMessageThread.load(), 0);
}

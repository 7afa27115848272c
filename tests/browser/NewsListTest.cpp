#include "services/OnlineTestSupport.h"

#include "browser/AccountPagesSupport.h"
#include "browser/NewsList.h"
#include "services/DownloadCache.h"
#include "services/KovaConstants.h"
#include "services/LibraryManager.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "ui/ImageBox.h"
#include "ui/StyledFrame.h"

using namespace kova::test;

namespace
{
// Entry names are written unchanged, so a test can build archives whose names climb out with ".."
// or start at the root.
juce::MemoryBlock zipOf (const juce::StringArray& names)
{
    juce::ZipFile::Builder builder;
    // The builder owns each stream and reads it only in writeToStream, so the stream must keep its
    // own copy of the temporary block (the true). Level 0 stores the nine bytes uncompressed.
    for (const auto& name : names)
        builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock ("<preset/>", 9), true), 0, name,
                          juce::Time::getCurrentTime());
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

// Page openings are recorded in a list here, so a test can check them without a browser starting.
class NewsListTest : public OnlineTest
{
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();
        shared = getSharedData();
        // Returning true reports the page as opened. The lambda captures this fixture, so TearDown
        // has to remove it again.
        shared->openWebPage = [this] (const juce::URL& url) { opened.add (url.toString (true)); return true; };
    }

    void TearDown() override
    {
        // googletest runs TearDown even after a failed SetUp, so the pointer may still be null.
        if (shared != nullptr)
        {
            // Transfers finish first, while the opener is still in place. The opener is then
            // cleared because another holder of the shared data could outlive this fixture and
            // call into a dead object.
            waitForDownloads (shared->getLibraryManager().getApi());
            shared->openWebPage = nullptr;
        }
        // The fixture's hold on the shared data ends before the base class takes its environment
        // down.
        shared.reset();
        OnlineTest::TearDown();
    }

    // A list that has received its answer from the stand-in service.
    std::unique_ptr<NewsList> listWithNews (const juce::String& body)
    {
        // The answer is in place before the list exists, since the constructor already asks for
        // the news.
        service->answer ("marketing/get_news/", body);
        auto list = std::make_unique<NewsList>();
        EXPECT_TRUE (service->waitForRequests ("marketing/get_news/", 1));
        // An idle adaptor has its answer, but the list takes it up on the message thread, hence
        // the short run of the message loop afterwards.
        EXPECT_TRUE (waitUntilIdle (list->getAdaptor()));
        runMessageLoop (50);
        return list;
    }

    // Skips the network: the text is stored as the answer to the news request and the list is
    // notified directly, so its items are current on return. The address needs the same OS
    // parameter the list itself sends.
    static void deliver (NewsList& list, const juce::String& text)
    {
        list.getAdaptor().storeResponse (API_Adaptor::endpoint ("marketing/get_news/").withParameter ("OS", "Windows"), text);
        list.changeListenerCallback (&list.getAdaptor());
    }

    // Calls the handler directly, so the click takes effect before returning and needs no window
    // or mouse event.
    static void click (NewsList::NewsItem& item)
    {
        juce::Image image (juce::Image::ARGB, 10, 10, true);
        juce::Graphics g (image);
        item.paint (g); // the button takes the action's caption while painting
        item.buttonClicked (&item.getActionButton());
    }

    std::shared_ptr<MySharedData> shared;
    // Addresses in the order they were opened, query parameters included.
    juce::StringArray opened;
};
} // namespace

TEST_F (NewsListTest, AsksForTheNewsOnceAndShowsOneItemPerEntryInOrder)
{
    auto list = listWithNews (jsonArray ({ newsEntry ("Pack One", "First", "", "Open", "https://example.com/1"),
                                           newsEntry ("Pack Two", "Second", "", "", ""),
                                           newsEntry ("Pack Three", "Third", "", "Get", "https://example.com/3") }));

    // Exactly one request shows that neither the answer nor the list's update triggers a second
    // one.
    const auto sent = service->receivedAt ("marketing/get_news/");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].field ("OS"), "Windows");

    ASSERT_EQ (list->getNumItems(), 3);
    EXPECT_EQ (list->getItem (0)->getEntry()["headline"].toString(), "Pack One");
    EXPECT_EQ (list->getItem (2)->getEntry()["body"].toString(), "Third");

    // A new list is 0 x 0 until laid out; 390 wide, items are 40 % of the width less 2.
    list->setSize (390, 10);
    // Worked for 390: 40 % is 156, less 2 gives 154 high. Tops step by 156 (2, 158, 314), and the
    // last item ends at 468, which with 4 pixels below makes the list 472 high.
    for (int i = 0; i < 3; ++i)
    {
        const auto bounds = list->getItem (i)->getBounds();
        EXPECT_EQ (bounds, juce::Rectangle<int> (2, std::vector<int> { 2, 158, 314 }[(size_t) i], 376, 154)) << i;
    }
    EXPECT_EQ (list->getHeight(), 472);
    // It only grows.
    list->setSize (390, 900);
    // 900 is more than the 472 the items need, so the given height stays.
    EXPECT_EQ (list->getHeight(), 900);

    // The button shows only for an entry with an action, with its caption.
    for (int i = 0; i < 3; ++i)
    {
        auto& item = *list->getItem (i);
        // Rendering comes before the checks because the button is brought up to date while the
        // item paints.
        render (item);
        EXPECT_EQ (item.getActionButton().isVisible(), i != 1) << i;
        // At 376 x 154 the button starts at 266, 124, leaving 10 pixels to its right and 5 below.
        EXPECT_EQ (item.getActionButton().getBounds(), juce::Rectangle<int> (376 - 110, 154 - 30, 100, 25)) << i;
        // The picture is a square of the item height less 8 pixels on both sides: 154 - 16 = 138.
        EXPECT_EQ (item.getPicture().getBounds(), juce::Rectangle<int> (8, 8, 138, 138)) << i;
    }
    EXPECT_EQ (list->getItem (2)->getActionButton().getButtonText(), "Get");
}

TEST_F (NewsListTest, HostileArchiveStaysInsideItsTargetAndScriptLinksAreRefused)
{
    const auto good = zipOf ({ "Presets/Kova/News Pack/Bright.fx" });
    // One harmless entry sits among three that point elsewhere. If Dark.fx appeared later, the
    // archive would have been unpacked in part instead of refused whole.
    const auto hostile = zipOf ({ "Presets/Kova/News Pack/Dark.fx", "../../escaped.fx", "Presets/../../../outside.fx",
                                  "/tmp/absolute.fx" });
    StandInService::Route route;
    route.path = "packs/hostile.zip";
    route.bytes = hostile;
    route.contentType = "application/zip";
    service->setRoute (route);
    route.path = "packs/good.zip";
    route.bytes = good;
    service->setRoute (route);

    // The order matters to the checks below: item 0 is the bad archive, 1 and 2 are not web pages,
    // 3 and 4 are packs from another host, 5 is the good pack and 6 a page. "Disguised" puts the
    // service's host before the @, where it is only user information; the real host follows it.
    auto list = listWithNews (jsonArray ({
        newsEntry ("Hostile", "", "", "Get", url ("packs/hostile.zip")),
        newsEntry ("Script", "", "", "Open", "javascript:alert(document.cookie)"),
        newsEntry ("File", "", "", "Open", "file:///etc/passwd"),
        newsEntry ("Elsewhere", "", "", "Get", "https://untrusted.example/packs/x.zip"),
        newsEntry ("Disguised", "", "", "Get", "https://" + API_Adaptor::hostOf (juce::URL (url (""))) + "@untrusted.example/x.zip"),
        newsEntry ("Good", "", "", "Get", url ("packs/good.zip")),
        newsEntry ("Page", "", "", "Read", "https://example.com/news/today") }));
    ASSERT_EQ (list->getNumItems(), 7);
    auto& library = shared->getLibraryManager();

    // The hostile archive is fetched, refused whole, and deleted.
    const int before = shownMessages().size();
    click (*list->getItem (0));
    // Download and unpacking run in the background, so the message is polled for, and the count
    // taken before the click gives its index.
    ASSERT_TRUE (pollUntil ([&] { return shownMessages().size() > before; }));
    EXPECT_EQ (shownMessages()[before], "Install Failed");
    const auto root = folders.userRoot();
    // Searches the whole user root, not just the presets, to catch entries that landed beside
    // them. It has to run before the good pack is installed, whose Bright.fx would match too.
    for (const auto& file : root.findChildFiles (juce::File::findFiles, true, "*.fx"))
        ADD_FAILURE() << "unpacked: " << file.getFullPathName();
    EXPECT_FALSE (juce::File ("/tmp/absolute.fx").exists());

    // Links that are not web pages, and packs from elsewhere, go nowhere.
    for (int i = 1; i <= 4; ++i)
    {
        const int shownBefore = shownMessages().size();
        click (*list->getItem (i));
        // No waiting here: the refusal is shown within the click itself, exactly one message for
        // each.
        ASSERT_EQ (shownMessages().size(), shownBefore + 1) << i;
        EXPECT_EQ (shownMessages()[shownBefore], i <= 2 ? "This link cannot be opened." : "This download is not from a trusted address.") << i;
    }
    EXPECT_TRUE (opened.isEmpty()) << opened.joinIntoString (" ");
    EXPECT_TRUE (waitForDownloads (library.getApi()));
    // Counted once the transfers are over, so a late second fetch would show up.
    EXPECT_EQ (service->receivedAt ("packs/hostile.zip").size(), 1u);

    // A good pack from the service's host installs into the presets.
    const int beforeGood = shownMessages().size();
    click (*list->getItem (5));
    ASSERT_TRUE (pollUntil ([&] { return shownMessages().size() > beforeGood; }));
    EXPECT_EQ (shownMessages()[beforeGood], "New Presets Installed");
    // The archive's leading "Presets" folder maps onto the user's presets folder, so only
    // "Kova/News Pack/Bright.fx" is left of the path.
    EXPECT_TRUE (userPresetsFolder().getChildFile ("Kova/News Pack/Bright.fx").existsAsFile());
    EXPECT_FALSE (userPresetsFolder().getChildFile ("Kova/News Pack/Dark.fx").exists());

    // A web page opens through the opener, unchanged.
    click (*list->getItem (6));
    // The recorder was empty before this click, so equality also proves a single opening.
    EXPECT_EQ (opened, juce::StringArray ("https://example.com/news/today"));
}

TEST_F (NewsListTest, PacksComeOnlyFromTrustedHostsWithinTheDownloadCap)
{
    juce::ValueTree settings ("Kova");
    const auto serviceHost = API_Adaptor::hostOf (juce::URL (url ("")));
    struct Case { juce::String address, hosts; bool trusted; };
    const Case cases[] = {
        { url ("packs/a.zip"), "", true },
        { "https://packs.quillon.example/a.zip", "", false },
        { "https://packs.quillon.example/a.zip", "cdn.example, packs.quillon.example", true },
        { "https://PACKS.quillon.example/a.zip", "packs.quillon.example", true },
        { "http://packs.quillon.example/a.zip", "packs.quillon.example", false },
        { "ftp://packs.quillon.example/a.zip", "packs.quillon.example", false },
        { "https://packs.quillon.example@evil.example/a.zip", "packs.quillon.example", false },
        { "https://evil.example/a.zip?packs.quillon.example", "packs.quillon.example", false },
        { "javascript:alert(1)//.zip", serviceHost, false },
        { "", "", false },
    };
    for (const auto& c : cases)
    {
        settings.setProperty (NewsList::archiveHostsKey, c.hosts, nullptr);
        EXPECT_EQ (NewsList::isTrustedArchiveAddress (juce::URL (c.address), settings), c.trusted) << c.address << " / " << c.hosts;
    }

    // A pack past the library's download cap is dropped, nothing installed.
    auto& api = shared->getLibraryManager().getApi();
    // The limits belong to the shared library manager's adaptor, so they are saved here and put
    // back after the download.
    const auto savedLimits = api.downloadLimits;
    api.downloadLimits.maxBytes = 512;
    juce::StringArray names;
    // Each name is at least 28 characters and a zip holds it twice, so the names alone take over
    // 2000 bytes, well past the cap of 512.
    for (int i = 0; i < 40; ++i)
        names.add ("Presets/Kova/Big/Preset " + juce::String (i) + ".fx");
    StandInService::Route route;
    route.path = "packs/big.zip";
    route.bytes = zipOf (names);
    ASSERT_GT (route.bytes.getSize(), 512u);
    service->setRoute (route);

    auto list = listWithNews (jsonArray ({ newsEntry ("Big", "", "", "Get", url ("packs/big.zip")) }));
    ASSERT_EQ (list->getNumItems(), 1);
    click (*list->getItem (0));
    // Seeing the request arrive proves the click started a download, so the missing presets are
    // due to the cap and not to a refused address.
    ASSERT_TRUE (service->waitForRequests ("packs/big.zip", 1));
    EXPECT_TRUE (waitForDownloads (api));
    // Gives an installation message the chance to arrive before its absence is checked.
    runMessageLoop (50);
    api.downloadLimits = savedLimits;
    EXPECT_FALSE (userPresetsFolder().getChildFile ("Kova/Big").exists());
    EXPECT_FALSE (shownMessages().contains ("New Presets Installed"));
}

TEST_F (NewsListTest, ZipEndingInCapitalsGoesToTheBrowser)
{
    auto list = std::make_unique<NewsList>();
    deliver (*list, jsonArray ({ newsEntry ("Caps", "", "", "Get", "https://example.com/Pack.ZIP") }));
    ASSERT_EQ (list->getNumItems(), 1);
    // This host is not the service's, so treating the link as a pack would have ended in a refusal
    // message. The recorded opening shows that only a lower-case ending counts as a pack.
    click (*list->getItem (0));
    EXPECT_EQ (opened, juce::StringArray ("https://example.com/Pack.ZIP"));
    EXPECT_EQ (shared->getLibraryManager().getApi().getNumTransfers(), 0);
}

TEST_F (NewsListTest, HostileAnswersNeitherCrashNorHang)
{
    auto list = std::make_unique<NewsList>();
    // Items take their height from the list's width, so without a width the height check below
    // would fail.
    list->setSize (390, 0);

    struct Case { const char* what; juce::String body; int items; };
    juce::StringArray many;
    for (int i = 0; i < 3000; ++i)
        many.add ("{\"headline\":\"" + juce::String (i) + "\"}");
    // One list takes all the answers in turn, so each case starts from the items of the one
    // before: "[]" must remove the item of "good", and the lone object at the end must remove a
    // full list. 1e999 lies beyond the largest double, about 1.8e308, and empties the whole
    // answer, while the same kind of words as text are kept.
    const Case cases[] = {
        { "good", jsonArray ({ newsEntry ("A", "B", "", "", "") }), 1 },
        { "no entries clears the list", "[]", 0 },
        { "garbage", "<html>502 Bad Gateway</html>", 0 },
        { "wrong types", "[{\"headline\":{\"x\":1},\"body\":[1,2],\"news_image\":42,\"action\":true,\"action_url\":null},"
                         "7, \"text\", [[[]]]]", 2 },
        { "numbers past any double are refused", "[{\"headline\":1e999,\"body\":-1e999,\"action\":\"NaN\"}]", 0 },
        { "a text that says NaN", "[{\"headline\":\"NaN\",\"body\":\"-Inf\",\"action\":\"NaN\",\"action_url\":\"NaN\"}]", 1 },
        { "a flood of entries", "[" + many.joinIntoString (",") + "]", NewsList::maxItems },
        { "not an array", "{\"headline\":\"x\"}", 0 },
    };
    for (const auto& c : cases)
    {
        deliver (*list, c.body);
        EXPECT_EQ (list->getNumItems(), c.items) << c.what;
        for (int i = 0; i < list->getNumItems(); ++i)
        {
            auto& item = *list->getItem (i);
            EXPECT_GT (item.getHeight(), 0) << c.what;
            render (item);
            if (item.getActionButton().isVisible())
                click (item);
        }
    }
    EXPECT_TRUE (opened.isEmpty());
    // An item takes up 390 / 2.5 = 156 pixels with its gap, so a full list stays within maxItems
    // times 156 plus a small margin.
    EXPECT_LE (list->getHeight(), (int) (NewsList::maxItems * 390 / 2.5) + 8);
}

TEST_F (NewsListTest, SlowOrHugeAnswersNeverHoldTheMessageThread)
{
    struct Case { const char* what; StandInService::Route route; };
    Case cases[2];
    cases[0].what = "slow";
    cases[0].route.path = "marketing/get_news/";
    cases[0].route.body = jsonArray ({ newsEntry ("Late", "", "", "", "") });
    // Longer than both limits below, 500 ms for building the list and 1000 ms for the timer, so
    // code that waited for the answer would fail them.
    cases[0].route.delaySeconds = 1.5;
    cases[1].what = "huge";
    cases[1].route.path = "marketing/get_news/";
    cases[1].route.floodBytes = 64 * 1024 * 1024;

    for (auto& c : cases)
    {
        service->reset();
        service->setRoute (c.route);
        // The counter is unsigned, so the difference stays right even if it wraps in between.
        const auto start = juce::Time::getMillisecondCounter();
        auto list = std::make_unique<NewsList>();
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 500u) << c.what;
        ASSERT_TRUE (service->waitForRequests ("marketing/get_news/", 1)) << c.what;

        // The message loop keeps turning while the answer is on its way.
        int turns = 0;
        // The timer can only fire while messages are handled, so one turn within the limit shows
        // the thread is free.
        juce::Timer::callAfterDelay (10, [&turns] { ++turns; });
        EXPECT_TRUE (runMessageLoopUntil ([&] { return turns == 1; }, 1000)) << c.what;

        EXPECT_TRUE (waitUntilIdle (list->getAdaptor())) << c.what;
        runMessageLoop (50);
        // The late answer still gives its item; the flood of 64 MiB gives none.
        EXPECT_EQ (list->getNumItems(), std::strcmp (c.what, "slow") == 0 ? 1 : 0) << c.what;
    }
}

// A list without news says why: while it waits, when the service cannot be
// reached (down, or no address at all) and when the service has no news.
TEST_F (NewsListTest, AnEmptyListSaysWhyItShowsNoNews)
{
    {
        service->setRoute ({ "marketing/get_news/", 200, "[]", true, 1.5 });
        NewsList waiting;
        // Read before the message loop runs, so the answer cannot have been taken up yet.
        EXPECT_EQ (waiting.getStatusText(), "Loading news...");
        ASSERT_TRUE (waitUntilIdle (waiting.getAdaptor()));
        runMessageLoop (50);
        EXPECT_EQ (waiting.getStatusText(), "No news right now") << "an answer without entries";
        EXPECT_EQ (waiting.getNumItems(), 0);
    }
    {
        takeServiceDown();
        NewsList offline;
        ASSERT_TRUE (waitUntilIdle (offline.getAdaptor()));
        // The adaptor can be idle before the list has heard of the failure, so the text itself is
        // waited for.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return offline.getStatusText() != "Loading news..."; }, 15000));
        EXPECT_EQ (offline.getStatusText(), "Could not reach the server");
    }
    {
        API_Adaptor::setServiceAddress ({});
        NewsList noAddress;
        // Nothing is waited for: the text is already there when the constructor returns.
        EXPECT_EQ (noAddress.getStatusText(), "Could not reach the server");
    }
    {
        // The address is set on the class, not on a list, so the blocks above affect this one
        // until it is restored.
        ASSERT_TRUE (API_Adaptor::setServiceAddress (service->baseAddress()));
        auto list = listWithNews (R"([{"headline":"Spring pack","body":"Forty new presets."}])");
        EXPECT_EQ (list->getNumItems(), 1);
        // With an item to show, the status text is empty.
        EXPECT_EQ (list->getStatusText(), juce::String());
    }
}

/*
 * Drives an UpdatePanel against a local test service and checks what a user would see: the rows,
 * their buttons, the status text and the files left in the updates folder. A test first records
 * installed versions in userData and puts files in the folder where it needs them, then gives the
 * service its answer and builds the panel, which asks for the versions by itself. Answers arrive
 * while the message loop runs, so the tests wait there on a condition, and they render the panel
 * before reading its rows. Opened pages land in a list instead of a browser.
 */
#include "services/OnlineTestSupport.h"

#include "browser/AccountPagesSupport.h"
#include "browser/UpdatePanel.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"

#include <map>

using namespace kova::test;

namespace
{
// The version travels as text, as in "9.40", while install() stores a number, so the panel has to
// compare the two forms.
juce::String product (const juce::String& name, const juce::String& version, const juce::String& download)
{
    return jsonObject ({ { "product", name }, { "version", version }, { "download", download } });
}

// Keeps the installed versions in userData, which is handed to the panels, and collects the
// addresses they open. The hooks it sets live outside the fixture but point back into the test, so
// TearDown has to undo them.
class UpdatePanelTest : public OnlineTest
{
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();
        shared = getSharedData();
        // Returning true reports the page as opened. The lambda captures the fixture and must not
        // outlive it.
        shared->openWebPage = [this] (const juce::URL& url) { opened.add (url.toString (true)); return true; };
        userData = juce::ValueTree ("userData");
    }

    void TearDown() override
    {
        // The hook is static, and the cleanup test fills it with a lambda over its own locals.
        // Left in place, a later test would call into variables that are gone.
        UpdatePanel::creationTimeOf = [] (const juce::File& file) { return file.getCreationTime(); };
        // Another owner may keep the shared data alive past the reset below, so the opener is
        // cleared explicitly.
        shared->openWebPage = nullptr;
        shared.reset();
        OnlineTest::TearDown();
    }

    // A panel that has its versions answer from the stand-in service.
    std::unique_ptr<UpdatePanel> panelWith (const juce::String& answer)
    {
        // Registered before the panel exists, because the panel starts asking as soon as it is
        // built.
        service->answer ("updates/get_all_current_versions/", answer);
        auto panel = std::make_unique<UpdatePanel> (userData);
        // EXPECT rather than ASSERT: gtest's ASSERT macros return without a value, which a
        // function returning a panel cannot do. After a timeout the test is marked failed but
        // still gets its panel.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return panel->getVersions().getNumChildren() > 0; }, 15000));
        render (*panel);
        return panel;
    }

    // The key is the product's reduced name and becomes the type of the record: "Tessel EQ" in an
    // answer is found under TesselEQ.
    void install (const juce::String& key, double version)
    {
        juce::ValueTree record (key);
        record.setProperty ("version", version, nullptr);
        userData.appendChild (record, nullptr);
    }

    std::shared_ptr<MySharedData> shared;
    juce::ValueTree userData;
    juce::StringArray opened;
};
} // namespace

TEST_F (UpdatePanelTest, AsksForTheVersionsAndShowsChecksUntilTheyArrive)
{
    service->setRoute ({ "updates/get_all_current_versions/", 200, "[]", true, 0.0 });
    UpdatePanel panel (userData);
    EXPECT_EQ (panel.getWidth(), 500);
    EXPECT_EQ (panel.getHeight(), 550);
    // Two requests from one panel show that the first, empty answer did not end the asking.
    ASSERT_TRUE (service->waitForRequests ("updates/get_all_current_versions/", 2));
    const auto sent = service->receivedAt ("updates/get_all_current_versions/");
    EXPECT_EQ (sent[0].field ("OS"), "Windows");
    // An empty list is no answer: it keeps asking, and builds no rows.
    EXPECT_EQ (panel.getNumRows(), 0);
    render (panel);
    EXPECT_EQ (panel.getNumRows(), 0);
}

TEST_F (UpdatePanelTest, TenProductsLayOutAtTheirHeight)
{
    juce::StringArray products;
    for (int i = 0; i < 10; ++i)
        products.add (product ("Product " + juce::String (i), "1.0", ""));
    auto panel = panelWith (jsonArray (products));

    ASSERT_EQ (panel->getNumRows(), 10);
    // A quarter of the width inside the margins: (500 - 40) * 0.25 = 115. Links are therefore 113
    // wide at x = 20 and buttons start at 3 * 115 + 20 = 365; row 9 sits at y = 34 + 198 = 232.
    const int column = (int) ((500 - 40) * 0.25f);
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (panel->getProductLink (i)->getBounds(), juce::Rectangle<int> (20, 34 + 22 * i, column - 2, 20)) << i;
        EXPECT_EQ (panel->getActionButton (i)->getBounds(), juce::Rectangle<int> (3 * column + 20, 34 + 22 * i, column - 2, 20)) << i;
        EXPECT_EQ (panel->getProductLink (i)->getButtonText(), "Product " + juce::String (i));
    }
    // At its own 550 it does not grow; at 200 it grows to 34 + 220 + 45.
    EXPECT_EQ (panel->getHeight(), 550);
    panel->setSize (500, 200);
    render (*panel);
    EXPECT_EQ (panel->getHeight(), 299);
    EXPECT_EQ (panel->getNumRows(), 10);
}

TEST_F (UpdatePanelTest, EachRowShowsItsActionForTheInstalledVersion)
{
    // The files must be there before the panel is built: a downloaded installer turns "Download"
    // into "Install" for Veyra, and one for an up-to-date product is deleted.
    updatesFolder().createDirectory();
    updatesFolder().getChildFile ("Kova Setup.exe").replaceWithText ("old");
    updatesFolder().getChildFile ("Veyra.exe").replaceWithText ("new");
    // The three records cover equal (9.37 and 9.37), older (9.37 and 9.40) and newer (2.0 and 1.5)
    // than the available version. Veyra and Lumiscope have no record, so they count as not
    // installed.
    install ("Kova", 9.37);
    install ("TesselEQ", 9.37);
    install ("RookHall", 2.0);

    auto panel = panelWith (jsonArray ({
        product ("Kova", "9.37", "https://dl.example/Kova%20Setup.exe"),
        product ("Tessel EQ", "9.40", "https://dl.example/Tessel.exe"),
        product ("Veyra", "1.2", "https://dl.example/Veyra.exe"),
        product ("Lumiscope", "1.0", ""),
        product ("Rook Hall!", "1.5", "https://dl.example/Rook.exe"),
    }));
    ASSERT_EQ (panel->getNumRows(), 5);

    // Entries are in the order of the answer, since the rows keep that order.
    struct Expected { const char* text; bool enabled; juce::uint32 colour; };
    const Expected expected[] = {
        { "Up To Date", false, 0xffd3d3d3 },
        { "Get Update", true, 0xff008000 },
        { "Install", true, 0xffffa500 },
        { "Download", true, 0xffffa500 },
        // Installed newer than available: left as it was made.
        { "Download", true, 0xffffa500 },
    };
    for (int i = 0; i < 5; ++i)
    {
        auto* button = panel->getActionButton (i);
        EXPECT_EQ (button->getButtonText(), expected[i].text) << i;
        EXPECT_EQ (button->isEnabled(), expected[i].enabled) << i;
        EXPECT_EQ (button->findColour (juce::TextButton::buttonColourId).getARGB(), expected[i].colour) << i;
        EXPECT_TRUE (button->getToggleState()) << i;
    }
    EXPECT_EQ (panel->getActionButton (1)->findColour (10020).getARGB(), 0xff9acd32u);

    // The up-to-date product's leftover installer went; the other stays.
    EXPECT_FALSE (updatesFolder().getChildFile ("Kova Setup.exe").exists());
    EXPECT_TRUE (updatesFolder().getChildFile ("Veyra.exe").existsAsFile());

    // Names lose blanks and punctuation for the page and for the lookup.
    EXPECT_EQ (panel->getProductLink (1)->getURL().toString (false), MySharedData::productsPageUrl + "/TesselEQ");
    EXPECT_EQ (panel->getProductLink (4)->getURL().toString (false), MySharedData::productsPageUrl + "/RookHall");
    // Letters, digits and the underscore stay; the blanks, the exclamation mark, the slash and the
    // accented letter go.
    EXPECT_EQ (UpdatePanel::reducedName ("Rook Hall! 2_x/é"), "RookHall2_x");
}

TEST_F (UpdatePanelTest, ActionButtonsOpenTheProductPageAndHideThePanel)
{
    install ("Kova", 9.37);
    auto panel = panelWith (jsonArray ({ product ("Kova", "9.37", ""), product ("Veyra", "1.0", "") }));
    panel->setVisible (true);

    // The disabled "Up To Date" does nothing.
    panel->getActionButton (0)->triggerClick();
    // triggerClick only posts the click, so the loop has to run before the absence of an opened
    // page means anything.
    runMessageLoop (50);
    EXPECT_TRUE (opened.isEmpty());
    EXPECT_TRUE (panel->isVisible());

    // Veyra is not installed and has no download address; its enabled button leads to the product
    // page all the same.
    panel->getActionButton (1)->triggerClick();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! opened.isEmpty(); }));
    EXPECT_EQ (opened, juce::StringArray (MySharedData::productsPageUrl + "/Veyra"));
    EXPECT_FALSE (panel->isVisible());

    // The link opens the same page through the same opener.
    panel->getProductLink (0)->triggerClick();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return opened.size() == 2; }));
    EXPECT_EQ (opened[1], MySharedData::productsPageUrl + "/Kova");
}

TEST_F (UpdatePanelTest, CleanupLeavesOnlyWhatItShould)
{
    const auto updates = updatesFolder();
    const auto now = juce::Time::getCurrentTime();
    // Creation times by full path. Files written by the test are all new on disk, so their ages
    // have to be made up here.
    std::map<juce::String, juce::Time> made;
    const auto file = [&] (const juce::String& path, double daysAgo)
    {
        const auto f = updates.getChildFile (path);
        f.getParentDirectory().createDirectory();
        f.replaceWithText ("x");
        made[f.getFullPathName()] = now - juce::RelativeTime::days (daysAgo);
        return f;
    };
    // Age and type both count: the .exe of 4 days and the .pkg of 5 days in a subfolder must go,
    // the .exe of 1 day stays, and the text file stays although it is the oldest at 9 days.
    const auto oldExe = file ("Old.exe", 4.0);
    const auto newExe = file ("New.exe", 1.0);
    const auto oldPkg = file ("Mac/Old.pkg", 5.0);
    const auto oldText = file ("Notes.txt", 9.0);

    // An installer outside, reachable only through a link inside.
    const auto outside = folders.userRoot().getChildFile ("Elsewhere");
    outside.createDirectory();
    const auto outsideExe = outside.getChildFile ("Keep.exe");
    outsideExe.replaceWithText ("x");
    made[outsideExe.getFullPathName()] = now - juce::RelativeTime::days (30.0);
    // At 30 days the file behind the link is old enough to be removed, so it survives only if the
    // search does not follow links out of the folder.
    ASSERT_TRUE (outside.createSymbolicLink (updates.getChildFile ("Linked"), true));

    // Installed before the panel is built and rendered. A file without an entry counts as made
    // just now, so its age gives no reason to remove it.
    UpdatePanel::creationTimeOf = [&] (const juce::File& f)
    {
        const auto found = made.find (f.getFullPathName());
        return found != made.end() ? found->second : juce::Time::getCurrentTime();
    };

    // Answers naming "Updates" itself, its parent or a path for an installer.
    updates.getChildFile ("Sentinel.exe").replaceWithText ("x");
    made[updates.getChildFile ("Sentinel.exe").getFullPathName()] = now;
    // A folder, not a file, under the very name that product G's address gives its installer, and
    // not empty, so clearing it has to be recursive.
    const auto folderInPlace = updates.getChildFile ("Setup.exe");
    folderInPlace.getChildFile ("inner").createDirectory();
    // Makes product A up to date, the state in which a leftover installer is deleted. Its address
    // ends in a slash and names no file, so that deletion must find no target instead of the
    // updates folder itself.
    install ("A", 1.0);

    // Percent escapes decode to the same path parts as the plain forms: %2E is a dot, %2F a slash
    // and %5C a backslash. A check made before decoding would let D, E and F through.
    auto panel = panelWith (jsonArray ({
        product ("A", "1.0", "https://dl.example/"),
        product ("B", "1.0", "https://dl.example/.."),
        product ("C", "1.0", "https://dl.example/."),
        product ("D", "1.0", "https://dl.example/a/%2E%2E"),
        product ("E", "1.0", "https://dl.example/%2E%2E%2F%2E%2E%2FSettings"),
        product ("F", "1.0", "https://dl.example/a%5C..%5C..%5Cb"),
        product ("G", "1.0", "https://dl.example/Setup.exe"),
        product ("H", "1.0", "/etc/passwd"),
        product ("I", "1.0", "C:"),
    }));
    render (*panel);

    EXPECT_FALSE (oldExe.exists());
    EXPECT_FALSE (oldPkg.exists());
    EXPECT_TRUE (newExe.existsAsFile());
    EXPECT_TRUE (oldText.existsAsFile());
    EXPECT_TRUE (outsideExe.existsAsFile());
    EXPECT_TRUE (updates.isDirectory());
    EXPECT_TRUE (updates.getChildFile ("Sentinel.exe").existsAsFile());
    EXPECT_TRUE (userDataFolder().isDirectory());
    // A folder standing in the installer's place is cleared away.
    EXPECT_FALSE (folderInPlace.exists());

    // An address has no installer when none is true, which installerFileFor reports as an empty
    // File. The last case shows a usable address: %20 becomes a blank and the query after the
    // question mark is dropped, giving "Kova Setup.exe".
    struct Case { const char* address; bool none; };
    const Case cases[] = {
        { "", true }, { "https://dl.example/", true }, { "https://dl.example/..", true }, { "https://dl.example/.", true },
        { "https://dl.example/a/%2E%2E", true }, { "https://dl.example/%2E%2E%2Fx", true }, { "https://dl.example/a%5Cb", true },
        { "https://dl.example/c%3A", true }, { "https://dl.example/Kova%20Setup.exe?key=1", false },
    };
    for (const auto& c : cases)
    {
        const auto target = UpdatePanel::installerFileFor (c.address);
        EXPECT_EQ (target == juce::File(), c.none) << c.address;
        if (! c.none)
        {
            EXPECT_EQ (target, updates.getChildFile ("Kova Setup.exe")) << c.address;
        }
    }
}

TEST_F (UpdatePanelTest, HostileAnswersNeitherCrashNorHang)
{
    juce::StringArray many;
    for (int i = 0; i < 2000; ++i)
        many.add (product ("P" + juce::String (i), "1", ""));
    struct Case { const char* what; juce::String body; int rows; };
    // Each of the four objects still gets its row, however wrong its fields are; 2000 products are
    // cut to maxRows.
    const Case cases[] = {
        { "wrong types", "[{\"product\":{\"a\":1},\"version\":[1],\"download\":7},{\"version\":\"abc\"},"
                         "{\"product\":\"X\",\"version\":\"1e999\"},{\"product\":\"Y\",\"version\":\"-nan\"}]", 4 },
        { "a flood of products", jsonArray (many), UpdatePanel::maxRows },
    };
    // Gives product X an installed version to compare with, so its "1e999", which is beyond the
    // range of a double, gets as far as the comparison.
    install ("X", 2.0);
    for (const auto& c : cases)
    {
        auto panel = panelWith (c.body);
        EXPECT_EQ (panel->getNumRows(), c.rows) << c.what;
        EXPECT_LE (panel->getHeight(), 34 + 22 * UpdatePanel::maxRows + 45) << c.what;
    }

    // Garbage, a huge answer and a slow one: no versions, no rows, and the
    // message thread never waits for them.
    struct Hostile { const char* what; StandInService::Route route; };
    Hostile hostile[3];
    hostile[0].what = "garbage";
    hostile[0].route.body = "<html>oops";
    hostile[1].what = "huge";
    hostile[1].route.floodBytes = 64 * 1024 * 1024;
    hostile[2].what = "slow";
    hostile[2].route.body = jsonArray ({ product ("Late", "1", "") });
    hostile[2].route.delaySeconds = 2.0;
    for (auto& h : hostile)
    {
        // Clears the requests counted for the previous case, so the wait below sees this panel's
        // own request.
        service->reset();
        h.route.path = "updates/get_all_current_versions/";
        service->setRoute (h.route);
        const auto start = juce::Time::getMillisecondCounter();
        UpdatePanel panel (userData);
        render (panel);
        // A panel that waited for the slow answer would need at least its 2 seconds, four times
        // this limit.
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 500u) << h.what;
        ASSERT_TRUE (service->waitForRequests ("updates/get_all_current_versions/", 1)) << h.what;
        int turns = 0;
        // The timer can only fire if the message loop keeps turning while the answer is still
        // outstanding.
        juce::Timer::callAfterDelay (10, [&turns] { ++turns; });
        EXPECT_TRUE (runMessageLoopUntil ([&] { return turns == 1; }, 1000)) << h.what;
        // Slow is not wrong: the late answer is still taken and brings its one product, while the
        // other two leave the list empty.
        if (std::strcmp (h.what, "slow") == 0)
            EXPECT_TRUE (runMessageLoopUntil ([&] { return panel.getVersions().getNumChildren() == 1; }, 15000));
        else
            EXPECT_EQ (panel.getVersions().getNumChildren(), 0) << h.what;
        render (panel);
    }
}

// Offline, the panel stops saying " Checking Online " and says why it lists
// nothing, keeps asking, and lists the products once the service answers.
TEST_F (UpdatePanelTest, OfflineItSaysTheServerIsUnreachableAndRecoversWhenItAnswers)
{
    takeServiceDown();
    UpdatePanel panel (userData);
    EXPECT_EQ (panel.getStatusText(), " Checking Online ") << "before the first answer";
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.getStatusText() == "Could not reach the server"; }, 20000))
        << panel.getStatusText();
    render (panel);
    EXPECT_EQ (panel.getNumRows(), 0);

    // Without a service address there is nothing to try, so a new panel says so straight from its
    // constructor, before the message loop has run.
    API_Adaptor::setServiceAddress ({});
    UpdatePanel noAddress (userData);
    EXPECT_EQ (noAddress.getStatusText(), "Could not reach the server");

    // Back online: the next request it sends brings the rows.
    service->answer ("updates/get_all_current_versions/", R"([{"product":"Kova","version":"9.40","download":"https://example.com/kova.exe"}])");
    // The first panel is still alive and was not told of the change. It recovers through its own
    // repeated requests, and the status text goes once versions are there.
    ASSERT_TRUE (API_Adaptor::setServiceAddress (service->baseAddress()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel.getVersions().getNumChildren() > 0; }, 20000));
    EXPECT_EQ (panel.getStatusText(), juce::String());
    render (panel);
    EXPECT_EQ (panel.getNumRows(), 1);
}

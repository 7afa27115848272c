/*
 * Drives an AccountUI through its tab column and checks which page shows, where it lies and how it
 * is drawn. A test builds the window and clicks a row; the page switch comes on a later turn of
 * the message loop, so the tests wait on shows before they read bounds or take a snapshot. The
 * fixture replaces the call that opens web pages, so no browser starts. The snapshot test also
 * sets up service answers, cached pictures and product versions, all before the window exists, and
 * puts the shared user data back at its end.
 */
#include "services/OnlineTestSupport.h"

#include "browser/AccountPagesSupport.h"
#include "browser/AccountUI.h"
#include "browser/NewsList.h"
#include "browser/UpdatePanel.h"
#include "browser/UserProfileLayout.h"
#include "services/DownloadCache.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/ImageBox.h"
#include "ui/StyledFrame.h"

using namespace kova::test;

namespace
{
class AccountWindowTest : public OnlineTest
{
protected:
    // The base class sets up before the shared data is fetched. The replaced openWebPage reports
    // success and opens nothing.
    void SetUp() override
    {
        OnlineTest::SetUp();
        shared = getSharedData();
        shared->openWebPage = [] (const juce::URL&) { return true; };
    }

    // The hook is cleared while the reference is still held, so shared data that lives on
    // elsewhere does not carry this test's function into the next one.
    void TearDown() override
    {
        shared->openWebPage = nullptr;
        shared.reset();
        OnlineTest::TearDown();
    }

    // A click in the tab column at a height, as the mouse gives it.
    static void clickRow (AccountUI& account, int y)
    {
        // Calls mouseDown directly, without a hit test. Both component arguments are the selector,
        // so y is a height within the column, not the window. In a column 352 high, 130 falls in
        // the second row and 300 in the third.
        auto& selector = account.getSelector();
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> at (50.0f, (float) y);
        selector.mouseDown (juce::MouseEvent (source, at, juce::ModifierKeys::leftButtonModifier,
                                              juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                              juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                              juce::MouseInputSource::defaultTiltY, &selector, &selector, now, at, now, 1, false));
    }

    // A page's bounds in the window's coordinates.
    static juce::Rectangle<int> onWindow (AccountUI& account, int section)
    {
        // The conversion goes through the viewport, so the result includes the scroll position: a
        // page at the top of the area (y 40) scrolled by 100 gives y -60.
        auto* page = account.getPage (section);
        return account.getLocalArea (page, page->getLocalBounds());
    }

    // True only when the viewport holds the section's page and that page alone is visible.
    // Checking both catches a switch that leaves the old page showing.
    static bool shows (AccountUI& account, int section)
    {
        if (account.getViewport().getViewedComponent() != account.getPage (section))
            return false;
        for (int i = 0; i < AccountUI::SectionSelector::numSections; ++i)
            if (account.getPage (i)->isVisible() != (i == section))
                return false;
        return true;
    }

    std::shared_ptr<MySharedData> shared;
};

// Artwork as a news picture looks: a gradient with rings.
void writeArtwork (const juce::File& file, juce::Colour colour)
{
    // The rings share the centre (150, 150): the last one starts at 30 + 90 = 120 and is 240 - 180
    // = 60 wide. The Graphics lives in its own block so that drawing has ended before the image is
    // encoded.
    juce::Image image (juce::Image::RGB, 300, 300, true);
    {
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (colour.brighter (0.3f), 0, 0, colour.darker (0.9f), 300, 300, false));
        g.fillAll();
        g.setColour (colour.brighter (0.8f).withAlpha (0.55f));
        for (int i = 0; i < 6; ++i)
            g.drawEllipse (30.0f + 18.0f * i, 30.0f + 18.0f * i, 240.0f - 36.0f * i, 240.0f - 36.0f * i, 3.0f);
    }
    file.getParentDirectory().createDirectory();
    // A FileOutputStream appends to an existing file, so a picture left by an earlier run would
    // stay in front of the new one.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}

// The share of pixels in an area close to a colour.
float shareNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 24)
{
    // Clipping comes first, so the share is of the pixels that exist in the image. An area wholly
    // outside becomes empty and gives 0 instead of a division by zero.
    area = area.getIntersection (image.getBounds());
    int hits = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            // Each channel must be within the tolerance by itself: with 24, a red of 100 accepts
            // 76 to 124.
            if (std::abs (p.getRed() - colour.getRed()) <= tolerance && std::abs (p.getGreen() - colour.getGreen()) <= tolerance
                && std::abs (p.getBlue() - colour.getBlue()) <= tolerance)
                ++hits;
        }
    return area.isEmpty() ? 0.0f : (float) hits / (float) area.getWidth() / (float) area.getHeight();
}
} // namespace

TEST_F (AccountWindowTest, OpensOnMyAccountWithItsPagesInRowOrder)
{
    AccountUI account;
    EXPECT_EQ (account.getBounds(), juce::Rectangle<int> (0, 0, 640, 422));
    EXPECT_NE (dynamic_cast<UserProfileLayout*> (account.getPage (0)), nullptr);
    EXPECT_NE (dynamic_cast<NewsList*> (account.getPage (1)), nullptr);
    EXPECT_NE (dynamic_cast<UpdatePanel*> (account.getPage (2)), nullptr);
    EXPECT_EQ (account.getSelector().selectedSection, 0);

    account.resized();
    // The numbers follow from 640 x 422: the column keeps 20 free below it (422 - 50 - 20 = 352),
    // and the page area keeps 10 free at the right and below (640 - 250 - 10 = 380, 422 - 40 - 10
    // = 372).
    EXPECT_EQ (account.getSelector().getBounds(), juce::Rectangle<int> (20, 50, 200, 352));
    EXPECT_EQ (account.getPageArea(), juce::Rectangle<int> (250, 40, 380, 372));
    // The profile page (400 x 200) is narrowed to the area and centred down it.
    EXPECT_EQ (onWindow (account, 0), juce::Rectangle<int> (250, 126, 380, 200));
    EXPECT_EQ (account.getViewport().getBounds(), juce::Rectangle<int> (250, 126, 380, 200));
    EXPECT_TRUE (shows (account, AccountUI::myAccount));
    EXPECT_FALSE (account.getViewport().isHorizontalScrollBarShown());
}

TEST_F (AccountWindowTest, EveryRowAndEveryPixelOfTheColumnShowsAPage)
{
    AccountUI account;
    account.resized();
    // The column is 352 high: rows of 117, and one pixel left below them
    // that belongs to the last row.
    struct Case { int y, section; };
    // Heights on both sides of each row edge. The first click hits the row already selected, and
    // the last goes from the third row straight back to the first.
    const Case cases[] = { { 116, 0 }, { 117, 1 }, { 233, 1 }, { 234, 2 }, { 350, 2 }, { 351, 2 }, { 0, 0 } };
    int previous = 0;
    for (const auto& c : cases)
    {
        clickRow (account, c.y);
        EXPECT_EQ (account.getSelector().selectedSection, c.section) << c.y;
        // The page follows on the next turn of the message loop.
        if (c.section != previous)
        {
            // Guards against a switch made inside mouseDown itself; only a click that changes the
            // section can show the difference.
            EXPECT_FALSE (shows (account, c.section)) << c.y;
        }
        EXPECT_TRUE (runMessageLoopUntil ([&] { return shows (account, c.section); })) << c.y;
        previous = c.section;
    }

    // Any height, even one with no whole row, maps into the rows.
    for (int height : { 0, 1, 2, 3, 4, 5, 352, 353, 354 })
        for (int y : { -5, 0, 1, height / 2, height - 1, height, height + 40 })
        {
            // Heights 0 to 2 leave a row height of zero, which must not become a divisor. At
            // height 352, y 392 gives 392 / 117 = 3, one past the last row, so the result has to
            // be limited.
            const int section = AccountUI::SectionSelector::sectionAt (y, height);
            EXPECT_GE (section, 0) << height << " " << y;
            EXPECT_LT (section, 3) << height << " " << y;
        }
}

TEST_F (AccountWindowTest, SmallPagesAreCentredEmptyOnesFillAndTallOnesScroll)
{
    AccountUI account;
    account.setSize (900, 422); // a 640 x 372 view
    auto& view = account.getViewport();
    ASSERT_EQ (account.getPageArea(), juce::Rectangle<int> (250, 40, 640, 372));

    // The profile page (400 x 200) sits in the middle.
    account.getPage (0)->setSize (400, 200);
    // The page gets its full size back first, because layout in a narrower window may have cut its
    // width. Centred, it starts at 250 + (640 - 400) / 2 = 370 and 40 + (372 - 200) / 2 = 126.
    account.resized();
    EXPECT_EQ (onWindow (account, 0), juce::Rectangle<int> (370, 126, 400, 200));
    EXPECT_FALSE (view.getVerticalScrollBar().isVisible());

    // The news list before its answer (0 x 0) fills the view.
    clickRow (account, 130);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shows (account, AccountUI::news); }));
    auto* news = dynamic_cast<NewsList*> (account.getPage (1));
    ASSERT_NE (news, nullptr);
    EXPECT_EQ (onWindow (account, 1), juce::Rectangle<int> (250, 40, 640, 372));

    // The update panel (500 x 550) is centred across and scrolls down.
    clickRow (account, 300);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shows (account, AccountUI::updates); }));
    // With its scroll bar beside it, the two are centred together.
    const int bar = view.getScrollBarThickness();
    // With a bar of 8, left is 250 + 132 / 2 = 316; page and bar then end at 824, which leaves the
    // same 66 up to the area's right edge at 890.
    const int left = 250 + (640 - 500 - bar) / 2;
    EXPECT_EQ (onWindow (account, 2), juce::Rectangle<int> (left, 40, 500, 550));
    EXPECT_TRUE (view.getVerticalScrollBar().isVisible());
    EXPECT_EQ (view.getHeight(), 372);
    view.setViewPosition (0, 100);
    EXPECT_EQ (onWindow (account, 2), juce::Rectangle<int> (left, -60, 500, 550));

    // The news list growing to its items gets its scroll bar at once.
    clickRow (account, 130);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shows (account, AccountUI::news); }));
    // Neither resized nor the message loop runs between this and the checks, so the layout must
    // follow the page's size change directly.
    news->setSize (640, 900);
    EXPECT_EQ (onWindow (account, 1), juce::Rectangle<int> (250, 40, 640 - bar, 900));
    EXPECT_TRUE (view.getVerticalScrollBar().isVisible());
}

TEST_F (AccountWindowTest, AChangeFromTheProfilePageLaysTheWindowOutAgain)
{
    AccountUI account;
    account.resized();
    auto* profile = dynamic_cast<UserProfileLayout*> (account.getPage (0));
    ASSERT_NE (profile, nullptr);

    // A change message alone places everything again.
    account.getViewport().setBounds (0, 0, 10, 10);
    // Change messages are delivered later by the message loop, hence the wait. The wrong viewport
    // bounds set before make the new layout visible.
    profile->sendChangeMessage();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return account.getViewport().getBounds() == juce::Rectangle<int> (250, 126, 380, 200); }))
        << account.getViewport().getBounds().toString();

    // The page changes its size (as a sign-out does) and says so; the
    // profile page is never lower than its sign-in pages.
    profile->setSize (300, 260);
    profile->sendChangeMessage();
    // Centred in the 380 x 372 area: 250 + (380 - 300) / 2 = 290 and 40 + (372 - 260) / 2 = 96.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return onWindow (account, 0) == juce::Rectangle<int> (290, 96, 300, 260); }))
        << onWindow (account, 0).toString();
}

TEST_F (AccountWindowTest, SnapshotsOfTheThreeTabs)
{
    // News with pictures already in the download cache, and the products.
    const juce::Colour colours[] = { juce::Colour (0xff3a6ea5), juce::Colour (0xffa5533a), juce::Colour (0xff4e9a5b) };
    juce::StringArray news;
    const char* headlines[] = { "Kova 9.42 is here", "New pack: Night Drive", "Sound design live session" };
    const char* bodies[] = {
        "Twelve new wavetables, a faster filter engine and MPE improvements. Update from the GET UPDATES tab.",
        "64 presets of warm pads, plucks and basses for synthwave and beyond, free for every Kova owner this month.",
        "Join our sound designers on Thursday as they build a patch from scratch and answer your questions." };
    const char* actions[] = { "", "Get Pack", "Watch" };
    for (int i = 0; i < 3; ++i)
    {
        // The picture is written to the path the cache uses for this address, so the news list can
        // find it there without a route on the service.
        const auto picture = url ("media/news/" + juce::String (i) + ".png");
        writeArtwork (getLocalFileForURL (juce::URL (picture), false), colours[i]);
        // The first entry's action is empty, so jsonObject leaves the member out; its button is
        // expected to stay hidden further down.
        news.add (newsEntry (headlines[i], bodies[i], picture, actions[i],
                             i == 1 ? url ("packs/night.zip") : juce::String ("https://www.example.com/live")));
    }
    service->answer ("marketing/get_news/", "[" + news.joinIntoString (",") + "]");
    service->answer ("updates/get_all_current_versions/",
                     "[{\"product\":\"Kova\",\"version\":\"9.42\",\"download\":\"https://dl.example/Kova.exe\"},"
                     "{\"product\":\"Tessel EQ\",\"version\":\"2.10\",\"download\":\"https://dl.example/Tessel.exe\"},"
                     "{\"product\":\"Rookhall\",\"version\":\"1.31\",\"download\":\"https://dl.example/Rookhall.exe\"},"
                     "{\"product\":\"Veyra\",\"version\":\"3.05\",\"download\":\"https://dl.example/Veyra.exe\"},"
                     "{\"product\":\"Lumiscope\",\"version\":\"1.20\",\"download\":\"https://dl.example/Lumiscope.exe\"}]");
    auto userData = shared->getUserData();
    // A ValueTree variable is a handle to shared data, so the records added below change the tree
    // itself. Only createCopy gives a separate tree to restore from.
    const auto savedUserData = userData.createCopy();
    // The versions the user has, against those the service lists: Kova 9.37 is behind 9.42 and
    // gets "Get Update", Rookhall equals 1.31 and is "Up To Date", and Tessel EQ has no record and
    // offers "Download".
    for (auto [name, version] : { std::pair<const char*, double> { "Kova", 9.37 }, { "Rookhall", 1.31 }, { "Veyra", 3.10 } })
    {
        juce::ValueTree record (name);
        record.setProperty ("version", version, nullptr);
        userData.appendChild (record, nullptr);
    }

    StyledFrame frame (640, 422);
    auto account = std::make_unique<AccountUI>();
    frame.addAndMakeVisible (*account);
    account->resized();

    const auto background = account->findColour (10000);
    const auto highlight = account->findColour (10005);

    // MY ACCOUNT: the first row highlighted, the profile page in the view.
    const auto myAccount = snapshot (frame, "my-account");
    // The samples are 10 pixel strips at the column's left edge. The first row covers y 50 to 167
    // in the window, and the strip from 170 to 280 lies wholly inside the second.
    EXPECT_GT (shareNear (myAccount, { 20, 50, 10, 117 }, highlight), 0.6f);
    EXPECT_LT (shareNear (myAccount, { 20, 170, 10, 110 }, highlight), 0.1f);
    EXPECT_GT (shareNear (myAccount, { 0, 0, 640, 40 }, background, 6), 0.9f);

    // NEWS: three panels with their pictures.
    clickRow (*account, 130);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shows (*account, AccountUI::news); }));
    auto* list = dynamic_cast<NewsList*> (account->getPage (1));
    // Items come before their pictures, so the waits go in that order; the item loop would
    // otherwise ask for items that are not there yet.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return list->getNumItems() == 3; }, 15000));
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        for (int i = 0; i < 3; ++i)
            if (! list->getItem (i)->getPicture().getImage().isValid())
                return false;
        return true;
    }, 15000));
    runMessageLoop (100);
    const auto newsShot = snapshot (frame, "news");
    EXPECT_GT (shareNear (newsShot, { 20, 167, 10, 117 }, highlight), 0.6f);
    const auto item0 = account->getLocalArea (list->getItem (0), list->getItem (0)->getLocalBounds());
    // The first picture's blue sits in the first panel, at its left.
    const auto picture = list->getItem (0)->getPicture().getBounds().translated (item0.getX(), item0.getY());
    // Taking a third of the width off each side leaves the picture's middle. The wide tolerance
    // and low share allow for the gradient and the rings.
    EXPECT_GT (shareNear (newsShot, picture.reduced (picture.getWidth() / 3), colours[0], 60), 0.3f);
    EXPECT_TRUE (list->getItem (1)->getActionButton().isVisible());
    EXPECT_FALSE (list->getItem (0)->getActionButton().isVisible());

    // GET UPDATES: a row per product, with their states.
    clickRow (*account, 300);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shows (*account, AccountUI::updates); }));
    auto* panel = dynamic_cast<UpdatePanel*> (account->getPage (2));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel->getVersions().getNumChildren() == 5; }, 15000));
    render (*panel);
    runMessageLoop (100);
    const auto updates = snapshot (frame, "updates");
    ASSERT_EQ (panel->getNumRows(), 5);
    // The 500 wide panel is narrowed to the view: its buttons are in reach.
    EXPECT_EQ (panel->getWidth(), 380 - account->getViewport().getScrollBarThickness());
    // The view has not been scrolled, so this also shows that all five rows fit into its height.
    for (int i = 0; i < 5; ++i)
    {
        const auto button = account->getLocalArea (panel->getActionButton (i), panel->getActionButton (i)->getLocalBounds());
        EXPECT_TRUE (account->getViewport().getBounds().contains (button)) << i << " " << button.toString();
    }
    EXPECT_EQ (panel->getActionButton (0)->getButtonText(), "Get Update");
    EXPECT_EQ (panel->getActionButton (1)->getButtonText(), "Download");
    EXPECT_EQ (panel->getActionButton (2)->getButtonText(), "Up To Date");
    const auto button0 = account->getLocalArea (panel->getActionButton (0), panel->getActionButton (0)->getLocalBounds());
    // "Get Update" is drawn green: green leads in its body (the text left out).
    const auto body = button0.reduced (2, 2).withWidth (6);
    // Sums are enough because only their ratio counts: green must exceed red and blue by half,
    // whatever the exact shade.
    float red = 0, green = 0, blue = 0;
    for (int y = body.getY(); y < body.getBottom(); ++y)
        for (int x = body.getX(); x < body.getRight(); ++x)
        {
            const auto p = updates.getPixelAt (x, y);
            red += p.getFloatRed();
            green += p.getFloatGreen();
            blue += p.getFloatBlue();
        }
    EXPECT_GT (green, red * 1.5f);
    EXPECT_GT (green, blue * 1.5f);

    // The window goes before the data is restored, so no page reacts to the change. The copy is
    // written into the same tree, which every other holder of it sees.
    account.reset();
    userData.copyPropertiesAndChildrenFrom (savedUserData, nullptr);
}

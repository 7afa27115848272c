/*
 * Opens a Screen around a page and checks where both are placed, how the veil is drawn and which
 * events close them. A Screen can delete itself, and its page with it, so the fixture watches both
 * through SafePointers and runs the message loop until the Screen is gone. The close callback
 * stores the pointer it was given, which shows how often it ran and whether the page was still
 * there to report. Tests that read the display's area fail early when there is none.
 */
#include <gtest/gtest.h>

#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/Screen.h"
#include "ui/SettingsWindow.h"

namespace
{
using kova::test::runMessageLoopUntil;
using SafeComponent = juce::Component::SafePointer<juce::Component>;

// getPrimaryDisplay returns null without a display, and the tests that call this go on to
// dereference it or need real desktop windows.
bool screenHasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// A page and a Screen around it, with a record of the close callback's calls.
struct OpenScreen : ::testing::Test
{
    void open (std::unique_ptr<juce::Component> content)
    {
        // Taken before the move, which leaves content empty.
        page = content.get();
        // No owner is kept here: the Screen either deletes itself or is deleted by the fixture's
        // destructor.
        screen = new Screen (std::move (content), [this] (juce::Component* c) { closedWith.add (c); });
    }

    void openLabel (int width, int height)
    {
        auto label = std::make_unique<juce::Label> ("page", "Preset save");
        label->setSize (width, height);
        open (std::move (label));
    }

    // False when the Screen is still there once the wait has run out.
    bool screenGone() { return runMessageLoopUntil ([this] { return screen == nullptr; }); }

    ~OpenScreen() override
    {
        // The Screen goes first because it takes a page that is still inside with it; the
        // SafePointer then reads null and the page is not deleted twice. Deleting a null pointer
        // does nothing.
        delete screen.getComponent();
        if (page != nullptr && page->getParentComponent() == nullptr)
            delete page.getComponent(); // a page that left its Screen belongs to the test
    }

    juce::Component::SafePointer<Screen> screen;
    SafeComponent page;
    // Entries may point to deleted components, so they are compared by address and not
    // dereferenced.
    juce::Array<juce::Component*> closedWith;
};

TEST_F (OpenScreen, CoversTheMainDisplayWithAVeilAndCentresItsPage)
{
    if (! screenHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";

    open (std::make_unique<SettingsWindow> ("Audio & Midi", new juce::Label ("page", "Audio device settings"), 1.25f));
    auto* window = page.getComponent();
    // Child 0 is the label inside the window. Resizing it makes the window grow around it, which
    // puts the window off centre until the Screen lays it out again.
    window->getChildComponent (0)->setSize (400, 300);

    const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    EXPECT_EQ (screen->getName(), "Screen");
    EXPECT_EQ (screen->getBounds(), display);
    EXPECT_TRUE (screen->isOnDesktop());
    EXPECT_TRUE (screen->isAlwaysOnTop());
    EXPECT_TRUE (window->isAlwaysOnTop());
    EXPECT_EQ (window->getParentComponent(), screen.getComponent());

    // The page grew after it was centred; the Screen centres it again when it is resized.
    screen->resized();
    // The page's bounds are relative to the Screen, hence half the display's size and not its
    // centre on the desktop. One pixel of slack covers the rounding of odd sizes.
    EXPECT_LE (std::abs (window->getBounds().getCentreX() - display.getWidth() / 2), 1);
    EXPECT_LE (std::abs (window->getBounds().getCentreY() - display.getHeight() / 2), 1);

    const auto image = kova::test::snapshot (*screen);
    const auto veil = image.getPixelAt (5, 5);
    EXPECT_NEAR (veil.getAlpha(), 0.7f * 255.0f, 2.0f) << "black at alpha 0.7";
    EXPECT_EQ (veil.getRed(), 0);
    const auto middle = window->getBounds().getCentre();
    EXPECT_NE (image.getPixelAt (middle.x, middle.y), veil) << "the page is drawn over the veil";
}

TEST_F (OpenScreen, APageWithoutASizeIsShownAt300By450InTheMiddle)
{
    if (! screenHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";

    openLabel (0, 0);
    const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    // withZeroOrigin turns the display's area into the Screen's own coordinates, in which the page
    // is placed.
    EXPECT_EQ (page->getBounds(), juce::Rectangle<int> (300, 450).withCentre (display.withZeroOrigin().getCentre()));
}

TEST_F (OpenScreen, AClickOnTheVeilClosesThePageOnce)
{
    openLabel (200, 100);
    page->setInterceptsMouseClicks (false, false);
    // The address is kept because the SafePointer turns null once the page is deleted.
    auto* shown = page.getComponent();

    // A click that lands on the page area reaches the Screen, but is no veil click.
    const auto onPage = page->getBounds().getCentre().toFloat();
    kova::test::dragOn (*screen, onPage, onPage);
    // Gives a delayed close the time to happen before the test claims that there was none.
    kova::test::runMessageLoop (100);
    ASSERT_NE (screen, nullptr);
    EXPECT_TRUE (closedWith.isEmpty());

    kova::test::dragOn (*screen, { 2.0f, 2.0f }, { 2.0f, 2.0f });
    EXPECT_TRUE (screenGone());
    EXPECT_EQ (page, nullptr) << "the page goes with its Screen";
    ASSERT_EQ (closedWith.size(), 1);
    EXPECT_EQ (closedWith[0], shown);
}

TEST_F (OpenScreen, ClosesWhenItsPageHidesLeavesOrIsDeleted)
{
    // pageSurvives says whether the page outlives its Screen. callbackGetsPage says whether the
    // callback receives the page or null, as it does when the page has already left or been
    // deleted.
    struct Case { const char* name; std::function<void (juce::Component&)> act; bool pageSurvives; bool callbackGetsPage; };
    const Case cases[] = {
        { "the page hides itself", [] (juce::Component& p) { p.setVisible (false); }, false, true },
        { "another owner takes the page", [] (juce::Component& p) { p.getParentComponent()->removeChildComponent (&p); }, true, false },
        { "the page is deleted", [] (juce::Component& p) { delete &p; }, false, false },
    };

    for (const auto& c : cases)
    {
        // One fixture serves the three cases, so the record starts afresh for each.
        closedWith.clear();
        openLabel (200, 100);
        auto* shown = page.getComponent();

        c.act (*shown);
        EXPECT_TRUE (screenGone()) << c.name;
        EXPECT_EQ (page != nullptr, c.pageSurvives) << c.name;
        ASSERT_EQ (closedWith.size(), 1) << c.name;
        EXPECT_EQ (closedWith[0], c.callbackGetsPage ? shown : nullptr) << c.name;
        // Frees the page that was taken away, before the next case overwrites the pointer; for the
        // others this is null.
        delete page.getComponent();
    }
}

TEST_F (OpenScreen, ASettingsWindowClosedByItsButtonTakesItsScreenAlong)
{
    open (std::make_unique<SettingsWindow> ("Parameter", new juce::Label ("page", "Cutoff"), 1.25f));
    // Relies on the window adding its close button second, after the content; the cast and the
    // text check catch a changed order.
    auto* close = dynamic_cast<juce::TextButton*> (page->getChildComponent (1));
    ASSERT_NE (close, nullptr);
    ASSERT_EQ (close->getButtonText(), "X");

    // triggerClick only posts the click, so nothing closes before screenGone runs the message
    // loop.
    close->triggerClick();
    EXPECT_TRUE (screenGone());
    EXPECT_EQ (page, nullptr);
    EXPECT_EQ (closedWith.size(), 1);
}

TEST (Screen, TheLaterOfTwoScreensIsInFront)
{
    if (! screenHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";

    juce::Component::SafePointer<Screen> first = new Screen (std::make_unique<juce::Label> ("a", "A"), {});
    juce::Component::SafePointer<Screen> second = new Screen (std::make_unique<juce::Label> ("b", "B"), {});
    auto& desktop = juce::Desktop::getInstance();
    // -1 stands for not found on the desktop.
    int firstIndex = -1, secondIndex = -1;
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        firstIndex = desktop.getComponent (i) == first.getComponent() ? i : firstIndex;
        secondIndex = desktop.getComponent (i) == second.getComponent() ? i : secondIndex;
    }
    EXPECT_TRUE (first->isAlwaysOnTop());
    EXPECT_TRUE (second->isAlwaysOnTop());
    // Without this check a missing first Screen, at -1, would let the comparison below pass.
    EXPECT_GE (firstIndex, 0);
    EXPECT_GT (secondIndex, firstIndex) << "later in the desktop's order is further in front";
    delete first.getComponent();
    delete second.getComponent();
}
} // namespace

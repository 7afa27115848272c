/*
 * Places a SettingsWindow in a plain 800 by 600 component standing in for an editor, and checks
 * its layout, its closing and its move to the desktop. Closing is delayed: the window outlives the
 * call that asks for it and disappears once the message loop runs, so it is watched through a
 * SafePointer. Detaching takes it out of the editor and makes it a desktop window, which
 * removeAllFromDesktop takes off screen without deleting it. Mouse events and button handlers are
 * called directly, not sent through the real pointer.
 */
#include <gtest/gtest.h>

#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/SettingsWindow.h"

namespace
{
using kova::test::runMessageLoopUntil;

bool settingsWindowHasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

juce::Component* makePage (int width, int height)
{
    auto* page = new juce::Label ("page", "Audio device settings");
    page->setSize (width, height);
    return page;
}

// Looks at direct children only and returns the first of the wanted type, or null. TextButton and
// DrawableButton are siblings under juce::Button, so a search for one does not find the other.
template <typename ButtonType>
ButtonType* settingsWindowFindChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<ButtonType*> (child))
            return button;
    return nullptr;
}

// The point is relative to the component and serves as both the current and the mouse-down
// position, even for a drag.
juce::MouseEvent settingsWindowPressAt (juce::Component& component, juce::Point<float> at, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, at, now, 1, dragged);
}

// An editor-like parent holding one settings window, which it does not own.
struct SettingsWindowInEditor : ::testing::Test
{
    SettingsWindowInEditor()
    {
        editor.setSize (800, 600);
        window = new SettingsWindow ("Audio & Midi", makePage (400, 300), 1.25f);
        editor.addAndMakeVisible (window.getComponent());
    }
    // Runs before the members are destroyed, so the window goes while the editor still exists. If
    // it has already deleted itself the pointer is null and nothing happens.
    ~SettingsWindowInEditor() override { delete window.getComponent(); }

    juce::Component editor;
    juce::Component::SafePointer<SettingsWindow> window;
};

TEST_F (SettingsWindowInEditor, FitsItsScaledPage)
{
    EXPECT_EQ (window->getName(), "Settings Window");
    // The page is scaled by 1.25 and framed by 4 px left, right and below, and 28 px above: 400 *
    // 1.25 + 8 is 508, and 300 * 1.25 + 32 is 407.
    EXPECT_EQ (window->getWidth(), 508);
    EXPECT_EQ (window->getHeight(), 407);
    EXPECT_EQ (window->getContent()->getBoundsInParent().getPosition(), juce::Point<int> (4, 28));

    auto* close = settingsWindowFindChild<juce::TextButton> (*window);
    ASSERT_NE (close, nullptr);
    EXPECT_EQ (close->getButtonText(), "X");
    EXPECT_EQ (close->getBounds(), juce::Rectangle<int> (508 - 22, 2, 20, 20));
    auto* desktop = settingsWindowFindChild<juce::DrawableButton> (*window);
    ASSERT_NE (desktop, nullptr);
    EXPECT_EQ (desktop->getName(), "Desktop");
    // One button width of 20 px plus a gap of 2 px to the left of the close button.
    EXPECT_EQ (desktop->getX(), close->getX() - 22);
    EXPECT_TRUE (desktop->isVisible());

    // The page grows: the window follows.
    window->getContent()->setSize (200, 100);
    // 200 * 1.25 + 8 and 100 * 1.25 + 32.
    EXPECT_EQ (window->getWidth(), 258);
    EXPECT_EQ (window->getHeight(), 157);

    const auto image = kova::test::snapshot (*window);
    EXPECT_GT (image.getPixelAt (window->getWidth() / 2, 12).getAlpha(), 0) << "the title bar";
}

TEST_F (SettingsWindowInEditor, HidingThePageClosesTheWindow)
{
    window->getContent()->setVisible (false);
    // The page is a child of the window and still inside its own setVisible here, so deleting the
    // window at once would destroy the page under its running call.
    EXPECT_NE (window.getComponent(), nullptr) << "not inside the notification";
    EXPECT_TRUE (runMessageLoopUntil ([&] { return window == nullptr; }));
}

TEST_F (SettingsWindowInEditor, TheCloseButtonDeletesTheWindowAfterItsClick)
{
    auto* close = settingsWindowFindChild<juce::TextButton> (*window);
    ASSERT_NE (close, nullptr);
    // Runs the handler at once, as if from within the click. The button belongs to the window, so
    // the window has to outlive this call.
    close->onClick();
    EXPECT_NE (window.getComponent(), nullptr);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return window == nullptr; }));
}

TEST_F (SettingsWindowInEditor, APressNearTheTopDetachesAndDrags)
{
    if (! settingsWindowHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";

    // Two presses on either side of the limit: at y = 31 the window stays in the editor, at y = 29
    // it detaches.
    window->mouseDown (settingsWindowPressAt (*window, { 100.0f, 31.0f }));
    EXPECT_FALSE (window->isOnDesktop());
    EXPECT_EQ (window->getParentComponent(), &editor);

    window->mouseDown (settingsWindowPressAt (*window, { 100.0f, 29.0f }));
    ASSERT_TRUE (window->isOnDesktop());
    EXPECT_EQ (window->getParentComponent(), nullptr);
    EXPECT_FALSE (settingsWindowFindChild<juce::DrawableButton> (*window)->isVisible()) << "no desktop button on the desktop";

    // On the desktop the dragger follows the pointer itself: the point
    // pressed stays under it.
    window->mouseDrag (settingsWindowPressAt (*window, { 140.0f, 49.0f }, true));
    const auto pointer = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    // The press was at (100, 29) in the window, so its corner lies that far up and left of the
    // real pointer. The position given in the drag event, (140, 49), plays no part.
    EXPECT_EQ (window->getScreenPosition(), pointer - juce::Point<int> (100, 29));

    // Takes every detached window off the desktop, but leaves deleting this one to the fixture.
    SettingsWindow::removeAllFromDesktop();
    ASSERT_NE (window.getComponent(), nullptr) << "taken off screen, not deleted";
    EXPECT_FALSE (window->isOnDesktop());
}

TEST_F (SettingsWindowInEditor, TheDesktopButtonDetaches)
{
    if (! settingsWindowHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";

    settingsWindowFindChild<juce::DrawableButton> (*window)->onClick();
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_FALSE (editor.getChildren().contains (window.getComponent()));
    SettingsWindow::removeAllFromDesktop();
}

TEST (SettingsWindow, RemoveAllFromDesktopSurvivesDeletedComponents)
{
    if (! settingsWindowHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";

    auto other = std::make_unique<juce::Component>();
    other->setSize (50, 50);
    // Works on a plain component too, not just on a SettingsWindow.
    SettingsWindow::moveToDesktop (*other);
    EXPECT_TRUE (other->isOnDesktop());
    // A second move of the same component must do no harm.
    SettingsWindow::moveToDesktop (*other);
    // Deleted while still on the desktop, so the call below has to cope with a component that no
    // longer exists. Getting through it is the whole test.
    other.reset();
    SettingsWindow::removeAllFromDesktop();
}
} // namespace

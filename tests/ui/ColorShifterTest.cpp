#include <gtest/gtest.h>

#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/ColorShifter.h"
#include "ui/StyleSheet.h"
#include "ui/StyledFrame.h"

using kova::test::runMessageLoopUntil;

namespace
{
bool colorShifterHasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// Counts the look-and-feel changes a component of the frame is told about.
struct FrameChild : juce::Component
{
    void lookAndFeelChanged() override { ++changes; }
    int changes = 0;
};

// A frame with its own style sheet and a second child, and a shifter opened
// on it the way the frame opens one: on the heap, deleting itself.
struct ShifterFrame : ::testing::Test
{
    ShifterFrame()
    {
        other.setBounds (0, 200, 100, 50);
        other.setWantsKeyboardFocus (true);
        frame.addAndMakeVisible (other);
    }

    ~ShifterFrame() override
    {
        delete shifter.getComponent();
    }

    ColorShifter& open (juce::Colour seed)
    {
        shifter = new ColorShifter (seed);
        shifter->setBounds (frame.getWidth() / 2 - 75, 0, 150, 150);
        frame.addAndMakeVisible (shifter.getComponent());
        return *shifter;
    }

    juce::Slider& slider (int index) // 0 colour, 1 saturation, 2 brightness
    {
        return *dynamic_cast<juce::Slider*> (shifter->getChildComponent (index));
    }

    kova::test::StyledFrame frame { 400, 300 };
    FrameChild other;
    juce::Component::SafePointer<ColorShifter> shifter;
};

TEST_F (ShifterFrame, SlidersStartAtTheSeedClampedToTheirRanges)
{
    struct Case
    {
        float hue, saturation, brightness;
        double expectedSaturation, expectedBrightness;
    };
    const Case cases[] = {
        { 0.3f, 0.9f, 0.01f, 0.66, 0.05 },
        { 0.7f, 0.02f, 1.0f, 0.1, 0.95 },
        { 0.5f, 0.4f, 0.5f, 0.4, 0.5 },
    };
    for (const auto& c : cases)
    {
        const auto seed = juce::Colour (c.hue, c.saturation, c.brightness, 1.0f);
        open (seed);
        EXPECT_NEAR (slider (0).getValue(), seed.getHue(), 1e-6);
        EXPECT_NEAR (slider (1).getValue(), c.expectedSaturation, 0.01);
        EXPECT_NEAR (slider (2).getValue(), c.expectedBrightness, 0.01);
        EXPECT_EQ (slider (1).getMinimum(), 0.1);
        EXPECT_EQ (slider (1).getMaximum(), 0.66);
        EXPECT_EQ (slider (2).getMinimum(), 0.05);
        EXPECT_EQ (slider (2).getMaximum(), 0.95);
        EXPECT_EQ (shifter->getCurrentColour(), juce::Colours::black) << "nothing applied before a change";
        delete shifter.getComponent();
    }
}

TEST_F (ShifterFrame, MovingASliderReseedsTheSchemeOfTheWholeFrame)
{
    open (juce::Colour (0.6f, 0.3f, 0.2f, 1.0f));
    const auto backgroundBefore = frame.findColour (10000);
    const int changesBefore = other.changes;

    slider (0).setValue (0.25, juce::sendNotificationSync);
    slider (1).setValue (0.5, juce::sendNotificationSync);
    const auto expected = juce::Colour (0.25f, 0.5f, 0.2f, 1.0f);

    EXPECT_EQ (shifter->getCurrentColour(), expected);
    EXPECT_EQ (frame.sheet.getPalette().seed, expected);
    EXPECT_EQ (frame.findColour (10000), StyleSheet::computePalette (expected).background);
    EXPECT_NE (frame.findColour (10000), backgroundBefore);
    EXPECT_EQ (other.changes - changesBefore, 2) << "every component of the frame hears of the change at once";

    // A drag to the far end stops at the range's end.
    const auto& track = slider (2);
    kova::test::dragOn (slider (2), { 2.0f, 7.0f }, { (float) track.getWidth() + 50.0f, 7.0f });
    EXPECT_NEAR (slider (2).getValue(), 0.95, 1e-9);
    EXPECT_EQ (frame.sheet.getPalette().seed, juce::Colour (0.25f, 0.5f, 0.95f, 1.0f));
}

TEST_F (ShifterFrame, ClosesItselfOnceTheFocusLeavesIt)
{
    if (! colorShifterHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";

    frame.addToDesktop (0);
    frame.setVisible (true);
    // Other test processes share the X server, and a window of theirs may
    // take the focus from this one at any time (which also closes the
    // shifter, rightly): an attempt counts only while this window held the
    // focus throughout.
    bool heldOpen = false;
    for (int attempt = 0; attempt < 5 && ! heldOpen; ++attempt)
    {
        // The window must hold the focus before the shifter opens, or it closes at once.
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            other.grabKeyboardFocus();
            return other.hasKeyboardFocus (false);
        }, 5000));

        open (juce::Colour (0xff3366cc));
        shifter->grabKeyboardFocus();
        ASSERT_TRUE (shifter->hasKeyboardFocus (true));

        // A focused child keeps it open over several of its checks.
        slider (1).setWantsKeyboardFocus (true);
        slider (1).grabKeyboardFocus();
        bool windowKeptFocus = true;
        const auto until = juce::Time::getMillisecondCounter() + 350;
        while (juce::Time::getMillisecondCounter() < until)
        {
            kova::test::runMessageLoop (10);
            windowKeptFocus = windowKeptFocus && frame.getPeer() != nullptr && frame.getPeer()->isFocused();
        }
        if (! windowKeptFocus)
        {
            if (shifter != nullptr)
                delete shifter.getComponent();
            continue;
        }
        ASSERT_NE (shifter.getComponent(), nullptr);
        EXPECT_EQ (shifter->getParentComponent(), &frame);
        heldOpen = true;
    }
    ASSERT_TRUE (heldOpen) << "the window never kept the focus for a third of a second";

    // Asked again while waiting: on an X server shared with other test
    // processes the window itself may lose the focus and get it back.
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        if (shifter != nullptr && ! other.hasKeyboardFocus (false))
            other.grabKeyboardFocus();
        return shifter == nullptr;
    }, 5000));
    for (auto* child : frame.getChildren())
        EXPECT_EQ (dynamic_cast<ColorShifter*> (child), nullptr);
}

// The panel stays open while it is used: a drag on its own slider recolours
// the frame and the panel is still there over several of its checks; a
// click elsewhere in the window closes it.
TEST_F (ShifterFrame, ADragOnItsSliderRecoloursAndKeepsItOpenAClickOutsideClosesIt)
{
    if (! colorShifterHasDisplay())
        GTEST_FAIL() << "no display: window tests run under xvfb-run";

    frame.addToDesktop (0);
    frame.setVisible (true);
    // Another test process's window may take the X focus at any moment (and
    // so, rightly, close the panel): an attempt counts only while this
    // window held it throughout.
    bool held = false;
    for (int attempt = 0; attempt < 5 && ! held; ++attempt)
    {
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            other.grabKeyboardFocus();
            return other.hasKeyboardFocus (false) && frame.getPeer()->isFocused();
        }, 5000));
        open (juce::Colour (0.6f, 0.3f, 0.2f, 1.0f));
        shifter->grabKeyboardFocus();
        const auto seedBefore = frame.sheet.getPalette().seed;

        auto& brightness = slider (2);
        const auto inFrame = [&] (int x) { return brightness.getBounds().getCentre().withX (brightness.getX() + x)
                                                  + shifter->getPosition(); };
        kova::test::pointerDrag (frame, inFrame (4), inFrame (brightness.getWidth() - 4));
        bool windowKeptFocus = true;
        const auto until = juce::Time::getMillisecondCounter() + 350;
        while (juce::Time::getMillisecondCounter() < until)
        {
            kova::test::runMessageLoop (10);
            windowKeptFocus = windowKeptFocus && frame.getPeer()->isFocused();
        }
        if (! windowKeptFocus)
        {
            delete shifter.getComponent();
            continue;
        }
        ASSERT_NE (shifter.getComponent(), nullptr) << "the panel closed itself while its slider was used";
        EXPECT_GT (slider (2).getValue(), 0.8);
        EXPECT_NE (frame.sheet.getPalette().seed, seedBefore);
        EXPECT_EQ (frame.sheet.getPalette().seed, shifter->getCurrentColour());
        held = true;
    }
    ASSERT_TRUE (held) << "the window never kept the focus for a third of a second";

    // A click on the other component of the window takes the focus out.
    const auto outside = other.getBounds().getCentre();
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        if (shifter != nullptr)
            kova::test::pointerDrag (frame, outside, outside);
        return shifter == nullptr;
    }, 5000));
    EXPECT_TRUE (other.hasKeyboardFocus (false) || ! frame.getPeer()->isFocused());
}

TEST_F (ShifterFrame, PaintsAHueScaleUnderTheColourSlider)
{
    open (juce::Colour (0.55f, 0.4f, 0.3f, 1.0f));
    const auto image = kova::test::snapshot (*shifter);
    ASSERT_EQ (image.getWidth(), 150);

    // The scale runs once round the hues across the panel's width.
    const auto& hue = slider (0);
    const int y = hue.getBottom() + 2;
    for (const float position : { 0.2f, 0.5f, 0.8f })
    {
        const auto pixel = image.getPixelAt ((int) (position * 150.0f), y);
        EXPECT_NEAR (pixel.getHue(), position, 0.03f) << position;
        EXPECT_GT (pixel.getSaturation(), 0.9f) << position;
    }
    EXPECT_EQ (image.getPixelAt (hue.getX() - 2, y), shifter->findColour (10001)) << "only under the slider";

    // The background between the sliders is the panel colour.
    EXPECT_EQ (image.getPixelAt (75, hue.getY() + 20 + 5), shifter->findColour (10001));
}
} // namespace

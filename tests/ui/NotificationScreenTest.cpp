/*
 * Drives an overlay that is shown while its processor loads or saves, and checks when it is
 * visible, what it paints and that clicks pass through it. The tests set the processor's flags and
 * call timerCallback by hand, so no message loop or waiting is needed. A tick turns the flags into
 * visibility and advances the dots; rendering then shows the result as pixels. The overlay sits in
 * a frame above a button, and the tests measure its size and click handling against these.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestProcessor.h"
#include "ui/NotificationScreen.h"
#include "ui/StyledFrame.h"

namespace
{
struct NotificationScreenSavingProcessor : kova::test::PassThroughProcessor
{
    // Shuts down while this class's isSaving override still applies; in a base destructor a
    // virtual call would no longer reach it.
    ~NotificationScreenSavingProcessor() override { shutDown(); }
    bool isSaving() const override { return saving; }
    bool saving = false;
};

// Any alpha above 0 counts, however faint, so a result of 0 means nothing at all was drawn.
int countOpaquePixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    return count;
}

// A frame with a button under the overlay, as in the editor.
struct Overlay : ::testing::Test
{
    Overlay()
    {
        frame.setVisible (true);
        button.setBounds (20, 20, 100, 30);
        frame.addAndMakeVisible (button);
        // Added hidden, unlike the button, so that only a tick can make it visible.
        frame.addChildComponent (overlay);
    }

    kova::test::StyledFrame frame { 400, 300 };
    juce::TextButton button { "below" };
    // Declared before the overlay, which takes its pointer on construction; held by pointer so
    // that a test can destroy it while the overlay lives on.
    std::unique_ptr<NotificationScreenSavingProcessor> processor = std::make_unique<NotificationScreenSavingProcessor>();
    NotificationScreen overlay { processor.get() };
};

TEST_F (Overlay, IsShownWhileTheProcessorLoadsOrSaves)
{
    struct Case
    {
        bool loading, saving, shown;
    };
    // The cases run on one overlay, so the last row also checks that it hides again after being
    // shown.
    const Case cases[] = {
        { false, false, false }, { true, false, true }, { false, true, true }, { true, true, true }, { false, false, false },
    };
    for (const auto& c : cases)
    {
        processor->loading = c.loading;
        processor->saving = c.saving;
        overlay.timerCallback();
        EXPECT_EQ (overlay.isVisible(), c.shown) << "loading " << c.loading << ", saving " << c.saving;
    }
}

TEST_F (Overlay, DrawsNothingWhileLoading)
{
    processor->loading = true;
    // Both flags are set on purpose: loading wins, and the saving notice must not appear.
    processor->saving = true;
    overlay.timerCallback();
    overlay.setBounds (frame.getLocalBounds());
    EXPECT_EQ (countOpaquePixels (kova::test::render (overlay)), 0);
}

TEST_F (Overlay, CoversTheFrameWithTheSavingNotice)
{
    EXPECT_EQ (overlay.getBounds(), juce::Rectangle<int> (0, 0, 10, 10));
    processor->saving = true;
    overlay.timerCallback();
    kova::test::render (overlay);
    EXPECT_EQ (overlay.getBounds(), frame.getLocalBounds()) << "the notice takes the frame's size";

    const auto image = kova::test::snapshot (overlay);
    ASSERT_EQ (image.getWidth(), 400);
    // Half of 255 is about 128; the tolerance of 2 allows for rounding.
    const auto veil = image.getPixelAt (5, 5);
    EXPECT_NEAR (veil.getAlpha(), 128, 2) << "the frame shows through half";

    // The notice box: 200 x 90 in the middle, in the overlay's panel colour.
    const auto box = image.getPixelAt (200, 120);
    EXPECT_EQ (box.getAlpha(), 255);
    EXPECT_EQ (box, overlay.findColour (10001));
    EXPECT_EQ (image.getPixelAt (200, 100).getAlpha(), veil.getAlpha()) << "above the box";

    // The message sits in the box's middle row, in the text colour.
    const auto text = overlay.findColour (10006);
    int textPixels = 0;
    for (int y = 140; y < 160; ++y)
        for (int x = 100; x < 300; ++x)
            textPixels += image.getPixelAt (x, y).getBrightness() > box.getBrightness() + 0.2f ? 1 : 0;
    EXPECT_GT (textPixels, 30) << "text colour " << text.toString();
}

TEST_F (Overlay, TheSavingDotsCountFromOneToFourAndAgain)
{
    processor->saving = true;
    overlay.setBounds (frame.getLocalBounds());

    // The message row's width of text, from its first to its last lit column.
    auto messageWidth = [&]
    {
        const auto image = kova::test::render (overlay);
        const auto box = image.getPixelAt (200, 120);
        // Stays -1 until a lit column is found. One lit pixel is enough for a column, so the inner
        // loop stops there.
        int first = -1, last = -1;
        for (int x = 100; x < 300; ++x)
            for (int y = 140; y < 160; ++y)
                if (image.getPixelAt (x, y).getBrightness() > box.getBrightness() + 0.2f)
                {
                    first = first < 0 ? x : first;
                    last = x;
                    break;
                }
        return last - first;
    };

    std::vector<int> widths;
    for (int tick = 0; tick < 4; ++tick)
    {
        overlay.timerCallback(); // steps 1, 2, 3, 0: two, three, four dots, then one
        widths.push_back (messageWidth());
    }
    EXPECT_LT (widths[0], widths[1]);
    EXPECT_LT (widths[1], widths[2]);
    // The fourth tick wraps to one dot, which must be narrower than the two dots of the first.
    EXPECT_LT (widths[3], widths[0]);

    processor->saving = false;
    // The step is 0 here and a normal count would make it 1, showing two dots. Saving is then
    // switched on without another tick, because that tick would count too.
    overlay.timerCallback();
    processor->saving = true;
    EXPECT_EQ (messageWidth(), widths[3]) << "hiding starts the dots again at one";
}

TEST_F (Overlay, NeverTakesAClick)
{
    processor->saving = true;
    overlay.timerCallback();
    overlay.setBounds (frame.getLocalBounds());
    ASSERT_TRUE (overlay.isVisible());
    EXPECT_TRUE (overlay.isAlwaysOnTop());
    // This point is inside the button, which spans 20 to 120 by 20 to 50; the next one is over
    // bare frame. The overlay covers both and is on top, yet neither lookup may return it.
    EXPECT_EQ (frame.getComponentAt (juce::Point<int> (50, 30)), &button);
    EXPECT_EQ (frame.getComponentAt (juce::Point<int> (300, 250)), &frame);
}

TEST_F (Overlay, OutlivesItsProcessorQuietly)
{
    processor->loading = true;
    overlay.timerCallback();
    ASSERT_TRUE (overlay.isVisible());

    // Destroyed while the overlay is showing; the next tick has no flags to read and must leave
    // the visibility as it was.
    processor.reset();
    overlay.timerCallback();
    EXPECT_TRUE (overlay.isVisible()) << "nothing changes without a processor";
    overlay.setBounds (frame.getLocalBounds());
    EXPECT_EQ (countOpaquePixels (kova::test::render (overlay)), 0);
}
} // namespace

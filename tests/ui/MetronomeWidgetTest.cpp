/*
 * Tests the metronome's beat boxes, tempo field and tap button without real time or a real host.
 * HostPlayHead pushes a chosen position into the shared play head, which the widget and its
 * display read and the tempo controls write back to. The fixture replaces the widget's clock with
 * a plain number and calls the timer and button callbacks itself, so each step happens exactly
 * when a test says so. The last test watches the display alone and counts the repaints caused by
 * its ticks.
 */
#include <gtest/gtest.h>

#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "RepaintCounter.h"
#include "ui/MetronomeDisplay.h"
#include "ui/MetronomeWidget.h"
#include "ui/StyledFrame.h"

namespace
{
// Stands in for a host: the shared play head copies whatever position it is
// given. The run's default position comes back at the end.
struct HostPlayHead : juce::AudioPlayHead
{
    // The shared state can outlive one test, so every run starts from a known position: 4 beats,
    // the song start and 120 bpm.
    HostPlayHead() { set (4, 0.0, 120.0); }
    ~HostPlayHead() override { set (4, 0.0, 120.0); }

    juce::Optional<PositionInfo> getPosition() const override { return position; }

    void set (int numerator, double ppq, double bpm)
    {
        position.setTimeSignature (TimeSignature { numerator, 4 });
        position.setPpqPosition (ppq);
        // The bar start stays at 0 even when the position is bars later, so the expected beats in
        // these tests come from the position modulo the beats in a bar.
        position.setPpqPositionOfLastBarStart (0.0);
        position.setBpm (bpm);
        position.setIsPlaying (true);
        // Changing the position member has no effect on the widget until it is handed over here.
        shared->playHead.updateFromPlugin (this);
    }

    // Reads the shared play head and not the position member, so it sees a tempo that the widget
    // has set. The -1 stands for no tempo at all.
    double bpm() const { return shared->playHead.getPosition()->getBpm().orFallback (-1.0); }

    std::shared_ptr<MySharedData> shared = getSharedData();
    PositionInfo position;
};

// A widget inside a styled frame, its parts and a clock the test moves.
struct Metronome : ::testing::Test
{
    Metronome()
    {
        widget.setBounds (10, 10, 130, 21);
        frame.addAndMakeVisible (widget);
        // The lambda reads the fixture's member, so time stands still until a test changes it.
        widget.setClock ([this] { return now; });
        // The parts are found by type, because the fixture has no direct access to them. A part
        // that is not found stays null, which the layout test checks.
        for (auto* child : widget.getChildren())
        {
            if (auto* label = dynamic_cast<juce::Label*> (child))
                field = label;
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                tap = button;
            if (auto* boxes = dynamic_cast<MetronomeDisplay*> (child))
                display = boxes;
        }
    }

    void tapAt (double ms)
    {
        now = ms;
        // Calls the listener method directly, so no mouse event or message loop is needed.
        widget.buttonClicked (tap);
    }

    // The synchronous notification runs the widget's handler before this returns, so the tempo can
    // be checked on the next line.
    void type (const juce::String& text) { field->setText (text, juce::sendNotificationSync); }

    // The order of these members matters. The host comes first, so its tempo is set before the
    // widget exists and reset after the widget is gone. The widget comes after the frame it is a
    // child of, so it is destroyed first.
    HostPlayHead host;
    kova::test::StyledFrame frame { 200, 40 };
    MetronomeWidget widget;
    juce::Label* field = nullptr;
    juce::TextButton* tap = nullptr;
    MetronomeDisplay* display = nullptr;
    double now = 1000.0;
};

TEST_F (Metronome, LaysOutButtonFieldAndBeatBoxes)
{
    ASSERT_NE (field, nullptr);
    ASSERT_NE (tap, nullptr);
    ASSERT_NE (display, nullptr);
    EXPECT_EQ (tap->getBounds(), juce::Rectangle<int> (25, 2, 30, 17));
    EXPECT_EQ (field->getBounds(), juce::Rectangle<int> (55, 3, 40, 15));
    EXPECT_EQ (display->getBounds(), juce::Rectangle<int> (95, 4, 32, 13));
    EXPECT_EQ (field->getText(), "120");
    EXPECT_EQ (tap->getButtonText(), "Tap");
}

TEST_F (Metronome, LightsTheBoxesUpToTheBeatOfTheBar)
{
    struct Case
    {
        int numerator;
        double ppq;
        int litBoxes;
    };
    // The lit count is the whole part of the position within the bar, plus one. For 3 beats at 4.5
    // the remainder is 1.5, which gives 2; for 7 beats at 13.0 it is 6, which gives 7. Below zero,
    // -1.5 truncates to -1 and gives 0.
    const Case cases[] = {
        { 4, 0.0, 1 }, { 4, 3.99, 4 }, { 3, 4.5, 2 }, { 7, 13.0, 7 }, { 4, 6.2, 3 },
        { 4, -0.5, 1 }, // truncated towards zero: still the first beat
        { 4, -1.5, 0 }, // before the song starts
    };
    for (const auto& c : cases)
    {
        // At 20 pixels a beat, box * 20 + 9 falls near the middle of each box whatever the number
        // of beats.
        display->setSize (c.numerator * 20, 12);
        host.set (c.numerator, c.ppq, 120.0);
        const auto image = kova::test::render (*display);
        for (int box = 0; box < c.numerator; ++box)
        {
            const auto pixel = image.getPixelAt (box * 20 + 9, 6);
            EXPECT_EQ (pixel.getAlpha() == 255, box < c.litBoxes)
                << c.numerator << " beats at ppq " << c.ppq << ", box " << box;
        }
        EXPECT_EQ (image.getPixelAt (19, 6).getAlpha(), 0) << "a one-pixel gap after each box";
    }

    // Later boxes are shifted further from the accent colour.
    host.set (4, 3.0, 120.0);
    // The last case above left the display 80 wide with 4 beats, so x 9 lies in the first box and
    // x 69 in the fourth.
    const auto image = kova::test::render (*display);
    const auto accent = display->findColour (10005);
    // Even the first box is one step away from the accent colour, not equal to it.
    EXPECT_EQ (image.getPixelAt (9, 6), accent.withRotatedHue (0.02f).withMultipliedBrightness (0.95f));
    EXPECT_LT (image.getPixelAt (69, 6).getBrightness(), image.getPixelAt (9, 6).getBrightness());
}

TEST_F (Metronome, ATempoOfZeroDrawsNoBoxes)
{
    display->setSize (80, 12);
    // At a running tempo this position would light three boxes, so only the zero tempo can account
    // for an empty picture.
    host.set (4, 2.5, 0.0);
    const auto image = kova::test::render (*display);
    for (int x = 0; x < 80; x += 5)
        EXPECT_EQ (image.getPixelAt (x, 6).getAlpha(), 0) << x;
}

TEST_F (Metronome, TheFieldFollowsThePlayHeadTempo)
{
    host.set (4, 0.0, 133.7);
    widget.timerCallback();
    // The field drops the fraction and does not round: 133.7 shows as 133, not 134.
    EXPECT_EQ (field->getText(), "133");

    host.set (4, 0.0, 87.0);
    widget.timerCallback();
    EXPECT_EQ (field->getText(), "87");
}

TEST_F (Metronome, TwoTapsSetTheTempoFromTheirInterval)
{
    struct Case
    {
        double first, second, bpm;
    };
    // The tempo is 60000 divided by the interval in ms, kept within 20 to 300: 500 ms gives 120
    // and 1200 ms gives 50. The last case is 3500 ms, about 17, which is raised to 20.
    const Case cases[] = {
        { 1000.0, 1500.0, 120.0 },
        { 1000.0, 2200.0, 50.0 },
        { 1000.0, 1100.0, 300.0 }, // 600 clamped
        { 1000.0, 1000.0, 300.0 }, // no interval at all
        { 1000.0, 4500.0, 20.0 },  // before the timer dropped the first tap
    };
    for (const auto& c : cases)
    {
        // No case expects 99, so a pair of taps that had no effect cannot pass. The second tap
        // completes the pair, which is why the next case can begin with a first tap again.
        host.set (4, 0.0, 99.0);
        tapAt (c.first);
        EXPECT_EQ (host.bpm(), 99.0) << "a first tap changes nothing";
        // Gold with black text marks a first tap that is waiting for its partner. The second tap
        // gives the button the widget's own colours back.
        EXPECT_EQ (tap->findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xffffd700));
        EXPECT_EQ (tap->findColour (juce::TextButton::textColourOffId), juce::Colour (0xff000000));

        tapAt (c.second);
        EXPECT_NEAR (host.bpm(), c.bpm, 1e-3) << c.first << " then " << c.second;
        EXPECT_EQ (tap->findColour (juce::TextButton::buttonOnColourId), widget.findColour (10001));
        EXPECT_EQ (tap->findColour (juce::TextButton::textColourOffId), widget.findColour (10006));
    }
}

TEST_F (Metronome, AFirstTapLapsesAfterTwoSeconds)
{
    host.set (4, 0.0, 99.0);
    tapAt (1000.0);

    // This is 1900 ms after the tap, just inside the limit; 3100 below is 2100 ms after it. The
    // lapse is noticed in timerCallback, so moving the clock alone would not drop the tap.
    now = 2900.0;
    widget.timerCallback();
    EXPECT_EQ (tap->findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xffffd700)) << "still pending";

    now = 3100.0;
    widget.timerCallback();
    EXPECT_EQ (tap->findColour (juce::TextButton::buttonOnColourId), widget.findColour (10001));

    tapAt (3200.0);
    EXPECT_EQ (host.bpm(), 99.0) << "a tap after the lapse is a new first tap";
    // Measured from the tap at 3200, the interval is 500 ms and gives 120. Measured from the
    // lapsed tap at 1000 it would be 2700 ms, about 22.
    tapAt (3700.0);
    EXPECT_NEAR (host.bpm(), 120.0, 1e-3);
}

TEST_F (Metronome, TypedTemposAreClampedAndNonNumbersIgnored)
{
    struct Case
    {
        const char* typed;
        double bpm;
        const char* shown;
    };
    // The tempo keeps its fraction while the field shows whole numbers, so 95.5 is set but 95 is
    // shown. Text without a number leaves the tempo at 120 and the field returns to it.
    const Case cases[] = {
        { "10", 20.0, "20" },
        { "400", 300.0, "300" },
        { "95.5", 95.5, "95" },
        { " 140 ", 140.0, "140" },
        { "abc", 120.0, "120" },
        { "", 120.0, "120" },
    };
    for (const auto& c : cases)
    {
        // Puts both the tempo and the field back to 120, so no case depends on the one before it.
        host.set (4, 0.0, 120.0);
        widget.timerCallback();
        type (c.typed);
        EXPECT_NEAR (host.bpm(), c.bpm, 1e-3) << "typed \"" << c.typed << "\"";
        EXPECT_EQ (field->getText(), c.shown) << "typed \"" << c.typed << "\"";
    }
    EXPECT_TRUE (field->isEditableOnSingleClick());
    EXPECT_FALSE (field->isEditableOnDoubleClick());
    // Clicking elsewhere therefore keeps the typed text and does not throw it away.
    EXPECT_FALSE (field->doesLossOfFocusDiscardChanges());
}

TEST_F (Metronome, SnapshotInABarOfThree)
{
    host.set (3, 4.5, 128.0);
    widget.timerCallback();
    const auto image = kova::test::snapshot (widget);
    // The pixel positions below come from component bounds, which only works when the snapshot has
    // one pixel per unit.
    ASSERT_EQ (image.getWidth(), 130);

    const auto area = display->getBounds();
    // Integer division gives 32 / 3 = 10, so the three samples are at x 100, 110 and 120 when the
    // display starts at 95 and each is 5 into its box.
    const int boxWidth = area.getWidth() / 3;
    const int y = area.getCentreY();
    EXPECT_EQ (image.getPixelAt (area.getX() + boxWidth / 2, y).getAlpha(), 255);
    EXPECT_NE (image.getPixelAt (area.getX() + boxWidth + boxWidth / 2, y), widget.findColour (10000));
    EXPECT_EQ (image.getPixelAt (area.getX() + 2 * boxWidth + boxWidth / 2, y), widget.findColour (10000))
        << "the third beat is not lit";
    EXPECT_EQ (field->getText(), "128");
}
} // namespace

// The boxes repaint when the beat, the bar or the colours change, never for
// a play head standing still.
TEST (MetronomeDisplayRepaints, OnlyWhenTheLitBoxesChange)
{
    HostPlayHead host;
    MetronomeDisplay display;
    display.setSize (80, 12);
    // JUCE ignores repaint calls on an invisible component, so without this the counter would stay
    // at zero and prove nothing.
    display.setVisible (true);
    auto* counter = new RepaintCounter();
    // The display takes ownership of the counter. The nullptr at the end of the test deletes it,
    // so the counter must not be used after that.
    display.setCachedComponentImage (counter);
    display.stopTimer(); // the test drives the ticks

    host.set (4, 0.5, 120.0);
    // Painting first brings the display up to date with the play head, and clearing the counter
    // then drops the repaints caused by the setup.
    kova::test::render (display);
    counter->count = 0;
    for (int tick = 0; tick < 20; ++tick)
        display.timerCallback();
    EXPECT_EQ (counter->count, 0) << "a still play head";

    struct Step
    {
        int numerator;
        double ppq;
        double bpm;
        bool repaints;
        const char* what;
    };
    // Each step is compared with the one before, so the order is part of the test. Going from 4 to
    // 3 beats at 1.5 keeps two boxes lit but changes their width, so it must repaint. Going from
    // zero tempo to a bar of no beats is nothing after nothing, so it must not.
    const Step steps[] = {
        { 4, 0.9, 120.0, false, "inside the same beat" },
        { 4, 1.0, 120.0, true, "the next beat" },
        { 4, 1.5, 120.0, false, "still the second beat" },
        { 3, 1.5, 120.0, true, "a bar of three" },
        { 3, 4.5, 120.0, false, "the second beat of the next bar" },
        { 3, 4.5, 0.0, true, "a stopped clock draws nothing" },
        { 0, 4.5, 120.0, false, "a bar of no beats draws nothing, as before" },
        { 0, 9.0, 120.0, false, "nothing again" },
        { 4, -1.5, 120.0, true, "before the song" },
        { 4, 0.0, 120.0, true, "the first beat" },
    };
    for (const auto& s : steps)
    {
        host.set (s.numerator, s.ppq, s.bpm);
        counter->count = 0;
        display.timerCallback();
        EXPECT_EQ (counter->count, s.repaints ? 1 : 0) << s.what;
        // The paint catches up; the next ticks see nothing new.
        kova::test::render (display);
        counter->count = 0;
        display.timerCallback();
        EXPECT_EQ (counter->count, 0) << s.what << ", after its paint";
    }

    // A new colour is seen at the next tick.
    display.setColour (10005, juce::Colours::orange);
    // Cleared after the colour change, so only a repaint made by the tick itself is counted.
    counter->count = 0;
    display.timerCallback();
    EXPECT_GE (counter->count, 1);
    const auto image = kova::test::render (display);
    EXPECT_EQ (image.getPixelAt (9, 6).getAlpha(), 255) << "the first box lit";
    // Orange has a red value of 255, and the first box's brightness factor of 0.95 leaves about
    // 242, still above the limit.
    EXPECT_GT ((int) image.getPixelAt (9, 6).getRed(), 200) << "in the new colour";
    display.setCachedComponentImage (nullptr);
}

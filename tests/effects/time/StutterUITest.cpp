#include <gtest/gtest.h>

#include "effects/time/StutterProcessor.h"
#include "effects/time/StutterUI.h"
#include "framework/ModulatorTestSupport.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

#include <cmath>

namespace
{
// Plays a swelling tone through the stutter on a moving host clock, letting
// the viewer draw after every few blocks as its timer would.
void playBars (StutterProcessor& stutter, kova::test::SharedTiming& timing, StutterUI::MeasureViewer& viewer,
               double rate, int blocks, int& clock)
{
    juce::MidiBuffer midi;
    constexpr int block = 480;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (2, block);
        for (int i = 0; i < block; ++i)
        {
            const double t = (clock + i) / rate;
            const float v = (float) (std::sin (juce::MathConstants<double>::twoPi * 330.0 * t) * (0.2 + 0.6 * std::abs (std::sin (3.0 * t))));
            buffer.setSample (0, i, v);
            buffer.setSample (1, i, v);
        }
        stutter.processBlock (buffer, midi);
        clock += block;
        timing.setPosition (clock * 2.0 / rate);
        if (b % 5 == 4)
            viewer.drawNewRecording();
    }
}

// A prepared stutter at 48 kHz, 120 BPM in 4/4, and its editor.
class StutterEditor : public ::testing::Test
{
protected:
    StutterEditor() { stutter.prepareToPlay (rate, 480); }

    static constexpr double rate = 48000.0;
    kova::test::ScopedDataFolders folders;
    kova::test::SharedTiming timing { (float) rate };
    StutterProcessor stutter;
    StutterUI ui { stutter };
    StutterUI::MeasureViewer& viewer = ui.getViewer();
};
} // namespace

TEST_F (StutterEditor, LaysOutItsViewerMetersButtonsAndSixKnobs)
{
    EXPECT_EQ (ui.getBounds(), juce::Rectangle<int> (0, 0, 700, 250));
    EXPECT_EQ (ui.getViewer().getBounds(), juce::Rectangle<int> (4, 4, 632, 117));
    EXPECT_EQ (ui.getStutterMeter().getBounds(), juce::Rectangle<int> (640, 0, 30, 187));
    EXPECT_EQ (ui.getThruMeter().getBounds(), juce::Rectangle<int> (670, 0, 30, 187));
    EXPECT_EQ (ui.getDynamicsButton().getBounds(), juce::Rectangle<int> (4, 159, 100, 25));
    const auto& knobs = ui.getKnobs();
    ASSERT_EQ (knobs.size(), stutter.getNumParams());
    for (int i = 0; i < knobs.size(); ++i)
    {
        EXPECT_EQ (knobs[i]->getParameter(), stutter.getExistingParam (i)) << i;
        const bool shown = i >= 2 && i <= 7;
        EXPECT_EQ (knobs[i]->getBounds().isEmpty(), ! shown) << i;
        if (shown)
        {
            EXPECT_EQ (knobs[i]->getBounds(), juce::Rectangle<int> (150 + 80 * (i - 2), 129, 80, 80)) << i;
        }
    }

    // The buttons set the processor's flags; "Gate" also reopens the gate.
    stutter.gateTarget = 0.0f;
    ui.getGateButton().triggerClick();
    ui.getDynamicsButton().triggerClick();
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return stutter.gateEnabled.load() && stutter.levelMatch.load(); }));
    EXPECT_EQ (stutter.gateTarget.load(), 1.0f);
}

TEST_F (StutterEditor, AClickPicksThePositionAcrossAndTheLengthUp)
{
    stutter.onSwitch.setPlainValue (0.0f);

    // Not live: the press switches the stutter on and it stays on.
    const float w = (float) viewer.getWidth(), h = (float) viewer.getHeight();
    kova::test::dragOn (viewer, { w * 0.5f, h * 0.5f }, { w * 0.75f, 0.0f });
    EXPECT_TRUE (stutter.isStutterOn());
    EXPECT_NEAR (stutter.grainPosition.getValue(), 0.75f, 0.01f);
    EXPECT_NEAR (stutter.grainLengthParam.getValue(), 1.0f, 1.0e-3f) << "the top edge is the longest grain";
    kova::test::dragOn (viewer, { w * 0.1f, h }, { w * 0.1f, h });
    EXPECT_NEAR (stutter.grainLengthParam.getValue(), 0.0f, 1.0e-3f) << "the bottom edge is the shortest";

    // Live: the stutter plays only while the button is held.
    stutter.liveParam.setPlainValue (1.0f);
    stutter.onSwitch.setPlainValue (0.0f);
    kova::test::dragOn (viewer, { w * 0.3f, h * 0.5f }, { w * 0.3f, h * 0.5f });
    EXPECT_FALSE (stutter.isStutterOn());
}

TEST (StutterUITest, TheViewerNeverDividesTheBarIntoZeroSamplesPerColumn)
{
    kova::test::ScopedDataFolders folders;
    // 200 Hz: a 400-sample bar, narrower than the profile image.
    kova::test::SharedTiming timing (200.0f);
    StutterProcessor stutter;
    stutter.prepareToPlay (200.0, 16);
    StutterUI ui (stutter);
    auto& viewer = ui.getViewer();
    ASSERT_EQ (stutter.getBarLength(), 400);
    ASSERT_GT (viewer.getWaveImage().getWidth(), 400);
    EXPECT_EQ (viewer.getSamplesPerPixel(), 1);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 16);
    for (int i = 0; i < 16; ++i)
        buffer.setSample (0, i, 0.5f);
    timing.setPosition (0.5); // an eighth of the bar: written at 50
    stutter.processBlock (buffer, midi);
    viewer.drawNewRecording();
    EXPECT_EQ (viewer.getLastDrawnPosition(), 66);
}

TEST_F (StutterEditor, SnapshotShowsTheRecordedBarAndTheGrain)
{
    int clock = 0;
    stutter.onSwitch.setPlainValue (0.0f);
    playBars (stutter, timing, viewer, rate, 200, clock); // one bar
    stutter.setStutterPosition (3 * 96000 / 8);
    stutter.onSwitch.setPlainValue (1.0f);
    playBars (stutter, timing, viewer, rate, 130, clock); // and two thirds more

    const auto image = kova::test::snapshot (ui);
    ASSERT_EQ (image.getWidth(), 700);
    const auto area = viewer.getBounds();
    const int bar = stutter.getBarLength();

    // The write head: a gold line where the drawing has got to.
    const int head = area.getX() + (int) ((float) viewer.getLastDrawnPosition() * (float) area.getWidth() / (float) bar);
    const auto gold = image.getPixelAt (head, area.getCentreY() + 30);
    EXPECT_GT (gold.getRed(), 200);
    EXPECT_GT (gold.getGreen(), 150);
    EXPECT_LT (gold.getBlue(), 120);

    // The grain's light cyan box lies over the third eighth of the bar,
    // brighter than the picture beside it.
    const int grainX = area.getX() + area.getWidth() * 3 / 8 + 10;
    const int besideX = area.getX() + area.getWidth() * 3 / 8 - 10;
    const int y = area.getY() + area.getHeight() - 3;
    EXPECT_GT (image.getPixelAt (grainX, y).getBrightness(), image.getPixelAt (besideX, y).getBrightness() + 0.3f);

    // The level profile: its light outline over the black of the recorded part, above the centre line.
    int bright = 0;
    for (int x = area.getX() + 5; x < head - 5; ++x)
        for (int dy = 1; dy < area.getHeight() / 2; ++dy)
            if (image.getPixelAt (x, area.getCentreY() - dy).getBrightness() > 0.5f)
            {
                ++bright;
                break;
            }
    EXPECT_GT (bright, 20);
}

/*
 * Checks the overdrive and Saffra editors in two ways: panels built directly are compared with
 * exact pixel bounds, and framed editors are opened on the desktop while a signal runs through
 * their processors. The live tests prepare and enable the processor, open its editor, find the
 * panel inside the frame and wait until it shows. They then take a picture and pump the message
 * loop until enough pixels differ from it. The sample position belongs to the test and is passed
 * by reference, so successive bursts join without a jump in the sines.
 */
#include <gtest/gtest.h>

#include "effects/time/OverdriveProcessor.h"
#include "effects/time/OverdriveUI.h"
#include "effects/time/SaffraProcessor.h"
#include "effects/time/SaffraProcessorUI.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
constexpr double distortionEditorsRate = 48000.0;
constexpr int distortionEditorsBlockSize = 256;

// The panel of the given type inside an effect's framed editor.
template <typename Panel>
Panel* findPanel (juce::Component& frame)
{
    // The search is depth first, starting with the component itself, and the first match wins. The
    // result is null if nothing matches, and otherwise points into the frame, so it must not be
    // used after the frame is gone.
    if (auto* found = dynamic_cast<Panel*> (&frame))
        return found;
    for (auto* child : frame.getChildren())
        if (auto* found = findPanel<Panel> (*child))
            return found;
    return nullptr;
}

// A chord of two sines, blocks of it through the processor's full frame.
void runSignal (InternalPlugin& processor, int blocks, int& position)
{
    // One buffer serves every block and is filled afresh each time, because processBlock works in
    // place and leaves its output there. The two sines together stay within 0.4 + 0.3 = 0.7, the
    // same on both channels.
    juce::AudioBuffer<float> buffer (2, distortionEditorsBlockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < distortionEditorsBlockSize; ++i, ++position)
        {
            const double t = position / distortionEditorsRate;
            const float x = 0.4f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * t)
                          + 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 1760.0 * t);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        processor.processBlock (buffer, midi);
    }
}

// How many pixels of an area differ between two renders of the same size.
int changedPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    // Both images must cover the whole area. Any difference in colour or alpha counts, however
    // slight, so callers compare the result with a threshold.
    int changed = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++changed;
    return changed;
}

// The processor's framed editor, on screen.
std::unique_ptr<juce::AudioProcessorEditor> openOnScreen (InternalPlugin& processor)
{
    // The caller owns the editor and must destroy it before the processor. The tests do so by
    // declaring the frame after the processor.
    std::unique_ptr<juce::AudioProcessorEditor> frame (processor.createEditor());
    frame->addToDesktop (0);
    frame->setVisible (true);
    return frame;
}

class DistortionEditorsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so without a display each
        // test stops with this message.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    }

    // As a fixture member this exists before the test body creates a processor and outlasts it.
    kova::test::ScopedDataFolders folders;
};

TEST_F (DistortionEditorsTest, TheOverdrivePanelLaysOutItsThreeSections)
{
    OverdriveProcessor od;
    OverdriveUI panel (&od);
    // Fatal, because the checks below index knobs up to 16.
    ASSERT_EQ (panel.getKnobs().size(), 17);
    EXPECT_EQ (panel.getDriveMeter().getBounds(), juce::Rectangle<int> (0, 0, 35, 210));
    EXPECT_EQ (panel.getScopeArea(), juce::Rectangle<int> (39, 12, 240, 126));
    EXPECT_EQ (panel.getScope().getBounds(), panel.getScopeArea());
    EXPECT_TRUE (panel.getScope().isVisible());
    EXPECT_EQ (panel.getScope().getNumPoints(), 120) << "one point every second pixel";
    // Fatten and Dist B..E at 0, 1.2, 2.2, 3.2 and 4.2 knob widths (240 / 5.2).
    const int fattenRowX[] = { 39, 94, 140, 186, 232 };
    // A knob width is 240 / 5.2 = 46.15, and fractions are dropped: knob 2 of the row starts at 39
    // + 2.2 x 46.15 = 140.5, which gives 140.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (panel.getKnobs()[3 + k]->getBounds(), juce::Rectangle<int> (fattenRowX[k], 142, 46, 68)) << k;
    // Sections are 4 pixels apart: the scope ends at 39 + 240 = 279, the spectrum runs from 283 to
    // 373, the curve from 377 to 561, and the post meter starts at 565.
    EXPECT_EQ (panel.getSpectrum().getBounds(), juce::Rectangle<int> (283, 12, 90, 126));
    EXPECT_EQ (panel.getKnobs()[11]->getBounds(), juce::Rectangle<int> (349, 142, 22, 64));
    EXPECT_EQ (panel.getTransferCurve().getBounds(), juce::Rectangle<int> (377, 12, 184, 126));
    EXPECT_EQ (panel.getKnobs()[15]->getBounds(), juce::Rectangle<int> (515, 142, 46, 68));
    EXPECT_EQ (panel.getPostMeter().getBounds(), juce::Rectangle<int> (565, 0, 35, 142));
    EXPECT_EQ (panel.getKnobs()[1]->getBounds(), juce::Rectangle<int> (565, 146, 35, 60));
    for (int hidden : { 0, 2, 16 })
        EXPECT_TRUE (panel.getKnobs()[hidden]->getBounds().isEmpty()) << hidden;
    EXPECT_EQ (panel.getKnobs()[12]->getName(), "Level");
    EXPECT_EQ (panel.getKnobs()[14]->getName(), "A");
    EXPECT_EQ (panel.getKnobs()[15]->getName(), "R");
}

TEST_F (DistortionEditorsTest, TheOverdriveEditorShowsARunningSignal)
{
    OverdriveProcessor od;
    od.prepareToPlay (distortionEditorsRate, distortionEditorsBlockSize);
    od.enabledParam.setPlainValue (1.0f);
    od.fatten.setPlainValue (40.0f);
    od.dist[1].setPlainValue (30.0f);
    auto frame = openOnScreen (od);
    auto* panel = findPanel<OverdriveUI> (*frame);
    ASSERT_NE (panel, nullptr);
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return panel->isShowing(); }));

    // The meters follow the signal: the post meter's bars rise from silence.
    const auto silent = kova::test::render (*panel);
    const auto meter = panel->getPostMeter().getBounds();
    int position = 0;
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&]
    {
        // Each try feeds 8 more blocks, 2048 samples or about 43 ms of sound, so the signal keeps
        // coming while the loop waits.
        runSignal (od, 8, position);
        return changedPixels (silent, kova::test::render (*panel), meter) > 50;
    })) << "the post meter never showed the signal";
    EXPECT_GT (od.outNode.getRmsLevel (-1), 0.05f);

    // The oscilloscope above the distortion knobs draws the output's trace.
    const auto scopeArea = panel->getScope().getBounds();
    // Kept outside the lambda so that a failure message can report the last count. The limit is
    // two changed pixels per column: 240 x 2 = 480.
    int traced = 0;
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&]
    {
        runSignal (od, 8, position);
        traced = changedPixels (silent, kova::test::render (*panel), scopeArea);
        return traced > scopeArea.getWidth() * 2;
    })) << traced << " pixels of trace";
    const auto trace = panel->getScope().getTrace();
    // Samples swing both ways, so the peak is found by magnitude; a plain maximum would miss a
    // larger negative one.
    const auto loudest = std::max_element (trace.begin(), trace.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
    EXPECT_GT (std::abs (*loudest), 0.2f) << "the output's samples reach the scope";
    kova::test::snapshot (*frame);
}

TEST_F (DistortionEditorsTest, TheSaffraPanelPutsItsSwitchesAndKnobsBesideTheEqualiser)
{
    SaffraProcessor saffra;
    SaffraProcessorUI panel (&saffra);
    // The side column starts at 612 + 4 = 616. Downwards the switches fill 4 to 48, and after gaps
    // of 4 the knobs fill 52 to 162 and 166 to 276.
    EXPECT_EQ (panel.getEqualiserEditor().getBounds(), juce::Rectangle<int> (0, 4, 612, 276));
    EXPECT_EQ (panel.getLimiterButton().getBounds(), juce::Rectangle<int> (616, 4, 50, 22));
    EXPECT_EQ (panel.getFilterButton().getBounds(), juce::Rectangle<int> (616, 26, 50, 22));
    EXPECT_EQ (panel.getKnobs()[3]->getBounds(), juce::Rectangle<int> (616, 52, 50, 110));
    EXPECT_EQ (panel.getKnobs()[1]->getBounds(), juce::Rectangle<int> (616, 166, 50, 110));
    for (int i = 5; i < panel.getKnobs().size(); ++i)
        ASSERT_TRUE (panel.getKnobs()[i]->getBounds().isEmpty()) << i;
}

TEST_F (DistortionEditorsTest, TheSaffraEditorShowsARunningSignal)
{
    SaffraProcessor saffra;
    saffra.prepareToPlay (distortionEditorsRate, distortionEditorsBlockSize);
    saffra.enabledParam.setPlainValue (1.0f);
    saffra.useLimiter.setPlainValue (1.0f);
    auto frame = openOnScreen (saffra);
    auto* panel = findPanel<SaffraProcessorUI> (*frame);
    ASSERT_NE (panel, nullptr);
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return panel->isShowing(); }));
    int position = 0;
    runSignal (saffra, 40, position);

    // A drag across the equaliser's bars draws a curve into the band gains.
    auto& equaliser = panel->getEqualiserEditor();
    // The picture and the lowest band's gain are both read before the drag but after 40 blocks of
    // signal, about 0.21 s, so the comparison doesn't start from a silent panel.
    const auto before = kova::test::render (*panel);
    const float lowBand = saffra.bandGains.front()->getPlainValue();
    // The drag stays at height 20 of 276, near the top, and runs from x = 10 to the middle at 306,
    // so it starts by the first band, whose gain must then have risen.
    kova::test::dragOn (equaliser, { 10.0f, 20.0f }, { (float) equaliser.getWidth() / 2.0f, 20.0f });
    runSignal (saffra, 40, position);
    EXPECT_GT (saffra.bandGains.front()->getPlainValue(), lowBand);
    // No audio is fed here, unlike in the overdrive test: the message loop alone has to bring the
    // new bars onto the panel.
    EXPECT_TRUE (kova::test::runMessageLoopUntil ([&]
    {
        return changedPixels (before, kova::test::render (*panel), equaliser.getBounds()) > 200;
    })) << "the bars never showed the new gains";
    kova::test::snapshot (*frame);
}
} // namespace

/*
 * Checks the gain panel in both directions: dragging the knob changes the parameter and the level
 * of processed audio, and setting the parameter moves the pointer drawn on the knob. Layout and
 * the link between sliders and parameters are checked as well. Most tests put a local panel on the
 * fixture's processor, so the panel goes first; the last one deletes its processor first on
 * purpose.
 */
#include <gtest/gtest.h>

#include "framework/GainProcessor.h"
#include "ui/GainUI.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"

#include <cmath>

using kova::test::dragOn;
using kova::test::render;
using kova::test::runMessageLoop;

namespace
{
struct GainUITest : ::testing::Test
{
    // Declared before the processor, so the folders are in place when it is constructed and
    // outlast it.
    kova::test::ScopedDataFolders folders;
    GainProcessor gain;
};

TEST_F (GainUITest, OneEffectKnobPerParameterWithTheFirstCentred)
{
    GainUI panel (gain);
    EXPECT_EQ (panel.getWidth(), 150);
    EXPECT_EQ (panel.getHeight(), 150);
    EXPECT_EQ (panel.getProcessor(), &gain);

    const auto& sliders = panel.getSliders();
    ASSERT_EQ (sliders.size(), gain.getNumParams());
    // Guards the uses of the first slider below.
    ASSERT_FALSE (sliders.isEmpty());
    for (int i = 0; i < sliders.size(); ++i)
    {
        EXPECT_EQ (sliders[i]->getParameter(), gain.getExistingParam (i)) << i;
        EXPECT_EQ (sliders[i]->style, 7) << i;
        EXPECT_EQ (sliders[i]->getParentComponent(), &panel) << i;
    }
    EXPECT_EQ (sliders[0]->getParameter(), &gain.gain);
    EXPECT_TRUE (sliders[0]->isVisible());
    // A knob of 60 centred in 150 starts at (150 - 60) / 2 = 45.
    EXPECT_EQ (sliders[0]->getBounds(), juce::Rectangle<int> (45, 45, 60, 60));

    panel.setSize (300, 200);
    // Centred again after the resize: (300 - 60) / 2 = 120 and (200 - 60) / 2 = 70.
    EXPECT_EQ (sliders[0]->getBounds(), juce::Rectangle<int> (120, 70, 60, 60));
}

TEST_F (GainUITest, TheProcessorMakesItsPanel)
{
    std::unique_ptr<juce::Component> editor (gain.createInternalEditor());
    auto* panel = dynamic_cast<GainUI*> (editor.get());
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getProcessor(), &gain);
    EXPECT_EQ (panel->getSliders()[0]->getParameter(), &gain.gain);
}

TEST_F (GainUITest, TurningTheKnobChangesTheLevel)
{
    GainUI panel (gain);
    auto& knob = *panel.getSliders()[0];

    // From unity (the knob's middle) 60 pixels right is a fifth of the range.
    dragOn (knob, { 30.0f, 30.0f }, { 90.0f, 30.0f });
    // The middle plus a fifth: 0.5 + 0.2 = 0.7.
    EXPECT_NEAR (gain.gain.getValue(), 0.7f, 1.0e-4f);
    const float dB = gain.gain.getPlainValue();
    EXPECT_NEAR (dB, gain.gain.getMaxRange().convertFrom0to1 (0.7f), 1.0e-3f);
    EXPECT_GT (dB, 0.0f);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    for (int block = 0; block < 2; ++block)
    {
        // Processing overwrites the buffer, so it is refilled with ones for each block; the second
        // block's output is the one measured.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, 64);
        gain.processInternal (buffer, midi);
    }
    // With an input of 1 the output is the linear gain itself; 6 dB, for example, would give about
    // 1.995.
    EXPECT_NEAR (buffer.getSample (0, 10), std::pow (10.0f, dB / 20.0f), 1.0e-4f);
}

TEST_F (GainUITest, TheKnobFollowsTheParameter)
{
    GainUI panel (gain);
    auto& knob = *panel.getSliders()[0];
    const auto pointer = [] (const juce::Image& image, float value)
    { return kova::test::knobPointerBrightness (image, value); };

    auto image = render (knob);
    EXPECT_GT (pointer (image, 0.5f), 0.7f);
    EXPECT_LT (pointer (image, 1.0f), 0.45f);

    gain.gain.setPlainValue (24.0f);
    // Lets pending messages be delivered before the knob is rendered again.
    runMessageLoop();
    image = render (knob);
    EXPECT_LT (pointer (image, 0.5f), 0.45f);
    EXPECT_GT (pointer (image, 1.0f), 0.7f);
}

TEST_F (GainUITest, APanelOutlivingItsProcessorIsInert)
{
    auto processor = std::make_unique<GainProcessor>();
    GainUI panel (*processor);
    processor.reset();
    EXPECT_EQ (panel.getProcessor(), nullptr);
    EXPECT_EQ (panel.getSliders()[0]->getParameter(), nullptr);
    // Neither the drag nor the render has a result to compare; the point is that both get through
    // without a processor.
    dragOn (*panel.getSliders()[0], { 30.0f, 30.0f }, { 90.0f, 30.0f });
    render (panel);
}
} // namespace

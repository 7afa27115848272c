/*
 * Builds a ModSlider on a modulator with a chosen output and checks both its drawing and its mouse
 * handling. The parameterised test renders the slider and samples the colour at its edges; the
 * plain test sends drags and reads the value back. Both hold the shared data for longer than the
 * slider lives.
 */
#include <gtest/gtest.h>

#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "ui/ModSlider.h"

using kova::test::dragOn;
using kova::test::render;

namespace
{
// A modulator whose displayed output stays where the test puts it.
class FixedOutputMod : public AutoMod
{
public:
    explicit FixedOutputMod (float output)
    {
        // The state has to exist before it is dereferenced, and the value has to be set before it
        // is published for display.
        makeOwnState();
        ownState->setNewestValue (output);
        publishDisplayedValues (*ownState); // as its block would end
        colour = juce::Colours::red;
    }
};

// Grey and white score 0 and pure red scores 1, so brightness alone cannot pass for the stripe.
float redness (juce::Colour c) { return c.getFloatRed() - juce::jmax (c.getFloatGreen(), c.getFloatBlue()); }

struct OutputCase
{
    float output;
    bool upperStripe, lowerStripe;
};

class ModSliderOutput : public ::testing::TestWithParam<OutputCase>
{
protected:
    std::shared_ptr<MySharedData> shared = getSharedData();
};
} // namespace

TEST_P (ModSliderOutput, TheStripeRunsFromTheMiddleTowardsTheOutput)
{
    const auto c = GetParam();
    ModSlider slider (new FixedOutputMod (c.output));
    // At 25 x 100 the samples mirror each other: x = 3 and 21 lie 3 pixels in from the outer
    // columns, y = 8 and 92 near either end.
    slider.setSize (25, 100);
    const auto image = render (slider);

    // The stripe's edge column, near the top and near the bottom.
    EXPECT_EQ (redness (image.getPixelAt (3, 8)) > 0.15f, c.upperStripe);
    EXPECT_EQ (redness (image.getPixelAt (3, 92)) > 0.15f, c.lowerStripe);
    EXPECT_EQ (redness (image.getPixelAt (21, 8)) > 0.15f, c.upperStripe) << "both edges carry the stripe";
}

INSTANTIATE_TEST_SUITE_P (Outputs, ModSliderOutput,
                          ::testing::Values (OutputCase { 1.0f, true, false },
                                             OutputCase { -1.0f, false, true },
                                             OutputCase { 0.0f, false, false }));

TEST (ModSlider, RangeSnapAndAltClickReset)
{
    auto shared = getSharedData();
    ModSlider slider (new FixedOutputMod (0.0f));
    slider.setSize (25, 100);
    EXPECT_EQ (slider.getMinimum(), -100.0);
    EXPECT_EQ (slider.getMaximum(), 100.0);
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearVertical);
    EXPECT_EQ (slider.getTextFromValue (-40.0), "-40 %");

    // The thumb jumps to the press: the top is +100 %, the bottom -100 %.
    dragOn (slider, { 12.0f, 50.0f }, { 12.0f, 0.0f });
    EXPECT_DOUBLE_EQ (slider.getValue(), 100.0);
    dragOn (slider, { 12.0f, 50.0f }, { 12.0f, 100.0f });
    EXPECT_DOUBLE_EQ (slider.getValue(), -100.0);

    // The value is -100 beforehand and y = 20 is in the upper half, so a plain press would leave
    // it positive; exactly 0 comes from the reset.
    dragOn (slider, { 12.0f, 20.0f }, { 12.0f, 20.0f }, juce::ModifierKeys::altModifier);
    EXPECT_DOUBLE_EQ (slider.getValue(), 0.0);
}

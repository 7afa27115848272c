#include <gtest/gtest.h>

#include "effects/dynamics/GraphicEQProcessor.h"
#include "effects/dynamics/GraphicEQUI.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

namespace
{
// A left-button event at `at` in `on`'s coordinates, as the mouse delivers it.
juce::MouseEvent graphicEQUIMouseAt (juce::Component& on, juce::Point<float> at, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                             juce::ModifierKeys().withFlags (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &on, &on, now, at, now, 1, dragged);
}

class GraphicEQUITest : public ::testing::Test
{
protected:
    kova::test::ScopedDataFolders folders;
    GraphicEQProcessor eq;
    GraphicEQUI panel { eq };

    EQSlider& bar (int band) { return *panel.getSliders()[GraphicEQProcessor::firstBandParameter + band]; }
};

TEST_F (GraphicEQUITest, ThirtyOneBarsOfFourteenPixelsAndNoControlForMixOrQ)
{
    ASSERT_EQ (panel.getSliders().size(), 33);
    EXPECT_EQ (panel.getWidth(), 450);
    EXPECT_EQ (panel.getHeight(), 150);
    EXPECT_TRUE (panel.getSliders()[0]->getBounds().isEmpty());
    EXPECT_TRUE (panel.getSliders()[1]->getBounds().isEmpty());
    for (int band : { 0, 1, 15, 30 })
        EXPECT_EQ (bar (band).getBounds(), juce::Rectangle<int> (4 + 14 * band, 4, 14, 142)) << band;
}

TEST_F (GraphicEQUITest, APressSetsTheBandUnderThePointerToItsHeight)
{
    eq.getBandGain (10).setPlainValue (12.0f);
    const float x = 4.0f + 14.0f * 10.0f + 7.0f;
    panel.mouseDown (graphicEQUIMouseAt (panel, { x, 75.0f }, false));
    EXPECT_NEAR (eq.getBandGain (10).getValue(), 0.5f, 1.0e-4f);
    EXPECT_NEAR (eq.getBandGain (10).getPlainValue(), 0.0f, 0.05f);

    // Outside the bars the nearest band and the range's end.
    panel.mouseDown (graphicEQUIMouseAt (panel, { 449.0f, -20.0f }, false));
    EXPECT_EQ (eq.getBandGain (30).getValue(), 1.0f);
    panel.mouseDown (graphicEQUIMouseAt (panel, { 0.0f, 200.0f }, false));
    EXPECT_EQ (eq.getBandGain (0).getValue(), 0.0f);
}

TEST_F (GraphicEQUITest, ADragFromABarSetsEveryBandItPassesOver)
{
    for (int b = 0; b < eq.getBandCount(); ++b)
        eq.getBandGain (b).setValueNormalised (0.5f, false);

    // The press lands on bar 3 (the bar itself does nothing with it: the
    // panel listens to its children); the drag moves right in small steps.
    auto& pressed = bar (3);
    const float y = 30.0f; // in the bar, which starts at y 4
    panel.mouseDown (graphicEQUIMouseAt (pressed, { 5.0f, y }, false));
    for (float x = 5.0f; x <= 5.0f + 14.0f * 5.0f; x += 4.0f)
        panel.mouseDrag (graphicEQUIMouseAt (pressed, { x, y }, true));

    const float expected = 1.0f - (y + 4.0f) / 150.0f;
    for (int b = 3; b <= 8; ++b)
        EXPECT_NEAR (eq.getBandGain (b).getValue(), expected, 1.0e-4f) << b;
    EXPECT_EQ (eq.getBandGain (2).getValue(), 0.5f);
    EXPECT_EQ (eq.getBandGain (9).getValue(), 0.5f);
}

TEST_F (GraphicEQUITest, EachBarIsFilledUpToItsGain)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    // A smile: cut in the middle, lifted at both ends.
    for (int b = 0; b < eq.getBandCount(); ++b)
    {
        const float t = (float) (b - 15) / 15.0f;
        eq.getBandGain (b).setValueNormalised (0.3f + 0.6f * t * t, false);
    }
    const auto image = kova::test::snapshot (panel);

    // The face covers the panel's own area wherever a parent places it.
    panel.setTopLeftPosition (30, 40);
    const auto placed = kova::test::render (panel);
    EXPECT_GT (placed.getPixelAt (10, 75).getAlpha(), 200);
    EXPECT_GT (placed.getPixelAt (440, 145).getAlpha(), 0);
    panel.setTopLeftPosition (0, 0);

    for (int band : { 0, 15, 30 })
    {
        const auto box = bar (band).getBounds();
        const float v = eq.getBandGain (band).getValue();
        const int top = box.getY() + (int) ((1.0f - v) * (float) box.getHeight());
        const int x = box.getCentreX();
        const auto inside = image.getPixelAt (x, top + 6), above = image.getPixelAt (x, top - 6);
        EXPECT_NE (inside, above) << band;
        // The bar's fill sits on the panel: lighter than what is above it.
        EXPECT_GT (inside.getBrightness(), above.getBrightness()) << band;
    }
}
} // namespace

/*
 * Runs the panel face and edge shade painters through a bare component inside a styled frame, then
 * reads single pixels of the rendered image. Colours are set on the frame's sheet before
 * rendering, so the expected values are known exactly.
 */
#include <gtest/gtest.h>

#include "support/ComponentTestSupport.h"
#include "ui/GraphBackground.h"
#include "StyledFrame.h"

namespace
{
// Hands its painting to a function. The function must be set before the first paint, as calling an
// empty one throws.
struct Painted : juce::Component
{
    std::function<void (juce::Graphics&, juce::Component&)> painter;
    void paint (juce::Graphics& g) override { painter (g, *this); }
};
} // namespace

TEST (GraphPainters, PanelFaceFillsInItsColourWithARim)
{
    kova::test::StyledFrame frame (120, 80);
    frame.sheet.setColour (10001, juce::Colour (0xff203040));
    frame.sheet.setColour (10002, juce::Colour (0xffa0b0c0));
    Painted panel;
    panel.painter = [] (juce::Graphics& g, juce::Component& c) { paintPanelFace (g, c); };
    frame.addAndMakeVisible (panel);
    panel.setBounds (0, 0, 120, 80);

    const auto image = kova::test::render (panel);
    EXPECT_EQ (image.getPixelAt (60, 40), juce::Colour (0xff203040)) << "the face";
    // Half-way down the left side, away from the rounded corners.
    const auto rim = image.getPixelAt (1, 40);
    EXPECT_GT (rim.getBrightness(), juce::Colour (0xff203040).getBrightness() + 0.15f) << "the rim";
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "rounded corners";
}

TEST (GraphPainters, EdgeShadeFadesInwardsOverFourPixels)
{
    kova::test::StyledFrame frame (100, 60);
    Painted graph;
    graph.painter = [] (juce::Graphics& g, juce::Component& c) { paintEdgeShade (g, c); };
    frame.addAndMakeVisible (graph);
    graph.setBounds (0, 0, 100, 60);

    const auto image = kova::test::render (graph);
    // Pairs the outermost pixel of each side with the one three further in, such as x = 99 and x =
    // 96 on the right: strong outside, faint inside.
    for (const auto& [outer, inner] : { std::pair { juce::Point<int> (0, 30), juce::Point<int> (3, 30) },
                                        std::pair { juce::Point<int> (99, 30), juce::Point<int> (96, 30) },
                                        std::pair { juce::Point<int> (50, 0), juce::Point<int> (50, 3) },
                                        std::pair { juce::Point<int> (50, 59), juce::Point<int> (50, 56) } })
    {
        EXPECT_GT (image.getPixelAt (outer.x, outer.y).getAlpha(), 200) << outer.toString();
        EXPECT_LT (image.getPixelAt (inner.x, inner.y).getAlpha(), 110) << inner.toString();
    }
    EXPECT_EQ (image.getPixelAt (50, 30).getAlpha(), 0) << "the middle is left alone";

    // Smaller than the strips: nothing outside the component, no failure.
    graph.setBounds (0, 0, 3, 2);
    EXPECT_TRUE (kova::test::anyPixelDrawn (kova::test::render (graph)));
    graph.setBounds (0, 0, 0, 0);
    juce::Image empty (juce::Image::ARGB, 4, 4, true);
    juce::Graphics g (empty);
    // Called directly on a separate image, since a component of no size has no pixels of its own
    // to inspect; any stray drawing would show up here.
    paintEdgeShade (g, graph);
    EXPECT_FALSE (kova::test::anyPixelDrawn (empty));
}

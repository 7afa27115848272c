/*
 * Paints a panel header through a small component and judges it by its pixels: the fill colour,
 * the rounded corner, and the amount, place and brightness of the title. The view supplies the
 * colours and the highlight flag, and measure reduces the rendered image to the few numbers that
 * the tests compare.
 */
#include <gtest/gtest.h>

#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "ui/PanelHeader.h"

namespace
{
const juce::Colour headerFill { 0xff203860 };
const juce::Colour headerText { 0xffc0c8d0 };

struct HeaderView : juce::Component
{
    HeaderView (int width, bool highlight) : highlighted (highlight)
    {
        // The drawing code is handed this component and finds its colours under these ids: 10031
        // for the fill, 10032 for the title.
        setColour (10031, headerFill);
        setColour (10032, headerText);
        setSize (width, 17);
    }

    void paint (juce::Graphics& g) override
    {
        drawPanelHeader (g, *this, "Filter", getLocalBounds().toFloat(), highlighted);
    }

    bool highlighted;
};

struct HeaderPixels
{
    juce::Colour fill;          // away from the title and the rounded corners
    int titlePixels = 0;        // pixels nearer the text colour than the fill
    float brightestTitle = 0.0f;
};

HeaderPixels measure (const juce::Image& image)
{
    HeaderPixels result;
    result.fill = image.getPixelAt (5, image.getHeight() / 2);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            // The fill's brightness is about 0.38 and the text's 0.82, so the dividing line is
            // about 0.60. Requiring full alpha leaves out the softened corner pixels.
            if (pixel.getAlpha() == 255 && pixel.getBrightness() > 0.5f * (headerFill.getBrightness() + headerText.getBrightness()))
            {
                ++result.titlePixels;
                result.brightestTitle = juce::jmax (result.brightestTitle, pixel.getBrightness());
            }
        }
    return result;
}

TEST (PanelHeader, FillsARoundedBarAndCentresTheTitle)
{
    HeaderView header (200, false);
    const auto image = kova::test::snapshot (header);
    const auto pixels = measure (image);

    EXPECT_EQ (pixels.fill, headerFill);
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "rounded corner";
    EXPECT_GT (pixels.titlePixels, 20) << "the title is drawn";

    // Centred: as much title left of the middle as right of it.
    int left = 0, right = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.5f * (headerFill.getBrightness() + headerText.getBrightness()))
                (x < 100 ? left : right) += 1;
    // The glyphs are not symmetrical, so the halves may differ by a quarter of the total: with 40
    // title pixels, by up to 10.
    EXPECT_NEAR (left, right, 0.25 * (left + right));
}

TEST (PanelHeader, AHighlightedHeaderIsBrighterInFillAndTitle)
{
    HeaderView normal (200, false), highlighted (200, true);
    const auto plain = measure (kova::test::render (normal));
    const auto lit = measure (kova::test::snapshot (highlighted));

    // Brightening lifts the fill from about 0.38 to 0.46, still below measure's dividing line, so
    // the lit fill is not counted as title.
    EXPECT_EQ (lit.fill, headerFill.brighter (0.15f));
    EXPECT_GT (lit.fill.getBrightness(), plain.fill.getBrightness());
    EXPECT_GT (lit.brightestTitle, plain.brightestTitle);
}

TEST (PanelHeader, ANarrowHeaderDrawsNoTitle)
{
    // At 15 pixels wide the bar must still be filled, but with no part of a title in it.
    HeaderView header (15, false);
    const auto pixels = measure (kova::test::render (header));
    EXPECT_EQ (pixels.fill, headerFill);
    EXPECT_EQ (pixels.titlePixels, 0);
}
} // namespace

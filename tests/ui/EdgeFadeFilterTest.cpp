/*
 * Runs pictures through the edge fade and reads the alpha left at chosen pixels, first with the
 * filter on its own and then through a component that switches it on. The sources are opaque, so
 * any transparency in a result comes from the fade.
 */
#include <gtest/gtest.h>

#include "support/Snapshot.h"
#include "ui/EdgeFadeFilter.h"
#include "ui/SyncRepaintComponent.h"

namespace
{
// An opaque white picture of the given size run through the filter.
juce::Image faded (int width, int height)
{
    juce::Image source (juce::Image::ARGB, width, height, false);
    source.clear (source.getBounds(), juce::Colours::white);
    // Starts fully transparent, so the result holds nothing but what the filter draws.
    juce::Image result (juce::Image::ARGB, width, height, true);
    juce::Graphics g (result);
    EdgeFadeFilter filter;
    filter.applyEffect (source, g, 1.0f, 1.0f);
    return result;
}

TEST (EdgeFadeFilter, EdgeIsThreePercentAtMostFortyPixels)
{
    // The shorter side counts: 3 % of 100 is 3. For 2000 it would be 60, capped at 40, and for 33
    // it is 0.99, cut down to 0.
    EXPECT_EQ (EdgeFadeFilter::edgeSize (1000, 100, 0.03f), 3);
    EXPECT_EQ (EdgeFadeFilter::edgeSize (2000, 2000, 0.03f), 40);
    EXPECT_EQ (EdgeFadeFilter::edgeSize (33, 500, 0.03f), 0);
}

TEST (EdgeFadeFilter, FadesTheBorderAndKeepsTheMiddle)
{
    const auto wide = faded (1000, 100);
    EXPECT_EQ (wide.getPixelAt (500, 50).getAlpha(), 255);
    EXPECT_EQ (wide.getPixelAt (500, 3).getAlpha(), 255) << "the fade is 3 px deep";
    EXPECT_LT (wide.getPixelAt (500, 0).getAlpha(), 128);
    EXPECT_LT (wide.getPixelAt (0, 50).getAlpha(), 128);

    const auto big = faded (2000, 2000);
    EXPECT_EQ (big.getPixelAt (1000, 1000).getAlpha(), 255);
    // One pixel past the 40 px edge, so the fade must have ended.
    EXPECT_EQ (big.getPixelAt (1000, 41).getAlpha(), 255);
    EXPECT_LT (big.getPixelAt (1000, 2).getAlpha(), 64);
    const auto halfway = big.getPixelAt (1000, 20).getAlpha();
    EXPECT_GT (halfway, 64);
    EXPECT_LT (halfway, 255);
    // Premultiplied: a faded white pixel is grey in its colour channels too.
    EXPECT_NEAR (big.getPixelAt (1000, 20).getPixelARGB().getRed(), halfway, 1);

    // Too small for an edge: only the corners, beyond the glow's rounding, fade.
    const auto small = faded (30, 30);
    EXPECT_EQ (small.getPixelAt (15, 0).getAlpha(), 255);
    EXPECT_LT (small.getPixelAt (0, 0).getAlpha(), 255);
}

// Fills its whole area with an opaque colour, so a see-through border can only come from the fade.
class FadedSwatch : public SyncRepaintComponent
{
public:
    FadedSwatch() { enableEdgeFade(); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::orange); }
};

TEST (EdgeFadeFilter, EdgeFadingComponentsRenderFaded)
{
    FadedSwatch swatch;
    // 3 % of 400 gives an edge of 12 px, far from the centre pixel checked below.
    swatch.setSize (400, 400);
    // A faded border lets what lies behind show through, so the component must not claim to be
    // opaque.
    EXPECT_FALSE (swatch.isOpaque());
    const auto image = kova::test::snapshot (swatch);
    EXPECT_EQ (image.getPixelAt (200, 200), juce::Colours::orange);
    EXPECT_LT (image.getPixelAt (200, 0).getAlpha(), 64);
}
} // namespace

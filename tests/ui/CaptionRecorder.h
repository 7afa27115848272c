#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <map>
#include <vector>

namespace kova::test
{
// Paints like the screen does and also notes every glyph drawn: where it
// lands and the clip it was drawn into. Glyphs drawn in one go at one
// baseline with one font make a caption, so a test can read what a
// component wrote, and tell a caption that fits from one cut short.
class CaptionRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    struct Caption
    {
        juce::String text;                // without blanks (never drawn); a cut shows as "..."
        juce::Rectangle<float> inkBounds; // where the glyphs' outlines lie, in image pixels
        juce::Rectangle<int> clip;        // the area they were allowed to draw in, in image pixels
        juce::Font font;
        juce::Colour colour;              // the fill the glyphs were drawn with, opacity applied

        bool endsInEllipsis() const { return text.endsWith ("..."); }
        // Shortened, or with glyphs reaching more than a pixel beyond the clip.
        bool isClipped() const
        {
            return endsInEllipsis() || ! clip.toFloat().expanded (1.0f).contains (inkBounds);
        }
    };

    explicit CaptionRecorder (const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer (image) {}

    // A component drawn at less than full opacity draws into a layer of its
    // own, whose pixels start at the clip's corner: its captions are moved
    // back to where the layer lands in the image.
    void beginTransparencyLayer (float opacity) override
    {
        const auto corner = getClipBounds().toFloat().transformedBy (stack->transform.getTransform()).getSmallestIntegerContainer().getPosition();
        layerOffsets.push_back (layerOffset() + corner);
        juce::LowLevelGraphicsSoftwareRenderer::beginTransparencyLayer (opacity);
    }

    void endTransparencyLayer() override
    {
        juce::LowLevelGraphicsSoftwareRenderer::endTransparencyLayer();
        if (! layerOffsets.empty())
            layerOffsets.pop_back();
    }

    void drawGlyph (int glyphNumber, const juce::AffineTransform& transform) override
    {
        const auto& font = getFont();
        const auto toDevice = stack->transform.getTransform().translated (layerOffset().toFloat());
        const auto clip = getClipBounds().toFloat().transformedBy (toDevice).getSmallestIntegerContainer();
        const auto colour = stack->fillType.colour.withMultipliedAlpha (stack->fillType.getOpacity());
        const auto placed = transform.followedBy (toDevice);
        if (captions.empty() || ! (captions.back().font == font) || captions.back().clip != clip
            || captions.back().colour != colour || ! continuesLine (placed, font.getHeight()))
            captions.push_back ({ {}, {}, clip, font, colour });
        last = placed;

        auto& caption = captions.back();
        juce::Path outline;
        if (auto typeface = font.getTypefacePtr())
            typeface->getOutlineForGlyph (glyphNumber, outline);
        const auto bounds = outline.getBoundsTransformed (
            juce::AffineTransform::scale (font.getHeight() * font.getHorizontalScale(), font.getHeight()).followedBy (placed));
        if (! bounds.isEmpty())
            caption.inkBounds = caption.inkBounds.isEmpty() ? bounds : caption.inkBounds.getUnion (bounds);
        caption.text << juce::String::charToString (characterOf (font, glyphNumber));
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
    }

    std::vector<Caption> captions;

private:
    juce::Point<int> layerOffset() const { return layerOffsets.empty() ? juce::Point<int>() : layerOffsets.back(); }

    std::vector<juce::Point<int>> layerOffsets;

    // The glyph sits on the last one's baseline (turned or not), at most a
    // character and a blank on.
    bool continuesLine (const juce::AffineTransform& placed, float height) const
    {
        if (placed.mat00 != last.mat00 || placed.mat01 != last.mat01 || placed.mat10 != last.mat10 || placed.mat11 != last.mat11)
            return false;
        const juce::Point<float> along (placed.mat00, placed.mat10);
        const juce::Point<float> step (placed.getTranslationX() - last.getTranslationX(), placed.getTranslationY() - last.getTranslationY());
        const float length = juce::jmax (1.0e-6f, along.getDistanceFromOrigin());
        const float across = std::abs (along.x * step.y - along.y * step.x) / length;
        const float ahead = (along.x * step.x + along.y * step.y) / length;
        return across < 0.5f && ahead > -0.5f && ahead < 1.2f * height * length;
    }

    static juce::juce_wchar characterOf (const juce::Font& font, int glyphNumber)
    {
        auto& known = glyphCharacters[font.getTypefaceName() + font.getTypefaceStyle()];
        if (known.empty())
            for (juce::juce_wchar c = 32; c < 127; ++c)
            {
                juce::Array<int> glyphs;
                juce::Array<float> offsets;
                font.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
                if (glyphs.size() == 1)
                    known.emplace (glyphs[0], c);
            }
        const auto found = known.find (glyphNumber);
        return found != known.end() ? found->second : (juce::juce_wchar) '?';
    }

    inline static std::map<juce::String, std::map<int, juce::juce_wchar>> glyphCharacters;
    juce::AffineTransform last;
};

// A text as a caption reads: its blanks are not drawn.
inline juce::String unspaced (const juce::String& text)
{
    return text.removeCharacters (" ");
}

// The component and its children drawn on their own into a cleared image,
// with what they wrote.
struct RecordedPaint
{
    juce::Image image;
    std::vector<CaptionRecorder::Caption> captions;
};

// A surface colour other than transparent is filled in first, as the
// window the component sits in would be.
inline RecordedPaint recordPaint (juce::Component& component, juce::Colour surface = {})
{
    RecordedPaint result;
    result.image = juce::Image (juce::Image::ARGB, juce::jmax (1, component.getWidth()),
                                juce::jmax (1, component.getHeight()), true);
    result.image.clear (result.image.getBounds(), surface);
    CaptionRecorder recorder (result.image);
    {
        juce::Graphics g (recorder);
        component.paintEntireComponent (g, true);
    }
    result.captions = recorder.captions;
    return result;
}

// The relative luminance of a colour (sRGB, as for contrast ratios).
inline double relativeLuminance (juce::Colour colour)
{
    const auto channel = [] (juce::uint8 value)
    {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow ((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel (colour.getRed()) + 0.7152 * channel (colour.getGreen()) + 0.0722 * channel (colour.getBlue());
}

// The contrast ratio of two opaque colours, 1 to 21.
inline double contrastRatio (juce::Colour a, juce::Colour b)
{
    const double la = relativeLuminance (a), lb = relativeLuminance (b);
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

// The colour most pixels of the area have (the background behind a
// caption when the area is the caption's box with a margin).
inline juce::Colour commonestColour (const juce::Image& image, juce::Rectangle<int> area)
{
    std::map<juce::uint32, int> counts;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ++counts[image.getPixelAt (x, y).getARGB()];
    juce::uint32 best = 0;
    int most = -1;
    for (const auto& [argb, count] : counts)
        if (count > most)
        {
            best = argb;
            most = count;
        }
    return juce::Colour (best);
}

// The contrast of a caption as drawn: its strongest pixel against the
// colour behind it (the commonest one in its box and a margin of 3 pixels).
inline double drawnContrast (const juce::Image& image, const CaptionRecorder::Caption& caption)
{
    const auto box = caption.inkBounds.getSmallestIntegerContainer();
    const auto behind = commonestColour (image, box.expanded (3));
    double best = 1.0;
    const auto area = box.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = juce::jmax (best, contrastRatio (image.getPixelAt (x, y), behind));
    return best;
}
} // namespace kova::test

/*
 * Multiplies a component's picture by a mask so that its edges fade out. The mask is stretched
 * from the shared glow image and kept between paints, being rebuilt only when the size or fraction
 * changes or no valid mask exists. Each paint then scales the pixels in place and draws the
 * result.
 */
#include "ui/EdgeFadeFilter.h"

#include "services/MySharedData.h"
#include "ui/ColorShiftingComponent.h"

EdgeFadeFilter::EdgeFadeFilter (float fraction)
    : sharedData (getSharedData()), edgeFraction (fraction)
{
}

EdgeFadeFilter::~EdgeFadeFilter() = default;

int EdgeFadeFilter::edgeSize (int width, int height, float fraction)
{
    // The smallest of the three wins, rounded down: 400 x 200 at 0.125 gives min(50, 25, 40) = 25.
    // Small pictures can get 0, meaning no border.
    return juce::jmin ((int) ((float) width * fraction), (int) ((float) height * fraction), 40);
}

void EdgeFadeFilter::rebuildMask (int w, int h)
{
    cachedWidth = w;
    cachedHeight = h;
    cachedFraction = edgeFraction;
    mask = createUnbackedImage (juce::Image::SingleChannel, w, h, true);

    const auto& glow = sharedData->glowImage;
    if (! glow.isValid())
    {
        // A full mask makes the pixel loop skip everything, so the picture passes unchanged.
        mask.clear (mask.getBounds(), juce::Colours::white); // nothing to fade through
        return;
    }

    const int e = edgeSize (w, h, edgeFraction);
    struct Piece { int sx, sy, sw, sh, dx, dy, dw, dh; };
    // Source cells assume a 128 x 128 glow, split 16 + 96 + 16 on each axis. Corners become e x e,
    // edges stretch along the border and the centre fills the rest: with e = 25, a 400 x 200 mask
    // has a 350 x 150 centre.
    const Piece pieces[] = {
        { 0, 0, 16, 16, 0, 0, e, e },
        { 112, 0, 16, 16, w - e, 0, e, e },
        { 0, 112, 16, 16, 0, h - e, e, e },
        { 112, 112, 16, 16, w - e, h - e, e, e },
        { 16, 0, 96, 16, e, 0, w - 2 * e, e },
        { 16, 112, 96, 16, e, h - e, w - 2 * e, e },
        { 0, 16, 16, 96, 0, e, e, h - 2 * e },
        { 112, 16, 16, 96, w - e, e, e, h - 2 * e },
        { 16, 16, 96, 96, e, e, w - 2 * e, h - 2 * e },
    };

    juce::Graphics g (mask);
    g.setColour (juce::Colours::white);
    // Empty pieces are skipped, so with e = 0 only the centre is drawn, over the whole mask.
    for (const auto& piece : pieces)
        if (piece.dw > 0 && piece.dh > 0)
            g.drawImage (glow, piece.dx, piece.dy, piece.dw, piece.dh, piece.sx, piece.sy, piece.sw, piece.sh);
}

void EdgeFadeFilter::applyEffect (juce::Image& source, juce::Graphics& destination, float, float)
{
    const int w = source.getWidth(), h = source.getHeight();
    if (w != cachedWidth || h != cachedHeight || edgeFraction != cachedFraction || ! mask.isValid())
        rebuildMask (w, h);

    // JUCE hands the effect a scratch picture of its own, made for this
    // paint: it is faded where it is rather than copied first.
    if (source.getFormat() != juce::Image::ARGB)
        source = source.convertedToFormat (juce::Image::ARGB);
    auto& faded = source;
    {
        // The inner scope ends both pixel accesses before the picture is drawn below.
        const juce::Image::BitmapData maskData (mask, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData pixels (faded, juce::Image::BitmapData::readWrite);
        for (int y = 0; y < h; ++y)
        {
            const auto* m = maskData.getLinePointer (y);
            auto* p = pixels.getLinePointer (y);
            for (int x = 0; x < w; ++x, m += maskData.pixelStride, p += pixels.pixelStride)
            {
                const int a = *m;
                if (a == 255)
                    continue;
                // JUCE stores ARGB premultiplied, so colour and alpha must shrink together. With
                // mask 127, a channel of 200 becomes 200 * 128 >> 8 = 100.
                for (int channel = 0; channel < 4; ++channel)
                    p[channel] = a == 0 ? 0 : (juce::uint8) ((p[channel] * (a + 1)) >> 8);
            }
        }
    }
    destination.drawImageAt (faded, 0, 0);
}

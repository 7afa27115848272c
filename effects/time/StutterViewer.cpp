/*
 * Draws a level display that repaints every 100 ms from the processor's current state. Each paint
 * looks the processor up again through the weak reference, so a missing one leaves just the
 * background. The ring's level is measured per pixel column to build an outline, then the segment
 * markers, the shading and the play position go on top in that order.
 */
#include "effects/time/StutterViewer.h"

#include "effects/time/GlitchProcessor.h"
#include "services/MySharedData.h"
#include "ui/GraphBackground.h"

#include <cmath>

namespace
{
juce::Font stutterViewerCaptionFont()
{
    return juce::Font (12.0f, juce::Font::italic).withExtraKerningFactor (0.075f);
}
} // namespace

StutterViewer::StutterViewer (GlitchProcessor* glitch)
    : processor (glitch)
{
    setOpaque (true);
    startTimer (100);
}

StutterViewer::~StutterViewer()
{
    stopTimer();
}

std::pair<float, float> StutterViewer::segmentMarkers() const
{
    auto* glitch = dynamic_cast<GlitchProcessor*> (processor.get());
    const float spb = (float) sharedData->getSamplesPerBar();
    // Without a processor or a bar length both markers sit at 0, and paint then shades the full
    // width.
    if (glitch == nullptr || spb <= 0.0f)
        return { 0.0f, 0.0f };
    const float w = (float) getWidth();
    // Positions wrap at the bar: with 96000 samples per bar and a width of 400, a start of 120000
    // lands at 100, while an end exactly on a bar line lands at 0.
    return { std::fmod ((float) glitch->getSegmentStart(), spb) / spb * w,
             std::fmod ((float) glitch->getSegmentEnd(), spb) / spb * w };
}

void StutterViewer::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10034));
    const int width = getWidth(), height = getHeight();
    auto* glitch = dynamic_cast<GlitchProcessor*> (processor.get());
    if (width < 50 || height < 10 || glitch == nullptr)
        return;

    const float W = (float) width, H = (float) height;
    auto base = findColour (10034).withRotatedHue (0.1f).withBrightness (0.7f).withSaturation (0.7f);
    juce::Path shape;
    shape.startNewSubPath (W, H / 2.0f);
    juce::ColourGradient fill (base, W, H / 2.0f, base, 0.0f, H / 2.0f, false);

    const auto* ring = glitch->getRing();
    const int length = glitch->getRingLength();
    const int perColumn = (int) ((float) length / W);
    for (int x = width - 2; x >= 1; --x)
    {
        float a = 0.0f;
        if (perColumn >= 1 && ring != nullptr && ! ring->hasBeenCleared() && ring->getNumChannels() > 0)
        {
            // The clamp keeps all perColumn samples of the read inside the ring.
            const int start = juce::jlimit (0, juce::jmax (0, length - perColumn), (int) ((float) x / W * (float) length));
            a = ring->getRMSLevel (0, start, perColumn);
        }
        if (std::isnan (a))
            break;
        // Logarithmic height: an RMS of 2^-9 or less stays on the centre line, 0.125 gives 0.4 and
        // 1.0 gives 0.6. Zero bypasses log2, which would return minus infinity.
        float l = a != 0.0f ? (std::log2 (a) + 9.0f) / 15.0f : 0.0f;
        l = juce::jmax (l, 0.0f);
        const float o = 1.0f - (float) std::abs ((int) ((float) x - W * 0.5f)) * 2.0f / W;
        const auto column = base.withBrightness (l * 0.8f + 0.2f).withRotatedHue ((1.0f - l) * 0.3f).withMultipliedBrightness (o);
        // The gradient starts at the right edge, so column 100 of 400 belongs at 0.75.
        fill.addColour (1.0 - (double) x / (double) W, column);
        base = base.withMultipliedBrightness (o);
        shape.lineTo ((float) x, H / 2.0f - l * H / 2.0f);
    }
    shape.lineTo (0.0f, H / 2.0f);
    auto mirrored = shape;
    mirrored.applyTransform (juce::AffineTransform::verticalFlip (H));
    shape.addPath (mirrored);

    g.setGradientFill (fill);
    g.fillPath (shape);
    g.drawLine (0.0f, H / 2.0f, W, H / 2.0f);

    const auto rim = base.withBrightness (1.0f).withSaturation (0.5f);
    g.setGradientFill (juce::ColourGradient (rim, W / 2.0f, H / 2.0f,
                                             rim.withRotatedHue (0.15f).withMultipliedBrightness (0.4f), W / 4.0f, H, true));
    g.strokePath (shape, juce::PathStrokeType (1.5f));

    const auto [x1, x2] = segmentMarkers();
    g.setColour (findColour (10020));
    g.fillRect ((float) (int) x1, 2.0f, 1.0f, H - 4.0f);
    g.fillRect ((float) (int) x2, 2.0f, 1.0f, H - 4.0f);
    g.setColour (findColour (10034).withAlpha (0.75f));
    if (x1 <= x2)
    {
        g.fillRect (0.0f, 0.0f, x1, H);
        g.fillRect (x2, 0.0f, W - x2, H);
    }
    else
    {
        // The segment runs over the bar line, so the part left unplayed is the middle, from its
        // end to its start.
        g.fillRect (x2, 0.0f, x1 - x2, H);
    }

    g.setColour (findColour (10005));
    const float play = (float) (int) (W * glitch->getPlayPositionInBar());
    g.fillRect (play, 2.0f, 1.0f, H - 4.0f);

    paintGraphBackground (g, *this);

    g.setColour (findColour (10006).withAlpha (0.6f));
    g.setFont (stutterViewerCaptionFont());
    g.drawText ("Input", getLocalBounds(), juce::Justification::centredTop, true);
}

/*
 * Draws a compressor's gain curve with its live levels, and turns mouse positions into threshold
 * and ratio. One bent scale, levelFraction and its inverse fractionToLevel, ties levels to
 * positions for the curve, the dots, the threshold line and the mouse height, so they line up. A
 * paint takes new levels from the compressor's queues into two rings, and drawDots turns them into
 * dots, histogram values and the last point, which the rest of the paint then uses. Two images
 * swap roles after a paint to carry the fading trail.
 */
#include "effects/dynamics/TransferCurve.h"

#include "effects/dynamics/CompressorProcessor.h"

#include <cmath>

namespace
{
constexpr int ringSize = 512;
constexpr float floorDb = -60.0f, curvePower = 1.5f;

// Zero has no logarithm, so it reads as -100 dB, which levelFraction then limits to -60.
float transferCurveToDb (float linear) { return linear > 0.0f ? 20.0f * std::log10 (linear) : -100.0f; }

juce::ColourGradient histogramGradient (float height)
{
    juce::ColourGradient gradient (juce::Colour (0xff808080), 0.0f, height, juce::Colour (0xff808080), 0.0f, 0.0f, false);
    // Position 0 lies at the bottom edge, the quiet end. With both ends there are 61 stops; paint
    // replaces their colours, so only the positions last.
    for (int i = 1; i < 60; ++i)
        gradient.addColour (i / 60.0, juce::Colour (0xff008000));
    return gradient;
}
} // namespace

TransferCurve::TransferCurve (CompressorProcessor& compressorToShow)
    : trails { createUnbackedImage (juce::Image::ARGB, 400, 400, true), createUnbackedImage (juce::Image::ARGB, 400, 400, true) },
      compressor (compressorToShow)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    inputLevels.insertMultiple (0, 0.0f, ringSize);
    outputLevels.insertMultiple (0, 0.0f, ringSize);
}

float TransferCurve::levelFraction (float levelDb)
{
    // The exponent gives loud levels more room: -30 dB is 0.5 of the range but lands at 0.5^(2/3),
    // about 0.63 of the way down.
    return std::pow (juce::jlimit (floorDb, 0.0f, levelDb) / floorDb, 1.0f / curvePower);
}

float TransferCurve::fractionToLevel (float fraction)
{
    return floorDb * std::pow (juce::jlimit (0.0f, 1.0f, fraction), curvePower);
}

void TransferCurve::drawDots (juce::Graphics& trail, int count)
{
    const float w = (float) getWidth();
    const float thresholdY = levelToY (compressor.threshold.getPlainValue());
    const auto accent = findColour (10005);
    for (int i = 0; i < count; ++i)
    {
        // Needs a count of at least 2; paint calls this with 5 or more.
        const float age = (float) i / (float) (count - 1);
        for (int b = 0; b < 60; ++b)
        {
            // The decay runs once per dot, not per paint: about 23 dots halve a bar, however many
            // paints they take.
            inputHistogram[(size_t) b] *= 0.97f;
            outputHistogram[(size_t) b] *= 0.97f;
        }
        // Starts at the slot where paint has just read the new levels in, so ringPos may move on
        // only after this call.
        const int index = (i + ringPos) % ringSize;
        const float in = transferCurveToDb (inputLevels[index]), out = transferCurveToDb (outputLevels[index]);
        lastInputX = 1.0f - levelFraction (in);
        lastOutputY = 1.0f - levelFraction (out);
        // Both fractions stay within 0 to 1, so the index stays within 0 to 59.
        inputHistogram[(size_t) (int) (59.0f * lastInputX)] = 1.0f;
        outputHistogram[(size_t) (int) (59.0f * lastOutputY)] = 1.0f;
        const float y = levelToY (out);
        trail.setColour (accent.withAlpha ((0.9f + 0.1f * age) * 0.33f).withRotatedHue (std::abs (y - thresholdY) / 40.0f * 0.03f));
        trail.fillEllipse (lastInputX * w - 2.0f, y - 2.0f, 4.0f, 4.0f);
    }
}

void TransferCurve::paint (juce::Graphics& g)
{
    updateColours();
    const int w = getWidth(), h = getHeight();
    if (w < 1 || h < 1)
        return;
    const float fw = (float) w, fh = (float) h;

    curvePath.clear();
    curvePath.startNewSubPath (0.0f, 0.0f);
    curvePath.startNewSubPath (fw, fh);
    // The curve is drawn from this last start, the bottom left corner.
    curvePath.startNewSubPath (0.0f, fh);
    for (int x = 0; x < w; ++x)
    {
        const float level = fractionToLevel (1.0f - (float) x / fw);
        const float change = compressor.computeCurveGainForLevel (level <= -100.0f ? 0.0f : std::pow (10.0f, level / 20.0f));
        // The change is subtracted, so a positive one lowers the curve. With no change the bent
        // scale cancels out and the curve is the straight diagonal: halfway across is about -21.2
        // dB, drawn at half the height.
        curvePath.lineTo ((float) x, levelToY (level - change));
    }

    const auto panel = findColour (10020);
    g.fillAll (findColour (10034).withAlpha (0.66f));
    juce::Path corner;
    corner.addTriangle (0.0f, fh, fw, 0.0f, fw, fh);
    g.setGradientFill (juce::ColourGradient (panel.withAlpha (0.15f), fw / 2.0f, fh / 2.0f, panel.withAlpha (0.0f),
                                             fw / 2.0f + fh / 20.0f, fh / 2.0f + fw / 20.0f, false));
    g.fillPath (corner);

    // The trail: last frame's image faded, shrunk a little and redrawn into the other.
    auto& current = trails[(size_t) currentTrail];
    auto& other = trails[(size_t) (1 - currentTrail)];
    for (auto& image : trails)
        image.multiplyAllAlphas (0.9f);
    other.clear (other.getBounds());
    {
        juce::Graphics trail (other);
        trail.drawImageTransformed (current, juce::AffineTransform::scale (0.995f, 0.995f, fw / 2.0f, 0.9f * fh));
        LockFreeQueue::Ptr inputs = compressor.rawInputQueue, outputs = compressor.rawOutputQueue;
        // The smaller count keeps input and output in pairs, and the ring size caps it so that no
        // slot is used twice in one pass.
        const int count = juce::jmin (inputs->getNumReady(), outputs->getNumReady(), ringSize);
        if (count > 4)
        {
            inputs->readIntoRing (inputLevels, ringPos);
            outputs->readIntoRing (outputLevels, ringPos);
            drawDots (trail, count);
            ringPos = (ringPos + count) % ringSize;
        }

        const auto accent = findColour (10005);
        for (auto* strip : { &inputHistogramGradient, &outputHistogramGradient })
        {
            const auto& values = strip == &inputHistogramGradient ? inputHistogram : outputHistogram;
            for (int i = 0; i < strip->getNumColours(); ++i)
            {
                // The gradient has one stop more than the histogram has values; the last one stays
                // transparent.
                const float v = i < 60 ? values[(size_t) i] : 0.0f;
                strip->setColour (i, accent.withAlpha (v).withRotatedHue (0.2f * v));
            }
        }
        trail.setGradientFill (inputHistogramGradient);
        trail.fillRect (0.0f, 0.0f, 4.0f, fh);
        trail.setGradientFill (outputHistogramGradient);
        trail.fillRect (fw - 4.0f, 0.0f, 4.0f, fh);
    }
    // Shows the image finished by the previous paint, so new dots and histogram strips appear one
    // paint later.
    g.drawImage (current, getLocalBounds().toFloat());

    g.setColour (panel);
    g.strokePath (curvePath, juce::PathStrokeType (1.75f));

    const auto accent = findColour (10005);
    const float px = lastInputX * fw, py = (1.0f - lastOutputY) * fh;
    g.setColour (accent.withAlpha (0.5f).withRotatedHue (0.1f * lastInputX));
    g.fillEllipse (px - 3.5f, py - 3.5f, 7.0f, 7.0f);
    g.setColour (accent.withRotatedHue (0.12f * lastInputX));
    g.drawEllipse (px - 3.5f, py - 3.5f, 7.0f, 7.0f, 1.0f);
    // Runs from the diagonal, where the output would equal the input, to the actual point, so its
    // length shows the gain change.
    g.drawLine (px, (1.0f - lastInputX) * fh, px, py, 2.0f);
    g.setColour (panel.withAlpha (0.4f));
    const float ty = levelToY (compressor.threshold.getPlainValue());
    g.drawLine (4.0f, ty, fw - 4.0f, ty, 1.75f);

    currentTrail = 1 - currentTrail;
}

void TransferCurve::resized()
{
    const int w = getWidth(), h = getHeight();
    // Below 30 pixels the images and gradients keep their former size.
    if (w < 30 || h < 30)
        return;
    for (auto& image : trails)
        image = image.rescaled (w, h, juce::Graphics::lowResamplingQuality);
    inputHistogramGradient = histogramGradient ((float) h);
    outputHistogramGradient = histogramGradient ((float) h);
}

void TransferCurve::setFromMouse (const juce::MouseEvent& e)
{
    const float w = (float) juce::jmax (1, getWidth()), h = (float) juce::jmax (1, getHeight());
    // The inverse of levelToY: a press halfway down gives about -21.2 dB. Drags beyond the edges
    // stay at 0 or -60 dB.
    compressor.threshold.setPlainValue (fractionToLevel ((float) e.y / h));
    compressor.ratio.setValueNormalised (juce::jlimit (0.0f, 1.0f, (float) e.x / w), true);
}

void TransferCurve::mouseDown (const juce::MouseEvent& e)
{
    // Both gestures open before the first change and close in mouseUp, so a press and its whole
    // drag lie within one gesture per parameter.
    compressor.threshold.beginGesture();
    compressor.ratio.beginGesture();
    setFromMouse (e);
}

void TransferCurve::mouseDrag (const juce::MouseEvent& e)
{
    setFromMouse (e);
}

void TransferCurve::mouseUp (const juce::MouseEvent&)
{
    compressor.threshold.endGesture();
    compressor.ratio.endGesture();
}

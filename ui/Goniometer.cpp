/*
 * Draws a two-channel scope by feeding earlier images into the next. drawGraph reads both queues
 * into the sample buffers, fades the back buffer, dots the new samples into it, lays the
 * transformed front buffer over them and strokes the joined trace on top. The drift settings and
 * the running level average live on between frames.
 */
#include "ui/Goniometer.h"

#include "services/MySharedData.h"

namespace
{
constexpr int minimumSamples = 20;

// Audio gone wild (not finite, or far outside the plot) stays off the picture
// without overflowing the integer pixel maths.
float plottable (float sample)
{
    // The finite test comes first because a NaN passes through jlimit unchanged, and converting it
    // to int later would be undefined.
    return std::isfinite (sample) ? juce::jlimit (-4.0f, 4.0f, sample) : 0.0f;
}
} // namespace

Goniometer::Goniometer (LockFreeQueue::Ptr firstChannel, LockFreeQueue::Ptr secondChannel)
    : XY_Graph (nullptr, -1, -1), queues { std::move (firstChannel), std::move (secondChannel) }
{
    for (auto& buffer : samples)
        buffer.insertMultiple (0, 0.0f, 200);
    setColourShift (0.5f, 1.4f);
    setOpaque (true);
}

void Goniometer::paint (juce::Graphics& g)
{
    updateColours();
    g.fillAll (findColour (10034));
}

void Goniometer::resized()
{
    if (getWidth() >= 100 && getHeight() >= 100)
        XY_Graph::resized();
}

void Goniometer::wander()
{
    // Each setting takes a small random step either way, here at most 0.01, and the limits keep
    // repeated steps from running off.
    rotation = juce::jlimit (-0.05f, 0.05f, rotation + 0.01f - 0.02f * random.nextFloat());
    scale = juce::jlimit (0.95f, 1.5f, scale + 0.01f - 0.02f * random.nextFloat());
    persistence = juce::jlimit (0.5f, 0.99f, persistence + 0.05f - 0.1f * random.nextFloat());
}

void Goniometer::drawGraph()
{
    if (! isActiveOnScreen() || queues[0] == nullptr || queues[1] == nullptr)
        return;
    const int n = queues[0]->getNumReady();
    if (n < minimumSamples)
        return;

    if (samples[0].size() < n)
        for (auto& buffer : samples)
            buffer.resize (n);
    for (size_t channel = 0; channel < 2; ++channel)
        queues[channel]->readIntoRing (samples[channel], 0);

    // Runs on every frame drawn while the beat reads 1, so a long beat takes many steps.
    if (sharedData != nullptr && sharedData->playHead.getBeatInBar() == 1)
        wander();

    auto& back = getBackBuffer();
    const auto& front = getFrontBuffer();
    back.multiplyAllAlphas (persistence);

    const int w = back.getWidth(), h = back.getHeight();
    const auto text = findColour (10006);
    juce::Path path;
    for (int i = 0; i < n; ++i)
    {
        const float a = plottable (i < samples[0].size() ? samples[0].getUnchecked (i) : 0.0f);
        const float b = plottable (i < samples[1].size() ? samples[1].getUnchecked (i) : 0.0f);
        // Zero lands in the centre and plus or minus 2 on the edges: at w = 200, a = 1 gives 50 +
        // 100 = 150.
        const int px = (int) (0.25f * (float) w * a) - (int) (-0.5f * (float) w);
        const int py = (int) (0.25f * (float) h * b) - (int) (-0.5f * (float) h);
        if (i == 0)
            path.startNewSubPath ((float) px, (float) py);
        else
            path.lineTo ((float) px, (float) py);

        const float level = std::abs (0.5f * b) + std::abs (0.5f * a);
        // Silence skips the logarithm, which would be minus infinity. A level of 0.1 is -20 dB, so
        // v is 0.8.
        const float dB = level > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (level)) : -100.0f;
        const float v = juce::jlimit (0.0f, 1.0f, (dB + 100.0f) / 100.0f);
        back.setPixelAt (px, py, text.withRotatedHue (0.5f * v).withSaturation (0.6f * std::sqrt (v) + 0.4f).withAlpha (1.0f));
        // Smooths per sample, not per frame: about 250 samples of v = 1 lift the average from 0 to
        // 0.63.
        levelAverage = 0.996f * levelAverage + 0.004f * v;
    }

    const auto stroke = text.withRotatedHue (0.6f * levelAverage + 0.05f)
                            .withBrightness (0.75f * levelAverage + 0.25f)
                            .withSaturation (levelAverage);
    const auto outer = stroke.withRotatedHue (0.1f);
    juce::ColourGradient gradient (stroke.withAlpha (0.5f), (float) w * 0.5f, (float) h * 0.5f,
                                   outer.withAlpha (0.1f), 0.0f, 0.0f, true);
    gradient.addColour (0.2 * levelAverage + 0.4, outer.withAlpha (0.3f));

    juce::Graphics g (back);
    const float cx = (float) w * 0.5f, cy = (float) h * 0.5f;
    g.setOpacity (0.7f);
    // Rotation is in quarter turns, so its limit of 0.05 is 4.5 degrees.
    g.drawImageTransformed (front, juce::AffineTransform::rotation (rotation * juce::MathConstants<float>::halfPi, cx, cy)
                                       .scaled (scale, scale, cx, cy));
    g.setGradientFill (gradient);
    g.strokePath (path, juce::PathStrokeType (2.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

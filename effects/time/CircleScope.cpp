/*
 * Draws the owner's output as a glowing polar trace with feedback. For each new frame the previous
 * picture is drawn, turned, zoomed and dimmed, into the other of two images, and the latest
 * samples are stroked over it, with the sample value as radius and a slowly advancing angle.
 * paint() drives this and then stretches the current image over the component. Nothing advances
 * until resized() has created the images.
 */
#include "effects/time/CircleScope.h"

#include "framework/InternalPlugin.h"
#include "services/MySharedData.h"

#include <cmath>

CircleScope::CircleScope (InternalPlugin* owner)
    : processor (owner),
      queue (owner != nullptr ? owner->outNode.getScopeQueue (0) : nullptr)
{
    setOpaque (true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void CircleScope::resized()
{
    // A very small size keeps the images made before, if any.
    if (getWidth() <= 40 || getHeight() <= 10)
        return;
    // Capped at 1280 x 720 to bound the cost of a frame; paint() stretches the image to larger
    // components.
    for (auto& image : images)
        image = createUnbackedImage (juce::Image::ARGB, juce::jmin (getWidth(), 1280), juce::jmin (getHeight(), 720), true);
    // Silence sits at the polar centre: the first trace starts there, not
    // with a stroke from the corner.
    const float H = (float) images[0].getHeight();
    lastPoint = { H * 0.5f, H * 0.5f };
}

void CircleScope::advanceFrame()
{
    if (! images[0].isValid())
        return;
    const float W = (float) images[0].getWidth(), H = (float) images[0].getHeight();

    centreX = juce::jlimit (0.45f, 0.55f, centreX + (random() - 0.5f) * 0.02f);
    centreY = juce::jlimit (0.45f, 0.55f, centreY + (random() - 0.5f) * 0.02f);

    const auto position = sharedData != nullptr ? sharedData->playHead.getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    const bool playing = position.hasValue() && position->getIsPlaying();
    // While playing, the look drifts only during the first beat of a bar; when stopped, in every
    // frame. A null sharedData leaves position empty and playing false, so the second test is not
    // reached.
    if (! playing || sharedData->playHead.getBeatInBar() == 1)
    {
        fade = juce::jlimit (0.6f, 0.9f, fade + (0.5f - random()) * 0.01f);
        hueDrift = juce::jlimit (-0.025f, 0.025f, hueDrift + (0.5f - random()) * 0.015f);
        saturation = juce::jlimit (0.0f, 1.0f, saturation + (0.625f - random()) * 0.1f);
        zoom = juce::jlimit (-0.02f, 0.1f, zoom + 0.005f - random() * 0.01f);
        rotation = juce::jlimit (-0.04f, 0.04f, rotation + 0.005f - random() * 0.01f);
    }
    colour = colour.withRotatedHue (hueDrift * 0.5f).withSaturation (saturation).withAlpha (1.0f);

    angleStep = juce::jlimit (-0.05f, 0.05f, angleStep + 0.005f - random() * 0.001f);
    // A step this close to 0 would flatten the trace to a line, so it is enlarged and reversed:
    // 0.00005 becomes -0.0005.
    if (std::abs (angleStep) <= 0.0001f)
        angleStep *= -10.0f;

    // The output queue of a processor that has gone is simply empty.
    int count = 0;
    if (processor != nullptr && queue != nullptr)
    {
        count = juce::jmin ((int) samples.size(), queue->getNumReady());
        if (count > 0)
            queue->read (samples.data(), count);
    }
    lastCount = count;

    juce::Path trace;
    // Kept for the gradient's start, since the loop below moves lastPoint.
    const auto previousPoint = lastPoint;
    // Three samples or fewer draw no trace and leave lastPoint where it was.
    if (count > 3)
    {
        // transform is still the previous frame's here; it is replaced only after the trace has
        // been built.
        trace.startNewSubPath (lastPoint.transformedBy (transform));
        for (int i = 0; i < count; ++i)
        {
            angle += angleStep;
            // A sample of 1.0 lies a fifth of the image height from the centre, 100 pixels at H =
            // 500; negative samples fall on the opposite side.
            const float s = samples[(size_t) i] * H / 5.0f;
            const juce::Point<float> p (s * std::cos (angle) + H * 0.5f, s * std::sin (angle) + H * 0.5f);
            const auto q = p.transformedBy (transform);
            // The first point is fully transformed and the share shrinks along the trace: of 100
            // points, number 50 lies halfway between p and q.
            const auto drawn = p + (q - p) * (1.0f - (float) i / (float) count);
            trace.lineTo (drawn);
            lastPoint = drawn;
        }
    }

    const auto fadeColour = colour.withMultipliedAlpha (fade);
    const int target = 1 - current;
    // The target holds the frame before last, already inside the other
    // image: it starts clear, and the other is drawn on it at the fade's
    // opacity. Kept and copied whole, trails would never fade, only turn and zoom.
    images[(size_t) target].clear (images[(size_t) target].getBounds());
    const juce::Point<float> centre (H * centreX, H * centreY);
    // Turn and zoom share one drifting centre. The largest rotation, 0.04, is 3.6 degrees a frame.
    transform = juce::AffineTransform::rotation (rotation * juce::MathConstants<float>::halfPi, centre.x, centre.y)
                    .scaled (1.0f + zoom, 1.0f + zoom, centre.x, centre.y);

    juce::Graphics g (images[(size_t) target]);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // The fade compounds from frame to frame: at 0.9 a stroke keeps about 35 % of its opacity
    // after ten frames.
    g.setOpacity (fade);
    g.drawImageTransformed (images[(size_t) current], transform);
    g.setOpacity (1.0f);

    const auto bounds = trace.getBounds();
    // An empty trace, or one without width or height, is not stroked; the older picture still
    // fades.
    drewTrace = bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f;
    if (drewTrace)
    {
        g.setGradientFill (juce::ColourGradient (fadeColour, previousPoint, colour, lastPoint, true));
        g.strokePath (trace, juce::PathStrokeType (1.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, W * 0.5f, H * 0.5f,
                                                 colour.withRotatedHue (0.2f), W * 0.25f, H * 0.25f, true));
        g.strokePath (trace, juce::PathStrokeType (1.2f));
    }
    // Switched only when the new picture is complete, since paint() shows images[current].
    current = target;
}

void CircleScope::paint (juce::Graphics& g)
{
    updateColours();
    // A repaint between two frames shows the same picture again, so extra repaints do not speed up
    // the motion.
    if (isNewFrame())
        advanceFrame();

    g.fillAll (juce::Colours::black);
    if (images[(size_t) current].isValid())
        g.drawImage (images[(size_t) current], getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);

    const float w = (float) getWidth(), h = (float) getHeight();
    const auto display = findColour (10034);
    // A tint over the picture, clear at the trace's centre and rising to a third of full opacity
    // towards the right edge.
    g.setGradientFill (juce::ColourGradient (display.withAlpha (0.0f), h * 0.5f, h * 0.5f, display.withAlpha (0.33f), w, h * 0.5f, true));
    g.fillAll();
}

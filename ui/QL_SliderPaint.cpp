/*
 * Draws the slider as a switch, linear fader, bar or rotary knob, and builds the images the knob
 * is made of. paint sets baseColour, shadeColour and deepShadeColour, which the drawing methods
 * read, then picks one method by mode and shape and lays the link overlay on top. The knob is
 * stacked from layers 0 to 3, whose images are kept between paints; renderLayer and getTintedBody
 * rebuild them when a dirty flag, angle step or colour calls for it. loadKnobLayers supplies the
 * artwork for both, and paint runs it when the base colour changes.
 */
#include "ui/QL_Slider.h"

#include "framework/AutoMod.h"
#include "framework/MidiParam.h"
#include "framework/ObjectWithParamArray.h"
#include "framework/ValueText.h"
#include "services/MySharedData.h"
#include "ui/KnobArtwork.h"
#include "ui/SharedKnobCache.h"
#include "ui/StyleSheet.h"

#include <cmath>

//==============================================================================
// Drawing
//==============================================================================
void QL_Slider::markLayersDirty (bool all)
{
    // Layer 1 keeps its flag unless all is set: its image has a fixed size, and getTintedBody fits
    // it to the knob.
    for (size_t i = 0; i < layers.size(); ++i)
        if (all || i != 1)
            layers[i].dirty = true;
    // Steps count from 0, so -1 matches none and the next drawKnob rebuilds the tinted body and
    // the pointer.
    layers[1].lastStep = -1;
    layers[3].lastStep = -1;
}

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float knobStart = 1.25f * pi; // lower left, clockwise from twelve o'clock
constexpr float knobSweep = 1.5f * pi;
constexpr int layerSizeLimit = 120;
const juce::Colour learnMappedColour (0xffffa500);
const juce::Colour learnUnmappedColour (0xff008000);

// Value 0 gives 225 degrees at the lower left, 0.5 gives 360, straight up, and 1 gives 495, which
// is 135 at the lower right. Running past 360 keeps the angle rising with the value, so a segment
// between two values needs no wrapping.
float angleOf (float value)
{
    return knobStart + value * knobSweep;
}

// Every visible pixel takes the tint's hue and saturation and keeps its own
// brightness and alpha, so grey artwork turns into shades of the tint.
void recolour (juce::Image& image, juce::Colour tint)
{
    if (! image.isValid())
        return;
    // The pixel cast below needs ARGB data. The converted image replaces the caller's through the
    // reference.
    if (image.getFormat() != juce::Image::ARGB)
        image = image.convertedToFormat (juce::Image::ARGB);

    // One entry for each brightness level saves a colour conversion per pixel. The tint's own
    // brightness plays no part, so a darker shade of the same hue and saturation recolours alike.
    std::array<juce::PixelARGB, 256> shades;
    const float hue = tint.getHue(), saturation = tint.getSaturation();
    for (int b = 0; b < 256; ++b)
        shades[(size_t) b] = juce::Colour::fromHSV (hue, saturation, (float) b / 255.0f, 1.0f).getPixelARGB();

    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < data.height; ++y)
    {
        auto* pixel = reinterpret_cast<juce::PixelARGB*> (data.getLinePointer (y));
        for (int x = 0; x < data.width; ++x, ++pixel)
        {
            const auto alpha = pixel->getAlpha();
            if (alpha == 0)
                continue;
            // Stored premultiplied: the brightest channel over alpha is the brightness.
            const int brightest = juce::jmax (pixel->getRed(), pixel->getGreen(), pixel->getBlue());
            // A stored channel of 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128, the
            // brightness before premultiplying. Adding alpha / 2 rounds to nearest, and the limit
            // keeps the index inside the table.
            const int brightness = juce::jmin (255, (brightest * 255 + alpha / 2) / alpha);
            auto shade = shades[(size_t) brightness];
            // The table holds opaque colours, so the pixel's alpha goes in first and premultiply
            // then scales the channels by it.
            shade.setAlpha (alpha);
            shade.premultiply();
            *pixel = shade;
        }
    }
}

// inner is the radius of the hole as a share of the outer radius: 0.8 leaves a thin ring, while
// smaller values reach further towards the centre.
void addSegment (juce::Path& path, juce::Rectangle<float> box, float fromValue, float toValue, float inner)
{
    path.addPieSegment (box, angleOf (fromValue), angleOf (toValue), inner);
}

// A rectangle filled with a gradient and framed by the same gradient.
void fillAndFrame (juce::Graphics& g, juce::Rectangle<float> area, const juce::ColourGradient& gradient, float frame)
{
    g.setGradientFill (gradient);
    g.fillRect (area);
    g.drawRect (area, frame);
}
} // namespace

// The start and sweep cancel out, leaving value * (numSteps - 1), rounded: 0 gives the first step
// and 1 the last. The limit keeps a value outside 0 to 1 from indexing past the cached images.
// loadKnobLayers turns those images by the inverse of this formula, so the two must change
// together.
int QL_Slider::getAngleStep (float value)
{
    const float angle = angleOf (value);
    return juce::jlimit (0, SharedKnobCache::numSteps - 1,
                         juce::roundToInt ((angle - knobStart) / knobSweep * (float) (SharedKnobCache::numSteps - 1)));
}

// The linked master's modulation tint when there is one, else the parameter's own.
juce::Colour QL_Slider::getModulationColour() const
{
    auto* p = getParameter();
    if (p == nullptr)
        return juce::Colours::white;
    auto* master = p->getLinkedMaster();
    return (master != nullptr ? master : p)->getModulationTint();
}

void QL_Slider::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    auto* p = getParameter();
    if (p == nullptr)
    {
        g.fillAll (findColour (10034).withAlpha (0.75f));
        return;
    }

    // The parameter decides the enabled state, and it is applied before isEnabled is read for the
    // hover and the colour below.
    setEnabled (p->isEnabled());
    updateColours();
    copyAllExplicitColoursTo (label);

    // This return comes after the colours have been copied to the label, so a text-only slider
    // still passes them on.
    if (w < 5 || h < 5 || textOnly)
        return;

    const bool hover = isMouseOver (true) && isEnabled();
    auto* object = p->getValueObject();

    // The highlight is lit from a fixed point of the screen: a knob that
    // moved on screen needs it again.
    const auto screen = getScreenPosition();
    if (screen != lastScreenPosition)
    {
        lastScreenPosition = screen;
        layers[2].dirty = true;
    }

    // A fully transparent object colour counts as unset and gives way to the slider's own.
    auto c = (object != nullptr && object->colour.getAlpha() > 0) ? object->getColour() : findColour (10020);
    c = c.withBrightness (0.75f);
    if (! isEnabled())
        c = c.withMultipliedSaturation (0.5f);
    // The comparison uses the colour before hover and learn tints are mixed in, so moving the
    // mouse over the knob does not reload its artwork.
    if (c != loadedColour)
    {
        loadedColour = c;
        baseColour = c;
        loadKnobLayers();
    }
    // Set afresh on each paint, because the hover and learn steps below change the three colours
    // in place and would otherwise pile up.
    baseColour = c;
    shadeColour = baseColour.withMultipliedBrightness (0.5f);
    deepShadeColour = baseColour.withMultipliedBrightness (0.25f);
    if (hover)
    {
        baseColour = baseColour.withMultipliedBrightness (1.3f);
        shadeColour = shadeColour.withMultipliedBrightness (1.3f);
        deepShadeColour = deepShadeColour.withMultipliedBrightness (1.3f);
    }

    if (object == nullptr)
    {
        g.setColour (findColour (10034).withAlpha (0.5f));
        g.fillRect (2, 2, w - 4, h - 4);
        return;
    }

    if (p->isLearningMidi())
    {
        const auto learn = p->isMapped() ? learnMappedColour : learnUnmappedColour;
        baseColour = baseColour.interpolatedWith (learn, 0.3f);
        shadeColour = shadeColour.interpolatedWith (learn, 0.3f);
        deepShadeColour = deepShadeColour.interpolatedWith (learn, 0.3f);
    }

    if (isSwitch())
    {
        drawSwitch (g);
    }
    else if (style != 7)
    {
        drawLinear (g);
    }
    else if (w >= 2 * h && ! forceRotary)
    {
        drawBar (g, w, h);
    }
    else if (h > 2 * w && ! forceRotary)
    {
        // A tall bar is the wide one turned a quarter, growing upwards.
        const juce::Graphics::ScopedSaveState state (g);
        // A bar point (x, y) lands at (y, h - x), so the bar's start at x = 0 sits on the bottom
        // edge and x = h reaches the top. That is why drawBar gets h as its length and w as its
        // thickness.
        g.addTransform (juce::AffineTransform::rotation (-0.5f * pi).translated (0.0f, (float) h));
        drawBar (g, h, w);
    }
    else
    {
        drawKnob (g);
    }

    // Comes last because its translucent fills have to lie over the finished control.
    if (sharedData != nullptr && sharedData->modLinkMode)
        drawLinkOverlay (g, hover);
}

void QL_Slider::drawLinkOverlay (juce::Graphics& g, bool hover)
{
    auto* p = getParameter();
    auto* object = p != nullptr ? p->getValueObject() : nullptr;
    if (object == nullptr)
        return;

    // Relies on the caller: paint tests sharedData before calling, and it is used here without
    // another test.
    auto* modulator = sharedData->selectedModulator.get();
    if (modulator != nullptr && modulator->getModType() == 8 && ! object->isAudioRateEnabled())
    {
        // An audio-rate modulator cannot drive this value: dim it.
        g.fillAll (juce::Colours::black.withAlpha (0.5f));
        return;
    }

    if (hover)
    {
        const auto colour = modulator != nullptr ? modulator->colour : juce::Colours::white;
        g.fillAll (colour.withAlpha (0.3f));
        g.setColour (colour.withAlpha (1.0f));
        g.drawRect (getLocalBounds(), 1);
        return;
    }

    if (object->hasModulationLinks())
    {
        auto colour = getModulationColour();
        if (object->getAudioRateColour() == juce::Colours::yellow)
            colour = colour.interpolatedWith (object->getAudioRateColour(), 0.3f);
        g.fillAll (colour.withAlpha (0.3f));
    }
    else
    {
        g.fillAll (juce::Colours::white.withAlpha (0.125f));
    }
}

void QL_Slider::drawSwitch (juce::Graphics& g)
{
    // The switch paints its own caption below. Hiding the label also keeps mouseDoubleClick from
    // opening the text editor, as that needs a label that is showing.
    label.setVisible (false);
    auto* object = getParameter()->getValueObject();
    const int w = getWidth(), h = getHeight();

    // The caption the label would show (an empty name stands for the
    // parameter's). A name that would be cut short, or would leave the
    // pictogram less than 12 pixels, is left out: the pictogram alone then
    // fills the switch, and its tooltip names it.
    int top = 0;
    const auto name = label.getName();
    const juce::Font nameFont (10.0f);
    // At a height of 28 the caption takes 12 pixels and the margins 4, which leaves exactly 12 for
    // the pictogram.
    if (h >= 28 && nameFont.getStringWidthFloat (name) + 2.0f <= (float) w)
    {
        const auto text = findColour (10006);
        g.setColour (text.withAlpha (text.getFloatAlpha() * 0.7f));
        g.setFont (nameFont);
        g.drawText (name, 0, 0, w, 10, juce::Justification::centred, true);
        top = 12;
    }
    const auto area = juce::Rectangle<float> (0.0f, (float) top, (float) w, (float) (h - top)).reduced (2.0f);

    const bool on = getParameter()->getValue() == 1.0f;
    const auto& icon = on ? object->secondIcon : object->firstIcon;
    const auto& fill = on ? object->secondIconFill : object->firstIconFill;
    const auto& stroke = on ? object->secondIconStrokeFill : object->firstIconStrokeFill;
    if (icon.isEmpty() || area.isEmpty())
        return;

    constexpr float strokeWidth = 1.75f;
    // A stroke straddles the path's edge, so half its width, 0.875, is added on each side before
    // fitting.
    const auto bounds = icon.getBounds().expanded (strokeWidth * 0.5f);
    // A large icon is shrunk to fit, but a small one keeps its size.
    const auto placement = juce::RectanglePlacement (juce::RectanglePlacement::centred
                                                     | juce::RectanglePlacement::onlyReduceInSize);
    const auto transform = placement.getTransformToFit (bounds, area);
    g.setFillType (fill);
    g.fillPath (icon, transform);
    g.setFillType (stroke);
    g.strokePath (icon, juce::PathStrokeType (strokeWidth), transform);
}

void QL_Slider::drawLinear (juce::Graphics& g)
{
    auto* p = getParameter();
    const float w = (float) getWidth(), h = (float) getHeight();
    // From here on c is the drawn position, not the value: an inverted parameter at 0.2 is drawn
    // at 0.8.
    float c = p->getValue();
    if (p->isInverted())
        c = 1.0f - c;
    const float modulation = p->getDisplayedModulation();

    if (h < w)
    {
        const juce::Rectangle<float> track (2.0f, h / 2.0f - 5.0f, w - 4.0f, 10.0f);
        g.setColour (findColour (10034).withAlpha (0.75f));
        g.fillRoundedRectangle (track, 5.0f);
        g.setGradientFill ({ findColour (10000), 0.0f, track.getY(), findColour (10001), 0.0f, track.getBottom(), false });
        g.drawRoundedRectangle (track, 5.0f, 1.0f);

        // The centre stays 6 pixels, half the handle, away from both ends: at w = 100 it runs from
        // 6 to 94, so the handle is not cut off at 0 or 1.
        const juce::Rectangle<float> handle (juce::jlimit (6.0f, w - 6.0f, w * c) - 6.0f, 1.0f, 12.0f, h - 2.0f);
        g.setColour (findColour (10000));
        g.fillRoundedRectangle (handle, 5.0f);
        const juce::ColourGradient rim (findColour (10020), 0.0f, handle.getY(), findColour (10034), 0.0f, handle.getBottom(), false);
        g.setGradientFill (rim);
        g.drawRoundedRectangle (handle, 5.0f, 1.0f);
        g.setGradientFill ({ findColour (10034), 0.0f, handle.getY(), findColour (10020), 0.0f, handle.getBottom(), false });
        g.drawRoundedRectangle (handle.reduced (1.0f), 4.0f, 1.0f);
        return;
    }

    const float labelHeight = (float) label.getHeight();
    // The label's height is kept free at the top, and the track takes the rest less 2 pixels above
    // and below.
    const float y0 = labelHeight + 2.0f;
    const float e = h - 4.0f - labelHeight;
    if (h - 4.0f < 24.0f || e < 20.0f)
        return;

    const juce::Rectangle<float> track (w / 2.0f - 3.0f, y0, 6.0f, e);
    const auto deep = findColour (10034);
    const float b = deep.getBrightness();
    g.setColour (deep.withAlpha (0.66f));
    g.fillRoundedRectangle (track, 3.0f);
    // fmod wraps the brightness round instead of letting it stick at white: a track at 0.8 gets a
    // frame from 0.1 to 0.3, which still stands out.
    g.setGradientFill ({ deep.withBrightness (std::fmod (b + 0.3f, 1.0f)), 0.0f, track.getY(),
                         deep.withBrightness (std::fmod (b + 0.5f, 1.0f)), 0.0f, track.getBottom(), false });
    g.drawRoundedRectangle (track, 3.0f, 1.3f);

    const float m = juce::jmax (10.0f, h / 20.0f);
    // y grows downwards, so the value is flipped: 1 lands at y0 and 0 at y0 + e. The limits then
    // keep the whole handle below the label space and inside the slider.
    const float a = juce::jlimit (labelHeight + m / 2.0f + 1.0f, h - m / 2.0f - 1.0f, (1.0f - c) * e + y0);

    if (modulation != 0.0f)
    {
        // With c at 0.5 and a modulation of 0.25 the band ends a quarter of the way down the
        // track. The sum is limited before it is scaled, so the band cannot leave the track.
        const float end = juce::jlimit (0.0f, 1.0f, 1.0f - (c + modulation)) * e + y0;
        const auto colour = getModulationColour();
        // The modulated end can lie above or below the handle, so the rectangle starts at the
        // smaller y. The gradient still runs from a to end: clear at the handle, strongest at the
        // modulated value.
        const auto band = juce::Rectangle<float> (w / 2.0f - 2.0f, juce::jmin (a, end), 4.0f, std::abs (end - a));
        fillAndFrame (g, band, { colour.withAlpha (0.0f), 0.0f, a, colour.withAlpha (0.5f), 0.0f, end, false }, 2.0f);
    }

    const juce::Rectangle<float> handle (0.0f, a - m / 2.0f, w - 2.0f, m);
    const auto bottom = findColour (10000).withAlpha (0.6f);
    g.setGradientFill ({ deepShadeColour.withAlpha (0.9f), 0.0f, handle.getY(), bottom, 0.0f, handle.getBottom(), false });
    g.fillRoundedRectangle (handle, h / 3.0f);
    g.setGradientFill ({ findColour (10020).withMultipliedBrightness (1.25f), 0.0f, handle.getY(),
                         bottom, 0.0f, handle.getBottom(), false });
    g.drawRoundedRectangle (handle, h / 3.0f, 1.25f);
}

// Calls drawSpan for each remembered modulation span around the modulated
// position, oldest first, with the entry's alpha share set on the context.
void QL_Slider::drawTrail (juce::Graphics& g, float position, float alphaScale,
                           const std::function<void (juce::Graphics&, float, float)>& drawSpan) const
{
    const auto& trail = modulationTrail;
    const bool frozen = trail.frozenCount > 0;
    // A frozen trail is read from index 0 with its own count; a live one is a ring that holds at
    // most size entries.
    const int n = frozen ? trail.frozenCount : juce::jmin (trail.count, ModulationTrail::size);
    if (n <= 0)
        return;

    auto* object = getParameter()->getValueObject();
    const auto colour = object != nullptr ? object->getAudioRateColour() : juce::Colours::yellow;
    // A frozen trail is scaled by its fade value, while a live one shows at full strength.
    const float fade = frozen ? trail.fade : 1.0f;
    for (int i = 0; i < n; ++i)
    {
        float upper, lower;
        if (frozen)
        {
            upper = trail.frozenUpper[(size_t) i];
            lower = trail.frozenLower[(size_t) i];
        }
        else
        {
            // count - n is the oldest entry still held. With a ring of 8, say, and a count of 10,
            // n is 8 and reading starts at index 2.
            const int index = (trail.count - n + i) % ModulationTrail::size;
            upper = trail.upper[(size_t) index];
            lower = trail.lower[(size_t) index];
        }
        // With both offsets at zero the span has no width, so there is nothing to draw.
        if (upper == 0.0f && lower == 0.0f)
            continue;

        // Newer spans are stronger: of 10 at a scale of 0.05 the oldest gets 0.005 and the newest
        // 0.045 + 0.005 = 0.05. The values are this low because overlapping spans add up.
        g.setColour (colour.withAlpha (((float) i / (float) n * alphaScale + 0.005f) * fade));
        // Each end is limited on one side only, so the end can fall before the start; the
        // callbacks test for that before they draw.
        drawSpan (g, juce::jmax (position + lower, 0.0f), juce::jmin (position + upper, 1.0f));
    }
}

// Works in the bar's own frame, where x is the direction of the value and y the thickness. The
// caller's transform stands it upright for tall sliders.
void QL_Slider::drawBar (juce::Graphics& g, int length, int thickness)
{
    auto* p = getParameter();
    auto* object = p->getValueObject();
    const float L = (float) length, T = (float) thickness;

    const juce::Graphics::ScopedSaveState state (g);
    // A half turn about the centre swaps the two ends, so everything below can fill from x = 0 in
    // both directions.
    if (reversed)
        g.addTransform (juce::AffineTransform::rotation (pi, L / 2.0f, T / 2.0f));

    g.setColour (findColour (10034));
    g.fillRect (0.0f, 0.0f, L, T);

    const float v = p->getValue();
    const float modulation = p->getDisplayedModulation();
    // The fill's brightness rises with the value, from 0.5 of the shade colour at 0 to 0.9 of it
    // at 1.
    g.setColour (shadeColour.withMultipliedBrightness (0.4f * v + 0.5f));
    g.fillRect (1.5f, 1.5f, v * L, T - 3.0f);

    const float u = juce::jlimit (0.0f, 1.0f, v + modulation);
    drawTrail (g, u, 0.025f, [L, T] (juce::Graphics& gc, float from, float to)
               { if (to > from) gc.fillRect (from * L, 0.0f, (to - from) * L, T); });

    // While recording, the red fill takes the place of the modulation band; the trail is drawn
    // either way.
    if (object->recordingFlag.load())
    {
        g.setColour (juce::Colours::red.withAlpha (0.5f));
        g.fillRect (1.5f, 1.5f, (L - 8.0f) * v, T - 3.0f);
    }
    else if (modulation != 0.0f)
    {
        const float from = v * L, to = u * L;
        const auto colour = object->getAudioRateColour();
        const auto band = juce::Rectangle<float> (juce::jmin (from, to), 0.0f, std::abs (to - from), T);
        fillAndFrame (g, band, { colour.withAlpha (0.0f), from, 0.0f, colour.withAlpha (0.33f), to, 0.0f, false }, 2.0f);
    }

    g.setGradientFill ({ baseColour.withBrightness (0.8f).withAlpha (0.2f), 0.0f, 0.0f,
                         baseColour.withBrightness (0.0f).withAlpha (0.2f), 0.0f, T, false });
    g.drawRect (juce::Rectangle<float> (-0.5f, -0.5f, L + 1.0f, T + 1.0f), 1.0f);
}

void QL_Slider::drawKnob (juce::Graphics& g)
{
    auto* p = getParameter();
    if (p == nullptr)
        return;
    auto* object = p->getValueObject();
    const int w = getWidth(), h = getHeight();
    const float v = p->getValue();
    // A NaN value has no angle to draw, and as NaN differs even from itself the cached arc would
    // be rebuilt on every paint.
    if (textOnly || w <= tinyKnobSide || h <= tinyKnobSide || std::isnan (v))
        return;

    const float angle = angleOf (v);
    // At v = 1 a positive modulation leaves position at 1, so the comparison with v further down
    // skips the wedge.
    const float position = juce::jlimit (0.0f, 1.0f, v + p->getDisplayedModulation());

    // A slider 48 wide and 60 high gives the smaller of 42 and 40, so 40: the ring has 4 pixels
    // free at the left, right and top, and 16 below.
    const float size = (float) juce::jmin (h - 18, w - 8);
    if (size < 10.0f)
        return;
    const juce::Rectangle<float> box ((float) w / 2.0f - size / 2.0f, 4.0f, size, size);

    // The track does not turn with the value, so its dirty flag alone decides when it is rendered.
    if (layers[0].dirty)
        renderLayer (0, box, angle);

    if (layers[0].working != nullptr)
    {
        g.drawImageAt (layers[0].image, 0, 0);

        // The arc's path is kept between paints and rebuilt when the value or the box changes. At
        // 0 it is left empty.
        if (angle != valueArcAngle || box != valueArcBox)
        {
            valueArcAngle = angle;
            valueArcBox = box;
            valueArc.clear();
            if (v > 0.0f)
                addSegment (valueArc, box, 0.0f, v, 0.8f);
        }
        g.setColour (object->recordingFlag.load() ? juce::Colours::red.withAlpha (0.5f)
                                                  : baseColour.withBrightness (0.35f + 0.65f * v));
        g.fillPath (valueArc);

        const auto& current = p->getCurrentRange();
        const auto& full = p->getMaxRange();
        // The ring appears only when the current range differs from the full one. If the full
        // range is linear from 0 to 10, a current range of 2 to 5 is marked from 0.2 to 0.5.
        if (current.start != full.start || current.end != full.end)
        {
            juce::Path range;
            addSegment (range, box, full.convertTo0to1 (current.start), full.convertTo0to1 (current.end), 0.8f);
            g.setColour (juce::Colours::yellow.withAlpha (0.3f));
            g.fillPath (range);
        }

        drawTrail (g, position, 0.05f, [box] (juce::Graphics& gc, float from, float to)
                   {
                       if (to <= from)
                           return;
                       juce::Path span;
                       addSegment (span, box, from, to, 0.7f);
                       gc.fillPath (span);
                   });

        if (position != v)
        {
            const auto colour = getModulationColour();
            juce::Path filled, framed;
            addSegment (filled, box, v, position, 0.45f);
            addSegment (framed, box, v, position, 0.8f);
            g.setColour (colour.withAlpha (0.5f));
            g.fillPath (filled);
            g.setColour (colour.withAlpha (1.0f));
            g.strokePath (framed, juce::PathStrokeType (1.0f));
        }
    }

    // An eighth off each side leaves three quarters of the ring's size, so 40 becomes 30. The body
    // is drawn after the wedge and so lies over its inner part.
    const auto inner = box.reduced (size / 8.0f);
    const int step = getAngleStep (v);
    const auto& body = getTintedBody (step, juce::roundToInt (inner.getWidth()), juce::roundToInt (inner.getHeight()));
    g.drawImageAt (body, juce::roundToInt (inner.getX()), juce::roundToInt (inner.getY()));

    // The highlight turns with the knob's place on screen and not with the value, so renderLayer
    // ignores the angle for it.
    if (layers[2].dirty)
        renderLayer (2, inner, angle);
    g.drawImageAt (layers[2].image, 0, 0);

    auto& pointer = layers[3];
    const auto colour = (juce::int64) baseColour.getARGB();
    // Like the body, the pointer follows the step, so a smaller change of value reuses the image.
    // Hover and learn tints alter baseColour and therefore do cause a redraw.
    if (pointer.dirty || pointer.lastStep != step || pointer.lastColour != colour)
    {
        pointer.lastStep = step;
        pointer.lastColour = colour;
        renderLayer (3, inner, angle);
    }
    g.drawImageAt (pointer.image, 0, 0);
}

// Redraws one layer in the slider's own coordinates, which is why drawKnob can place the image at
// 0, 0. The artwork is drawn first and tinted as a whole at the end. If the artwork could not be
// loaded, the image is left clear and the flag is still reset, so the work is not repeated on each
// paint.
void QL_Slider::renderLayer (int layerIndex, juce::Rectangle<float> box, float angle)
{
    auto& layer = layers[(size_t) layerIndex];
    const int w = juce::jlimit (1, layerSizeLimit, getWidth());
    const int h = juce::jlimit (1, layerSizeLimit, getHeight());
    // An image of the right size is reused, but it has to be cleared, since the artwork is blended
    // over whatever is there.
    if (layer.image.getWidth() != w || layer.image.getHeight() != h)
        layer.image = createUnbackedImage (juce::Image::ARGB, w, h, true);
    else
        layer.image.clear (layer.image.getBounds());

    if (layer.working != nullptr)
    {
        juce::Graphics g (layer.image);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        const auto canvas = KnobArtwork::getCanvas (layerIndex);

        if (layerIndex == KnobArtwork::track)
        {
            const auto placement = juce::RectanglePlacement (juce::RectanglePlacement::xMid | juce::RectanglePlacement::yTop);
            const auto transform = placement.getTransformToFit (canvas, box);
            g.setColour (findColour (10034));
            // Filled before the artwork is drawn, so this colour shows through wherever the track
            // is translucent.
            g.fillPath (layer.outline, transform);
            layer.working->draw (g, 1.0f, transform);
        }
        else if (layerIndex == KnobArtwork::highlight)
        {
            // Lit from the top centre of the monitor the knob is on.
            const auto knob = getScreenBounds().toFloat();
            auto monitor = knob;
            if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
                monitor = display->userArea.toFloat();
            // The turn is zero when the knob is straight below the light. A knob 500 pixels left
            // of it and 500 below gives atan2 (500, 500), 45 degrees clockwise, which points back
            // at the light.
            const float turn = std::atan2 (monitor.getCentreX() - knob.getCentreX(), knob.getCentreY() - monitor.getY());

            // The highlight is turned at the canvas's own size first and then scaled into the box,
            // so a box of other proportions stretches the finished result.
            juce::Image lit (juce::Image::ARGB, (int) canvas.getWidth(), (int) canvas.getHeight(), true);
            {
                juce::Graphics litGraphics (lit);
                layer.working->draw (litGraphics, 1.0f, juce::AffineTransform::rotation (turn, canvas.getCentreX(), canvas.getCentreY()));
            }
            g.drawImageTransformed (lit, juce::AffineTransform::scale (box.getWidth() / canvas.getWidth(), box.getHeight() / canvas.getHeight())
                                             .translated (box.getX(), box.getY()));
        }
        else
        {
            // Three pairs of corners fit the canvas to the box. The rotation is applied after
            // that, so it can turn about the box's centre.
            const auto transform = juce::AffineTransform::fromTargetPoints (canvas.getTopLeft(), box.getTopLeft(),
                                                                            canvas.getTopRight(), box.getTopRight(),
                                                                            canvas.getBottomLeft(), box.getBottomLeft())
                                       .rotated (angle, box.getCentreX(), box.getCentreY());
            layer.working->draw (g, 1.0f, transform);
        }
    }

    recolour (layer.image, layerIndex == KnobArtwork::track ? deepShadeColour : baseColour);
    layer.dirty = false;
}

void QL_Slider::loadKnobLayers()
{
    // Once layer 0 has been parsed, later calls only take fresh copies of the parsed drawings.
    if (layers[0].parsed == nullptr)
    {
        for (size_t i = 0; i < layers.size(); ++i)
            if (auto xml = juce::parseXML (KnobArtwork::getDocument ((int) i)))
                layers[i].parsed = juce::Drawable::createFromSVG (*xml);
    }

    for (auto& layer : layers)
    {
        layer.working = layer.parsed != nullptr ? layer.parsed->createCopy() : nullptr;
        layer.dirty = true;
    }
    if (layers[0].working != nullptr)
        layers[0].outline = layers[0].working->getOutlineAsPath();

    auto& body = layers[1];
    if (body.working == nullptr)
        return;

    constexpr int side = SharedKnobCache::imageSize;
    // The body is drawn once, unturned, and each cached step is a rotated copy of this image.
    body.image = createUnbackedImage (juce::Image::ARGB, side, side, true);
    {
        juce::Graphics g (body.image);
        body.working->drawWithin (g, { 0.0f, 0.0f, (float) side, (float) side }, juce::RectanglePlacement::centred, 1.0f);
    }

    // The cached bodies carry no tint, so sliders of different colours can share them. The first
    // slider to get this far fills the cache and the others stop here.
    if (knobCache == nullptr || knobCache->filled)
        return;
    for (int s = 0; s < SharedKnobCache::numSteps; ++s)
    {
        auto& image = knobCache->images[(size_t) s];
        image = juce::Image (juce::Image::ARGB, side, side, true);
        juce::Graphics g (image);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        // Dividing by numSteps - 1 puts step 0 at the start angle and the last step at the end of
        // the sweep, as getAngleStep expects.
        const float turn = knobStart + (float) s / (float) (SharedKnobCache::numSteps - 1) * knobSweep;
        g.drawImageTransformed (body.image, juce::AffineTransform::rotation (turn, side / 2.0f, side / 2.0f));
    }
    // Set after the loop because getTintedBody uses this flag to decide whether it may index the
    // images.
    knobCache->filled = true;
}

// Returns the body turned to the given step, scaled and tinted. The last result is kept and reused
// while step, colour and size stay the same. The reference is to the layer's own image, so its
// content holds only until a later call replaces it.
const juce::Image& QL_Slider::getTintedBody (int step, int width, int height)
{
    auto& body = layers[1];
    const auto colour = (juce::int64) baseColour.getARGB();
    if (body.lastStep == step && body.lastColour == colour && body.tinted.getWidth() == width
        && body.tinted.getHeight() == height)
        return body.tinted;

    body.lastStep = step;
    body.lastColour = colour;
    if (knobCache == nullptr || ! knobCache->filled || width <= 0 || height <= 0)
    {
        // An empty image has a width and height of 0, so it matches no real size and a later call
        // tries again, although step and colour are already stored.
        body.tinted = {};
        return body.tinted;
    }

    const auto& cached = knobCache->images[(size_t) juce::jlimit (0, SharedKnobCache::numSteps - 1, step)];
    // A juce::Image is a handle on shared pixels. Without the copy, recolour would tint the cached
    // image itself and spoil it for the other sliders.
    if (width == SharedKnobCache::imageSize && height == SharedKnobCache::imageSize)
        body.tinted = cached.createCopy();
    else
        body.tinted = cached.rescaled (width, height, juce::Graphics::highResamplingQuality);

    recolour (body.tinted, baseColour);
    return body.tinted;
}

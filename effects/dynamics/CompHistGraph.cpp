/*
 * Draws a compressor's recent levels and gain as a scrolling picture, and lets the pointer set its
 * threshold and the split between the two bands. Each paint first moves new meter values from the
 * compressor's queues into three ring buffers that share one write position, then draws just the
 * new columns into a cached image, which is laid between a background computed from the static
 * curve and an overlay of grid, lines and readouts. The same mapping functions place curves, grid
 * and pointer, so levelToY and yToLevel must stay each other's inverse. A held mouse button or a
 * stopped transport freezes the picture, and needsFullRedraw has it rebuilt from the rings.
 */
#include "effects/dynamics/CompHistGraph.h"

#include "effects/dynamics/CompressorProcessor.h"
#include "ui/GraphBackground.h"
#include "ui/StyleSheet.h"

#include <cmath>

namespace
{
const juce::Identifier infoKey ("infoEnabled"), separatorKey ("graph_separator_prop");
// Decibels below 0, in ascending order: the grid stops at the first entry beyond its limit and
// finds its major lines by doubling the previous one.
constexpr int gridLevels[] = { 0, 1, 3, 6, 9, 12, 18, 24, 36, 48, 60 };

juce::Colour colourOf (const juce::Component& c, int id) { return c.findColour (id); }
} // namespace

//==============================================================================
void CompHistGraph::ZoomButton::paint (juce::Graphics& g)
{
    // The icon grows with the rate: at 100 Hz a is a quarter of the button's width, so the icon
    // fills half of it; at 2000 Hz a is about 0.47 of the width and the icon fills some 94
    // percent.
    const float r = compressor.historyRateHz.load();
    const float b = (float) getWidth();
    const float a = b * (0.25f + 0.23f * (r - 100.0f) / 2000.0f);
    if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        sheet->zoomInIcon.drawWithin (g, { b / 2.0f - a, b / 2.0f - a, 2.0f * a, 2.0f * a },
                                      juce::RectanglePlacement::stretchToFit, 1.0f);
}

void CompHistGraph::ZoomButton::mouseDown (const juce::MouseEvent&)
{
    // The drag distance counts from the press, so the rate at that moment is kept as the base;
    // adding to the live rate would count the same distance again at every drag event.
    startRate = compressor.historyRateHz.load();
}

void CompHistGraph::ZoomButton::mouseDrag (const juce::MouseEvent& e)
{
    const int dx = e.getDistanceFromDragStartX(), dy = e.getDistanceFromDragStartY();
    // Upward movement has a negative dy, so right and up both raise the rate, by 200 Hz a pixel:
    // from 100 Hz, 3 pixels right and 2 up give 1100 Hz.
    compressor.historyRateHz = juce::jlimit (20.0f, 2000.0f, startRate + 200.0f * (float) (dx - dy));
    repaint();
}

//==============================================================================
CompHistGraph::CompHistGraph (CompressorProcessor& compressorToShow)
    : compressor (compressorToShow),
      historyImage (createUnbackedImage (juce::Image::ARGB, 400, 400, true)),
      zoomButton (compressorToShow)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    infoButton.setClickingTogglesState (true);
    for (auto id : { juce::TextButton::buttonColourId, juce::TextButton::buttonOnColourId })
        infoButton.setColour (id, juce::Colour (0xffadd8e6));
    for (auto id : { juce::TextButton::textColourOffId, juce::TextButton::textColourOnId })
        infoButton.setColour (id, juce::Colours::white);
    auto settings = compressor.getSettingsTree();
    infoButton.setToggleState ((bool) settings.getProperty (infoKey, true), juce::dontSendNotification);
    addAndMakeVisible (infoButton);

    // The rings start at the -60 dB floor, so an index into them is valid before the first resize
    // or meter value.
    inputHistory.insertMultiple (0, -60.0f, historyLength);
    outputHistory.insertMultiple (0, -60.0f, historyLength);
    gainHistory.insertMultiple (0, 1.0f, historyLength);
    addAndMakeVisible (zoomButton);
    separatorProportion = (float) (double) settings.getProperty (separatorKey, 0.33);
    setOpaque (false);
    enableEdgeFade();
}

CompHistGraph::~CompHistGraph()
{
    // The two view settings go back under the keys the constructor reads, so a graph opened later
    // starts with the same split and info state.
    auto settings = compressor.getSettingsTree();
    settings.setProperty (infoKey, infoButton.getToggleState(), nullptr);
    settings.setProperty (separatorKey, (double) separatorProportion, nullptr);
}

// Maps 0 dB to 10 pixels below the separator and -60 dB to 4 pixels above the bottom edge,
// clamping levels outside that. The power of 2/3 gives loud levels more room: -7.5 dB is 0.125 of
// the range but lands at 0.25 of the height.
float CompHistGraph::levelToY (float levelDb) const
{
    const float h = (float) getHeight();
    const float top = h * separatorProportion + 10.0f, bottom = h - 4.0f;
    return top + (bottom - top) * std::pow (juce::jlimit (0.0f, 1.0f, levelDb / -60.0f), 2.0f / 3.0f);
}

// Undoes levelToY, with the exponent 1.5 cancelling its 2/3: a quarter of the way down gives
// 0.25^1.5 = 0.125, or -7.5 dB. The pointer's height is cut to a whole pixel and held within the
// band, so the result stays in -60..0.
float CompHistGraph::yToLevel (float y) const
{
    const float h = (float) getHeight();
    const float top = h * separatorProportion + 10.0f, bottom = h - 4.0f;
    const float row = juce::jlimit (top, bottom, (float) (int) y);
    const float f = bottom > top ? juce::jlimit (0.0f, 1.0f, (row - top) / (bottom - top)) : 0.0f;
    return -60.0f * std::pow (f, 1.5f);
}

// The scale follows the threshold: at -12 dB the band reaches down to -18 dB. The limit of -3
// keeps the range from becoming 0, by which the next line divides. Gains above 0 dB are placed on
// the 0 dB line.
float CompHistGraph::gainToY (float gainDb) const
{
    const float band = (float) getHeight() * separatorProportion;
    const float range = juce::jmin (1.5f * compressor.threshold.getPlainValue(), -3.0f);
    const float y = 4.0f + (band - 20.0f) * std::pow (juce::jlimit (range, 0.0f, gainDb) / range, 2.0f / 3.0f);
    return juce::jlimit (0.0f, juce::jmax (0.0f, band), y);
}

float CompHistGraph::historyAt (int ringIndex, int which) const
{
    const auto& ring = which == 0 ? inputHistory : which == 1 ? outputHistory : gainHistory;
    // The second modulo brings negative indices into the ring, as C++ keeps the sign of a
    // remainder: with a length of 400, -1 reads slot 399.
    return ring[((ringIndex % historyLength) + historyLength) % historyLength];
}

void CompHistGraph::drawGainHistory()
{
    if (! isActiveOnScreen())
        return;
    // While frozen nothing is taken from the queues; a pending full redraw still goes ahead, with
    // the values the rings already hold.
    const bool frozen = isMouseButtonDown() || ! compressor.isTransportPlaying();
    if (frozen && ! needsFullRedraw)
        return;

    LockFreeQueue::Ptr inputs = compressor.inputLevelQueue, outputs = compressor.outputLevelQueue, gains = compressor.gainQueue;
    // Fewer than four waiting values are left for a later paint, unless the whole picture has to
    // be drawn anyway.
    if (inputs->getNumReady() <= 3 && ! needsFullRedraw)
        return;

    int n = 0;
    if (! frozen)
    {
        const int a = inputs->readIntoRing (inputHistory, writePos);
        const int b = gains->readIntoRing (gainHistory, writePos);
        const int c = outputs->readIntoRing (outputHistory, writePos);
        // The shared write position moves on by the smallest of the three counts, so a slot counts
        // as new once input, output and gain have all been written there.
        n = juce::jmin (a, b, c);
        writePos = (writePos + n) % historyLength;
    }

    const int width = historyImage.getWidth(), height = historyImage.getHeight();
    int columns = n;
    if (needsFullRedraw)
    {
        columns = width;
        needsFullRedraw = false;
    }
    // More columns than the ring has slots would show values twice and could make the index below
    // negative.
    columns = juce::jmin (columns, historyLength);
    if (columns <= 0)
        return;
    // With a width of 400 and 6 new values, columns 6 to 399 move to 0 to 393. The freed strip
    // from 394 must then be cleared, because the translucent fills below blend with whatever is
    // there.
    if (columns < width)
        historyImage.moveImageSection (0, 0, columns, 0, width - columns, height);
    historyImage.clear ({ width - columns, 0, columns, height });

    juce::Path input, output, gain;
    // The new pieces start one pixel left of the strip, at the heights where the last ones ended,
    // so that the curves join without a gap.
    const float startX = (float) (width - columns - 1);
    input.startNewSubPath (startX, lastInputY);
    output.startNewSubPath (startX, lastOutputY);
    gain.startNewSubPath (startX, lastGainY);
    for (int k = 0; k < columns; ++k)
    {
        // Runs from the oldest wanted value to the newest, just behind writePos: with writePos 2,
        // length 400 and 6 columns, the slots are 396 to 399, then 0 and 1.
        const int index = (writePos + k + historyLength - columns) % historyLength;
        const float x = (float) (width - columns + k);
        lastInputY = levelToY (inputHistory[index]);
        lastOutputY = levelToY (outputHistory[index]);
        lastGainY = gainToY (gainHistory[index]);
        input.lineTo (x, lastInputY);
        output.lineTo (x, lastOutputY);
        gain.lineTo (x, lastGainY);
    }

    // Works on a copy, since the open curve is still needed for its stroke; closing the original
    // would outline the bottom and sides as well.
    auto closed = [height] (juce::Path p)
    {
        const auto bounds = p.getBounds();
        p.lineTo (bounds.getRight(), (float) height);
        p.lineTo (bounds.getX(), (float) height);
        p.closeSubPath();
        return p;
    };

    juce::Graphics g (historyImage);
    // The gradient's middle stop sits at the threshold's height. Limiting it to 0.1..0.9 keeps the
    // stops 0.03 to either side inside the image and in ascending order. Columns already drawn
    // keep their colours until a full redraw.
    const float s = juce::jlimit (0.1f, 0.9f, levelToY (compressor.threshold.getPlainValue()) / (float) height);
    const float stops[] = { 0.0f, s - 0.03f, s, s + 0.03f, 1.0f };
    auto gradient = [&] (std::initializer_list<juce::Colour> colours)
    {
        juce::ColourGradient grad (*colours.begin(), 0.0f, 0.0f, *(colours.end() - 1), 0.0f, (float) height, false);
        int i = 0;
        for (auto colour : colours)
        {
            // The first and last of the five colours are already the gradient's ends, so just the
            // three between them are added.
            if (i > 0 && i < 4)
                grad.addColour (stops[i], colour);
            ++i;
        }
        return grad;
    };

    const auto a = colourOf (*this, 10001).withRotatedHue (-0.07f).withMultipliedSaturation (0.8f);
    const auto b = colourOf (*this, 10020).withRotatedHue (0.02f).withAlpha (1.0f);
    const auto deep = colourOf (*this, 10034);
    const bool upward = compressor.compressorMode == CompressorProcessor::upwardCompression
                     || compressor.compressorMode == CompressorProcessor::upwardExpansion;

    g.setGradientFill (gradient ({ a.withMultipliedBrightness (0.4f), a.withMultipliedBrightness (0.3f), a.withMultipliedBrightness (0.1f),
                                   a.withMultipliedBrightness (0.0f), deep.withAlpha (0.0f) }));
    g.fillPath (closed (input));
    g.setGradientFill (gradient ({ a.withMultipliedBrightness (0.5f), a.withMultipliedBrightness (0.9f), a.withMultipliedBrightness (1.2f),
                                   a, a.withMultipliedBrightness (0.0f) }));
    g.strokePath (input, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved));

    if (upward)
        g.setGradientFill (gradient ({ b.interpolatedWith (juce::Colours::white, 0.75f).withAlpha (0.6f), b.withMultipliedBrightness (1.1f).withAlpha (0.5f),
                                       b.withMultipliedBrightness (0.9f).withAlpha (0.3f), colourOf (*this, 10001).withAlpha (0.4f), deep.withAlpha (0.0f) }));
    else
        g.setGradientFill (gradient ({ b.withRotatedHue (-0.02f), b.withRotatedHue (-0.02f).withMultipliedBrightness (1.2f), b,
                                       b.withRotatedHue (0.07f).withMultipliedBrightness (0.33f).withAlpha (0.5f), deep.withAlpha (0.5f) }));
    // The output goes over the input's fill and line, and the gain curve is stroked last, so
    // neither level covers it.
    g.fillPath (closed (output));
    g.setGradientFill (gradient ({ b.withBrightness (0.8f).withRotatedHue (0.07f), b.withBrightness (0.8f).withRotatedHue (0.03f),
                                   b.withBrightness (1.0f), b.withBrightness (0.5f).withRotatedHue (-0.1f), deep.withAlpha (0.0f) }));
    g.strokePath (output, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved));

    const auto accent = colourOf (*this, 10005);
    g.setGradientFill (juce::ColourGradient (accent, 0.0f, 0.0f, accent.withRotatedHue (0.1f).withMultipliedLightness (1.5f), 0.0f,
                                             (float) height * separatorProportion, false));
    g.strokePath (gain, juce::PathStrokeType (0.7f));
}

// Tints the level band by what the static curve does at each height. The curve is sampled every 5
// pixels and the samples become stops of one vertical gradient, transparent at both ends.
void CompHistGraph::paintLevelBackground (juce::Graphics& g)
{
    const float h = (float) getHeight();
    const float separator = h * separatorProportion;
    const float band = h - separator;
    if (band <= 0.0f)
        return;
    const auto accent = colourOf (*this, 10005);
    const auto deep = colourOf (*this, 10034).withAlpha (0.0f);
    const float t = compressor.threshold.getPlainValue();
    const int mode = compressor.compressorMode.load();
    const bool upward = mode == CompressorProcessor::upwardCompression || mode == CompressorProcessor::upwardExpansion;
    auto change = [this] (float db) { return compressor.computeCurveGainForLevel (db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f)); };
    // The change at the threshold itself, which comes from the knee: downward compression with a
    // ratio value of 0.5 and a knee reaching 12 dB to each side gives 1.5 dB. The lower limits of
    // 1 here and below keep the divisions by g0 and top from dividing by 0.
    const float g0 = juce::jlimit (1.0f, 6.0f, std::abs (change (t)));
    const float top = juce::jlimit (1.0f, 60.0f, std::abs (change (upward ? -60.0f : 0.0f)));

    juce::ColourGradient grad (deep, 0.0f, separator, deep, 0.0f, h, false);
    for (float y = separator; y < h; y += 5.0f)
    {
        const float level = yToLevel (y);
        const float d = change (level);
        const float e = juce::jlimit (0.0f, 1.0f, std::abs (d / (t == 0.0f ? 0.001f : t)));
        const float gg = juce::jlimit (0.0f, 1.0f, std::abs (d / top));
        // Full strength where the change equals g0, fading to nothing at 0 and at twice g0: with
        // g0 at 3, a change of 4.5 dB gives 0.5.
        const float m = 1.0f - juce::jlimit (0.0f, 1.0f, std::abs (d - g0) / g0);
        const bool quietSide = upward ? level > t : level < t;
        const auto colour = quietSide ? accent.withRotatedHue (-0.2f * gg).withMultipliedAlpha (m).withMultipliedBrightness (0.8f)
                                      : accent.withRotatedHue (-0.5f * e).withMultipliedAlpha ((1.0f - gg) * (1.0f - juce::jmin (2.0f * e, 1.0f)));
        // Keeping the stops off 0 and 1 leaves the transparent end colours in place.
        grad.addColour (juce::jlimit (0.01, 0.99, (double) ((y - separator) / band)), colour);
    }
    g.setGradientFill (grad);
    g.fillAll();
}

void CompHistGraph::paint (juce::Graphics& g)
{
    // The cached image has to be brought up to date before it is drawn below; the overlay follows
    // so that its lines and labels lie on top of the curves.
    drawGainHistory();
    updateColours();
    g.fillAll (colourOf (*this, 10034));
    paintLevelBackground (g);
    g.drawImageAt (historyImage, 0, 0);
    drawOverlay (g);
    paintGraphBackground (g, *this);
}

void CompHistGraph::drawOverlay (juce::Graphics& g)
{
    // Holding the mouse button shows the overlay even with the info button off, so a threshold
    // drag has its line and value to go by.
    const bool held = isMouseButtonDown();
    if (! infoButton.getToggleState() && ! held)
        return;
    const float w = (float) getWidth(), h = (float) getHeight();
    const float thresholdDb = compressor.threshold.getPlainValue();
    g.setFont (12.0f);

    const auto mouse = getMouseXYRelative().toFloat();
    // Values can be read off just while the picture stands still; otherwise the column under the
    // pointer would keep changing.
    if ((held || ! compressor.isTransportPlaying()) && mouse.x > 0.1f && isMouseOver())
    {
        // Column w - 1 is the newest value: with w and the ring length at 400 and writePos 10, x =
        // 399 gives slot 9. The result can be negative when the component is wider than the ring,
        // hence the check below.
        const int index = (writePos + historyLength + (int) mouse.x - (int) w) % historyLength;
        if (index >= 0)
        {
            auto readout = [&] (float y, juce::Colour dot, const juce::String& text)
            {
                const juce::Rectangle<float> box (mouse.x + 3.0f, y, 80.0f, 20.0f);
                g.setColour (colourOf (*this, 10000).withAlpha (0.6f));
                g.fillRoundedRectangle (box, 6.0f);
                g.setColour (dot);
                g.fillEllipse (mouse.x - 2.0f, y - 2.0f, 4.0f, 4.0f);
                g.drawText (text, box, juce::Justification::centred);
            };
            const auto text = colourOf (*this, 10006).withMultipliedBrightness (1.2f);
            readout (levelToY (inputHistory[index]), text, "IN " + juce::String (inputHistory[index], 1) + " dB");
            readout (levelToY (outputHistory[index]), text, "OUT " + juce::String (outputHistory[index], 1) + " dB");
            readout (gainToY (gainHistory[index]), colourOf (*this, 10005).withMultipliedBrightness (1.2f),
                     "GR " + juce::String (gainHistory[index], 1) + " dB");
        }
    }

    g.setColour (colourOf (*this, 10006).withAlpha (0.66f));
    g.drawHorizontalLine ((int) levelToY (thresholdDb), 4.0f, w - 4.0f);
    g.setColour (colourOf (*this, 10000).withAlpha (0.8f));
    g.fillRect (0.0f, 0.0f, 22.0f, h);

    const float sy = h * separatorProportion;
    g.setColour (colourOf (*this, 10034));
    g.drawLine (0.0f, sy, w, sy, 6.0f);
    g.setColour (juce::Colour (0xffadd8e6).withAlpha (0.7f));
    for (auto line : { juce::Line<float> (2, sy - 2, 10, sy - 3), juce::Line<float> (2, sy + 2, 10, sy + 3), juce::Line<float> (2, sy, 18, sy),
                       juce::Line<float> (10, sy - 3, 18, sy - 2), juce::Line<float> (10, sy + 3, 18, sy + 2) })
        g.drawLine (line, 1.0f);

    g.setFont (10.0f);
    auto grid = [&] (auto toY, float limit, juce::Colour labelColour, bool gainBand, int& lastMajor)
    {
        float lastLabel = -100.0f;
        for (int d : gridLevels)
        {
            if ((float) d > limit)
                break;
            // Gives 0, 1, 3, 6, 12, 24 and 48 as major lines, each from 6 on being twice the one
            // before; 9, 18, 36 and 60 stay faint.
            const bool major = d <= 3 || d == 2 * lastMajor;
            if (major)
                lastMajor = d;
            const float y = toY ((float) -d);
            g.setColour (colourOf (*this, 10020).withAlpha (major ? 0.2f : 0.1f));
            g.drawHorizontalLine ((int) y, 4.0f, w - 4.0f);
            const bool labelled = gainBand ? (major && d > 0 && (float) d < limit) : (major || d == 60);
            // A label is left out when its line is less than 10 pixels below the last labelled
            // one, which thins the numbers in a low band.
            if (labelled && y - 10.0f >= lastLabel + 10.0f)
            {
                g.setColour (labelColour);
                g.drawText (juce::String (d), juce::Rectangle<float> (0.0f, y - 10.0f, 20.0f, 20.0f), juce::Justification::centred);
                lastLabel = y - 10.0f;
            }
        }
    };
    int lastMajor = 0;
    grid ([this] (float d) { return levelToY (d); }, 60.0f, colourOf (*this, 10006), false, lastMajor);
    // Uses the 1.5 times threshold scale of gainToY: at -12 dB the lines run to 18, with labels at
    // 1, 3, 6 and 12.
    grid ([this] (float d) { return gainToY (d); }, juce::jlimit (6.0f, 60.0f, 1.5f * std::abs (thresholdDb)),
          colourOf (*this, 10005).withMultipliedBrightness (1.2f), true, lastMajor);

    if (held)
    {
        g.setColour (colourOf (*this, 10006));
        g.drawText (juce::String (thresholdDb), juce::Rectangle<float> (0.0f, levelToY (thresholdDb), 20.0f, 20.0f), juce::Justification::centred);
    }
}

void CompHistGraph::resized()
{
    const int w = getWidth(), h = getHeight();
    // Tiny or empty bounds leave image and rings as they were, which also keeps historyLength from
    // becoming 0, the divisor of the ring arithmetic.
    if (w < 30 || h < 30)
        return;
    if (historyImage.getWidth() != w || historyImage.getHeight() != h)
        historyImage = historyImage.rescaled (w, h, juce::Graphics::lowResamplingQuality);
    // One slot per pixel column. The rings are refilled at the new length with -60 dB levels and 0
    // dB gain, and writePos is wrapped because the new ring may be shorter than its old value.
    historyLength = w;
    inputHistory.clearQuick();
    inputHistory.insertMultiple (0, -60.0f, historyLength);
    outputHistory.clearQuick();
    outputHistory.insertMultiple (0, -60.0f, historyLength);
    gainHistory.clearQuick();
    gainHistory.insertMultiple (0, 0.0f, historyLength);
    writePos = writePos % historyLength;
    zoomButton.setBounds (w - 25, 3, 22, 22);
    infoButton.setBounds (w - 50, 4, 22, 22);
    repaint();
}

bool CompHistGraph::nearThreshold (const juce::MouseEvent& e) const
{
    return std::abs ((float) e.y - levelToY (compressor.threshold.getPlainValue())) < 10.0f;
}

bool CompHistGraph::nearSeparator (const juce::MouseEvent& e) const
{
    // The separator can be grabbed just near its handle at the left edge, and not while the info
    // button is off.
    return infoButton.getToggleState() && std::abs ((float) e.y - (float) getHeight() * separatorProportion) < 10.0f && e.x < 30;
}

void CompHistGraph::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (nearThreshold (e) || nearSeparator (e) ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
}

void CompHistGraph::mouseDown (const juce::MouseEvent& e)
{
    // The threshold wins where both lines are within reach. For the drag, only the sign of
    // dragStartValue matters: from 0 up it means the threshold is held, -1 that it is not.
    if (nearThreshold (e))
        dragStartValue = compressor.threshold.getPlainValueNormalised();
    else if (nearSeparator (e))
        draggingSeparator = true;
}

void CompHistGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (draggingSeparator)
    {
        // The limits leave both bands some height: in a graph 300 pixels high, a pointer at 20
        // gives 0.1, not 0.07. Both vertical scales depend on the split, so the columns already
        // drawn no longer fit and a full redraw is needed.
        separatorProportion = juce::jlimit (0.1f, 0.7f, (float) e.y / (float) juce::jmax (1, getHeight()));
        needsFullRedraw = true;
        if (auto* parent = getParentComponent())
            parent->resized();
    }
    else if (dragStartValue >= 0.0f)
    {
        // The threshold takes the level under the pointer rather than moving by the distance
        // dragged, so it can jump a few pixels when the drag begins.
        compressor.threshold.setPlainValue (yToLevel ((float) e.y));
    }
}

void CompHistGraph::mouseUp (const juce::MouseEvent&)
{
    dragStartValue = -1.0f;
    draggingSeparator = false;
}

void CompHistGraph::lookAndFeelChanged()
{
    // The curves' colours are baked into the cached image, so new ones show in the old columns
    // only after these are drawn again from the rings.
    needsFullRedraw = true;
}

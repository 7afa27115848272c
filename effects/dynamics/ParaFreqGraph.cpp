/*
 * Draws the equaliser's curves, band nodes and spectra into a back buffer and turns mouse gestures
 * into parameter changes. A frame begins in drawGraph, which has the response curves updated, fits
 * the level window (dbTop, dbBottom) to them and then draws; the grid, the hit test and the
 * conversions between y and level read the same window, so they agree with the picture. activeBand
 * names the band whose two parameters the XY_Graph base drags, or is -1. The display choices live
 * in the output view's options panel and are loaded from and saved to the equaliser's settings
 * tree.
 */
#include "effects/dynamics/ParaFreqGraph.h"

#include "effects/dynamics/TesselEQAP.h"
#include "services/KovaConstants.h"
#include "ui/AP_Layout.h"
#include "ui/ModLinkViewer.h"
#include "ui/ParameterMenu.h"

#include <cmath>

namespace
{
constexpr float fftLengthsMs[] = { 50.0f, 100.0f, 250.0f };
// These three arrays are indexed by the stored choices 0 to 2 and must keep that order, or saved
// settings would select other buttons.
const char* const lengthIds[] = { "S", "M", "L" };
const char* const displayIds[] = { "Out", "In/Out", "Diff" };
const char* const colourIds[] = { "Spectrum", "Mono", "Highlight" };

float toProportion (float hz) { return spectrumFrequencyRange.convertTo0to1 (hz); }

// The options panel keeps its choices to itself: a choice is made as a
// click would make it.
void press (FFTGraphView::GraphOptions& options, const char* id)
{
    // The handler runs directly, so the choice has taken effect when this returns. An id without a
    // button, or a button without a handler, changes nothing.
    if (auto* button = dynamic_cast<juce::Button*> (options.findChildWithID (id)))
        if (button->onClick)
            button->onClick();
}

// A copy of a menu whose item ids are raised by an offset, sub-menus included.
juce::PopupMenu withOffsetIds (const juce::PopupMenu& menu, int offset)
{
    juce::PopupMenu result;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        // A copy, so that the ids in the source menu stay as they were.
        auto item = it.getItem();
        if (item.subMenu != nullptr)
            item.subMenu = std::make_unique<juce::PopupMenu> (withOffsetIds (*item.subMenu, offset));
        // An id of 0 marks an entry that cannot be chosen, such as a separator or a plain sub-menu
        // title; raised, it would read as a choice.
        if (item.itemID != 0)
            item.itemID += offset;
        result.addItem (std::move (item));
    }
    return result;
}

// A stored 3 or -1 gives the fallback; with a fallback of 0 to 2 the result can therefore index
// the three-entry id arrays.
int clampedChoice (const juce::var& stored, int fallback)
{
    const int choice = stored;
    return choice >= 0 && choice <= 2 ? choice : fallback;
}
} // namespace

// The base starts on band 0's two parameters, in step with the initial activeBand of 0.
ParaFreqGraph::ParaFreqGraph (TesselEQAP& processorToShow)
    : XY_Graph (&processorToShow, TesselEQAP::bandParameterIndex (0, 0), TesselEQAP::bandParameterIndex (0, 1)),
      eq (processorToShow)
{
    fftButton.setClickingTogglesState (true);
    fftButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xFFD3D3D3));
    addAndMakeVisible (fftButton);

    // The views must exist before the first getGraphOptions() call below, which reaches its panel
    // through outputView.
    inputView = std::make_unique<FFTGraphView> (&eq.inputAnalyser);
    outputView = std::make_unique<FFTGraphView> (&eq.outputAnalyser);
    differenceView = std::make_unique<FFTGraphView> (&eq.differenceAnalyser);
    differenceView->setDifferenceMode (true);

    auto& options = getGraphOptions();
    addChildComponent (options);
    // The panel is placed anew on each click, since resized() may have moved the button in the
    // meantime.
    fftButton.onClick = [this]
    {
        auto& panel = getGraphOptions();
        panel.setBounds (fftButton.getRight() + 4, fftButton.getY(), 166, 200);
        panel.setVisible (fftButton.getToggleState());
        panel.toFront (false);
    };

    getOptionsButton().setVisible (true);
    drawCursorFlag = false;
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    const auto settings = eq.getSettingsTree();
    const int display = clampedChoice (settings.getProperty ("fft_display", 1), 1);
    const int colour = clampedChoice (settings.getProperty ("fft_color", 2), 2);
    // A stored length that names none is read as the middle one.
    const int length = clampedChoice (settings.getProperty ("fft_length", 1), 1);
    // All three panels are pressed, not just the visible one, so that the views start from the
    // same length, display and colour.
    for (auto* view : { inputView.get(), outputView.get(), differenceView.get() })
    {
        auto& panel = view->getOptions();
        press (panel, lengthIds[length]);
        press (panel, displayIds[display]);
        press (panel, colourIds[colour]);
    }
    // Set after the presses above, so that restoring cannot run applyGraphOptions with half of the
    // choices made; the call below then applies them once.
    options.onChange = [this] (int newDisplay, int newColour) { applyGraphOptions (newDisplay, newColour); };
    applyGraphOptions (display, colour);
}

ParaFreqGraph::~ParaFreqGraph()
{
    // A ValueTree is a handle to shared data, so writing through this local copy reaches the
    // equaliser's own settings. The null argument means no undo step.
    auto settings = eq.getSettingsTree();
    auto& options = getGraphOptions();
    settings.setProperty ("fft_display", options.getType(), nullptr);
    settings.setProperty ("fft_color", options.getColourMode(), nullptr);
    settings.setProperty ("fft_length", options.getLength(), nullptr);
    // The callback captures this, while the views and their panels are destroyed only after this
    // body has run.
    options.onChange = nullptr;
}

//==============================================================================
void ParaFreqGraph::setSelectedBand (int band)
{
    if (band == activeBand)
        return;
    activeBand = band;
    eq.selectBand (band);
    // With -1 the base keeps the parameters it had; mouseDrag returns early in that state, so they
    // are not moved.
    if (band != -1)
        setParameters (TesselEQAP::bandParameterIndex (band, 0), TesselEQAP::bandParameterIndex (band, 1));
    sendChangeMessage();
}

float ParaFreqGraph::levelRange() const
{
    // A window narrower than 1 dB counts as 48 dB, which keeps the divisions by this range finite.
    const float range = dbTop - dbBottom;
    return range < 1.0f ? 48.0f : range;
}

float ParaFreqGraph::levelToY (float level) const
{
    // In a window of -24 to 24 and a height of 200, level 24 lies at y 0, level 0 at 100 and level
    // -24 at 200. Levels beyond the window give a y beyond the graph; nothing is clamped.
    return (1.0f - (level - dbBottom) / levelRange()) * (float) getHeight();
}

float ParaFreqGraph::getBandY (int band) const
{
    // The node's height shows the second parameter's position, not its value: 0 to 1 over
    // getMaxRange() is spread across -24 to 24, so a parameter halfway up its range sits on the 0
    // dB line.
    auto& second = eq.bandParameter (band, 1);
    const float v = second.getMaxRange().convertTo0to1 (second.getPlainValue());
    return levelToY (v * 48.0f - 24.0f);
}

juce::Point<float> ParaFreqGraph::getBandPosition (int band, bool baseValues) const
{
    auto& frequency = eq.bandParameter (band, 0);
    if (! baseValues)
        return { proportionToX (toProportion (frequency.getPlainValue())), getBandY (band) };

    // getValue() is already a proportion. The frequency still goes out to Hz and back, because the
    // axis has its own scale, spectrumFrequencyRange; the level needs only the spread to -24 to
    // 24.
    const float hz = frequency.getMaxRange().convertFrom0to1 (frequency.getValue());
    return { proportionToX (toProportion (hz)), levelToY (eq.bandParameter (band, 1).getValue() * 48.0f - 24.0f) };
}

float ParaFreqGraph::xToProportion (float x) const
{
    return getWidth() > 0 ? juce::jlimit (0.0f, 1.0f, x / (float) getWidth()) : 0.0f;
}

float ParaFreqGraph::yToProportion (float y) const
{
    if (getHeight() <= 0)
        return 0.0f;
    // Undoes levelToY and then the spread to -24 to 24. With a window of -24 to 28.8 and a height
    // of 264, y 144 is level 0 and gives 0.5; y 24 is level 24 and gives 1, and the strip above it
    // is clamped to 1.
    return juce::jlimit (0.0f, 1.0f, ((1.0f - y / (float) getHeight()) * levelRange() + dbBottom + 24.0f) / 48.0f);
}

//==============================================================================
void ParaFreqGraph::updateLevelWindow()
{
    // The curve's y is its level in dB, so its highest level is the bottom
    // of its bounds; a deep notch must not raise the window.
    float top = juce::jmax (24.0f, curvePath.isEmpty() ? 24.0f : curvePath.getBounds().getBottom());
    float bottom = -24.0f;
    for (int b = 0; b < TesselEQAP::numBands; ++b)
    {
        if (! eq.getBand (b).placed.load())
            continue;
        // The node's base level with a tenth added: 24 becomes 26.4 and widens the window, while
        // 20 becomes 22 and stays within the 24 it starts from.
        const float level = (eq.bandParameter (b, 1).getValue() * 48.0f - 24.0f) * 1.1f;
        top = juce::jmax (top, level);
        bottom = juce::jmin (bottom, level);
    }
    // Headroom at the top only: with a flat curve and no node far out, 24 and -24 give a top of
    // 28.8.
    top += (top - bottom) * 0.1f;

    // One end going past the window is enough to set both at once, so that no curve or node is cut
    // off while the window catches up. The hold starts again.
    if (top > dbTop || bottom < dbBottom)
    {
        dbTop = top;
        dbBottom = bottom;
        rangeHold = 30;
    }
    else if (top < dbTop || bottom > dbBottom)
    {
        // A window that widened waits a second before it eases back.
        if (--rangeHold < 1)
        {
            // Each frame covers a tenth of what is left: from 40 towards 28.8 the first step lands
            // on 38.88. The snap within 0.01 ends the approach, so that the window can equal its
            // target and the last branch can rewind the hold.
            auto ease = [] (float& value, float target)
            {
                value = 0.9f * value + 0.1f * target;
                if (std::abs (value - target) < 0.01f)
                    value = target;
            };
            ease (dbTop, top);
            ease (dbBottom, bottom);
        }
    }
    else
    {
        rangeHold = 30;
    }
}

void ParaFreqGraph::refreshCurves (int pointCount)
{
    eq.updateResponseCurves (pointCount);
    // Index -1 asks for the whole curve, 0 and up for one band's. It has to be fetched before the
    // window is updated, which measures this path.
    curvePath = eq.getResponsePath (-1);
    updateLevelWindow();
}

void ParaFreqGraph::drawGraph()
{
    auto& image = getBackBuffer();
    const float w = (float) getWidth(), h = (float) getHeight();
    if (! image.isValid() || w <= 0.0f || h <= 0.0f)
        return;

    juce::Graphics g (image);
    g.fillAll (findColour (10034, true));
    // From here on everything is drawn in component coordinates, whatever the resolution of the
    // image.
    g.addTransform (juce::AffineTransform::scale ((float) image.getWidth() / w, (float) image.getHeight() / h));

    // One curve point per image column. This comes before any use of levelToY, since nodes, curves
    // and the zero line must share this frame's window.
    refreshCurves (image.getWidth());

    const auto curveBounds = curvePath.getBounds();
    // An empty curve has no width; the floor of 1 keeps the scale below finite.
    const float span = juce::jmax (1.0f, curveBounds.getWidth());
    // Curve points hold x and a level in dB. The flip and the shift put dbTop at y 0, and the
    // scale puts dbBottom at h, the same mapping as levelToY: in a window of -24 to 28.8 and a
    // height of 264, level 0 lands on 144 either way. The band paths go through this transform
    // too, so their x must be in the same units as the whole curve's.
    const auto toGraph = juce::AffineTransform::scale (1.0f, -1.0f)
                             .translated (-curveBounds.getX(), dbTop)
                             .scaled (w / span, h / levelRange());
    const float zeroY = levelToY (0.0f);

    for (int b = 0; b < TesselEQAP::numBands; ++b)
    {
        const auto& band = eq.getBand (b);
        if (! band.placed.load())
            continue;
        // A disabled band keeps its grey node and can still be grabbed, but its curve and glow are
        // skipped further down.
        const bool enabled = band.enabled.load();
        const auto effective = getBandPosition (b, false);
        const auto base = getBandPosition (b, true);
        auto c = band.colour;
        if (! enabled)
            c = c.withSaturation (0.0f).withAlpha (0.66f);

        // The smaller ring marks the effective position, the larger one below the base position,
        // which is where the parameter itself is set.
        g.setColour (c.withMultipliedAlpha (0.5f));
        g.fillEllipse (juce::Rectangle<float> (8.0f, 8.0f).withCentre (effective));
        g.setColour (c);
        g.drawEllipse (juce::Rectangle<float> (8.0f, 8.0f).withCentre (effective), 1.2f);

        const auto c2 = c.withRotatedHue (0.07f).withMultipliedAlpha (0.5f);
        g.setColour (c2.withMultipliedAlpha (0.66f));
        g.fillEllipse (juce::Rectangle<float> (12.0f, 12.0f).withCentre (base));
        g.setColour (c2);
        g.drawEllipse (juce::Rectangle<float> (12.0f, 12.0f).withCentre (base), 1.6f);

        // The joining line starts 6 pixels from the effective centre and stops 14 short of the
        // base centre: at a distance of 40 it runs from 6 to 26. Coinciding nodes get none, which
        // also avoids dividing by zero.
        const float distance = effective.getDistanceFrom (base);
        if (distance > 0.001f)
        {
            g.setColour (c2.withMultipliedAlpha (0.66f));
            g.drawLine ({ effective + (base - effective) * (6.0f / distance),
                          effective + (base - effective) * ((distance - 14.0f) / distance) });
        }

        if (! enabled)
            continue;
        const bool active = b == activeBand;
        const auto c3 = active ? c2 : c2.withMultipliedAlpha (0.3f).withMultipliedBrightness (0.6f).withMultipliedSaturation (0.8f);
        auto path = eq.getResponsePath (b);
        path.applyTransform (toGraph);
        if (active)
        {
            g.setColour (c3.withAlpha (0.5f));
            g.strokePath (path, juce::PathStrokeType (1.0f));
            // The last highlight argument falls from 0.32 at a slope of 0 to 0.07 at 96. It is
            // passed on here because the spectra are drawn at the end of this method.
            const float slope = band.appliedSlope.load();
            for (auto* view : { inputView.get(), outputView.get(), differenceView.get() })
                view->setHighlight (c3, effective.x / w, (1.0f - slope / 96.0f) * 0.25f + 0.07f);
        }
        // A radial glow straight above or below the node's x. For a node at y 44 and a zero line
        // at 144 the centre is at -100, outside the graph, so the higher the node, the wider the
        // glow; for a node below the zero line the centre stays on the top edge.
        juce::ColourGradient glow (c3.withAlpha (0.4f), effective.x, juce::jmin (0.0f, effective.y - zeroY),
                                   c3.withAlpha (0.0f), effective.x, h, true);
        glow.addColour (0.33, c3.withAlpha (0.3f));
        glow.addColour (0.66, c3.withAlpha (0.075f));
        g.setGradientFill (glow);
        g.fillPath (path);
    }

    auto whole = curvePath;
    whole.applyTransform (toGraph);
    g.setColour (findColour (10006, true).withAlpha (0.66f));
    g.strokePath (whole, juce::PathStrokeType (1.3f));

    // The cases follow the order of displayIds. With both spectra shown, the output goes over the
    // input.
    switch (getGraphOptions().getType())
    {
        case 0: outputView->drawSpectrum (g); break;
        case 1: inputView->drawSpectrum (g); outputView->drawSpectrum (g); break;
        default: differenceView->drawSpectrum (g); break;
    }
}

void ParaFreqGraph::paintOverlay (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto text = findColour (10006, true);
    g.setFont (12.0f);
    for (float hz : { 50.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, 15000.0f })
    {
        const float x = w * toProportion (hz);
        if (x <= 0.0f || x >= w)
            continue;
        g.setColour (text.withAlpha (0.1f));
        g.drawVerticalLine (juce::roundToInt (x), 0.0f, h);
        g.setColour (text.withAlpha (0.45f));
        // Whole kilohertz are shortened: 15000 reads "15k", 500 stays "500".
        const auto label = hz >= 1000.0f ? juce::String ((int) (hz / 1000.0f)) + "k" : juce::String ((int) hz);
        g.drawText (label, juce::Rectangle<float> (x + 2.0f, h - 14.0f, 40.0f, 12.0f), juce::Justification::centredLeft);
    }
    // The lines start at -24 whatever the window's bottom, and end at the last multiple of 6 below
    // its top: 24 for a top of 28.8. A line that falls on the edge itself is left out.
    for (float level = -24.0f; level <= dbTop; level += 6.0f)
    {
        const float y = levelToY (level);
        if (y <= 0.0f || y >= h)
            continue;
        g.setColour (text.withAlpha (0.1f));
        g.drawHorizontalLine (juce::roundToInt (y), 0.0f, w);
        g.setColour (text.withAlpha (0.45f));
        g.drawText (juce::String ((int) level), juce::Rectangle<float> (0.0f, y - 14.0f, 18.0f, 12.0f), juce::Justification::centredRight);
    }
}

//==============================================================================
int ParaFreqGraph::hitBand (juce::Point<float> position) const
{
    // Both circles of a node can be grabbed, within 16 pixels of their centres and so well outside
    // the drawn rings. Where nodes overlap, the lowest band number wins.
    for (int b = 0; b < TesselEQAP::numBands; ++b)
        if (eq.getBand (b).placed.load()
            && (getBandPosition (b, true).getDistanceFrom (position) <= 16.0f
                || getBandPosition (b, false).getDistanceFrom (position) <= 16.0f))
            return b;
    return -1;
}

void ParaFreqGraph::mouseDown (const juce::MouseEvent& e)
{
    getGraphOptions().setVisible (false);
    // The button has to follow the panel just hidden, or the next click would only switch it off.
    // Without a notification its onClick does not run.
    fftButton.setToggleState (false, juce::dontSendNotification);
    // Cleared first so that setSelectedBand does its full work even for the band that was active
    // already, and so that a press on empty ground leaves mouseDrag with nothing to move.
    activeBand = -1;

    const int hit = hitBand (e.position);
    if (hit != -1)
    {
        setSelectedBand (hit);
        // The base handles the press after the selection, when it already holds the parameters of
        // the band that was hit.
        XY_Graph::mouseDown (e);
        if (e.mods.isRightButtonDown())
            showParameterMenus (hit);
    }
    // Sent on a miss as well, so that listeners learn that no band is active. After a hit it
    // merges with the asynchronous message from setSelectedBand.
    sendChangeMessage();
}

void ParaFreqGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (activeBand == -1)
        return;
    XY_Graph::mouseDrag (e);
    sendChangeMessage();
}

void ParaFreqGraph::mouseDoubleClick (const juce::MouseEvent& e)
{
    const float px = xToProportion (e.position.x), py = yToProportion (e.position.y);
    for (int b = 0; b < TesselEQAP::numBands; ++b)
    {
        // A click within a twentieth of the frequency parameter's travel and 10 pixels of a placed
        // node selects that band instead of adding another on top of it.
        if (eq.getBand (b).placed.load() && std::abs (eq.bandParameter (b, 0).getValue() - px) <= 0.05f
            && std::abs (getBandY (b) - e.position.y) <= 10.0f)
        {
            setSelectedBand (b);
            return;
        }
    }
    // The first band not yet placed is taken; when all are in use the double click does nothing.
    for (int b = 0; b < TesselEQAP::numBands; ++b)
    {
        auto& band = eq.getBand (b);
        if (band.placed.load())
            continue;
        band.enabled = true;
        band.placed = true;
        band.responseDirty = true;
        eq.bandParameter (b, 0).setValueNormalised (px, true);
        eq.bandParameter (b, 1).setValueNormalised (py, true);
        setSelectedBand (b);
        return;
    }
}

void ParaFreqGraph::resized()
{
    XY_Graph::resized();
    for (auto* view : { inputView.get(), outputView.get(), differenceView.get() })
        view->fitToArea (getWidth(), getHeight());
    // Read after the base class has laid itself out, since the fft button sits against the right
    // edge of the options button.
    const auto info = getOptionsButton().getBounds();
    fftButton.setBounds (info.getRight(), info.getY(), 20, 20);
    fftButton.setVisible (getHeight() > 100);
}

//==============================================================================
void ParaFreqGraph::applyGraphOptions (int display, int colour)
{
    auto& options = getGraphOptions();
    // The output view's panel is the one on show, and the other two are made to follow it. Only
    // that panel received this class's onChange, so these presses do not call this method again.
    for (auto* view : { inputView.get(), differenceView.get() })
    {
        auto& panel = view->getOptions();
        if (panel.getType() != options.getType())
            press (panel, displayIds[juce::jlimit (0, 2, options.getType())]);
        if (panel.getColourMode() != options.getColourMode())
            press (panel, colourIds[juce::jlimit (0, 2, options.getColourMode())]);
    }

    if (display == 0)
        outputView->setPersistence (0.9f);
    else if (display == 1)
    {
        // Set only for the views that the chosen display draws; the others keep their last
        // persistence.
        inputView->setPersistence (0.0f);
        outputView->setPersistence (0.5f);
    }
    else
        differenceView->setPersistence (0.85f);

    // Before the graph has bounds its width is 0; at least 1 keeps the two ends of the gradient
    // apart.
    const float w = (float) juce::jmax (1, getWidth());
    auto gradient = [w] (std::initializer_list<std::pair<double, juce::Colour>> stops)
    {
        juce::ColourGradient result;
        result.point1 = { 0.0f, 0.0f };
        result.point2 = { w, 0.0f };
        for (const auto& [position, c] : stops)
            result.addColour (position, c);
        return result;
    };

    if (colour == 0)
    {
        // Hue rotation counts in full turns. The last stop ends at 0.95, just short of the hue it
        // began with.
        const auto d = juce::Colour (0xFF800080).withSaturation (0.7f).withBrightness (0.45f);
        const auto stops = gradient ({ { 0.0, d.withAlpha (0.0f) }, { 0.2, d.withRotatedHue (0.2f) }, { 0.4, d.withRotatedHue (0.4f) },
                                       { 0.6, d.withRotatedHue (0.6f) }, { 0.8, d.withRotatedHue (0.8f) }, { 1.0, d.withRotatedHue (0.95f) } });
        outputView->setSpectrumGradient (stops);
        differenceView->setSpectrumGradient (stops);
    }
    else if (colour == 1)
    {
        const auto base = findColour (10020, true);
        const auto d = base.withMultipliedSaturation (0.66f).withBrightness (0.6f);
        // The input gets half the output's brightness, which tells the two apart when both are
        // shown. The stops at 0.05 and 0.95 confine the fade to the outer twentieths of the width.
        const auto dim = d.withMultipliedBrightness (0.5f);
        const auto dimStops = gradient ({ { 0.0, d.withAlpha (0.0f) }, { 0.05, dim }, { 0.95, dim }, { 1.0, d.withAlpha (0.0f) } });
        inputView->setSpectrumGradient (dimStops);
        differenceView->setSpectrumGradient (dimStops);
        outputView->setSpectrumGradient (gradient ({ { 0.0, d.withAlpha (0.0f) }, { 0.05, d }, { 0.95, d }, { 1.0, d.withAlpha (0.0f) } }));
    }
    else if (activeBand != -1)
    {
        // Takes the colour of the band active at the time of the call; with none active the
        // gradients stay as they were.
        const auto stops = gradient ({ { 0.0, eq.getBand (activeBand).colour }, { 1.0, findColour (10001, true) } });
        for (auto* view : { inputView.get(), outputView.get(), differenceView.get() })
            view->setSpectrumGradient (stops);
    }
}

//==============================================================================
juce::PopupMenu ParaFreqGraph::buildParameterMenus (int band) const
{
    auto& x = eq.bandParameter (band, 0);
    auto& y = eq.bandParameter (band, 1);
    // Offsets above the menus' own codes (which reach 79999), so that no
    // code of one sub-menu reads as one of the other.
    juce::PopupMenu menu;
    // A code of 50004 becomes 150004 in the frequency's sub-menu and 250004 in the other;
    // handleMenuResult takes the offset off again.
    menu.addSubMenu (x.getHostName(), withOffsetIds (buildParameterMenu (x, false), xMenuOffset));
    menu.addSubMenu (y.getHostName(), withOffsetIds (buildParameterMenu (y, false), yMenuOffset));
    return menu;
}

void ParaFreqGraph::showParameterMenus (int band)
{
    // The menu returns at once and answers later, when the graph may be gone, hence the
    // SafePointer. The band is captured by value, so the answer goes to the node that was clicked
    // even if the selection has changed since.
    buildParameterMenus (band).showMenuAsync (juce::PopupMenu::Options(),
                                              [safe = juce::Component::SafePointer<ParaFreqGraph> (this), band] (int result)
                                              {
                                                  if (safe != nullptr)
                                                      safe->handleMenuResult (band, result);
                                              });
}

void ParaFreqGraph::handleMenuResult (int band, int result)
{
    // A dismissed menu answers 0, which falls below the first offset and is dropped here.
    if (band < 0 || band >= TesselEQAP::numBands || result < xMenuOffset)
        return;
    // The higher offset is tested first, because ids of the second sub-menu also exceed
    // xMenuOffset.
    if (result >= yMenuOffset)
        handleParameterMenuResult (eq.bandParameter (band, 1), result - yMenuOffset);
    else
        handleParameterMenuResult (eq.bandParameter (band, 0), result - xMenuOffset);
}

void ParaFreqGraph::handleParameterMenuResult (MidiParam& parameter, int code)
{
    if (code <= 0)
        return;
    // Outside the fixed ids, codes come in blocks of ten thousand with the argument as the
    // remainder: 50004 sets a beat quantise of 4, 40007 a pitch quantise of 7, and 60014 a root of
    // 2, since roots wrap at 12. A code that fits no branch is ignored.
    if (code == MidiLearner::addMidiTriggerId || code == MidiLearner::clearTriggersId
        || code == MidiLearner::addKeyboardTriggerId)
        parameter.handleLearnMenuResult (code);
    else if (code >= 50000 && code <= 59999)
        parameter.setBeatQuantise (code - 50000);
    else if (code >= 40000 && code <= 49999)
        parameter.setPitchQuantise (code - 40000);
    else if (code >= 60000 && code <= 69999)
        parameter.setPitchRoot ((code - 60000) % 12);
    else if (code == ParameterMenuIds::modLinks)
        openModLinkViewer (parameter);
    else if (code == ParameterMenuIds::invert)
        parameter.setInverted (! parameter.isInverted());
}

void ParaFreqGraph::openModLinkViewer (MidiParam& parameter)
{
    // The links belong to the processor of the editor frame around the
    // graph; a graph shown without one uses the equaliser it draws.
    auto* layout = findParentComponentOfClass<AP_Layout>();
    InternalPlugin* owner = layout != nullptr && layout->getProcessor() != nullptr ? layout->getProcessor() : &eq;
    // The graph keeps no pointer to the viewer, so the viewer's lifetime is not tied to the
    // graph's.
    auto* viewer = new ModLinkViewer (owner, &parameter);
    viewer->setVisible (true);
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    // Ten pixels up and left of the mouse, so that the pointer starts inside the viewer's corner.
    viewer->setTopLeftPosition (mouse.x - 10, mouse.y - 10);
    viewer->addToDesktop (juce::ComponentPeer::windowIsTemporary);
}

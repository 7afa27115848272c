/*
 * Builds the editor for a dynamics processor: a spectrum strip with draggable crossovers, a
 * scrolling level and gain history, a response curve, meters, and floating panels for controls and
 * morphing. Painting the history pulls samples from the processor's queues into ring buffers and
 * draws the new columns into an image that is kept between paints. Edits go straight to the
 * processor's parameters or state properties. Change messages come back through an async update
 * that refreshes the controls or switches the curve's bank. The history graph's level scale also
 * positions the response curve, so the history must get its bounds first.
 */
#include "effects/dynamics/VeyraUI.h"

#include "effects/dynamics/CompressorUI.h"
#include "effects/dynamics/VeyraAP.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "ui/GraphBackground.h"
#include "ui/PanelHeader.h"
#include "ui/StyleSheet.h"

#include <cmath>
#include <tuple>

namespace
{
// The first and third names are properties of the processor's state, the others live in its
// settings tree. Renaming a string orphans whatever value was stored under the old name.
const juce::Identifier morphEnabledKey ("morphEnabled"), veyraUIBankBKey ("bankB"), veyraUIInfoKey ("infoEnabled"),
    veyraUISeparatorKey ("graph_separator_prop");
// Positions in the processor's parameter list. The editor fills its knob array in that same order
// and then indexes it with these, so they must change together with the list.
enum VeyraUIParam { mixIndex = 1, preGainIndex = 2, postGainIndex = 10 };

// Gives null when the default look and feel is some other class, so callers test the result before
// reading icons from it.
StyleSheet* veyraUIStyleSheet() { return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()); }

// Takes a pointer to member so that one function can serve whichever icon the style sheet holds.
// Without a style sheet the result is still a valid drawable, just with an empty path.
std::unique_ptr<juce::DrawablePath> iconImage (const juce::DrawablePath StyleSheet::*icon, juce::Colour fill, juce::Colour stroke)
{
    auto image = std::make_unique<juce::DrawablePath>();
    if (auto* sheet = veyraUIStyleSheet())
        image->setPath ((sheet->*icon).getPath());
    image->setStrokeThickness (1.5f);
    image->setFill (fill);
    image->setStrokeFill (stroke);
    return image;
}

// Zero and negative input skip the logarithm and give the floor directly. For example 0.001 gives
// -60 dB, while 0.000001 would be -120 dB and is raised to -100.
float veyraUIToDb (float value) { return value > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (value)) : -100.0f; }

} // namespace

//==============================================================================
VeyraUI::FloatingPanel::FloatingPanel (const juce::String& panelTitle) : title (panelTitle)
{
    setAlwaysOnTop (true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void VeyraUI::FloatingPanel::paint (juce::Graphics& g)
{
    drawPanelHeader (g, *this, title, getLocalBounds().toFloat().withHeight ((float) juce::jmin (17, getHeight())), false);
    g.setColour (findColour (10000).withAlpha (0.75f));
    g.fillAll();
    paintGraphBackground (g, *this);
}

void VeyraUI::FloatingPanel::mouseDown (const juce::MouseEvent& e)
{
    // Brings the clicked panel above its siblings without taking keyboard focus.
    toFront (false);
    dragger.startDraggingComponent (this, e);
}

// The null constrainer means that the parent's edges do not stop the drag.
void VeyraUI::FloatingPanel::mouseDrag (const juce::MouseEvent& e) { dragger.dragComponent (this, e, nullptr); }

VeyraUI::ControlContainer::ControlContainer (VeyraAP& processor) : FloatingPanel ("Controls")
{
    for (auto* parameter : { &processor.drive, &processor.attack, &processor.release, &processor.smooth })
        addAndMakeVisible (knobs.add (new QL_Slider (parameter)));
    // Comes last because setBounds triggers resized, which can place just the knobs already in the
    // array.
    setBounds (10, 10, 200, 75);
}

void VeyraUI::ControlContainer::resized()
{
    // Splits the width into four equal slots, matching the four parameters added in the
    // constructor. At 200 pixels a slot is 50, so the knobs are 42 wide and start at 4, 54, 104
    // and 154; the top 20 pixels stay free for the title.
    const int q = getWidth() / 4;
    for (int k = 0; k < knobs.size(); ++k)
        knobs[k]->setBounds (4 + k * q, 20, q - 8, getHeight() - 24);
}

//==============================================================================
VeyraUI::MorphContainer::MorphContainer (VeyraAP& p)
    : FloatingPanel ("Morph"), processor (p), morphKnob (&p.morph)
{
    addAndMakeVisible (morphKnob);
    const bool b = (bool) processor.getStateProperty (veyraUIBankBKey, false);
    for (auto* button : { &aButton, &bButton })
    {
        button->setColour (juce::TextButton::textColourOnId, juce::Colours::black);
        button->setColour (juce::TextButton::textColourOffId, juce::Colours::white);
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colours::white);
        addAndMakeVisible (button);
    }
    // The two buttons show one choice and must be opposites. Setting them silently keeps
    // construction from writing the bank back to the processor.
    aButton.setToggleState (! b, juce::dontSendNotification);
    bButton.setToggleState (b, juce::dontSendNotification);
    aButton.onClick = [this] { chooseBank (false); };
    bButton.onClick = [this] { chooseBank (true); };

    if (auto* sheet = veyraUIStyleSheet())
        enabledButton.setImages (&sheet->powerOffIcon, nullptr, nullptr, nullptr, &sheet->powerOnIcon);
    enabledButton.setClickingTogglesState (true);
    enabledButton.setToggleState ((bool) processor.getStateProperty (morphEnabledKey, false), juce::dontSendNotification);
    // The click has already flipped the toggle by the time this runs, so the state read here is
    // the new one.
    enabledButton.onClick = [this] { setMorphEnabled (enabledButton.getToggleState()); };
    addAndMakeVisible (enabledButton);
    setBounds (10, 10, 120, 75);
}

// Runs on a click on A or B, and also from refreshControls when morphing is off while B is still
// selected. The change message reaches VeyraUI later, which then reads aButton to pick the curve's
// bank, so the toggles have to be set before it is sent.
void VeyraUI::MorphContainer::chooseBank (bool bankB)
{
    aButton.setToggleState (! bankB, juce::dontSendNotification);
    bButton.setToggleState (bankB, juce::dontSendNotification);
    // Through the processor, so its audio-thread copy of the choice follows.
    processor.selectBankB (bankB);
    sendChangeMessage();
}

// Keeps the stored property, the parameter's enabled state and the child components in step. The
// property is what refreshControls reads back when it sets the power button.
void VeyraUI::MorphContainer::setMorphEnabled (bool enabled)
{
    processor.setStateProperty (morphEnabledKey, enabled);
    processor.morph.setEnabled (enabled);
    for (auto* c : std::initializer_list<juce::Component*> { &aButton, &bButton, &morphKnob })
        c->setEnabled (enabled);
}

void VeyraUI::MorphContainer::resized()
{
    enabledButton.setBounds (2, 2, 18, 18);
    // Centres a 50 pixel knob and hangs the bank buttons off its edges. In the initial width of
    // 120 the knob spans 35 to 85, A starts at 6 and B at 89.
    morphKnob.setBounds (getWidth() / 2 - 25, 20, 50, getHeight() - 28);
    aButton.setBounds (morphKnob.getX() - 29, getHeight() / 2, 20, 20);
    bButton.setBounds (morphKnob.getRight() + 4, getHeight() / 2, 20, 20);
}

//==============================================================================
VeyraUI::FFTBand::FFTBand (VeyraAP& p) : processor (p) {}

void VeyraUI::FFTBand::resized()
{
    processor.analyser.setFftLengthMs (6.0f);
    // One band per 6 pixels, the same step paint uses when it turns an x position into a band
    // index. The minimum of one keeps the arrays non-empty at tiny widths.
    const int n = juce::jmax (1, getWidth() / 6);
    spectrum.resize (n);
    peakHold.clearQuick();
    peakHold.insertMultiple (0, 0.0f, n);
}

void VeyraUI::FFTBand::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto deep = findColour (10034);
    g.fillAll (deep.withAlpha (0.25f));

    // The requested size follows peakHold, which is empty until the first resized call.
    if (! peakHold.isEmpty())
        spectrum = processor.analyser.getSpectrum (peakHold.size(), false);
    // A louder band replaces the held value at once, otherwise the held value is scaled by
    // peakDecay. This happens once per paint, so the speed of the decay depends on how often the
    // strip is repainted.
    for (int i = 0; i < juce::jmin (spectrum.size(), peakHold.size()); ++i)
        peakHold.set (i, juce::jmax (peakHold[i] * peakDecay, spectrum[i]));

    juce::ColourGradient strip (juce::Colours::transparentBlack, 0.0f, 0.0f, juce::Colours::transparentBlack, w, 0.0f, false);
    for (int x = 0; x < getWidth() && x / 6 < peakHold.size(); x += 6)
    {
        const float value = peakHold[x / 6];
        if (value == -1.0f)
            continue;
        // Level becomes opacity over a 48 dB range: 0 dB is opaque, -24 dB is half transparent,
        // and -48 dB or less is invisible. The hue makes one full turn across the width.
        const float d = value > 0.0f ? 20.0f * std::log10 (value) : -100.0f;
        strip.addColour (x / (double) w, juce::Colour (0xff800080).withRotatedHue ((float) x / w)
                                              .withAlpha (juce::jlimit (0.0f, 1.0f, (d + 48.0f) / 48.0f)));
    }
    g.setGradientFill (strip);
    g.fillAll();
    g.setGradientFill (juce::ColourGradient (deep.withAlpha (0.0f), 0.0f, h / 4.0f, deep, 0.0f, 3.0f * h / 4.0f, false));
    g.fillAll();

    const auto text = findColour (10006);
    for (float hz : { 20.0f, 40.0f, 200.0f, 300.0f, 400.0f, 500.0f, 600.0f, 700.0f, 800.0f, 2000.0f, 3000.0f, 4000.0f,
                      5000.0f, 6000.0f, 7000.0f, 8000.0f, 15000.0f, 20000.0f })
    {
        const float x = w * spectrumFrequencyRange.convertTo0to1 (hz);
        g.setColour (text.withAlpha (0.1f));
        g.drawLine (x, 2.0f, x, h - 2.0f);
    }
    g.setFont (juce::Font (9.0f, juce::Font::italic));
    for (float hz : { 100.0f, 1000.0f, 10000.0f })
    {
        const float x = w * spectrumFrequencyRange.convertTo0to1 (hz);
        g.setColour (text.withAlpha (0.3f));
        g.drawLine (x, 2.0f, x, h - 12.0f);
        const auto label = hz >= 1000.0f ? juce::String ((int) hz / 1000) + "k" : juce::String ((int) hz);
        g.drawText (label, juce::Rectangle<float> (x - 20.0f, h - 12.0f, 40.0f, 12.0f), juce::Justification::centred);
    }

    const float lo = processor.loCrossover.getPlainValueNormalised(), hi = processor.hiCrossover.getPlainValueNormalised();
    const auto edge = findColour (10005).withAlpha (0.5f);
    // The area below the low crossover is dimmed, but at zero there is nothing to dim and no edge
    // is drawn. The high side works the same way with 1.
    if (lo > 0.0f)
    {
        g.setColour (deep.withAlpha (0.75f));
        g.fillRect (0.0f, 0.0f, lo * w, h);
        g.setColour (edge);
        g.drawLine (lo * w, 0.0f, lo * w, h);
    }
    if (hi < 1.0f)
    {
        g.setColour (deep.withAlpha (0.75f));
        g.fillRect (hi * w, 0.0f, w, h);
        g.setColour (edge);
        g.drawLine (hi * w, 0.0f, hi * w, h);
    }
    if (lo < hi)
    {
        g.setColour (edge);
        g.drawRect (lo * w, 0.0f, (hi - lo) * w, h, 1.0f);
    }
    paintGraphBackground (g, *this);
}

// The cursor chosen here doubles as the drag mode that mouseDrag reads. The low edge is tested
// first, so it wins when both edges lie within 10 pixels of the pointer.
void VeyraUI::FFTBand::mouseMove (const juce::MouseEvent& e)
{
    const float x = e.position.x, w = (float) getWidth();
    const float lo = processor.loCrossover.getPlainValueNormalised() * w, hi = processor.hiCrossover.getPlainValueNormalised() * w;
    if (std::abs (x - lo) < 10.0f)
        setMouseCursor (juce::MouseCursor::LeftEdgeResizeCursor);
    else if (std::abs (x - hi) < 10.0f)
        setMouseCursor (juce::MouseCursor::RightEdgeResizeCursor);
    else if (x > lo && x < hi)
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    else
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

void VeyraUI::FFTBand::mouseDown (const juce::MouseEvent& e)
{
    // Refreshes the cursor at the press position, so that the drag mode matches what was actually
    // clicked. JUCE sends no mouseMove during a drag, so the mode then holds until release.
    mouseMove (e);
    loStartValue = processor.loCrossover.getPlainValueNormalised();
    hiStartValue = processor.hiCrossover.getPlainValueNormalised();
}

// New values are computed from those stored at mouse down plus the total distance, not from the
// previous event, so rounding and clamping do not add up during a drag.
void VeyraUI::FFTBand::mouseDrag (const juce::MouseEvent& e)
{
    const auto cursor = getMouseCursor();
    const bool whole = cursor == juce::MouseCursor::DraggingHandCursor;
    const float dx = (float) e.getDistanceFromDragStartX() / (float) juce::jmax (1, getWidth());
    // Vertical movement changes the width of the band, with 400 pixels for the full range.
    // Dragging the whole band up by 40 gives dy = -0.1, which raises the low edge by 0.1 and
    // lowers the high edge by 0.1; dragging down widens it.
    const float dy = (float) e.getDistanceFromDragStartY() / 400.0f;
    if (whole || cursor == juce::MouseCursor::LeftEdgeResizeCursor)
    {
        // The low edge stays at least 0.01 under the high one. The inner jmax keeps the upper
        // limit from going below zero when the high edge is under 0.01, since jlimit needs ordered
        // limits.
        processor.loCrossover.beginGesture();
        processor.loCrossover.setValueNormalised (
            juce::jlimit (0.0f, juce::jmax (0.0f, processor.hiCrossover.getPlainValueNormalised() - 0.01f), loStartValue + dx - dy), true);
    }
    if (whole || cursor == juce::MouseCursor::RightEdgeResizeCursor)
    {
        // Mirror of the low edge: the lower limit is the low crossover plus 0.01, capped at 1 so
        // that the limits stay ordered.
        processor.hiCrossover.beginGesture();
        processor.hiCrossover.setValueNormalised (
            juce::jlimit (juce::jmin (1.0f, processor.loCrossover.getPlainValueNormalised() + 0.01f), 1.0f, hiStartValue + dx + dy), true);
    }
    repaint();
}

void VeyraUI::FFTBand::mouseUp (const juce::MouseEvent&)
{
    processor.loCrossover.endGesture();
    processor.hiCrossover.endGesture();
}

//==============================================================================
void VeyraUI::HistoryGraph::ZoomButton::paint (juce::Graphics& g)
{
    const float r = processor.historyRateHz.load(), b = (float) getWidth();
    // Half the icon's side, growing with the history rate. In a 22 pixel button it is 5.5 at a
    // rate of 100 and about 10.3 at the maximum of 2000, so the icon stays inside the button.
    const float a = b * (0.25f + 0.23f * (r - 100.0f) / 2000.0f);
    if (auto* sheet = veyraUIStyleSheet())
        sheet->zoomInIcon.drawWithin (g, { b / 2.0f - a, b / 2.0f - a, 2.0f * a, 2.0f * a },
                                      juce::RectanglePlacement::stretchToFit, 1.0f);
}

void VeyraUI::HistoryGraph::ZoomButton::mouseDown (const juce::MouseEvent&) { startRate = processor.historyRateHz.load(); }

void VeyraUI::HistoryGraph::ZoomButton::mouseDrag (const juce::MouseEvent& e)
{
    const int dx = e.getDistanceFromDragStartX(), dy = e.getDistanceFromDragStartY();
    // Right and up both raise the rate, by 50 per pixel measured from the rate at mouse down.
    // Starting at 500, a move of 10 right and 10 up gives 1500.
    processor.historyRateHz = juce::jlimit (20.0f, 2000.0f, startRate + 50.0f * (float) (dx - dy));
    repaint();
}

// Restores the readout toggle and the separator position from the settings tree, where the
// destructor writes them. The image and rings get placeholder sizes here, and resized later fits
// them to the component.
VeyraUI::HistoryGraph::HistoryGraph (VeyraAP& p)
    : processor (p),
      historyImage (createUnbackedImage (juce::Image::ARGB, 400, 400, true)),
      zoomButton (p)
{
    infoButton.setClickingTogglesState (true);
    for (auto id : { juce::TextButton::buttonColourId, juce::TextButton::buttonOnColourId })
        infoButton.setColour (id, juce::Colour (0xffadd8e6));
    for (auto id : { juce::TextButton::textColourOffId, juce::TextButton::textColourOnId })
        infoButton.setColour (id, juce::Colours::white);
    const auto settings = processor.getSettingsTree();
    infoButton.setToggleState ((bool) settings.getProperty (veyraUIInfoKey, true), juce::dontSendNotification);
    addAndMakeVisible (infoButton);
    inputHistory.insertMultiple (0, -60.0f, historyLength);
    outputHistory.insertMultiple (0, -60.0f, historyLength);
    gainHistory.insertMultiple (0, 1.0f, historyLength);
    addAndMakeVisible (zoomButton);
    separatorProportion = (float) (double) settings.getProperty (veyraUISeparatorKey, 0.15);
    // Tells JUCE not to paint what lies behind, so paint has to cover the whole bounds itself.
    setOpaque (true);
}

VeyraUI::HistoryGraph::~HistoryGraph()
{
    auto settings = processor.getSettingsTree();
    // The null undo manager keeps these view settings out of any undo history.
    settings.setProperty (veyraUIInfoKey, infoButton.getToggleState(), nullptr);
    settings.setProperty (veyraUISeparatorKey, (double) separatorProportion, nullptr);
}

// Maps a level to a y position below the separator, with 10 pixels of margin at top and bottom.
// The power of 2/3 spreads out levels near 0 dB. With a height of 400 and a proportion of 0.15, 0
// dB lies at 70, half of floorDb at about 272 and floorDb itself at 390; levels outside that range
// are clamped. The curve overlay, grid and readout use this same mapping, so they stay aligned
// with the history.
float VeyraUI::HistoryGraph::levelToY (float levelDb) const
{
    const float h = (float) getHeight(), top = h * separatorProportion + 10.0f;
    return top + (h - h * separatorProportion - 20.0f) * std::pow (juce::jlimit (0.0f, 1.0f, levelDb / floorDb), 2.0f / 3.0f);
}

// Maps gain from -60 to +60 dB onto the band above the separator, with positive gain higher up.
// With a height of 400 and a proportion of 0.15 the band is 60 pixels: +60 dB lies at 4, 0 dB at
// 24 and -60 dB at 44.
float VeyraUI::HistoryGraph::gainToY (float gainDb) const
{
    const float band = (float) getHeight() * separatorProportion;
    const float y = 4.0f + (band - 20.0f) * (1.0f - (juce::jlimit (-60.0f, 60.0f, gainDb) + 60.0f) / 120.0f);
    // Below 20 pixels the scale factor above turns negative, so the result is held inside the
    // band; jmax keeps the limits ordered.
    return juce::jlimit (0.0f, juce::jmax (0.0f, band), y);
}

// Called from paint. Moves waiting samples from the processor's queues into the rings, shifts the
// image left and draws just the new columns, or redraws the full width from the rings when
// needsFullRedraw is set.
void VeyraUI::HistoryGraph::renderHistory()
{
    if (! isActiveOnScreen())
        return;
    const auto position = sharedData->playHead.getPosition();
    // Holding the mouse button or stopping the host's transport freezes the history, so that
    // values can be inspected. A pending full redraw still goes ahead, but from the rings alone,
    // without reading the queues.
    const bool frozen = isMouseButtonDown() || ! (position.hasValue() && position->getIsPlaying());
    if (frozen && ! needsFullRedraw)
        return;
    LockFreeQueue::Ptr inputs = processor.inputLevelQueue, outputs = processor.outputLevelQueue, gains = processor.gainQueue;
    // Waits for at least 10 samples, so that a paint does not do the image work for just a few
    // columns.
    if (inputs->getNumReady() <= 9 && ! needsFullRedraw)
        return;

    int n = 0;
    if (! frozen)
    {
        // All three reads start at the same write position, which lets one index address matching
        // input, gain and output values. The position advances by the smallest count, because just
        // that many slots were filled in all three rings.
        const int a = inputs->readIntoRing (inputHistory, writePos);
        const int b = gains->readIntoRing (gainHistory, writePos);
        const int c = outputs->readIntoRing (outputHistory, writePos);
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
    columns = juce::jmin (columns, width, historyLength);
    if (columns <= 0)
        return;
    // Scrolls by the number of new columns. With a width of 640 and 12 new columns, pixels 12 to
    // 639 move to 0 to 627, and 628 to 639 are then cleared for drawing.
    if (columns < width)
        historyImage.moveImageSection (0, 0, columns, 0, width - columns, height);
    historyImage.clear ({ width - columns, 0, columns, height });

    juce::Path input, output, gain;
    // Starts one pixel left of the new columns at the last drawn heights, so that the new line
    // joins the part already in the image.
    const float startX = (float) (width - columns - 1);
    input.startNewSubPath (startX, lastInputY);
    output.startNewSubPath (startX, lastOutputY);
    gain.startNewSubPath (startX, lastGainY);
    for (int k = 0; k < columns; ++k)
    {
        // Steps back from the write position to the oldest column being drawn; adding
        // historyLength first keeps the remainder from going negative. With a length of 640, 12
        // new samples and writePos now 5, it runs from 633 over the wrap to 4, the newest.
        const int index = (writePos + k + historyLength - juce::jmax (n, columns)) % historyLength;
        const float x = (float) (width - columns + k);
        lastInputY = levelToY (inputHistory[index]);
        lastOutputY = levelToY (outputHistory[index]);
        lastGainY = gainToY (gainHistory[index]);
        input.lineTo (x, lastInputY);
        output.lineTo (x, lastOutputY);
        gain.lineTo (x, lastGainY);
    }
    // Takes the path by value and closes the copy along the image's bottom edge for filling. The
    // original stays open, so stroking it does not outline the sides and base.
    auto closed = [height] (juce::Path p)
    {
        const auto bounds = p.getBounds();
        p.lineTo (bounds.getRight(), (float) height);
        p.lineTo (bounds.getX(), (float) height);
        p.closeSubPath();
        return p;
    };

    juce::Graphics g (historyImage);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // Moves the bright part of the gradients with the last curve point. The clamp keeps s between
    // 0.72 and about 0.9, so the five stops remain in ascending order between 0 and 1.
    const float s = 0.7f + 0.2f * juce::jlimit (0.1f, 0.99f, (processor.lastCurvePointDb.load() + 60.0f) / 60.0f);
    const float stops[] = { 0.0f, s - 0.03f, s, s + 0.03f, 1.0f };
    auto gradient = [&] (std::array<juce::Colour, 5> colours)
    {
        juce::ColourGradient grad (colours[0], 0.0f, 0.0f, colours[4], 0.0f, (float) height, false);
        // The first and last colours were already given to the constructor as the end points, so
        // just the three inner stops are added.
        for (int i = 1; i < 4; ++i)
            grad.addColour (stops[i], colours[(size_t) i]);
        return grad;
    };
    const auto a = findColour (10001).withRotatedHue (-0.07f).withMultipliedSaturation (0.8f);
    const auto b = findColour (10020).withRotatedHue (0.02f).withAlpha (0.5f);
    const auto c = findColour (10020).withRotatedHue (0.06f).withMultipliedLightness (0.6f);
    const auto deep = findColour (10034);

    g.setGradientFill (gradient ({ a.withMultipliedBrightness (0.4f), a.withMultipliedBrightness (0.3f), a.withMultipliedBrightness (0.1f),
                                   a.withMultipliedBrightness (0.0f), deep.withAlpha (0.0f) }));
    g.fillPath (closed (input));
    g.setGradientFill (gradient ({ a.withMultipliedBrightness (0.5f).withRotatedHue (0.1f).withMultipliedLightness (0.8f),
                                   a.withMultipliedBrightness (0.9f).withRotatedHue (0.05f), a.withMultipliedBrightness (1.3f), a,
                                   a.withMultipliedBrightness (0.0f) }));
    g.strokePath (input, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved));
    g.setGradientFill (gradient ({ b.withRotatedHue (-0.02f), b.withRotatedHue (-0.02f).withMultipliedBrightness (1.2f), b,
                                   b.withRotatedHue (0.07f).withMultipliedBrightness (0.4f).withAlpha (0.25f), deep.withAlpha (0.25f) }));
    g.fillPath (closed (output));
    g.setGradientFill (gradient ({ c.withBrightness (0.8f).withRotatedHue (0.07f), c.withBrightness (0.8f).withRotatedHue (0.03f),
                                   c.withBrightness (1.0f), c.withBrightness (0.6f).withRotatedHue (-0.1f), deep.withAlpha (0.0f) }));
    g.strokePath (output, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved));
    const auto accent = findColour (10005);
    g.setGradientFill (juce::ColourGradient (accent, 0.0f, 0.0f, accent.withRotatedHue (0.1f).withMultipliedLightness (1.5f), 0.0f,
                                             (float) height * separatorProportion, false));
    g.strokePath (gain, juce::PathStrokeType (0.7f, juce::PathStrokeType::curved));
}

void VeyraUI::HistoryGraph::paint (juce::Graphics& g)
{
    // Runs before the image is drawn below, so that samples already waiting appear in this same
    // paint.
    renderHistory();
    updateColours();
    const float h = (float) getHeight();
    const auto deep = findColour (10034);
    g.fillAll (deep);
    auto& out = processor.outNode;
    // Averages the RMS of both output channels and maps -60 to 0 dB onto 0 to 1. An average of 0.1
    // is -20 dB, so v is about 0.67, which shifts the glow's hue and lightens it by about 20
    // percent.
    const float r = veyraUIToDb (0.5f * (out.getRmsLevel (0) + out.getRmsLevel (1)));
    const float v = juce::jlimit (0.0f, 1.0f, (r + 60.0f) / 60.0f);
    juce::ColourGradient glow (deep.withAlpha (0.0f), 0.0f, h * separatorProportion, deep.withAlpha (0.0f), 0.0f, h, false);
    glow.addColour (0.5, findColour (10001).withBrightness (0.6f).withSaturation (0.7f).withRotatedHue (0.1f * v)
                             .withMultipliedLightness (1.0f + 0.3f * v).withAlpha (0.66f));
    g.setGradientFill (glow);
    g.fillAll();
    g.drawImageAt (historyImage, 0, 0);
    drawReadout (g);
    paintGraphBackground (g, *this);
}

// Draws the scales, grid, separator handle and value labels over the history. Holding the mouse
// button shows them even when the info toggle is off.
void VeyraUI::HistoryGraph::drawReadout (juce::Graphics& g)
{
    const bool held = isMouseButtonDown();
    if (! infoButton.getToggleState() && ! held)
        return;
    const float w = (float) getWidth(), h = (float) getHeight(), separator = h * separatorProportion;
    const auto line = findColour (10020), text = findColour (10006), accent = findColour (10005);

    const auto position = sharedData->playHead.getPosition();
    const bool stopped = ! (position.hasValue() && position->getIsPlaying());
    const auto mouse = getMouseXYRelative().toFloat();
    // Values at the pointer appear while the button is held or the transport is stopped, the same
    // conditions under which renderHistory stops scrolling.
    if ((held || (stopped && isMouseOver())) && mouse.x > 0.1f)
    {
        // Turns a pixel column into a ring slot. With width and length both 640 and writePos at
        // 100, x = 0 gives slot 100, the oldest, and x = 639 gives 99, the newest. The double
        // remainder keeps the index valid if the sum is negative.
        const int index = ((writePos + historyLength + (int) mouse.x - getWidth()) % historyLength + historyLength) % historyLength;
        g.setFont (12.0f);
        const std::tuple<float, juce::String, juce::Colour> rows[] = {
            { levelToY (inputHistory[index]), "IN " + juce::String (inputHistory[index], 1) + " dB", text.withMultipliedBrightness (1.2f) },
            { levelToY (outputHistory[index]), "OUT " + juce::String (outputHistory[index], 1) + " dB", text.withMultipliedBrightness (1.2f) },
            { gainToY (gainHistory[index]), "GR " + juce::String (gainHistory[index], 1) + " dB", accent.withMultipliedBrightness (1.2f) } };
        for (const auto& [y, label, dot] : rows)
        {
            const juce::Rectangle<float> box (mouse.x + 3.0f, y, 80.0f, 20.0f);
            g.setColour (findColour (10000).withAlpha (0.6f));
            g.fillRoundedRectangle (box, 6.0f);
            g.setColour (dot);
            g.fillEllipse (mouse.x - 2.0f, y - 2.0f, 4.0f, 4.0f);
            g.drawText (label, box, juce::Justification::centred);
        }
    }

    g.setColour (findColour (10000).withAlpha (0.8f));
    g.fillRect (0.0f, 0.0f, 22.0f, h);
    g.setFont (10.0f);

    g.setColour (findColour (10034));
    g.fillRect (0.0f, separator - 3.0f, w, 6.0f);
    g.setColour (juce::Colour (0xffadd8e6).withAlpha (0.7f));
    const float y = separator;
    for (auto [x0, y0, x1, y1] : { std::tuple { 2.0f, -2.0f, 10.0f, -3.0f }, { 2.0f, 2.0f, 10.0f, 3.0f }, { 2.0f, 0.0f, 18.0f, 0.0f },
                                   { 10.0f, -3.0f, 18.0f, -2.0f }, { 10.0f, 3.0f, 18.0f, 2.0f } })
        g.drawLine (x0, y + y0, x1, y + y1, 1.0f);

    CurveGraph::drawLevelGrid (g, [this] (float db) { return levelToY (db); }, w, line);
    // Starts far above the component so that the 0 label passes the spacing test; later labels
    // closer than 10 pixels to the last one drawn are skipped.
    float lastLabel = -100.0f;
    g.setColour (text);
    for (int d : { 0, 1, 3, 6, 12, 24, 48, 60 })
    {
        const float top = levelToY ((float) -d) - 10.0f;
        if (top < lastLabel + 10.0f)
            continue;
        g.drawText (juce::String (d), juce::Rectangle<float> (0.0f, top, 20.0f, 20.0f), juce::Justification::centred);
        lastLabel = top;
    }
    for (int d : { 3, 6, 9, 12, 18, 24, 36, 48, 60 })
    {
        g.setColour (line.withAlpha (d == 3 ? 0.2f : 0.1f));
        for (float gy : { gainToY ((float) -d), gainToY ((float) d) })
            g.drawLine (4.0f, gy, w - 4.0f, gy);
    }
    g.setColour (accent.withMultipliedBrightness (1.2f));
    // Labels for cut and boost are thinned separately, both working outwards from the 0 dB line.
    // With a height of 400 and a proportion of 0.5, that line is at 94, and on the cut side just
    // -24, -48 and -60 are far enough apart to be drawn.
    float below = gainToY (0.0f), above = gainToY (0.0f);
    for (int d : { 1, 3, 6, 12, 24, 48, 60 })
    {
        const float down = gainToY ((float) -d) - 10.0f, up = gainToY ((float) d) - 10.0f;
        if (down > below + 10.0f)
        {
            g.drawText ("-" + juce::String (d), juce::Rectangle<float> (0.0f, down, 20.0f, 20.0f), juce::Justification::centred);
            below = down;
        }
        if (up < above - 10.0f && up > 0.0f)
        {
            g.drawText (juce::String (d), juce::Rectangle<float> (0.0f, up, 20.0f, 20.0f), juce::Justification::centred);
            above = up;
        }
    }
}

void VeyraUI::HistoryGraph::resized()
{
    // Skips tiny sizes, leaving the image and rings at their previous size.
    if (getWidth() < 30 || getHeight() < 30)
        return;
    // Stretches the existing picture to the new size instead of blanking it, while the rings below
    // are emptied.
    historyImage = historyImage.rescaled (getWidth(), getHeight(), juce::Graphics::lowResamplingQuality);
    // One ring slot per pixel column, which the index calculations in renderHistory and
    // drawReadout rely on.
    historyLength = getWidth();
    writePos = 0;
    inputHistory.clearQuick();
    inputHistory.insertMultiple (0, -60.0f, historyLength);
    outputHistory.clearQuick();
    outputHistory.insertMultiple (0, -60.0f, historyLength);
    gainHistory.clearQuick();
    gainHistory.insertMultiple (0, 0.0f, historyLength);
    zoomButton.setBounds (getWidth() - 25, 3, 22, 22);
    infoButton.setBounds (getWidth() - 50, 4, 22, 22);
    repaint();
}

// The handle can be grabbed just in the left 30 pixels, near where its marks are drawn, and while
// the info toggle is on.
bool VeyraUI::HistoryGraph::nearSeparator (const juce::MouseEvent& e) const
{
    return infoButton.getToggleState() && std::abs (e.position.y - (float) getHeight() * separatorProportion) < 10.0f
        && e.position.x < 30.0f;
}

void VeyraUI::HistoryGraph::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (nearSeparator (e) ? juce::MouseCursor::UpDownResizeCursor : juce::MouseCursor::NormalCursor);
}

void VeyraUI::HistoryGraph::mouseDown (const juce::MouseEvent& e) { draggingSeparator = nearSeparator (e); }

void VeyraUI::HistoryGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (! draggingSeparator)
        return;
    // The limits leave room for both the gain band above and the levels below.
    separatorProportion = juce::jlimit (0.1f, 0.7f, e.position.y / (float) getHeight());
    needsFullRedraw = true;
    // The parent places the response curve with levelToY, which depends on the proportion just
    // changed. The history's own bounds stay the same, so JUCE does not call its resized and the
    // recorded samples survive.
    if (auto* parent = getParentComponent())
        parent->resized();
    repaint();
}

void VeyraUI::HistoryGraph::mouseUp (const juce::MouseEvent&) { draggingSeparator = false; }

// Colours are baked into the history image, so a new theme shows in older columns just after a
// full redraw.
void VeyraUI::HistoryGraph::lookAndFeelChanged() { needsFullRedraw = true; }

//==============================================================================
VeyraUI::VeyraUI (VeyraAP& processorToEdit)
    : processor (processorToEdit),
      curveGraph (processorToEdit),
      historyGraph (processorToEdit),
      inputMeter (&processorToEdit.inNode, "In"),
      outputMeter (&processorToEdit.outNode, "Out"),
      autoReleaseButton (&processorToEdit.autoRelease),
      autoMakeupButton (&processorToEdit.autoMakeup),
      limiterControl (processorToEdit.limiter),
      controlContainer (processorToEdit),
      morphContainer (processorToEdit),
      fftBand (processorToEdit)
{
    // Paired with viewClosed in the destructor.
    processor.viewOpened();
    addAndMakeVisible (fftBand);
    getProperties().set ("miniview", true);

    // A slider's position in the array equals its parameter's index, which is what makes
    // knobs[mixIndex] valid below.
    for (int i = 0; i < processor.getNumParams(); ++i)
        addAndMakeVisible (knobs.add (new QL_Slider (processor.getExistingParam (i))));
    knobs[mixIndex]->showNameLabel = true;
    inputMeter.setParameter (&processor.preGain, false);
    outputMeter.setParameter (&processor.postGain, false);
    addAndMakeVisible (inputMeter);
    addAndMakeVisible (outputMeter);
    addAndMakeVisible (limiterControl);

    autoReleaseButton.setSquare (3);
    autoReleaseButton.setTooltip ("Auto Release Mode\nAutomatically scale release time (avoids pumping)");
    autoMakeupButton.setSquare (3);
    autoMakeupButton.setTooltip ("Auto Makeup \nAutomatically adjust output gain");
    addAndMakeVisible (autoReleaseButton);
    addAndMakeVisible (autoMakeupButton);

    peakButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    rmsButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    peakButton.setTooltip ("Peak Mode\nUse Peak as the trigger");
    rmsButton.setTooltip ("RMS Mode\nUse RMS as the trigger");
    for (auto [button, onColour, value] : { std::tuple { &peakButton, juce::Colour (0xff8b0000), 1.0f },
                                            { &rmsButton, juce::Colour (0xff90ee90), 0.0f } })
    {
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff555555));
        button->setColour (juce::TextButton::buttonOnColourId, onColour);
        button->getProperties().set ("square", true);
        // The init capture copies the value, because C++17 does not let a lambda capture a
        // structured binding by name. The shared parameter is set to 1 for peak or 0 for RMS, and
        // refreshControls then updates both toggles from it.
        button->onClick = [this, v = value]
        {
            processor.usePeak.setValue (v);
            refreshControls();
        };
        addAndMakeVisible (button);
    }

    auto offImage = iconImage (&StyleSheet::powerOffIcon, juce::Colour (0xff808080), juce::Colours::transparentBlack);
    auto onImage = iconImage (&StyleSheet::powerOffIcon, juce::Colour (0xffffd700), juce::Colour (0xffdaa520));
    // DrawableButton makes its own copies of the images, so the local ones may be destroyed when
    // the constructor ends.
    auditionButton.setImages (offImage.get(), nullptr, nullptr, nullptr, onImage.get());
    addAndMakeVisible (auditionButton);
    auditionButton.onClick = [this] { processor.bandOnly = auditionButton.getToggleState(); };
    auditionButton.setToggleState (processor.bandOnly.load(), juce::dontSendNotification);
    auditionButton.getProperties().set ("square", true);
    auditionButton.setClickingTogglesState (true);
    auditionButton.setTooltip ("Mute unselected audio");

    addAndMakeVisible (curveGraph);
    addAndMakeVisible (historyGraph);
    addAndMakeVisible (controlContainer);
    addAndMakeVisible (morphContainer);
    processor.addChangeListener (this);
    morphContainer.addChangeListener (this);
    refreshControls();

    // Puts the two panels side by side with an 8 pixel gap, their bottom edges at 446. Later
    // layouts here do not move them, so positions the user has dragged them to are kept.
    morphContainer.setTopLeftPosition (346 - morphContainer.getWidth(), 446 - morphContainer.getHeight());
    controlContainer.setTopLeftPosition (354, 446 - controlContainer.getHeight());
    // Comes after the children are set up, because it triggers resized. The size of 700 by 450 is
    // wide and tall enough for the full layout.
    setSize (700, 450);
}

// Removes the listeners while the members are still alive, so that no change message can reach a
// partly destroyed editor.
VeyraUI::~VeyraUI()
{
    processor.viewClosed();
    processor.removeChangeListener (this);
    morphContainer.removeChangeListener (this);
}

// Copies processor state into the controls. Toggles are set without notification, otherwise a
// refresh would act like a user's click and write back to the processor.
void VeyraUI::refreshControls()
{
    if (! isActiveOnScreen())
        return;
    // With auto makeup on, the output gain slider is disabled.
    if (auto* post = outputMeter.getGainSlider())
        post->setEnabled (processor.autoMakeup.getPlainValue() == 0.0f);
    historyGraph.setVisible (true);
    curveGraph.setVisible (true);
    auditionButton.setToggleState (processor.bandOnly.load(), juce::dontSendNotification);
    const bool peak = processor.usePeak.getPlainValue() != 0.0f;
    peakButton.setToggleState (peak, juce::dontSendNotification);
    rmsButton.setToggleState (! peak, juce::dontSendNotification);
    peakButton.setVisible (false);
    rmsButton.setVisible (false);

    const bool m = (bool) processor.getStateProperty (morphEnabledKey, false);
    morphContainer.enabledButton.setToggleState (m, juce::dontSendNotification);
    morphContainer.aButton.setEnabled (m);
    morphContainer.bButton.setEnabled (m);
    // With morphing off, bank A is forced. chooseBank sets aButton, so the next refresh finds it
    // selected and does not send another change message.
    if (! m && ! morphContainer.aButton.getToggleState())
        morphContainer.chooseBank (false);
    resized();
    repaint();
}

// Just records who changed and defers the work. Several changes arriving before the async update
// runs are merged into one refresh.
void VeyraUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &processor)
        processorChanged = true;
    else if (source == &morphContainer)
        morphChanged = true;
    triggerAsyncUpdate();
}

void VeyraUI::handleAsyncUpdate()
{
    if (processorChanged)
    {
        // Cleared before the work, so that a change reported during the refresh sets the flag
        // again and is not lost.
        processorChanged = false;
        refreshControls();
    }
    if (morphChanged)
    {
        morphChanged = false;
        // Bank 0 is A and bank 1 is B, read from the button that chooseBank has already set.
        curveGraph.setBank (morphContainer.aButton.getToggleState() ? 0 : 1);
    }
}

void VeyraUI::paint (juce::Graphics& g)
{
    if (getWidth() < 300 || getHeight() < 300)
        return;
    g.setColour (findColour (10001));
    // Lies in the gap between the strip and the history: in the full layout the strip ends at 30,
    // the line is at 34 and the history starts at 38.
    const float y = (float) fftBand.getBottom() + 4.0f;
    g.drawLine (0.0f, y, (float) getWidth(), y, 1.0f);
    if (curveGraph.isVisible())
        drawSectionHeader (g, "Response", curveGraph.getBounds().toFloat().withY ((float) curveGraph.getY() - 12.0f).withHeight (12.0f));
}

// Chooses between the full layout and the compact one, which miniView handles. The full layout
// reserves a 60 pixel column on the right for meters, makeup, mix and limiter; at 700 by 450 the
// meters end at 247, the mix knob spans 270 to 320 and the limiter fills 324 to 450.
void VeyraUI::resized()
{
    const int w = getWidth(), h = getHeight();
    if (w < 150 || h < 100)
        return;
    if (w >= 700 && h >= 400)
    {
        // Undoes the compact arrangement before the full one sets its bounds, otherwise restoring
        // could disturb the new positions.
        miniView.restore();
        const int c = w - 60;
        fftBand.setBounds (0, 0, c - 4, 30);
        fftBand.toFront (false);
        auditionButton.setBounds (c + 20, 5, 20, 20);
        historyGraph.setBounds (0, 38, c - 4, h - 34);
        // The history fills the area behind the response curve and floating panels, so it has to
        // stay at the back.
        historyGraph.toBack();
        inputMeter.setBounds (c, historyGraph.getY() + 4, 30, h / 2 - 20);
        outputMeter.setBounds (c + 30, historyGraph.getY() + 4, 30, h / 2 - 20);
        autoMakeupButton.setBounds (c + 30, outputMeter.getBottom() + 4, 30, 15);
        auto& mixKnob = *knobs[mixIndex];
        mixKnob.setBounds (c, autoMakeupButton.getBottom() + 4, 60, 50);
        limiterControl.setBounds (c, mixKnob.getBottom() + 4, w - c, h - mixKnob.getBottom() - 4);
        // Relies on the history's new bounds set above, since levelToY reads its height. The curve
        // then shares the history's vertical scale, and y is shifted from the history's
        // coordinates into the editor's.
        const int top = juce::roundToInt (historyGraph.levelToY (0.0f));
        const int bottom = juce::roundToInt (historyGraph.levelToY (-60.0f));
        curveGraph.setBounds (historyGraph.getX() + 20, historyGraph.getY() + top, historyGraph.getWidth() * 2 / 3, bottom - top);
    }
    else
    {
        // Passes levelToY as a callback, so that the compact layout can query the scale after it
        // has resized the history.
        miniView.layOut (*this, historyGraph, curveGraph, [this] (float db) { return historyGraph.levelToY (db); });
    }
}

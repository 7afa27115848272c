/*
 * Builds the editor of an audio follower: a shape control, an input meter, an output range bar and
 * a source list, with six knobs placed among them. The drawn controls read the follower's
 * parameters and levels when they paint, and replace non-finite values first so that coordinates
 * stay finite. The shape control writes back through a gesture opened at the press and closed at
 * the release. Knob indices follow the order of the constructor's calls, and resized places the
 * knobs by those numbers.
 */
#include "editors/AudioModUI.h"

#include "editors/ModUIKnobs.h"
#include "framework/AudioMod.h"
#include "framework/MidiParam.h"
#include "ui/GraphBackground.h"
#include "ui/StyleSheet.h"

#include <cmath>

namespace
{
float finiteOr (float v, float fallback) { return std::isfinite (v) ? v : fallback; }

// nearestPreset and presetName share this order: 0 is "Punch", 1 "Smooth" and 2 "Bloom".
const float presetValues[] = { -100.0f, 0.0f, 100.0f };
} // namespace

//==============================================================================
AudioModUI::ShapeControl::ShapeControl (AudioMod& followerToEdit)
    : follower (followerToEdit)
{
    setTooltip ("Shape\nDrag left/right to adjust attack/release balance.");
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

int AudioModUI::ShapeControl::nearestPreset (float v)
{
    // A non-finite value counts as 0 and so as the middle preset. Ties go to the lower one: -50
    // gives 0, 50 gives 1, and 60 gives 2.
    v = finiteOr (v, 0.0f);
    int choice = std::abs (v) < std::abs (v + 100.0f) ? 1 : 0;
    if (std::abs (v - 100.0f) < std::abs (v - presetValues[choice]))
        choice = 2;
    return choice;
}

juce::String AudioModUI::ShapeControl::presetName (int preset)
{
    return preset == 0 ? "Punch" : preset == 1 ? "Smooth" : "Bloom";
}

void AudioModUI::ShapeControl::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    if (w < 10.0f || h < 10.0f)
        return;
    const auto ink = findColour (10006, true);
    const float shape = finiteOr (follower.getShapeParam().getPlainValue(), 0.0f);
    g.setColour (ink);
    g.setFont (juce::Font (11.0f, juce::Font::italic).withExtraKerningFactor (0.075f));
    g.drawText (presetName (nearestPreset (shape)), juce::Rectangle<float> (0.0f, 0.0f, w, 20.0f),
                juce::Justification::centred, true);

    // Leaves 24 pixels at the top for the caption and a margin of 4 on the other sides. If too
    // little remains, the caption is drawn without a curve.
    const float d = w - 8.0f, l = h - 28.0f;
    if (d >= 4.0f && l >= 4.0f)
    {
        const float f = juce::jlimit (-1.0f, 1.0f, shape / 100.0f);
        // m and r are the shares of rise and fall. A shape of 50 gives 0.75 and 0.25, which puts
        // the peak at three quarters of the width. The floor of 0.001 keeps both divisions in the
        // loop defined at -100 and 100.
        const float m = juce::jmax ((f + 1.0f) / 2.0f, 0.001f);
        const float r = juce::jmax ((1.0f - f) / 2.0f, 0.001f);
        const float u = m / (m + r);
        const float fall = r / (m + r);
        juce::Path curve;
        for (int i = 0; i <= 40; ++i)
        {
            const float a = (float) i / 40.0f;
            // A straight rise to 1 at u, then a straight fall to 0 at the right edge. With u at
            // 0.75, both a = 0.375 and a = 0.875 give half height.
            const float b = a < u ? a / u : 1.0f - (a - u) / fall;
            const juce::Point<float> p (4.0f + a * d, l + 24.0f - juce::jlimit (0.0f, 1.0f, b) * l);
            if (i == 0)
                curve.startNewSubPath (p);
            else
                curve.lineTo (p);
        }
        g.strokePath (curve, juce::PathStrokeType (1.25f));
        g.setColour (ink.withAlpha (0.25f));
        // A faint line, one pixel wide, marks the peak.
        g.fillRect (4.0f + u * d - 0.5f, 24.0f, 1.0f, l);
    }
    paintGraphBackground (g, *this);
}

void AudioModUI::ShapeControl::mouseDown (const juce::MouseEvent& e)
{
    auto& shape = follower.getShapeParam();
    if (e.position.y <= 20.0f)
    {
        // The caption strip acts as a button that steps through the presets: 60 is nearest to
        // "Bloom", so the next is "Punch" at -100. dragging stays false, so moving on from here
        // changes nothing.
        const int next = (nearestPreset (shape.getPlainValue()) + 1) % 3;
        shape.setPlainValue (presetValues[next]);
        repaint();
        return;
    }
    // The normalised value, unlike the plain -100 to 100 used for the presets, because mouseDrag
    // adds a fraction of the width to it.
    dragStartValue = shape.getValue();
    dragging = true;
    shape.beginGesture();
    // The start value and the dragging flag must be set before this call, which returns at once
    // without the flag. The distance is still zero, so the press itself does not shift the shape.
    mouseDrag (e);
}

void AudioModUI::ShapeControl::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;
    setMouseCursor (juce::MouseCursor::NoCursor);
    if (getWidth() < 10 || getHeight() < 10)
        return;
    // One full width covers the whole range: 20 pixels in a control 80 wide add 0.25. The size
    // check above also rules out a division by zero.
    const float moved = (float) e.getDistanceFromDragStartX() / (float) getWidth();
    follower.getShapeParam().setValueNormalised (juce::jlimit (0.0f, 1.0f, dragStartValue + moved), true);
    repaint();
}

void AudioModUI::ShapeControl::mouseUp (const juce::MouseEvent&)
{
    // A press on the caption opened no gesture, so there is none to end and no hidden cursor to
    // restore.
    if (! dragging)
        return;
    dragging = false;
    follower.getShapeParam().endGesture();
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

//==============================================================================
AudioModUI::InputLevelMeter::InputLevelMeter (AudioMod& followerToShow)
    : follower (followerToShow)
{
    setTooltip ("Input Level\nCurrent audio level from the selected source.");
    startTimer (50);
}

AudioModUI::InputLevelMeter::~InputLevelMeter() { stopTimer(); }

float AudioModUI::InputLevelMeter::getFill() const
{
    const float level = finiteOr (follower.peak.load(), 0.0f);
    // In log mode the peak is used directly as the height; otherwise it is converted to dB here.
    if (follower.getLogModeParam().getPlainValue() > 0.5f)
        return juce::jlimit (0.0f, 1.0f, level);
    // The small offset gives silence a finite value of -80 dB, which the clamp below turns into an
    // empty meter. A peak of 0.1 is about -20 dB and fills two thirds.
    const float offset = level + 0.0001f;
    const float db = offset > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (offset)) : -100.0f;
    return juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f);
}

void AudioModUI::InputLevelMeter::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.fillAll (findColour (10034, true));
    const float b = getFill();
    g.setColour (findColour (10020, true).withAlpha (0.66f));
    g.fillRect (0.0f, (1.0f - b) * h, w, b * h);
}

//==============================================================================
AudioModUI::OutputRangeIndicator::OutputRangeIndicator (AudioMod& followerToShow)
    : follower (followerToShow)
{
    setTooltip ("Output Range\nMin/max of the modulated signal sent to the linked parameter.");
    startTimer (50);
}

AudioModUI::OutputRangeIndicator::~OutputRangeIndicator() { stopTimer(); }

AudioModUI::OutputRangeIndicator::Bar AudioModUI::OutputRangeIndicator::getBar() const
{
    const float h = (float) getHeight();
    const float lo = finiteOr (follower.rangeLow.load(), 0.0f), hi = finiteOr (follower.rangeHigh.load(), 0.0f);
    // With the one-sided range the bar stands on the bottom edge and shows the larger magnitude:
    // -0.2 and 0.6 in a height of 100 fill from 40 to 100.
    if (follower.getRangeParam().getPlainValue() < 0.5f)
        return { juce::jlimit (0.0f, h, h - juce::jmax (std::abs (lo), std::abs (hi)) * h), h, h };
    const float c = h / 2.0f;
    // With the two-sided range zero lies in the middle, 1 at the top and -1 at the bottom. The
    // same -0.2 and 0.6 fill from 20 to 60.
    auto y = [&] (float v) { return juce::jlimit (0.0f, h, c - c * v); };
    // When both ends have the same sign, the bar still starts at the centre line: 0.2 to 0.6 fills
    // from 20 to 50, not just the part between them.
    if (lo >= 0.0f)
        return { y (hi), c, c };
    if (hi <= 0.0f)
        return { c, y (lo), c };
    return { y (hi), y (lo), c };
}

void AudioModUI::OutputRangeIndicator::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    g.fillAll (findColour (10034, true));
    const auto bar = getBar();
    // A range of zero gives a bar without height, so only the base line is drawn.
    if (bar.bottom > bar.top)
    {
        g.setColour (findColour (10020, true).withAlpha (0.66f));
        g.fillRect (0.0f, bar.top, w, bar.bottom - bar.top);
    }
    g.setColour (findColour (10006, true));
    g.drawLine (0.0f, bar.base, w, bar.base, 1.0f);
}

//==============================================================================
AudioModUI::AudioModUI (AudioMod* followerToEdit)
    : AutoModUI (AutoMod::Ptr (followerToEdit)), follower (followerToEdit), shapeControl (*followerToEdit),
      inputMeter (*followerToEdit), outputIndicator (*followerToEdit)
{
    ModUIKnobs::add (*this, knobs, follower->getDepthParam(), {}, "Depth\nAmount of audio-rate modulation.");
    ModUIKnobs::add (*this, knobs, follower->getRangeParam(), {}, "Range\nBipolar (+/-) or unipolar (+) output.");
    ModUIKnobs::add (*this, knobs, follower->getSkewParam(), {},
                     "Skew\nBend the modulation curve: negative pulls toward zero, positive pushes toward extremes.");
    ModUIKnobs::add (*this, knobs, follower->getSpeedParam(), {},
                     "Time\nSmoothing time in milliseconds. Smoothes the audio-rate modulation signal.");
    ModUIKnobs::add (*this, knobs, follower->getStepParam(), {},
                     "Hold\nSample-and-hold interval. Holds the modulation value for the selected beat division.")
        .textOnly = true;
    ModUIKnobs::add (*this, knobs, follower->getLogModeParam(), {},
                     "Transfer\nLinear or log(dB) magnitude. Log mode applies a dB perceptual compression before modulation.")
        .textOnly = true;

    sourceSelector.setTooltip ("Source\nAudio source for modulation: main input or sidechain.");
    // Filled before the callback is attached: showing the index never writes it back.
    fillSourceSelector();
    sourceSelector.onChange = [this]
    {
        const int index = sourceSelector.getSelectedIndex();
        // With no selection, or a position outside the list, the follower falls back to source 0.
        follower->setSourceIndex (index >= 0 && index < sourceSelector.getNumItems() ? sourceSelector.getItemId (index) : 0);
    };

    addAndMakeVisible (sourceSelector);
    addAndMakeVisible (inputMeter);
    addAndMakeVisible (shapeControl);
    addAndMakeVisible (outputIndicator);
}

AudioModUI::~AudioModUI() = default;

void AudioModUI::fillSourceSelector()
{
    sourceSelector.clear();
    auto sources = follower->getSources();
    // These fallback entries also ensure that the list is not empty, which the clamp at the end
    // needs for a valid upper limit.
    if (sources.isEmpty())
    {
        sources.add ({ "input", "Input", 0 });
        sources.add ({ "sidechain", "Sidechain", 2 });
    }
    // Under another look and feel the icons stay empty, but the names are still listed.
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    for (int i = 0; i < sources.size(); ++i)
    {
        juce::DrawablePath icon;
        if (sheet != nullptr)
        {
            const auto& source = sources.getReference (i).external ? sheet->sineIcon : sheet->speakerIcon;
            icon.setPath (source.getPath());
            icon.setStrokeType (source.getStrokeType());
        }
        icon.setFill (juce::Colours::transparentBlack);
        icon.setStrokeFill (juce::Colour (0xff90ee90));
        sourceSelector.addItem (icon, i, sources.getReference (i).displayName);
    }
    // A stored index past the end shows the last entry: 5 with two sources selects position 1.
    sourceSelector.setSelectedIndex (juce::jlimit (0, sources.size() - 1, follower->getSourceIndex()));
}

void AudioModUI::paint (juce::Graphics&)
{
    // Draws nothing itself; the child components paint the visible parts.
    updateColours();
}

void AudioModUI::resized()
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // Below this size the children keep the bounds they had.
    if (w < 60.0f || h < 60.0f)
        return;
    // Splits the width into eight columns: the source list and meter take the first, three pairs
    // hold the large controls, and the last holds the output range. At a width of 400, c is 50, e
    // is 42 and k is 92, so the pairs start at 54, 154 and 254.
    const float c = w / 8.0f, e = c - 8.0f;
    const float k = (float) (int) (2.0f * c - 8.0f);
    sourceSelector.setBounds (ModUIKnobs::box (4.0f, 4.0f, e, 24.0f));
    const float selectorBottom = (float) sourceSelector.getBottom();
    inputMeter.setBounds (ModUIKnobs::box (4.0f, selectorBottom, e, h - selectorBottom - 4.0f));
    knobs[2]->setBounds (ModUIKnobs::box (c + 4.0f, 4.0f, k, k));
    knobs[5]->setBounds (ModUIKnobs::box (c + 4.0f, h - 2.0f * c + 4.0f, k, k));
    shapeControl.setBounds (ModUIKnobs::box (3.0f * c + 4.0f, 4.0f, k, k));
    knobs[3]->setBounds (ModUIKnobs::box (3.0f * c + 4.0f, h - 30.0f, k, 20.0f));
    knobs[0]->setBounds (ModUIKnobs::box (5.0f * c + 4.0f, 4.0f, k, k));
    knobs[4]->setBounds (ModUIKnobs::box (5.0f * c + 4.0f, h - 2.0f * c + 4.0f, k, k));
    // The bar ends 4 pixels above the range knob, which fills the rest of the column down to the
    // bottom edge.
    outputIndicator.setBounds (ModUIKnobs::box (7.0f * c, 4.0f, e, h - c));
    knobs[1]->setBounds (ModUIKnobs::box (7.0f * c, h - c + 8.0f, e, e));
}

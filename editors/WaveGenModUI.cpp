/*
 * Edits one LFO by two routes to the same parameters: a press or drag in the graph writes rate and
 * depth together, while each of the six knobs covers one parameter. The graph brackets a press in
 * a gesture on both parameters, and a flag set on the press pairs later drags and the release with
 * it. The layout picks knobs by index, so it depends on the order in which the constructor adds
 * them.
 */
#include "editors/WaveGenModUI.h"

#include "editors/ModUIKnobs.h"
#include "framework/MidiParam.h"
#include "framework/WaveGenMod.h"

//==============================================================================
WaveGenModUI::Graph::Graph (WaveGenMod& lfoToShow)
    : WaveGeneratorGraph (lfoToShow.getGeneratorPointer()), lfo (lfoToShow)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void WaveGenModUI::Graph::setBoth (juce::Point<float> position)
{
    // A NaN or infinite coordinate drops the whole position, so one parameter can't move without
    // the other.
    if (! std::isfinite (position.x) || ! std::isfinite (position.y))
        return;
    lfo.getFreqParam().setValueNormalised (xToProportion (position.x), true);
    lfo.getAmpParam().setValueNormalised (yToProportion (position.y), true);
}

void WaveGenModUI::Graph::mouseDown (const juce::MouseEvent& e)
{
    // Without an area a position has no proportion. Returning before the flag is set also makes
    // the drag and release that follow do nothing, so no gesture is ended that was never begun.
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    gestureOpen = true;
    lfo.getFreqParam().beginGesture();
    lfo.getAmpParam().beginGesture();
    setBoth (e.position);
}

void WaveGenModUI::Graph::mouseDrag (const juce::MouseEvent& e)
{
    if (! gestureOpen)
        return;
    setMouseCursor (juce::MouseCursor::NoCursor);
    setBoth (e.position);
}

void WaveGenModUI::Graph::mouseUp (const juce::MouseEvent&)
{
    if (! gestureOpen)
        return;
    gestureOpen = false;
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    lfo.getFreqParam().endGesture();
    lfo.getAmpParam().endGesture();
}

//==============================================================================
WaveGenModUI::WaveGenModUI (WaveGenMod* lfoToEdit)
    : AutoModUI (AutoMod::Ptr (lfoToEdit)), lfo (lfoToEdit), graph (*lfoToEdit)
{
    addAndMakeVisible (graph);
    ModUIKnobs::add (*this, knobs, lfo->getFreqParam(), {}, "Frequency\nAdjust the speed of the LFO.");
    ModUIKnobs::add (*this, knobs, lfo->getAmpParam(), {}, "Amplitude\nAdjust the depth of the modulation.");
    ModUIKnobs::add (*this, knobs, lfo->getSkewParam(), {}, "Skew\nAdjust the symmetry of the waveform.");
    ModUIKnobs::add (*this, knobs, lfo->getPhaseParam(), {}, "Phase\nAdjust the starting point of the waveform.");
    ModUIKnobs::add (*this, knobs, lfo->getSyncParam(), {}, "Sync\nLock the LFO to host tempo.");
    ModUIKnobs::add (*this, knobs, lfo->getRangeParam(), {}, "Range\nAdjust the vertical range of the modulation.");
}

WaveGenModUI::~WaveGenModUI() = default;

void WaveGenModUI::paint (juce::Graphics&)
{
    updateColours();
}

void WaveGenModUI::resized()
{
    const float w = (float) getWidth(), h = (float) getHeight();
    graph.setBounds (ModUIKnobs::box (4.0f, 0.0f, w - 8.0f, 0.6f * h));
    // Four full columns for the knobs and half a column for the two stacked switches: a width of
    // 450 gives b = 100, with the switches at x = 402 and 48 wide. Below a width of 45 the strip
    // keeps its earlier bounds.
    const float b = w / 4.5f;
    if (b < 10.0f)
        return;
    const float top = (float) graph.getBottom() + 4.0f;
    for (int i = 0; i < 4; ++i)
        knobs[i]->setBounds (ModUIKnobs::box ((float) i * b, top, b, h - top));
    const float half = (h - top) / 2.0f;
    knobs[4]->setBounds (ModUIKnobs::box (4.0f * b + 2.0f, top, b / 2.0f - 2.0f, half));
    knobs[5]->setBounds (ModUIKnobs::box (4.0f * b + 2.0f, top + half, b / 2.0f - 2.0f, half));
    // Switches too small for a caption under them show only their state;
    // their tooltips name them.
    for (int i : { 4, 5 })
    {
        knobs[i]->showNameLabel = knobs[i]->getHeight() >= 35;
        knobs[i]->getLabel().setVisible (knobs[i]->showNameLabel && knobs[i]->isVisible());
    }
}

/*
 * Builds the delay's panel with one slider per processor parameter and one filter graph per tap,
 * then lays them out in two columns. Sliders are found by parameter index, three shared ones and
 * then nine per tap, so the processor's parameter order and knobIndex() must agree. Change
 * messages from the processor are gathered into one later update, which renames the filter sliders
 * from each filter's current parameter info.
 */
#include "effects/time/DelayUI.h"

#include "effects/time/DelayProcessor.h"

namespace
{
// Knob positions within a tap's nine parameters.
enum TapKnob { mixKnob = 0, feedbackKnob, timeKnob, offsetKnob, panKnob, sweepKnob, resKnob, filterGainKnob, filterShapeKnob };
} // namespace

DelayUI::DelayUI (DelayProcessor& processorToEdit)
    : processor (processorToEdit), processorRef (&processorToEdit)
{
    for (int i = 0; i < processor.getNumParams(); ++i)
    {
        auto* slider = sliders.add (new QL_Slider (processor.getExistingParam (i)));
        addAndMakeVisible (slider);
        if (auto* p = slider->getParameter())
        {
            // Both taps' knobs read alike: the tap number is the column.
            auto name = p->getHostName();
            // "Feedback 2" is shown as "Feedback". Names that match neither pattern leave the
            // slider's own name alone.
            if (name.endsWith (" 1") || name.endsWith (" 2"))
                name = name.dropLastCharacters (2);
            else if (name.startsWith ("LFO "))
                name = name.substring (4);
            else
                continue;
            slider->setSliderName (name);
        }
    }

    for (int t = 0; t < DelayProcessor::numTaps; ++t)
    {
        auto* graph = graphs.add (new FilterGraph (&processor.getTap (t).filter));
        addAndMakeVisible (graph);
        graph->getTopologyBox().setVisible (true);
        graph->getTopologyBox().toFront (false);
        graph->fadeOnHover = true;
        graph->updateFromFilter();
        // The graph shows the tap's filter but acts for the delay: the delay's
        // power freezes it and dragging moves the tap's Sweep and Res.
        graph->setProcessor (&processor, knobIndex (t, sweepKnob), knobIndex (t, resKnob));
    }

    // Registered after the sliders and graphs exist, because the update that a change triggers
    // indexes both.
    processor.addChangeListener (this);
    setSize (880, 400);
}

DelayUI::~DelayUI()
{
    // Once the processor is gone the plain reference dangles, so the weak one decides whether it
    // may be touched.
    if (processorRef != nullptr)
        processor.removeChangeListener (this);
    // Comes after the listener is removed, so no new change can queue an update for a panel being
    // destroyed.
    cancelPendingUpdate();
    sliders.clear();
    graphs.clear();
}

void DelayUI::resized()
{
    const int w = getWidth(), h = getHeight();
    // Too small a panel keeps its previous layout.
    if (w < 100 || h < 200)
        return;

    const int row = juce::jmin (h / 12, 20);
    // The 50 pixels taken off the width are the strip for the two faders. At 880 by 400, row is
    // 20, knob is 207 and the second column starts at 419; its graph is 320 high, leaving two rows
    // below it.
    const int knob = (w - 50) / 4;
    const int top = 2 * row;
    for (int t = 0; t < DelayProcessor::numTaps; ++t)
    {
        const int x = (int) (((w - 50 - 8) * 0.5 + 8) * t);
        getSlider (knobIndex (t, mixKnob)).setBounds (x, 0, knob, row);
        getSlider (knobIndex (t, feedbackKnob)).setBounds (x + knob, 0, knob, row);
        getSlider (knobIndex (t, panKnob)).setBounds (x, row, knob, row);
        getSlider (knobIndex (t, timeKnob)).setBounds (x + knob, row, knob, row);

        auto& graph = getGraph (t);
        graph.setBounds (x, top, 2 * knob, h - 2 * row - top);
        const auto g = graph.getBounds();
        const int half = g.getWidth() / 2;
        getSlider (knobIndex (t, sweepKnob)).setBounds (g.getX(), g.getBottom(), half, row);
        getSlider (knobIndex (t, resKnob)).setBounds (g.getX() + half, g.getBottom(), half, row);
        getSlider (knobIndex (t, filterGainKnob)).setBounds (g.getX(), g.getBottom() + row, half, row);
        getSlider (knobIndex (t, filterShapeKnob)).setBounds (g.getX() + half, g.getBottom() + row, half, row);
    }

    const auto first = getGraph (0).getBounds();
    getSlider (2).setBounds (w - 42, first.getY(), 20, first.getHeight());
    getSlider (1).setBounds (w - 22, first.getY(), 20, first.getHeight());
}

void DelayUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Several changes before the message loop runs end in a single handleAsyncUpdate().
    triggerAsyncUpdate();
}

void DelayUI::handleAsyncUpdate()
{
    // An update may still be pending when the processor goes away.
    if (processorRef == nullptr)
        return;
    for (int t = 0; t < DelayProcessor::numTaps; ++t)
    {
        auto& filter = processor.getTap (t).filter.getFilter();
        for (int k = 0; k < 4; ++k)
        {
            const auto info = filter.getParameterInfo (k);
            // Relies on the filter's parameters 0 to 3 being in the same order as the four knobs
            // from sweepKnob on.
            auto& slider = getSlider (knobIndex (t, sweepKnob + k));
            // An empty tooltip leaves the old one in place, while the name is replaced every time.
            if (info.tooltip.isNotEmpty())
                slider.setTooltip (info.tooltip);
            slider.setSliderName (info.name);
        }
    }
}

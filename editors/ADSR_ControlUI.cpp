/*
 * Stacks an envelope's graph over a row of four knobs bound to the same envelope and splits the
 * height between them. The knob list keeps the order A, D, S, R, which both the layout and the
 * enabling by index rely on.
 */
#include "editors/ADSR_ControlUI.h"

#include "framework/ADSRMod.h"

ADSR_ControlUI::ADSR_ControlUI (ADSRMod& envelopeToEdit)
    : envelope (envelopeToEdit), graph (&envelopeToEdit)
{
    setName ("Envelope");
    addAndMakeVisible (graph);
    const std::pair<MidiParam*, const char*> knobsToMake[] = { { &envelope.getAttackParam(), "A" },
                                                               { &envelope.getDecayParam(), "D" },
                                                               { &envelope.getSustainParam(), "S" },
                                                               { &envelope.getReleaseParam(), "R" } };
    for (const auto& [param, caption] : knobsToMake)
    {
        auto* knob = knobs.add (new QL_Slider (param));
        knob->setSliderName (caption);
        addAndMakeVisible (knob);
    }
    // Comes last because setSize calls resized, which places the knobs made above.
    setSize (150, 200);
}

ADSR_ControlUI::~ADSR_ControlUI() = default;

void ADSR_ControlUI::resized()
{
    const int w = getWidth(), h = getHeight();
    const bool low = h <= 110;
    const int graphHeight = (int) (h * (low ? 0.8f : 0.6f));
    graph.setBounds (0, 0, w, graphHeight);
    // Three gaps of 4 pixels are taken off first: a width of 150 leaves 34 for each knob.
    const int g = (w - 12) / 4;
    for (int i = 0; i < knobs.size(); ++i)
    {
        knobs[i]->forceRotary = low;
        knobs[i]->setBounds (i * (g + 4), graphHeight, g, h - graphHeight);
    }
}

void ADSR_ControlUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    for (int i : { 1, 2 })
        knobs[i]->setEnabled (envelope.hasDecayStage);
    repaint();
}

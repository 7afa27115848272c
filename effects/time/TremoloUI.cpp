/*
 * Places the four knobs around the LFO graph, all derived from the panel's current size.
 */
#include "effects/time/TremoloUI.h"

#include "effects/time/TremoloProcessor.h"

TremoloUI::TremoloUI (TremoloProcessor& tremolo)
    : LfoEffectPanel (tremolo, tremolo.lfo, 2, 1) // Freq across, Depth up
{
    setTooltip ("Tremolo\nA Tremolo creates a subtle audio doubling effect.  We use stereo spreading and feedback to heighten the effect.");
    setSize (450, 200);
}

void TremoloUI::resized()
{
    const int w = getWidth(), h = getHeight();
    // Knobs in list order: Mix, Depth, Freq, Skew.
    slider (3).setBounds (20, 0, w / 2 - 25, 20);
    slider (0).setBounds (w / 2 + 25, 0, w / 2 - 25, 20);
    slider (1).setBounds (0, 25, 20, h - 45);
    // The 45 pixels are the top row, a gap of 5 and the Freq bar, which needs these bounds set
    // first.
    graph->setBounds (20, 25, w - 5 - 20, h - 45);
    slider (2).setBounds (20, graph->getBottom(), graph->getWidth(), 20);
}

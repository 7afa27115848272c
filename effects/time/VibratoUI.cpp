#include "effects/time/VibratoUI.h"

#include "effects/time/VibratoProcessor.h"

VibratoUI::VibratoUI (VibratoProcessor& vibrato)
    : LfoEffectPanel (vibrato, vibrato.lfo, 3, 2) // Freq across, Depth up
{
    setSize (450, 200);
}

void VibratoUI::resized()
{
    const int w = getWidth(), h = getHeight(), d = w / 5;
    graph->setBounds (0, 0, w, h / 2);
    // Left to right: Mix, Freq, Delay, Depth, Skew (list order 0, 3, 1, 2, 4).
    const int order[] = { 0, 3, 1, 2, 4 };
    for (int k = 0; k < 5; ++k)
        slider (order[k]).setBounds (k * d, h / 2 + 4, d, h / 2 - 8);
}

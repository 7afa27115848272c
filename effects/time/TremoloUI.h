#pragma once

#include "effects/time/LfoEffectPanel.h"

class TremoloProcessor;

// The Tremolo's panel: "Skew" and "Mix" bars on top, "Depth" as a strip on
// the left of the LFO graph, "Freq" under the graph.
class TremoloUI : public LfoEffectPanel,
                  public juce::SettableTooltipClient
{
public:
    explicit TremoloUI (TremoloProcessor& tremolo);
    void resized() override;
};

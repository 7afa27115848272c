#pragma once

#include "effects/time/LfoEffectPanel.h"

class VibratoProcessor;

// The Vibrato's panel: the LFO graph over a row of five knobs.
class VibratoUI : public LfoEffectPanel
{
public:
    explicit VibratoUI (VibratoProcessor& vibrato);
    void resized() override;
};

#pragma once

#include "editors/ADSR_GenGraph.h"
#include "editors/AutoModUI.h"
#include "ui/QL_Slider.h"

class ADSRMod;

// The ADSR modulator's editor: the envelope graph, the "A", "D", "S" and "R"
// knobs under it, and at the left a slider for the input level that opens
// the envelope, over a meter of that level.
class ADSRModUI : public AutoModUI
{
public:
    explicit ADSRModUI (ADSRMod* envelope);
    ~ADSRModUI() override;

    // The input trigger: dragging sets the level (-60..0 dB) above which the
    // envelope opens; it draws the input level and the threshold from the
    // modulator, not its own value.
    class TriggerLevel : public juce::Slider,
                         private juce::Timer
    {
    public:
        explicit TriggerLevel (ADSRMod& envelope);
        ~TriggerLevel() override;

        void valueChanged() override;
        void paint (juce::Graphics& g) override;

        // Applies a position (0 bottom, 1 top) as a drag there would.
        void applyProportion (float proportion);

    private:
        void timerCallback() override { repaint(); }
        ADSRMod& envelope;
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TriggerLevel)
    };

    void paint (juce::Graphics& g) override;
    void resized() override;

    ADSR_GenGraph& getGraph() { return graph; }
    TriggerLevel& getTrigger() { return trigger; }
    // "A", "D", "S", "R", the three slopes (never shown) and "Sync".
    QL_Slider& getKnob (int index) { return *knobs[index]; }

private:
    ADSRMod* envelope;
    ADSR_GenGraph graph;
    juce::OwnedArray<QL_Slider> knobs;
    TriggerLevel trigger;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSRModUI)
};

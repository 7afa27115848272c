#pragma once

#include "ui/BeatTimer.h"
#include "editors/ADSR_GenGraph.h"
#include "editors/AutoModUI.h"
#include "ui/PictureKey.h"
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
                         private BeatTimer
    {
    public:
        explicit TriggerLevel (ADSRMod& envelope);
        ~TriggerLevel() override;

        void valueChanged() override;
        void paint (juce::Graphics& g) override;

        // Applies a position (0 bottom, 1 top) as a drag there would.
        void applyProportion (float proportion);

        // The timer's tick: repaints when the picture would differ from the
        // one painted last (level, threshold, colours, place on screen), so
        // a still meter costs no paint of the panels around and under it.
        // Returns whether it repainted.
        bool refresh();

    private:
        void timerCallback() override { refresh(); }
        // What a paint shows: the level and threshold as heights (0..1).
        float levelShown() const;
        float thresholdShown() const;
        PictureKey pictureKey (float level, float threshold);
        ADSRMod& envelope;
        PictureKey painted;
        bool paintedOnce = false;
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

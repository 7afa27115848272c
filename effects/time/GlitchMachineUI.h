#pragma once

#include "editors/ADSR_ControlUI.h"
#include "effects/time/ChanceSequenceUI.h"
#include "effects/time/StutterViewer.h"
#include "ui/AudioLevelIndicator.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/FilterGraph.h"
#include "ui/QL_Slider.h"

class GlitchProcessor;

// The Glitch Machine's panel: meters for the dry and glitch signals, the
// ring display, the step chances, the grain, pitch and filter knobs, the
// filter's response and the envelope. The four filter knobs follow the
// names of the filter's current type.
class GlitchMachineUI : public ColorShiftingComponent,
                        public juce::SettableTooltipClient,
                        public juce::ChangeListener,
                        public juce::AsyncUpdater
{
public:
    explicit GlitchMachineUI (GlitchProcessor* processor);
    ~GlitchMachineUI() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void handleAsyncUpdate() override;

    const juce::OwnedArray<QL_Slider>& getKnobs() const { return knobs; }
    StutterViewer& getViewer() { return viewer; }
    ChanceSequenceUI& getChanceEditor() { return chanceEditor; }
    FilterGraph& getFilterGraph() { return filterGraph; }
    ADSR_ControlUI& getEnvelopeEditor() { return envelopeEditor; }
    AudioLevelIndicator& getThruMeter() { return thruMeter; }
    AudioLevelIndicator& getGlitchMeter() { return glitchMeter; }

private:
    GlitchProcessor* processor;
    StutterViewer viewer;
    ChanceSequenceUI chanceEditor;
    AudioLevelIndicator thruMeter, glitchMeter;
    FilterGraph filterGraph;
    ADSR_ControlUI envelopeEditor;
    juce::OwnedArray<QL_Slider> knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlitchMachineUI)
};

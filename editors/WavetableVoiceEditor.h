#pragma once

#include "editors/WaveTableGraph.h"
#include "ui/ColorShiftingComponent.h"

#include <memory>

class KovaAP;
class QL_Slider;
class WavetableManager;

// The oscillator panel of the synth editor: the wavetable graph over the
// position knob and the five oscillator knobs. Repaints the graph when the
// synth or the wavetable store reports a change.
class WavetableVoiceEditor : public ColorShiftingComponent,
                             public juce::ChangeListener
{
public:
    // Without a store the module-wide one is used.
    explicit WavetableVoiceEditor (KovaAP& processor, std::shared_ptr<WavetableManager> store = {});
    ~WavetableVoiceEditor() override;

    WaveTableGraph& getGraph() { return *graph; }
    // The knob of a synth parameter, or null when it has none.
    QL_Slider* getKnob (int parameterIndex) const;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    // The width a small knob needs for its caption (and its body).
    int captionWidth (int parameterIndex) const;
    KovaAP& processor;
    std::shared_ptr<WavetableManager> store;
    std::unique_ptr<WaveTableGraph> graph;
    juce::OwnedArray<QL_Slider> knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavetableVoiceEditor)
};

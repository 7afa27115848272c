#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Slider.h"
#include "ui/WaveGeneratorGraph.h"

class InternalPlugin;
class WaveGenProcessor;

// The common part of the LFO effects' panels: one knob per parameter of the
// effect in list order (knob i is parameter i) and the LFO's waveform graph.
// Subclasses place what they show.
class LfoEffectPanel : public ColorShiftingComponent
{
public:
    LfoEffectPanel (InternalPlugin& effect, WaveGenProcessor& lfo);
    ~LfoEffectPanel() override;

    const juce::OwnedArray<QL_Slider>& getSliders() const { return sliders; }
    WaveGeneratorGraph& getGraph() { return *graph; }

protected:
    QL_Slider& slider (int index) { return *sliders[index]; }

    juce::WeakReference<InternalPlugin> processor;
    std::unique_ptr<WaveGeneratorGraph> graph;
    juce::OwnedArray<QL_Slider> sliders;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LfoEffectPanel)
};

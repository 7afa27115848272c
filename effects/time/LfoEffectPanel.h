#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Slider.h"
#include "ui/WaveGeneratorGraph.h"

class InternalPlugin;
class WaveGenProcessor;

// The common part of the LFO effects' panels: one knob per parameter of the
// effect in list order (knob i is parameter i) and the LFO's waveform graph,
// which dragging moves along two of the effect's parameters. Change messages
// of the effect and of its LFO refresh the knobs and the graph's wave menu
// asynchronously, and only while the panel is on screen. Subclasses place
// what they show.
class LfoEffectPanel : public ColorShiftingComponent,
                       private juce::ChangeListener,
                       private juce::AsyncUpdater
{
public:
    // `xParameter` and `yParameter` index the effect's parameter list: what
    // the graph's horizontal and vertical axes set.
    LfoEffectPanel (InternalPlugin& effect, WaveGenProcessor& lfo, int xParameter, int yParameter);
    ~LfoEffectPanel() override;

    const juce::OwnedArray<QL_Slider>& getSliders() const { return sliders; }
    WaveGeneratorGraph& getGraph() { return *graph; }

    // How many refreshes have run on screen (change messages seen off screen do nothing).
    int getRefreshCount() const { return refreshCount; }

protected:
    QL_Slider& slider (int index) { return *sliders[index]; }

    juce::WeakReference<InternalPlugin> processor;
    juce::WeakReference<InternalPlugin> lfoProcessor;
    std::unique_ptr<WaveGeneratorGraph> graph;
    juce::OwnedArray<QL_Slider> sliders;

private:
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void handleAsyncUpdate() override;

    int refreshCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LfoEffectPanel)
};

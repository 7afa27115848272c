#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/FilterGraph.h"
#include "ui/QL_Slider.h"

#include <memory>

class FlowFilterProcessor;

// The FlowFilter effect's panel: a knob per parameter beside the filter's
// response graph. Below 700 x 400 it shows the graph alone.
class FlowFilterUI : public ColorShiftingComponent,
                     public juce::ChangeListener,
                     public juce::AsyncUpdater
{
public:
    explicit FlowFilterUI (FlowFilterProcessor& processor);
    ~FlowFilterUI() override;

    FilterGraph& getGraph() { return *graph; }
    const juce::OwnedArray<QL_Slider>& getKnobs() const { return knobs; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    // The knobs of the filter take its descriptions as tooltips.
    void handleAsyncUpdate() override;

private:
    juce::WeakReference<InternalPlugin> processor;
    std::unique_ptr<FilterGraph> graph;
    juce::OwnedArray<QL_Slider> knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlowFilterUI)
};

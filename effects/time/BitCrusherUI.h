#pragma once

#include <memory>

#include "ui/ColorShiftingComponent.h"
#include "ui/FilterGraph.h"
#include "ui/Goniometer.h"
#include "ui/QL_Slider.h"
#include "ui/WaveGeneratorGraph.h"

class BitCrusherProcessor;

// The bit crusher's panel: a goniometer of the output, the noise switch,
// the filter's response and its LFO's waveform, and the knobs around them.
// Below its natural size only the goniometer shows.
class BitCrusherUI : public ColorShiftingComponent,
                     public juce::ChangeListener,
                     public juce::Button::Listener,
                     public juce::AsyncUpdater
{
public:
    explicit BitCrusherUI (BitCrusherProcessor* processor);
    ~BitCrusherUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void handleAsyncUpdate() override;

    const juce::OwnedArray<QL_Slider>& getKnobs() const { return knobs; }
    Goniometer& getGoniometer() { return goniometer; }
    FilterGraph& getFilterGraph() { return filterGraph; }
    WaveGeneratorGraph* getLfoGraph() { return lfoGraph.get(); }
    juce::DrawableButton& getNoiseButton() { return noiseButton; }

private:
    juce::WeakReference<InternalPlugin> processorRef;
    BitCrusherProcessor* processor;
    Goniometer goniometer;
    juce::DrawableButton noiseButton { "noise", juce::DrawableButton::ImageFitted };
    juce::OwnedArray<QL_Slider> knobs;
    FilterGraph filterGraph;
    std::unique_ptr<WaveGeneratorGraph> lfoGraph;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BitCrusherUI)
};

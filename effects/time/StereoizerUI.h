/*
 * Declares a component that owns its knobs and goniometer but holds the processor weakly, so
 * either side may be destroyed first.
 */
#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/Goniometer.h"
#include "ui/QL_Slider.h"

class StereoizerProcessor;

// The Stereoizer's panel: its four knobs in a row over a goniometer of its
// output.
class StereoizerUI : public ColorShiftingComponent,
                     public juce::ChangeListener
{
public:
    explicit StereoizerUI (StereoizerProcessor& stereoizer);
    ~StereoizerUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    // The index must lie within the list: outside it the array gives null, which must not be
    // dereferenced.
    QL_Slider& slider (int index) { return *sliders[index]; }
    Goniometer& getGoniometer() { return goniometer; }

private:
    juce::WeakReference<InternalPlugin> processor;
    Goniometer goniometer;
    juce::OwnedArray<QL_Slider> sliders;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StereoizerUI)
};

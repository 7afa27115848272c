#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Slider.h"

class GainProcessor;
class InternalPlugin;

// The Gain effect's panel: one knob per parameter, the first centred.
class GainUI : public ColorShiftingComponent
{
public:
    explicit GainUI (GainProcessor& processor);
    ~GainUI() override;

    void resized() override;

    InternalPlugin* getProcessor() const { return processor.get(); }
    const juce::OwnedArray<QL_Slider>& getSliders() const { return sliders; }

    // The knob style every effect panel uses.
    static constexpr int effectPanelStyle = 7;

private:
    juce::WeakReference<InternalPlugin> processor;
    juce::OwnedArray<QL_Slider> sliders;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainUI)
};

#pragma once

#include <memory>

#include "effects/dynamics/TransferCurve.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Button.h"
#include "ui/QL_Slider.h"

class SaffraProcessor;

// The Saffra's panel: the graphic equaliser's own editor, the limiter and
// filter switches, and the Q and mix knobs beside it.
class SaffraProcessorUI : public ColorShiftingComponent
{
public:
    explicit SaffraProcessorUI (SaffraProcessor* processor);
    ~SaffraProcessorUI() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    const juce::OwnedArray<QL_Slider>& getKnobs() const { return knobs; }
    QL_Button& getLimiterButton() { return limiterButton; }
    QL_Button& getFilterButton() { return filterButton; }
    juce::Component& getEqualiserEditor() { return *equaliserEditor; }

private:
    QL_Button limiterButton, filterButton;
    juce::OwnedArray<QL_Slider> knobs;
    // Made with the compressor it shows; never laid out, as that compressor is not in the path.
    std::unique_ptr<TransferCurve> transferCurve;
    std::unique_ptr<juce::Component> equaliserEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaffraProcessorUI)
};

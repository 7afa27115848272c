#pragma once

#include "effects/dynamics/FFTScope.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Slider.h"

class MultiBandEQProcessor;

// The four-band equaliser's panel: the output spectrum above a row of the
// four band gain knobs.
class MultiBandEQ_UI : public ColorShiftingComponent,
                       private juce::Timer
{
public:
    explicit MultiBandEQ_UI (MultiBandEQProcessor& processor);
    ~MultiBandEQ_UI() override;

    void resized() override;

    const juce::OwnedArray<QL_Slider>& getKnobs() const { return knobs; }
    FFTScope& getScope() { return scope; }

private:
    void timerCallback() override { repaint(); }

    juce::OwnedArray<QL_Slider> knobs;
    FFTScope scope;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiBandEQ_UI)
};

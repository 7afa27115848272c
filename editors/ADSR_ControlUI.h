#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Slider.h"

class ADSRMod;

// A compact envelope panel that effects embed: the envelope's graph above
// the "A", "D", "S" and "R" knobs. (The graph itself is drawn by the
// envelope editors' graph; until that exists the area stays empty.)
class ADSR_ControlUI : public ColorShiftingComponent,
                       public juce::ChangeListener
{
public:
    explicit ADSR_ControlUI (ADSRMod& envelope);
    ~ADSR_ControlUI() override;

    void resized() override;
    // From the envelope: "D" and "S" only while it has a decay stage.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    const juce::OwnedArray<QL_Slider>& getKnobs() const { return knobs; }
    juce::Rectangle<int> getGraphArea() const { return graphArea; }

private:
    ADSRMod& envelope;
    juce::OwnedArray<QL_Slider> knobs;
    juce::Rectangle<int> graphArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSR_ControlUI)
};

/*
 * Declares a panel that joins a step chance editor and a set of knobs, all working on one
 * processor.
 */
#pragma once

#include "effects/time/ChanceSequenceUI.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Slider.h"

class GaterProcessor;

// The Chance Gate's panel: the step chances above the Attack and Release knobs.
class GaterMachineUI : public ColorShiftingComponent,
                       public juce::SettableTooltipClient
{
public:
    // The processor must not be null: the constructor takes the address of its sequence and reads
    // its parameters at once.
    explicit GaterMachineUI (GaterProcessor* processor);
    ~GaterMachineUI() override;

    void resized() override;

    ChanceSequenceUI& getChanceEditor() { return chanceEditor; }
    const juce::OwnedArray<QL_Slider>& getKnobs() const { return knobs; }

private:
    ChanceSequenceUI chanceEditor;
    juce::OwnedArray<QL_Slider> knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GaterMachineUI)
};

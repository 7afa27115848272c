#pragma once

#include "ui/ColorShiftingComponent.h"

class KovaAP;
class QL_Slider;

// The synth's editor panel. For now it lays out one knob for each of the
// synth's parameters in a plain grid; the frame around it is the full one.
class KovaUI : public ColorShiftingComponent
{
public:
    explicit KovaUI (KovaAP& processor);
    ~KovaUI() override;

    KovaAP& getProcessor() const { return processor; }
    const juce::OwnedArray<QL_Slider>& getKnobs() const { return knobs; }

    void paint (juce::Graphics& g) override;
    void resized() override;

    static constexpr int knobSize = 64, knobsPerRow = 14;

private:
    KovaAP& processor;
    juce::OwnedArray<QL_Slider> knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KovaUI)
};

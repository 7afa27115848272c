#pragma once

#include "ui/ColorShiftingComponent.h"

class KovaAP;

// A plain developer panel for the synth: every two seconds it writes a few
// live figures (table name, voices, notes, scope queue) into its picture.
class SynthDebugUI : public ColorShiftingComponent,
                     private juce::Timer
{
public:
    explicit SynthDebugUI (KovaAP& processor);
    ~SynthDebugUI() override;

    // The lines the panel shows now.
    juce::StringArray describe() const;

    void paint (juce::Graphics& g) override;

    static constexpr int refreshMs = 2000;

private:
    void timerCallback() override;
    void drawFigures();

    KovaAP& processor;
    juce::Image image;
    juce::Graphics imageGraphics;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SynthDebugUI)
};

#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Slider.h"

class InternalPlugin;
class Vocoder;

// The vocoder's panel: one knob per parameter, in list order.
class VocoderUI : public ColorShiftingComponent,
                  public juce::ChangeListener
{
public:
    explicit VocoderUI (Vocoder* processor);
    ~VocoderUI() override;

    void resized() override;
    // A parameter changed: the knobs are laid out again while on screen.
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    const juce::OwnedArray<QL_Slider>& getKnobs() const { return knobs; }

private:
    juce::WeakReference<InternalPlugin> processorRef;
    Vocoder* processor;
    juce::OwnedArray<QL_Slider> knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VocoderUI)
};

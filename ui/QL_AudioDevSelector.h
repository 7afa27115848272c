#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

// JUCE's device selector in the program's colours: whatever colours are set
// on it pass on to its controls and their parts.
class QL_AudioDevSelector : public juce::AudioDeviceSelectorComponent
{
public:
    using juce::AudioDeviceSelectorComponent::AudioDeviceSelectorComponent;

    void colourChanged() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QL_AudioDevSelector)
};

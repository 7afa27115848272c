#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class MidiParam;

// What a host sees of one MidiParam. JUCE's processor owns and deletes the
// parameters it hosts, while the program's parameters are members of their
// processors, voices and effects; this small forwarder is the object JUCE
// owns, so neither side deletes the other's. It reads as a default parameter
// once its MidiParam is gone.
class HostParameter : public juce::RangedAudioParameter
{
public:
    explicit HostParameter (MidiParam& target);
    ~HostParameter() override;

    MidiParam* getTarget() const;

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    juce::String getName (int maximumLength) const override;
    juce::String getLabel() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    bool isBoolean() const override;
    juce::String getText (float normalisedValue, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;
    bool isOrientationInverted() const override;
    bool isAutomatable() const override;
    bool isMetaParameter() const override;
    juce::String getCurrentValueAsText() const override;
    const juce::NormalisableRange<float>& getNormalisableRange() const override;

private:
    juce::WeakReference<MidiParam> target;
    juce::NormalisableRange<float> fallbackRange;
};

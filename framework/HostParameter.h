#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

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

    // Set when the value moved (the host set it, or the program told the
    // host): the processor then tells the host about the other parameters
    // that front the same value.
    void markValueMoved() { valueMoved.store (true); }
    bool takeValueMoved() { return valueMoved.exchange (false); }
    // A host's "default" is the value a new instance holds: the processor
    // takes it once construction is complete.
    void captureDefault();
    // When the host last set a value, on one clock for all parameters (0:
    // never), so that of two faces of one value the later move is known.
    juce::uint64 getLastHostMove() const { return lastHostMove.load(); }
    float getLastHostValue() const { return lastHostValue.load(); }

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
    float capturedDefault = -1.0f;
    std::atomic<bool> valueMoved { false };
    std::atomic<juce::uint64> lastHostMove { 0 };
    std::atomic<float> lastHostValue { 0.0f };
};

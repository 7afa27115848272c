#pragma once

#include "framework/AudioSourceInfo.h"
#include "framework/AutoMod.h"

#include <typeinfo>

// Turns an audio signal of its processor (the input, the sidechain or another
// source the processor offers) into an audio-rate control signal (kind 8):
// optionally logarithmic, rectified, skewed, stepped to the tempo and
// smoothed. It bypasses the block modulation sum: processAudioBlock adds its
// samples straight into the audio-rate inputs of the linked parameters.
class AudioMod final : public AutoMod
{
public:
    static constexpr int outputSize = 8192;

    // The follower's running values, kept in the modulator or by a caller.
    struct FollowerState
    {
        float smoothedValue = 0.0f;
        float holdCounter = 0.0f;
        float heldValue = 0.0f;
        std::vector<float> output = std::vector<float> ((size_t) outputSize, 0.0f);
    };

    AudioMod();

    void loadState (const juce::ValueTree& tree) override;
    void saveState (juce::ValueTree& tree) const override;

    // Audio thread. Any block length: the output array is filled in turns of
    // at most its size, and the parameters' inputs up to their capacity.
    void processAudioBlock (const juce::AudioBuffer<float>& buffer, double sampleRate, double bpm,
                            const float* inputSamples = nullptr, FollowerState* external = nullptr);

    // Takes a copy of the processor's sources; the selected index is limited
    // to the last entry.
    void setSources (const juce::Array<AudioSourceInfo>& newSources);
    const juce::Array<AudioSourceInfo>& getSources() const { return sources; }
    int getSourceIndex() const { return sourceIndex.load(); }
    void setSourceIndex (int index);

    // The last block's output, the first min(block, outputSize) samples of its last turn.
    const std::vector<float>& getOutput() const { return follower.output; }

    std::atomic<float> peak { 0.0f }, rangeLow { 0.0f }, rangeHigh { 0.0f };
    std::atomic<bool> updated { false };

    MidiParam& getDepthParam()   { return *depth; }
    MidiParam& getSkewParam()    { return *skew; }
    MidiParam& getShapeParam()   { return *shape; }
    MidiParam& getSpeedParam()   { return *speed; }
    MidiParam& getStepParam()    { return *step; }
    MidiParam& getLogModeParam() { return *logMode; }

private:
    // Chosen in the editor while the audio thread reads it.
    std::atomic<int> sourceIndex { 0 };
    std::unique_ptr<MidiParam> depth, skew, shape, speed, step, logMode;
    juce::Array<AudioSourceInfo> sources;
    FollowerState follower;
};

// The modulator as an audio modulator, or nullptr. The class has no
// subclasses, so comparing the type gives what a cast would, without the
// cast's search through the hierarchy for every modulator of every block.
inline AudioMod* asAudioMod (AutoMod* modulator) noexcept
{
    return modulator != nullptr && typeid (*modulator) == typeid (AudioMod) ? static_cast<AudioMod*> (modulator) : nullptr;
}

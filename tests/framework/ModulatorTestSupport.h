#pragma once

#include "framework/AutoMod.h"
#include "framework/MidiParam.h"
#include "services/MySharedData.h"

#include <vector>

namespace kova::test
{
// Sets the shared working sample rate and the shared play head's tempo, time
// signature and position for one test; 4/4, 120 BPM at 0 and no prepared rate
// come back when it ends.
class SharedTiming
{
public:
    explicit SharedTiming (float sampleRate, double bpm = 120.0, int numerator = 4, double ppq = 0.0)
        : shared (getSharedData()), previousRate (shared->preparedSampleRate)
    {
        shared->preparedSampleRate = sampleRate;
        set (bpm, numerator, ppq);
    }

    ~SharedTiming()
    {
        shared->preparedSampleRate = previousRate;
        set (120.0, 4, 0.0);
    }

    void set (double bpm, int numerator, double ppq)
    {
        host.info.setBpm (bpm);
        host.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, 4 });
        host.info.setPpqPosition (ppq);
        shared->playHead.updateFromPlugin (&host);
    }

    void setPosition (double ppq)
    {
        const auto now = shared->playHead.getPosition();
        set (now->getBpm().orFallback (120.0), now->getTimeSignature()->numerator, ppq);
    }

    std::shared_ptr<MySharedData> shared;

private:
    struct Host : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    };

    Host host;
    float previousRate;
};

// Runs one block of a modulator on a state and returns the block's values.
inline std::vector<float> runBlock (AutoMod& modulator, AutoMod::ModState& state, int numSamples, float inputLevel)
{
    state.inputLevel = inputLevel;
    state.blockLength = numSamples;
    modulator.process (state);
    return state.values;
}

// A state registered with the modulator, as a processor's list would make it.
inline AutoMod::ModState::Ptr makeConsumer (AutoMod& modulator)
{
    AutoMod::ModState::Ptr state (new AutoMod::ModState());
    modulator.addModState (state.get());
    return state;
}
} // namespace kova::test

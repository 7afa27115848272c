#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <limits>
#include <optional>
#include <atomic>
#include <memory>

#include "framework/LevelWindow.h"
#include "framework/LockFreeQueue.h"
#include "framework/MidiParam.h"

class MySharedData;

// Gain, balance, mute and solo for the first two channels of a block, with
// level readings for meters and a decimated copy of the signal for scopes.
// Every processor has one at its input ("in") and one at its output ("out").
class ChannelNode
{
public:
    explicit ChannelNode (const juce::String& name);
    ~ChannelNode();

    // Sizes the level windows for the working sample rate (once levels were
    // asked for), off the audio thread; process then never allocates.
    void prepare();
    // Audio thread. Any block length; nothing allocates once prepared.
    void process (juce::AudioBuffer<float>& buffer);
    // Whether process would leave a cleared stereo block of any length, and
    // the node, as they are: silence nobody meters, under the settings its
    // gains came to rest at. Audio thread.
    bool restsThroughSilence() const;
    // Whether the last process left every sample as it found it (a gain of
    // exactly 1 on both channels, or a cleared block). Audio thread.
    bool leftSamplesAlone() const { return samplesLeftAlone; }
    // What the gain of both channels heads for over a chunk, read from the
    // parameters once: the steady target of each channel and the
    // volume's per-sample output (null without one).
    struct GainTargets
    {
        std::array<float, 2> target {};
        const float* perSample = nullptr;
        int perSampleCapacity = 0;
        // The settings they come from, as read.
        float mute = 0.0f, pan = 0.0f, volume = 0.0f;
    };
    GainTargets computeGainTargets();
    // The gain of one channel over a chunk (at most gainBufferSize samples):
    // a gain that holds steady is returned and the buffer left alone, any
    // other fills the gain buffer.
    std::optional<float> computeGain (int channel, int numSamples, float sampleRate, const GainTargets& targets);
    std::optional<float> computeGain (int channel, int numSamples, float sampleRate)
    {
        return computeGain (channel, numSamples, sampleRate, computeGainTargets());
    }
    const float* getGainBuffer() const { return gainBuffer.data(); }

    // 0 or 1 for one channel, -1 for the mean of both; starts level tracking.
    // Not the audio thread: the first request sizes the level windows. The
    // readings are the ones the audio thread published after its last block.
    float getRmsLevel (int channel);
    float getPeakLevel (int channel);

    // Message thread. Made on first request, then kept for the node's life.
    LockFreeQueue::Ptr getScopeQueue (int channel);
    void setScopeInterval (int samples) { scopePeriod.store (juce::jmax (1, samples)); }
    int getScopeInterval() const { return scopePeriod.load(); }

    void loadState (juce::ValueTree tree);
    void saveState (juce::ValueTree tree) const;
    // MIDI learn of Volume, Pan, Mute and Solo.
    void handleMidi (const juce::MidiBuffer& midi);

    const juce::String& getName() const { return name; }
    juce::String ownerName;

    MidiParam volume, pan, mute, solo;

    static constexpr int gainBufferSize = 8192;

private:
    void processChunk (juce::AudioBuffer<float>& buffer, int start, int numSamples, float rate);
    float readLevel (int channel, const std::array<std::atomic<float>, 2>& readings);
    void sizeLevelWindows();

    std::shared_ptr<MySharedData> sharedData;
    // Only the audio thread and prepare (never during processing) touch the
    // windows once tracking started; meters read the published values.
    std::array<LevelWindow, 2> levelWindows;
    std::array<std::atomic<float>, 2> publishedRms {}, publishedPeak {};
    std::array<LockFreeQueue::Ptr, 2> scopeQueueOwners;
    std::array<std::atomic<LockFreeQueue*>, 2> scopeQueues {};
    int scopeCounter = 0;
    std::atomic<int> scopePeriod { 1024 };
    std::array<float, 2> gainFollower { 1.0f, 1.0f };
    // The settings of the last chunk whose two gains held steady: a cleared
    // block that nobody meters, under the same settings, changes nothing.
    bool gainsRest = false;
    bool samplesLeftAlone = true;
    float restingMute = 0.0f, restingPan = 0.0f, restingVolume = 0.0f;
    // The volume computeGain last converted and its gain (NaN: none yet).
    float lastVolumeDb = std::numeric_limits<float>::quiet_NaN(), lastVolumeGain = 0.0f;
    std::atomic<bool> levelsRequested { false };
    juce::String name;

    // Scratch, filled before each use: left unwritten when the node is made,
    // as most nodes never run a changing gain.
    std::array<float, gainBufferSize> gainBuffer;

    JUCE_DECLARE_NON_COPYABLE (ChannelNode)
};

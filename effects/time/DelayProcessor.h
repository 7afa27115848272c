#pragma once

#include "effects/time/DelayTap.h"
#include "effects/time/TransportContinuity.h"

// The "Delay" effect (type 4): two taps whose times follow the tempo in
// measures, each with its own ring, feedback, pan, Offset and a band-pass
// filter on its output, summed on top of the dry signal.
class DelayProcessor : public InternalPlugin
{
public:
    DelayProcessor();
    ~DelayProcessor() override;

    static constexpr int type = 4;
    static constexpr int numTaps = 2;
    // Both tap filters in one pass where they can (the same output); tests
    // turn it off to compare with one filter after the other.
    bool tapFiltersTogether = true;
    // The block's passes over the same samples in one where they can (the
    // input guard with the ring writes, each tap's echo read with its
    // repeats, both taps' outputs); tests turn it off to compare.
    bool fusedPasses = true;
    // Seconds of history each tap's ring holds.
    static constexpr double ringSeconds = 10.0;
    // The input is held within +-this (+60 dB over full scale) before it enters the rings.
    static constexpr float inputLimit = 1000.0f;

    const juce::String getName() const override { return "Delay"; }
    double getTailLengthSeconds() const override { return ringSeconds; }
    juce::AudioProcessorEditor* createEditor() override;
    juce::Component* createInternalEditor() override;
    void setPlayHead (juce::AudioPlayHead* head) override;
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void readExtraState (juce::ValueTree tree) override;
    void writeExtraState (juce::ValueTree tree) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    DelayTap& getTap (int index) { return taps[index]; }
    const DelayTap& getTap (int index) const { return taps[index]; }

    // Gives the four filter knobs of both taps the names, units and ranges
    // of their filter's current mode.
    void refreshFilterKnobs();

    MidiParam enabledFront { "intPlugEnabled", enabledParam };
    MidiParam wet { "Wet", { 0.0f, 1.0f } };
    MidiParam dry { "Dry", { 0.0f, 1.0f } };

private:
    void updateDelayTimes();
    // The length in milliseconds; a length in measures reads the tempo and
    // metre of the shared play head into `measure` the first time one asks.
    struct Measure { bool read = false; double tempo = 120.0; int beats = 4; };
    double toMilliseconds (const MidiParam& length, Measure& measure) const;
    // A tap's block in three steps: its ring (read, crossfade, feedback;
    // false when the tap is too quiet to run), its filter, its output.
    // `bounded`: every sample read is finite and within ±loudestEffectInput.
    bool readTap (DelayTap& tap, float level, int n, bool& bounded);
    void filterTap (DelayTap& tap);
    void addTapOutput (DelayTap& tap, juce::AudioBuffer<float>& buffer, float wetGain, float level, int n);
    // Both running taps' outputs in one pass, where each would add at a
    // steady gain; false (nothing done) otherwise.
    bool addTapsTogether (juce::AudioBuffer<float>& buffer, float wetGain, const float* levels, int n);
    void setUpLevel (MidiParam& level, float defaultNormalised);

    DelayTap taps[numTaps] { DelayTap (1), DelayTap (2) };
    float previousDryGain = 0.0f;
    // Whether a block follows on from the previous one, by the transport's
    // time: after a break the taps start silent.
    TransportContinuity continuity;
    // What each tap filter's frame gets as the block's MIDI; sized at prepare.
    juce::MidiBuffer filterMidi;
};

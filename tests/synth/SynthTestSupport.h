#pragma once

#include "dsp/WavetableManager.h"
#include "synth/KovaVoice.h"
#include "synth/VoiceHost.h"
#include "support/TestProcessor.h"

#include <cmath>
#include <vector>

namespace kova::test
{
// The least synth: a processor that lends its voices its modulator lists and
// plays one fixed table.
class TestSynthHost : public PassThroughProcessor,
                      public VoiceHost
{
public:
    TestSynthHost() : table (WavetableManager::getInstance()->getDefaultWavetable()) {}
    ~TestSynthHost() override { shutDown(); }

    const juce::String getName() const override { return "TestSynth"; }
    WavetableGrid::Ptr getVoiceWavetable() override { return table; }
    KovaVoice* getCurrentVoice() override { return current.get(); }
    void setCurrentVoice (KovaVoice* voice) override { current = voice; }

    WavetableGrid::Ptr table;
    juce::WeakReference<KovaVoice> current;
};

// A voice a test can hand notes to without a synthesiser.
class TestVoice : public KovaVoice
{
public:
    void start (int noteNumber, float velocity = 1.0f, float timbre = 0.5f)
    {
        currentlyPlayingNote = juce::MPENote (1, noteNumber, juce::MPEValue::fromUnsignedFloat (velocity),
                                              juce::MPEValue::centreValue(), juce::MPEValue::centreValue(),
                                              juce::MPEValue::fromUnsignedFloat (timbre), juce::MPENote::keyDown);
        noteStarted();
    }

    void stop (bool allowTailOff)
    {
        currentlyPlayingNote.keyState = juce::MPENote::off;
        noteStopped (allowTailOff);
    }

    void setTimbre (float timbre)
    {
        currentlyPlayingNote.timbre = juce::MPEValue::fromUnsignedFloat (timbre);
        noteTimbreChanged();
    }

    // Renders n samples into a fresh stereo buffer.
    juce::AudioBuffer<float> render (int numSamples)
    {
        juce::AudioBuffer<float> out (2, numSamples);
        out.clear();
        renderNextBlock (out, 0, numSamples);
        return out;
    }
};

inline float rms (const float* samples, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += (double) samples[i] * samples[i];
    return n > 0 ? (float) std::sqrt (sum / n) : 0.0f;
}

// The frequency of a steady tone from its rising zero crossings, each
// placed between its two samples.
inline double measureFrequency (const std::vector<float>& samples, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
        {
            const double t = (double) (i - 1) + samples[i - 1] / (double) (samples[i - 1] - samples[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * sampleRate / (last - first) : 0.0;
}
} // namespace kova::test

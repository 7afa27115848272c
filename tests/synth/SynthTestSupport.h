#pragma once

#include "dsp/WavetableManager.h"
#include "synth/KovaVoice.h"
#include "synth/VoiceHost.h"
#include "support/TestProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <initializer_list>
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

// Plays host blocks through a processor and appends its left channel to
// `left`; the events go into the first block, at its start.
inline void renderLeft (juce::AudioProcessor& processor, std::vector<float>& left, int numBlocks, int blockSize,
                        std::initializer_list<juce::MidiMessage> events = {})
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (const auto& event : events)
        midi.addEvent (event, 0);
    for (int block = 0; block < numBlocks; ++block)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
        midi.clear();
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }
}

// The frequency of one tone of any timbre in samples [begin, end): the lag of
// its strongest self-similarity among the periods of maxHz … minHz (keep the
// span within an octave so no harmonic can win), refined between lags.
inline double measurePitch (const std::vector<float>& samples, size_t begin, size_t end, double sampleRate,
                            double minHz, double maxHz)
{
    const int shortest = (int) std::floor (sampleRate / maxHz), longest = (int) std::ceil (sampleRate / minHz);
    if (end > samples.size() || end < begin + (size_t) longest + 2)
        return 0.0;
    const size_t length = end - begin - (size_t) longest - 1;
    auto correlation = [&] (int lag)
    {
        double sum = 0.0;
        for (size_t i = begin; i < begin + length; ++i)
            sum += (double) samples[i] * samples[i + (size_t) lag];
        return sum;
    };
    int best = shortest;
    double bestValue = correlation (best);
    for (int lag = shortest + 1; lag <= longest; ++lag)
        if (const double value = correlation (lag); value > bestValue)
        {
            best = lag;
            bestValue = value;
        }
    const double a = correlation (best - 1), c = correlation (best + 1);
    const double curvature = a - 2.0 * bestValue + c;
    const double period = best + (curvature < 0.0 ? 0.5 * (a - c) / curvature : 0.0);
    return sampleRate / period;
}

// The strongest frequency between loHz and hiHz in the last 2^order samples
// (Hann-windowed), refined on the log magnitudes of the neighbouring bins.
inline double peakFrequency (const std::vector<float>& samples, double sampleRate, double loHz, double hiHz,
                             int order = 15)
{
    const int size = 1 << order;
    if ((int) samples.size() < size)
        return 0.0;
    std::vector<float> spectrum (2 * (size_t) size, 0.0f);
    const size_t start = samples.size() - (size_t) size;
    for (int i = 0; i < size; ++i)
        spectrum[(size_t) i] = samples[start + (size_t) i]
                             * 0.5f * (1.0f - std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) size));
    juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (spectrum.data());

    const int first = juce::jmax (1, (int) std::ceil (loHz * size / sampleRate));
    const int last = juce::jmin (size / 2 - 2, (int) std::floor (hiHz * size / sampleRate));
    int best = first;
    for (int k = first + 1; k <= last; ++k)
        if (spectrum[(size_t) k] > spectrum[(size_t) best])
            best = k;
    const double floor = 1.0e-12;
    const double a = std::log (spectrum[(size_t) best - 1] + floor), b = std::log (spectrum[(size_t) best] + floor),
                 c = std::log (spectrum[(size_t) best + 1] + floor);
    const double curvature = a - 2.0 * b + c;
    const double bin = best + (curvature < 0.0 ? 0.5 * (a - c) / curvature : 0.0);
    return bin * sampleRate / size;
}

// The amplitude of the component at `hz` in samples [begin, begin + count):
// one Hann-windowed DFT bin at exactly that frequency, scaled so that a steady
// sine of amplitude A reads A.
inline double toneAmplitude (const std::vector<float>& samples, size_t begin, size_t count, double sampleRate, double hz)
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    const double step = twoPi * hz / sampleRate;
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (size_t i = 0; i < count && begin + i < samples.size(); ++i)
    {
        const double window = 0.5 * (1.0 - std::cos (twoPi * (double) i / (double) count));
        const double x = samples[begin + i] * window;
        re += x * std::cos (step * (double) i);
        im -= x * std::sin (step * (double) i);
        windowSum += window;
    }
    return windowSum > 0.0 ? 2.0 * std::sqrt (re * re + im * im) / windowSum : 0.0;
}

// Semitones from a frequency, on the MIDI note scale (A4 = 69 = 440 Hz).
inline double noteOf (double hz)
{
    return 69.0 + 12.0 * std::log2 (hz / 440.0);
}
} // namespace kova::test

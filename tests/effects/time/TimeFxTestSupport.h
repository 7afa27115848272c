#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace kova::test::timefx
{
// A host clock the test moves by hand.
struct ManualHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

inline juce::AudioBuffer<float> sineBlock (double hz, double rate, int start, int n, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, (float) std::sin (juce::MathConstants<double>::twoPi * hz * (start + i) / rate));
    return b;
}

// Cycles per second of a signal, from its upward zero crossings
// (interpolated) between the first and the last one.
inline double frequencyOf (const std::vector<float>& x, double rate, float centre = 0.0f)
{
    std::vector<double> ups;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < centre && x[i] >= centre)
            ups.push_back ((double) (i - 1) + (centre - x[i - 1]) / (x[i] - x[i - 1]));
    if (ups.size() < 2)
        return 0.0;
    return (double) (ups.size() - 1) / ((ups.back() - ups.front()) / rate);
}

inline bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}
} // namespace kova::test::timefx

namespace kova::test::timefx
{
// Feeds `source(i)` (sample index from 0) through the effect in blocks and
// returns both channels of what comes out.
template <typename Effect, typename Source>
std::vector<std::vector<float>> runEffect (Effect& effect, int total, int blockSize, Source&& source, int channels = 2)
{
    std::vector<std::vector<float>> out ((size_t) channels);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += blockSize)
    {
        juce::AudioBuffer<float> buffer (channels, blockSize);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, source (start + i));
        effect.processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < blockSize; ++i)
                out[(size_t) c].push_back (buffer.getSample (c, i));
    }
    return out;
}

// Frequency of a slow modulation: the crossings of a signal through its own mean.
inline double modulationRate (const std::vector<double>& values, double valuesPerSecond)
{
    double mean = 0.0;
    for (double v : values)
        mean += v;
    mean /= (double) values.size();
    std::vector<float> centred;
    for (double v : values)
        centred.push_back ((float) (v - mean));
    return frequencyOf (centred, valuesPerSecond);
}

// Runs two fresh effects over the same noise (with NaN, infinity and huge
// samples in it), one given a MIDI message with every block so that its
// nested filters take their full frame, the other none so that they take
// the short path; answers the first place their outputs' bits differ, or an
// empty text, and sets `peak` to the output's peak over its second half.
// `setUp` sets an effect up before it is prepared.
template <typename Effect, typename SetUp>
std::string firstDifferenceWithAndWithoutMidi (double rate, int blockSize, int total, SetUp&& setUp, float& peak)
{
    peak = 0.0f;
    Effect plain, withMidi;
    for (auto* effect : { &plain, &withMidi })
    {
        setUp (*effect);
        effect->prepareToPlay (rate, blockSize);
    }
    juce::Random random (blockSize);
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 1.0e30f };
    juce::AudioBuffer<float> a (2, blockSize), b (2, blockSize);
    for (int start = 0; start < total; start += blockSize)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                a.setSample (c, i, random.nextInt (997) == 0 ? hostile[random.nextInt (4)]
                                                             : 0.5f * (random.nextFloat() * 2.0f - 1.0f));
        b.makeCopyOf (a, true);
        juce::MidiBuffer none, some;
        some.addEvent (juce::MidiMessage::channelPressureChange (1, 3), 0);
        plain.processBlock (a, none);
        withMidi.processBlock (b, some);
        if (start >= total / 2)
            peak = juce::jmax (peak, a.getMagnitude (0, blockSize), a.getMagnitude (1, blockSize));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const float x = a.getSample (c, i), y = b.getSample (c, i);
                if (std::memcmp (&x, &y, sizeof (float)) != 0)
                    return "rate " + std::to_string (rate) + ", block " + std::to_string (blockSize) + ", sample "
                         + std::to_string (start + i) + ", channel " + std::to_string (c) + ": " + std::to_string (x)
                         + " vs " + std::to_string (y);
            }
    }
    return {};
}
} // namespace kova::test::timefx

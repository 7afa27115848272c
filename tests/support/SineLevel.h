#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace kova::test
{
// A steady sine (amplitude 0.1, on both channels) through a prepared
// processor for `seconds`: the level of output channel `channel` over the
// last quarter, relative to the input, in dB (-300 for silence).
inline double sineLevelDb (juce::AudioProcessor& processor, double rate, int blockSize, double frequency,
                           int channel = 0, double seconds = 0.4)
{
    juce::AudioBuffer<float> buffer (juce::jmax (2, processor.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    const int blocks = juce::jmax (4, (int) (seconds * rate / blockSize));
    double phase = 0.0, in = 0.0, out = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        const bool measured = b >= blocks * 3 / 4;
        for (int i = 0; i < blockSize; ++i)
        {
            const float x = 0.1f * (float) std::sin (phase);
            phase += juce::MathConstants<double>::twoPi * frequency / rate;
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, x);
            in += measured ? (double) x * x : 0.0;
        }
        processor.processBlock (buffer, midi);
        for (int i = 0; measured && i < blockSize; ++i)
            out += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);
    }
    return out > 0.0 ? 10.0 * std::log10 (out / in) : -300.0;
}
} // namespace kova::test

#include <gtest/gtest.h>

#include "effects/time/ModulatedDelay.h"

#include <cmath>
#include <vector>

namespace
{
// The swept delay without its filter, written the plain way: the ring, the
// read position's steps from the gliding amount and the wave, and a linear
// read per sample and channel. The delay line, however it batches its steps
// or reads, must give these bits.
struct PlainSweptDelay
{
    explicit PlainSweptDelay (int length) : rings { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) } {}

    static double wrapped (double p, double length)
    {
        if (p >= 0.0 && p < length)
            return p;
        if (p >= length && p < 2.0 * length)
            return p - length;
        return std::fmod (p, length);
    }

    void process (const juce::AudioBuffer<float>& input, const float* wave, float amount, juce::AudioBuffer<float>& output)
    {
        const int n = input.getNumSamples();
        const int length = (int) rings[0].size();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                rings[c][(size_t) (((int) writePosition + i) % length)] = input.getSample (c, i);

        double previous = readPosition;
        double p = readPosition < 0.0 ? readPosition + length : readPosition;
        for (int i = 0; i < n; ++i)
        {
            const double a = lastAmount + (double) i / (double) n * (double) (amount - lastAmount);
            const double target = writePosition + (double) i - a + (double) wave[i] * a;
            const auto speed = (float) (target - previous);
            previous = target;

            const double whole = std::floor (p);
            const auto k = (long long) whole;
            const auto lo = (size_t) (((k % length) + length) % length), hi = (size_t) ((((k + 1) % length) + length) % length);
            const auto fraction = (float) (p - whole);
            for (int c = 0; c < 2; ++c)
                output.setSample (c, i, rings[c][lo] + (rings[c][hi] - rings[c][lo]) * fraction);
            p = wrapped (p + speed, (double) length);
        }
        // Both positions move back a lap together once the write position passes the end.
        const double lap = writePosition + n >= length ? (double) length : 0.0;
        writePosition = writePosition + n - lap;
        readPosition = previous - lap;
        lastAmount = amount;
    }

    std::vector<float> rings[2];
    double writePosition = 0.0, readPosition = 0.0;
    float lastAmount = 0.0f;
};
} // namespace

TEST (ModulatedDelayTest, WithoutTheFilterEveryBlockGivesTheBitsOfThePlainPerSampleRead)
{
    // Rates and sweeps as a vibrato meets them; the amount glides between
    // some blocks and holds in others, and a block may outrun the ring.
    struct Case { double rate; int block; double waveHz; float amountMs, laterAmountMs; int ringMs; };
    const Case cases[] = { { 44100.0, 32, 2.0, 25.0f, 25.0f, 2000 }, { 48000.0, 33, 7.5, 40.0f, 5.0f, 2000 },
                           { 96000.0, 257, 0.3, 10.0f, 40.0f, 2000 }, { 48000.0, 1000, 12.0, 0.0f, 30.0f, 2000 },
                           { 44100.0, 4097, 4.0, 35.0f, 35.0f, 2000 }, { 96000.0, 8192, 1.0, 20.0f, 2.0f, 2000 },
                           { 48000.0, 8192, 3.0, 40.0f, 40.0f, 120 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, block " + juce::String (c.block) + ", ring " + juce::String (c.ringMs) + " ms");
        const int ringLength = (int) (c.ringMs * c.rate / 1000.0);
        ModulatedDelay line;
        line.prepare (c.block, ringLength, false);
        PlainSweptDelay plain (ringLength);

        juce::Random random (3);
        std::vector<float> wave ((size_t) c.block);
        juce::AudioBuffer<float> input (2, c.block), output (2, c.block), expected (2, c.block);
        const int blocks = std::max (8, (int) (1.5 * c.rate) / c.block);
        for (int b = 0; b < blocks; ++b)
        {
            // The amount holds for the first half, glides once, then holds again.
            const float ms = b < blocks / 2 ? c.amountMs : c.laterAmountMs;
            const auto amount = (float) (ms * c.rate / 1000.0);
            for (int i = 0; i < c.block; ++i)
            {
                const double t = (double) (b * c.block + i) / c.rate;
                wave[(size_t) i] = (float) std::sin (juce::MathConstants<double>::twoPi * c.waveHz * t);
                for (int ch = 0; ch < 2; ++ch)
                    input.setSample (ch, i, random.nextFloat() - 0.5f);
            }
            line.process (input, wave.data(), amount, output);
            plain.process (input, wave.data(), amount, expected);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                    ASSERT_EQ (output.getSample (ch, i), expected.getSample (ch, i)) << "block " << b << ", channel " << ch << ", sample " << i;
        }
        EXPECT_DOUBLE_EQ (line.getWritePosition(), plain.writePosition);
        EXPECT_DOUBLE_EQ (line.getReadPosition(), plain.readPosition);
    }
}

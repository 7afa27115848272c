#include <gtest/gtest.h>

#include "effects/time/ModulatedDelay.h"

#include <algorithm>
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

// A run of blocks through a swept delay: the amount holds for the first half,
// glides once, then holds again.
struct SweepCase
{
    double rate; int block; double waveHz; float amountMs, laterAmountMs; int ringMs;

    int ringLength() const { return (int) (ringMs * rate / 1000.0); }
    int blocks() const { return std::max (8, (int) (1.5 * rate) / block); }
    juce::String name() const { return juce::String (rate) + " Hz, block " + juce::String (block) + ", ring " + juce::String (ringMs) + " ms"; }

    // Block b's wave (a sine) and input (noise); returns its amount in samples.
    float fillBlock (int b, std::vector<float>& wave, juce::AudioBuffer<float>& input, juce::Random& random) const
    {
        for (int i = 0; i < block; ++i)
        {
            const double t = (double) (b * block + i) / rate;
            wave[(size_t) i] = (float) std::sin (juce::MathConstants<double>::twoPi * waveHz * t);
            for (int ch = 0; ch < 2; ++ch)
                input.setSample (ch, i, random.nextFloat() - 0.5f);
        }
        return (float) ((b < blocks() / 2 ? amountMs : laterAmountMs) * rate / 1000.0);
    }
};
} // namespace

TEST (ModulatedDelayTest, WithoutTheFilterEveryBlockGivesTheBitsOfThePlainPerSampleRead)
{
    // Rates and sweeps as a vibrato meets them; the amount glides between
    // some blocks and holds in others, and a block may outrun the ring.
    const SweepCase cases[] = { { 44100.0, 32, 2.0, 25.0f, 25.0f, 2000 }, { 48000.0, 33, 7.5, 40.0f, 5.0f, 2000 },
                                { 96000.0, 257, 0.3, 10.0f, 40.0f, 2000 }, { 48000.0, 1000, 12.0, 0.0f, 30.0f, 2000 },
                                { 44100.0, 4097, 4.0, 35.0f, 35.0f, 2000 }, { 96000.0, 8192, 1.0, 20.0f, 2.0f, 2000 },
                                { 48000.0, 8192, 3.0, 40.0f, 40.0f, 120 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name());
        const int ringLength = c.ringLength();
        ModulatedDelay line;
        line.prepare (c.block, ringLength, false);
        PlainSweptDelay plain (ringLength);

        juce::Random random (3);
        std::vector<float> wave ((size_t) c.block);
        juce::AudioBuffer<float> input (2, c.block), output (2, c.block), expected (2, c.block);
        for (int b = 0; b < c.blocks(); ++b)
        {
            const float amount = c.fillBlock (b, wave, input, random);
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

TEST (ModulatedDelayTest, WithTheFilterEveryBlockGivesTheBitsOfAReaderGivenThePlainSteps)
{
    // The filtered line works its read steps out as it reads while the amount
    // holds: it must give what a reader handed the same steps, worked out per
    // sample the plain way beforehand, gives. Chorus sweeps, fast ones that
    // turn the read round and take the filtered walk, held and gliding amounts.
    const SweepCase cases[] = { { 44100.0, 32, 2.0, 12.5f, 12.5f, 1000 }, { 48000.0, 33, 7.5, 40.0f, 5.0f, 1000 },
                                { 96000.0, 511, 0.3, 10.0f, 40.0f, 1000 }, { 48000.0, 1000, 10.0, 40.0f, 40.0f, 1000 },
                                { 44100.0, 4097, 4.0, 35.0f, 35.0f, 1000 }, { 96000.0, 8192, 1.0, 20.0f, 2.0f, 1000 },
                                { 48000.0, 8192, 3.0, 40.0f, 40.0f, 120 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name());
        const int ringLength = c.ringLength();
        ModulatedDelay line;
        line.prepare (c.block, ringLength, true);
        VarispeedReader reader;
        reader.reset (0.0f);
        std::vector<float> rings[2] = { std::vector<float> ((size_t) ringLength), std::vector<float> ((size_t) ringLength) };
        double writePosition = 0.0, readPosition = 0.0;
        float lastAmount = 0.0f;

        juce::Random random (5);
        std::vector<float> wave ((size_t) c.block), speeds ((size_t) c.block), expected[2];
        for (auto& e : expected)
            e.resize ((size_t) c.block);
        juce::AudioBuffer<float> input (2, c.block), output (2, c.block);
        for (int b = 0; b < c.blocks(); ++b)
        {
            const float amount = c.fillBlock (b, wave, input, random);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                    rings[ch][(size_t) (((int) writePosition + i) % ringLength)] = input.getSample (ch, i);
            double previous = readPosition;
            for (int i = 0; i < c.block; ++i)
            {
                const double a = lastAmount + (double) i / (double) c.block * (double) (amount - lastAmount);
                const double target = writePosition + (double) i - a + (double) wave[(size_t) i] * a;
                speeds[(size_t) i] = (float) (target - previous);
                previous = target;
            }
            float* outputs[2] = { expected[0].data(), expected[1].data() };
            const float* tables[2] = { rings[0].data(), rings[1].data() };
            reader.process (outputs, tables, 2, ringLength, readPosition < 0.0 ? readPosition + ringLength : readPosition,
                            speeds.data(), c.block, true);
            const double lap = writePosition + c.block >= ringLength ? (double) ringLength : 0.0;
            writePosition = writePosition + c.block - lap;
            readPosition = previous - lap;
            lastAmount = amount;

            line.process (input, wave.data(), amount, output);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                    ASSERT_EQ (output.getSample (ch, i), expected[ch][(size_t) i]) << "block " << b << ", channel " << ch << ", sample " << i;
        }
        EXPECT_DOUBLE_EQ (line.getReadPosition(), readPosition);
    }
}

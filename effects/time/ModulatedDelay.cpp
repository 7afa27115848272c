#include "effects/time/ModulatedDelay.h"

#include "framework/FFTProcessor.h"

ModulatedDelay::ModulatedDelay()
    : ring (2, 2048)
{
    ring.clear();
    reader.reset (0.0f);
}

void ModulatedDelay::prepare (int blockSize, int ringLength, bool antiAlias)
{
    ring.setSize (2, juce::jmax (2, ringLength), false, true, false);
    ring.clear();
    reader.antiAliasEnabled = antiAlias;
    reader.reset (0.0f);
    speeds.reserve ((size_t) juce::jmax (1, blockSize));
    writePosition = readPosition = 0.0;
    lastAmount = 0.0f;
}

void ModulatedDelay::process (const juce::AudioBuffer<float>& input, const float* wave, float amount,
                              juce::AudioBuffer<float>& output)
{
    const int n = input.getNumSamples();
    const int length = ring.getNumSamples();
    if (n <= 0)
        return;
    writeRingWithRamp (ring, (int) writePosition, input, 1.0f, 1.0f);

    const double start = readPosition;
    double from = start;
    if (from < 0.0)
        from += length;
    // Both channels move alike: one reader steps through the ring for both.
    float* outputs[2] = { output.getWritePointer (0), output.getWritePointer (1) };
    const float* rings[2] = { ring.getReadPointer (0), ring.getReadPointer (1) };
    double previous = start;
    if (amount == lastAmount)
    {
        // A settled amount: the glide below adds exactly zero, so its
        // division is left out, and the reader works out each speed as it
        // reads, where its filters' chains leave room for it.
        previous = reader.processSweep (outputs, rings, length, from, { writePosition, (double) lastAmount, start, wave },
                                        n, true);
    }
    else
    {
        if ((int) speeds.size() < n)
            speeds.resize ((size_t) n);
        float* speed = speeds.data();
        for (int i = 0; i < n; ++i)
        {
            const double a = lastAmount + (double) i / (double) n * (double) (amount - lastAmount);
            const double target = writePosition + (double) i - a + (double) wave[i] * a;
            speed[i] = (float) (target - previous);
            previous = target;
        }
        reader.process (outputs, rings, 2, length, from, speeds.data(), n, true);
    }

    writePosition += n;
    readPosition = previous;
    if (writePosition >= length)
    {
        writePosition -= length;
        readPosition -= length;
    }
    lastAmount = amount;
}

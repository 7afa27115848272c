#include "effects/time/ModulatedDelay.h"

#include "framework/FFTProcessor.h"

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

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
    if ((int) speeds.size() < n)
        speeds.resize ((size_t) n);

    writeRingWithRamp (ring, (int) writePosition, input, 1.0f, 1.0f);

    const double start = readPosition;
    double previous = start;
    float* speed = speeds.data();
    if (amount == lastAmount)
    {
        // A settled amount: the glide below adds exactly zero, so its division is left out.
        const double a = lastAmount;
        int i = 0;
       #if defined (__SSE2__)
        // Two samples a step, each lane the same double operations as below.
        const auto from = _mm_set1_pd (writePosition), amountPair = _mm_set1_pd (a);
        auto before = _mm_set1_pd (previous);
        for (; i + 1 < n; i += 2)
        {
            const auto index = _mm_setr_pd ((double) i, (double) (i + 1));
            const auto waves = _mm_setr_pd ((double) wave[i], (double) wave[i + 1]);
            const auto target = _mm_add_pd (_mm_sub_pd (_mm_add_pd (from, index), amountPair), _mm_mul_pd (waves, amountPair));
            // Each target less the one before it: the last of the previous pair, then this pair's first.
            const auto last = _mm_shuffle_pd (before, target, 1);
            const auto steps = _mm_cvtpd_ps (_mm_sub_pd (target, last));
            _mm_storel_pi (reinterpret_cast<__m64*> (speed + i), steps);
            before = target;
        }
        previous = _mm_cvtsd_f64 (_mm_unpackhi_pd (before, before));
       #endif
        for (; i < n; ++i)
        {
            const double target = writePosition + (double) i - a + (double) wave[i] * a;
            speed[i] = (float) (target - previous);
            previous = target;
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const double a = lastAmount + (double) i / (double) n * (double) (amount - lastAmount);
            const double target = writePosition + (double) i - a + (double) wave[i] * a;
            speed[i] = (float) (target - previous);
            previous = target;
        }
    }

    double from = start;
    if (from < 0.0)
        from += length;
    // Both channels move alike: one reader steps through the ring for both.
    float* outputs[2] = { output.getWritePointer (0), output.getWritePointer (1) };
    const float* rings[2] = { ring.getReadPointer (0), ring.getReadPointer (1) };
    reader.process (outputs, rings, 2, length, from, speeds.data(), n, true);

    writePosition += n;
    readPosition = previous;
    if (writePosition >= length)
    {
        writePosition -= length;
        readPosition -= length;
    }
    lastAmount = amount;
}

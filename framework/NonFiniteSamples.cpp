#include "framework/NonFiniteSamples.h"

#include <cmath>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

void NonFiniteSamples::replace (juce::AudioBuffer<float>& buffer, float ceiling) noexcept
{
    if (buffer.hasBeenCleared())
        return;

    const int numSamples = buffer.getNumSamples();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        int i = 0;
       #if defined (__SSE2__)
        // |x| <= ceiling is false for NaN and infinity; only a group holding
        // a sample outside is written back.
        const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)), limit = _mm_set1_ps (ceiling);
        const auto insideOf = [magnitude, limit] (__m128 x) { return _mm_cmple_ps (_mm_and_ps (x, magnitude), limit); };
        const auto mendGroup = [&insideOf] (float* group)
        {
            const auto x = _mm_loadu_ps (group);
            const auto inside = insideOf (x);
            if (_mm_movemask_ps (inside) != 0xf)
                _mm_storeu_ps (group, _mm_and_ps (x, inside));
        };
        // Sixteen at a time, one test for the four groups; only a run that
        // holds an outside sample looks at its groups one by one.
        for (; i + 16 <= numSamples; i += 16)
        {
            const auto all = _mm_and_ps (_mm_and_ps (insideOf (_mm_loadu_ps (samples + i)), insideOf (_mm_loadu_ps (samples + i + 4))),
                                         _mm_and_ps (insideOf (_mm_loadu_ps (samples + i + 8)), insideOf (_mm_loadu_ps (samples + i + 12))));
            if (_mm_movemask_ps (all) != 0xf)
                for (int g = 0; g < 16; g += 4)
                    mendGroup (samples + i + g);
        }
        for (; i + 4 <= numSamples; i += 4)
            mendGroup (samples + i);
       #endif
        for (; i < numSamples; ++i)
            if (! (std::abs (samples[i]) <= ceiling))
                samples[i] = 0.0f;
    }
}

bool NonFiniteSamples::holdsOnlyZeros (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    if (buffer.hasBeenCleared() || numSamples <= 0)
        return true;
    numSamples = juce::jmin (numSamples, buffer.getNumSamples());
    for (int c = 0; c < juce::jmin (numChannels, buffer.getNumChannels()); ++c)
    {
        const float* x = buffer.getReadPointer (c);
        int i = 0;
       #if defined (__SSE2__)
        const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        // The bits are gathered raw and the sign dropped once: -0 is silence.
        __m128 any = _mm_setzero_ps(), more = _mm_setzero_ps();
        for (; i + 16 <= numSamples; i += 16)
        {
            any = _mm_or_ps (any, _mm_or_ps (_mm_loadu_ps (x + i), _mm_loadu_ps (x + i + 4)));
            more = _mm_or_ps (more, _mm_or_ps (_mm_loadu_ps (x + i + 8), _mm_loadu_ps (x + i + 12)));
        }
        for (; i + 4 <= numSamples; i += 4)
            any = _mm_or_ps (any, _mm_loadu_ps (x + i));
        any = _mm_and_ps (_mm_or_ps (any, more), magnitude);
        if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_castps_si128 (any), _mm_setzero_si128())) != 0xffff)
            return false;
       #endif
        for (; i < numSamples; ++i)
            if (x[i] != 0.0f)
                return false;
    }
    return true;
}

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
        const auto within = [&] (int at) { return _mm_cmple_ps (_mm_and_ps (_mm_loadu_ps (samples + at), magnitude), limit); };
        const auto mendGroup = [&] (int at)
        {
            const auto x = _mm_loadu_ps (samples + at);
            const auto inside = _mm_cmple_ps (_mm_and_ps (x, magnitude), limit);
            if (_mm_movemask_ps (inside) != 0xf)
                _mm_storeu_ps (samples + at, _mm_and_ps (x, inside));
        };
        // Sixteen checked at once; only sixteen holding one outside are
        // looked at four by four.
        for (; i + 16 <= numSamples; i += 16)
            if (_mm_movemask_ps (_mm_and_ps (_mm_and_ps (within (i), within (i + 4)), _mm_and_ps (within (i + 8), within (i + 12)))) != 0xf)
                for (int at = i; at < i + 16; at += 4)
                    mendGroup (at);
        for (; i + 4 <= numSamples; i += 4)
            mendGroup (i);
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
        __m128 any = _mm_setzero_ps();
        for (; i + 4 <= numSamples; i += 4)
            any = _mm_or_ps (any, _mm_and_ps (_mm_loadu_ps (x + i), magnitude));
        if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_castps_si128 (any), _mm_setzero_si128())) != 0xffff)
            return false;
       #endif
        for (; i < numSamples; ++i)
            if (x[i] != 0.0f)
                return false;
    }
    return true;
}

#include "framework/NonFiniteSamples.h"

#include <cmath>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif
#if defined (__SSE2__) && defined (__x86_64__) && defined (__GNUC__)
 #include <immintrin.h>
 #include "dsp/WideLanes.h"
 #define KOVA_NON_FINITE_WIDE 1
#else
 #define KOVA_NON_FINITE_WIDE 0
#endif

#if KOVA_NON_FINITE_WIDE
namespace
{
// The test of replace's sixteen-sample runs on eight-float lanes: how many
// leading samples lie within ceiling in whole runs of sixteen (a NaN or an
// infinity does not). The samples themselves are only read.
__attribute__ ((target ("avx"))) int insideRunsWide (const float* samples, int numSamples, float ceiling) noexcept
{
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)), limit = _mm256_set1_ps (ceiling);
    int i = 0;
    for (; i + 16 <= numSamples; i += 16)
    {
        const __m256 a = _mm256_cmp_ps (_mm256_and_ps (_mm256_loadu_ps (samples + i), magnitude), limit, _CMP_LE_OQ);
        const __m256 b = _mm256_cmp_ps (_mm256_and_ps (_mm256_loadu_ps (samples + i + 8), magnitude), limit, _CMP_LE_OQ);
        if (_mm256_movemask_ps (_mm256_and_ps (a, b)) != 0xff)
            break;
    }
    return i;
}
} // namespace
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
       #if KOVA_NON_FINITE_WIDE
        // The leading runs with nothing to mend, eight lanes at a time.
        if (WideLanes::available())
            i = insideRunsWide (samples, numSamples, ceiling);
       #endif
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

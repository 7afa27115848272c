#include "effects/time/VarispeedPlayer.h"

#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
bool outOfRange (float v) { return ! (v >= -100.0f && v <= 100.0f); }
} // namespace

VarispeedPlayer::VarispeedPlayer()
{
    // A pass-through first-order design; retuning rewrites it in place.
    design = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 1.0f, 0.0f);
}

void VarispeedPlayer::prepare (double rate, int)
{
    fraction = 0.0f;
    if (rate == 0.0)
        return;
    sampleRate = (float) rate;
    setSpeed (1.0f);
    reset();
}

void VarispeedPlayer::setSpeed (float speed)
{
    if (speed == speedFactor)
        return;
    speedFactor = speed;
    if (sampleRate <= 0.0f)
        return;
    const float cutoff = sampleRate * (speed > 1.0f ? 0.5f / speed : 0.5f * speed);
    // At (or past) half the rate the design has no finite form: pass everything.
    if (cutoff >= 0.4999f * sampleRate || cutoff <= 0.0f)
        *design = std::array<float, 4> { 1.0f, 0.0f, 1.0f, 0.0f };
    else
        *design = juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderLowPass (sampleRate, cutoff);
    const auto* c = design->getRawCoefficients();
    for (auto& f : filters)
    {
        f.b0 = c[0];
        f.b1 = c[1];
        f.a1 = c[2];
    }
}

void VarispeedPlayer::reset()
{
    fraction = 0.0f;
    for (auto& p : pairs)
        p = {};
    for (auto& f : filters)
        f.state = 0.0f;
}

float VarispeedPlayer::filtered (int channel, float value)
{
    if (! antiAliasEnabled)
        return value;
    value = filters[channel].process (value);
    filters[channel].snapToZero();
    return value;
}

void VarispeedPlayer::feed (const juce::AudioBuffer<float>& source, int channels, int index)
{
    for (int c = 0; c < channels; ++c)
    {
        pairs[c].previous = pairs[c].current;
        pairs[c].current = filtered (c, source.getSample (c, index));
    }
}

double VarispeedPlayer::process (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& output,
                                 const float* speeds, int numSpeeds, double start)
{
    switch (juce::jmin (2, source.getNumChannels(), output.getNumChannels()))
    {
        case 2: return run<2> (source, output, speeds, numSpeeds, start);
        case 1: return run<1> (source, output, speeds, numSpeeds, start);
        default: return run<0> (source, output, speeds, numSpeeds, start);
    }
}

template <int channels>
bool VarispeedPlayer::runAtSpeedOne (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& output,
                                     const float* speeds, int numSpeeds, double start, double& end)
{
    const int length = source.getNumSamples();
    const int n = juce::jmin (numSpeeds, output.getNumSamples());
    if (channels == 0 || n <= 0 || speedFactor != 1.0f || ! (start >= 0.0))
        return false;
    // start + n exact (its rounding error, as a two-sum finds it, is 0): then
    // every position start + i is exact too, as the step-by-step sum makes
    // it, and each lies the same fraction past a whole sample.
    const double last = start + (double) n;
    const double moved = last - start;
    if ((start - (last - moved)) + ((double) n - moved) != 0.0)
        return false;
    for (int i = 0; i < n; ++i)
        if (speeds[i] != 1.0f)
            return false;
    const bool antiAlias = antiAliasEnabled;
    // At speed 1 the sections pass everything: b0 1, b1 and a1 0 and a state
    // that every step leaves at +0, so a section adds +0 to what it is given.
    for (int c = 0; c < channels && antiAlias; ++c)
        if (filters[c].b0 != 1.0f || filters[c].b1 != 0.0f || filters[c].a1 != 0.0f || filters[c].state != 0.0f
            || std::signbit (filters[c].state))
            return false;

    const double base = std::floor (start);
    const auto t = (float) (start - base);
    const int step = t > 0.0f ? 1 : 0;
    // Every pair read lies inside the source.
    if (base + (double) (n - 1 + step) >= (double) length)
        return false;
    const int first = (int) base;

    for (int c = 0; c < channels; ++c)
    {
        const float* a = source.getReadPointer (c, first);
        const float* b = a + step;
        float* out = output.getWritePointer (c);
        const auto value = [&] (int i)
        {
            float v = a[i] + (b[i] - a[i]) * t;
            if (outOfRange (v))
                v = 0.0f;
            return antiAlias ? v + 0.0f : v;
        };
        int i = 0;
#if defined(__SSE2__)
        // The same operations four samples at a time; a value outside the
        // range (or NaN) becomes +0 as in the step-by-step reading.
        const __m128 fraction4 = _mm_set1_ps (t), low = _mm_set1_ps (-100.0f), high = _mm_set1_ps (100.0f);
        const __m128 zero = _mm_setzero_ps();
        for (; i + 4 <= n; i += 4)
        {
            const __m128 x0 = _mm_loadu_ps (a + i), x1 = _mm_loadu_ps (b + i);
            __m128 v = _mm_add_ps (x0, _mm_mul_ps (_mm_sub_ps (x1, x0), fraction4));
            v = _mm_and_ps (v, _mm_and_ps (_mm_cmpge_ps (v, low), _mm_cmple_ps (v, high)));
            if (antiAlias)
                v = _mm_add_ps (v, zero);
            _mm_storeu_ps (out + i, _mm_add_ps (_mm_loadu_ps (out + i), v));
        }
#endif
        for (; i < n; ++i)
            out[i] += value (i);

        // What the step-by-step reading leaves after its last sample.
        pairs[c] = antiAlias ? Pair { b[n - 1], value (n - 1) } : Pair { a[n - 1], b[n - 1] };
    }
    fraction = t;
    end = last;
    return true;
}

template <int channels>
double VarispeedPlayer::run (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& output,
                             const float* speeds, int numSpeeds, double start)
{
    if (double end = 0.0; steadyRunsEnabled && runAtSpeedOne<channels> (source, output, speeds, numSpeeds, start, end))
        return end;

    const int length = source.getNumSamples();
    const int n = juce::jmin (numSpeeds, output.getNumSamples());
    int shared = (numSpeeds <= 0 || speeds[0] >= 0.0f) ? (int) std::ceil (start) : (int) std::floor (start);
    double p = start;
    float last = 0.0f;

    // The filters and pairs live in locals over the loop (written back
    // after it): as members, every output sample written would make the
    // compiler store and load them again, as a float store may alias them.
    FirstOrder f[2] = { filters[0], filters[1] };
    Pair pr[2] = { pairs[0], pairs[1] };
    float factor = speedFactor, frac = fraction;
    const bool antiAlias = antiAliasEnabled;
    const float* ins[2] = { nullptr, nullptr };
    for (int c = 0; c < channels; ++c)
        ins[c] = source.getReadPointer (c);
    const auto filter = [&f, antiAlias] (int c, float value)
    {
        if (! antiAlias)
            return value;
        value = f[c].process (value);
        f[c].snapToZero();
        return value;
    };

    for (int i = 0; i < n; ++i)
    {
        const float s = speeds[i];
        last = s;
        if (std::abs (factor - s) >= 0.005f && std::abs (s) >= 0.01f)
        {
            setSpeed (std::abs (s));
            factor = speedFactor;
            for (int c = 0; c < 2; ++c)
            {
                f[c].b0 = filters[c].b0;
                f[c].b1 = filters[c].b1;
                f[c].a1 = filters[c].a1;
            }
        }
        const bool forwards = s >= 0.0f;
        frac = (float) (p - std::floor (p));
        if (! forwards)
            frac = 1.0f - frac;
        const bool fast = factor > 1.0001f;
        const int step = forwards ? 1 : -1;
        int after = shared;

        // Unrolled, so that each channel's filter and pair stay in registers.
       #pragma GCC unroll 2
        for (int c = 0; c < channels; ++c)
        {
            const float* in = ins[c];
            auto& pair = pr[c];
            int index = shared;
            if (fast)
            {
                const int target = forwards ? (int) std::ceil (p) + 1 : (int) std::floor (p) - 1;
                while (index != target && index >= 0 && index < length)
                {
                    pair.previous = pair.current;
                    pair.current = filter (c, in[index]);
                    index += step;
                }
            }
            else
            {
                index = forwards ? (int) std::ceil (p) : (int) std::floor (p);
                const int other = forwards ? (int) std::floor (p) : (int) std::ceil (p);
                if (index < 0 || index >= length || other < 0 || other >= length)
                {
                    after = index;
                    continue;
                }
                pair.previous = in[other];
                pair.current = in[index];
            }

            float v = pair.previous + (pair.current - pair.previous) * frac;
            if (outOfRange (v))
                v = 0.0f;
            if (! fast && antiAlias)
            {
                v = filter (c, v);
                if (outOfRange (v))
                {
                    for (auto& each : f)
                        each.state = 0.0f;
                    v = 0.0f;
                }
                pair.previous = pair.current;
                pair.current = v;
            }
            output.addSample (c, i, v);
            after = index;
        }
        shared = after;
        p += s;
    }

    for (int c = 0; c < 2; ++c)
    {
        filters[c] = f[c];
        pairs[c] = pr[c];
    }
    fraction = frac;

    // Fast reading leaves the filters level with where the position ended.
    if (speedFactor > 1.0001f && last != 0.0f)
    {
        const bool forwards = last >= 0.0f;
        int target = forwards ? (int) std::floor (p) : (int) std::ceil (p);
        if (p == std::floor (p))
            target = (int) p - 1;
        const int step = forwards ? 1 : -1;
        for (int index = shared; forwards ? index <= target : index >= target; index += step)
            if (index >= 0 && index < length)
                feed (source, channels, index);
    }
    return p;
}

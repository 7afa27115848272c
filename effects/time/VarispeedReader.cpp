#include "effects/time/VarispeedReader.h"

#include <cmath>
#include <type_traits>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
int wrapIndex (long long k, int length)
{
    const long long m = k % length;
    return (int) (m < 0 ? m + length : m);
}

// std::floor; without SSE4.1 the library call is the slow part
// of a read, so positions inside the int range take a truncation instead
// (exact there: the double of an int is exact).
forcedinline double floorOf (double p)
{
    return __builtin_expect (p >= 0.0 && p < 2147483647.0, 1) ? (double) (int) p : std::floor (p);
}

forcedinline void pairAt (double p, int length, bool wrap, int& lo, int& hi)
{
    const long long k = (long long) floorOf (p);
    if (k >= 0 && k < (long long) length - 1)
    {
        // Inside the table, where wrapping and clamping agree, without a division.
        lo = (int) k;
        hi = (int) k + 1;
    }
    else if (wrap)
    {
        lo = wrapIndex (k, length);
        hi = wrapIndex (k + 1, length);
    }
    else
    {
        lo = (int) juce::jlimit (0LL, (long long) length - 1, k);
        hi = (int) juce::jlimit (0LL, (long long) length - 1, k + 1);
    }
}

// p modulo the length as std::fmod gives it; the common cases without its call
// (subtracting one length from a value below two is exact).
double wrapPosition (double p, double length)
{
    // The library call is rare: marked so, the values the reading loop keeps
    // in registers need not be kept in memory for it.
    if (__builtin_expect (p >= 0.0 && p < length, 1))
        return p;
    if (__builtin_expect (p >= length && p < 2.0 * length, 1))
        return p - length;
    return std::fmod (p, length);
}
} // namespace

void VarispeedReader::Lowpass::setCutoff (float hz)
{
    // As juce::dsp::StateVariableTPTFilter works out its coefficients.
    constexpr float resonance = static_cast<float> (1.0 / 1.4142135623730951);
    cutoff = hz;
    g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoff / filterRate));
    r2 = static_cast<float> (1.0 / resonance);
    h = static_cast<float> (1.0 / (1.0 + r2 * g + g * g));
}

void VarispeedReader::Lowpass::snapToZero() noexcept
{
    for (auto* v : { &s1, &s2 })
        if (! (*v < -1.0e-8f || *v > 1.0e-8f))
            *v = 0.0f;
}

VarispeedReader::VarispeedReader()
{
    for (auto& pair : filters)
        for (auto& f : pair)
            f.setCutoff (1000.0f);
}

void VarispeedReader::reset (float value)
{
    for (auto& pair : filters)
        for (auto& f : pair)
            f.s1 = f.s2 = value;
    readIndex = 0;
}

bool VarispeedReader::retune (double speed)
{
    const double x = juce::jmax (0.001, speed);
    designSpeed = x;
    const double c = juce::jlimit (0.025, 0.45, speed > 1.0 ? 0.5 / speed : 0.5 * speed);
    const auto cutoff = (float) (c * filterRate);
    // Speeds near 1 (a chorus, a vibrato) keep the cutoff at its upper
    // bound: the filters' tangent is worked out only when the cutoff moves.
    if (cutoff == filters[0][0].cutoff)
        return false;
    for (auto& pair : filters)
        for (auto& f : pair)
            f.setCutoff (cutoff);
    return true;
}

// The values of one table position on every channel read, and the
// channels' filters. Lanes of one kind hold them channel by channel; the SSE
// kind holds two channels in the low lanes of one register. Per channel both
// do the same operations in the same order, so either gives the same bits.
template <int channels>
struct VarispeedReader::ScalarLanes
{
    struct Value { float v[channels]; };

    ScalarLanes (Lowpass (&f)[maxChannels][2], float*) : filters (f) {}

    static Value load (const float* const* tables, int index) noexcept
    {
        Value x;
        for (int c = 0; c < channels; ++c)
            x.v[c] = tables[c][index];
        return x;
    }
    static Value lerp (Value a, Value b, float t) noexcept
    {
        for (int c = 0; c < channels; ++c)
            a.v[c] = a.v[c] + (b.v[c] - a.v[c]) * t;
        return a;
    }
    Value filter (Value x) noexcept
    {
        for (int c = 0; c < channels; ++c)
            x.v[c] = filters[c][1].process (filters[c][0].process (x.v[c]));
        return x;
    }
    static void store (float* const* outputs, int i, Value x) noexcept
    {
        for (int c = 0; c < channels; ++c)
            outputs[c][i] = x.v[c];
    }
    // The filters read their coefficients and states where tune writes them.
    void retuned() noexcept {}
    void finish() noexcept {}
    void resume() noexcept {}

    Lowpass (&filters)[maxChannels][2];
};

#if defined (__SSE2__)
struct VarispeedReader::PairLanes
{
    using Value = __m128;

    PairLanes (Lowpass (&f)[maxChannels][2], float* coefficientStore) : filters (f), coefficients (coefficientStore)
    {
        resume();
        retuned();
    }
    // Takes the states back from the filters after finish.
    void resume() noexcept
    {
        first1 = _mm_setr_ps (filters[0][0].s1, filters[1][0].s1, 0.0f, 0.0f);
        first2 = _mm_setr_ps (filters[0][0].s2, filters[1][0].s2, 0.0f, 0.0f);
        second1 = _mm_setr_ps (filters[0][1].s1, filters[1][1].s1, 0.0f, 0.0f);
        second2 = _mm_setr_ps (filters[0][1].s2, filters[1][1].s2, 0.0f, 0.0f);
    }

    static Value load (const float* const* tables, int index) noexcept
    {
        return _mm_setr_ps (tables[0][index], tables[1][index], 0.0f, 0.0f);
    }
    static Value lerp (Value a, Value b, float t) noexcept
    {
        return _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (b, a), _mm_set1_ps (t)));
    }
    // Lowpass::process on both channels, through both sections. The
    // coefficients are read from memory at each use: loads are off the
    // filters' chains, and the registers they would hold keep the states out
    // of memory, whose round trip would lengthen those chains. The states are
    // single members, not arrays: a compiler keeps those in registers.
    Value filter (Value x) noexcept
    {
        return filterWith (x, _mm_load_ps (coefficients), _mm_load_ps (coefficients + 4), _mm_load_ps (coefficients + 8));
    }
    // The same with the coefficients at hand (g, g + r2, h in every lane).
    forcedinline Value filterWith (Value x, __m128 g, __m128 gr2, __m128 h) noexcept
    {
        const auto section = [g, gr2, h] (__m128 in, __m128& s1, __m128& s2) __attribute__ ((always_inline))
        {
            const auto yHP = _mm_mul_ps (h, _mm_sub_ps (_mm_sub_ps (in, _mm_mul_ps (s1, gr2)), s2));
            const auto yBP = _mm_add_ps (_mm_mul_ps (yHP, g), s1);
            s1 = _mm_add_ps (_mm_mul_ps (yHP, g), yBP);
            const auto yLP = _mm_add_ps (_mm_mul_ps (yBP, g), s2);
            s2 = _mm_add_ps (_mm_mul_ps (yBP, g), yLP);
            return yLP;
        };
        return section (section (x, first1, first2), second1, second2);
    }
    static void store (float* const* outputs, int i, Value x) noexcept
    {
        _mm_store_ss (outputs[0] + i, x);
        _mm_store_ss (outputs[1] + i, _mm_shuffle_ps (x, x, _MM_SHUFFLE (1, 1, 1, 1)));
    }
    // Every section is tuned alike (tune sets them all).
    void retuned() noexcept
    {
        const auto& f = filters[0][0];
        _mm_store_ps (coefficients, _mm_set1_ps (f.g));
        _mm_store_ps (coefficients + 4, _mm_set1_ps (f.g + f.r2));
        _mm_store_ps (coefficients + 8, _mm_set1_ps (f.h));
    }
    void finish() noexcept
    {
        alignas (16) float lanes[4];
        const auto put = [&lanes] (__m128 v, float& left, float& right)
        {
            _mm_store_ps (lanes, v);
            left = lanes[0];
            right = lanes[1];
        };
        put (first1, filters[0][0].s1, filters[1][0].s1);
        put (first2, filters[0][0].s2, filters[1][0].s2);
        put (second1, filters[0][1].s1, filters[1][1].s1);
        put (second2, filters[0][1].s2, filters[1][1].s2);
    }

    Lowpass (&filters)[maxChannels][2];
    // The reader's: writes to the outputs may alias it, so every use loads.
    float* const coefficients;
    __m128 first1, first2, second1, second2;
};
#endif

double VarispeedReader::process (float* output, const float* table, int length, double start,
                                 const float* speeds, int numSpeeds, bool wrap)
{
    return process (&output, &table, 1, length, start, speeds, numSpeeds, wrap);
}

// The speeds of the reading loop, one taken per output sample in order.
struct VarispeedReader::GivenSpeeds
{
    const float* speeds;
    float next (int i) const noexcept { return speeds[i]; }
};

struct VarispeedReader::SweepSpeeds
{
    Sweep sweep;
    float next (int i) noexcept
    {
        const double target = sweep.from + (double) i - sweep.amount + (double) sweep.wave[i] * sweep.amount;
        const auto s = (float) (target - sweep.previous);
        sweep.previous = target;
        return s;
    }
};

double VarispeedReader::process (float* const* outputs, const float* const* tables, int numChannels, int length,
                                 double start, const float* speeds, int numSpeeds, bool wrap)
{
    if (numSpeeds <= 0 || length <= 0)
        return 0.0;
    GivenSpeeds given { speeds };
    if (numChannels >= 2)
    {
       #if defined (__SSE2__)
        return run<PairLanes> (outputs, tables, length, start, given, numSpeeds, wrap);
       #else
        return run<ScalarLanes<2>> (outputs, tables, length, start, given, numSpeeds, wrap);
       #endif
    }
    return run<ScalarLanes<1>> (outputs, tables, length, start, given, numSpeeds, wrap);
}

double VarispeedReader::processSweep (float* const* outputs, const float* const* tables, int length, double start,
                                      Sweep sweep, int numSpeeds, bool wrap)
{
    SweepSpeeds speeds { sweep };
    if (numSpeeds > 0 && length > 0)
    {
       #if defined (__SSE2__)
        run<PairLanes> (outputs, tables, length, start, speeds, numSpeeds, wrap);
       #else
        run<ScalarLanes<2>> (outputs, tables, length, start, speeds, numSpeeds, wrap);
       #endif
    }
    return speeds.sweep.previous;
}

template <typename Lanes, typename Speeds>
double VarispeedReader::run (float* const* outputs, const float* const* tables, int length, double start,
                             Speeds& speeds, int numSpeeds, bool wrap)
{
    using Value = typename Lanes::Value;
    // Made here, its address never leaves the loop: the filter states stay
    // in registers instead of being stored and read back around every
    // output store (SSE registers may alias any float).
    Lanes lanes (filters, laneCoefficients);
    // The two table positions read between, each with its values.
    int aIndex = 0, bIndex = 0;
    Value a {}, b {};
    const auto take = [tables] (int& index, Value& value, int at)
    {
        index = at;
        value = Lanes::load (tables, at);
    };

    // Walks the filters one table sample at a time towards `target`; a
    // wrapped walk reaches any index within one lap.
    const auto advanceTo = [&] (int target, bool forwards) __attribute__ ((always_inline))
    {
        if (wrap && (target < 0 || target >= length))
            target = wrapIndex (target, length);
        for (int steps = 0; readIndex != target && steps <= length; ++steps)
        {
            readIndex += forwards ? 1 : -1;
            // One step from inside the table wraps by one length at most.
            if (wrap && (readIndex < 0 || readIndex >= length))
                readIndex = readIndex == length ? 0 : readIndex == -1 ? length - 1 : wrapIndex (readIndex, length);
            if (readIndex < 0 || readIndex >= length)
                break;
            aIndex = bIndex;
            a = b;
            bIndex = readIndex;
            b = lanes.filter (Lanes::load (tables, readIndex));
        }
    };

    int lo = 0, hi = 0;
    pairAt (start, length, wrap, lo, hi);
    take (aIndex, a, lo);
    take (bIndex, b, hi);
    readIndex = hi;

    double p = start, sum = 0.0;
    float lastSpeed = 0.0f;
    for (int i = 0; i < numSpeeds; ++i)
    {
        float s = speeds.next (i);
       #if defined (__SSE2__)
        if constexpr (std::is_same_v<Lanes, PairLanes>)
        {
            // The common stretch of a chorus: forwards through the inside of
            // a wrapped ring, at speeds the filters need not be retuned for.
            // Each sample does what the steps below do on that path, in the
            // same order, without their checks. Any other sample leaves it.
            if (wrap && antiAliasEnabled && forward && designSpeed >= 0.5 && designSpeed <= 100.0)
            {
                // Inside these, |designSpeed - speed| < 0.01 and needsRetune is false.
                const auto lowest = (float) (designSpeed - 0.0099), highest = (float) (designSpeed + 0.0099);
                const auto last = (double) (length - 1);
                bool done = false;
                if (s >= lowest && s <= highest && p >= 0.0 && p < last)
                {
                    const auto g = _mm_load_ps (laneCoefficients), gr2 = _mm_load_ps (laneCoefficients + 4),
                               h = _mm_load_ps (laneCoefficients + 8);
                    float* const out[2] = { outputs[0], outputs[1] };
                    int at = readIndex;
                    for (;;)
                    {
                        const int below = (int) p, above = below + 1;
                        const auto fraction = (float) (p - (double) below);
                        Value value;
                        if (s > 1.0001f)
                        {
                            // A walk that wraps round the ring is left to the steps below.
                            if (at > above)
                                break;
                            while (at != above)
                            {
                                ++at;
                                aIndex = bIndex;
                                a = b;
                                bIndex = at;
                                b = lanes.filterWith (Lanes::load (tables, at), g, gr2, h);
                            }
                            value = Lanes::lerp (a, b, fraction);
                        }
                        else
                        {
                            at = above;
                            if (aIndex != below)
                                take (aIndex, a, below);
                            if (bIndex != above)
                                take (bIndex, b, above);
                            value = lanes.filterWith (Lanes::lerp (a, b, fraction), g, gr2, h);
                        }
                        Lanes::store (out, i, value);
                        p += s;
                        if (! (p < (double) length))
                            p = wrapPosition (p, (double) length);
                        sum += s;
                        lastSpeed = s;
                        if (++i == numSpeeds)
                        {
                            done = true;
                            break;
                        }
                        s = speeds.next (i);
                        if (! (s >= lowest && s <= highest && p < last))
                            break;
                    }
                    readIndex = at;
                }
                if (done)
                    break;
            }
        }
       #endif
        const float magnitude = std::abs (s);
        const bool forwards = s >= 0.0f;
        const bool turned = forwards != forward;
        pairAt (p, length, wrap, lo, hi);
        if (__builtin_expect (antiAliasEnabled && needsRetune (magnitude), 0))
        {
            if (retune (magnitude))
                lanes.retuned();
        }

        if (antiAliasEnabled && magnitude > 1.0001f)
        {
            if (turned)
            {
                readIndex = hi;
                take (aIndex, a, lo);
                take (bIndex, b, hi);
            }
            advanceTo (hi, forwards);
        }
        else
        {
            // Without the filters a and b only ever hold the table's own
            // values: reading them again gives what keeping them would,
            // with no branch on the index to guess.
            readIndex = hi;
            if (! antiAliasEnabled || turned || aIndex != lo)
                take (aIndex, a, lo);
            if (! antiAliasEnabled || turned || bIndex != hi)
                take (bIndex, b, hi);
        }

        const bool inside = lo >= 0 && hi < length;
        const auto fraction = (float) (p - floorOf (p));
        p += s;
        if (wrap)
            p = wrapPosition (p, (double) length);
        Value value = a;
        if (inside)
            value = Lanes::lerp (a, b, fraction);
        if (antiAliasEnabled && magnitude <= 1.0001f)
            value = lanes.filter (value);
        Lanes::store (outputs, i, value);

        forward = forwards;
        sum += s;
        lastSpeed = s;
    }

    if (antiAliasEnabled && std::abs (lastSpeed) > 1.0001f)
    {
        int target = (int) std::floor (p) + 1;
        if (wrap)
            target = wrapIndex (target, length);
        if (target != readIndex)
            advanceTo (target, forward);
    }

    lanes.finish();
    for (auto& pair : filters)
        for (auto& f : pair)
            f.snapToZero();
    return sum;
}

#include "effects/time/VarispeedReader.h"

#include <cmath>

namespace
{
int wrapIndex (long long k, int length)
{
    const long long m = k % length;
    return (int) (m < 0 ? m + length : m);
}

void pairAt (double p, int length, bool wrap, int& lo, int& hi)
{
    const long long k = (long long) std::floor (p);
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
    if (p >= 0.0 && p < length)
        return p;
    if (p >= length && p < 2.0 * length)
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
    a = {};
    b = {};
    for (int c = 0; c < maxChannels; ++c)
        a.value[c] = b.value[c] = value;
    for (auto& pair : filters)
        for (auto& f : pair)
            f.s1 = f.s2 = value;
    readIndex = 0;
}

void VarispeedReader::tune (double speed)
{
    const double x = juce::jmax (0.001, speed);
    if (std::abs (designSpeed - x) < juce::jmin (0.05 * (designSpeed + x) * 0.5, 0.01))
        return;
    designSpeed = x;
    const double c = juce::jlimit (0.025, 0.45, speed > 1.0 ? 0.5 / speed : 0.5 * speed);
    const auto cutoff = (float) (c * filterRate);
    // Speeds near 1 (a chorus, a vibrato) keep the cutoff at its upper
    // bound: the filters' tangent is worked out only when the cutoff moves.
    if (cutoff == filters[0][0].cutoff)
        return;
    for (auto& pair : filters)
        for (auto& f : pair)
            f.setCutoff (cutoff);
}

template <int channels>
VarispeedReader::Entry VarispeedReader::entryAt (int index, const float* const* tables) const noexcept
{
    Entry entry;
    entry.index = index;
    for (int c = 0; c < channels; ++c)
        entry.value[c] = tables[c][index];
    return entry;
}

template <int channels>
void VarispeedReader::advanceTo (int target, const float* const* tables, int length, bool wrap, bool forwards)
{
    if (wrap)
        target = wrapIndex (target, length);
    // A wrapped walk reaches any index within one lap.
    for (int steps = 0; readIndex != target && steps <= length; ++steps)
    {
        readIndex += forwards ? 1 : -1;
        // One step from inside the table wraps by one length at most.
        if (wrap)
            readIndex = readIndex == length ? 0 : readIndex == -1 ? length - 1 : wrapIndex (readIndex, length);
        if (readIndex < 0 || readIndex >= length)
            break;
        a = b;
        b.index = readIndex;
        for (int c = 0; c < channels; ++c)
            b.value[c] = filter (c, tables[c][readIndex]);
    }
}

double VarispeedReader::process (float* output, const float* table, int length, double start,
                                 const float* speeds, int numSpeeds, bool wrap)
{
    return process (&output, &table, 1, length, start, speeds, numSpeeds, wrap);
}

double VarispeedReader::process (float* const* outputs, const float* const* tables, int numChannels, int length,
                                 double start, const float* speeds, int numSpeeds, bool wrap)
{
    if (numChannels >= 2)
        return run<2> (outputs, tables, length, start, speeds, numSpeeds, wrap);
    return run<1> (outputs, tables, length, start, speeds, numSpeeds, wrap);
}

template <int channels>
double VarispeedReader::run (float* const* outputs, const float* const* tables, int length, double start,
                             const float* speeds, int numSpeeds, bool wrap)
{
    if (numSpeeds <= 0 || length <= 0)
        return 0.0;

    int lo = 0, hi = 0;
    pairAt (start, length, wrap, lo, hi);
    a = entryAt<channels> (lo, tables);
    b = entryAt<channels> (hi, tables);
    readIndex = hi;

    double p = start, sum = 0.0;
    float last = 0.0f;
    for (int i = 0; i < numSpeeds; ++i)
    {
        const float s = speeds[i];
        const float magnitude = std::abs (s);
        const bool forwards = s >= 0.0f;
        const bool turned = forwards != forward;
        pairAt (p, length, wrap, lo, hi);
        if (antiAliasEnabled)
            tune (magnitude);

        if (antiAliasEnabled && magnitude > 1.0001f)
        {
            if (turned)
            {
                readIndex = hi;
                a = entryAt<channels> (lo, tables);
                b = entryAt<channels> (hi, tables);
            }
            advanceTo<channels> (hi, tables, length, wrap, forwards);
        }
        else
        {
            readIndex = hi;
            if (turned || a.index != lo)
                a = entryAt<channels> (lo, tables);
            if (turned || b.index != hi)
                b = entryAt<channels> (hi, tables);
        }

        const bool inside = lo >= 0 && hi < length;
        const auto fraction = (float) (p - std::floor (p));
        p += s;
        if (wrap)
            p = wrapPosition (p, (double) length);
        for (int c = 0; c < channels; ++c)
        {
            float value = a.value[c];
            if (inside)
                value = a.value[c] + (b.value[c] - a.value[c]) * fraction;
            if (antiAliasEnabled && magnitude <= 1.0001f)
                value = filter (c, value);
            outputs[c][i] = value;
        }

        forward = forwards;
        sum += s;
        last = magnitude;
    }

    if (antiAliasEnabled && last > 1.0001f)
    {
        int target = (int) std::floor (p) + 1;
        if (wrap)
            target = wrapIndex (target, length);
        if (target != readIndex)
            advanceTo<channels> (target, tables, length, wrap, forward);
    }

    for (auto& pair : filters)
        for (auto& f : pair)
            f.snapToZero();
    return sum;
}

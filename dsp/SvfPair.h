#pragma once

#include "dsp/SvfSection.h"

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define KOVA_SVF_PAIR_SSE 1
#else
 #define KOVA_SVF_PAIR_SSE 0
#endif

// Both channels of an SvfSection stepped at once, the left and right
// samples side by side in one SIMD register. Each lane does the section's
// own arithmetic in its order (the division included), so the outputs and
// the state have the same bits as two calls of SvfSection::step; the pair
// only halves the instructions. The state lives in the pair between load()
// and store(); the tuning is read again by retune().
class SvfPair
{
public:
    struct Value
    {
#if KOVA_SVF_PAIR_SSE
        __m128 v;
        static Value of (float left, float right) noexcept { return { _mm_set_ps (0.0f, 0.0f, right, left) }; }
        static Value all (float x) noexcept                { return { _mm_set1_ps (x) }; }
        float left() const noexcept                        { return _mm_cvtss_f32 (v); }
        float right() const noexcept                       { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, 1)); }
        friend Value operator+ (Value a, Value b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
        friend Value operator- (Value a, Value b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
        friend Value operator* (Value a, Value b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
        friend Value operator/ (Value a, Value b) noexcept { return { _mm_div_ps (a.v, b.v) }; }
#else
        float l, r;
        static Value of (float left, float right) noexcept { return { left, right }; }
        static Value all (float x) noexcept                { return { x, x }; }
        float left() const noexcept                        { return l; }
        float right() const noexcept                       { return r; }
        friend Value operator+ (Value a, Value b) noexcept { return { a.l + b.l, a.r + b.r }; }
        friend Value operator- (Value a, Value b) noexcept { return { a.l - b.l, a.r - b.r }; }
        friend Value operator* (Value a, Value b) noexcept { return { a.l * b.l, a.r * b.r }; }
        friend Value operator/ (Value a, Value b) noexcept { return { a.l / b.l, a.r / b.r }; }
#endif
    };

    struct Outputs
    {
        Value low, band, high;
    };

    void load (const SvfSection& section) noexcept
    {
        retune (section);
        s1 = Value::of (section.s1[0], section.s1[1]);
        s2 = Value::of (section.s2[0], section.s2[1]);
    }

    // The section's coefficients, as step() computes them from g and R.
    void retune (const SvfSection& section) noexcept
    {
        const float g = section.g, R = section.R;
        gain = Value::all (g);
        feedback = Value::all (2.0f * R + g);
        denominator = Value::all (1.0f + 2.0f * R * g + g * g);
    }

    void store (SvfSection& section) const noexcept
    {
        section.s1[0] = s1.left();
        section.s1[1] = s1.right();
        section.s2[0] = s2.left();
        section.s2[1] = s2.right();
    }

#if KOVA_SVF_PAIR_SSE
    // Two sections in one register, each with both channels: a's left and
    // right in the low two lanes, b's in the high two. Each lane still does
    // its own section's arithmetic, so the bits are those of four steps.
    void load (const SvfSection& a, const SvfSection& b) noexcept
    {
        retune (a, b);
        s1 = { _mm_set_ps (b.s1[1], b.s1[0], a.s1[1], a.s1[0]) };
        s2 = { _mm_set_ps (b.s2[1], b.s2[0], a.s2[1], a.s2[0]) };
    }

    void retune (const SvfSection& a, const SvfSection& b) noexcept
    {
        const auto lanes = [] (float forA, float forB) { return Value { _mm_set_ps (forB, forB, forA, forA) }; };
        gain = lanes (a.g, b.g);
        feedback = lanes (2.0f * a.R + a.g, 2.0f * b.R + b.g);
        denominator = lanes (1.0f + 2.0f * a.R * a.g + a.g * a.g, 1.0f + 2.0f * b.R * b.g + b.g * b.g);
    }

    void store (SvfSection& a, SvfSection& b) const noexcept
    {
        alignas (16) float first[4], second[4];
        _mm_store_ps (first, s1.v);
        _mm_store_ps (second, s2.v);
        a.s1[0] = first[0];
        a.s1[1] = first[1];
        b.s1[0] = first[2];
        b.s1[1] = first[3];
        a.s2[0] = second[0];
        a.s2[1] = second[1];
        b.s2[0] = second[2];
        b.s2[1] = second[3];
    }
#endif

    Outputs step (Value x) noexcept
    {
        const Value high = (x - feedback * s1 - s2) / denominator;
        const Value band = gain * high + s1;
        s1 = band + gain * high;
        const Value low = gain * band + s2;
        s2 = low + gain * band;
        return { low, band, high };
    }

private:
    Value gain {}, feedback {}, denominator {};
    Value s1 {}, s2 {};
};

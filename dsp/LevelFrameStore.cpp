/*
 * A small cache of ready-made interpolation coefficients that replaces its least recently used
 * entry. A lookup scans the compact keys, and on a miss builds into the chosen frame and then
 * records its key at the same index. A returned pointer refers to the store's own memory, so a
 * later miss may overwrite it unless the caller passes it as the frame to keep.
 */
#include "dsp/LevelFrameStore.h"

#include <juce_audio_basics/juce_audio_basics.h>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

LevelFrameStore::LevelFrameStore (int numFrames)
    : keys ((size_t) juce::jmax (2, numFrames)), frames (keys.size())
{
}

const float* LevelFrameStore::obtain (const WavetableGrid& grid, double frameCoordinate, double levelCoordinate,
                                      const float* keep) noexcept
{
    // Coordinates outside the grid are not built here: the caller's own
    // frames take whatever it asked for.
    if (! grid.isPlayable() || grid.samplesPerFrame > maxSamplesPerFrame
        || ! (frameCoordinate >= 0.0 && frameCoordinate <= (double) (grid.numFrames - 1))
        || ! (levelCoordinate >= 0.0 && levelCoordinate <= (double) (WavetableGrid::numLevels - 1)))
        return nullptr;

    // Counts up before use, so frames that were never filled, with a last use of 0, are older than
    // any filled one.
    ++useClock;
    const auto serial = serialOf (grid);
    size_t target = keys.size();
    for (size_t i = 0; i < keys.size(); ++i)
    {
        auto& key = keys[i];
        if (key.grid == serial && key.levelCoordinate == levelCoordinate && key.frameCoordinate == frameCoordinate)
        {
            key.lastUse = useClock;
            return frames[i].coefficients.data();
        }
        // The oldest frame other than the kept one. With last uses 5, 3 and 9 and the second kept,
        // the first is chosen.
        if (frames[i].coefficients.data() != keep && (target == keys.size() || key.lastUse < keys[target].lastUse))
            target = i;
    }

    auto* coefficients = frames[target].coefficients.data();
    build (grid, frameCoordinate, levelCoordinate, coefficients, scratch.data());
    keys[target] = { serial, levelCoordinate, frameCoordinate, useClock };
    return coefficients;
}

void LevelFrameStore::build (const WavetableGrid& grid, double frameCoordinate, double levelCoordinate,
                             float* k, float* scratch) noexcept
{
    const int size = grid.samplesPerFrame;
    const auto mask = size - 1;
    const auto lastLevel = WavetableGrid::numLevels - 1;
    // Truncation rounds down because the coordinate is not negative: 2.25 gives frame 2, fraction
    // 0.25 and neighbour 3. On the last frame the neighbour is the frame itself.
    const auto fi = (int) frameCoordinate;
    const auto ff = (float) (frameCoordinate - fi);
    const auto fn = juce::jmin (fi + 1, grid.numFrames - 1);
    const auto l0 = juce::jmin ((int) levelCoordinate, lastLevel);
    const auto l1 = juce::jmin ((int) levelCoordinate + 1, lastLevel);
    const auto lf = (float) (levelCoordinate - l0);

    // Blends exact at both ends (a value blended with itself stays as it is),
    // levels first, then frames; the frame gets its wrapped neighbours on
    // both sides. The coefficient store is free until the cubic is built.
    using FVO = juce::FloatVectorOperations;
    auto blend = [size] (float* out, const float* from, const float* to, float amount)
    {
        jassert (out != from);
        // A fraction just below 1 can round to 1 as a float. Copying then gives the target
        // exactly, which from + (to - from) might not.
        if (amount >= 1.0f)
        {
            if (out != to)
                FVO::copy (out, to, size);
            return;
        }
        FVO::subtract (out, to, from, size);
        FVO::multiply (out, amount, size);
        FVO::add (out, from, size);
    };
    auto* p = scratch + 1;
    if (l1 != l0 && lf > 0.0f)
    {
        blend (p, grid.frame (l0, fi), grid.frame (l1, fi), lf);
        blend (k, grid.frame (l0, fn), grid.frame (l1, fn), lf);
        // Output and target may be the same buffer here, since each sample of the target is read
        // before it is overwritten.
        blend (k, p, k, ff);
        FVO::copy (p, k, size);
    }
    else
    {
        blend (p, grid.frame (l0, fi), grid.frame (l0, fn), ff);
    }
    // The cubic reads one sample before and two after each position, so the table is wrapped
    // around at both ends. This is why the scratch needs three extra floats.
    p[-1] = p[size - 1];
    p[size] = p[0];
    p[size + 1] = p[1 & mask];

    // The Catmull-Rom cubic of each segment, in powers of the fraction.
    int s = 0;
   #if defined (__SSE2__)
    const auto half = _mm_set1_ps (0.5f), oneAndHalf = _mm_set1_ps (1.5f), two = _mm_set1_ps (2.0f), twoAndHalf = _mm_set1_ps (2.5f);
    for (; s + 4 <= size; s += 4)
    {
        const auto p0 = _mm_loadu_ps (p + s - 1), p1 = _mm_loadu_ps (p + s), p2 = _mm_loadu_ps (p + s + 1), p3 = _mm_loadu_ps (p + s + 2);
        auto c0 = p1;
        auto c1 = _mm_mul_ps (half, _mm_sub_ps (p2, p0));
        auto c2 = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (p0, _mm_mul_ps (twoAndHalf, p1)), _mm_mul_ps (two, p2)), _mm_mul_ps (half, p3));
        auto c3 = _mm_add_ps (_mm_mul_ps (oneAndHalf, _mm_sub_ps (p1, p2)), _mm_mul_ps (half, _mm_sub_ps (p3, p0)));
        // Turns four vectors of one power each into four segments of four coefficients.
        _MM_TRANSPOSE4_PS (c0, c1, c2, c3);
        // Aligned stores: the coefficient buffer must start on a 16-byte boundary, as Frame
        // guarantees.
        _mm_store_ps (k + 4 * s, c0);
        _mm_store_ps (k + 4 * s + 4, c1);
        _mm_store_ps (k + 4 * s + 8, c2);
        _mm_store_ps (k + 4 * s + 12, c3);
    }
   #endif
    // Does what the vector loop left over, or the whole table without SSE2.
    for (; s < size; ++s)
    {
        // Neighbours 0, 1, 0, 0 give 1, 0, -2.5, 1.5: the cubic is 1 at fraction 0 and 0 at
        // fraction 1, meeting both samples.
        const auto p0 = p[s - 1], p1 = p[s], p2 = p[s + 1], p3 = p[s + 2];
        k[4 * s] = p1;
        k[4 * s + 1] = 0.5f * (p2 - p0);
        k[4 * s + 2] = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
        k[4 * s + 3] = 1.5f * (p1 - p2) + 0.5f * (p3 - p0);
    }
}

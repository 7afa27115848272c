/*
 * Produces waveform values from phases in radians, reading a frame of a wavetable grid or, when no
 * playable grid is at hand, a simple formula. Skew bends the phase and also picks the frame, while
 * overtone depth picks the grid's level. Changing the wave type or tone offset stores the value,
 * asks the manager for a table and notifies listeners; getWavetable picks the table up later. The
 * block read replaces phases by samples in place, in eights, fours or singles that follow the same
 * arithmetic. The rest draws a preview and saves or restores the settings.
 */
#include "dsp/WaveGenerator.h"

#include "dsp/BandLimitedLevel.h"
#include "dsp/WavetableOscillator.h"

#include <cmath>
#include <cstdint>

#if defined (__SSE2__)
 #include <emmintrin.h>
 #include <xmmintrin.h>
#endif
#if defined (__SSE2__) && defined (__x86_64__) && defined (__GNUC__)
 #include <immintrin.h>
 #include "dsp/WideLanes.h"
 #define KOVA_WAVE_GENERATOR_AVX2 1
#else
 #define KOVA_WAVE_GENERATOR_AVX2 0
#endif

namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr float waveGeneratorPi = juce::MathConstants<float>::pi;

// Brings a phase into 0 <= phase < 2 pi, which the table reads and basicShape rely on; NaN and
// infinity become 0. A phase of -1 has floor (-0.159) = -1, so one turn is added and it becomes
// 5.283.
float wrapPhase (float phase)
{
    if (! std::isfinite (phase))
        return 0.0f;
    if (phase < 0.0f || phase >= twoPi)
        phase -= twoPi * std::floor (phase / twoPi);
    // A tiny negative phase such as -1e-9 rounds to exactly 2 pi once the turn is added. That is
    // outside the range, so it becomes 0.
    return phase < twoPi ? phase : 0.0f;
}

int frameForSkew (float skew, int numFrames)
{
    // Maps skew -1 … 1 onto the first to the last frame, rounding down, and clamps anything
    // beyond. With 9 frames, skew 0 gives frame 4 and skew 0.3 gives 5.2, so frame 5. There must
    // be at least one frame.
    return juce::jlimit (0, numFrames - 1, (int) ((skew + 1.0f) * 0.5f * (float) (numFrames - 1)));
}

// A cubic read of a wrapped phase (0 … 2π) from one frame.
inline float readFrame (const float* frame, int size, float phase)
{
    const auto position = phase / twoPi * (float) size;
    const auto whole = (int) position; // the phase is wrapped, so never negative
    const auto index = whole < size ? whole : whole % size;
    // Truncation is the floor of a non-negative position, without the call.
    const auto fraction = position >= 0.0f ? position - (float) whole : position - std::floor (position);

    // Away from the frame's ends the four neighbours need no wrapping; the
    // modulo is kept for the two ends only, as it costs more than the rest.
    if (index >= 1 && index + 2 < size)
        return interpolateCatmullRom (frame[index - 1], frame[index], frame[index + 1], frame[index + 2], fraction);

    // Adding size before the second modulo handles negative indices: at index 0 the left neighbour
    // -1 becomes size - 1, so the frame reads as a closed cycle.
    auto at = [&] (int i) { return frame[((i % size) + size) % size]; };
    return interpolateCatmullRom (at (index - 1), at (index), at (index + 1), at (index + 2), fraction);
}

#if defined (__SSE2__)
// readFrame for four phases that need no wrapping (finite, 0 ≤ φ < 2π) and
// whose neighbours lie inside the frame, in the same operations and order;
// false, leaving the phases alone, for any other four.
bool readFourWrapped (const float* frame, int size, float* phases) noexcept
{
    const auto zero = _mm_setzero_ps(), turn = _mm_set1_ps (twoPi);
    const auto phase = _mm_loadu_ps (phases);
    // The comparisons are false for NaN, so such a phase sends its group to the one-value read,
    // where wrapPhase turns it into 0.
    if (_mm_movemask_ps (_mm_and_ps (_mm_cmpge_ps (phase, zero), _mm_cmplt_ps (phase, turn))) != 0xf)
        return false;

    // Divide, then multiply, as readFrame does; a precomputed size / 2 pi would round differently
    // and break the match between the paths.
    const auto position = _mm_mul_ps (_mm_div_ps (phase, turn), _mm_set1_ps ((float) size));
    const auto whole = _mm_cvttps_epi32 (position);
    // The same test as readFrame's index >= 1 and index + 2 < size. It must pass before the loads
    // below, which read from index - 1 to index + 2.
    const auto inside = _mm_and_si128 (_mm_cmpgt_epi32 (whole, _mm_setzero_si128()),
                                       _mm_cmplt_epi32 (whole, _mm_set1_epi32 (size - 2)));
    if (_mm_movemask_ps (_mm_castsi128_ps (inside)) != 0xf)
        return false;

    const auto x = _mm_sub_ps (position, _mm_cvtepi32_ps (whole));
    alignas (16) std::int32_t index[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (index), whole);
    // Each row holds the four neighbours of one phase. After the transpose a holds the samples
    // before each position, b those at it, and c and d the two after, one lane per phase.
    auto a = _mm_loadu_ps (frame + index[0] - 1), b = _mm_loadu_ps (frame + index[1] - 1);
    auto c = _mm_loadu_ps (frame + index[2] - 1), d = _mm_loadu_ps (frame + index[3] - 1);
    _MM_TRANSPOSE4_PS (a, b, c, d);

    // interpolateCatmullRom, term by term.
    const auto half = _mm_set1_ps (0.5f), oneAndHalf = _mm_set1_ps (1.5f);
    const auto xx = _mm_mul_ps (x, x);
    // The cubic passes through b at x = 0 and c at x = 1. For neighbours 0, 1, 2, 3 and x = 0.5,
    // first is 1.5 while square and cube are 0, so the result is 1.5.
    const auto first = _mm_add_ps (b, _mm_mul_ps (_mm_mul_ps (x, _mm_sub_ps (c, a)), half));
    const auto square = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (a, _mm_mul_ps (_mm_set1_ps (2.5f), b)), _mm_mul_ps (_mm_set1_ps (2.0f), c)),
                                    _mm_mul_ps (d, half));
    const auto cube = _mm_add_ps (_mm_sub_ps (_mm_sub_ps (_mm_mul_ps (oneAndHalf, b), _mm_mul_ps (a, half)), _mm_mul_ps (oneAndHalf, c)),
                                  _mm_mul_ps (d, half));
    const auto value = _mm_add_ps (_mm_add_ps (first, _mm_mul_ps (xx, square)), _mm_mul_ps (_mm_mul_ps (xx, x), cube));
    // The only write to the phases, after both tests have passed; the caller relies on that to
    // redo a refused group from its original phases.
    _mm_storeu_ps (phases, value);
    return true;
}
#endif

#if KOVA_WAVE_GENERATOR_AVX2
// readFourWrapped eight phases at a time, where the processor has AVX2
// (WideLanes): the same operations lane by lane, no fused multiply-adds, so
// the same bits. Reads from `from` on while whole eights fit and answers
// where it stopped; an eight that needs wrapping is left to the four-lane
// read, from there on.
__attribute__ ((target ("avx2"))) int readEightsWrapped (const float* frame, int size, float* phases, int from,
                                                         int count) noexcept
{
    const auto zero = _mm256_setzero_ps(), turn = _mm256_set1_ps (twoPi), scale = _mm256_set1_ps ((float) size);
    // Both bounds are exclusive: an index must be above 0 and below size - 2.
    const auto lowestIndex = _mm256_setzero_si256(), highestIndex = _mm256_set1_epi32 (size - 2);
    const auto half = _mm256_set1_ps (0.5f), oneAndHalf = _mm256_set1_ps (1.5f);
    const auto twoAndHalf = _mm256_set1_ps (2.5f), two = _mm256_set1_ps (2.0f);
    int i = from;
    for (; i + 8 <= count; i += 8)
    {
        const auto phase = _mm256_loadu_ps (phases + i);
        const auto inTurn = _mm256_and_ps (_mm256_cmp_ps (phase, zero, _CMP_GE_OQ), _mm256_cmp_ps (phase, turn, _CMP_LT_OQ));
        if (_mm256_movemask_ps (inTurn) != 0xff)
            break;
        const auto position = _mm256_mul_ps (_mm256_div_ps (phase, turn), scale);
        const auto whole = _mm256_cvttps_epi32 (position);
        const auto inside = _mm256_and_si256 (_mm256_cmpgt_epi32 (whole, lowestIndex), _mm256_cmpgt_epi32 (highestIndex, whole));
        if (_mm256_movemask_ps (_mm256_castsi256_ps (inside)) != 0xff)
            break;

        const auto x = _mm256_sub_ps (position, _mm256_cvtepi32_ps (whole));
        alignas (32) std::int32_t index[8];
        _mm256_store_si256 (reinterpret_cast<__m256i*> (index), whole);
        __m128 rows[8];
        for (int k = 0; k < 8; ++k)
            rows[k] = _mm_loadu_ps (frame + index[k] - 1);
        // Each half is transposed on its own; the joins below put rows 4 to 7 in the upper lanes,
        // so lane k still belongs to phase k when the values are stored.
        _MM_TRANSPOSE4_PS (rows[0], rows[1], rows[2], rows[3]);
        _MM_TRANSPOSE4_PS (rows[4], rows[5], rows[6], rows[7]);
        const auto a = _mm256_set_m128 (rows[4], rows[0]), b = _mm256_set_m128 (rows[5], rows[1]);
        const auto c = _mm256_set_m128 (rows[6], rows[2]), d = _mm256_set_m128 (rows[7], rows[3]);

        // readFourWrapped's terms, in its order.
        const auto xx = _mm256_mul_ps (x, x);
        const auto first = _mm256_add_ps (b, _mm256_mul_ps (_mm256_mul_ps (x, _mm256_sub_ps (c, a)), half));
        const auto square = _mm256_sub_ps (_mm256_add_ps (_mm256_sub_ps (a, _mm256_mul_ps (twoAndHalf, b)), _mm256_mul_ps (two, c)),
                                           _mm256_mul_ps (d, half));
        const auto cube = _mm256_add_ps (_mm256_sub_ps (_mm256_sub_ps (_mm256_mul_ps (oneAndHalf, b), _mm256_mul_ps (a, half)),
                                                        _mm256_mul_ps (oneAndHalf, c)),
                                         _mm256_mul_ps (d, half));
        const auto value = _mm256_add_ps (_mm256_add_ps (first, _mm256_mul_ps (xx, square)),
                                          _mm256_mul_ps (_mm256_mul_ps (xx, x), cube));
        _mm256_storeu_ps (phases + i, value);
    }
    return i;
}
#endif

// Until the table is rendered; these shapes start their cycle elsewhere.
float basicShape (float phase, int type)
{
    // Rises from -1 at phase 0 towards 1 at 2 pi. The phase must already be wrapped, or the ramps
    // would leave -1 … 1.
    const auto ramp = phase / waveGeneratorPi - 1.0f;
    switch (type)
    {
        case 1: return -ramp;
        case 2: return ramp;
        case 3:
        {
            // A triangle starting at its lowest point: e = 0 gives -1, 0.25 gives 0, 0.5 gives 1
            // and 0.75 gives 0 again.
            const auto e = phase / twoPi;
            return e < 0.5f ? (2.0f * e - 0.5f) * 2.0f : (1.0f - 2.0f * (e - 0.5f) - 0.5f) * 2.0f;
        }
        case 4: return phase < waveGeneratorPi ? 1.0f : -1.0f;
        default: return std::sin (phase);
    }
}

namespace keys
{
// These strings are the property names in the saved state. If one changes, loadState no longer
// finds the stored value and uses its fallback.
const juce::Identifier waveType { "waveType" };
const juce::Identifier volume { "volume" };
const juce::Identifier pan { "pan" };
const juce::Identifier skew { "skew" };
const juce::Identifier overtoneDepth { "blepOvertoneDepth" };
const juce::Identifier phaseAngleTarget { "phaseAngleTarget" };
const juce::Identifier stereo { "stereo" };
const juce::Identifier hardSync { "hardSync" };
const juce::Identifier toneOffset { "toneOffset" };
} // namespace keys
} // namespace

WaveGenerator::WaveGenerator()
    : manager (WavetableManager::getInstance())
{
    // A provisional rate, so the ramps have a length before setSampleRate sets them up for the
    // real one.
    phaseOffset.reset (44100.0, 0.05);
    frequencyMultiplier.reset (44100.0, 0.05);
    // A multiplier of 1 lets setFrequency pass the frequency through unscaled.
    frequencyMultiplier.setCurrentAndTargetValue (1.0f);
}

WavetableGrid::Ptr WaveGenerator::getWavetable()
{
    // One copy of the type serves the whole lookup, so the table and the type remembered with it
    // agree even if waveType changes meanwhile.
    const int type = waveType.load();
    // While no table has been found the manager is asked again on each call, so a table rendered
    // later is picked up. Once found, it is kept until the type changes.
    if (type != currentTableType || currentTable == nullptr)
    {
        currentTable = manager->findAlgorithmicWavetable (type);
        currentTableType = type;
    }
    return currentTable;
}

void WaveGenerator::setWaveType (int type)
{
    // The type must be stored first, because refreshWavetable requests the table for whatever
    // waveType holds.
    waveType = type;
    refreshWavetable();
}

float WaveGenerator::getSample (const WavetableGrid::Ptr& grid, float phase, float /*ratio*/) const
{
    return sampleAt (grid.get(), phase, waveType);
}

float WaveGenerator::getDisplaySample (float phase, float ratio) const
{
    // Looks the table up by name and leaves the cached currentTable alone. The ratio has no effect
    // on the value, as getSample ignores it.
    return getSample (manager->findWavetable (tableName (waveType)), phase, ratio);
}

float WaveGenerator::warpedPhase (float phase) const
{
    const float s = skew.load (std::memory_order_relaxed);
    // The cosine shift can push the phase out of the turn, so the wrap comes last: with skew 0.5,
    // phase 6.2 becomes 6.698 and wraps to 0.415. At skew 0 the cosine is skipped.
    return wrapPhase (s != 0.0f ? phase + s * std::cos (phase) : phase);
}

const float* WaveGenerator::playedFrame (const WavetableGrid& grid) const
{
    // Ten depth percent make one level, rounded down: 37 gives level 3 and 50 gives 5. The clamp
    // keeps 100, which would give 10, within the grid's levels.
    const int level = juce::jlimit (0, WavetableGrid::numLevels - 1, (int) (overtoneDepth.load (std::memory_order_relaxed) * 10.0f / 100.0f));
    return grid.frame (level, frameForSkew (skew.load (std::memory_order_relaxed), grid.numFrames));
}

// Takes a plain pointer, so the caller must hold the grid during the call. The type matters only
// for the fallback shape; a playable grid is read whatever type is passed.
float WaveGenerator::sampleAt (const WavetableGrid* grid, float phase, int type) const
{
    phase = warpedPhase (phase);

    if (grid != nullptr && grid->isPlayable())
        return readFrame (playedFrame (*grid), grid->samplesPerFrame, phase);

    return basicShape (phase, type);
}

void WaveGenerator::getSamples (const WavetableGrid::Ptr& grid, float* samples, int numSamples) const
{
    if (grid != nullptr && grid->isPlayable())
    {
        // The frame is chosen once per call, so a change of overtone depth during the block is
        // heard from the next call on.
        const auto* frame = playedFrame (*grid);
        const int size = grid->samplesPerFrame;
        // The unwarped read is the common one: without the cosine the loop
        // inlines its read, four phases at a time where they need no wrapping.
        if (skew.load (std::memory_order_relaxed) == 0.0f)
        {
            // One index runs through all three stages. With 23 samples and no wrapping, the eights
            // cover 0 to 15, the fours 16 to 19 and the single reads 20 to 22.
            int i = 0;
           #if KOVA_WAVE_GENERATOR_AVX2
            // The wide read is tried once per call; after an eight it refuses, the rest of the
            // block goes on in fours.
            if (WideLanes::available())
                i = readEightsWrapped (frame, size, samples, 0, numSamples);
           #endif
           #if defined (__SSE2__)
            // A refused group still holds its phases, so it is wrapped and read one by one, and
            // the next group tries the fast read again.
            for (; i + 4 <= numSamples; i += 4)
                if (! readFourWrapped (frame, size, samples + i))
                    for (int j = i; j < i + 4; ++j)
                        samples[j] = readFrame (frame, size, wrapPhase (samples[j]));
           #endif
            for (; i < numSamples; ++i)
                samples[i] = readFrame (frame, size, wrapPhase (samples[i]));
        }
        else
            for (int i = 0; i < numSamples; ++i)
                samples[i] = readFrame (frame, size, warpedPhase (samples[i]));
        return;
    }

    for (int i = 0; i < numSamples; ++i)
        samples[i] = basicShape (warpedPhase (samples[i]), waveType);
}

void WaveGenerator::renderPreview (juce::AudioBuffer<float>& buffer, int numSamples, int type) const
{
    numSamples = juce::jmax (0, numSamples);
    // The existing memory is reused when large enough, so it may hold an older preview; the clear
    // below removes that.
    buffer.setSize (1, numSamples, false, false, true);
    buffer.clear();
    if (numSamples == 0)
        return;

    // A negative type stands for the current wave type.
    if (type < 0)
        type = waveType;

    auto* out = buffer.getWritePointer (0);
    const auto grid = manager->findWavetable (tableName (type));

    if (grid == nullptr || ! grid->isPlayable())
    {
        // The fallback draws exactly one cycle from phase 0, while the table path below draws one
        // and a half.
        for (int i = 0; i < numSamples; ++i)
            out[i] = sampleAt (manager->findWavetable (tableName (type)).get(),
                               (float) i / (float) numSamples * twoPi, type);
        return;
    }

    const int size = grid->samplesPerFrame;
    // Depth 0 gives level 6, 50 gives 3 and 100 gives 0. This mapping is the preview's own and
    // separate from playedFrame's.
    const int level = juce::jlimit (0, WavetableGrid::numLevels - 1, juce::roundToInt (6.0f - overtoneDepth.load (std::memory_order_relaxed) / 100.0f * 6.0f));
    const auto* frame = grid->frame (level, frameForSkew (skew.load (std::memory_order_relaxed), grid->numFrames));
    const auto ratio = pitchRatio.load (std::memory_order_relaxed);

    const auto& residual = getBandLimitedLevels()[(size_t) juce::jmin (level, 9)];
    // Residual entries passed per output sample: ratio 1 gives 100, and the lower limit on the
    // ratio keeps it at 10 or more, so the correction always moves on and ends.
    const auto speed = juce::jmax (ratio, 0.1f) * 100.0f;
    // The correction is used only if the residual covers at least three output samples; at ratio 1
    // it must be 300 entries long.
    const bool correct = (float) residual.length / speed >= 3.0f;

    float previousCycle = -1.0f;
    float previousValue = 0.0f;
    float jump = 0.0f;
    auto residualPosition = (float) residual.length; // no correction running

    for (int b = 0; b < numSamples; ++b)
    {
        // Runs from -0.25 to just under 1.25, so the picture opens three quarters through a cycle.
        // With 600 samples, new cycles start at 100 and 500.
        const auto x = (float) b / (float) numSamples * 1.5f - 0.25f;
        const auto cycle = x - std::floor (x);
        // The ratio fits that many table periods into one cycle. With ratio 2, size 2048 and cycle
        // 0.75 the position is 3072, which wraps to entry 1024.
        const auto index = (int) (cycle * ratio * (float) size) % size;
        const auto value = frame[index];

        // The table restarts with each cycle: with more than one table period
        // per cycle that is a hard-sync jump, smoothed by the step residual.
        if (ratio > 1.0f && b > 0 && cycle < previousCycle)
        {
            // The height of the step from the last value drawn to the table's start. It scales the
            // residual until that runs out or the next restart replaces it.
            jump = previousValue - frame[0];
            residualPosition = 0.0f;
        }

        float correction = 0.0f;
        if (correct && residualPosition < (float) residual.length)
        {
            const auto i = (int) residualPosition;
            const auto next = juce::jmin (i + 1, residual.length - 1);
            const auto f = residualPosition - (float) i;
            const auto& step = residual.stepResidual;
            // Interpolates linearly between two residual entries; at the last entry both are the
            // same, so nothing past the end is read.
            correction = (step[(size_t) i] + f * (step[(size_t) next] - step[(size_t) i])) * jump;
            residualPosition += speed;
        }

        out[b] = value + correction;
        previousCycle = cycle;
        previousValue = value;
    }
}

bool WaveGenerator::isSilent() const
{
    // Looks at the ramps' targets rather than their current values, so it can already be true
    // while a level is still ramping down.
    return volume.load (std::memory_order_relaxed) == 0.0f && levelRamps[0].getTargetValue() == 0.0f && levelRamps[1].getTargetValue() == 0.0f;
}

void WaveGenerator::setSampleRate (float newSampleRate)
{
    sampleRate = newSampleRate;
    prepared = true;

    // Ramp lengths are counted in samples, so they have to be set again for each rate: 0.05 s is
    // 2400 steps at 48000 Hz.
    phaseOffset.reset ((double) newSampleRate, 0.05);
    frequencyMultiplier.reset ((double) newSampleRate, 0.1);
    for (auto& ramp : levelRamps)
        ramp.reset ((double) newSampleRate, 0.1);
}

void WaveGenerator::setFrequency (float newFrequency)
{
    frequency.store (newFrequency, std::memory_order_relaxed);
    // Uses the multiplier as it stands at this call, which during a ramp is not yet its target.
    effectiveFrequency = newFrequency * frequencyMultiplier.getCurrentValue();
}

void WaveGenerator::refreshWavetable()
{
    manager->requestAlgorithmicWavetable (waveType);
    // Sent after the request; the JUCE message is asynchronous, so listeners run later rather than
    // inside this call.
    sendChangeMessage();
}

void WaveGenerator::applyToneOffset (float semitones)
{
    // Twelve semitones double the ratio: 12 gives 2, -12 gives 0.5 and 7 about 1.498. Both values
    // are stored before listeners are told.
    pitchRatio.store (std::pow (2.0f, semitones / 12.0f), std::memory_order_relaxed);
    toneOffset.store (semitones, std::memory_order_relaxed);
    refreshWavetable();
}

void WaveGenerator::saveState (juce::ValueTree& tree) const
{
    // The phase offset's target is saved, so a state taken in the middle of a ramp holds the value
    // it is heading for.
    saveState (tree, { volume.load(), skew.load(), phaseOffset.getTargetValue() });
}

// Volume, skew and phase offset come from the caller's values instead of the generator's own;
// everything else is read from the members. No undo manager is passed, so these writes cannot be
// undone.
void WaveGenerator::saveState (juce::ValueTree& tree, const OwnerValues& owned) const
{
    tree.setProperty (keys::waveType, waveType.load(), nullptr);
    tree.setProperty (keys::volume, owned.volume, nullptr);
    tree.setProperty (keys::pan, pan, nullptr);
    tree.setProperty (keys::skew, owned.skew, nullptr);
    tree.setProperty (keys::overtoneDepth, overtoneDepth.load(), nullptr);
    tree.setProperty (keys::phaseAngleTarget, owned.phaseOffset, nullptr);
    tree.setProperty (keys::stereo, stereo.load(), nullptr);
    tree.setProperty (keys::hardSync, hardSync, nullptr);
    // Derived from the ratio as the inverse of applyToneOffset: a ratio of 1.5 is saved as about
    // 7.02 semitones.
    tree.setProperty (keys::toneOffset, 12.0f * std::log2 (pitchRatio.load()), nullptr);
}

void WaveGenerator::rewriteOwnerValues (juce::ValueTree& tree, const OwnerValues& owned, OwnerKeys which)
{
    auto rewrite = [&tree] (bool asked, const juce::Identifier& key, float value)
    {
        // Replaces only properties the tree already has. A missing one stays missing, so loadState
        // still applies its fallback for it.
        if (asked && tree.hasProperty (key))
            tree.setProperty (key, value, nullptr);
    };
    rewrite (which.volume, keys::volume, owned.volume);
    rewrite (which.skew, keys::skew, owned.skew);
    rewrite (which.phaseOffset, keys::phaseAngleTarget, owned.phaseOffset);
}

void WaveGenerator::loadState (const juce::ValueTree& tree)
{
    // A stored number that is not finite keeps the value it would replace.
    auto finite = [&tree] (const juce::Identifier& key, float fallback)
    {
        // A missing property also yields the fallback, which then passes the finite test like a
        // stored number.
        const float value = tree.getProperty (key, fallback);
        return std::isfinite (value) ? value : fallback;
    };
    waveType = (int) tree.getProperty (keys::waveType, 0);
    volume = finite (keys::volume, volume.load());
    pan = finite (keys::pan, pan);
    // Skew, overtone depth and tone offset fall back to fixed defaults, whereas volume, pan and
    // phase offset keep their current values.
    skew = finite (keys::skew, 0.0f);
    overtoneDepth = finite (keys::overtoneDepth, 50.0f);
    // Only the target is set, so the offset glides to the loaded value instead of jumping.
    phaseOffset.setTargetValue (finite (keys::phaseAngleTarget, phaseOffset.getTargetValue()));
    stereo = (bool) tree.getProperty (keys::stereo, false);
    // Saved sessions may say otherwise; the generator always starts synced.
    hardSync = true;
    const float semitones = finite (keys::toneOffset, 0.0f);
    toneOffset = semitones;
    pitchRatio = std::pow (2.0f, semitones / 12.0f);

    // Comes after all values are in place, so the request uses the loaded wave type and listeners
    // see the complete state.
    manager->requestAlgorithmicWavetable (waveType);
    sendChangeMessage();
}

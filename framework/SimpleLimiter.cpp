#include "framework/SimpleLimiter.h"

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// How many samples from start on (at most count) have a peak over the
// channels that cannot raise the held level: above the level floor and at
// most quietBelow, or at the floor when the held level is not below it.
int samplesThatCannotRise (float* const* channels, int numChannels, int start, int count, float quietBelow,
                           bool floorCannotRise) noexcept
{
    int k = 0;
   #if defined (__SSE2__)
    const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const auto floor = _mm_set1_ps (1.0e-7f), bound = _mm_set1_ps (quietBelow);
    const auto floorRises = floorCannotRise ? _mm_setzero_ps() : _mm_castsi128_ps (_mm_set1_epi32 (-1));
    for (; k + 4 <= count; k += 4)
    {
        // As std::max (peak, |x|): a NaN sample leaves the peak as it was.
        auto peak = _mm_setzero_ps();
        for (int c = 0; c < numChannels; ++c)
            peak = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (channels[c] + start + k), magnitude), peak);
        const auto audible = _mm_cmpgt_ps (peak, floor);
        const auto rises = _mm_or_ps (_mm_and_ps (audible, _mm_cmpnle_ps (peak, bound)), _mm_andnot_ps (audible, floorRises));
        if (const int mask = _mm_movemask_ps (rises); mask != 0)
            return k + __builtin_ctz ((unsigned) mask);
    }
   #endif
    for (; k < count; ++k)
    {
        float peak = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            peak = std::max (peak, std::abs (channels[c][start + k]));
        if (! (peak > 1.0e-7f ? peak <= quietBelow : floorCannotRise))
            return k;
    }
    return count;
}

// x[0..count) times gain, four at a time where it can.
void scale (float* x, int count, float gain) noexcept
{
    int k = 0;
   #if defined (__SSE2__)
    const auto factor = _mm_set1_ps (gain);
    for (; k + 4 <= count; k += 4)
        _mm_storeu_ps (x + k, _mm_mul_ps (_mm_loadu_ps (x + k), factor));
   #endif
    for (; k < count; ++k)
        x[k] *= gain;
}
} // namespace

SimpleLimiter::SimpleLimiter()
{
    // A fresh limiter has seen silence: a held peak of 0 dB would pull the
    // first blocks down to the threshold and release them only slowly.
    heldPeak = -100.0f;
    gainSmoother.setCurrentAndTargetValue (0.0f);
}

void SimpleLimiter::setAttack (float samples)
{
    attack.store (samples);
    holdLength.store ((int) (samples * 0.5f));
}

void SimpleLimiter::process (juce::AudioBuffer<float>& buffer)
{
    if (! enabled.load())
        return;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    const float thresholdDb = threshold.load();
    const int hold = holdLength.load();
    const int attackSteps = (int) attack.load();
    const int releaseSteps = (int) release.load();
    // Read pointers for the quiet check: write pointers would unmark a
    // block marked silent, and the stages after this one would scan it.
    const float* const* quietChannels = buffer.getArrayOfReadPointers();

    auto restartAt = [this] (float value, int steps)
    {
        gainSmoother.setCurrentAndTargetValue (value);
        gainSmoother.reset (steps); // keeps current = target = value
    };

    // A limiter at rest: unity gain, released, nothing held above the threshold.
    const bool atRest = ! attacking && gain == 1.0f && ! gainSmoother.isSmoothing() && gainSmoother.getTargetValue() == 1.0f
                        && heldPeak <= thresholdDb && thresholdDb >= -100.0f;
    // A quiet block (every level below the floor) into a limiter at rest:
    // every sample would keep the gain at 1; only the hold counter moves.
    if (atRest)
    {
        bool quiet = true;
        // A block flagged silent holds zeros only: nothing to scan.
        for (int c = 0; c < numChannels && quiet && ! buffer.hasBeenCleared(); ++c)
        {
            int i = 0;
           #if defined (__SSE2__)
            // Four at a time: |x| by its sign bit cleared; NaN compares as quiet, as below.
            const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)), floor = _mm_set1_ps (1.0e-7f);
            for (; i + 4 <= numSamples && quiet; i += 4)
                quiet = _mm_movemask_ps (_mm_cmpgt_ps (_mm_and_ps (_mm_loadu_ps (quietChannels[c] + i), magnitude), floor)) == 0;
           #endif
            for (; i < numSamples && quiet; ++i)
                quiet = ! (std::abs (quietChannels[c][i]) > 1.0e-7f);
        }
        if (quiet)
        {
            // Where the counter lands after n steps of "count, and at the
            // hold length start again at -100 dB", in closed form. A peak
            // held below -100 dB starts again at the first step.
            int steps = numSamples;
            if (steps > 0 && -100.0f > heldPeak)
            {
                heldPeak = -100.0f;
                holdCounter = 0;
                --steps;
            }
            if (steps > 0)
            {
                const int toFirstRestart = juce::jmax (1, hold - holdCounter);
                if (steps < toFirstRestart)
                {
                    holdCounter += steps;
                }
                else
                {
                    heldPeak = -100.0f;
                    holdCounter = hold > 0 ? (steps - toFirstRestart) % hold : 0;
                }
            }
            return;
        }
    }

    auto* const* channels = buffer.getArrayOfWritePointers();

    // (At most the largest float: an infinite peak's level is read.)
    const float thresholdBound = std::isfinite (thresholdDb)
                                     ? (float) std::min (std::pow (10.0, thresholdDb / 20.0) * 0.999, (double) std::numeric_limits<float>::max())
                                     : -1.0f;

    // A block into a limiter at rest whose every peak is clearly below the
    // threshold: every sample's target is 1, so the gain stays 1, and the
    // held level stays at or below the threshold. Which level that is, and
    // how long it is still held, changes no later gain (a later peak over
    // the threshold rises above any of them, and its hold starts there), so
    // the limiter may as well hold nothing.
    if (atRest && samplesThatCannotRise (channels, numChannels, 0, numSamples, thresholdBound, true) == numSamples)
    {
        for (int c = 0; c < numChannels; ++c)
            scale (channels[c], numSamples, gain);
        heldPeak = -100.0f;
        holdCounter = 0;
        return;
    }

    // A sample whose peak is clearly below the held level cannot raise it:
    // its level in dB is only worked out when it may (or when the hold ends).
    // The margin of a tenth of a percent is far beyond log10's rounding.
    float quietBelow = -1.0f;
    bool boundCurrent = false;
    // The bound for a held level of -100 dB (a quiet sample's, or the floor's).
    static const float floorBound = (float) (std::pow (10.0, -100.0f / 20.0) * 0.999);
    // A new held level is kept as the peak that set it; its dB value (a
    // logarithm) is worked out only when something reads it: a peak within
    // a tenth of a percent of it, a level near the threshold or the floor,
    // the block's end. A peak clearly above it is a rise either way, and one
    // clearly below the threshold leaves the gain at 1.
    bool pending = false;
    float pendingPeak = 0.0f;
    const auto settle = [&]
    {
        if (pending)
        {
            heldPeak = 20.0f * std::log10 (pendingPeak);
            pending = false;
        }
    };
    // The target gain changes only with the held level.
    float target = 1.0f;
    bool targetCurrent = false;

    // The gain's own part of a sample: a turn between attack and release,
    // the ramp's next value, the sample scaled.
    const auto gainStep = [&] (int i)
    {
        if (target < gain && ! attacking)
        {
            attacking = true;
            restartAt (gain, attackSteps);
        }
        else if (target >= gain && attacking)
        {
            attacking = false;
            restartAt (gain, releaseSteps);
        }

        gainSmoother.setTargetValue (target);
        gain = gainSmoother.getNextValue();

        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= gain;
    };

    // The held level taken from this peak (its own level, or the floor's).
    const auto takeLevelOf = [&] (float peak)
    {
        holdCounter = 0;
        targetCurrent = false;
        boundCurrent = true;
        if (peak > 1.0e-7f)
        {
            pending = true;
            pendingPeak = peak;
            // The bound straight from the peak (a tenth of a percent below
            // it, as the dB form would give): no power for every new level.
            quietBelow = peak * 0.999f;
        }
        else
        {
            pending = false;
            heldPeak = -100.0f;
            quietBelow = floorBound;
        }
    };

    const auto step = [&] (int i)
    {
        float peak = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            peak = std::max (peak, std::abs (channels[c][i]));

        ++holdCounter;
        if (! boundCurrent)
        {
            boundCurrent = true;
            quietBelow = std::isfinite (heldPeak) ? (float) (std::pow (10.0, heldPeak / 20.0) * 0.999) : -1.0f;
        }
        const bool audible = peak > 1.0e-7f;
        if (! audible)
            settle(); // its test reads the held level itself
        const bool cannotRise = audible ? peak <= quietBelow : -100.0f <= heldPeak;
        if (holdCounter >= hold)
        {
            takeLevelOf (peak);
        }
        else if (! cannotRise)
        {
            if (! audible)
            {
                takeLevelOf (peak); // -100 dB over a held level below it
            }
            else if (pending && peak > pendingPeak * 1.001f)
            {
                takeLevelOf (peak);
            }
            else
            {
                settle();
                const float level = 20.0f * std::log10 (peak);
                if (level > heldPeak)
                {
                    takeLevelOf (peak);
                    heldPeak = level;
                    pending = false;
                }
            }
        }

        if (! targetCurrent)
        {
            targetCurrent = true;
            if (pending && pendingPeak <= thresholdBound)
            {
                target = 1.0f;
            }
            else
            {
                settle();
                target = heldPeak > thresholdDb ? std::pow (10.0f, (thresholdDb - heldPeak) / 20.0f) : 1.0f;
            }
        }

        gainStep (i);
    };

    // The first sample always takes the step (it sets the bound and the
    // target); then, whenever the held level and its bound are current, the
    // samples up to the next one that may raise the level, or to the end of
    // the hold, leave the level and the target as they are: they only count
    // and take the gain, at once when it holds still (no ramp, no turn to
    // come), else sample by sample.
    int i = 0;
    while (i < numSamples)
    {
        step (i++);
        const int end = i + juce::jmin (numSamples - i, juce::jmax (0, hold - holdCounter - 1));
        // A held level clearly above -100 dB: a quiet sample cannot raise it.
        bool floorCannotRise = pending && pendingPeak >= 2.0e-5f;
        if (! floorCannotRise)
        {
            settle();
            floorCannotRise = -100.0f <= heldPeak;
        }
        const int calm = i + samplesThatCannotRise (channels, numChannels, i, end - i, quietBelow, floorCannotRise);
        holdCounter += calm - i;
        if (attacking || gainSmoother.isSmoothing() || gain != target || gainSmoother.getTargetValue() != target)
        {
            for (; i < calm; ++i)
                gainStep (i);
            continue;
        }
        for (int c = 0; c < numChannels; ++c)
            scale (channels[c] + i, calm - i, gain);
        i = calm;
    }
    settle();
}

void SimpleLimiter::readState (const juce::ValueTree& tree)
{
    // A stored setting that is no number reads as its default.
    auto finite = [&tree] (const char* key, float fallback)
    {
        const float value = tree.getProperty (key, fallback);
        return std::isfinite (value) ? value : fallback;
    };
    enabled.store ((bool) tree.getProperty ("useLimiter", true));
    // Ramps are counted in whole samples: a few minutes at most.
    constexpr float longestRamp = 1.0e7f;
    threshold.store (finite ("limThreshold", -6.0f));
    attack.store (juce::jlimit (0.0f, longestRamp, finite ("limAtt", 250.0f)));
    release.store (juce::jlimit (0.0f, longestRamp, finite ("limRel", 10000.0f)));
    sendChangeMessage();
}

void SimpleLimiter::writeState (juce::ValueTree& tree) const
{
    tree.setProperty ("useLimiter", enabled.load(), nullptr);
    tree.setProperty ("limThreshold", threshold.load(), nullptr);
    tree.setProperty ("limAtt", attack.load(), nullptr);
    tree.setProperty ("limRel", release.load(), nullptr);
}

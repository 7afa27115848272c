/*
 * Turns the input's level into a control value from 0 to 1 for each sample of a block. The times
 * and the window are read once per block; every sample is then converted to decibels, mapped
 * through the window, held at its peak and smoothed. The smoothed value, last target and hold
 * count live in the ModState, so the curve runs on unbroken into the next block.
 */
#include "framework/EnvFollMod.h"

#include "framework/MidiParam.h"

#include <cmath>

namespace
{
// A NaN would slip past the width comparison in setWindow, so non-finite values are replaced here.
float envFollModFiniteOr (const juce::var& value, float fallback)
{
    const float v = (float) value;
    return std::isfinite (v) ? v : fallback;
}

// The share of the remaining distance covered per sample, so about 63% is covered after timeMs.
// Times up to 0.01 ms jump at once, which also keeps zero out of the division.
float coefficient (float timeMs, float sampleRate)
{
    return timeMs <= 0.01f ? 1.0f : 1.0f - std::exp (-1.0f / (timeMs * sampleRate * 0.001f));
}
} // namespace

EnvFollMod::EnvFollMod()
{
    attack = makeParam ("Attack", 0.1f, 6000.0f, 0.3f, "ms", 0.05f);
    attack->setValueNormalised (0.3f, false);
    release = makeParam ("Release", 1.0f, 5000.0f, 0.3f, "ms", 0.3f);
    release->setPlainValue (500.0f);
    attackSlope = makeParam ("Attack Slope", -100.0f, 100.0f, 1.0f, "%", 0.3f);
    releaseSlope = makeParam ("Release Slope", -100.0f, 100.0f, 1.0f, "%", 0.7f);
    attackSlope->setValueNormalised (0.5f, false);
    releaseSlope->setValueNormalised (0.5f, false);
    hold = makeParam ("Hold", 0.1f, 100.0f, 0.3f, "ms", 0.05f);
    hold->setValueNormalised (0.3f, false);

    attack->setName ("A", false);
    release->setName ("R", false);
    attackSlope->setName ("slope", false);
    releaseSlope->setName ("slope", false);
    hold->setName ("hold", false);

    setModType (envelopeFollowerKind);
    makeOwnState();
}

// The top stays put: a window from -10 to -10.5 becomes -11.5 to -10.5.
void EnvFollMod::setWindow (float bottomDb, float topDb)
{
    if (topDb - bottomDb < minimumWindow)
        bottomDb = topDb - minimumWindow;
    windowBottom = bottomDb;
    windowTop = topDb;
}

void EnvFollMod::process (ModState& state)
{
    if (! enabled.load() || getModType() == emptyKind)
        return;

    const float fs = getSharedSampleRate();
    if (fs <= 0.0f)
        return;

    const float rise = coefficient (attack->getPlainValue(), fs);
    const float fall = coefficient (release->getPlainValue(), fs);
    const float holdSamples = (float) (int) (hold->getPlainValue() * fs * 0.001f);

    const float bottom = windowBottom.load();
    const float width = windowTop.load() - bottom;

    float y = state.phase;
    float p = state.previousInput;
    float h = state.holdCounter;
    const int n = juce::jmax (0, state.blockLength);
    state.setNumValues (n);

    for (int i = 0; i < n; ++i)
    {
        const float x = i < (int) state.inputSamples.size() ? state.inputSamples[(size_t) i] : state.inputLevel;
        // Zero input gets the -100 dB floor directly, since its logarithm is infinite. With a
        // window of -60 to 0, an input of 0.1 is -20 dB and maps to 40/60, about 0.67.
        const float level = x != 0.0f ? juce::jmax (20.0f * std::log10 (std::abs (x)), -100.0f) : -100.0f;
        float w = width > 0.0f ? juce::jlimit (0.0f, 1.0f, (level - bottom) / width) : (level >= bottom ? 1.0f : 0.0f);

        // A target at or above the last one restarts the hold. During the hold a lower target is
        // replaced by the last one, so with a count of 4 the fifth lower sample is the first to
        // pull the value down.
        if (w >= p)
        {
            h = holdSamples;
        }
        else if (h > 0.0f)
        {
            h -= 1.0f;
            w = p;
        }

        y = juce::jlimit (0.0f, 1.0f, y + (w - y) * (w > y ? rise : fall));
        state.values[(size_t) i] = y;
        p = w;
    }

    state.phase = y;
    state.previousInput = p;
    state.holdCounter = h;
    pushDisplayValue (&state);
}

void EnvFollMod::saveState (juce::ValueTree& tree) const
{
    writeParams (tree, { attack.get(), release.get(), attackSlope.get(), releaseSlope.get(), hold.get(),
                         range.get(), sync.get() });
    tree.setProperty ("envRange_min", windowBottom.load(), nullptr);
    tree.setProperty ("envRange_max", windowTop.load(), nullptr);
}

void EnvFollMod::loadState (const juce::ValueTree& tree)
{
    AutoMod::loadState (tree);
    readParams (tree, { attack.get(), release.get(), attackSlope.get(), releaseSlope.get(), hold.get(),
                        range.get(), sync.get() });

    // A later top lowers an earlier bottom; a window that ends up empty or
    // inverted is widened, so it never maps through a zero width.
    const float top = envFollModFiniteOr (tree.getProperty ("envRange_max", 0.0f), 0.0f);
    // A saved bottom of -20 with a top of -30 becomes -30 here, and setWindow then widens it to
    // -31.
    const float bottom = juce::jmin (envFollModFiniteOr (tree.getProperty ("envRange_min", -60.0f), -60.0f), top);
    setWindow (bottom, top);
}

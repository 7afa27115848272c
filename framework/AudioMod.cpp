/*
 * Follows one channel of the block, or samples handed in by the caller, and adds the shaped result
 * to the audio-rate inputs of linked parameters. The constructor sets up the controls;
 * processAudioBlock reads them once per block, works through the samples in turns and serves the
 * links after each turn, before the output array is reused. Smoothing and hold values carry over
 * between blocks in a FollowerState, the modulator's own or the caller's.
 */
#include "framework/AudioMod.h"

#include "framework/MidiParam.h"
#include "services/OutsideInt.h"

#include <cmath>

namespace
{
float signOf (float x) { return x >= 0.0f ? 1.0f : -1.0f; }

// Share of the remaining distance a one-pole filter covers per sample: 1 ms at 48 kHz is 48
// samples and gives about 0.021. The time must be above zero.
float smoothingCoefficient (double timeMs, double sampleRate)
{
    return (float) (1.0 - std::exp (-1.0 / (timeMs * 0.001 * sampleRate)));
}
} // namespace

AudioMod::AudioMod()
{
    // The last argument is a proportion of the range, so 0.5 means 50 here and 0 in the two ranges
    // from -100 to 100.
    depth = makeParam ("Depth", 0.0f, 100.0f, 1.0f, "%", 0.5f);
    depth->setPlainValue (50.0f);
    skew = makeParam ("Skew", -100.0f, 100.0f, 1.0f, {}, 0.5f);
    skew->setPlainValue (0.0f);
    shape = makeParam ("Shape", -100.0f, 100.0f, 1.0f, {}, 0.5f);
    shape->setPlainValue (0.0f);

    juce::NormalisableRange<float> time (0.0f, 10.0f);
    time.setSkewForCentre (2.5f);
    speed = makeParam ("Speed", time.start, time.end, time.skew, "ms", 0.0f);
    speed->setName ("Time", false);
    speed->setPlainValue (0.0f);

    step = makeParam ("Step", 0.0f, 0.25f, 1.0f, {}, 0.0f);
    step->setModeRange (ParameterValueObject::beatMode, { 0.0f, 0.25f }, 0, false);
    step->setBeatQuantise (3);
    step->setCurrentAndMaxRange (0.0f, 0.25f);
    step->setChoices ({ "Off", "1/128", "1/64", "1/32", "1/16", "1/8", "1/4" }, true);
    step->setPlainValue (0.0f);

    // Made with the placeholder name; the display name gives the identifier.
    logMode = makeParam ("none", 0.0f, 1.0f, 1.0f, {}, 1.0f);
    logMode->setName ("Log Mode", true);
    logMode->getValueObject()->integerFlag = true;
    logMode->setChoices ({ "Lin", "Log" }, false);
    logMode->setValueNormalised (0.0f, false);

    setModType (audioKind);
    makeOwnState();
}

void AudioMod::setSources (const juce::Array<AudioSourceInfo>& newSources)
{
    sources = newSources;
    // Applies the index again so that a shorter list pulls it back to its last entry.
    setSourceIndex (sourceIndex);
}

void AudioMod::setSourceIndex (int index)
{
    sourceIndex = sources.size() <= 1 ? 0 : juce::jmin (index, sources.size() - 1);
}

void AudioMod::processAudioBlock (const juce::AudioBuffer<float>& buffer, double fs, double bpm,
                                  const float* input, FollowerState* external)
{
    // Cleared ahead of the early returns, so a disabled modulator or an empty block leaves zero
    // levels.
    peak = 0.0f;
    rangeLow = 0.0f;
    rangeHigh = 0.0f;
    const int n = buffer.getNumSamples();
    if (! enabled.load() || getModType() == emptyKind || n <= 0)
        return;

    int firstChannel = 0;
    if (! sources.isEmpty())
        firstChannel = sources.getReference (juce::jlimit (0, sources.size() - 1, sourceIndex.load())).firstChannel;
    const int numChannels = buffer.getNumChannels();
    const float* blockSamples = numChannels > 0 ? buffer.getReadPointer (juce::jlimit (0, numChannels - 1, firstChannel))
                                                : nullptr;

    const float d = depth->getPlainValue() / 100.0f;
    const bool unipolar = range->getPlainValue() < 0.5f;
    const float w = skew->getPlainValue();
    // Exponent for the magnitude: skew 50 gives 0.5 and lifts 0.25 to 0.5, while -100 gives 2 and
    // lowers 0.5 to 0.25. The floor of 0.15 keeps skew 100 from flattening every level to 1.
    const float e = juce::jlimit (0.15f, 2.0f, 1.0f - w / 100.0f);
    const double s = speed->getPlainValue();
    const double p = shape->getPlainValue() / 100.0;
    const bool logarithmic = logMode->getPlainValue() > 0.5f;

    float rise = 1.0f, fall = 1.0f;
    if (s > 0.0)
    {
        // Shape shares the time out between the directions: 4 ms at shape 50 rises in 6 ms and
        // falls in 2 ms. The floor avoids a division by zero at either extreme.
        rise = smoothingCoefficient (juce::jmax ((1.0 + p) * s, 0.001), fs);
        fall = smoothingCoefficient (juce::jmax ((1.0 - p) * s, 0.001), fs);
    }

    const double t = step->getPlainValue();
    const bool stepping = t > 0.0 && fs > 0.0 && bpm > 0.0;
    const float holdLength = stepping ? (float) juce::jmax (1.0, fs * 60.0 / bpm * t) : 0.0f;
    if (stepping)
    {
        // A larger coefficient is faster, so smoothing lasts at most 0.5 ms while stepping.
        const float minimum = smoothingCoefficient (0.5, fs);
        rise = juce::jmax (rise, minimum);
        fall = juce::jmax (fall, minimum);
    }

    auto& state = external != nullptr ? *external : follower;
    auto& out = state.output;
    const int capacity = (int) out.size();
    if (capacity == 0)
        return;

    float y = state.smoothedValue, hold = state.holdCounter, held = state.heldValue;
    float blockPeak = 0.0f, hi = 0.0f, lo = 0.0f;

    // The output array holds at most its size; longer blocks run in turns.
    for (int start = 0; start < n; start += capacity)
    {
        const int length = juce::jmin (capacity, n - start);
        for (int i = 0; i < length; ++i)
        {
            const int k = start + i;
            float x = input != nullptr ? input[k] : (blockSamples != nullptr ? juce::jlimit (-1.0f, 1.0f, blockSamples[k]) : 0.0f);
            // Maps -80..0 dB to 0..1 and keeps the sign: 0.1 is -20 dB and becomes 0.75. The small
            // offset keeps the logarithm finite for silence, which ends at 0.
            if (logarithmic)
                x = signOf (x) * (juce::jmax (20.0f * std::log10 (std::abs (x) + 1.0e-10f), -80.0f) + 80.0f) / 80.0f;
            // Measured before rectifying, skew, hold and smoothing, so the peak shows the incoming
            // level.
            blockPeak = juce::jmax (blockPeak, std::abs (x));
            if (unipolar)
                x = std::abs (x);
            if (w != 0.0f)
                x = signOf (x) * std::pow (std::abs (x), e);
            if (stepping)
            {
                if (hold <= 0.0f)
                {
                    hold = holdLength;
                    held = x;
                }
                x = held;
                hold -= 1.0f;
            }
            if (s > 0.0 || stepping)
            {
                // Comparing magnitudes makes rise mean away from zero, for negative swings too.
                x = y + (x - y) * (std::abs (x) >= std::abs (y) ? rise : fall);
                y = x;
            }
            out[(size_t) i] = x;

            const float scaled = d * x;
            // Tests the index in the whole block, not in the turn, so the extremes span every
            // turn.
            if (k == 0)
                hi = lo = scaled;
            hi = juce::jmax (hi, scaled);
            lo = juce::jmin (lo, scaled);
        }

        forEachLink ([&] (const ModulationLink& link)
        {
            if (link.depth == 0.0f)
                return;
            auto* param = link.target.get();
            auto* object = param != nullptr ? param->getValueObject() : nullptr;
            if (object == nullptr || ! object->isAudioRateEnabled())
                return;
            // Once start passes the capacity this is zero or negative, and the loop below adds
            // nothing.
            const int writable = juce::jmin (length, object->getAudioRateCapacity() - start);
            auto* target = object->writeAudioRateInput (start + writable);
            if (target == nullptr)
                return;
            const float gain = link.depth * d;
            for (int i = 0; i < writable; ++i)
                target[start + i] += gain * out[(size_t) i];
            object->inputWritten = true;
        });
    }

    state.smoothedValue = y;
    state.holdCounter = hold;
    state.heldValue = held;

    peak = blockPeak;
    // Bipolar ranges are centred on zero: extremes of 0.2 and 0.6 become -0.2 and 0.2.
    const float middle = 0.5f * (hi + lo);
    rangeLow = unipolar ? lo : lo - middle;
    rangeHigh = unipolar ? hi : hi - middle;
    updated = true;
}

void AudioMod::saveState (juce::ValueTree& tree) const
{
    writeParams (tree, { depth.get(), range.get(), sync.get() });
    tree.setProperty ("sourceIndex", sourceIndex.load(), nullptr);
}

void AudioMod::loadState (const juce::ValueTree& tree)
{
    // The base call removes the existing links, so links have to be added after loading.
    AutoMod::loadState (tree);
    readParams (tree, { depth.get(), range.get(), sync.get() });
    // Stored without a limit; processAudioBlock limits it to the sources present each time it
    // picks a channel.
    sourceIndex = OutsideInt::held (tree.getProperty ("sourceIndex", sourceIndex.load()), sourceIndex.load());
}

/*
 * Keeps one voice's unison spread, running phase and transient, and turns them into the request
 * its wavetable oscillator renders. The owner updates the unison settings and fills the position
 * modulation before it calls render, which afterwards moves phase and transient on by the samples
 * rendered, so the next block continues where this one ended.
 */
#include "synth/VoiceOscillator.h"

#include <cmath>

namespace
{
// The transient runs over this many samples of the note's start, then stops.
constexpr double transientLength = 2048.0;
} // namespace

VoiceOscillator::VoiceOscillator()
{
    pitchRatios.fill (1.0);
    // The request points into this object's own array, so a member-wise copy would still refer to
    // the original's states.
    request.voiceStates = unisonStates.data();
}

void VoiceOscillator::updateUnison (int count, float detuneCents, float spreadPercent, float curve)
{
    if (count <= 0)
        return;
    count = juce::jmin (count, maxUnison);
    // Compared after the limit, so a count above maxUnison does not recompute on every block. The
    // stored count starts at 0, so the first call always gets past this test.
    if (count == unisonCount && detuneCents == unisonDetune && spreadPercent == unisonSpreadPercent && curve == unisonCurve)
        return;
    unisonCount = count;
    unisonDetune = detuneCents;
    unisonSpreadPercent = spreadPercent;
    unisonCurve = curve;

    // The loop below would divide by count - 1, which is 0 here.
    if (count == 1)
    {
        pitchRatios[0] = 1.0;
        spreads[0] = 0.0f;
        return;
    }

    const bool linear = curve <= 0.0f;
    const double power = curve / 10.0 + 1.0;

    for (int k = 0; k < count; ++k)
    {
        // x runs evenly from -1 to 1. With five copies, 20 cents and curve 10 (power 2), the
        // fourth has x = 0.5 and g = 0.25, so it is 5 cents sharp; its spread still follows x.
        const double x = 2.0 * k / (count - 1) - 1.0;
        const double g = linear ? x : (x < 0.0 ? -1.0 : 1.0) * std::pow (std::abs (x), power);
        pitchRatios[(size_t) k] = std::pow (2.0, g * detuneCents / 1200.0);
        spreads[(size_t) k] = (float) (x * spreadPercent / 100.0);
    }
}

void VoiceOscillator::restartNote (juce::Random& random)
{
    for (auto& start : startPhases)
        start = random.nextDouble();
    phase = 0.0;
}

void VoiceOscillator::startTransient (juce::Random& random, double sampleRate)
{
    const double rate = 1.0 + (random.nextDouble() * 0.00579 - 0.00289);
    setTransient (2.0 * random.nextDouble() / 1000.0 * sampleRate, rate);
}

void VoiceOscillator::setTransient (double startPosition, double rateFactor)
{
    transientStart = startPosition < 0.0 ? -1.0 : startPosition;
    transientRate = rateFactor;
}

void VoiceOscillator::render (juce::AudioBuffer<float>& output, int numSamples, double frequency, double sampleRate,
                              int count, float basePosition, LevelFrameStore* store) noexcept
{
    const int n = juce::jlimit (0, maxBlockSize, juce::jmin (numSamples, output.getNumSamples()));
    if (n == 0)
        return;

    for (int i = 0; i < n; ++i)
        positions[(size_t) i] = juce::jlimit (0.0f, 1.0f, basePosition + positionModulation[(size_t) i]);
    displayedPosition = positions[(size_t) n - 1];

    const auto& grid = oscillator.getWavetable();
    const double samplesPerFrame = grid != nullptr ? (double) grid->samplesPerFrame : 0.0;
    // Without a table or a sample rate, or with a frequency that is not finite, the step is 0 and
    // the running phase stays usable.
    const double increment = sampleRate > 0.0 && std::isfinite (frequency) ? samplesPerFrame * frequency / sampleRate : 0.0;

    request.numVoices = juce::jlimit (1, maxUnison, count);
    request.masterPhase = phase;
    request.phaseIncrement = increment;
    request.framePosition = displayedPosition;
    for (int k = 0; k < maxUnison; ++k)
    {
        auto& copy = request.voiceParams[(size_t) k];
        const bool used = k < request.numVoices;
        copy.pitchRatio = used ? (float) pitchRatios[(size_t) k] : 1.0f;
        copy.pan = used ? spreads[(size_t) k] : 0.0f;
        copy.gain = 1.0f;
    }

    // The oscillator fills its whole buffer: hand it exactly this block. Taking
    // the write pointers also tells the output it is no longer silent.
    juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), juce::jmin (2, output.getNumChannels()), n);
    oscillator.render (block, request, store);

    phase += n * increment;

    if (transientStart >= 0.0)
    {
        // From 96 at rate 1, blocks of 512 samples give 608, 1120, 1632 and 2144; the last is past
        // the end, so -1 marks it off.
        transientStart += n * transientRate;
        if (transientStart >= transientLength)
            transientStart = -1.0;
    }
}

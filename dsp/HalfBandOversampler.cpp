/*
 * Raises audio to 2, 4, 8 or 16 times its rate and brings it back, one doubling per stage, with
 * half-band filters built from two parallel chains of allpass sections. Going up, a stage filters
 * the previous stage's buffer into its own, and the caller then works on the last buffer in place;
 * coming down, the stages run in reverse and overwrite those same buffers. Filter states persist
 * per channel from block to block, so blocks must arrive in order. initProcessing has to run
 * first, and a channel that is silent with its states at zero skips the filtering.
 */
#include "dsp/HalfBandOversampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
// Below this a state counts as 0, as JUCE's snap to zero has it.
inline void snapToZero (float& x) noexcept
{
    // The negated test also catches NaN, which fails both comparisons, and it turns -0 into the +0
    // that the at-rest checks require.
    if (! (x < -1.0e-8f || x > 1.0e-8f))
        x = 0.0f;
}

// +0 only: a −0 would carry its sign through the sections, so it takes the
// full path to come out exactly as it would there.
inline bool isPlusZero (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits == 0;
}

// Every sample +0, bit for bit. An idle engine asks this of each of its
// silent blocks, going up and coming down: sixteen samples are ORed per step.
bool halfBandOversamplerAllZero (const float* samples, size_t numSamples) noexcept
{
    size_t i = 0;
   #if defined (__SSE2__)
    for (; i + 16 <= numSamples; i += 16)
    {
        // The OR works on the raw bits, so one set bit in any of the sixteen samples survives into
        // the combined vector, a lone sign bit included.
        const auto a = _mm_or_si128 (_mm_loadu_si128 ((const __m128i*) (samples + i)),
                                     _mm_loadu_si128 ((const __m128i*) (samples + i + 4)));
        const auto b = _mm_or_si128 (_mm_loadu_si128 ((const __m128i*) (samples + i + 8)),
                                     _mm_loadu_si128 ((const __m128i*) (samples + i + 12)));
        const auto any = _mm_or_si128 (a, b);
        // The mask is 0xffff only when all four lanes compare equal to zero.
        if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (any, _mm_setzero_si128())) != 0xffff)
            return false;
    }
   #endif
    // Takes the last 0 to 15 samples, or the whole run without SSE2; an empty run counts as all
    // zero.
    for (; i < numSamples; ++i)
        if (! isPlusZero (samples[i]))
            return false;
    return true;
}

// A state that overflowed would keep its channel non-finite for good: it
// starts again from rest instead.
void recoverIfNonFinite (float* states, int numStates, float* delay) noexcept
{
    bool finite = delay == nullptr || std::isfinite (*delay);
    for (int n = 0; n < numStates; ++n)
        finite = finite && std::isfinite (states[n]);
    if (finite)
        return;
    // One bad value clears the channel's whole chain, since the sections feed each other.
    std::fill (states, states + numStates, 0.0f);
    if (delay != nullptr)
        *delay = 0.0f;
}

bool atRest (const juce::AudioBuffer<float>& states, int channel) noexcept
{
    return halfBandOversamplerAllZero (states.getReadPointer (channel), (size_t) states.getNumSamples());
}

// One allpass section chain: direct sections first, then delayed ones.
inline float allpassChain (const float* coefficients, float* states, int from, int to, float input) noexcept
{
    for (auto n = from; n < to; ++n)
    {
        const auto alpha = coefficients[n];
        // The output needs the state from before this sample, and the new state needs this output,
        // so the order is fixed. With alpha 0.5 and a zero state, an input of 1 gives 0.5 and
        // leaves 1 - 0.25 = 0.75, which comes out on the next sample if that input is 0.
        const auto output = alpha * input + states[n];
        states[n] = input - alpha * output;
        input = output;
    }
    return input;
}

std::vector<float> polyphaseCoefficients (float transitionWidth, float stopbandDb)
{
    auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidth, stopbandDb);
    std::vector<float> coefficients;
    for (int i = 0; i < structure.directPath.size(); ++i)
        coefficients.push_back (structure.directPath.getObjectPointer (i)->coefficients[0]);
    // Starts at 1 because JUCE puts a plain one-sample delay first in this path; the stages supply
    // that delay themselves, by the odd output position going up and by delayDown coming down.
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        coefficients.push_back (structure.delayedPath.getObjectPointer (i)->coefficients[0]);
    return coefficients;
}
} // namespace

HalfBandOversampler::HalfBandOversampler (size_t channels, size_t numStages)
    : numChannels (juce::jmax ((size_t) 1, channels)), stages (juce::jlimit ((size_t) 1, (size_t) 4, numStages))
{
    // The maximum-quality designs: the first stage's transition is half as wide.
    for (size_t n = 0; n < stages.size(); ++n)
    {
        auto& stage = stages[n];
        const auto narrow = n == 0 ? 0.5f : 1.0f;
        // The stopband target eases by 10 dB per stage: -90, -80, -70, -60 going up and -75, -65,
        // -55, -45 coming down.
        stage.coefficientsUp = polyphaseCoefficients (0.10f * narrow, -90.0f + 10.0f * (float) n);
        stage.coefficientsDown = polyphaseCoefficients (0.12f * narrow, -75.0f + 10.0f * (float) n);
        stage.stateUp.setSize ((int) numChannels, (int) stage.coefficientsUp.size());
        stage.stateDown.setSize ((int) numChannels, (int) stage.coefficientsDown.size());
        stage.delayDown.assign (numChannels, 0.0f);
    }
}

void HalfBandOversampler::initProcessing (size_t maximumHostSamples)
{
    auto samples = maximumHostSamples;
    for (auto& stage : stages)
    {
        // Each buffer holds its stage's output: 512 host samples need 1024, then 2048. Later
        // blocks must not be longer than maximumHostSamples.
        samples *= 2;
        stage.buffer.setSize ((int) numChannels, (int) samples, false, false, true);
    }
    ready = true;
    reset();
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        stage.buffer.clear();
        stage.stateUp.clear();
        stage.stateDown.clear();
        std::fill (stage.delayDown.begin(), stage.delayDown.end(), 0.0f);
    }
    // Both flags cache the result of a full scan, and every state has just been zeroed.
    upKnownAtRest = downKnownAtRest = true;
}

// The returned block is a view of the last stage's buffer, valid until the next call writes there.
juce::dsp::AudioBlock<float> HalfBandOversampler::processSamplesUp (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    if (! ready)
        return {};

    upStage (stages.front(), input);
    auto block = juce::dsp::AudioBlock<float> (stages.front().buffer).getSubBlock (0, input.getNumSamples() * 2);
    for (size_t s = 1; s < stages.size(); ++s)
    {
        upStage (stages[s], block);
        block = juce::dsp::AudioBlock<float> (stages[s].buffer).getSubBlock (0, block.getNumSamples() * 2);
    }
    return block;
}

void HalfBandOversampler::processSamplesDown (juce::dsp::AudioBlock<float>& output) noexcept
{
    if (! ready)
        return;

    // With 64 host samples and three stages this starts at 256: the last stage turns 512 samples
    // into 256, the middle one 256 into 128, and the first one 128 into the 64 of the output.
    auto samples = output.getNumSamples() << (stages.size() - 1);
    for (size_t s = stages.size() - 1; s > 0; --s)
    {
        auto block = juce::dsp::AudioBlock<float> (stages[s - 1].buffer).getSubBlock (0, samples);
        downStage (stages[s], block);
        samples /= 2;
    }
    downStage (stages.front(), output);
}

bool HalfBandOversampler::isUpAtRest() const noexcept
{
    if (upKnownAtRest)
        return true;
    // Scans only after some channel has been filtered; a positive answer is kept until upStage
    // filters again.
    for (const auto& stage : stages)
        for (int c = 0; c < stage.stateUp.getNumChannels(); ++c)
            if (! atRest (stage.stateUp, c))
                return false;
    upKnownAtRest = true;
    return true;
}

bool HalfBandOversampler::isDownAtRest() const noexcept
{
    if (downKnownAtRest)
        return true;
    for (const auto& stage : stages)
    {
        // The way down has one more piece of memory than the way up, a held sample per channel,
        // and it must be +0 too.
        for (const auto delay : stage.delayDown)
            if (! isPlusZero (delay))
                return false;
        for (int c = 0; c < stage.stateDown.getNumChannels(); ++c)
            if (! atRest (stage.stateDown, c))
                return false;
    }
    downKnownAtRest = true;
    return true;
}

// The same area processSamplesUp returns, without running the filters, so its contents are
// whatever was last written there.
juce::dsp::AudioBlock<float> HalfBandOversampler::getOversampledBlock (size_t hostSamples) noexcept
{
    if (! ready || stages.empty())
        return {};
    return juce::dsp::AudioBlock<float> (stages.back().buffer).getSubBlock (0, hostSamples << stages.size());
}

bool HalfBandOversampler::isPlusZeroBlock (const float* samples, size_t numSamples) noexcept
{
    return halfBandOversamplerAllZero (samples, numSamples);
}

void HalfBandOversampler::upStage (Stage& stage, const juce::dsp::AudioBlock<const float>& input) noexcept
{
    const auto* coefficients = stage.coefficientsUp.data();
    const auto numStages = (int) stage.coefficientsUp.size();
    // The direct chain gets the extra section when the count is odd: five coefficients split into
    // three direct and two delayed.
    const auto directStages = numStages - numStages / 2;
    const auto numSamples = input.getNumSamples();

    for (size_t channel = 0; channel < juce::jmin (input.getNumChannels(), numChannels); ++channel)
    {
        auto* out = stage.buffer.getWritePointer ((int) channel);
        const auto* in = input.getChannelPointer (channel);

        if (atRest (stage.stateUp, (int) channel) && halfBandOversamplerAllZero (in, numSamples))
        {
            // The buffer still holds earlier samples, so the skipped channel has to be cleared;
            // its states are already zero and need no update.
            juce::FloatVectorOperations::clear (out, (int) (numSamples * 2));
            continue;
        }

        upKnownAtRest = false;
        auto* states = stage.stateUp.getWritePointer ((int) channel);
        for (size_t i = 0; i < numSamples; ++i)
        {
            // Both chains read the same input sample and their results interleave. An allpass
            // section passes a constant unchanged, so a steady 1 settles to 1 at both positions
            // and needs no make-up gain.
            out[i << 1] = allpassChain (coefficients, states, 0, directStages, in[i]);
            out[(i << 1) + 1] = allpassChain (coefficients, states, directStages, numStages, in[i]);
        }
        // Snapping once per block lets a decaying tail reach exact zero, so that the skip above
        // can take over. It also zeroes NaN states, leaving infinite ones for the recovery below.
        for (int n = 0; n < numStages; ++n)
            snapToZero (states[n]);
        recoverIfNonFinite (states, numStages, nullptr);
    }
}

void HalfBandOversampler::downStage (Stage& stage, juce::dsp::AudioBlock<float>& output) noexcept
{
    const auto* coefficients = stage.coefficientsDown.data();
    const auto numStages = (int) stage.coefficientsDown.size();
    const auto directStages = numStages - numStages / 2;
    const auto numSamples = output.getNumSamples();

    for (size_t channel = 0; channel < juce::jmin (output.getNumChannels(), numChannels); ++channel)
    {
        const auto* in = stage.buffer.getReadPointer ((int) channel);
        auto* out = output.getChannelPointer (channel);
        auto delay = stage.delayDown[channel];

        // A held delay would still sound in the first output sample, so it must be zero as well
        // before the channel may be skipped.
        if (isPlusZero (delay) && atRest (stage.stateDown, (int) channel) && halfBandOversamplerAllZero (in, numSamples * 2))
        {
            juce::FloatVectorOperations::clear (out, (int) numSamples);
            continue;
        }

        downKnownAtRest = false;
        auto* states = stage.stateDown.getWritePointer ((int) channel);
        for (size_t i = 0; i < numSamples; ++i)
        {
            const auto directOut = allpassChain (coefficients, states, 0, directStages, in[i << 1]);
            const auto delayedOut = allpassChain (coefficients, states, directStages, numStages, in[(i << 1) + 1]);
            // Joins the current even sample's direct result with the delayed result of the
            // previous pair. Each chain passes a constant at full level, so halving the sum brings
            // 1 + 1 back to 1.
            out[i] = (delay + directOut) * 0.5f;
            delay = delayedOut;
        }
        // Stored before the recovery call, which checks this member and may clear it.
        stage.delayDown[channel] = delay;
        for (int n = 0; n < numStages; ++n)
            snapToZero (states[n]);
        recoverIfNonFinite (states, numStages, &stage.delayDown[channel]);
    }
}

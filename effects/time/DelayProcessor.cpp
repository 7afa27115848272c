#include "effects/time/DelayProcessor.h"

#include "effects/time/DelayUI.h"
#include "effects/time/TimeEffectSetup.h"
#include "framework/FFTProcessor.h"
#include "services/MySharedData.h"
#include "ui/AP_Editor.h"
#include "ui/StyleSheet.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
constexpr float silentTap = 0.00001f;

float decibelsToLevel (float db)
{
    return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
}

// A position anywhere on the time line as an index into a ring of length m:
// history longer than the ring wraps round it.
int ringIndex (double position, int m)
{
    double x = std::fmod (std::floor (position), (double) m);
    if (x < 0.0)
        x += m;
    const int index = (int) x;
    return index < m ? index : 0;
}

// The ring's stretch of n samples from `start` on as at most two runs without
// a wrap: calls run (ringOffset, blockOffset, length) for each.
template <typename Run>
void forEachRun (int m, int start, int n, Run&& run)
{
    const int first = juce::jmin (n, m - start);
    run (start, 0, first);
    for (int done = first; done < n; done += m)
        run (0, done, juce::jmin (m, n - done));
}

// The block's samples from the ring starting at `start` (wrapping), with one
// gain ramp across the block; replaces the block's content or adds to it.
void readRing (const juce::AudioBuffer<float>& ring, int start, juce::AudioBuffer<float>& block,
               float startGain, float endGain, bool add)
{
    const int m = ring.getNumSamples(), n = block.getNumSamples();
    if (! juce::isPositiveAndBelow (start, m) || n == 0)
        return;
    const float step = (endGain - startGain) / (float) n;
    for (int c = 0; c < juce::jmin (ring.getNumChannels(), block.getNumChannels()); ++c)
    {
        const float* in = ring.getReadPointer (c);
        float* out = block.getWritePointer (c);
        forEachRun (m, start, n, [&] (int p, int i, int length)
        {
            // A steady gain (the common case) in whole-run vector steps with
            // the same product and sum per sample as the ramp's loop.
            if (step == 0.0f && add)
                juce::FloatVectorOperations::addWithMultiply (out + i, in + p, startGain, length);
            else if (step == 0.0f && startGain == 1.0f)
                std::copy (in + p, in + p + length, out + i);
            else if (step == 0.0f)
                juce::FloatVectorOperations::copyWithMultiply (out + i, in + p, startGain, length);
            else
                for (int j = i; j < i + length; ++j, ++p)
                {
                    const float x = in[p] * (startGain + step * (float) j);
                    out[j] = add ? out[j] + x : x;
                }
        });
    }
}

// Adds the block into the ring from `start` on (wrapping), with one gain ramp.
void addIntoRing (juce::AudioBuffer<float>& ring, int start, const juce::AudioBuffer<float>& block,
                  float startGain, float endGain)
{
    const int m = ring.getNumSamples(), n = block.getNumSamples();
    if (! juce::isPositiveAndBelow (start, m) || n == 0)
        return;
    const float step = (endGain - startGain) / (float) n;
    for (int c = 0; c < juce::jmin (ring.getNumChannels(), block.getNumChannels()); ++c)
    {
        const float* in = block.getReadPointer (c);
        float* out = ring.getWritePointer (c);
        forEachRun (m, start, n, [&] (int p, int i, int length)
        {
            if (step == 0.0f)
                juce::FloatVectorOperations::addWithMultiply (out + p, in + i, startGain, length);
            else
                for (int j = i; j < i + length; ++j, ++p)
                    out[p] += in[j] * (startGain + step * (float) j);
        });
    }
}

// Whether two stretches of n samples of a ring of length m, from a and from
// b (wrapping), share no sample.
bool apartInRing (int a, int b, int n, int m)
{
    const int distance = ((b - a) % m + m) % m;
    return n <= m && distance >= n && m - distance >= n;
}

// readRing at unity gain and then addIntoRing at a steady gain, in one pass
// over stretches that share no sample: the block gets the ring's samples
// from `read` on, and the ring from `feedback` on gets each of them times
// the gain added, with readRing's copy and addIntoRing's product and sum.
// Answers whether every sample read is finite and within ±bound.
bool readAndFeedBack (juce::AudioBuffer<float>& ring, int read, int feedback, juce::AudioBuffer<float>& block,
                      float gain, float bound)
{
    const int m = ring.getNumSamples(), n = block.getNumSamples();
    bool bounded = true;
    for (int c = 0; c < juce::jmin (ring.getNumChannels(), block.getNumChannels()); ++c)
    {
        float* samples = ring.getWritePointer (c);
        float* out = block.getWritePointer (c);
        for (int i = 0, p = read, q = feedback; i < n;)
        {
            const int length = juce::jmin (n - i, m - p, m - q);
            const float* in = samples + p;
            float* back = samples + q;
            float* to = out + i;
            int j = 0;
#if defined(__SSE2__)
            const __m128 g = _mm_set1_ps (gain), limit = _mm_set1_ps (bound);
            const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
            __m128 inside = _mm_castsi128_ps (_mm_set1_epi32 (-1));
            for (; j + 4 <= length; j += 4)
            {
                const __m128 x = _mm_loadu_ps (in + j);
                _mm_storeu_ps (to + j, x);
                _mm_storeu_ps (back + j, _mm_add_ps (_mm_loadu_ps (back + j), _mm_mul_ps (x, g)));
                inside = _mm_and_ps (inside, _mm_cmple_ps (_mm_and_ps (x, magnitude), limit));
            }
            bounded = bounded && _mm_movemask_ps (inside) == 0xf;
#endif
            for (; j < length; ++j)
            {
                const float x = in[j];
                to[j] = x;
                back[j] += x * gain;
                bounded = bounded && std::abs (x) <= bound;
            }
            i += length;
            p = p + length == m ? 0 : p + length;
            q = q + length == m ? 0 : q + length;
        }
    }
    return bounded;
}

// The input guard (a non-finite sample becomes 0, the rest is held within
// ±limit) and the copies of the guarded block into both taps' rings at unity
// gain, in one pass: the guard in timefx::clearNonFiniteAndLimit's groups of
// four from the block's start (its vector and scalar steps can differ on a
// denormal), each ring sample the guarded one times 1, as writeRingWithRamp
// makes it. Both rings have the length m, and the block is no longer.
void guardIntoRings (juce::AudioBuffer<float>& buffer, float limit, juce::AudioBuffer<float>& first, int firstStart,
                     juce::AudioBuffer<float>& second, int secondStart)
{
    const int n = buffer.getNumSamples(), m = first.getNumSamples();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* x = buffer.getWritePointer (c);
        float* a = first.getWritePointer (c);
        float* b = second.getWritePointer (c);
        int i = 0, p = firstStart, q = secondStart;
#if defined(__SSE2__)
        const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const auto largest = _mm_set1_ps (std::numeric_limits<float>::max());
        const auto high = _mm_set1_ps (limit), low = _mm_set1_ps (-limit);
        auto one = _mm_set1_ps (1.0f);
        // A multiply the compiler may not leave out: with denormals flushed
        // it is no copy.
        asm ("" : "+x" (one));
        for (; i + 4 <= n; i += 4)
        {
            const auto v = _mm_loadu_ps (x + i);
            const auto finite = _mm_cmple_ps (_mm_and_ps (v, magnitude), largest);
            const auto guarded = _mm_max_ps (_mm_min_ps (_mm_and_ps (v, finite), high), low);
            _mm_storeu_ps (x + i, guarded);
            const auto once = _mm_mul_ps (guarded, one);
            if (p + 4 <= m && q + 4 <= m)
            {
                _mm_storeu_ps (a + p, once);
                _mm_storeu_ps (b + q, once);
                p = p + 4 == m ? 0 : p + 4;
                q = q + 4 == m ? 0 : q + 4;
            }
            else
            {
                alignas (16) float lanes[4];
                _mm_store_ps (lanes, once);
                for (int k = 0; k < 4; ++k)
                {
                    a[p] = lanes[k];
                    b[q] = lanes[k];
                    p = p + 1 == m ? 0 : p + 1;
                    q = q + 1 == m ? 0 : q + 1;
                }
            }
        }
#endif
        float unity = 1.0f;
#if defined(__SSE2__)
        asm ("" : "+x" (unity));
#endif
        for (; i < n; ++i)
        {
            const float guarded = std::isfinite (x[i]) ? juce::jlimit (-limit, limit, x[i]) : 0.0f;
            x[i] = guarded;
            a[p] = guarded * unity;
            b[q] = guarded * unity;
            p = p + 1 == m ? 0 : p + 1;
            q = q + 1 == m ? 0 : q + 1;
        }
    }
}

// Both taps added onto one channel at steady gains: out + first's left × g,
// + its right × g, + second's left × h, + its right × h, each sum as its own
// pass (addBothScaled, one tap after the other) makes it.
void addTwoTapsScaled (float* out, const float* firstLeft, const float* firstRight, float g, const float* secondLeft,
                       const float* secondRight, float h, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 gg = _mm_set1_ps (g), hh = _mm_set1_ps (h);
    for (; i + 4 <= n; i += 4)
    {
        __m128 sum = _mm_add_ps (_mm_loadu_ps (out + i), _mm_mul_ps (_mm_loadu_ps (firstLeft + i), gg));
        sum = _mm_add_ps (sum, _mm_mul_ps (_mm_loadu_ps (firstRight + i), gg));
        sum = _mm_add_ps (sum, _mm_mul_ps (_mm_loadu_ps (secondLeft + i), hh));
        _mm_storeu_ps (out + i, _mm_add_ps (sum, _mm_mul_ps (_mm_loadu_ps (secondRight + i), hh)));
    }
#endif
    for (; i < n; ++i)
    {
        const float once = (out[i] + firstLeft[i] * g) + firstRight[i] * g;
        out[i] = (once + secondLeft[i] * h) + secondRight[i] * h;
    }
}

// out += left × g, then += right × g: two passes of adding with a gain, in one.
void addBothScaled (float* out, const float* left, const float* right, float g, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 gain = _mm_set1_ps (g);
    for (; i + 4 <= n; i += 4)
    {
        const __m128 once = _mm_add_ps (_mm_loadu_ps (out + i), _mm_mul_ps (_mm_loadu_ps (left + i), gain));
        _mm_storeu_ps (out + i, _mm_add_ps (once, _mm_mul_ps (_mm_loadu_ps (right + i), gain)));
    }
#endif
    for (; i < n; ++i)
        out[i] = (out[i] + left[i] * g) + right[i] * g;
}

// Asks the caches for n samples of both ring channels from `start` on
// (wrapping): the block after this one writes its input there, into lines
// the ring last touched seconds ago, and reads its echoes from a stretch
// as far back. Fetched while the tap filters run, they are at hand then.
void prefetchRing (const juce::AudioBuffer<float>& ring, int start, int n)
{
#if defined(__SSE2__)
    const int m = ring.getNumSamples();
    if (! juce::isPositiveAndBelow (start, m))
        return;
    constexpr int floatsPerLine = 16;
    for (int c = 0; c < ring.getNumChannels(); ++c)
    {
        const float* samples = ring.getReadPointer (c);
        forEachRun (m, start, juce::jmin (n, m), [samples] (int p, int, int length)
        {
            if (length <= 0)
                return;
            for (int i = 0; i < length + floatsPerLine; i += floatsPerLine)
                _mm_prefetch (reinterpret_cast<const char*> (samples + juce::jmin (p + i, p + length - 1)), _MM_HINT_T0);
        });
    }
#else
    juce::ignoreUnused (ring, start, n);
#endif
}

// A tap's pan as the gains of the left and right outputs.
std::array<float, 2> panGains (const MidiParam& pan)
{
    std::array<float, 2> pans { 1.0f, 0.0f };
    if (const float p = pan.getValue(); p >= 0.0f)
    {
        const float q = juce::jmin (p, 1.0f);
        pans[0] = q <= 0.5f ? 1.0f : 2.0f * (1.0f - q);
        pans[1] = q >= 0.5f ? 1.0f : 2.0f * q;
    }
    return pans;
}
// Zeroes n samples of one ring channel from `start` on (wrapping).
void clearRing (juce::AudioBuffer<float>& ring, int channel, int start, int n)
{
    const int m = ring.getNumSamples();
    float* out = ring.getWritePointer (channel);
    for (int i = 0, p = ringIndex (start, m); i < juce::jmin (n, m); ++i, p = p + 1 == m ? 0 : p + 1)
        out[p] = 0.0f;
}
} // namespace

DelayProcessor::DelayProcessor()
{
    effectType = type;

    setUpLevel (wet, 0.7f);
    setUpLevel (dry, 1.0f);
    for (auto* p : { &enabledFront, &wet, &dry })
        addParam (p);

    for (auto& tap : taps)
    {
        for (auto* p : { &tap.gain, &tap.feedback, &tap.time, &tap.offset, &tap.pan,
                         &tap.sweep, &tap.res, &tap.filterGain, &tap.filterShape })
            addParam (p);

        if (auto lfo = getModulatorFor (AutoMod::lfoKind, &tap.sweep))
        {
            lfo->isFixed = true;
            lfo->addLink (&tap.sweep, 0.5f);
        }
        tap.filter.addChangeListener (this);
    }

    taps[0].sweep.setPlainValue (3000.0f);
    taps[0].time.setPlainValue (0.5f);
    taps[1].sweep.setPlainValue (18000.0f);
    taps[1].res.setValueNormalised (0.2f, false);
    taps[1].time.setPlainValue (0.25f);

    enabledParam.setPlainValue (1.0f);
    mixParam.setValueNormalised (1.0f, false);
    registerParameters();
}

DelayProcessor::~DelayProcessor()
{
    shutDown();
    for (auto& tap : taps)
        tap.filter.removeChangeListener (this);
}

void DelayProcessor::setUpLevel (MidiParam& level, float defaultNormalised)
{
    level.setRange (-80.0f, 0.0f);
    level.setCurrentAndMaxRange (-80.0f, 0.0f);
    level.setUnits ("dB");
    level.setSkew (3.0f);
    level.setDefaultValue (defaultNormalised, true);
}

void DelayProcessor::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    for (auto& tap : taps)
        tap.filter.setPlayHead (head);
}

void DelayProcessor::prepareInternal (double sampleRate, int blockSize)
{
    // Every buffer the block path uses is sized here: processing never grows one.
    const int ringLength = (int) (sampleRate * ringSeconds);
    for (auto& tap : taps)
    {
        if ((double) tap.ring.getNumSamples() != sampleRate * ringSeconds)
        {
            tap.ring.setSize (2, ringLength);
            tap.ring.clear();
            tap.noteSilent();
        }
        if (tap.scratch.getNumSamples() != blockSize)
        {
            tap.scratch.setSize (2, blockSize);
            tap.scratch.clear();
        }
        tap.filter.loadsDefaultPreset = false;
        tap.filter.prepareToPlay (sampleRate, blockSize);
    }
    filterMidi.ensureSize (4096);
}

double DelayProcessor::toMilliseconds (const MidiParam& length, Measure& measure) const
{
    const float v = length.getPlainValue();
    const auto units = length.getUnits();
    double ms = v;
    if (units == "meas")
    {
        if (! measure.read)
        {
            const auto position = sharedData->playHead.getPosition();
            measure.tempo = position.hasValue() ? position->getBpm().orFallback (120.0) : 120.0;
            if (measure.tempo == 0.0)
                measure.tempo = 120.0;
            measure.beats = sharedData->playHead.getNumerator();
            if (measure.beats == 0)
                measure.beats = 4;
            measure.read = true;
        }
        ms = v / (measure.tempo / (measure.beats * 60.0)) * 1000.0;
    }
    else if (units == "Hz")
    {
        ms = 1000.0 / v;
    }
    else if (units == "sec")
    {
        ms = v * 1000.0;
    }
    // A tempo or rate of nonsense gives no delay rather than an unusable one.
    return std::isfinite (ms) ? juce::jlimit (0.0, 3600.0e3, ms) : 0.0;
}

void DelayProcessor::updateDelayTimes()
{
    double rate = sharedData->getSampleRate();
    if (rate <= 0.0)
        rate = getSampleRate();
    // One reading of the play head for the four lengths of a block.
    Measure measure;
    for (auto& tap : taps)
    {
        tap.delaySamples = rate / 1000.0 * toMilliseconds (tap.time, measure);
        tap.offsetSamples = rate * 0.001 * toMilliseconds (tap.offset, measure);
    }
}

void DelayProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    if (n == 0 || taps[0].ring.getNumSamples() == 0)
        return;

    for (auto& tap : taps)
        tap.scratch.setSize (2, n, true, true, true);

    updateDelayTimes();

    // Echoes of audio the transport has left (a stop, a jump, blocks that
    // never reached this effect) do not sound over what follows.
    auto* head = getPlayHead();
    const auto position = head != nullptr ? head->getPosition() : sharedData->playHead.getPosition();
    if (continuity.isBreak (position, n, getSampleRate()))
        for (auto& tap : taps)
            tap.clear();

    // A NaN or an absurd level in a ring would come back with every repeat:
    // the input is guarded before the rings get it, in the same pass where
    // it can.
    const int m = taps[0].ring.getNumSamples();
    const bool guardWhileWriting = fusedPasses && ! buffer.hasBeenCleared() && buffer.getNumChannels() == 2 && n <= m
                                && taps[1].ring.getNumSamples() == m
                                && juce::isPositiveAndBelow ((int) taps[0].writePosition, m)
                                && juce::isPositiveAndBelow ((int) taps[1].writePosition, m);
    if (guardWhileWriting)
        guardIntoRings (buffer, inputLimit, taps[0].ring, (int) taps[0].writePosition, taps[1].ring, (int) taps[1].writePosition);
    else
        timefx::clearNonFiniteAndLimit (buffer, inputLimit);

    for (auto& tap : taps)
    {
        if (! guardWhileWriting)
            writeRingWithRamp (tap.ring, (int) tap.writePosition, buffer, 1.0f, 1.0f);
        tap.noteWritten ((int) tap.writePosition, n);
        // A mono block leaves nothing stale in the right channel of the history.
        if (buffer.getNumChannels() < 2)
            clearRing (tap.ring, 1, (int) tap.writePosition, n);
    }

    const float dryGain = decibelsToLevel (dry.getPlainValue());
    if (! buffer.hasBeenCleared())
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.applyGainRamp (c, 0, n, previousDryGain, dryGain);
    previousDryGain = dryGain;

    filterMidi.clear();
    filterMidi.addEvents (midi, 0, n, 0);

    // Each tap reads its ring, then the filters run (both at once where
    // they can: each alone waits on its own sample-to-sample chain), then
    // the taps are added in order. No tap's ring or filter reads another's.
    const float wetGain = decibelsToLevel (wet.getPlainValue());
    bool running[numTaps] {}, bounded[numTaps] {};
    float levels[numTaps] {};
    for (int t = 0; t < numTaps; ++t)
    {
        levels[t] = wetGain * decibelsToLevel (taps[t].gain.getPlainValue());
        running[t] = readTap (taps[t], levels[t], n, bounded[t]);
    }
    if (running[0] && running[1] && filterMidi.isEmpty() && tapFiltersTogether)
    {
        const auto shortPaths = FlowFilterProcessor::processSettledTwins (taps[0].filter, taps[0].scratch,
                                                                         taps[1].filter, taps[1].scratch,
                                                                         bounded[0], bounded[1]);
        if (! shortPaths.first)
            taps[0].filter.processBlock (taps[0].scratch, filterMidi);
        if (! shortPaths.second)
            filterTap (taps[1]);
    }
    else
    {
        for (int t = 0; t < numTaps; ++t)
            if (running[t])
                filterTap (taps[t]);
    }
    if (! (running[0] && running[1] && addTapsTogether (buffer, wetGain, levels, n)))
        for (int t = 0; t < numTaps; ++t)
            if (running[t])
                addTapOutput (taps[t], buffer, wetGain, levels[t], n);
}

bool DelayProcessor::readTap (DelayTap& tap, float level, int n, bool& bounded)
{
    bounded = false;
    if (level < silentTap)
        return false;

    auto& ring = tap.ring;
    const int m = ring.getNumSamples();
    tap.delaySamples = juce::jmax (tap.delaySamples, (double) n);
    const int read = ringIndex (tap.writePosition - tap.delaySamples - tap.offsetSamples, m);
    tap.writePosition = (double) ringIndex (n + tap.writePosition, m);

    const bool delayChanged = tap.delaySamples != tap.previousDelaySamples;
    const float feedbackGain = tap.feedback.getPlainValue() / 100.0f;
    const int feedbackStart = ringIndex (tap.writePosition - tap.offsetSamples - tap.scratch.getNumSamples(), m);
    // A steady block (no crossfade, no feedback ramp) reads its echoes and
    // writes its repeats in one pass where the two stretches are apart: the
    // ramp addIntoRing would make has a step of 0 then.
    if (fusedPasses && ! delayChanged && (feedbackGain - tap.previousFeedbackGain) / (float) n == 0.0f
        && tap.scratch.getNumSamples() == n && apartInRing (read, feedbackStart, n, m))
    {
        bounded = readAndFeedBack (ring, read, feedbackStart, tap.scratch, tap.previousFeedbackGain, loudestEffectInput);
        tap.noteWritten (feedbackStart, n);
        tap.previousFeedbackGain = feedbackGain;
        prefetchRing (ring, (int) tap.writePosition, n);
        prefetchRing (ring, ringIndex (tap.writePosition + n - tap.delaySamples - tap.offsetSamples, m), n);
        return true;
    }

    readRing (ring, read, tap.scratch, delayChanged ? 0.0f : 1.0f, 1.0f, false);
    if (delayChanged)
    {
        // The old delay fades out while the new one fades in. The old read
        // keeps the Offset too: without it the fade would start a click away
        // from where the previous block ended.
        readRing (ring, ringIndex (tap.writePosition - n - tap.previousDelaySamples - tap.offsetSamples, m), tap.scratch,
                  1.0f, 0.0f, true);
        tap.previousDelaySamples = tap.delaySamples;
    }

    // The repeats go back in before the filter: they are not filtered again.
    addIntoRing (ring, feedbackStart, tap.scratch, tap.previousFeedbackGain, feedbackGain);
    tap.noteWritten (feedbackStart, tap.scratch.getNumSamples());
    tap.previousFeedbackGain = feedbackGain;

    // Where the next block of this length writes and reads.
    prefetchRing (ring, (int) tap.writePosition, n);
    prefetchRing (ring, ringIndex (tap.writePosition + n - tap.delaySamples - tap.offsetSamples, m), n);
    return true;
}

void DelayProcessor::filterTap (DelayTap& tap)
{
    // Without MIDI the filter's frame mostly has nothing to do but filter:
    // its short path gives the same samples without the frame's copies.
    if (! (filterMidi.isEmpty() && tap.filter.processSettledBlock (tap.scratch)))
        tap.filter.processBlock (tap.scratch, filterMidi);
}

bool DelayProcessor::addTapsTogether (juce::AudioBuffer<float>& buffer, float wetGain, const float* levels, int n)
{
    // Only where each tap would add both its channels at a steady gain onto
    // a block that holds sound (addTapOutput's one-pass case).
    if (! fusedPasses || buffer.hasBeenCleared())
        return false;
    const int channels = juce::jmin (2, buffer.getNumChannels());
    double gains[numTaps][2] {};
    for (int t = 0; t < numTaps; ++t)
    {
        const auto pans = panGains (taps[t].pan);
        for (int c = 0; c < channels; ++c)
        {
            gains[t][c] = (double) (wetGain * pans[(size_t) c] * levels[t]);
            const auto from = (float) taps[t].previousOutputGain[c];
            if (from != (float) gains[t][c] || from == 0.0f)
                return false;
        }
    }
    for (int c = 0; c < channels; ++c)
    {
        addTwoTapsScaled (buffer.getWritePointer (c), taps[0].scratch.getReadPointer (0), taps[0].scratch.getReadPointer (1),
                          (float) taps[0].previousOutputGain[c], taps[1].scratch.getReadPointer (0),
                          taps[1].scratch.getReadPointer (1), (float) taps[1].previousOutputGain[c], n);
        for (int t = 0; t < numTaps; ++t)
            taps[t].previousOutputGain[c] = gains[t][c];
    }
    return true;
}

void DelayProcessor::addTapOutput (DelayTap& tap, juce::AudioBuffer<float>& buffer, float wetGain, float level, int n)
{
    const auto pans = panGains (tap.pan);

    // Both channels of the tap are summed and panned.
    if (buffer.hasBeenCleared())
        buffer.clear();
    const float* tapLeft = tap.scratch.getReadPointer (0);
    const float* tapRight = tap.scratch.getReadPointer (1);
    for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
    {
        const double gain = (double) (wetGain * pans[(size_t) c] * level);
        const auto from = (float) tap.previousOutputGain[c];
        // A steady gain onto a block that holds sound: both of the tap's
        // channels in one pass, each added as its own pass adds it.
        if (from == (float) gain && from != 0.0f && ! buffer.hasBeenCleared())
            addBothScaled (buffer.getWritePointer (c), tapLeft, tapRight, from, n);
        else
        {
            buffer.addFromWithRamp (c, 0, tapLeft, n, from, (float) gain);
            buffer.addFromWithRamp (c, 0, tapRight, n, from, (float) gain);
        }
        tap.previousOutputGain[c] = gain;
    }
}

void DelayProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    InternalPlugin::changeListenerCallback (source);
    for (auto& tap : taps)
    {
        const bool fromFilter = source == &tap.filter || source == &tap.filter.freq || source == &tap.filter.res
                             || source == &tap.filter.drive || source == &tap.filter.slope;
        if (fromFilter)
        {
            refreshFilterKnobs();
            break;
        }
    }
    sendChangeMessage();
}

void DelayProcessor::refreshFilterKnobs()
{
    // Names, ranges and skews are read by whoever sets a value (a load job
    // too): changed only while no load or restore writes the parameters, the
    // delay's or (the knobs share their values) the tap filter's own. The
    // message thread never waits for a load: it tries again shortly.
    const juce::ScopedTryLock writing (stateWriteLock);
    bool done = writing.isLocked();
    for (int t = 0; done && t < numTaps; ++t)
    {
        auto& tap = taps[t];
        const juce::ScopedTryLock filterWriting (tap.filter.stateWriteLock);
        if (! filterWriting.isLocked())
        {
            done = false;
            break;
        }
        for (int k = 0; k < 4; ++k)
        {
            const auto info = tap.filter.getFilter().getParameterInfo (k);
            auto* knob = tap.filterKnob (k);
            knob->setName (info.name + " " + juce::String (t + 1), false);
            knob->setUnits (info.unit);
            knob->setCurrentAndMaxRange (info.min, info.max);
            knob->setRange (info.min, info.max);
            if (info.skewCentre >= 0.0f)
                knob->setSkewForCentre (info.skewCentre);
            else
                knob->setSkew (1.0f);
            knob->setDefaultValue (info.defaultValue, false);
        }
    }
    if (! done)
        juce::Timer::callAfterDelay (10, [weak = juce::WeakReference<InternalPlugin> (this)]
        {
            if (auto* delay = dynamic_cast<DelayProcessor*> (weak.get()))
                delay->refreshFilterKnobs();
        });
}

void DelayProcessor::writeExtraState (juce::ValueTree tree)
{
    for (int t = 0; t < numTaps; ++t)
    {
        auto child = tree.getOrCreateChildWithName ("filter" + juce::String (t), nullptr);
        taps[t].filter.writeStateInto (child);
    }
}

void DelayProcessor::readExtraState (juce::ValueTree tree)
{
    for (int t = 0; t < numTaps; ++t)
    {
        taps[t].clear();
        const auto child = tree.getChildWithName ("filter" + juce::String (t));
        // Older states kept the filter at the top level.
        taps[t].filter.loadState (child.isValid() ? child : tree);
    }

    // Older states had one "Mix" in percent where Wet is now.
    if (const auto legacyMix = tree.getChildWithName ("Mix"); legacyMix.isValid())
    {
        wet.setValueNormalised ((float) legacyMix["value"] / 100.0f, false);
        tree.getOrCreateChildWithName ("wet", nullptr).setProperty ("value", wet.getPlainValue(), nullptr);
    }
    // ... and linear levels.
    if (wet.getCurrentRange().start == 0.0f)
    {
        setUpLevel (wet, 0.7f);
        setUpLevel (dry, 0.7f);
    }

    for (auto& tap : taps)
    {
        if (auto* object = tap.res.getValueObject())
            object->resetCurrentRange();
        // The saved frequency stays: only the range and units are set again.
        tap.sweep.setCurrentAndMaxRange (20.0f, 20000.0f);
        tap.sweep.setRange (20.0f, 20000.0f);
        tap.sweep.setUnits ("Hz");
        tap.sweep.setDefaultValue (0.5f, true);
        tap.filter.getAnalyser().enabledParam.setPlainValue (1.0f);
    }
}

juce::Component* DelayProcessor::createInternalEditor()
{
    return new DelayUI (*this);
}

juce::AudioProcessorEditor* DelayProcessor::createEditor()
{
    auto* content = createInternalEditor();
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        sheet->setSeedColour (juce::Colours::green.interpolatedWith (juce::Colours::brown, 0.33f).withBrightness (0.05f));
    auto* editor = new AP_Editor (content, this);
    editor->getLayout().setAutomationToolsShown (true);
    return editor;
}

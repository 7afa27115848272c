#include "effects/time/FlangerProcessor.h"

#include "effects/time/FlangerUI.h"
#include "effects/time/TimeEffectSetup.h"

#include <cmath>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

FlangerProcessor::FlangerProcessor()
{
    effectType = type;
    enabledParam.setPlainValue (1.0f);
    mixParam.setPlainValue (100.0f);
    timefx::setUpNestedLfo (lfo, false);
    pinLfoAmplitude();

    depth.setName ("Depth", true);
    depth.setUnits ("ms");
    depth.setCurrentAndMaxRange (0.1f, 20.0f);
    depth.setPlainValue (5.0f);
    depth.setDefaultValue (5.0f, false);

    setFeedbackRange();
    feedback.setUnits ("%");
    feedback.setPlainValue (5.0f);
    feedback.setDefaultValue (5.0f, false);

    // Hz until the user switches to bars; a quarter bar sits at the middle
    // of the bar range.
    freq.setName ("Freq", true);
    freq.setUnits ("Hz");
    freq.setCurrentAndMaxRange (0.1f, 10.0f);
    juce::NormalisableRange<float> bars (1.0f / 64.0f, 4.0f);
    bars.skew = std::log (0.5f) / std::log ((0.25f - 1.0f / 64.0f) / (4.0f - 1.0f / 64.0f));
    freq.setModeRange (ParameterValueObject::beatMode, bars, 0, false);
    freq.setValueNormalised (0.1f, false);
    freq.setDefaultValue (freq.getMaxRange().convertTo0to1 (0.17f), true);
    warp.setName ("Warp", true);
    tear.setName ("Tear", true);
    tone.setName ("Tone", true);

    spread.setUnits ("%");
    spread.setCurrentAndMaxRange (0.0f, 200.0f);
    spread.setDefaultValue (0.5f, true);
    spread.setPlainValue (150.0f);

    for (auto* p : { &mix, &depth, &feedback, &freq, &warp, &tear, &tone, &spread })
        addParam (p);
    resizeRing (2048);
    wet.clear();
    registerParameters();
}

FlangerProcessor::~FlangerProcessor()
{
    shutDown();
}

void FlangerProcessor::pinLfoAmplitude()
{
    lfo.amp.setCurrentAndMaxRange (0.0f, 1.0f);
    lfo.amp.setRange (0.0f, 1.0f);
    lfo.amp.setUnits ({});
    lfo.amp.setPlainValue (1.0f);
}

void FlangerProcessor::resizeRing (int length)
{
    ringLength = length;
    ring.assign ((size_t) (2 * (length + 3)), 0.0f);
}

void FlangerProcessor::setFeedbackRange()
{
    feedback.setCurrentAndMaxRange (0.0f, 50.0f);
}

void FlangerProcessor::prepareInternal (double sampleRate, int blockSize)
{
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    wet.setSize (2, juce::jmax (1, blockSize), false, true, false);
    wet.clear();
    // The sweep never reaches back further than 21.5 ms, so two seconds are
    // plenty; the ring is sized here only and never grows while playing.
    resizeRing (juce::jmax (4, (int) (2.0 * rate)));
    writePosition = 0.0f;
    lastHalfDepth = 0.0f;
    lfo.prepareToPlay (rate, blockSize);
}

void FlangerProcessor::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    lfo.setPlayHead (head);
}

void FlangerProcessor::readExtraState (juce::ValueTree tree)
{
    lfo.readExtraState (tree);
    pinLfoAmplitude();
    setFeedbackRange();
}

void FlangerProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (enabledParam.getPlainValue() == 0.0f)
        return;
    if (lfo.getPlayHead() == nullptr)
        lfo.setPlayHead (getPlayHead());

    timefx::clearNonFinite (buffer);
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    wet.setSize (2, n, false, false, true);

    const float fb = feedback.getPlainValue() / 100.0f;
    const float halfDepth = depth.getPlainValue() * (float) rate / 1000.0f * 0.5f;
    const float base = baseDelayMs / 1000.0f * (float) rate;

    if (lfo.amp.getPlainValue() != 1.0f)
        lfo.amp.setPlainValue (1.0f);
    const float* wave[2] = {};
    timefx::runLfo (lfo, n, midi, wave);

    wet.clear();
    const int length = ringLength;
    if (length < 4 || ring.size() < (size_t) (2 * (length + 3)))
        return;

    const bool silent = buffer.hasBeenCleared();
    const float span = (float) length;
    float* frames = ring.data();
    float* wets[2] = { wet.getWritePointer (0), wet.getWritePointer (1) };
    const float* inputs[2] = { buffer.getReadPointer (0), buffer.getReadPointer (channels - 1) };
    // The remainders and wraps below give what std::fmod and % give, without
    // their calls and divisions where the values lie within a lap of the ring.
    // Kept in registers over the loop: as members every ring write would
    // make the compiler store and load them again.
    float position = writePosition;
    const float fromDepth = lastHalfDepth;
    const bool settled = fromDepth == halfDepth;

    // Where sample i reads and writes; moves the write position on.
    struct Step
    {
        const float* taps; // samples k - 1 .. k + 2, both channels, in eight floats in a row
        float* into;       // the sample's own frame
        float* copy;       // its copy past the end or before the start, if any
        float t;
        int k, at;
    };
    const auto plan = [&] (int i) __attribute__ ((always_inline))
    {
        // A settled depth glides by exactly zero: its division is left out.
        const float w = settled ? fromDepth : fromDepth + (float) i / (float) n * (halfDepth - fromDepth);
        const float back = position - (base + w - w * wave[0][i]);
        float p = back >= 0.0f && back < span ? back
                : back >= span && back < 2.0f * span ? back - span
                : back < 0.0f && back > -span ? back
                : std::fmod (back, span);
        if (p < 0.0f)
            p += span;
        Step step;
        step.k = juce::jmin ((int) p, length - 1);
        step.t = p - (float) step.k;
        const int written = (int) position;
        step.at = written < length ? written : written % length;
        step.taps = frames + 2 * step.k;
        step.into = frames + 2 * (step.at + 1);
        step.copy = step.at <= 1 ? frames + 2 * (length + 1 + step.at) : step.at == length - 1 ? frames : nullptr;
        position += 1.0f;
        if (position >= span)
            position -= span;
        return step;
    };

    // One sample, channel by channel.
    const auto one = [&] (const Step& step, int i) __attribute__ ((always_inline))
    {
        const float t = step.t;
        for (int c = 0; c < channels; ++c)
        {
            const float* taps = step.taps;
            const float x0 = taps[c], x1 = taps[2 + c], x2 = taps[4 + c], x3 = taps[6 + c];
            const float y = x1 + t * (0.5f * x2 - 0.5f * x0)
                          + t * t * (x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3)
                          + t * t * t * (1.5f * x1 - 0.5f * x0 - 1.5f * x2 + 0.5f * x3);
            wets[c][i] = y;
            step.into[c] = y * fb + (silent ? 0.0f : inputs[c][i]);
            if (step.copy != nullptr)
                step.copy[c] = step.into[c];
        }
    };

    int from = 0;
   #if defined (__SSE2__)
    if (channels == 2)
    {
        // Two samples of both channels in one register (left, right, left,
        // right): per lane the same operations in the same order as one().
        // The second sample may read what the first writes only at a delay
        // under three samples: such a pair runs one sample after the other.
        const auto half = _mm_set1_ps (0.5f), oneAndHalf = _mm_set1_ps (1.5f);
        const auto twoAndHalf = _mm_set1_ps (2.5f), two = _mm_set1_ps (2.0f), gain = _mm_set1_ps (fb);
        for (; from + 1 < n; from += 2)
        {
            const Step s0 = plan (from), s1 = plan (from + 1);
            int gap = s0.at - s1.k;
            if (gap < 0)
                gap += length;
            if (gap <= 2 || gap == length - 1)
            {
                one (s0, from);
                one (s1, from + 1);
                continue;
            }
            const auto low0 = _mm_loadu_ps (s0.taps), high0 = _mm_loadu_ps (s0.taps + 4);
            const auto low1 = _mm_loadu_ps (s1.taps), high1 = _mm_loadu_ps (s1.taps + 4);
            const auto x0 = _mm_movelh_ps (low0, low1), x1 = _mm_shuffle_ps (low0, low1, _MM_SHUFFLE (3, 2, 3, 2));
            const auto x2 = _mm_movelh_ps (high0, high1), x3 = _mm_shuffle_ps (high0, high1, _MM_SHUFFLE (3, 2, 3, 2));
            const auto tv = _mm_setr_ps (s0.t, s0.t, s1.t, s1.t);
            const auto tt = _mm_mul_ps (tv, tv), ttt = _mm_mul_ps (tt, tv);
            const auto first = _mm_mul_ps (tv, _mm_sub_ps (_mm_mul_ps (half, x2), _mm_mul_ps (half, x0)));
            const auto square = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (x0, _mm_mul_ps (twoAndHalf, x1)), _mm_mul_ps (two, x2)),
                                             _mm_mul_ps (half, x3));
            const auto cube = _mm_add_ps (_mm_sub_ps (_mm_sub_ps (_mm_mul_ps (oneAndHalf, x1), _mm_mul_ps (half, x0)),
                                                      _mm_mul_ps (oneAndHalf, x2)),
                                          _mm_mul_ps (half, x3));
            const auto y = _mm_add_ps (_mm_add_ps (_mm_add_ps (x1, first), _mm_mul_ps (tt, square)), _mm_mul_ps (ttt, cube));
            const auto input = silent ? _mm_setzero_ps()
                                      : _mm_setr_ps (inputs[0][from], inputs[1][from], inputs[0][from + 1], inputs[1][from + 1]);
            const auto fed = _mm_add_ps (_mm_mul_ps (y, gain), input);
            alignas (16) float out[4];
            _mm_store_ps (out, y);
            wets[0][from] = out[0];
            wets[1][from] = out[1];
            wets[0][from + 1] = out[2];
            wets[1][from + 1] = out[3];
            auto* fed0 = reinterpret_cast<__m64*> (s0.into);
            auto* fed1 = reinterpret_cast<__m64*> (s1.into);
            _mm_storel_pi (fed0, fed);
            _mm_storeh_pi (fed1, fed);
            if (s0.copy != nullptr)
                _mm_storel_pi (reinterpret_cast<__m64*> (s0.copy), fed);
            if (s1.copy != nullptr)
                _mm_storeh_pi (reinterpret_cast<__m64*> (s1.copy), fed);
        }
    }
   #endif
    for (; from < n; ++from)
        one (plan (from), from);
    writePosition = position;
    lastHalfDepth = halfDepth;

    // A one-channel block has no side to spread.
    if (channels == 2)
    {
        const float side = 2.0f * spread.getPlainValueNormalised();
        float* l = wet.getWritePointer (0);
        float* r = wet.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            const float m = (l[i] + r[i]) * 0.5f, s = (r[i] - l[i]) * 0.5f * side;
            l[i] = m - s;
            r[i] = m + s;
        }
    }

    for (int c = 0; c < channels; ++c)
    {
        if (silent)
        {
            buffer.copyFrom (c, 0, wet.getReadPointer (c), n, 0.5f);
            continue;
        }
        buffer.applyGain (c, 0, n, 0.5f);
        buffer.addFrom (c, 0, wet, c, 0, n, 0.5f);
    }
}

juce::AudioProcessorEditor* FlangerProcessor::createEditor()
{
    return timefx::makeEditor (*this, juce::Colour (0xffff0000), { 600, 300 });
}

juce::Component* FlangerProcessor::createInternalEditor()
{
    return new FlangerUI (*this);
}

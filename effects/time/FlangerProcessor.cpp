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
    ring.clear();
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
    ring.setSize (2, juce::jmax (4, (int) (2.0 * rate)), false, true, false);
    ring.clear();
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
    const int length = ring.getNumSamples();
    if (length < 4)
        return;

    const bool silent = buffer.hasBeenCleared();
    const float ringLength = (float) length;
    float* rings[2] = { ring.getWritePointer (0), ring.getWritePointer (juce::jmin (1, ring.getNumChannels() - 1)) };
    float* wets[2] = { wet.getWritePointer (0), wet.getWritePointer (1) };
    const float* inputs[2] = { buffer.getReadPointer (0), buffer.getReadPointer (channels - 1) };
    // The remainders and wraps below give what std::fmod and % give, without
    // their calls and divisions where the values lie within a lap of the ring.
    const auto wrapped = [length] (int k) { return k >= length ? k - length : k; };
    // Kept in registers over the loop: as members every ring write would
    // make the compiler store and load them again.
    float position = writePosition;
    const float fromDepth = lastHalfDepth;
    for (int i = 0; i < n; ++i)
    {
        const float w = fromDepth + (float) i / (float) n * (halfDepth - fromDepth);
        const float back = position - (base + w - w * wave[0][i]);
        float p = back >= 0.0f && back < ringLength ? back
                : back >= ringLength && back < 2.0f * ringLength ? back - ringLength
                : back < 0.0f && back > -ringLength ? back
                : std::fmod (back, ringLength);
        if (p < 0.0f)
            p += ringLength;
        const int k = juce::jmin ((int) p, length - 1);
        const float t = p - (float) k;
        const int i0 = k == 0 ? length - 1 : k - 1, i1 = k, i2 = wrapped (k + 1), i3 = wrapped (k + 2);
        const int written = (int) position;
        const int at = written < length ? written : written % length;

       #if defined (__SSE2__)
        if (channels == 2)
        {
            // Both channels in the low lanes of one register: per lane the
            // same operations in the same order as the loop below.
            const auto pair = [&rings] (int index) { return _mm_setr_ps (rings[0][index], rings[1][index], 0.0f, 0.0f); };
            const auto x0 = pair (i0), x1 = pair (i1), x2 = pair (i2), x3 = pair (i3);
            const auto half = _mm_set1_ps (0.5f), oneAndHalf = _mm_set1_ps (1.5f);
            const auto tv = _mm_set1_ps (t), tt = _mm_set1_ps (t * t), ttt = _mm_set1_ps (t * t * t);
            const auto first = _mm_mul_ps (tv, _mm_sub_ps (_mm_mul_ps (half, x2), _mm_mul_ps (half, x0)));
            const auto square = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (x0, _mm_mul_ps (_mm_set1_ps (2.5f), x1)),
                                                        _mm_mul_ps (_mm_set1_ps (2.0f), x2)),
                                             _mm_mul_ps (half, x3));
            const auto cube = _mm_add_ps (_mm_sub_ps (_mm_sub_ps (_mm_mul_ps (oneAndHalf, x1), _mm_mul_ps (half, x0)),
                                                      _mm_mul_ps (oneAndHalf, x2)),
                                          _mm_mul_ps (half, x3));
            const auto y = _mm_add_ps (_mm_add_ps (_mm_add_ps (x1, first), _mm_mul_ps (tt, square)), _mm_mul_ps (ttt, cube));
            const auto input = silent ? _mm_setzero_ps() : _mm_setr_ps (inputs[0][i], inputs[1][i], 0.0f, 0.0f);
            const auto fed = _mm_add_ps (_mm_mul_ps (y, _mm_set1_ps (fb)), input);
            alignas (16) float lanes[2][4];
            _mm_store_ps (lanes[0], y);
            _mm_store_ps (lanes[1], fed);
            wets[0][i] = lanes[0][0];
            wets[1][i] = lanes[0][1];
            rings[0][at] = lanes[1][0];
            rings[1][at] = lanes[1][1];
        }
        else
       #endif
        for (int c = 0; c < channels; ++c)
        {
            float* r = rings[c];
            const float x0 = r[i0], x1 = r[i1], x2 = r[i2], x3 = r[i3];
            const float y = x1 + t * (0.5f * x2 - 0.5f * x0)
                          + t * t * (x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3)
                          + t * t * t * (1.5f * x1 - 0.5f * x0 - 1.5f * x2 + 0.5f * x3);
            wets[c][i] = y;
            r[at] = y * fb + (silent ? 0.0f : inputs[c][i]);
        }
        position += 1.0f;
        if (position >= ringLength)
            position -= ringLength;
    }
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

#include "effects/time/SaffraProcessor.h"

#include "effects/time/SaffraProcessorUI.h"
#include "ui/AP_Editor.h"
#include "ui/StyleSheet.h"

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define KOVA_SAFFRA_SSE 1
#else
 #define KOVA_SAFFRA_SSE 0
#endif

SaffraProcessor::SaffraProcessor()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    work.clear();
    effectType = type;
    enabledParam.setPlainValue (0.0f);
    mix.setDefaultValue (1.0f, true);

    useLimiter.makeSwitch (0);
    useLimiter.setName ("Limit", false);
    useLimiter.setPlainValue (0.0f);
    useLimiter.getValueObject()->setColour (juce::Colour (0xff008080).withBrightness (0.5f), true);
    filterMix.makeSwitch (0);
    filterMix.setName ("Filter", false);
    filterMix.setPlainValue (1.0f);
    filterMix.setDefaultValue (1.0f, true);
    filterMix.getValueObject()->setColour (juce::Colour (0xff800080).withBrightness (0.3f), true);

    for (auto* p : { &enabled, &mix, &useLimiter, &q, &filterMix })
        addParam (p);
    for (int band = 0; band < equaliser.getBandCount(); ++band)
    {
        auto front = std::make_unique<MidiParam> (juce::String(), equaliser.getBandGain (band));
        addParam (front.get());
        bandGains.push_back (std::move (front));
    }

    equaliser.loadsDefaultPreset = false;
    compressor.loadsDefaultPreset = false;
    compressor.autoRelease.setPlainValue (1.0f);
    compressor.attack.setPlainValue (0.25f);
    compressor.softClip.setPlainValue (1.0f);
    compressor.autoMakeup.setPlainValue (1.0f);

    registerParameters();
}

SaffraProcessor::~SaffraProcessor()
{
    shutDown();
}

juce::AudioProcessorEditor* SaffraProcessor::createEditor()
{
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
    {
        const auto red = juce::Colours::red;
        sheet->setSeedColour (red.withBrightness (0.1f));
        const auto base = red.withRotatedHue (-0.12f).withSaturation (0.6f);
        sheet->setColour (10000, base.withBrightness (0.0f));
        sheet->setColour (10001, base.withBrightness (0.2f));
        sheet->setColour (10020, base.withBrightness (0.4f));
        sheet->setColour (10002, juce::Colours::orangered.withRotatedHue (-0.12f).withSaturation (0.8f).withBrightness (0.4f));
        sheet->setColour (10005, juce::Colours::aliceblue);
        sheet->applyWidgetColours();
    }
    return new AP_Editor (createInternalEditor(), this);
}

juce::Component* SaffraProcessor::createInternalEditor()
{
    return new SaffraProcessorUI (this);
}

void SaffraProcessor::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    compressor.setPlayHead (head);
    equaliser.setPlayHead (head);
}

void SaffraProcessor::prepareInternal (double sampleRate, int blockSize)
{
    const int block = juce::jmax (1, blockSize);
    capacity = block;
    work.setSize (2, block, true, true, true);
    compressor.prepareToPlay (sampleRate, block);
    equaliser.prepareToPlay (sampleRate, block);
    lowPass.setCoefficients (juce::IIRCoefficients::makeLowPass (sampleRate, lowPassHz));
    lowPass.reset();
}

void SaffraProcessor::StereoLowPass::setCoefficients (const juce::IIRCoefficients& coefficients)
{
    for (int k = 0; k < 5; ++k)
        c[k] = coefficients.coefficients[k];
}

void SaffraProcessor::StereoLowPass::reset()
{
    v1[0] = v1[1] = v2[0] = v2[1] = 0.0f;
}

void SaffraProcessor::StereoLowPass::process (float* left, float* right, int count)
{
    float l1[2] = { v1[0], v1[1] }, l2[2] = { v2[0], v2[1] };
   #if KOVA_SAFFRA_SSE
    {
        const __m128 c0 = _mm_set1_ps (c[0]), c1 = _mm_set1_ps (c[1]), c2 = _mm_set1_ps (c[2]),
                     c3 = _mm_set1_ps (c[3]), c4 = _mm_set1_ps (c[4]);
        __m128 s1 = _mm_set_ps (0.0f, 0.0f, l1[1], l1[0]), s2 = _mm_set_ps (0.0f, 0.0f, l2[1], l2[0]);
        for (int i = 0; i < count; ++i)
        {
            const __m128 in = _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i));
            const __m128 out = _mm_add_ps (_mm_mul_ps (c0, in), s1);
            _mm_store_ss (left + i, out);
            _mm_store_ss (right + i, _mm_shuffle_ps (out, out, 1));
            s1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c1, in), _mm_mul_ps (c3, out)), s2);
            s2 = _mm_sub_ps (_mm_mul_ps (c2, in), _mm_mul_ps (c4, out));
        }
        alignas (16) float first[4], second[4];
        _mm_store_ps (first, s1);
        _mm_store_ps (second, s2);
        l1[0] = first[0];
        l1[1] = first[1];
        l2[0] = second[0];
        l2[1] = second[1];
    }
   #else
    float* channels[2] = { left, right };
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < count; ++i)
        {
            const float in = channels[ch][i];
            const float out = c[0] * in + l1[ch];
            channels[ch][i] = out;
            l1[ch] = c[1] * in - c[3] * out + l2[ch];
            l2[ch] = c[2] * in - c[4] * out;
        }
   #endif
    for (int ch = 0; ch < 2; ++ch)
    {
        // As juce::IIRFilter leaves its state after a block.
        v1[ch] = l1[ch] < -1.0e-8f || l1[ch] > 1.0e-8f ? l1[ch] : 0.0f;
        v2[ch] = l2[ch] < -1.0e-8f || l2[ch] > 1.0e-8f ? l2[ch] : 0.0f;
    }
}

void SaffraProcessor::softClip (float* samples, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const float x = samples[i];
        samples[i] = juce::jlimit (-1.0f, 1.0f, 1.5f * (x - x * x * x / 3.0f));
    }
}

float SaffraProcessor::saturate (float x)
{
    constexpr float tanhOne = 0.76159416f; // tanh (1): full scale stays full scale
    float y = std::tanh (x) / tanhOne;
    softClip (&y, 1);
    return y;
}

void SaffraProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const bool limiterOn = useLimiter.getValue() != 0.0f;
    const bool filterOn = filterMix.getValue() != 0.0f;
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    // The frame hands over blocks no longer than prepared, so resizing never allocates.
    if (n == 0 || channels == 0 || n > capacity)
        return;
    if (work.getNumSamples() != n)
        work.setSize (2, n, false, false, true);
    work.clear();

    // A mono block feeds both sides of the path; channel 1 is never read.
    for (int c = 0; c < 2; ++c)
        work.copyFrom (c, 0, buffer, juce::jmin (c, channels - 1), 0, n);
    // The equaliser's frame takes non-finite and damaging samples out before
    // its filters, and out of what it hands on, so no bad sample reaches a
    // state here either.
    equaliser.processBlock (work, midi);

    if (limiterOn)
        for (int c = 0; c < 2; ++c)
        {
            float* x = work.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                x[i] = saturate (x[i]);
        }

    if (filterOn)
        lowPass.process (work.getWritePointer (0), work.getWritePointer (1), n);

    for (int c = 0; c < channels; ++c)
        buffer.copyFrom (c, 0, work, c, 0, n);
}

void SaffraProcessor::writeExtraState (juce::ValueTree tree)
{
    compressor.writeStateInto (tree);
    equaliser.writeStateInto (tree);
}

void SaffraProcessor::readExtraState (juce::ValueTree tree)
{
    compressor.loadState (tree);
    equaliser.loadState (tree);
}

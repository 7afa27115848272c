#include "effects/time/SaffraProcessor.h"

#include "effects/time/SaffraProcessorUI.h"
#include "effects/time/TimeEffectSetup.h"
#include "ui/AP_Editor.h"
#include "ui/StyleSheet.h"

#include <cmath>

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
    for (auto& filter : lowPassFilters)
    {
        filter.setCoefficients (juce::IIRCoefficients::makeLowPass (sampleRate, lowPassHz));
        filter.reset();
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
    // The filters keep state: one bad sample would spoil them for good.
    timefx::clearNonFinite (work);

    equaliser.processBlock (work, midi);

    if (limiterOn)
        for (int c = 0; c < 2; ++c)
        {
            float* x = work.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                x[i] = saturate (x[i]);
        }

    if (filterOn)
        for (int c = 0; c < 2; ++c)
            lowPassFilters[(size_t) c].processSamples (work.getWritePointer (c), n);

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

#include "effects/time/BitCrusherProcessor.h"

#include "dsp/GainFromDecibels.h"
#include "effects/time/BitCrusherUI.h"
#include "ui/AP_Editor.h"
#include "ui/StyleSheet.h"
#include "framework/WaveGenMod.h"
#include "services/MySharedData.h"

#include <cmath>

namespace
{
const juce::Identifier filterKey ("filter");
constexpr int firstFilterParameter = 7;
constexpr int firstLfoFront = 13;
} // namespace

BitCrusherProcessor::BitCrusherProcessor()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    noiseBlock.clear();
    effectType = effectTypeNumber;

    mix.setDefaultValue (0.5f, true);
    noise.setUnits ("dB");
    noise.setSkewForCentre (-20.0f);
    noise.setPlainValue (-60.0f);
    noise.setDefaultValue (0.5f, true);
    // The range a restored crusher has: a fresh one and a restored one save alike.
    describeRanges();
    bits.setSkewForCentre (16.0f);
    bits.setDefaultValue (0.5f, true);
    rateReduction.setName ("Rate Redux", false);
    rateReduction.setSkewForCentre (10.0f);
    rateReduction.setPlainValue (1.0f);
    rateReduction.setDefaultValue (0.25f, true);
    noiseMode.makeSwitch (MidiParam::toggleSwitch);
    noiseMode.setPlainValue (1.0f);
    noiseMode.setDefaultValue (1.0f, true);
    spread.setUnits ("%");
    spread.setPlainValue (150.0f);
    spread.setDefaultValue (0.5f, true);
    for (auto* p : { &bits, &rateReduction })
        if (auto* object = p->getValueObject())
            object->integerFlag = true;

    for (auto* p : { &enabled, &mix, &noise, &bits, &rateReduction, &noiseMode, &spread })
        addParam (p);
    for (int i = 0; i < filter.getNumParams(); ++i)
        if (auto* source = filter.getExistingParam (i))
        {
            auto front = std::make_unique<MidiParam> ("Filter " + source->getIdentifier().toString(), *source);
            front->setName ("Filter " + source->getDisplayName(), false);
            addParam (front.get());
            filterParams.push_back (std::move (front));
        }

    // An LFO of the crusher's own on the filter's cutoff, driven by the
    // knobs that front 13..16.
    lfo = getModulatorFor (AutoMod::lfoKind, &filter.freq);
    if (lfo != nullptr)
    {
        lfo->isFixed = true;
        if (auto* wave = dynamic_cast<WaveGenMod*> (lfo.get()); wave != nullptr && filterParams.size() >= 10)
        {
            MidiParam* targets[] = { &wave->getFreqParam(), &wave->getAmpParam(), &wave->getSkewParam(), &wave->getPhaseParam() };
            for (int k = 0; k < 4; ++k)
                filterParams[(size_t) (firstLfoFront - firstFilterParameter + k)]->linkTo (targets[k], true, false);
        }
        lfo->addLink (&filter.freq, 0.5f);
    }
    addParamGroup (8, 16, "Filter");

    filter.loadsDefaultPreset = false;
    filter.addListener (this);
    stereoizer.loadsDefaultPreset = false;
    stereoizer.alwaysApplyMix = true;
    leftScope->resize (scopeSize);
    rightScope->resize (scopeSize);
    registerParameters();
}

BitCrusherProcessor::~BitCrusherProcessor()
{
    filter.removeListener (this);
    shutDown();
}

juce::AudioProcessorEditor* BitCrusherProcessor::createEditor()
{
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        sheet->setSeedColour (juce::Colour (0xFF008080).interpolatedWith (juce::Colour (0xFFEE82EE), 0.8f).withBrightness (0.1f));
    return new AP_Editor (createInternalEditor(), this);
}

juce::Component* BitCrusherProcessor::createInternalEditor()
{
    return new BitCrusherUI (this);
}

void BitCrusherProcessor::describeRanges()
{
    bits.setCurrentAndMaxRange (2.0f, 24.0f);
    rateReduction.setCurrentAndMaxRange (1.0f, 200.0f);
}

bool BitCrusherProcessor::isWaitingForDeviceRate() const
{
    return sharedData->deviceSetup.sampleRate == 0.0;
}

void BitCrusherProcessor::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    filter.setPlayHead (head);
    stereoizer.setPlayHead (head);
}

void BitCrusherProcessor::prepareInternal (double sampleRate, int blockSize)
{
    const int block = juce::jmax (1, blockSize);
    filter.prepareToPlay (sampleRate, block);
    stereoizer.prepareToPlay (sampleRate, block);
    work.setSize (2, block);
    noiseBlock.setSize (2, block);
    work.clear();
    noiseBlock.clear();
    noiseValues.assign ((size_t) block, 0.0f);
}

void BitCrusherProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (isWaitingForDeviceRate())
        return;
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    if (n == 0 || channels == 0 || (int) noiseValues.size() < n)
        return;
    if (work.getNumSamples() != n)
    {
        work.setSize (2, n, false, false, true); // never longer than prepared
        noiseBlock.setSize (2, n, false, false, true);
        work.clear();
        noiseBlock.clear();
    }

    for (int c = 0; c < 2; ++c)
        work.copyFrom (c, 0, buffer, juce::jmin (c, channels - 1), 0, n);

    const float g = juce::jlimit (0.0f, 1.0f, gainFromDecibels (noise.getPlainValue()));
    const float b = bits.getPlainValue();
    const int hold = (int) rateReduction.getPlainValue();
    const float step = 1.0f / std::pow (2.0f, b);
    // Whole bits make the step a power of two: the remainder then only
    // clears low bits, and truncating the scaled sample gives the same value
    // (+0 where a subtraction would have made -0 into +0). Anything else,
    // and samples too large to scale, take the remainder.
    const bool wholeBits = b == std::floor (b) && b >= 0.0f && b < 64.0f;
    const float scale = wholeBits ? std::pow (2.0f, b) : 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        float* x = work.getWritePointer (c);
        if (wholeBits)
            for (int j = 0; j < n; ++j)
                x[j] = std::abs (x[j]) < 1.0e18f ? std::trunc (x[j] * scale) * step + 0.0f : x[j] - std::fmod (x[j], step);
        else
            for (int j = 0; j < n; ++j)
                x[j] = x[j] - std::fmod (x[j], step);
        // Each run of `hold` samples (counted from the block's start) holds its first.
        if (hold > 1)
            for (int j = 0; j < n; j += hold)
                for (int k = j + 1; k < juce::jmin (n, j + hold); ++k)
                    x[k] = x[j];
    }

    noiseBlock.clear();
    const bool follows = noiseMode.getPlainValue() != 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        for (int j = 0; j < n; j += 2)
        {
            float u1;
            do
                u1 = noiseRandom.nextFloat();
            while (! (u1 > 1.1754944e-38f));
            const float u2 = noiseRandom.nextFloat();
            const float r = std::sqrt (-2.0f * std::log (u1));
            const float a = juce::MathConstants<float>::twoPi * u2;
            noiseValues[(size_t) j] = r * std::cos (a);
            if (j + 1 < n)
                noiseValues[(size_t) j + 1] = r * std::sin (a);
        }
        juce::FloatVectorOperations::multiply (noiseBlock.getWritePointer (c), noiseValues.data(), g, n);
        if (follows)
            juce::FloatVectorOperations::multiply (noiseBlock.getWritePointer (c), work.getReadPointer (0), n);
    }
    filter.processBlock (noiseBlock, midi);
    for (int c = 0; c < 2; ++c)
        work.addFrom (c, 0, noiseBlock, c, 0, n);

    const float w = spread.getValue() * 2.0f;
    if (w <= 1.0f)
    {
        float* left = work.getWritePointer (0);
        float* right = work.getWritePointer (1);
        for (int j = 0; j < n; ++j)
        {
            const float m = (left[j] + right[j]) * 0.5f;
            const float s = (right[j] - left[j]) * 0.5f * w;
            left[j] = m - s;
            right[j] = m + s;
        }
    }
    else
    {
        stereoizer.mix.setValueNormalised (w - 1.0f, false);
        stereoizer.width.setValueNormalised (w - 1.0f, false);
        stereoizer.processBlock (work, midi);
    }

    // Exactly every tenth sample of the stream, also across block edges and
    // in blocks shorter than ten.
    int at = scopePhase;
    for (; at < n; at += 10)
    {
        const float l = work.getSample (0, at), r = work.getSample (1, at);
        leftScope->write (&l, 1);
        rightScope->write (&r, 1);
    }
    scopePhase = at - n;

    for (int c = 0; c < channels; ++c)
        buffer.copyFrom (c, 0, work, c, 0, n);
}

void BitCrusherProcessor::audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails& details)
{
    if (details.programChanged)
        updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
}

void BitCrusherProcessor::writeExtraState (juce::ValueTree tree)
{
    auto child = tree.getOrCreateChildWithName (filterKey, nullptr);
    filter.writeStateInto (child);
}

void BitCrusherProcessor::readExtraState (juce::ValueTree tree)
{
    // The filter finds its own state in the child it wrote it into: handed
    // that state itself, it found nothing and kept what it had (its switch
    // came back on whatever was saved).
    const auto child = tree.getChildWithName (filterKey);
    if (child.getChildWithName (filter.getSanitisedName()).isValid())
        filter.loadState (child);
    describeRanges();
    sendChangeMessage();
}

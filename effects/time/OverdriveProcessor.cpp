#include "effects/time/OverdriveProcessor.h"

#include "effects/time/OverdriveUI.h"
#include "effects/time/TimeEffectSetup.h"
#include "ui/AP_Editor.h"
#include "ui/StyleSheet.h"

#include <cmath>

namespace
{
constexpr double dcBlockerHz = 5.0;
constexpr float fattenMaxK = 12.0f;
// Far above any level the drive can reach; keeps the fifth power finite.
constexpr float inputLimit = 1000.0f;
} // namespace

OverdriveProcessor::OverdriveProcessor()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    for (int i = 0; i < stageCount; ++i)
        stages[(size_t) i].setOrder (i + 2);
    work.clear();
    stageBuffer.clear();
    harmonicSum.clear();

    enabledParam.setPlainValue (0.0f);
    effectType = type;
    // The output bound (see processInternal): full-scale harmonics pass as
    // they are, only what grows past +12 dBFS is held there.
    limiter.setThreshold (juce::Decibels::gainToDecibels (loudestOutput));
    mix.setDefaultValue (1.0f, true);

    // The nodes' volumes carry the names the host and the state know them by.
    inNode.volume.setIdentifier ("PreGain");
    outNode.volume.setIdentifier ("Gain");
    drive.setName ("Drive", true);
    describeDrive();
    drive.setPlainValue (0.0f);
    drive.setDefaultValue (0.0f, false);

    fatten.setUnits ("%");
    fatten.setSkewForCentre (25.0f);
    fatten.setPlainValue (0.0f);
    for (auto& d : dist)
    {
        d.setUnits ("%");
        d.setPlainValue (0.0f);
    }

    low.setName ("Lo", false);
    midHi.setName ("Mid-Hi", false);

    postGain.setName ("Post Gain", true);
    postGain.setCurrentAndMaxRange (0.0f, 24.0f);
    postGain.setPlainValue (0.0f);
    postGain.setDefaultValue (0.0f, false);

    for (auto* p : { &enabled, &mix, &drive, &fatten })
        addParam (p);
    for (auto& d : dist)
        addParam (&d);
    for (auto* p : { &low, &mid, &midHi, &hi, &threshold, &ratio, &attack, &release, &postGain })
        addParam (p);

    equaliser.loadsDefaultPreset = false;
    compressor.loadsDefaultPreset = false;
    compressor.autoRelease.setValueNormalised (0.0f, false);
    compressor.attack.setPlainValue (15.0f);
    compressor.release.setPlainValue (350.0f);
    compressor.softClip.setPlainValue (0.0f);
    compressor.lookahead.setValueNormalised (0.0f, false);
    compressor.knee.setValueNormalised (0.5f, false);

    registerParameters();
}

OverdriveProcessor::~OverdriveProcessor()
{
    shutDown();
}

void OverdriveProcessor::describeDrive()
{
    drive.setUnits ("dB");
    drive.setCurrentAndMaxRange (-100.0f, 24.0f);
    drive.setSkewForCentre (0.0f);
}

float OverdriveProcessor::fattenSample (float x, float k)
{
    return (k + 1.0f) * x / (k * std::abs (x) + 1.0f);
}

juce::AudioProcessorEditor* OverdriveProcessor::createEditor()
{
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        sheet->setSeedColour (juce::Colours::olivedrab.withBrightness (0.1f));
    return new AP_Editor (createInternalEditor(), this);
}

juce::Component* OverdriveProcessor::createInternalEditor()
{
    return new OverdriveUI (this);
}

void OverdriveProcessor::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    compressor.setPlayHead (head);
    equaliser.setPlayHead (head);
}

void OverdriveProcessor::prepareInternal (double sampleRate, int blockSize)
{
    const int block = juce::jmax (1, blockSize);
    capacity = block;
    for (auto* b : { &work, &stageBuffer, &harmonicSum })
        b->setSize (2, block, true, true, true);

    compressor.prepareToPlay (sampleRate, block);
    equaliser.prepareToPlay (sampleRate, block);

    for (auto& filter : dcBlockers)
    {
        filter.setCoefficients (juce::IIRCoefficients::makeHighPass (sampleRate, dcBlockerHz));
        filter.reset();
    }
    for (auto& stage : stages)
        stage.rebuild (block);

    const int rampSteps = (int) std::floor (sampleRate * 0.005);
    for (auto* smoother : { &stageGains[0], &stageGains[1], &stageGains[2], &stageGains[3], &fattenAmount })
    {
        smoother->reset (rampSteps);
        smoother->setCurrentAndTargetValue (smoother->getTargetValue());
    }
}

void OverdriveProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (enabledParam.getValue() == 0.0f)
        return;
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    // The frame hands over blocks no longer than prepared, so resizing never allocates.
    if (n == 0 || channels == 0 || n > capacity)
        return;
    // Every sample is written before it is read: no content to keep, and
    // keeping it would reallocate when a block grows back.
    if (work.getNumSamples() != n)
        for (auto* b : { &work, &stageBuffer, &harmonicSum })
            b->setSize (2, n, false, false, true);

    // A mono block feeds both sides of the path; channel 1 is never read.
    for (int c = 0; c < 2; ++c)
        work.copyFrom (c, 0, buffer, juce::jmin (c, channels - 1), 0, n);
    // The oversamplers and filters keep state: one bad sample would spoil them for good.
    timefx::clearNonFiniteAndLimit (work, inputLimit);

    fattenAmount.setTargetValue (fatten.getPlainValueNormalised());
    if (fattenAmount.isSmoothing() || fattenAmount.getTargetValue() > 0.0f)
    {
        float* left = work.getWritePointer (0);
        float* right = work.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            const float k = fattenMaxK * fattenAmount.getNextValue();
            left[i] = fattenSample (left[i], k);
            right[i] = fattenSample (right[i], k);
        }
    }

    harmonicSum.clear();
    for (size_t s = 0; s < stages.size(); ++s)
    {
        auto& gain = stageGains[s];
        gain.setTargetValue (dist[s].getPlainValueNormalised());
        if (! gain.isSmoothing() && gain.getCurrentValue() <= 0.0f)
            continue;
        for (int c = 0; c < 2; ++c)
            stageBuffer.copyFrom (c, 0, work, c, 0, n);
        stages[s].process (stageBuffer);
        const float* in0 = stageBuffer.getReadPointer (0);
        const float* in1 = stageBuffer.getReadPointer (1);
        float* sum0 = harmonicSum.getWritePointer (0);
        float* sum1 = harmonicSum.getWritePointer (1);
        for (int i = 0; i < n; ++i)
        {
            const float g = gain.getNextValue();
            sum0[i] += g * in0[i];
            sum1[i] += g * in1[i];
        }
    }

    for (int c = 0; c < 2; ++c)
    {
        work.addFrom (c, 0, harmonicSum, c, 0, n);
        dcBlockers[(size_t) c].processSamples (work.getWritePointer (c), n);
    }

    equaliser.processBlock (work, midi);
    compressor.processBlock (work, midi);

    // Drive and four harmonics can raise the level by 60 dB and more, which
    // the compressor at its settings does not take back. Bounded as the main
    // output is: the limiter holds the level at +12 dBFS, and while it
    // attacks nothing passes beyond.
    limiter.process (work);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::clip (work.getWritePointer (c), work.getReadPointer (c), -loudestOutput, loudestOutput, n);

    for (int c = 0; c < channels; ++c)
        buffer.copyFrom (c, 0, work, c, 0, n);
}

void OverdriveProcessor::writeExtraState (juce::ValueTree tree)
{
    compressor.writeStateInto (tree);
    equaliser.writeStateInto (tree);
}

void OverdriveProcessor::readExtraState (juce::ValueTree tree)
{
    // The compressor's four exposed settings return through the parameter
    // list; the rest stay as the constructor set them.
    equaliser.loadState (tree);
    describeDrive();
    drive.setDefaultValue (100.0f / 124.0f, true);
}

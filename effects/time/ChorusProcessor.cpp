#include "effects/time/ChorusProcessor.h"

#include "effects/time/ChorusUI.h"
#include "effects/time/TimeEffectSetup.h"

ChorusProcessor::ChorusProcessor()
{
    effectType = type;
    timefx::setUpNestedLfo (lfo, true);

    timefx::setUpRate (freq, 0.125f, 2.0f, 0.5f, 0.1f, 0.25f);
    delay.setUnits ("ms");
    delay.setCurrentAndMaxRange (10.0f, 40.0f);
    delay.setValueNormalised (0.5f, false);
    depth.setName ("Depth", true);
    setDepthRange();
    depth.setValueNormalised (0.5f, false);
    stereo.makeSwitch (MidiParam::toggleSwitch);
    if (stereo.getValueObject() != nullptr)
        stereo.getValueObject()->integerFlag = true;
    stereo.setPlainValue (0.0f);

    for (auto* p : { &mix, &freq, &delay, &depth, &stereo })
        addParam (p);
    stereo.addListener (this);
    wet.clear();
    registerParameters();
}

ChorusProcessor::~ChorusProcessor()
{
    stereo.removeListener (this);
    shutDown();
}

void ChorusProcessor::setDepthRange()
{
    depth.setUnits ("%");
    depth.setCurrentAndMaxRange (0.0f, 100.0f);
    depth.setRange (0.0f, 100.0f);
}

void ChorusProcessor::parameterValueChanged (int index, float value)
{
    InternalPlugin::parameterValueChanged (index, value);
    if (index == 4 || index == stereo.getParameterIndex())
        lfo.getGenerator()->stereo = value != 0.0f;
}

void ChorusProcessor::prepareInternal (double sampleRate, int blockSize)
{
    rate = sampleRate;
    wet.setSize (2, blockSize, false, true, false);
    wet.clear();
    line.prepare (blockSize, (int) sampleRate, true);
    lfo.setGeneratorFlag (true);
    lfo.prepareToPlay (sampleRate, blockSize);
}

void ChorusProcessor::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    lfo.setPlayHead (head);
}

void ChorusProcessor::readExtraState (juce::ValueTree tree)
{
    lfo.readExtraState (tree);
    setDepthRange();
}

void ChorusProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (enabledParam.getPlainValue() == 0.0f)
        return;

    timefx::clearNonFinite (buffer);
    const int n = buffer.getNumSamples();
    const float amount = depth.getValue() * delay.getPlainValue() * (float) rate / 1000.0f;
    wet.setSize (2, n, false, false, true);
    const float* wave[2] = {};
    timefx::runLfo (lfo, n, midi, wave);
    line.process (buffer, wave[0], amount, wet);

    const bool silent = buffer.hasBeenCleared();
    for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
    {
        if (silent)
        {
            buffer.copyFrom (c, 0, wet, c, 0, n);
            buffer.applyGain (c, 0, n, level);
            continue;
        }
        buffer.applyGain (c, 0, n, level);
        buffer.addFrom (c, 0, wet, c, 0, n, level);
    }
}

juce::AudioProcessorEditor* ChorusProcessor::createEditor()
{
    return timefx::makeEditor (*this, juce::Colour (0xffffff00), {});
}

juce::Component* ChorusProcessor::createInternalEditor()
{
    return new ChorusUI (*this);
}

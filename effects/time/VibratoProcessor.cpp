#include "effects/time/VibratoProcessor.h"

#include "effects/time/TimeEffectSetup.h"
#include "effects/time/VibratoUI.h"
#include "ui/AP_Editor.h"

VibratoProcessor::VibratoProcessor()
{
    effectType = type;
    enabledParam.setPlainValue (1.0f);
    timefx::setUpNestedLfo (lfo, false);

    delay.setUnits ("ms");
    delay.setCurrentAndMaxRange (10.0f, 40.0f);
    delay.setValueNormalised (0.5f, false);
    depth.setUnits ("%");
    depth.setPlainValue (50.0f);
    timefx::setUpRate (freq, 1.0f / 64.0f, 2.0f, 0.25f, 0.1f, 0.25f);
    skew.setName ("Skew", true);
    pinLfoAmplitude();

    for (auto* p : { &mix, &delay, &depth, &freq, &skew })
        addParam (p);
    wet.clear();
    registerParameters();
}

VibratoProcessor::~VibratoProcessor()
{
    shutDown();
}

void VibratoProcessor::pinLfoAmplitude()
{
    lfo.amp.setCurrentAndMaxRange (0.0f, 1.0f);
    lfo.amp.setRange (0.0f, 1.0f);
    lfo.amp.setUnits ({});
    lfo.amp.setPlainValue (1.0f);
}

void VibratoProcessor::prepareInternal (double sampleRate, int blockSize)
{
    rate = sampleRate;
    wet.setSize (2, blockSize, false, true, false);
    wet.clear();
    line.prepare (blockSize, (int) (2.0 * sampleRate), false);
    lfo.prepareToPlay (sampleRate, blockSize);
}

void VibratoProcessor::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    lfo.setPlayHead (head);
}

void VibratoProcessor::readExtraState (juce::ValueTree tree)
{
    lfo.readExtraState (tree);
    pinLfoAmplitude();
}

void VibratoProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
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

    for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
        buffer.copyFrom (c, 0, wet, c, 0, n);
}

juce::AudioProcessorEditor* VibratoProcessor::createEditor()
{
    auto* editor = timefx::makeEditor (*this, juce::Colour (0xff7fffd4), { 600, 300 });
    if (auto* frame = dynamic_cast<AP_Editor*> (editor))
        frame->getLayout().setAutomationButtonVisible (false);
    return editor;
}

juce::Component* VibratoProcessor::createInternalEditor()
{
    return new VibratoUI (*this);
}

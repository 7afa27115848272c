/*
 * Configures a swept delay as a vibrato: the constructor sets the parameter ranges and hands depth
 * and delay to the sweep, and mixWet replaces the block with the delayed signal. The nested LFO's
 * amplitude is pinned at construction and again after each state restore.
 */
#include "effects/time/VibratoProcessor.h"

#include "effects/time/TimeEffectSetup.h"
#include "effects/time/VibratoUI.h"
#include "ui/AP_Editor.h"

VibratoProcessor::VibratoProcessor()
    : SweptDelayEffect (2.0, false)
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

    // VibratoUI picks its sliders by position in this order, so reordering here moves its knobs.
    for (auto* p : { &mix, &delay, &depth, &freq, &skew })
        addParam (p);
    sweepWith (depth, delay);
    registerParameters();
}

VibratoProcessor::~VibratoProcessor()
{
    // The parameter members still exist here; they are destroyed once this body ends.
    shutDown();
}

void VibratoProcessor::pinLfoAmplitude()
{
    lfo.amp.setCurrentAndMaxRange (0.0f, 1.0f);
    lfo.amp.setRange (0.0f, 1.0f);
    lfo.amp.setUnits ({});
    lfo.amp.setPlainValue (1.0f);
}

void VibratoProcessor::readExtraState (juce::ValueTree tree)
{
    lfo.readExtraState (tree);
    // Must follow the restore, which could otherwise leave another amplitude in place.
    pinLfoAmplitude();
}

void VibratoProcessor::mixWet (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& delayed)
{
    // Channels past the second keep their input.
    const int n = buffer.getNumSamples();
    for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
        buffer.copyFrom (c, 0, delayed, c, 0, n);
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

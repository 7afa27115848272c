#include "effects/time/TremoloProcessor.h"

#include "effects/time/TimeEffectSetup.h"
#include "effects/time/TremoloUI.h"

TremoloProcessor::TremoloProcessor()
{
    effectType = type;
    enabledParam.setPlainValue (1.0f);
    timefx::setUpNestedLfo (lfo, false);

    depth.setName ("Depth", true);
    depth.setUnits ("%");
    depth.setCurrentAndMaxRange (0.0f, 100.0f);
    depth.setRange (0.0f, 100.0f);
    depth.setPlainValue (8.0f);

    // A quarter bar at the middle of the knob; a fresh Tremolo runs one cycle per eighth of a bar.
    timefx::setUpRate (freq, 1.0f / 256.0f, 0.5f, 0.25f, 0.1f, 0.125f);
    skew.setName ("Skew", true);

    for (auto* p : { &mix, &depth, &freq, &skew })
        addParam (p);
    registerParameters();
}

TremoloProcessor::~TremoloProcessor()
{
    shutDown();
}

void TremoloProcessor::prepareInternal (double sampleRate, int blockSize)
{
    lfo.prepareToPlay (sampleRate, blockSize);
}

void TremoloProcessor::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    lfo.setPlayHead (head);
}

void TremoloProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (lfo.getPlayHead() == nullptr)
        lfo.setPlayHead (getPlayHead());

    timefx::clearNonFinite (buffer);
    const int n = buffer.getNumSamples();
    const float* wave[2] = {};
    timefx::runLfo (lfo, n, midi, wave);

    // Gain between (1 - 2d) / 2 and 1/2: at full depth the lower half of the
    // cycle turns the signal's sign over.
    const float d = depth.getValue();
    for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
    {
        float* x = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            x[i] *= (wave[c][i] + (1.0f - d)) * 0.5f;
    }
}

juce::AudioProcessorEditor* TremoloProcessor::createEditor()
{
    return timefx::makeEditor (*this, juce::Colour (0xff7fffd4), { 600, 300 });
}

juce::Component* TremoloProcessor::createInternalEditor()
{
    return new TremoloUI (*this);
}

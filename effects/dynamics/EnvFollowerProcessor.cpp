/*
 * Turns each audio block into one level in dB and lets that level gate a nested ADSR envelope
 * through its threshold. The constructor ties the eight parameters to this object as listener, and
 * the destructor unties them before shutting down. Preparing hands the sample rate to the
 * envelope, and processing then measures, decides between attack and release, and advances the
 * envelope by the block's length. Both results go to queues for display, while the audio buffer is
 * only read.
 */
#include "effects/dynamics/EnvFollowerProcessor.h"

#include "effects/dynamics/EnvFollowerUI.h"

#include <cmath>

EnvFollowerProcessor::EnvFollowerProcessor()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    // Stored, so that a saved session makes it again through the factory.
    effectType = effectTypeNumber;
    // Left enabled: a follower switched off would be skipped and follow
    // nothing. It never changes the audio, so it needs no bypass.
    follower.hasDecayStage = true;

    mode.makeSwitch (MidiParam::toggleSwitch);
    mode.setPlainValue (0.0f);
    threshold.setUnits ("dB");
    threshold.setSkewForCentre (-40.0f);
    threshold.setPlainValue (-40.0f);
    threshold.setDefaultValue (-40.0f, false);

    const std::pair<MidiParam*, const char*> shortNames[] = { { &attack, "A" }, { &decay, "D" }, { &sustain, "S" },
                                                              { &release, "R" }, { &attackSlope, "A Slope" },
                                                              { &releaseSlope, "R Slope" } };
    for (const auto& [param, name] : shortNames)
        param->setName (name, false);

    // The order of allParameters() is the order of registration here, so reordering that list
    // moves the parameters' indices.
    for (auto* p : allParameters())
    {
        addParam (p);
        p->addListener (this);
    }
    follower.sendChangeMessage();

    levelHistoryQueue->resize (historySize);
    envelopeHistoryQueue->resize (historySize);
    registerParameters();
}

EnvFollowerProcessor::~EnvFollowerProcessor()
{
    for (auto* p : allParameters())
        p->removeListener (this);
    shutDown();
}

juce::Component* EnvFollowerProcessor::createInternalEditor()
{
    return new EnvFollowerUI (*this);
}

void EnvFollowerProcessor::parameterValueChanged (int index, float value)
{
    InternalPlugin::parameterValueChanged (index, value);
    // Listeners hear of changes only once a positive sample rate has been set; the values set
    // while constructing send nothing from here.
    if (rateKnown)
        sendChangeMessage();
}

bool EnvFollowerProcessor::isReleasing() const
{
    // Stage 4 counts as the release; without a displayed state the answer is false.
    const auto* state = follower.getDisplayedState();
    return state != nullptr && state->stage == 4;
}

void EnvFollowerProcessor::prepareInternal (double sampleRate, int)
{
    // The layout stays the host's: a mono block is followed too.
    follower.setSampleRate ((int) sampleRate);
    rateKnown = sampleRate > 0.0;
}

void EnvFollowerProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    if (n == 0 || buffer.getNumChannels() == 0)
        return;

    blockLevel[0] = buffer.getRMSLevel (0, 0, n);
    if (buffer.getNumChannels() >= 2)
        blockLevel[1] = buffer.getRMSLevel (1, 0, n);

    const float mean = 0.5f * blockLevel[1] + 0.5f * blockLevel[0];
    // Silence is caught before the logarithm, which would give minus infinity. A mean of 0.1 gives
    // -20 dB.
    const float level = mean > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (mean)) : -100.0f;
    lastLevelDb = level;

    const float t = threshold.getPlainValue();
    // The envelope is triggered on changes, not on every loud block: at a threshold of -40, a
    // first block at -20 starts the attack and the next at -20 leaves it running. A level that
    // rises again during the release restarts the attack, and one exactly at the threshold changes
    // nothing.
    if (level > t && (! follower.isActive() || isReleasing()))
        follower.startAttack (true);
    else if (level < t && follower.isActive() && ! isReleasing())
        follower.startRelease (true);

    const float value = follower.getNextValue (n);
    envelopeValue = { value, value };

    // One entry per block in each queue keeps the two histories in step.
    levelHistoryQueue->write (&level, 1);
    envelopeHistoryQueue->write (&value, 1);
}

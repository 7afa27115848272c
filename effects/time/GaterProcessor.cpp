/*
 * Gates the audio by a random draw at each new step. Once per block processInternal() reads the
 * shared play head, and if the step differs from that of lastPosition, it starts the envelope's
 * attack or release. The envelope's level then sets the volume of the gain stage, so steps and
 * level change only from block to block.
 */
#include "effects/time/GaterProcessor.h"

#include "effects/time/GaterMachineUI.h"
#include "services/MySharedData.h"

#include <cmath>

namespace
{
// The sixteenth-note step of a position, negative before zero.
int stepOf (double quarterNotes)
{
    // Position 1.3 gives 5.2 and so step 5; position 4.0 gives 16, which wraps to step 0.
    return (int) (quarterNotes * 4.0) % 16;
}
} // namespace

GaterProcessor::GaterProcessor()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    effectType = effectTypeNumber;
    mixParam.setValueNormalised (1.0f, false);
    attack.setDefaultValue (0.05f, true);
    release.setDefaultValue (0.3f, true);
    addParam (&attack);
    addParam (&release);
    envelope.hasDecayStage = false;
    envelope.sendChangeMessage();
    registerParameters();
}

GaterProcessor::~GaterProcessor()
{
    shutDown();
}

juce::Component* GaterProcessor::createInternalEditor()
{
    return new GaterMachineUI (this);
}

void GaterProcessor::prepareInternal (double sampleRate, int)
{
    // The layout stays the host's; the gain stage works on one or two channels.
    envelope.setSampleRate ((int) sampleRate);
    gate.prepare();
}

void GaterProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    mixParam.setValueNormalised (1.0f, false);

    const auto position = sharedData->playHead.getPosition();
    // Without a position p is 0, so the step rests at 0 and nothing more is drawn.
    const double p = position.hasValue() ? position->getPpqPosition().orFallback (0.0) : 0.0;
    const int step = stepOf (p);
    if (step != stepOf (lastPosition))
    {
        const int index = step % juce::jmax (1, sequence.steps.size());
        const float chance = sequence.chanceOf (index);
        // nextFloat() stays below 1, so a chance of 1 fires each time and a chance of 0 never
        // does.
        if (chance > sequence.random.nextFloat())
        {
            sequence.currentStep = index;
            envelope.startAttack (true);
        }
        else
        {
            envelope.startRelease (true);
        }
    }
    lastPosition = (float) p;

    lastLevel = envelope.getNextValue (n);
    gate.volume.setValueNormalised (lastLevel, false);
    gate.process (buffer);
}

void GaterProcessor::readExtraState (juce::ValueTree tree)
{
    sequence.readChances (tree);
}

void GaterProcessor::writeExtraState (juce::ValueTree tree)
{
    sequence.writeChances (tree);
}

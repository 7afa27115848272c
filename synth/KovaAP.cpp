#include "synth/KovaAP.h"

KovaAP::KovaAP()
{
    effectType = 34;
    oversamplingFactor = 2;
}

KovaAP::~KovaAP()
{
    shutDown();
}

bool KovaAP::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.inputBuses.size() >= 1 && layouts.outputBuses.size() >= 1
        && layouts.getMainInputChannelSet().size() == 2 && layouts.getMainOutputChannelSet().size() == 2;
}

void KovaAP::prepareInternal (double, int) {}

void KovaAP::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    buffer.clear();
    midi.clear();
}

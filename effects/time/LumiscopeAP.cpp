/*
 * Each audio block goes to the nested analyser and then raises historyWanted; a 100 ms timer sees
 * the flag and starts the history's thread. The flag is not lowered again. The analyser is a plain
 * member, so preparation and play head are passed on to it by hand.
 */
#include "effects/time/LumiscopeAP.h"

#include "effects/time/LumiscopeUI.h"
#include "services/MySharedData.h"
#include "ui/AP_Editor.h"

LumiscopeAP::LumiscopeAP()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    analyser.loadsDefaultPreset = false;
    analyser.setFftSize (4000);
    analyser.setHistoryEnabled (true);
    effectType = effectTypeNumber;
    registerParameters();
    startTimer (100);
}

LumiscopeAP::~LumiscopeAP()
{
    // The timer stops first so that no tick can restart the thread. The thread must end here,
    // before the members it works on are destroyed.
    stopTimer();
    history.stopThread (-1); // waited for, never killed mid-frame
    shutDown();
}

juce::AudioProcessorEditor* LumiscopeAP::createEditor()
{
    return new AP_Editor (createInternalEditor(), this);
}

juce::Component* LumiscopeAP::createInternalEditor()
{
    return new LumiscopeUI (this);
}

void LumiscopeAP::prepareInternal (double sampleRate, int blockSize)
{
    analyser.prepareToPlay (sampleRate, blockSize);
}

void LumiscopeAP::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // With a device rate of 0 the block passes unanalysed and does not raise the flag.
    if (sharedData->deviceSetup.sampleRate == 0.0)
        return;
    // The analyser reads the block and leaves it as it is.
    analyser.processInternal (buffer, midi);
    historyWanted.store (true);
}

void LumiscopeAP::timerCallback()
{
    if (historyWanted.load() && ! history.isThreadRunning())
        history.startThread();
}

void LumiscopeAP::readExtraState (juce::ValueTree)
{
    sendChangeMessage();
}

void LumiscopeAP::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    analyser.setPlayHead (head);
}

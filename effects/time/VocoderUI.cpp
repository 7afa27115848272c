/*
 * Builds a knob for each vocoder parameter and places the first three in a row, again on change
 * messages while on screen.
 */
#include "effects/time/VocoderUI.h"

#include "effects/time/Vocoder.h"

VocoderUI::VocoderUI (Vocoder* vocoder)
    : processorRef (vocoder),
      processor (vocoder)
{
    for (int i = 0; i < vocoder->getNumParams(); ++i)
        addAndMakeVisible (knobs.add (new QL_Slider (vocoder->getParam (i))));
    vocoder->addChangeListener (this);
    // Calls resized() at once, so the knobs must exist by now.
    setSize (600, 250);
}

VocoderUI::~VocoderUI()
{
    // The weak reference turns null once the vocoder is deleted, when the raw pointer would
    // dangle.
    if (processorRef != nullptr)
        processor->removeChangeListener (this);
}

void VocoderUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (isActiveOnScreen())
        resized();
}

void VocoderUI::resized()
{
    const int left[] = { 10, 120, 240 };
    for (int i = 0; i < juce::jmin (knobs.size(), 3); ++i)
        knobs[i]->setBounds (left[i], 10, 80, 80);
}

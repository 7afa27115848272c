#include "ui/ModLinkViewer.h"

#include "framework/MidiParam.h"

ModLinkViewer::ModLinkViewer (InternalPlugin* processorToShow, MidiParam* parameterToShow)
    : processor (processorToShow), parameter (parameterToShow)
{
    setAlwaysOnTop (true);
    setSize (120, 80);
}

ModLinkViewer::~ModLinkViewer() = default;

void ModLinkViewer::paint (juce::Graphics& g)
{
    g.fillAll (findColour (10000, true));
}

void ModLinkViewer::focusLost (FocusChangeType)
{
    // Closes itself; the message loop deletes it once this call has returned.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ModLinkViewer> (this)]
                                     { delete safe.getComponent(); });
}

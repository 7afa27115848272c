#include "ui/AP_Editor.h"

#include "framework/InternalPlugin.h"

AP_Editor::AP_Editor (juce::Component* contentToShow, InternalPlugin& processorToShow)
    : juce::AudioProcessorEditor (processorToShow), layout (&processorToShow), content (contentToShow)
{
    addAndMakeVisible (layout);
    if (content != nullptr)
    {
        layout.addAndMakeVisible (*content);
        setSize (juce::jmax (1, content->getWidth()), juce::jmax (1, content->getHeight()));
    }
    else
    {
        setSize (400, 300);
    }
}

AP_Editor::~AP_Editor()
{
    // The panel goes while the layout it sits in still exists.
    content.reset();
}

void AP_Editor::resized()
{
    layout.setBounds (getLocalBounds());
    if (content != nullptr)
        content->setBounds (layout.getLocalBounds());
}

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class InternalPlugin;

// Processors open their panels and the editor frame around them without
// knowing the UI layers above: those register their makers once at start,
// before any processor exists. Without them a processor has no panel and
// gets JUCE's generic editor.
class EditorFactory
{
public:
    using PanelMaker = juce::Component* (*) (InternalPlugin&);
    using FrameMaker = juce::AudioProcessorEditor* (*) (InternalPlugin&);

    static void setFrameMaker (FrameMaker maker);
    static void setPanelMaker (int effectType, PanelMaker maker);

    // A new frame (owned by the caller) or null when none is registered.
    static juce::AudioProcessorEditor* makeFrame (InternalPlugin& processor);
    // The processor type's panel (owned by the caller) or null.
    static juce::Component* makePanel (InternalPlugin& processor);

    EditorFactory() = delete;
};

#pragma once

#include "ui/ModRowPanel.h"

class InternalPlugin;

// The rack row's panel of the processor's MIDI modulators, at its right edge,
// under a "MIDI" header. (The source buttons and the response curve editor
// come later.)
class MidiModPanel : public ModRowPanel
{
public:
    explicit MidiModPanel (InternalPlugin* processor);
    ~MidiModPanel() override;

    // Makes the rack rows build this panel at their right edge.
    static void registerMaker();

    void rebuildSourceMenu() {}
    void refreshFromProcessor() override { rebuildSourceMenu(); }

    void paint (juce::Graphics& g) override { paintBackground (g, "MIDI"); }
    void resized() override;

private:
    InternalPlugin* processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiModPanel)
};

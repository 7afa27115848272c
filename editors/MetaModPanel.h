#pragma once

#include "ui/ModRowPanel.h"

class InternalPlugin;
class MetaMod;
class QL_Slider;

// The rack row's meta knobs: one knob per meta modulator of the processor,
// in two columns, under a "META" header. (The knob selection and link mode
// come later.)
class MetaModPanel : public ModRowPanel
{
public:
    explicit MetaModPanel (InternalPlugin* processor);
    ~MetaModPanel() override;

    // Makes the rack rows build this panel at their left edge.
    static void registerMaker();

    // Rebuilds the knobs when the meta modulator count changed.
    void rebuildKnobs();
    QL_Slider* getKnob (int index) const { return knobs[index]; }

    int getNumKnobs() const override { return knobs.size(); }
    void refreshFromProcessor() override { rebuildKnobs(); }

    void paint (juce::Graphics& g) override { paintBackground (g, "META"); }
    void resized() override;

private:
    InternalPlugin* processor;
    juce::OwnedArray<QL_Slider> knobs;
    juce::Array<MetaMod*> metaModulators;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetaModPanel)
};

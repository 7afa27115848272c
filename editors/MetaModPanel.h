#pragma once

#include "framework/AutoMod.h"
#include "ui/ModRowPanel.h"

class InternalPlugin;
class MetaMod;
class QL_Slider;

// The rack row's meta knobs: one knob per meta modulator of the processor,
// in two columns, under a "META" header. Pressing a knob selects its meta
// modulator; the link button then puts the program into link mode for it,
// and in link mode a press on any knob (other meta knobs included) links
// the selected modulator to it.
class MetaModPanel : public ModRowPanel
{
public:
    explicit MetaModPanel (InternalPlugin* processor);
    ~MetaModPanel() override;

    // Makes the rack rows build this panel at their left edge.
    static void registerMaker();

    // Rebuilds the knobs when the processor's meta modulators changed.
    void rebuildKnobs();
    QL_Slider* getKnob (int index) const { return knobs[index]; }
    MetaMod* getMetaModulator (int index) const;
    int getSelectedKnob() const { return selectedKnob; }

    int getNumKnobs() const override { return knobs.size(); }
    void refreshFromProcessor() override { rebuildKnobs(); }
    void handlePress (const juce::MouseEvent& press) override;
    AutoMod* getPanelModulator() const override;
    void updateLinkButton() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    InternalPlugin* processor;
    int selectedKnob = -1;
    juce::OwnedArray<QL_Slider> knobs;
    // Index for index with the knobs; the counted references keep each
    // knob's parameter alive while the knob shows it.
    juce::ReferenceCountedArray<AutoMod> metaModulators;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetaModPanel)
};

#pragma once

#include "framework/AutoMod.h"
#include "ui/ModRowPanel.h"

#include <memory>

class CurveEditor;
class InternalPlugin;
class MidiMod;

// The rack row's panel of the processor's MIDI modulators, at its right edge,
// under a "MIDI" header: a column of six source buttons (velocity,
// aftertouch, MPE X and Y, note, release) that pick the modulator shown, and
// a curve editor for the picked modulator's response curve. Its link button
// starts link mode for the picked modulator.
class MidiModPanel : public ModRowPanel
{
public:
    static constexpr int numSources = 6;

    explicit MidiModPanel (InternalPlugin* processor);
    ~MidiModPanel() override;

    // Makes the rack rows build this panel at their right edge.
    static void registerMaker();

    // Rebuilds the source buttons and the curve editor when the processor's
    // MIDI modulators changed.
    void rebuild();
    MidiMod* getSelectedModulator() const;
    CurveEditor* getCurveEditor() const { return curveEditor.get(); }
    int getNumSourceButtons() const { return sourceButtons.size(); }
    juce::DrawableButton* getSourceButton (int index) const { return sourceButtons[index]; }

    void refreshFromProcessor() override { rebuild(); }
    void handlePress (const juce::MouseEvent& press) override;
    AutoMod* getPanelModulator() const override { return selected.get(); }
    void updateLinkButton() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void sourceClicked (int index);
    void lightSelectedSource();

    InternalPlugin* processor;
    // Counted, so that the curve editor's curve lives while it is shown.
    AutoMod::Ptr selected;
    std::unique_ptr<CurveEditor> curveEditor;
    AutoMod::ModulatorList* midiList = nullptr;
    int builtForCount = -1;
    juce::OwnedArray<juce::DrawableButton> sourceButtons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiModPanel)
};

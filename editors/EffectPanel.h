#pragma once

#include "editors/EffectSelector.h"
#include "editors/XY_EffectPad.h"
#include "framework/PluginReferencer.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/QL_Button.h"
#include "ui/QL_Slider.h"

#include <memory>

// One chain slot in the effects rack: the effect's name (which opens the
// effect menu), its power, view and preset buttons, knobs on the slot's
// macros and an XY pad on the first two. A known plug-in dropped on it loads
// into the slot; a panel of the same rack dropped on it moves that panel's
// effect here, which changes the order the chain runs its effects in.
class EffectPanel : public ColorShiftingComponent,
                    public juce::ChangeListener,
                    public juce::AsyncUpdater,
                    public juce::DragAndDropTarget
{
public:
    explicit EffectPanel (PluginReferencer::Ptr slot);
    ~EffectPanel() override;

    // Re-targets the panel; a null slot is ignored.
    void setSlot (PluginReferencer* newSlot);
    PluginReferencer* getSlot() const { return slot.get(); }

    // Brings knobs and buttons in line with the slot (only while on screen).
    void refreshControls();

    void layoutSquare();
    void layoutTall();

    EffectSelector& getSelector() { return *selector; }
    XY_EffectPad& getPad() { return pad; }
    QL_Button& getPowerButton() { return *power; }
    juce::DrawableButton& getViewButton() { return view; }
    juce::DrawableButton& getBrowseButton() { return browse; }
    int getNumKnobs() const { return knobs.size(); }
    QL_Slider* getKnob (int index) const { return knobs[index]; }

    // The effect's preset browser, for a loaded built-in effect only.
    void browsePresets();

    void paint (juce::Graphics& g) override;
    void resized() override;
    // Coming on screen brings the controls in line with the slot.
    void parentHierarchyChanged() override { triggerAsyncUpdate(); }
    void mouseDrag (const juce::MouseEvent& e) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override { refreshControls(); }

    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDragEnter (const SourceDetails& details) override;
    void itemDragMove (const SourceDetails&) override {}
    void itemDragExit (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;

private:
    enum class Arrangement { none, compact, square, tall };

    void makeSlotViews();
    MidiParam* macro (int index) const;
    void setDragActive (bool active);

    PluginReferencer::Ptr slot;
    std::unique_ptr<EffectSelector> selector;
    juce::OwnedArray<QL_Slider> knobs;
    std::unique_ptr<QL_Button> power;
    juce::DrawableButton view { "viewPlugin", juce::DrawableButton::ImageFitted };
    juce::DrawableButton browse { "browse presets", juce::DrawableButton::ImageFitted };
    XY_EffectPad pad;
    Arrangement arrangement = Arrangement::none;
    bool built = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectPanel)
};

#pragma once

#include "framework/AutoMod.h"
#include "ui/ColorShiftingComponent.h"

// The editor of an empty modulator slot: six buttons, one per modulator kind
// a user can pick, in a centred grid of three by two. A click asks the
// processor of the enclosing rack row to turn the slot into a modulator of
// that kind; the row then replaces this editor with the new modulator's.
class BlankModUI : public ColorShiftingComponent
{
public:
    // One kind's button: its label above a copy of the kind's icon.
    class ModTypeSelector : public juce::TextButton
    {
    public:
        ModTypeSelector (const juce::String& label, const juce::DrawablePath& icon);

        const juce::DrawablePath& getIcon() const { return icon; }
        void paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;

    private:
        juce::DrawablePath icon;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModTypeSelector)
    };

    static constexpr int numSelectors = 6;

    explicit BlankModUI (AutoMod::Ptr emptySlot);
    ~BlankModUI() override;

    AutoMod* getModulator() const { return modulator.get(); }
    ModTypeSelector* getSelector (int index) const { return selectors[index]; }
    // The kind the selector at this index makes, or -1.
    static int getKindOfSelector (int index);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void selectorClicked (int kind);

    AutoMod::Ptr modulator;
    juce::OwnedArray<ModTypeSelector> selectors;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlankModUI)
};

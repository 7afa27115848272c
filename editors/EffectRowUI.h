#pragma once

#include "editors/PluginRow.h"
#include "ui/AudioLevelIndicator.h"
#include "ui/PresetsComboBox.h"
#include "ui/QL_Slider.h"

#include <memory>

// The full control row of one effect slot: level meter, presets, power, mix,
// load (effect menu, or unload), view, automation, save and browse buttons,
// and either the built-in effect's own panel or knobs on an external
// plug-in's parameters.
class EffectRowUI : public PluginRow,
                    public juce::Button::Listener
{
public:
    explicit EffectRowUI (PluginReferencer* slot);
    ~EffectRowUI() override;

    void refreshFromEffect() override;
    // Rows whose built-in panel was made for this processor let it go: the
    // chain is about to delete the processor.
    static void resetRowsForProcessor (const juce::AudioProcessor* processor);
    static int getNumLiveRows();

    juce::Component* getEffectPanel() const { return effectPanel.get(); }
    AudioLevelIndicator& getMeter() { return meter; }
    PresetsComboBox& getPresets() { return presets; }
    QL_Slider& getMixKnob() { return mix; }
    juce::Component* getPowerButton() const { return power.get(); }
    juce::DrawableButton& getLoadButton() { return load; }
    juce::DrawableButton& getViewButton() { return view; }
    juce::DrawableButton& getAutomationButton() { return automation; }
    juce::DrawableButton& getSaveButton() { return save; }
    juce::DrawableButton& getBrowseButton() { return browse; }
    int getNumKnobs() const { return knobs.size(); }
    QL_Slider* getKnob (int index) const { return knobs[index]; }

    juce::String getTooltip() override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    using PluginRow::keyPressed;

private:
    void dropEffectPanel();
    void layoutParameterKnobs (int w, int h);
    bool holdsBuiltIn() const;

    std::unique_ptr<juce::Component> effectPanel;
    const juce::AudioProcessor* panelProcessor = nullptr;
    AudioLevelIndicator meter { nullptr, "name" };
    PresetsComboBox presets;
    QL_Slider mix;
    juce::DrawableButton load { "load", juce::DrawableButton::ImageFitted };
    juce::DrawableButton view { "view", juce::DrawableButton::ImageFitted };
    juce::DrawableButton automation { "automation", juce::DrawableButton::ImageFitted };
    juce::DrawableButton save { "save", juce::DrawableButton::ImageFitted };
    juce::DrawableButton browse { "browse presets", juce::DrawableButton::ImageFitted };
    juce::OwnedArray<QL_Slider> knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectRowUI)
};

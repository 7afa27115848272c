#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "framework/PluginReferencer.h"
#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

// The preset selector of the editor frame and of the rack's rows: shows the
// loaded preset's name (between '*' when it was changed since) and pops up
// every preset of the processor, grouped by pack. A plug-in that is not one
// of ours offers its programs instead.
class PresetsComboBox : public ColorShiftingComponent,
                        public juce::AudioProcessorListener,
                        public juce::ChangeListener,
                        private juce::AsyncUpdater
{
public:
    explicit PresetsComboBox (juce::AudioPluginInstance* processor);
    explicit PresetsComboBox (PluginReferencer::Ptr slot);
    ~PresetsComboBox() override;

    // Message thread; only while the box is on screen.
    void refreshPresetMenu();
    void refreshProgramMenu();

    // What the box shows and offers after the last refresh.
    const juce::String& getShownText() const { return shownText; }
    const juce::PopupMenu& getMenu() const { return menu; }
    // What a chosen menu row does.
    void handleMenuResult (int result);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    void handleAsyncUpdate() override;
    void addPackSubMenus (InternalPlugin& plugin);

    juce::PopupMenu menu;
    juce::AudioPluginInstance* processor = nullptr;
    // Tells whether one of our processors still exists when a late menu
    // result arrives.
    juce::WeakReference<InternalPlugin> internalProcessor;
    bool processorIsInternal = false;
    PluginReferencer::Ptr slot;
    juce::String shownText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetsComboBox)
};

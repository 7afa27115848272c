#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ui/PresetQuickLaunch.h"

// One favourite slot: a click loads its preset, a click on its "x" empties
// it, and a click on a free slot stores the preset that is loaded.
class PresetQuickLaunch::PresetButton : public ColorShiftingComponent,
                                        public juce::AudioProcessorListener
{
public:
    explicit PresetButton (InternalPlugin* processor);
    ~PresetButton() override;

    const juce::String& getPresetName() const { return presetName; }
    void setPresetName (const juce::String& name);

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;

    // Any thread.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;

    // The width at the right edge that holds the "x" of a filled slot.
    static constexpr int clearZoneWidth = 25;

private:
    // Carries a repaint to the message thread without allocating; a pending
    // one dies with the button.
    struct RepaintPoster : juce::AsyncUpdater
    {
        explicit RepaintPoster (juce::Component& c) : owner (c) {}
        void handleAsyncUpdate() override { owner.repaint(); }
        juce::Component& owner;
    };

    bool isInClearZone (int x) const { return x >= getWidth() - clearZoneWidth; }

    InternalPlugin* processor = nullptr;
    juce::String presetName; // empty: a free slot
    RepaintPoster repaintPoster { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetButton)
};

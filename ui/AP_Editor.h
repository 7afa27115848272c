#pragma once

#include "ui/AP_Layout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class InternalPlugin;

// The window content of a processor's editor: its panel inside the layout,
// at the panel's size. For now no more than that frame.
class AP_Editor : public juce::AudioProcessorEditor
{
public:
    // Takes ownership of the panel.
    AP_Editor (juce::Component* content, InternalPlugin& processor);
    ~AP_Editor() override;

    AP_Layout& getLayout() { return layout; }
    juce::Component* getContent() const { return content.get(); }

    void resized() override;

private:
    AP_Layout layout;
    std::unique_ptr<juce::Component> content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Editor)
};

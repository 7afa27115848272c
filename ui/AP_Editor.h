#pragma once

#include "ui/AP_Layout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class InternalPlugin;
class MySharedData;

// The editor of every processor, in hosts and in the standalone window: the
// frame's layout (top bar, the processor's panel, the modulation row), kept at
// a fixed aspect ratio and scaled as a whole when the window grows. It
// remembers its width and the colour seed in the processor's settings, runs
// live mode (a press anywhere switches the processor on while it is held) and
// keeps single-character keys from reaching the host.
class AP_Editor : public juce::AudioProcessorEditor
{
public:
    // Takes ownership of the panel (which may be null). The editor goes
    // before its processor.
    AP_Editor (juce::Component* panel, InternalPlugin* processor);
    ~AP_Editor() override;

    AP_Layout& getLayout() { return layout; }
    juce::Component* getContent() const { return layout.getPanel(); }
    juce::TextButton& getDebugToggle() { return debugToggle; }

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

private:
    juce::ValueTree getSettings() const;
    bool isLive() const;
    void applyStoredWidth();

    AP_Layout layout;
    InternalPlugin* processor;
    std::shared_ptr<MySharedData> sharedData;
    juce::TextButton debugToggle { "D2D" };
    bool resizing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Editor)
};

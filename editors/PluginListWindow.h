#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MySharedData;

// "Available Plugins": the known-plug-in list with its scan controls. It owns
// itself; its close button deletes it, so nobody else keeps or deletes it.
class PluginListWindow : public juce::DocumentWindow
{
public:
    PluginListWindow();
    ~PluginListWindow() override;

    void closeButtonPressed() override;

    static constexpr const char* title = "Available Plugins";

private:
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE (PluginListWindow)
};

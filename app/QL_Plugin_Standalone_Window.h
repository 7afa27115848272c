#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MySharedData;

// The standalone program's one window: the main processor's editor, at the
// editor's size, with nothing else in it. Closing it quits the program.
class QL_Plugin_Standalone_Window : public juce::DocumentWindow
{
public:
    // Takes ownership of the editor.
    QL_Plugin_Standalone_Window (const juce::String& title, juce::AudioProcessorEditor* editorToShow);
    ~QL_Plugin_Standalone_Window() override;

    void closeButtonPressed() override;

    juce::AudioProcessorEditor* getEditor() const { return editor.get(); }

    static constexpr int titleBarHeight = 20;
    // The least size the window opens at before it fits the editor.
    static constexpr int openingWidth = 500, openingHeight = 200;

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE (QL_Plugin_Standalone_Window)
};

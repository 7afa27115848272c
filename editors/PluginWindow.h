#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// A top-level window showing the editor of one effect-slot processor (an
// external plug-in or a built-in effect). Every open one is in a
// process-wide list; the effects chain closes a processor's windows before
// it replaces or drops the processor. Message thread only.
class PluginWindow : public juce::DocumentWindow
{
public:
    enum EditorKind : juce::uint8 { ownEditor = 0, genericEditor = 1 };

    // The window for this processor and editor kind: an open one comes to
    // the front, else a new one opens. Null for a null processor.
    static PluginWindow* openFor (juce::AudioProcessor* processor, int kind = ownEditor);
    // Deletes every open window of this processor (newest first).
    static void closeAllFor (const juce::AudioProcessor* processor);
    static void closeAll();

    static juce::Array<PluginWindow*> getOpenWindows();

    ~PluginWindow() override;

    // Deletes the window.
    void closeButtonPressed() override;

    juce::AudioProcessor* getProcessor() const { return processor; }
    int getKind() const { return kind; }

    static constexpr int titleBarHeight = 15;
    // The window is this much wider and taller than the editor it opens with.
    static constexpr int margin = 10;

private:
    PluginWindow (juce::AudioProcessor& processor, juce::AudioProcessorEditor* editor, int kind);

    juce::AudioProcessor* processor;
    juce::uint8 kind;

    JUCE_DECLARE_NON_COPYABLE (PluginWindow)
};

/*
 * Opens, finds and closes the windows that show processors' editors. The list here holds plain
 * pointers: openFor adds each new window, a window's destructor takes it out, and the close button
 * and the close functions all end in that destructor. A window also keeps only a plain pointer to
 * its processor and uses it while closing, so the windows must go before the processor does.
 */
#include "editors/PluginWindow.h"

#include "framework/InternalPlugin.h"

namespace
{
// Every open plug-in window, oldest first.
juce::Array<PluginWindow*>& openWindows()
{
    static juce::Array<PluginWindow*> windows;
    return windows;
}

juce::AudioProcessorEditor* makeEditor (juce::AudioProcessor& processor, int kind)
{
    juce::AudioProcessorEditor* editor = nullptr;
    if (kind == PluginWindow::ownEditor && processor.hasEditor())
    {
        // A built-in effect in a slot gets a frame of its own for this
        // window; the synth and external plug-ins show their one active editor.
        auto* builtIn = dynamic_cast<InternalPlugin*> (&processor);
        if (builtIn != nullptr && ! builtIn->getIsMainPlugin())
            editor = builtIn->createEditor();
        else
            editor = processor.createEditorIfNeeded();
    }
    // Reached with no editor for the generic kind, for a processor without an editor, and when
    // creating one gave null.
    if (editor == nullptr)
        editor = new juce::GenericAudioProcessorEditor (processor);
    editor->setName (processor.getName());
    return editor;
}
} // namespace

PluginWindow* PluginWindow::openFor (juce::AudioProcessor* processor, int kind)
{
    if (processor == nullptr)
        return nullptr;

    auto& windows = openWindows();
    for (int i = windows.size(); --i >= 0;)
    {
        auto* window = windows.getUnchecked (i);
        if (window->processor == processor && window->kind == kind)
        {
            window->toFront (true);
            return window;
        }
    }

    auto* window = new PluginWindow (*processor, makeEditor (*processor, kind), kind);
    windows.add (window);
    return window;
}

PluginWindow::PluginWindow (juce::AudioProcessor& processorToShow, juce::AudioProcessorEditor* editor, int editorKind)
    : juce::DocumentWindow (editor->getName(), juce::Colour (0xff000000),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      processor (&processorToShow),
      kind ((juce::uint8) editorKind)
{
    setTitleBarHeight (titleBarHeight);
    // The size is read before the window takes over the editor and lays it out: a 400 by 300
    // editor opens at 410 by 310.
    const int width = editor->getWidth() + margin, height = editor->getHeight() + margin;
    setContentOwned (editor, true);
    setVisible (true);
    setAlwaysOnTop (true);
    centreWithSize (width, height);
    toFront (true);
}

PluginWindow::~PluginWindow()
{
    openWindows().removeAllInstancesOf (this);
    // The processor must forget this editor before clearContentComponent deletes it, or it could
    // be left with a dangling active editor.
    if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (getContentComponent()))
        processor->editorBeingDeleted (editor);
    clearContentComponent();
}

void PluginWindow::closeButtonPressed()
{
    delete this;
}

void PluginWindow::closeAllFor (const juce::AudioProcessor* processor)
{
    auto& windows = openWindows();
    // Each delete shortens the list through the destructor; going down, with i checked again,
    // keeps the index valid even if one deletion takes other windows along.
    for (int i = windows.size(); --i >= 0;)
        if (i < windows.size() && windows.getUnchecked (i)->processor == processor)
            delete windows.getUnchecked (i);
}

void PluginWindow::closeAll()
{
    auto& windows = openWindows();
    while (! windows.isEmpty())
        delete windows.getLast();
}

juce::Array<PluginWindow*> PluginWindow::getOpenWindows()
{
    return openWindows();
}

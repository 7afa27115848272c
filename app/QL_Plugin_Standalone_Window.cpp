/*
 * Shows the processor's editor as the whole content of one window and turns the close button into
 * a quit request to the application.
 */
#include "app/QL_Plugin_Standalone_Window.h"

#include "services/MySharedData.h"

QL_Plugin_Standalone_Window::QL_Plugin_Standalone_Window (const juce::String& title,
                                                          juce::AudioProcessorEditor* editorToShow)
    : juce::DocumentWindow (title, juce::Colour (0xff000000), juce::DocumentWindow::allButtons, true),
      editor (editorToShow),
      sharedData (getSharedData())
{
    setTitleBarHeight (titleBarHeight);
    setResizable (true, false);
    centreWithSize (juce::jmax (openingWidth, editor->getWidth()), juce::jmax (openingHeight, editor->getHeight()));
    setWantsKeyboardFocus (true);
    // The window takes the editor's size and follows it; a resize by the
    // user lays the editor out.
    setContentNonOwned (editor.get(), true);
    // Fitting the window may leave the editor's size unchanged, and JUCE would then not call this.
    editor->resized();
    setVisible (true);
}

QL_Plugin_Standalone_Window::~QL_Plugin_Standalone_Window()
{
    // The editor is deleted before the base class is destroyed, which must not still point at it.
    clearContentComponent();
}

void QL_Plugin_Standalone_Window::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The search field at the top of every search page: a pill that shows
// "Search" and a magnifier while nothing is searched, and the text with a
// clearing "X" otherwise. Emptying it brings the placeholder back, which the
// page reads as "search everything".
class SearchBox : public juce::Label,
                  public juce::FocusChangeListener
{
public:
    SearchBox();
    ~SearchBox() override;

    // Starts editing with a first typed character, as if the user had
    // clicked the box and typed it.
    void startTyping (juce::juce_wchar character);

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    void editorShown (juce::TextEditor* editor) override;
    void textWasChanged() override;
    void globalFocusChanged (juce::Component*) override {}

    // True when the text is the placeholder's look: empty, spaces only, or
    // holding "search" in any case.
    bool showsPlaceholder() const;

    const juce::String placeholder { "search" };
};

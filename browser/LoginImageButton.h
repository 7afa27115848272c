#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A sign-in choice: a caption on the left and the service's mark on the
// right, over a soft tinted background.
class LoginImageButton : public juce::ImageButton
{
public:
    explicit LoginImageButton (const juce::String& caption = {});

    // Sets the mark: fitted into the button, proportions kept, dimmed until hovered.
    void setMark (const juce::Image& image);

    void paint (juce::Graphics& g) override;

    juce::String caption;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginImageButton)
};

// The background of the sign-in buttons: a gradient of the button colour
// fading downwards, brighter under the pointer, dull when disabled. The
// component property "alwaysOn" gives it the on colour, "square" square corners.
void drawLoginButtonBackground (juce::Graphics& g, juce::Component& component, bool over, bool down, bool toggled);

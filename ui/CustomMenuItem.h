#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// One popup-menu row: an icon, a text and a tick, used by the icon chooser
// and the program's rich menus. The row keeps copies of what it is given.
class CustomMenuItem : public juce::PopupMenu::CustomComponent
{
public:
    CustomMenuItem (const juce::DrawablePath& icon, const juce::String& text, bool ticked);

    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void paint (juce::Graphics& g) override;

    const juce::String& getText() const { return text; }
    bool isTicked() const { return ticked; }
    const juce::DrawablePath& getIcon() const { return icon; }

private:
    juce::DrawablePath icon;
    juce::String text;
    bool ticked = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomMenuItem)
};

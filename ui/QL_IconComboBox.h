#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

#include "ui/ColorShiftingComponent.h"

// A chooser whose items are an icon and a text each. It pops up a menu of
// CustomMenuItem rows and draws the selected item's icon and text. The
// selection goes by position; ids only serve setSelectedId.
class QL_IconComboBox : public ColorShiftingComponent,
                        public juce::SettableTooltipClient,
                        public juce::ChangeBroadcaster
{
public:
    explicit QL_IconComboBox (const juce::String& name);
    ~QL_IconComboBox() override;

    // An id of -1 stands for the item's 1-based position.
    void addItem (const juce::DrawablePath& icon, int id, const juce::String& text);
    void clear();

    // Calls onChange and broadcasts a change when the index is new.
    void setSelectedIndex (int index);
    // Quiet: no callback, no change message.
    void setSelectedId (int id);

    int getSelectedIndex() const { return selectedIndex; }
    int getNumItems() const { return ids.size(); }
    int getItemId (int index) const { return ids[index]; }
    const juce::String& getItemText (int index) const { return texts.getReference (index); }
    const juce::DrawablePath* getItemIcon (int index) const { return icons[index]; }

    // The popup this box shows, and what a chosen row does.
    juce::PopupMenu createMenu() const;
    void handleMenuResult (int result);

    std::function<void()> onChange;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

protected:
    // The start of every paint: colours and background. False when there is
    // no selected item to draw over it.
    bool paintBackground (juce::Graphics& g);

private:
    void changeSelection (int index);

    int selectedIndex = 0;
    juce::OwnedArray<juce::DrawablePath> icons;
    juce::Array<int> ids;
    juce::StringArray texts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QL_IconComboBox)
};

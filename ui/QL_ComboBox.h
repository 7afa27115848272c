#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "framework/MidiParam.h"

// A plain text chooser with a name label, optionally bound to a parameter:
// item i stands for the parameter's i-th of n evenly spaced positions. A
// choice sets the parameter; the box follows the parameter's change messages,
// whichever thread changed it.
class QL_ComboBox : public juce::ComboBox,
                    public juce::ChangeListener
{
public:
    explicit QL_ComboBox (const juce::String& name, MidiParam* parameter = nullptr);
    ~QL_ComboBox() override;

    void setParameter (MidiParam* newParameter);
    MidiParam* getParameter() const { return parameter.get(); }

    // Owners that want the name shown add it themselves.
    juce::Label& getNameLabel() { return nameLabel; }

    // Selects the item that stands for the parameter's value, quietly.
    void refreshFromParameter();

    void colourChanged() override;
    void handleAsyncUpdate() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    juce::Label nameLabel;
    juce::WeakReference<MidiParam> parameter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QL_ComboBox)
};

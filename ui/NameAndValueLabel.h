#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MidiParam;
class QL_Slider;

// A knob's caption. It shows the knob's name, and switches to the value text
// for a moment when the value changes (one second) or the pointer enters the
// knob (half a second). Double-clicking the knob edits the value in it.
// It takes no clicks: the knob under it receives them.
class NameAndValueLabel : public juce::Label,
                          private juce::Timer,
                          public juce::ChangeListener
{
public:
    NameAndValueLabel (QL_Slider* knob, const juce::String& name);
    ~NameAndValueLabel() override;

    // The name shown while no value is.
    void setName (const juce::String& newName) override;
    const juce::String& getStoredName() const { return storedName; }

    // The knob's value text; remembers the value it shows.
    juce::String getValueText();

    // Shows the value text now and the name again after `milliseconds`.
    void showValueFor (int milliseconds);
    bool isShowingValue() const { return isTimerRunning(); }

    // Listens to this parameter's change messages (and to no other).
    void listenTo (MidiParam* parameter);
    MidiParam* getListenedParameter() const;

    void paint (juce::Graphics& g) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

private:
    static constexpr float minimumCaptionHeight = 7.0f;
    // The name font of a text knob: no knob writes its name smaller.
    static constexpr float smallestKnobNameHeight = 9.0f;

    void timerCallback() override;
    void paintNameAndValue (juce::Graphics& g, juce::Colour colour);

    QL_Slider* knob = nullptr;
    juce::String storedName;
    float lastShownValue = -1.0f;
    juce::WeakReference<MidiParam> listened;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NameAndValueLabel)
};

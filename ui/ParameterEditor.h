#pragma once

#include "ui/MidiMonitor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MidiParam;

// A settings page for one parameter: a two-value slider that sets its user
// range inside its maximum range, a "learn" button that maps the MIDI message
// picked in the monitor, and the list of its learnt MIDI triggers. The page
// never owns the parameter, and does nothing once it has gone.
class ParameterEditor : public juce::Component
{
public:
    class MidiMapUI;

    explicit ParameterEditor (MidiParam* parameter);
    ~ParameterEditor() override;

    void resized() override;

    // Maps the monitor's selected message when it is a controller or a note.
    void learnSelectedMessage();

    juce::Slider& getRangeSlider() { return rangeSlider; }
    juce::TextButton& getLearnButton() { return learnButton; }
    MidiMonitor& getMonitor() { return monitor; }
    MidiMapUI& getMapView() { return *mapView; }

private:
    void rangeSliderMoved();

    juce::WeakReference<MidiParam> parameter;
    juce::Slider rangeSlider { juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox };
    juce::TextButton learnButton { "learn" };
    MidiMonitor monitor;
    std::unique_ptr<MidiMapUI> mapView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterEditor)
};

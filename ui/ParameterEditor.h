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

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Maps the monitor's selected message when it is a controller or a note.
    void learnSelectedMessage();

    juce::Slider& getRangeSlider() { return rangeSlider; }
    juce::TextButton& getLearnButton() { return learnButton; }
    MidiMonitor& getMonitor() { return monitor; }
    MidiMapUI& getMapView() { return *mapView; }

    // The captions: what the range row, the learn button and the two lists are.
    juce::Label& getRangeCaption() { return rangeCaption; }
    juce::Label& getRangeText() { return rangeText; }
    juce::Label& getLearnHint() { return learnHint; }
    juce::Label& getMonitorHeading() { return monitorHeading; }
    juce::Label& getMapHeading() { return mapHeading; }

private:
    void rangeSliderMoved();
    void showRange();

    juce::WeakReference<MidiParam> parameter;
    juce::Slider rangeSlider { juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox };
    juce::TextButton learnButton { "learn" };
    juce::Label rangeCaption { {}, "Range" }, rangeText, learnHint;
    juce::Label monitorHeading { {}, "MIDI received" }, mapHeading { {}, "Learnt triggers" };
    MidiMonitor monitor;
    std::unique_ptr<MidiMapUI> mapView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterEditor)
};

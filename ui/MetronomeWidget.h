#pragma once

#include "ui/BeatTimer.h"
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

#include "ui/MetronomeDisplay.h"

class MySharedData;

// The tempo of the shared play head: a field to type it in, a "Tap" button
// that takes it from two taps, and the beat boxes of the current bar.
class MetronomeWidget : public juce::Component,
                        public BeatTimer,
                        public juce::Button::Listener,
                        public juce::Label::Listener
{
public:
    MetronomeWidget();
    ~MetronomeWidget() override;

    // The clock taps are timed with, in milliseconds (JUCE's high-resolution
    // counter unless a test gives its own).
    void setClock (std::function<double()> millisecondClock);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void buttonClicked (juce::Button* button) override;
    void labelTextChanged (juce::Label* label) override;

    static constexpr double minimumTempo = 20.0, maximumTempo = 300.0;

private:
    void cancelTap();

    juce::Label tempoField { {}, "120" };
    juce::TextButton tapButton { "Tap" };
    MetronomeDisplay display;
    std::shared_ptr<MySharedData> sharedData;
    double shownTempo = 120.0;
    double firstTapTime = 0.0; // 0: no tap pending
    std::function<double()> clock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetronomeWidget)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class ConvolutionProcessor;

// The engine panel's display field: a lit gradient that answers the mouse,
// redrawn twice a second.
class IR_Histogram : public juce::Component,
                     private juce::Timer
{
public:
    explicit IR_Histogram (ConvolutionProcessor& processor);

    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override { repaint(); }

    [[maybe_unused]] ConvolutionProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IR_Histogram)
};

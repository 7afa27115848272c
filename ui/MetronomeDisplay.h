#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MySharedData;

// A row of beat boxes for the shared play head's bar: the boxes up to the
// current beat are lit. Repaints itself every 50 ms.
class MetronomeDisplay : public juce::Component,
                         public juce::Timer
{
public:
    MetronomeDisplay();
    ~MetronomeDisplay() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override { repaint(); }

private:
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetronomeDisplay)
};

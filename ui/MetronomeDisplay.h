#pragma once

#include "ui/BeatTimer.h"
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MySharedData;

// A row of beat boxes for the shared play head's bar: the boxes up to the
// current beat are lit. Looks at the play head every 50 ms and repaints only
// when what it shows has changed.
class MetronomeDisplay : public juce::Component,
                         public BeatTimer
{
public:
    MetronomeDisplay();
    ~MetronomeDisplay() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

private:
    // Everything the boxes depend on; -1 beats when nothing is drawn.
    struct Shown
    {
        int beat = -1, beatsPerBar = -1;
        juce::uint32 colour = 0;
        bool outlined = false;
        bool operator== (const Shown& o) const
        {
            return beat == o.beat && beatsPerBar == o.beatsPerBar && colour == o.colour && outlined == o.outlined;
        }
    };
    Shown currentlyShown() const;

    std::shared_ptr<MySharedData> sharedData;
    Shown shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetronomeDisplay)
};

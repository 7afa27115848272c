#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class MySharedData;

// Paces the repaints of a component that is not a SyncRepaintComponent: at
// most 40 a second from the display's vertical blank, none while graph
// painting is switched off or the target is disabled.
class SyncRepaintProxy
{
public:
    using Clock = std::function<double()>;

    explicit SyncRepaintProxy (juce::Component& target);
    ~SyncRepaintProxy();

    // At each vertical blank, with its time in seconds. JUCE 7 gives the
    // attachment no time stamp, so the clock supplies it.
    void handleVerticalBlank (double timeStampSeconds);

    void setClock (Clock newClock);
    double getLastRepaintTime() const { return lastRepaintTime; }

private:
    std::shared_ptr<MySharedData> sharedData;
    juce::Component& target;
    double lastRepaintTime = 0.0;
    float frameRate = 40.0f;
    Clock clock;
    // Last, so it goes first: no callback reaches a half-destroyed proxy.
    juce::VBlankAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE (SyncRepaintProxy)
};

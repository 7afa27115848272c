#pragma once

#include "ui/BeatTimer.h"
#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

// An overlay over the whole frame that follows the processor's loading,
// downloading and saving. It never takes a mouse click: everything below
// stays usable.
class NotificationScreen : public ColorShiftingComponent,
                           public BeatTimer
{
public:
    explicit NotificationScreen (InternalPlugin* processor);
    ~NotificationScreen() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

private:
    bool isLoadingOrDownloading() const;

    juce::WeakReference<InternalPlugin> processor;
    int animationStep = 0; // 0 .. 3

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotificationScreen)
};

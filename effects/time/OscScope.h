#pragma once

#include "framework/LockFreeQueue.h"
#include "ui/SyncRepaintComponent.h"

#include <array>

class InternalPlugin;

// An oscilloscope of a processor's output (its output node's channel-0
// scope queue): the last N samples as a trace scaled to the louder of their
// peak and 0.2, drawn over the previous frame faded by 10 %, brighter, more
// saturated and hue-shifted when the signal is louder.
class OscScope : public SyncRepaintComponent
{
public:
    explicit OscScope (InternalPlugin* processor);

    void paint (juce::Graphics& g) override;
    void resized() override;

    int getNumPoints() const { return numPoints; }
    // The samples the last paint drew, oldest first.
    juce::Array<float> getTrace() const;
    // The image that holds the last frame drawn.
    const juce::Image& getLastFrame() const { return images[(size_t) current]; }

private:
    juce::WeakReference<InternalPlugin> processor;
    LockFreeQueue::Ptr queue;
    std::array<juce::Image, 2> images;
    int current = 0;
    juce::Array<float> points;
    int numPoints = 512;
    int writeIndex = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscScope)
};

#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/EdgeFadeFilter.h"

#include <functional>

// A component repainted from the display's vertical blank at most 40 times a
// second, whatever the rate of its data; subclasses ask isNewFrame in their
// paint whether to advance animated content.
class SyncRepaintComponent : public ColorShiftingComponent
{
public:
    using Clock = std::function<double()>;

    SyncRepaintComponent();
    ~SyncRepaintComponent() override;

    // For paint: true once per frame the vertical blank asked for, or when a
    // frame's time has passed since the last.
    bool isNewFrame();

    // Fades the component's edges (non-opaque from now on).
    void enableEdgeFade();

    // Seconds from a monotonic clock; the high-resolution counter by default.
    void setClock (Clock newClock);
    double getLastFrameTime() const { return lastFrameTime; }

    // Seconds of the high-resolution counter.
    static double highResolutionSeconds();

protected:
    // At each vertical blank of the display showing the component.
    void handleVerticalBlank();

    // Asked by a vertical blank whose frame is due: a view whose picture
    // would not change answers false and is not repainted (nor is what lies
    // over it). Message thread.
    virtual bool hasNewContent() { return true; }

    // What a due frame repaints: the whole component by default. A view that
    // draws its frame ahead of the paint can repaint only what changed.
    virtual void repaintFrame() { repaint(); }

private:
    EdgeFadeFilter edgeFade;
    Clock clock { &SyncRepaintComponent::highResolutionSeconds };
    double lastFrameTime = 0.0;
    float frameRate = 40.0f;
    bool framePending = true;
    juce::VBlankAttachment frameSource;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SyncRepaintComponent)
};

#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/EdgeFadeFilter.h"
#include "ui/PictureKey.h"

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

    // At each vertical blank of the display showing the component (public
    // so whoever drives frames by hand, a test, can give them).
    void handleVerticalBlank();

    // What the display's vertical blank calls: nothing while the view or a
    // parent is hidden (its picture is checked again at the first blank after
    // it shows), otherwise handleVerticalBlank.
    void handleDisplayBlank();

protected:

    // Asked by a vertical blank whose frame is due: a view whose picture
    // would not change answers false and is not repainted (nor is what lies
    // over it). Message thread.
    virtual bool hasNewContent() { return true; }

    // What a due frame repaints: the whole component by default. A view that
    // draws its frame ahead of the paint can repaint only what changed.
    virtual void repaintFrame() { repaint(); }

    // For hasNewContent: true when the picture's key differs from the one of
    // the frame repainted last (it is then remembered), and for the frames
    // after a change that a view drawing behind its data needs to catch up
    // (framesPerChange), so the last state is always the one on screen.
    bool pictureChanged (const PictureKey& now, int framesPerChange = 1);

private:
    EdgeFadeFilter edgeFade;
    Clock clock { &SyncRepaintComponent::highResolutionSeconds };
    double lastFrameTime = 0.0, lastLookTime = -1.0e9;
    // A picture unchanged for this many looks (about two seconds) is looked
    // at slowLookRate times a second until it changes again.
    static constexpr int quietLooksBeforeSlowLooks = 60;
    static constexpr double slowLookRate = 15.0;
    int quietLooks = 0;
    float frameRate = 40.0f;
    bool framePending = true;
    PictureKey shownKey;
    bool keyShown = false;
    int catchUpFrames = 0;
    juce::VBlankAttachment frameSource;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SyncRepaintComponent)
};

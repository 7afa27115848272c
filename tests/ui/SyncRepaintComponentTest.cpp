#include <gtest/gtest.h>

#include "services/MySharedData.h"
#include "ui/SyncRepaintComponent.h"
#include "ui/SyncRepaintProxy.h"

#include <limits>

namespace
{
// A clock the test moves by hand.
struct ManualClock
{
    double now = 0.0;
    std::function<double()> function() { return [this] { return now; }; }
};

class PacedView : public SyncRepaintComponent
{
public:
    using SyncRepaintComponent::handleVerticalBlank;
};

// How often the frame time moves when vertical blanks arrive at `rate` Hz for a second.
int framesInASecond (PacedView& view, ManualClock& clock, double rate)
{
    int frames = 0;
    for (int blank = 1; blank <= (int) rate; ++blank)
    {
        clock.now = blank / rate;
        const double before = view.getLastFrameTime();
        view.handleVerticalBlank();
        frames += view.getLastFrameTime() != before ? 1 : 0;
    }
    return frames;
}

TEST (SyncRepaintComponent, IsNewFramePacesAtFortyFramesPerSecond)
{
    ManualClock clock;
    PacedView view;
    view.setClock (clock.function());

    EXPECT_TRUE (view.isNewFrame()) << "the first paint is a new frame";
    EXPECT_FALSE (view.isNewFrame());

    // Painted a thousand times a second for a second: one new frame per 25 ms.
    int newFrames = 0;
    for (int ms = 1; ms <= 1000; ++ms)
    {
        clock.now = ms / 1000.0;
        newFrames += view.isNewFrame() ? 1 : 0;
    }
    EXPECT_GE (newFrames, 39);
    EXPECT_LE (newFrames, 40);
}

TEST (SyncRepaintComponent, VerticalBlanksRepaintAtMostFortyTimesASecond)
{
    ManualClock clock;
    PacedView view;
    view.setClock (clock.function());

    // At 144 Hz every fourth blank is 27.8 ms after the last frame.
    EXPECT_EQ (framesInASecond (view, clock, 144.0), 36);
    // A blank asks for a frame, which the next paint takes.
    EXPECT_TRUE (view.isNewFrame());

    ManualClock slowClock;
    PacedView slow;
    slow.setClock (slowClock.function());
    EXPECT_EQ (framesInASecond (slow, slowClock, 30.0), 30) << "slower displays get every blank";
}

TEST (SyncRepaintComponent, ADisabledParentStopsTheRepaints)
{
    ManualClock clock;
    juce::Component parent;
    PacedView view;
    parent.addAndMakeVisible (view);
    view.setClock (clock.function());

    parent.setEnabled (false);
    EXPECT_EQ (framesInASecond (view, clock, 60.0), 0);
    parent.setEnabled (true);
    clock.now = 0.0;
    EXPECT_EQ (framesInASecond (view, clock, 60.0), 30);
}

TEST (SyncRepaintProxy, SkipsWhileGraphPaintingIsOffAndResumesAtOnce)
{
    auto shared = getSharedData();
    const bool before = shared->noGraphPainting.load();

    juce::Component target;
    SyncRepaintProxy proxy (target);

    shared->noGraphPainting = true;
    for (int blank = 1; blank <= 60; ++blank)
        proxy.handleVerticalBlank (blank / 60.0);
    EXPECT_EQ (proxy.getLastRepaintTime(), 0.0);

    shared->noGraphPainting = false;
    proxy.handleVerticalBlank (61 / 60.0);
    EXPECT_EQ (proxy.getLastRepaintTime(), 61 / 60.0);
    proxy.handleVerticalBlank (62 / 60.0);
    EXPECT_EQ (proxy.getLastRepaintTime(), 61 / 60.0) << "16.7 ms is under a frame";
    proxy.handleVerticalBlank (63 / 60.0);
    EXPECT_EQ (proxy.getLastRepaintTime(), 63 / 60.0);

    target.setEnabled (false);
    proxy.handleVerticalBlank (70 / 60.0);
    EXPECT_EQ (proxy.getLastRepaintTime(), 63 / 60.0);

    shared->noGraphPainting = before;
}
TEST (SyncRepaintComponent, AViewWithNothingNewSkipsItsFramesUntilItHasSomething)
{
    struct StillView : PacedView
    {
        bool hasNewContent() override { return fresh; }
        bool fresh = false;
    };

    ManualClock clock;
    StillView view;
    view.setClock (clock.function());
    EXPECT_TRUE (view.isNewFrame());
    EXPECT_EQ (framesInASecond (view, clock, 60.0), 0) << "nothing new, no repaints";

    view.fresh = true;
    clock.now = 1.001;
    view.handleVerticalBlank();
    EXPECT_EQ (view.getLastFrameTime(), 1.001) << "new content is shown at the next blank";
}
} // namespace

namespace
{
// A view whose picture is a number the test sets, drawn behind its data by
// `lag` frames.
struct KeyedView : SyncRepaintComponent
{
    explicit KeyedView (int framesToCatchUp) : lag (framesToCatchUp) {}
    bool hasNewContent() override
    {
        PictureKey key;
        key.add (picture);
        if (moving)
            key.markMoving();
        return pictureChanged (key, lag);
    }
    float picture = 0.0f;
    bool moving = false;
    int lag;
};

// Frames asked for over a second of 60 Hz blanks, the clock running on.
int framesOverASecond (KeyedView& view, ManualClock& clock)
{
    int frames = 0;
    for (int blank = 0; blank < 60; ++blank)
    {
        clock.now += 1.0 / 60.0;
        const double before = view.getLastFrameTime();
        view.handleVerticalBlank();
        frames += view.getLastFrameTime() != before ? 1 : 0;
    }
    return frames;
}
} // namespace

TEST (SyncRepaintComponent, AKeyedViewRepaintsForAChangeOnlyTheFramesItNeedsToShowIt)
{
    for (const int lag : { 1, 2 })
    {
        KeyedView view (lag);
        ManualClock clock;
        view.setClock (clock.function());
        EXPECT_EQ (framesOverASecond (view, clock), lag) << "the first picture";
        EXPECT_EQ (framesOverASecond (view, clock), 0) << "a still picture";

        // Hostile values settle as any other: the same NaN or infinity is the same picture.
        for (const float value : { 0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0e30f })
        {
            view.picture = value;
            EXPECT_EQ (framesOverASecond (view, clock), lag) << value;
        }

        view.moving = true;
        EXPECT_EQ (framesOverASecond (view, clock), 30) << "a running animation takes every frame";
        view.moving = false;
        EXPECT_EQ (framesOverASecond (view, clock), lag) << "and its last picture is shown";
    }
}

namespace
{
// Counts how often its picture is asked for; the picture is a number.
struct WatchedView : SyncRepaintComponent
{
    bool hasNewContent() override
    {
        ++asked;
        PictureKey key;
        key.add (picture);
        return pictureChanged (key);
    }
    int picture = 0;
    int asked = 0;
};

TEST (SyncRepaintComponent, AHiddenViewSkipsTheDisplaysBlanksAndShowsWhatChangedOnceShown)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    ManualClock clock;
    juce::Component window, panel;
    WatchedView view;
    window.setBounds (50, 50, 200, 100);
    panel.setBounds (0, 0, 200, 100);
    view.setBounds (10, 10, 100, 50);
    window.addAndMakeVisible (panel);
    panel.addAndMakeVisible (view);
    view.setClock (clock.function());
    window.addToDesktop (0);
    window.setVisible (true);

    // A blank from the display a frame's time after the last; true when it
    // asked for a frame.
    auto blank = [&]
    {
        clock.now += 0.026;
        const double before = view.getLastFrameTime();
        view.handleDisplayBlank();
        return view.getLastFrameTime() != before;
    };
    EXPECT_TRUE (blank()) << "the first picture";
    EXPECT_FALSE (blank()) << "nothing new";
    EXPECT_EQ (view.asked, 2);

    struct Way { const char* what; std::function<void (bool)> show; };
    const Way ways[] = {
        { "the view hidden", [&] (bool on) { view.setVisible (on); } },
        { "its panel hidden", [&] (bool on) { panel.setVisible (on); } },
        { "its window hidden", [&] (bool on) { window.setVisible (on); } },
        { "its window off the desktop", [&] (bool on) { if (on) window.addToDesktop (0); else window.removeFromDesktop(); } },
    };
    for (const auto& way : ways)
    {
        way.show (false);
        ++view.picture;
        const int asked = view.asked;
        for (int i = 0; i < 10; ++i)
            EXPECT_FALSE (blank()) << way.what;
        EXPECT_EQ (view.asked, asked) << way.what << ": a hidden view is not asked for its picture";

        way.show (true);
        ASSERT_TRUE (ColorShiftingComponent::isVisibleOnWindow (view)) << way.what;
        EXPECT_TRUE (blank()) << way.what << ": what changed while hidden shows at the first blank";
        EXPECT_FALSE (blank()) << way.what << ": then nothing new";
    }

    // Shown but disabled it is still not repainted.
    panel.setEnabled (false);
    ++view.picture;
    EXPECT_FALSE (blank());
    panel.setEnabled (true);
    EXPECT_TRUE (blank());
}

// A still picture is looked at less and less: at the display's 60 blanks a
// second a view asks for its picture about 30 times a second, and once it
// has stood still for about two seconds 15 times a second, until it changes.
TEST (SyncRepaintComponent, AStillPictureIsLookedAtLessOftenAndAChangeStillShowsWithinAFewBlanks)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no display";
    ManualClock clock;
    juce::Component window;
    WatchedView view;
    window.setBounds (50, 50, 200, 100);
    view.setBounds (10, 10, 100, 50);
    window.addAndMakeVisible (view);
    view.setClock (clock.function());
    window.addToDesktop (0);
    window.setVisible (true);

    // One second of a 60 Hz display's blanks; how often the view was asked.
    auto second = [&]
    {
        const int before = view.asked;
        for (int i = 0; i < 60; ++i)
        {
            clock.now += 1.0 / 60.0;
            view.handleDisplayBlank();
        }
        return view.asked - before;
    };
    const int first = second();
    EXPECT_GE (first, 28);
    EXPECT_LE (first, 31);
    second();
    second();
    const int still = second();
    EXPECT_GE (still, 13) << "a still picture is still looked at";
    EXPECT_LE (still, 16);

    // A change shows within a slow look's time, and the full rate is back.
    ++view.picture;
    const double changedAt = clock.now;
    const double framed = view.getLastFrameTime();
    for (int i = 0; i < 10 && view.getLastFrameTime() == framed; ++i)
    {
        clock.now += 1.0 / 60.0;
        view.handleDisplayBlank();
    }
    EXPECT_LE (clock.now - changedAt, 1.0 / 15.0 + 1.0e-9) << "the change shows";
    ++view.picture;
    EXPECT_GE (second(), 28) << "a moving picture is looked at every frame";
}
} // namespace

#pragma once

#include "support/ComponentTestSupport.h"
#include "ui/SyncRepaintComponent.h"

// Gives a paced view vertical blanks a frame's time (26 ms) apart on a clock
// of its own and, after each blank that asked for a frame, paints `painted`
// as the display would. Counts the frames asked for.
struct FrameDriver
{
    explicit FrameDriver (SyncRepaintComponent& viewToDrive, juce::Component* toPaint = nullptr)
        : view (viewToDrive), painted (toPaint)
    {
        view.setClock ([this] { return now; });
    }

    ~FrameDriver() { view.setClock (&SyncRepaintComponent::highResolutionSeconds); }

    int run (int blanks)
    {
        int frames = 0;
        for (int i = 0; i < blanks; ++i)
        {
            now += 0.026;
            const double before = view.getLastFrameTime();
            view.handleVerticalBlank();
            if (view.getLastFrameTime() == before)
                continue;
            ++frames;
            if (painted != nullptr)
                kova::test::render (*painted);
        }
        return frames;
    }

    SyncRepaintComponent& view;
    juce::Component* painted;
    double now = 1000.0;
};

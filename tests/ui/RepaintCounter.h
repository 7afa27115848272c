#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Counts the repaints a component asks for, without a window, and keeps the
// areas of those that name one. The component owns it once set as its cached
// image; paint through the component's own paint (kova::test::render) as before.
struct RepaintCounter : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++count; ++wholeCount; return true; }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        ++count;
        areas.add (area);
        return true;
    }
    void releaseResources() override {}
    int count = 0;
    int wholeCount = 0;
    juce::RectangleList<int> areas;
};

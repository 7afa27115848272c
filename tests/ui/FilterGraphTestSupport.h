#pragma once

#include <gtest/gtest.h>

#include "services/MySharedData.h"
#include "support/TestEnvironment.h"
#include "synth/FlowFilterProcessor.h"
#include "ui/FilterGraph.h"

#include <cmath>

namespace kova::test
{
// A FlowFilter and a desktop window in which editors count as painted, so
// that the filter graph renders and follows its processor. Skips without a
// display.
struct FilterOnScreen : ::testing::Test
{
    void SetUp() override
    {
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "no display";
        shared->editorPainting = true;
        window.setSize (720, 400);
        window.addToDesktop (0);
    }
    void TearDown() override
    {
        window.removeAllChildren();
        shared->editorPainting = paintingBefore;
    }

    // A new type takes effect as the audio thread would take it.
    void useTopology (FlowFilterProcessor& filter, int type, int mode)
    {
        filter.setTopology (type);
        filter.applyPendingTypeChange();
        filter.setFilterType (mode);
    }

    ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    bool paintingBefore = shared->editorPainting.load();
    juce::Component window;
};

// The graph's level at a height, on the axis from bottom to top (dB).
inline float expectedY (float decibels, float top, float bottom, float height)
{
    return (1.0f - (decibels - bottom) / (top - bottom)) * height;
}

// The filter's response at a frequency as the graph shows it: its
// attenuation limited to the curve's floor, in dB.
inline float shownGainDb (FlowFilterProcessor& filter, float hz)
{
    const double g = juce::jmax ((double) filter.getFilter().getMagnitudeForFrequency (hz, (float) filter.getProcessingRate()),
                                 FlowFilterProcessor::responseFloor);
    return (float) (20.0 * std::log10 (g));
}
} // namespace kova::test

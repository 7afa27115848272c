/*
 * Overwrites the refresh rate of the desktop's first display with unusable and real values, runs
 * fillInMissingRates() after each one, and checks which are replaced by 60 Hz and which survive.
 */
#include <gtest/gtest.h>

#include "ui/DisplayRefreshRate.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <limits>
#include <optional>
#include <vector>

// Displays without a usable refresh rate repaint at a display's common 60 Hz
// instead of the 100 Hz JUCE guesses; a rate a display reports is its own.
TEST (DisplayRefreshRate, DisplaysWithoutAUsableRateTake60HzAndOthersKeepTheirs)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    // JUCE hands out its display list as const. The cast lets the test edit the live list that the
    // code under test works on.
    auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()).displays;
    ASSERT_FALSE (displays.isEmpty());
    std::vector<std::optional<double>> kept;
    for (const auto& display : displays)
        kept.push_back (display.verticalFrequencyHz);

    const std::optional<double> none;
    const std::optional<double> hostile[] = { none, 0.0, -60.0, 0.4, std::numeric_limits<double>::quiet_NaN(),
                                              std::numeric_limits<double>::infinity() };
    for (const auto& rate : hostile)
    {
        displays.getReference (0).verticalFrequencyHz = rate;
        // At least one, because other displays without a usable rate may be filled in by the same
        // call.
        EXPECT_GE (DisplayRefreshRate::fillInMissingRates(), 1);
        ASSERT_TRUE (displays.getReference (0).verticalFrequencyHz.has_value());
        EXPECT_EQ (*displays.getReference (0).verticalFrequencyHz, 60.0);
    }
    for (const double real : { 59.94, 75.0, 144.0 })
    {
        displays.getReference (0).verticalFrequencyHz = real;
        DisplayRefreshRate::fillInMissingRates();
        EXPECT_EQ (*displays.getReference (0).verticalFrequencyHz, real) << "a reported rate is kept";
    }
    // The list belongs to the whole process, so the saved rates go back for the tests that follow.
    for (int i = 0; i < displays.size(); ++i)
        displays.getReference (i).verticalFrequencyHz = kept[(size_t) i];
}

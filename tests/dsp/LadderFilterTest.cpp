/*
 * Checks the plain ladder and its refined variant through their internal weights, the audio they
 * give and the magnitude they report. Both are driven through a base pointer where they share
 * rules, and a dynamic_cast picks the expectation where they differ.
 */
#include <gtest/gtest.h>

#include "dsp/LadderFilter.h"
#include "dsp/ModernLadderFilter.h"
#include "FilterTestSupport.h"

using kova::test::makePrepared;

TEST (LadderFilter, SlopeBlendsBetweenNeighbouringPoleCounts)
{
    struct Case { float slope; double weights[5]; };
    // A pole count is the slope divided by 12: 30 gives 2.5, so poles 2 and 3 share the weight
    // equally.
    const Case cases[] = { { 12.0f, { 0, 1, 0, 0, 0 } }, { 30.0f, { 0, 0, 0.5, 0.5, 0 } }, { 48.0f, { 0, 0, 0, 0, 1 } } };

    for (const auto& c : cases)
    {
        auto ladder = makePrepared<LadderFilter> (FilterModes::lowpass, 1000.0f, 0.0f, 0.0f, c.slope);
        for (int j = 0; j < 5; ++j)
            EXPECT_DOUBLE_EQ (ladder->poleWeights[j], c.weights[j]) << c.slope << " pole " << j;
    }
}

TEST (LadderFilter, WithoutResonanceItIsFourOnePoleLowpasses)
{
    auto ladder = makePrepared<LadderFilter> (FilterModes::lowpass, 1000.0f, 0.0f, 0.0f, 48.0f);
    // W is the ratio of the warped frequencies, as the bilinear transform maps them. One pole
    // passes (1 + W * W) to the power -1/2, so four in series give the power -2.
    const double W = std::tan (juce::MathConstants<double>::pi * 2000.0 / 44100.0) / std::tan (juce::MathConstants<double>::pi * 1000.0 / 44100.0);
    const double fourPoles = std::pow (1.0 + W * W, -2.0);

    // Small signal: 0.75 of the input through the four poles, heard and drawn.
    EXPECT_NEAR (ladder->getMagnitudeForFrequency (2000.0f, 44100.0f), 0.75 * fourPoles, 1e-5);
    // The tiny level keeps the measurement in the linear range that the drawn curve describes.
    EXPECT_NEAR (kova::test::measureGain (*ladder, 2000.0, 44100.0, 1e-3), 0.75 * fourPoles, 0.01 * fourPoles);
}

TEST (LadderFilter, DryInputPassesInModeElevenAndBlendsAreLowpasses)
{
    for (auto* ladder : std::initializer_list<LadderFilter*> { new LadderFilter(), new ModernLadderFilter() })
    {
        std::unique_ptr<LadderFilter> owner (ladder);
        ladder->prepare (kova::test::filterSpec (44100.0));
        ladder->setMode (FilterModes::lsPeakHs);
        ladder->setParameters (1000.0f, 12.0f, 50.0f, 50.0f);

        for (int i = 0; i < 200; ++i)
        {
            const float x = 0.5f * std::sin ((float) i * 0.3f);
            // The refined ladder scales the dry signal too, by about 1.015; the plain one returns
            // it unchanged.
            const float expected = dynamic_cast<ModernLadderFilter*> (ladder) != nullptr ? x * (1.0f + 3.0f * 0.0707f * 0.0707f) : x;
            ASSERT_NEAR (ladder->processSample (x), expected, 1e-6f) << i;
        }

        for (int mode : { 9, 10 })
        {
            ladder->setMode (mode);
            EXPECT_EQ (ladder->m1, 1.0);
            EXPECT_EQ (ladder->m0 + ladder->m2 + ladder->m3, 0.0);
        }
    }
}

TEST (LadderFilter, RecoversFromANonFiniteState)
{
    for (auto* ladder : std::initializer_list<LadderFilter*> { new LadderFilter(), new ModernLadderFilter() })
    {
        std::unique_ptr<LadderFilter> owner (ladder);
        ladder->prepare (kova::test::filterSpec (44100.0));
        ladder->setMode (FilterModes::lowpass);
        ladder->setParameters (1000.0f, 8.0f, 50.0f, 48.0f);

        // The vintage ladder answers that sample with silence, the refined one starts it from rest.
        ladder->z3 = std::numeric_limits<double>::quiet_NaN();
        const float first = ladder->processSample (0.5f);
        EXPECT_TRUE (std::isfinite (first));
        if (dynamic_cast<ModernLadderFilter*> (ladder) == nullptr)
        {
            EXPECT_EQ (first, 0.0f);
        }

        float peak = 0.0f;
        for (int i = 0; i < 4410; ++i)
        {
            const float y = ladder->processSample (0.5f * std::sin ((float) i * 0.05f));
            ASSERT_TRUE (std::isfinite (y)) << i;
            peak = std::max (peak, std::abs (y));
        }
        // Finite output alone would also come from a filter stuck at silence, so the peak shows
        // that sound passes again.
        EXPECT_GT (peak, 0.05f);
    }
}

TEST (ModernLadderFilter, CompensatesTheResonanceAndLimitsTheShelf)
{
    auto ladder = makePrepared<ModernLadderFilter> (FilterModes::lowpass, 1000.0f, 10.0f, 0.0f, 12.0f);
    // The root scales resonance 10 to about 8.94, whose square is 80 instead of 100, bringing the
    // plain ladder to the same feedback.
    auto plain = makePrepared<LadderFilter> (FilterModes::lowpass, 1000.0f, 10.0f * std::sqrt (3.0f / 3.75f), 0.0f, 12.0f);

    // The same feedback amount (k = 3), scaled by 1 + k = 4.
    EXPECT_NEAR (ladder->getMagnitudeForFrequency (300.0f, 44100.0f), 4.0f * plain->getMagnitudeForFrequency (300.0f, 44100.0f), 1e-4f);

    auto shelf = makePrepared<ModernLadderFilter> (FilterModes::lowShelf, 1000.0f, 24.0f, 0.0f, 100.0f);
    // Steps of 1.3 sample the range at 27 frequencies; a gain of 16 is about 24 dB.
    for (float f = 20.0f; f < 20000.0f; f *= 1.3f)
        EXPECT_LE (shelf->getMagnitudeForFrequency (f, 44100.0f), 16.0f);
}

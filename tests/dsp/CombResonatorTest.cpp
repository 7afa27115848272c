#include <gtest/gtest.h>

#include "dsp/AdvancedComb.h"
#include "dsp/CombResonator.h"
#include "FilterTestSupport.h"

using kova::test::makePrepared;

namespace
{
// Rings the comb with an impulse and returns the energy of what follows.
float ringEnergy (FilterTopology& comb, int samples)
{
    float energy = 0.0f;
    for (int i = 0; i < samples; ++i)
        energy += juce::square (comb.processSample (i == 0 ? 1.0f : 0.0f));
    return energy;
}

float tailEnergy (FilterTopology& comb, int samples)
{
    float energy = 0.0f;
    for (int i = 0; i < samples; ++i)
        energy += juce::square (comb.processSample (0.0f));
    return energy;
}
} // namespace

TEST (CombResonator, CutoffSetsTheDelayAndLargeJumpsRestartTheLoop)
{
    auto comb = makePrepared<CombResonator> (FilterModes::lowpass, 440.0f, 15.0f, 1.0f, 10.0f);
    EXPECT_NEAR (comb->delaySamples, 100.227f, 1e-3f);

    ringEnergy (*comb, 200);
    comb->setParameters (460.0f, 15.0f, 1.0f, 10.0f);   // 4.5 %: glides
    EXPECT_GT (tailEnergy (*comb, 400), 0.001f);

    ringEnergy (*comb, 200);
    comb->setParameters (490.0f, 15.0f, 1.0f, 10.0f);   // 6.5 %: restarts from silence
    EXPECT_EQ (tailEnergy (*comb, 400), 0.0f);
}

TEST (CombResonator, ResonanceMapsOntoTheFeedbackAndBrightnessOntoTheDamping)
{
    auto comb = makePrepared<CombResonator> (FilterModes::lowpass, 440.0f, 20.0f, 50.0f, 0.0f);
    EXPECT_NEAR (comb->feedback, 0.999f, 1e-6f);
    EXPECT_FLOAT_EQ (comb->inputGain, 10.0f);
    EXPECT_FLOAT_EQ (comb->brightnessFrequency, 20.0f);

    comb->setParameters (440.0f, 0.1f, 0.5f, 10.0f);
    EXPECT_FLOAT_EQ (comb->feedback, 0.0f);
    EXPECT_FLOAT_EQ (comb->inputGain, 0.5f);
    EXPECT_NEAR (comb->brightnessFrequency, 0.45f * 44100.0f, 1.0f);
}

TEST (CombResonator, NonFiniteInputIsSilenceAndTheCurvePeaksAtTheHarmonics)
{
    auto comb = makePrepared<CombResonator> (FilterModes::lowpass, 441.0f, 10.0f, 1.0f, 10.0f);
    EXPECT_TRUE (std::isfinite (comb->processSample (std::numeric_limits<float>::quiet_NaN())));
    EXPECT_GT (comb->getMagnitudeForFrequency (441.0f, 44100.0f), 1.5f * comb->getMagnitudeForFrequency (661.5f, 44100.0f));
    EXPECT_GT (comb->getMagnitudeForFrequency (882.0f, 44100.0f), 1.5f * comb->getMagnitudeForFrequency (661.5f, 44100.0f));
}

TEST (AdvancedComb, TuningRunsFromNote24ToNote108)
{
    auto comb = makePrepared<AdvancedComb> (FilterModes::lowpass, 1000.0f, 66.0f, 1.0f, 0.0f);
    EXPECT_NEAR (comb->pitch, 32.70f, 0.005f);

    comb->setParameters (1000.0f, 66.0f, 1.0f, 10.0f);
    EXPECT_NEAR (comb->pitch, 4186.0f, 0.05f);
}

TEST (AdvancedComb, ShapeLimitsTheLoopGain)
{
    auto comb = makePrepared<AdvancedComb> (FilterModes::lowpass, 1000.0f, 100.0f, 4.0f, 5.0f);
    EXPECT_LE (comb->feedback, 0.99f / 4.0f + 1e-6f);
    EXPECT_NEAR (comb->feedbackTarget, 0.99f, 1e-6f);
}

TEST (AdvancedComb, ShelfModesStayDefinedAtAFlatBoost)
{
    // In the shelf-set modes the third knob is the boost; 0 dB must not become a zero damping.
    for (int mode : { 5, 6, 7, 11 })
        for (float boost : { 0.0f, -24.0f, 24.0f })
        {
            auto comb = makePrepared<AdvancedComb> (mode, 1000.0f, 80.0f, boost, 4.0f);
            EXPECT_GT (comb->k, 0.0f);
            EXPECT_TRUE (std::isfinite (comb->delayCompensation));
            EXPECT_TRUE (std::isfinite (comb->feedback) && comb->feedback >= 0.0f && comb->feedback < 1.0f);

            float peak = 0.0f;
            for (int i = 0; i < 20000; ++i)
                peak = std::max (peak, std::abs (comb->processSample (std::sin ((float) i * 0.1f))));
            EXPECT_TRUE (std::isfinite (peak)) << mode << " " << boost;
            EXPECT_GT (peak, 0.0f) << mode << " " << boost;
            EXPECT_TRUE (std::isfinite (comb->getMagnitudeForFrequency (500.0f, 44100.0f)));
        }
}

// Where the section's damping is not 1 (the shelf-set modes' fixed damping,
// or a Shape away from 1) its bandpass peaks at 1/k: the curve holds to that,
// as the sound and the loop-gain limit do. Drawn with a unit bandpass, the
// peak at +6 dB was drawn 1.3 dB above what was heard, and a boost of 50 dB 3 dB.
TEST (AdvancedComb, TheCurveIsWhatIsHeardWhateverTheDamping)
{
    struct Case { int mode; float tone, third; };
    const Case cases[] = { { FilterModes::peak, 30.0f, 6.0f }, { FilterModes::peak, 30.0f, -12.0f }, { FilterModes::peak, 6.0f, 50.0f },
                           { FilterModes::bandpass, 30.0f, 4.0f }, { FilterModes::bandpass, 30.0f, 0.5f } };
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            auto comb = makePrepared<AdvancedComb> (c.mode, 1000.0f, c.tone, c.third, 1.0f, rate);
            for (double hz : { 300.0, 1000.0, 2500.0 })
            {
                const double drawn = 20.0 * std::log10 (comb->getMagnitudeForFrequency ((float) hz, (float) rate));
                const double heard = 20.0 * std::log10 (kova::test::measureGain (*comb, hz, rate, 1e-4));
                EXPECT_NEAR (drawn, heard, 0.15) << "mode " << c.mode << ", " << c.third << " at " << hz << " Hz, " << rate;
            }
        }
}

#include <gtest/gtest.h>

#include "effects/dynamics/VeyraAP.h"
#include "support/SineLevel.h"
#include "support/TestEnvironment.h"

#include <cmath>

namespace
{
constexpr double veyraAPRate = 48000.0;
constexpr int veyraAPBlockSize = 480;

class VeyraTest : public ::testing::Test
{
protected:
    void SetUp() override { veyra.prepareToPlay (veyraAPRate, veyraAPBlockSize); }

    // Replaces a bank's curve by straight segments through (in dB, out dB) points.
    void setCurve (int bank, std::initializer_list<std::pair<float, float>> points)
    {
        auto& curve = veyra.curveBanks[(size_t) bank];
        {
            const juce::ScopedLock lock (curve.getLock());
            curve.getPoints().clear();
            for (const auto& [in, out] : points)
            {
                auto* point = curve.getPoints().add (new CurvePoint());
                point->x = (in + 60.0f) / 60.0f;
                point->y = (out + 60.0f) / 60.0f;
            }
        }
        curve.updatePath (0.0f, 1.0f);
        veyra.buildCurveTable (bank);
    }

    float gainAt (float dB, float morph = 0.0f) const { return veyra.applyBandCurve (std::pow (10.0f, dB / 20.0f), morph); }
    double levelDb (double frequency) { return kova::test::sineLevelDb (veyra, veyraAPRate, veyraAPBlockSize, frequency); }

    kova::test::ScopedDataFolders folders;
    VeyraAP veyra;
};

TEST_F (VeyraTest, TheDefaultCurveMapsInputLevelsToItsPoints)
{
    EXPECT_EQ (veyra.getName(), "Veyra");
    struct Case { float in, gain; };
    for (const auto& c : { Case { -60.0f, 0.0f }, Case { -40.02f, 20.04f }, Case { -20.0f, 10.0f },
                           Case { 0.0f, -3.0f }, Case { 6.0f, -3.0f }, Case { -80.0f, 0.0f } })
        EXPECT_NEAR (gainAt (c.in), c.gain, 0.15f) << c.in;
}

TEST_F (VeyraTest, MorphingInterpolatesTheBanksOutputs)
{
    setCurve (0, { { -60.0f, -20.0f } }); // one point: -20 dB out for every level
    setCurve (1, { { -60.0f, -40.0f } });
    struct Case { float morph, out; };
    for (const auto& c : { Case { 0.0f, -20.0f }, Case { 0.5f, -30.0f }, Case { 1.0f, -40.0f } })
        EXPECT_NEAR (gainAt (-10.0f, c.morph) - 10.0f, c.out, 0.05f) << c.morph; // out = in + gain
}

TEST_F (VeyraTest, TheBandIsCompressedByItsCurveAndTheBankChoiceIsTheAudioThreads)
{
    // Bank A: 12 dB down everywhere; bank B: unchanged.
    setCurve (0, { { -60.0f, -72.0f }, { 0.0f, -12.0f } });
    setCurve (1, { { -60.0f, -60.0f }, { 0.0f, 0.0f } });
    ASSERT_FALSE (veyra.morph.isEnabled());
    EXPECT_NEAR (levelDb (1000.0), -12.0, 0.5);
    veyra.selectBankB (true);
    EXPECT_NEAR (levelDb (1000.0), 0.0, 0.5);
    EXPECT_TRUE ((bool) veyra.getStateProperty ("bankB", false));

    // Morphing on: the "Morph" value decides, whatever the bank choice.
    veyra.morph.setEnabled (true);
    veyra.morph.setPlainValue (0.0f);
    EXPECT_NEAR (levelDb (1000.0), -12.0, 0.5);
}

TEST_F (VeyraTest, OnlyTheMiddleBandIsProcessedAndAuditionedAlone)
{
    setCurve (0, { { -60.0f, -60.0f }, { 0.0f, 0.0f } });
    veyra.loCrossover.setPlainValue (200.0f);
    veyra.hiCrossover.setPlainValue (2000.0f);
    veyra.prepareToPlay (veyraAPRate, veyraAPBlockSize);
    veyra.bandOnly.store (true);
    EXPECT_NEAR (levelDb (632.0), 0.0, 1.5);
    EXPECT_LT (levelDb (30.0), -25.0);
    EXPECT_LT (levelDb (15000.0), -25.0);

    // With the rest added back the whole spectrum passes.
    veyra.bandOnly.store (false);
    for (double f : { 30.0, 632.0, 15000.0 })
        EXPECT_NEAR (levelDb (f), 0.0, 1.0) << f;
}

TEST_F (VeyraTest, AutomaticMakeUpRestoresHalfTheLossInDecibels)
{
    setCurve (0, { { -60.0f, -72.0f }, { 0.0f, -12.0f } });
    veyra.autoMakeup.setValueNormalised (1.0f, false);
    EXPECT_NEAR (levelDb (1000.0), -6.0, 0.5);
    EXPECT_NEAR (veyra.getOutputGain(), 2.0f, 0.1f);

    // Off: the post gain applies.
    veyra.autoMakeup.setValueNormalised (0.0f, false);
    veyra.postGain.setPlainValue (-6.0f);
    EXPECT_NEAR (levelDb (1000.0), -18.0, 0.5);
}

TEST_F (VeyraTest, AnUntouchedBankIsSavedWithItsFivePointsAndReadBack)
{
    juce::ValueTree tree ("Veyra");
    veyra.writeExtraState (tree);
    EXPECT_EQ ((int) tree.getProperty ("numCntlPoints"), 5);
    EXPECT_EQ ((int) tree.getProperty ("numCntlPointsB"), 5);
    const float expected[5][2] = { { -60.0f, -60.0f }, { -60.0f, -60.0f }, { -40.02f, -19.98f }, { 0.0f, 0.0f }, { 0.0f, -3.0f } };
    for (int i = 0; i < 5; ++i)
    {
        const auto child = tree.getChildWithName ("cntl" + juce::String (i));
        ASSERT_TRUE (child.isValid()) << i;
        EXPECT_NEAR ((float) child.getChildWithName ("in_dB").getProperty ("value"), expected[i][0], 0.01f) << i;
        EXPECT_NEAR ((float) child.getChildWithName ("out_dB").getProperty ("value"), expected[i][1], 0.01f) << i;
    }
    EXPECT_TRUE (tree.getChildWithName ("cntlB4").isValid());

    setCurve (0, { { -60.0f, -30.0f } });
    veyra.readExtraState (tree);
    for (float level : { -50.0f, -40.02f, -10.0f, 0.0f })
        EXPECT_NEAR (gainAt (level), VeyraAP().applyBandCurve (std::pow (10.0f, level / 20.0f), 0.0f), 1.0e-4f) << level;
}

TEST_F (VeyraTest, ForeignStatesAreReadSafely)
{
    juce::ValueTree tree ("Veyra");
    tree.setProperty ("numCntlPoints", 1000000, nullptr); // far more than stored
    auto point = tree.getOrCreateChildWithName ("cntl0", nullptr);
    point.getOrCreateChildWithName ("in_dB", nullptr).setProperty ("value", -60.0f, nullptr);
    point.getOrCreateChildWithName ("out_dB", nullptr).setProperty ("value", -30.0f, nullptr);
    tree.setProperty ("midCompBy", 7, nullptr);
    tree.setProperty ("sideCompBy", -3, nullptr);
    const int children = tree.getNumChildren();

    veyra.readExtraState (tree);
    EXPECT_EQ (tree.getNumChildren(), children) << "reading creates nothing in the tree read";
    EXPECT_NEAR (gainAt (-20.0f), -10.0f, 0.05f) << "the one stored point";
    EXPECT_EQ (veyra.midCompBy, 2);
    EXPECT_EQ (veyra.sideCompBy, 0);
    // Bank B had no count: the default curve, not an empty one.
    EXPECT_NEAR (gainAt (-40.02f, 1.0f), 20.04f, 0.15f);

    // Counts and routings no int holds: held to what exists, or the defaults.
    tree.setProperty ("numCntlPoints", 1.0e300, nullptr);
    tree.setProperty ("midCompBy", -1.0e300, nullptr);
    tree.setProperty ("sideCompBy", std::nan (""), nullptr);
    veyra.readExtraState (tree);
    EXPECT_NEAR (gainAt (-20.0f), -10.0f, 0.05f) << "the one stored point";
    EXPECT_EQ (veyra.midCompBy, 0);
    EXPECT_EQ (veyra.sideCompBy, 2);
    tree.setProperty ("numCntlPoints", "lots", nullptr);
    veyra.readExtraState (tree);
    EXPECT_NEAR (gainAt (-40.02f), 20.04f, 0.15f) << "a count that is no number: the default curve";
}

// Stored levels that are no number are refused point by point; one such
// point alone used to crash the curve's drawing, and an infinite one
// silenced the effect.
TEST_F (VeyraTest, PointsThatAreNoNumbersAreRefused)
{
    struct Case { const char* in; const char* out; float gainAtMinus40; };
    const Case cases[] = {
        { "nan", "-30", 20.04f },   // nothing usable: the default curve
        { "inf", "nan", 20.04f },
        { "-inf", "-30", 20.04f },
        { "-60", "inf", 20.04f },
        { "1e30", "-30", 10.02f },  // a level beyond the graph sits at its edge: -30 dB out for every level
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.in) + " -> " + c.out);
        juce::ValueTree tree ("Veyra");
        tree.setProperty ("numCntlPoints", 1, nullptr);
        auto point = tree.getOrCreateChildWithName ("cntl0", nullptr);
        point.getOrCreateChildWithName ("in_dB", nullptr).setProperty ("value", c.in, nullptr);
        point.getOrCreateChildWithName ("out_dB", nullptr).setProperty ("value", c.out, nullptr);
        veyra.readExtraState (tree);

        const auto& curve = veyra.curveBanks[0];
        for (int i = 0; i < curve.getNumPoints(); ++i)
        {
            const auto p = curve.getPoint (i);
            EXPECT_TRUE (p.isFinite() && p.x >= 0.0f && p.x <= 1.0f && p.y >= 0.0f && p.y <= 1.0f) << i;
        }
        for (float level : { -100.0f, -60.0f, -20.0f, 0.0f, 20.0f })
            EXPECT_TRUE (std::isfinite (gainAt (level))) << level;
        EXPECT_NEAR (gainAt (-40.02f), c.gainAtMinus40, 0.15f);

        // And the effect still passes its band at the default curve's level.
        EXPECT_GT (levelDb (1000.0), -40.0);
    }
}

TEST_F (VeyraTest, AMonoBlockIsProcessedOnItsOneChannel)
{
    setCurve (0, { { -60.0f, -72.0f }, { 0.0f, -12.0f } });
    juce::AudioBuffer<float> mono (1, veyraAPBlockSize);
    juce::MidiBuffer midi;
    float level = 0.0f;
    for (int b = 0; b < 40; ++b)
    {
        for (int i = 0; i < veyraAPBlockSize; ++i)
            mono.setSample (0, i, 0.1f * (float) std::sin (0.13 * (b * veyraAPBlockSize + i)));
        veyra.processInternal (mono, midi);
        level = mono.getRMSLevel (0, 0, veyraAPBlockSize);
    }
    EXPECT_NEAR (20.0f * std::log10 (level / (0.1f / std::sqrt (2.0f))), -12.0f, 0.5f);
}

// With automatic release a steady level (peak = RMS over the detector's
// window) releases in 20 ms, whatever "Release" says; a silent band keeps
// that coefficient.
TEST_F (VeyraTest, AutomaticReleaseFollowsThePeakToRmsRatio)
{
    veyra.release.setPlainValue (5000.0f);
    struct Case { bool automatic; double ratioAfter20ms; };
    for (const auto& c : { Case { true, std::exp (-1.0) }, Case { false, std::exp (-20.0 / 5000.0) } })
    {
        SCOPED_TRACE (c.automatic);
        veyra.autoRelease.setPlainValue (c.automatic ? 1.0f : 0.0f);
        veyra.prepareToPlay (veyraAPRate, veyraAPBlockSize);
        juce::AudioBuffer<float> buffer (2, veyraAPBlockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < 20; ++b)
        {
            for (int i = 0; i < veyraAPBlockSize; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 200.0 * (b * veyraAPBlockSize + i) / veyraAPRate));
            veyra.processBlock (buffer, midi);
        }
        const float held = veyra.getDetectorEnvelope (0);
        ASSERT_GT (held, 0.1f);
        for (int b = 0; b < 2; ++b) // 960 samples: 20 ms
        {
            buffer.clear();
            veyra.processBlock (buffer, midi);
        }
        EXPECT_NEAR (veyra.getDetectorEnvelope (0) / held, c.ratioAfter20ms, 0.06);
    }
}
} // namespace

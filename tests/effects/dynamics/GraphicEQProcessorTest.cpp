#include <gtest/gtest.h>

#include "effects/dynamics/GraphicEQProcessor.h"
#include "support/AllocationCounter.h"
#include "support/SineLevel.h"
#include "support/ComponentTestSupport.h"
#include "services/KovaConstants.h"
#include "support/TestEnvironment.h"

#include <cmath>
#include <limits>

namespace
{
constexpr double graphicEQProcessorRate = 48000.0;
constexpr int graphicEQProcessorBlockSize = 256;

class GraphicEQTest : public ::testing::Test
{
protected:
    void SetUp() override { eq.prepareToPlay (graphicEQProcessorRate, graphicEQProcessorBlockSize); }

    void setAllBands (float dB)
    {
        for (int b = 0; b < eq.getBandCount(); ++b)
            eq.getBandGain (b).setPlainValue (dB);
    }

    double levelDb (double frequency) { return kova::test::sineLevelDb (eq, graphicEQProcessorRate, graphicEQProcessorBlockSize, frequency); }

    // The band's middle on the mel scale between its edges.
    double bandCentre (int band) const
    {
        const int count = eq.getBandCount();
        return spectrumFrequencyRange.convertFrom0to1 (((float) band + 0.5f) / (float) count);
    }

    void process (int blocks, int length = graphicEQProcessorBlockSize)
    {
        juce::AudioBuffer<float> buffer (2, length);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            buffer.setSample (0, 0, 0.5f);
            eq.processBlock (buffer, midi);
        }
    }

    kova::test::ScopedDataFolders folders;
    GraphicEQProcessor eq;
};

TEST_F (GraphicEQTest, BandsSitOnMelSpacedEdgesWithTheirNamesAndUnits)
{
    ASSERT_EQ (eq.getBandCount(), 31);
    ASSERT_EQ (eq.getNumParams(), 33);
    EXPECT_EQ (eq.getName(), "Graphic Equalizer");
    EXPECT_EQ (eq.effectType, 42);

    struct Case { int band; float edge; const char* display; const char* key; };
    for (const auto& c : { Case { 0, 21.3f, "Freq 21", "0Band21" }, Case { 15, 881.6f, "Freq 881", "15Band881" },
                           Case { 29, 15695.2f, "Freq 15695", "29Band15695" }, Case { 30, 20000.0f, "Freq 20000", "30Band20000" } })
    {
        SCOPED_TRACE (c.band);
        EXPECT_NEAR (GraphicEQProcessor::edgeFrequency (c.band, 31), c.edge, 0.1f);
        auto& gain = eq.getBandGain (c.band);
        EXPECT_EQ (eq.getExistingParam (GraphicEQProcessor::firstBandParameter + c.band), &gain);
        EXPECT_EQ (gain.getDisplayName(), c.display);
        EXPECT_EQ (gain.getIdentifier().toString(), c.key);
        EXPECT_EQ (gain.getUnits(), "dB");
        // 0 dB in the middle of the knob.
        EXPECT_NEAR (gain.getValue(), 0.5f, 1.0e-4f);
    }
    EXPECT_NEAR (eq.getQ().getPlainValue(), 0.70710677f, 1.0e-5f);
    EXPECT_NEAR (eq.getQ().getValue(), 0.5f, 1.0e-4f);
}

TEST_F (GraphicEQTest, EachBandBoostsItsOwnBandAndLeavesDistantOnesAlone)
{
    struct Case { int band, far; };
    for (const auto& c : { Case { 4, 20 }, Case { 15, 4 }, Case { 25, 10 } })
    {
        SCOPED_TRACE (c.band);
        setAllBands (0.0f);
        const double flatHere = levelDb (bandCentre (c.band));
        const double flatFar = levelDb (bandCentre (c.far));
        eq.getBandGain (c.band).setPlainValue (12.0f);
        const double boostedHere = levelDb (bandCentre (c.band));
        const double boostedFar = levelDb (bandCentre (c.far));
        EXPECT_GT (boostedHere - flatHere, 6.0);
        EXPECT_LT (std::abs (boostedFar - flatFar), 1.0);
    }
}

TEST_F (GraphicEQTest, OnlyTheBandsThatAreNotSilentPass)
{
    setAllBands (-100.0f);
    EXPECT_LT (levelDb (1000.0), -120.0);

    eq.getBandGain (16).setPlainValue (0.0f); // 881.6 .. 1068.9 Hz
    const double inside = levelDb (bandCentre (16));
    const double outside = levelDb (bandCentre (6)); // 3.2 octaves below
    EXPECT_NEAR (inside, -4.5, 1.0); // a band is only a few semitones wide
    EXPECT_LT (outside, inside - 30.0);
}

// With every band at 0 dB the equaliser hands the input on unchanged: its
// level within 0.1 dB from 20 Hz to 20 kHz and, once the start-up ramp is
// over, the very samples, at any graphicEQProcessorRate, block size and "Q", also after a
// block of non-finite and huge samples.
TEST (GraphicEQFlat, EveryBandAtZeroPassesTheInputUnchanged)
{
    kova::test::ScopedDataFolders folders;
    struct Case { double rate; int block; float q; };
    const Case cases[] = { { 44100.0, 32, 0.70710677f }, { 48000.0, 512, 0.70710677f }, { 96000.0, 8192, 0.70710677f },
                           { 48000.0, 64, 4.0f }, { 96000.0, 4096, 0.3f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.block) + " samples, Q " + juce::String (c.q));
        GraphicEQProcessor eq;
        eq.getQ().setPlainValue (c.q);
        eq.prepareToPlay (c.rate, c.block);
        eq.updateBandFilters(); // the new "Q", without waiting for the message thread
        juce::MidiBuffer midi;

        juce::AudioBuffer<float> hostile (2, c.block);
        for (int i = 0; i < c.block; ++i)
        {
            const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f };
            hostile.setSample (0, i, values[i % 5]);
            hostile.setSample (1, i, values[(i + 2) % 5]);
        }
        eq.processBlock (hostile, midi);

        for (double hz : { 20.0, 40.0, 100.0, 250.0, 800.0, 1000.0, 2300.0, 5000.0, 9000.0, 15000.0, 20000.0 })
            EXPECT_NEAR (kova::test::sineLevelDb (eq, c.rate, c.block, hz), 0.0, 0.1) << hz << " Hz";

        juce::Random random (7);
        juce::AudioBuffer<float> noise (2, c.block), input (2, c.block);
        for (int b = 0; b < juce::jmax (2, (int) (0.05 * c.rate) / c.block); ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                    input.setSample (ch, i, random.nextFloat() - 0.5f);
            noise.makeCopyOf (input);
            eq.processBlock (noise, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                    ASSERT_NEAR (noise.getSample (ch, i), input.getSample (ch, i), 1.0e-6f) << b << " " << ch << " " << i;
        }
    }
}

// Bands all at one gain give the input at that gain; a band raised above the
// others changes only its own neighbourhood, while far from it the response
// stays flat (the bands' filters alone would add up to ripples of +-3 dB).
TEST_F (GraphicEQTest, BandsAtOneGainAreFlatAndARaisedBandLeavesDistantFrequenciesAlone)
{
    for (float dB : { 6.0f, -9.0f })
    {
        setAllBands (dB);
        for (double hz : { 30.0, 700.0, 1300.0, 5000.0, 15000.0 })
            EXPECT_NEAR (levelDb (hz), dB, 0.1) << dB << " dB at " << hz << " Hz";
    }

    struct Case { int band; float dB; double farHz; };
    for (const auto& c : { Case { 15, 12.0f, 25.0 }, Case { 15, 12.0f, 18000.0 }, Case { 5, 9.0f, 5000.0 }, Case { 25, 6.0f, 150.0 } })
    {
        SCOPED_TRACE (juce::String (c.band) + " at " + juce::String (c.dB) + " dB, measured at " + juce::String (c.farHz));
        setAllBands (0.0f);
        eq.getBandGain (c.band).setPlainValue (c.dB);
        EXPECT_NEAR (levelDb (c.farHz), 0.0, 0.2);
        EXPECT_GT (levelDb (bandCentre (c.band)), c.dB * 0.6);
    }
}

TEST_F (GraphicEQTest, ANewGainRampsInAStraightLineOverTenMilliseconds)
{
    eq.prepareToPlay (44100.0, 64);
    ASSERT_EQ (eq.getBandRampLength (3), 441);
    process (10, 64); // settled at 0 dB
    ASSERT_FLOAT_EQ (eq.getBandCurrentGain (3), 1.0f);

    eq.getBandGain (3).setPlainValue (-100.0f);
    for (int blocks = 1; blocks <= 6; ++blocks)
    {
        process (1, 64);
        EXPECT_NEAR (eq.getBandCurrentGain (3), 1.0f - (float) (64 * blocks) / 441.0f, 1.0e-4f) << blocks;
    }
    process (1, 64); // 448 samples: past the ramp
    EXPECT_EQ (eq.getBandCurrentGain (3), 0.0f);
}

TEST_F (GraphicEQTest, ChangingQRetunesTheFiltersFromTheMessageThreadWithoutAllocatingInProcessing)
{
    // One band alone: its low-pass corner goes from -3 dB to a resonant peak.
    setAllBands (-100.0f);
    eq.getBandGain (15).setPlainValue (0.0f);
    const double edge = GraphicEQProcessor::edgeFrequency (15, 31);
    const double before = levelDb (edge);

    eq.getQ().setValueNormalised (1.0f, true); // Q 20: resonant peaks at the edges
    EXPECT_NEAR (eq.getQ().getPlainValue(), 20.0f, 1.0e-3f);
    kova::test::runMessageLoop (100); // the new coefficients are made here
    {
        juce::AudioBuffer<float> buffer (2, graphicEQProcessorBlockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        kova::test::ScopedAllocationCounter counter;
        eq.processBlock (buffer, midi); // takes the new coefficients over
        EXPECT_EQ (counter.getAllocations(), 0u);
        EXPECT_EQ (counter.getLockWaits(), 0u);
    }
    EXPECT_GT (levelDb (edge), before + 20.0);
}
} // namespace

/*
 * Checks the graphic equaliser from outside, through measured sine levels and ramp positions, and
 * from inside, against a plain reference that must agree to the bit. Both rest on one model: the
 * input is passed directly at the lowest band gain, and each band adds its filtered signal by the
 * amount its gain lies above that. Equal gains therefore give a flat response whatever the filters
 * do. Gains move in ramps that advance only while blocks are processed, and the filters have to be
 * updated after "Q" changes, either directly or by the message thread.
 */
#include <gtest/gtest.h>

#include "effects/dynamics/GraphicEQProcessor.h"
#include "support/AllocationCounter.h"
#include "support/SineLevel.h"
#include "support/ComponentTestSupport.h"
#include "services/KovaConstants.h"
#include "support/TestEnvironment.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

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

    // Measures through the live processor, so each call also advances its ramps and filter states.
    // A response at unity gain reads about 0 dB.
    double levelDb (double frequency) { return kova::test::sineLevelDb (eq, graphicEQProcessorRate, graphicEQProcessorBlockSize, frequency); }

    // The band's middle on the mel scale between its edges.
    double bandCentre (int band) const
    {
        const int count = eq.getBandCount();
        // Band b covers the range from edge b - 1 to edge b, which are b / count and (b + 1) /
        // count on the scale, so its middle lies half a step on. Band 16 of 31 sits at 16.5 / 31.
        return spectrumFrequencyRange.convertFrom0to1 (((float) band + 0.5f) / (float) count);
    }

    void process (int blocks, int length = graphicEQProcessorBlockSize)
    {
        juce::AudioBuffer<float> buffer (2, length);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            // Processing works in place, so the input is written anew for each block. The output
            // is not looked at: this only moves the ramps on.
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
    // 31 band gains plus two further parameters.
    ASSERT_EQ (eq.getNumParams(), 33);
    EXPECT_EQ (eq.getName(), "Graphic Equalizer");
    EXPECT_EQ (eq.effectType, 42);

    struct Case { int band; float edge; const char* display; const char* key; };
    // The names cut the edge frequency down to whole hertz instead of rounding it: 881.6 becomes
    // 881.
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
        // The previous case left a band raised, so the gains go back to 0 dB before the flat
        // reference is measured.
        setAllBands (0.0f);
        const double flatHere = levelDb (bandCentre (c.band));
        const double flatFar = levelDb (bandCentre (c.far));
        eq.getBandGain (c.band).setPlainValue (12.0f);
        const double boostedHere = levelDb (bandCentre (c.band));
        const double boostedFar = levelDb (bandCentre (c.far));
        // Only half of the 12 dB is required, because the narrow band's own filters already
        // attenuate at its centre.
        EXPECT_GT (boostedHere - flatHere, 6.0);
        EXPECT_LT (std::abs (boostedFar - flatFar), 1.0);
    }
}

TEST_F (GraphicEQTest, OnlyTheBandsThatAreNotSilentPass)
{
    setAllBands (-100.0f);
    // A gain of -100 dB stands for silence, not for a factor of 0.00001, which would still read
    // about -100 here.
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
    // The last two cases move "Q" well above and below its default. That must not show, since at
    // equal gains only the direct signal is heard.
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
            // The five values rotate through the block, and the second channel runs two places
            // ahead, so the channels hold different bad values at the same index.
            const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f };
            hostile.setSample (0, i, values[i % 5]);
            hostile.setSample (1, i, values[(i + 2) % 5]);
        }
        // This comes before the measurements, so a filter or ramp left in a bad state would spoil
        // everything checked below.
        eq.processBlock (hostile, midi);

        for (double hz : { 20.0, 40.0, 100.0, 250.0, 800.0, 1000.0, 2300.0, 5000.0, 9000.0, 15000.0, 20000.0 })
            EXPECT_NEAR (kova::test::sineLevelDb (eq, c.rate, c.block, hz), 0.0, 0.1) << hz << " Hz";

        // The fixed seed repeats the same noise in each case and run. The sine measurements above
        // have already carried the processor past its start-up ramp.
        juce::Random random (7);
        juce::AudioBuffer<float> noise (2, c.block), input (2, c.block);
        // About 50 ms of noise, but at least two blocks: 2205 / 32 gives 68 blocks, while 4800 /
        // 8192 gives 0 and is raised to 2.
        for (int b = 0; b < juce::jmax (2, (int) (0.05 * c.rate) / c.block); ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                    input.setSample (ch, i, random.nextFloat() - 0.5f);
            // The processor overwrites its buffer, so the untouched input is kept for the
            // comparison.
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
        // The bound scales with the boost, 7.2 dB for a boost of 12, to leave room for the loss in
        // the band's own filters.
        EXPECT_GT (levelDb (bandCentre (c.band)), c.dB * 0.6);
    }
}

TEST_F (GraphicEQTest, ANewGainRampsInAStraightLineOverTenMilliseconds)
{
    eq.prepareToPlay (44100.0, 64);
    // 10 ms at 44100 Hz is 441 samples, which is not a multiple of 64, so the ramp ends inside a
    // block.
    ASSERT_EQ (eq.getBandRampLength (3), 441);
    // 640 samples are enough to finish the 441-sample ramp from the start.
    process (10, 64); // settled at 0 dB
    ASSERT_FLOAT_EQ (eq.getBandCurrentGain (3), 1.0f);

    eq.getBandGain (3).setPlainValue (-100.0f);
    for (int blocks = 1; blocks <= 6; ++blocks)
    {
        process (1, 64);
        // The gain falls by 64 / 441 per block: 0.855 after the first and 0.129 after the sixth,
        // at 384 samples.
        EXPECT_NEAR (eq.getBandCurrentGain (3), 1.0f - (float) (64 * blocks) / 441.0f, 1.0e-4f) << blocks;
    }
    process (1, 64); // 448 samples: past the ramp
    // The comparison is exact because a finished ramp lands on its target and does not keep the
    // rounding error of its steps.
    EXPECT_EQ (eq.getBandCurrentGain (3), 0.0f);
}

TEST_F (GraphicEQTest, ChangingQRetunesTheFiltersFromTheMessageThreadWithoutAllocatingInProcessing)
{
    // One band alone: its low-pass corner goes from -3 dB to a resonant peak.
    setAllBands (-100.0f);
    // With the other bands silent the direct signal is silent too, so the filters of band 15 are
    // all that is heard.
    eq.getBandGain (15).setPlainValue (0.0f);
    const double edge = GraphicEQProcessor::edgeFrequency (15, 31);
    const double before = levelDb (edge);

    eq.getQ().setValueNormalised (1.0f, true); // Q 20: resonant peaks at the edges
    EXPECT_NEAR (eq.getQ().getPlainValue(), 20.0f, 1.0e-3f);
    kova::test::runMessageLoop (100); // the new coefficients are made here
    {
        // The buffers are created before the counter starts, and the scope ends before the next
        // measurement, so the counts cover the processing call alone.
        juce::AudioBuffer<float> buffer (2, graphicEQProcessorBlockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        kova::test::ScopedAllocationCounter counter;
        eq.processBlock (buffer, midi); // takes the new coefficients over
        EXPECT_EQ (counter.getAllocations(), 0u);
        EXPECT_EQ (counter.getLockWaits(), 0u);
    }
    // The low-pass gain at its corner equals Q: about -3 dB at 0.707 and +26 dB at 20. The
    // low-pass alone thus accounts for some 29 dB, of which 20 are demanded.
    EXPECT_GT (levelDb (edge), before + 20.0);
}
} // namespace

namespace
{
// The equaliser written out plainly, band by band and sample by sample with
// JUCE's own filters: the direct signal at the lowest band gain, then each
// band's gain above it, ramps running on sample by sample.
class PlainGraphicEQ
{
public:
    PlainGraphicEQ (double rate, float q, int count)
    {
        bands.resize ((size_t) count);
        for (int b = 0; b < count; ++b)
        {
            auto& band = bands[(size_t) b];
            // A band is a low-pass at its upper edge followed by a high-pass at its lower one. The
            // lowest band has no high-pass and the highest no low-pass, so the two ends of the
            // range stay open.
            band.hasLow = b + 1 < count;
            band.hasHigh = b > 0;
            // Each channel gets filters of its own, because a filter carries state from one block
            // to the next.
            for (int c = 0; c < 2; ++c)
            {
                if (band.hasLow)
                    band.low[c].coefficients = juce::dsp::IIR::Coefficients<float>::makeLowPass (
                        (int) rate, GraphicEQProcessor::edgeFrequency (b, count), q);
                if (band.hasHigh)
                    band.high[c].coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass (
                        (int) rate, GraphicEQProcessor::edgeFrequency (b - 1, count), q);
            }
            // 10 ms in whole samples, rounded down: 441 at 44100 Hz.
            band.rampLength = (int) std::floor ((int) rate * 0.01);
        }
    }

    void process (juce::AudioBuffer<float>& buffer, const std::vector<float>& dB)
    {
        // Works in place on two channels and expects one gain per band in dB. Gains are settled
        // for the whole block first, since the direct level needs the lowest of them before any
        // sound can be summed.
        const int n = buffer.getNumSamples();
        float lowestStart = std::numeric_limits<float>::max(), lowestEnd = lowestStart;
        for (size_t i = 0; i < bands.size(); ++i)
        {
            auto& band = bands[i];
            const float g = dB[i] > -100.0f ? std::pow (10.0f, dB[i] / 20.0f) : 0.0f;
            // A gain that has not really changed must not start a new ramp. The tolerance grows
            // with gains above 1.
            if (std::abs (g - band.target) > 1.0e-6f * juce::jmax (1.0f, std::abs (g)))
            {
                band.target = g;
                band.remaining = band.rampLength;
                // A new ramp sets out from the gain reached so far, not from the old target, and
                // takes the full length again, so a change in mid-ramp makes no jump. All gains
                // begin at 0, which makes the first block a fade-in.
                band.increment = (g - band.current) / (float) band.rampLength;
            }
            band.start = band.current;
            // The else branch sets the target itself, free of accumulated rounding. With 441
            // samples and blocks of 32, 13 blocks leave 25 to go, and the 14th ends on the target.
            // Within that block the gain runs in a line over all 32 samples.
            if (n < band.remaining)
            {
                band.remaining -= n;
                band.end = band.start + (float) n * band.increment;
            }
            else
            {
                band.remaining = 0;
                band.end = band.target;
            }
            band.current = band.end;
            // The lowest start and the lowest end may come from different bands. Taking each
            // separately keeps the gain above the direct level from going negative at either end
            // of the block.
            lowestStart = juce::jmin (lowestStart, band.start);
            lowestEnd = juce::jmin (lowestEnd, band.end);
        }
        const float directStart = juce::jmax (0.0f, lowestStart), directEnd = juce::jmax (0.0f, lowestEnd);

        std::vector<std::vector<float>> sum (2, std::vector<float> ((size_t) n, 0.0f));
        bool clear = true;
        for (int c = 0; c < 2; ++c)
        {
            float g = directStart;
            const float step = (directEnd - directStart) / (float) n;
            for (int k = 0; k < n; ++k)
            {
                const float x = buffer.getSample (c, k);
                // With a silent band among them the direct level is 0, and the sound comes from
                // the bands' filters alone.
                if (directStart == 0.0f && directEnd == 0.0f)
                    break; // nothing added
                // The 0.0f added for the second channel is not idle: it turns a negative zero into
                // a positive one, which a plain copy would keep, and the comparison is made on
                // bits.
                if (directStart == directEnd)
                    // The first channel is copied into a clear sum, the other added.
                    sum[(size_t) c][(size_t) k] = c == 0 ? (g != 1.0f ? x * g : x) : 0.0f + (g != 1.0f ? x * g : x);
                else
                {
                    sum[(size_t) c][(size_t) k] += g * x;
                    // The gain is advanced by repeated addition. Computing it from k instead would
                    // round differently and change the bits.
                    g += step;
                }
            }
        }
        // Remembers whether the sum is still untouched, which decides below between writing into
        // it and adding to it.
        if (directStart != 0.0f || directEnd != 0.0f)
            clear = false;

        for (auto& band : bands)
        {
            // A band silent throughout the block does not run its filters, so their state stays as
            // it was until the band is heard again.
            if (band.start == 0.0f && band.end == 0.0f)
                continue;
            // What the band adds on top of the direct signal. With the others at -6 dB (0.501) and
            // one at 9 dB (2.818), that one adds 2.317 and the rest add 0.
            const float addStart = band.start - directStart, addEnd = band.end - directEnd;
            for (int c = 0; c < 2; ++c)
            {
                // The filters overwrite their data, and the later bands still need the unfiltered
                // input, so each works on a copy.
                std::vector<float> y ((size_t) n);
                for (int k = 0; k < n; ++k)
                    y[(size_t) k] = buffer.getSample (c, k);
                float* data = y.data();
                juce::dsp::AudioBlock<float> block (&data, 1, (size_t) n);
                const juce::dsp::ProcessContextReplacing<float> context (block);
                // The order of the two filters affects rounding, so low-pass before high-pass is
                // part of what is compared.
                if (band.hasLow)
                    band.low[c].process (context);
                if (band.hasHigh)
                    band.high[c].process (context);
                // This test comes after the filters on purpose: a band that adds nothing still
                // keeps its filter state current, ready for when its gain leaves the direct level.
                if (addStart == 0.0f && addEnd == 0.0f)
                    continue;
                auto& d = sum[(size_t) c];
                if (addStart != addEnd)
                {
                    float g = addStart;
                    const float step = (addEnd - addStart) / (float) n;
                    for (int k = 0; k < n; ++k)
                    {
                        d[(size_t) k] += g * y[(size_t) k];
                        g += step;
                    }
                }
                else
                    for (int k = 0; k < n; ++k)
                        d[(size_t) k] = clear ? y[(size_t) k] * addStart : d[(size_t) k] + y[(size_t) k] * addStart;
                // Set within the channel loop, so even for the first band heard only the first
                // channel is written; the second is added to its zeros.
                clear = false;
            }
        }
        // Written back only now, as the buffer served as the input of every band until here.
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < n; ++k)
                buffer.setSample (c, k, sum[(size_t) c][(size_t) k]);
    }

private:
    // Current, target, increment and remaining carry a ramp from block to block, with 0 remaining
    // once it has settled. Start and end describe just the block in hand.
    struct Band
    {
        bool hasLow = false, hasHigh = false;
        juce::dsp::IIR::Filter<float> low[2], high[2];
        float current = 0.0f, target = 0.0f, increment = 0.0f, start = 0.0f, end = 0.0f;
        int remaining = 0, rampLength = 0;
    };
    std::vector<Band> bands;
};
} // namespace

// The whole equaliser to the bit against the plain form, over settings that
// take every road: all bands at one gain (only the direct signal heard, the
// filters running on unheard), a shaped curve, a cut band, a band leaving
// and rejoining the others, and ramps across blocks of odd lengths.
TEST (GraphicEQPlain, GivesTheBitsOfThePlainBandByBandForm)
{
    kova::test::ScopedDataFolders folders;
    struct Case { double rate; int block; float q; };
    const Case cases[] = { { 44100.0, 32, 0.70710677f }, { 48000.0, 333, 2.5f }, { 96000.0, 8192, 0.70710677f },
                           { 48000.0, 512, 0.3f }, { 44100.0, 1001, 12.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.block) + " samples, Q " + juce::String (c.q));
        GraphicEQProcessor eq;
        eq.getQ().setPlainValue (c.q);
        eq.prepareToPlay (c.rate, c.block);
        eq.updateBandFilters();
        const int count = eq.getBandCount();
        // "Q" is read back from the parameter, since the stored value may differ from c.q in its
        // last bits, and that would give other coefficients.
        PlainGraphicEQ plain (c.rate, juce::jlimit (0.01f, 20.0f, eq.getQ().getPlainValue()), count);

        // Per stage of blocks: the band gains in dB.
        const auto uniform = [count] (float dB) { return std::vector<float> ((size_t) count, dB); };
        std::vector<std::vector<float>> stages = { uniform (0.0f), uniform (-6.0f) };
        auto shaped = uniform (0.0f);
        // Spreads the gains over whole steps from -5 to 5 dB in a scattered order: bands 0, 1 and
        // 2 get -5, 2 and -2.
        for (int b = 0; b < count; ++b)
            shaped[(size_t) b] = (float) ((b * 7) % 11) - 5.0f;
        // One silent band pulls the direct level down to 0, so this stage is carried by the
        // filters once its ramps are done.
        shaped[9] = -100.0f;
        stages.push_back (shaped);
        auto oneAway = uniform (-6.0f);
        oneAway[20] = 9.0f;
        stages.push_back (oneAway);
        stages.push_back (uniform (-6.0f));
        // All bands go silent and then come back at 3 dB, which covers filters that stood still
        // and resume from their old state.
        stages.push_back (uniform (-100.0f));
        stages.push_back (uniform (3.0f));

        juce::Random random (11);
        juce::MidiBuffer midi;
        int mismatches = 0, compared = 0;
        // At least 20 ms per stage, twice the ramp, so the gains settle before the next change:
        // 882 / 32 + 1 = 28 blocks at 44100 Hz. The minimum of two gives the largest blocks one
        // that ramps and one that is settled.
        const int blocksPerStage = juce::jmax (2, (int) (0.02 * c.rate) / c.block + 1);
        for (const auto& stage : stages)
        {
            for (int b = 0; b < count; ++b)
                eq.getBandGain (b).setPlainValue (stage[(size_t) b]);
            for (int block = 0; block < blocksPerStage; ++block)
            {
                juce::AudioBuffer<float> input (2, c.block);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < c.block; ++i)
                        input.setSample (ch, i, 0.6f * (random.nextFloat() - 0.5f));
                juce::AudioBuffer<float> expected (input), actual (input);
                plain.process (expected, stage);
                // Calls the inner processing directly, so that the equaliser's own arithmetic is
                // what gets compared.
                eq.processInternal (actual, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < c.block; ++i)
                    {
                        const float x = expected.getSample (ch, i), y = actual.getSample (ch, i);
                        // Comparing bytes tells 0.0 from -0.0, which == would treat as equal.
                        // Mismatches are counted, so a failure gives one message and not one per
                        // sample.
                        mismatches += std::memcmp (&x, &y, sizeof x) != 0 ? 1 : 0;
                        ++compared;
                    }
            }
        }
        EXPECT_EQ (mismatches, 0) << "of " << compared;
    }
}

// Non-finite and huge input through the frame leaves no filter stuck: the
// shaped equaliser's output is finite and alive again in the next block.
TEST (GraphicEQPlain, HostileInputLeavesNoBandStuck)
{
    kova::test::ScopedDataFolders folders;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 32, 257, 8192 })
        {
            GraphicEQProcessor eq;
            // The gains alternate so that the bands stand above the direct level and their filters
            // are heard. With equal gains a stuck filter would go unnoticed.
            for (int b = 0; b < eq.getBandCount(); ++b)
                eq.getBandGain (b).setPlainValue (b % 2 == 0 ? 6.0f : -3.0f);
            eq.prepareToPlay (rate, block);
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> buffer (2, block);
            const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), 3.0e38f };
            // Every third sample is bad. As 3 and 4 share no factor, the index runs through all
            // four values, in the order 0, 3, 2, 1 on the first channel.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (ch, i, i % 3 == 0 ? bad[(size_t) (i + ch) % 4] : 0.25f);
            eq.processBlock (buffer, midi);
            // Each round fills the buffer with a fresh sine, and the output of the third is the
            // one examined.
            for (int round = 0; round < 3; ++round)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample (ch, i, 0.3f * std::sin (0.05f * (float) i + (float) ch));
                eq.processBlock (buffer, midi);
            }
            for (int ch = 0; ch < 2; ++ch)
            {
                bool finite = true;
                for (int i = 0; i < block; ++i)
                    finite = finite && std::isfinite (buffer.getSample (ch, i));
                EXPECT_TRUE (finite) << rate << " Hz, " << block << " samples, channel " << ch;
                // Being finite is not enough, since a channel that had gone silent would pass that
                // check. The peak level shows that sound still comes through.
                EXPECT_GT (buffer.getMagnitude (ch, 0, block), 0.01f) << rate << " Hz, " << block << " samples, channel " << ch;
            }
        }
}

/*
 * Tests the equaliser TesselEQAP by measuring sound, reading its drawn curves and checking its
 * stored state. The fixture owns one equaliser; a typical test prepares it, picks the active
 * bands, plays a sine through it and compares the level on each channel with the drawn curve or a
 * known gain. Processing has to come before the curves are read, because the filters glide to new
 * settings while audio runs and publish them from there. Further tests change bands while a second
 * thread plays audio, and compare two equalisers that run the same bands by different routes.
 */
#include <gtest/gtest.h>

#include "effects/dynamics/TesselEQAP.h"
#include "services/KovaConstants.h"
#include "support/TestEnvironment.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
// Also sets the resolution of measureDb, which counts in whole blocks: one second at 48000 Hz is
// 93 blocks, not 93.75.
constexpr int tesselEQAPBlockSize = 512;

class TesselEQAPTest : public ::testing::Test
{
protected:
    // Only the listed bands are placed and enabled.
    void useOnly (std::initializer_list<int> placed)
    {
        // Every band is cleared first, so the result does not depend on the four peaks a fresh
        // equaliser starts with. An empty list leaves no band active, which the post gain tests
        // rely on.
        for (int b = 0; b < TesselEQAP::numBands; ++b)
        {
            auto& band = eq.getBand (b);
            band.placed = band.enabled = false;
        }
        for (int b : placed)
            eq.getBand (b).placed = eq.getBand (b).enabled = true;
    }

    // Steady sine on both channels; the output level of each channel over the
    // last quarter of a second, relative to the input, in dB.
    std::array<double, 2> measureDb (float frequency, float amplitude = 0.1f, double seconds = 1.0)
    {
        juce::AudioBuffer<float> buffer (2, tesselEQAPBlockSize);
        juce::MidiBuffer midi;
        // With the default second at 48000 Hz this gives 93 blocks, and measuring starts at block
        // 93 * 3 / 4 = 69: the last 24 blocks, about 0.26 s. The earlier ones give filters and
        // gain ramps time to settle. A shorter run measures a shorter stretch: 0.25 s is 23
        // blocks, of which the last 6 count. The floor of 8 leaves at least two measured blocks.
        const int blocks = juce::jmax (8, (int) (seconds * rate / tesselEQAPBlockSize));
        double inSum = 0.0;
        std::array<double, 2> outSum { 0.0, 0.0 };
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < tesselEQAPBlockSize; ++i)
            {
                // The phase is a member and carries over between calls, so a second measurement
                // continues the sine without a click, even at another frequency.
                const float x = amplitude * (float) std::sin (phase);
                phase += juce::MathConstants<double>::twoPi * frequency / rate;
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
                if (b >= blocks * 3 / 4)
                    inSum += (double) x * x;
            }
            // Processing overwrites the buffer, so the input's energy is summed above, before this
            // call, and the output's below.
            eq.processBlock (buffer, midi);
            if (b >= blocks * 3 / 4)
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < tesselEQAPBlockSize; ++i)
                        outSum[(size_t) c] += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
        }
        // These are sums of squares, hence 10 and not 20 times the logarithm. Both sums cover the
        // same samples, so their count cancels out. A silent output gives minus infinity.
        return { 10.0 * std::log10 (outSum[0] / inSum), 10.0 * std::log10 (outSum[1] / inSum) };
    }

    // Needs curves from updateResponseCurves; with no points it returns 0. Distance is taken in
    // hertz, and a tie keeps the lower point.
    int nearestPoint (double frequency) const
    {
        int best = 0;
        for (int k = 1; k < eq.getNumCurvePoints(); ++k)
            if (std::abs (eq.getCurveFrequency (k) - frequency) < std::abs (eq.getCurveFrequency (best) - frequency))
                best = k;
        return best;
    }

    // Declared before the equaliser, so it is set up first and torn down last.
    kova::test::ScopedDataFolders folders;
    TesselEQAP eq;
    // Must equal the rate given to prepareToPlay: measureDb derives the sine's phase step from it,
    // so a difference would shift the frequency the filters see.
    double rate = 48000.0;
    double phase = 0.0;
};

TEST_F (TesselEQAPTest, AFreshEqualiserHasFourPeaksAndSixUnplacedBands)
{
    const float expected[] = { 94.4f, 429.0f, 1452.2f, 4940.2f };
    for (int b = 0; b < TesselEQAP::numBands; ++b)
    {
        SCOPED_TRACE (b);
        const auto& band = eq.getBand (b);
        // The first four bands are placed; the same test on b below keeps the lookup inside the
        // four expected frequencies, and the unplaced bands are expected at 800 Hz.
        EXPECT_EQ (band.placed.load(), b < 4);
        EXPECT_EQ (band.enabled.load(), b < 4);
        EXPECT_EQ (eq.getBandMode (b), FilterModes::peak);
        EXPECT_EQ (eq.getBandTopology (b), FilterTypes::linearSVF);
        EXPECT_NEAR (eq.bandParameter (b, 0).getPlainValue(), b < 4 ? expected[b] : 800.0f, 0.2f);
        // Host names count from 1 while bands count from 0: band 2 is "Freq 3". The keys of the
        // stored state use the index itself.
        EXPECT_EQ (eq.bandParameter (b, 0).getHostName(), "Freq " + juce::String (b + 1));
    }
    EXPECT_EQ (eq.getNumParams(), 42);
    EXPECT_EQ (eq.getSelectedBand(), 0);
    EXPECT_NEAR (eq.outputLimiter.getThreshold(), -6.0f, 1e-6f);
}

// Each band's curve is its filter's magnitude and the sound agrees with it;
// the whole curve is the product of the bands.
TEST_F (TesselEQAPTest, BandCurvesAreTheirFiltersAndTheWholeCurveIsTheirProduct)
{
    eq.prepareToPlay (rate, tesselEQAPBlockSize);
    useOnly ({ 0, 1, 2, 3 });
    struct Setting { int mode; float hz, second; };
    const Setting settings[] = { { FilterModes::peak, 200.0f, 9.0f }, { FilterModes::lowShelf, 60.0f, -6.0f },
                                 { FilterModes::highShelf, 8000.0f, 5.0f }, { FilterModes::notch, 3000.0f, 1.0f } };
    for (int b = 0; b < 4; ++b)
    {
        eq.setBandMode (b, settings[b].mode);
        eq.bandParameter (b, 0).setPlainValue (settings[b].hz);
        eq.bandParameter (b, 1).setPlainValue (settings[b].second);
    }
    measureDb (1000.0f); // the filters glide to their values and publish them
    // 600 lies between the limits of 250 and 1000 points, so it is taken as asked.
    eq.updateResponseCurves (600);
    ASSERT_EQ (eq.getNumCurvePoints(), 600);

    for (int b = 0; b < 4; ++b)
    {
        SCOPED_TRACE (b);
        const int k = nearestPoint (settings[b].hz);
        // The grid rarely lands exactly on the wanted frequency, so the filter is asked at the
        // point's own frequency. Otherwise the 1e-9 tolerance could not hold.
        const double f = eq.getCurveFrequency (k);
        EXPECT_NEAR (eq.getBand (b).magnitudes[k], eq.getBand (b).filter.getMagnitudeForFrequency ((float) f, (float) rate), 1e-9);
    }
    // The limits leave room for the distance between the grid point and the band's centre. That
    // matters most for the notch, whose deepest spot may fall between two points.
    EXPECT_GT (TesselEQAP::levelOf (eq.getBand (0).magnitudes[nearestPoint (200.0)]), 8.0) << "the peak boosts by its 9 dB";
    EXPECT_LT (TesselEQAP::levelOf (eq.getBand (3).magnitudes[nearestPoint (3000.0)]), -20.0) << "the notch cuts";

    for (int k = 0; k < eq.getNumCurvePoints(); ++k)
    {
        double product = 1.0;
        for (int b = 0; b < 4; ++b)
            product *= eq.getBand (b).magnitudes[k];
        // The tolerance is relative for products above 1 and absolute below, so deep cuts such as
        // the notch are not held to an impossibly small difference.
        ASSERT_NEAR (eq.getCombinedMagnitude (k), product, 1e-9 * juce::jmax (1.0, product)) << k;
    }

    // What is heard is what is drawn.
    for (float hz : { 200.0f, 1000.0f, 8000.0f })
    {
        const double drawn = TesselEQAP::levelOf (eq.getCombinedMagnitude (nearestPoint (hz)));
        // The level step to the next point tells how steep the curve is here, and widens the
        // tolerance on slopes. The highest frequency asked is 8000 Hz and the curve runs to 20000
        // Hz, so a next point exists.
        const double spacing = TesselEQAP::levelOf (eq.getCombinedMagnitude (nearestPoint (hz) + 1)) - drawn;
        // The sine is played at the grid point's frequency, not at the round number, so that sound
        // and curve are compared at the same place.
        const auto heard = measureDb ((float) eq.getCurveFrequency (nearestPoint (hz)));
        // Each channel's filter is its own object (the right one a little
        // apart by design): both are held to the curve.
        EXPECT_NEAR (heard[0], drawn, 0.5 + std::abs (spacing)) << hz;
        EXPECT_NEAR (heard[1], drawn, 0.5 + std::abs (spacing)) << hz;
    }
}

TEST_F (TesselEQAPTest, ABandOnOneChannelLeavesTheOtherUntouchedAndStaysOutOfTheWholeCurve)
{
    eq.prepareToPlay (rate, tesselEQAPBlockSize);
    useOnly ({ 0 });
    // Without the limiter, a level change on either channel comes from the band, which the 0.01 dB
    // check on the other channel needs.
    eq.outputLimiter.setEnabled (false);
    eq.bandParameter (0, 0).setPlainValue (1000.0f);
    eq.bandParameter (0, 1).setPlainValue (12.0f);

    struct Case { bool left, right; };
    for (auto c : { Case { true, false }, Case { false, true } })
    {
        SCOPED_TRACE (c.left ? "left" : "right");
        eq.getBand (0).useLeft = c.left;
        eq.getBand (0).useRight = c.right;
        const auto heard = measureDb (1000.0f);
        EXPECT_NEAR (heard[c.left ? 1 : 0], 0.0, 0.01) << "the other channel passes unchanged";
        EXPECT_GT (heard[c.left ? 0 : 1], 10.0) << "the band's channel is boosted";

        // Curves are recomputed only for dirty bands, so the flag is raised by hand after the
        // channel switches were written directly into the band.
        eq.getBand (0).responseDirty = true;
        eq.updateResponseCurves (300);
        const int k = nearestPoint (1000.0);
        EXPECT_GT (TesselEQAP::levelOf (eq.getBand (0).magnitudes[k]), 10.0) << "the band keeps its own curve";
        // The only active band is left out, so the whole curve is a product of nothing, exactly 1.
        EXPECT_DOUBLE_EQ (eq.getCombinedMagnitude (k), 1.0) << "but stays out of the whole curve";
    }
}

TEST_F (TesselEQAPTest, PostGainScalesTheOutput)
{
    eq.prepareToPlay (rate, tesselEQAPBlockSize);
    useOnly ({});
    eq.outputLimiter.setEnabled (false);
    // Output amplitude over input amplitude, measured.
    struct Case { float dB; double factor; };
    // The factor is 10 to the power dB / 20: -12 dB gives 0.2512 and 12 dB gives 3.9811.
    for (const auto& c : { Case { -12.0f, 0.2512 }, Case { 0.0f, 1.0 }, Case { 6.0f, 1.9953 }, Case { 12.0f, 3.9811 } })
    {
        eq.postGain.setPlainValue (c.dB);
        const auto heard = measureDb (440.0f);
        // Turns the measured level back into an amplitude ratio. The tolerance is 0.02 % of the
        // factor, so it is equally strict for cuts and boosts.
        EXPECT_NEAR (std::pow (10.0, heard[0] / 20.0), c.factor, 2.0e-4 * c.factor) << c.dB;
        EXPECT_NEAR (heard[1], heard[0], 1e-9) << c.dB;
    }
}

TEST_F (TesselEQAPTest, TheFirstBlockRampsFromSilenceToThePostGain)
{
    eq.prepareToPlay (rate, tesselEQAPBlockSize);
    useOnly ({});
    juce::AudioBuffer<float> buffer (2, tesselEQAPBlockSize);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> input (2, tesselEQAPBlockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < tesselEQAPBlockSize; ++i)
            input.setSample (c, i, 0.1f);
    // The processor's own stage, without the frame's fade-in.
    buffer.makeCopyOf (input);
    eq.processInternal (buffer, midi);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), 0.0f);
    // Halfway through the block the ramp stands at 256 / 512, so an input of 0.1 comes out as
    // 0.05.
    EXPECT_NEAR (buffer.getSample (0, tesselEQAPBlockSize / 2), 0.05f, 1e-4f);
    // The first call overwrote the buffer, so the input is copied in again. The ramp ended with
    // the first block, and the second one has full gain from its start.
    buffer.makeCopyOf (input);
    eq.processInternal (buffer, midi);
    EXPECT_NEAR (buffer.getSample (1, 10), 0.1f, 1e-6f);
}

TEST_F (TesselEQAPTest, StoredTopologyAndModeOutOfRangeFallBack)
{
    struct Case { juce::var topology, mode; int wantedTopology, wantedMode; };
    // Topology and mode are judged separately, each falling back to its own default. Topology 13
    // is refused although 14 is accepted, so the valid numbers have a gap and a plain upper limit
    // would not do.
    const Case cases[] = {
        { 99, 42, FilterTypes::linearSVF, FilterModes::peak },
        { -1, -7, FilterTypes::linearSVF, FilterModes::peak },
        { 19, 8, FilterTypes::linearSVF, FilterModes::peak },   // 8 is an old peak
        { 13, 0, FilterTypes::linearSVF, FilterModes::peak },
        { 9, 2, FilterTypes::comb, FilterModes::highpass },
        { 14, 10, FilterTypes::metamorph, FilterModes::lpNotchHp },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.topology.toString() + " / " + c.mode.toString());
        juce::ValueTree tree ("state");
        // The digit in each key is the band's index from 0, so these four describe the band read
        // back below with index 2.
        tree.setProperty ("set2", true, nullptr);
        tree.setProperty ("enabled2", true, nullptr);
        tree.setProperty ("topology2", c.topology, nullptr);
        tree.setProperty ("filterType2", c.mode, nullptr);
        eq.readExtraState (tree);
        EXPECT_EQ (eq.getBandTopology (2), c.wantedTopology);
        EXPECT_EQ (eq.getBandMode (2), c.wantedMode);
    }
}

TEST_F (TesselEQAPTest, AStateWithoutBandKeysLeavesEveryBandUnplacedWithDefaults)
{
    // Band 1 is moved away from its defaults first, so the test shows that missing keys reset a
    // band and do not just leave it as it was.
    eq.setBandTopology (1, FilterTypes::ladder, true);
    eq.getBand (1).useLeft = false;
    eq.readExtraState (juce::ValueTree ("state"));
    for (int b = 0; b < TesselEQAP::numBands; ++b)
    {
        SCOPED_TRACE (b);
        EXPECT_FALSE (eq.getBand (b).placed.load());
        EXPECT_FALSE (eq.getBand (b).enabled.load());
        EXPECT_TRUE (eq.getBand (b).useLeft.load() && eq.getBand (b).useRight.load());
        EXPECT_EQ (eq.getBandMode (b), FilterModes::peak);
        EXPECT_EQ (eq.getBandTopology (b), FilterTypes::linearSVF);
    }
    EXPECT_TRUE (eq.outputLimiter.isEnabled());
    EXPECT_FLOAT_EQ (eq.outputLimiter.getAttack(), 250.0f);
    EXPECT_FLOAT_EQ (eq.outputLimiter.getRelease(), 10000.0f);
}

TEST_F (TesselEQAPTest, TopologyChangeRedescribesTheKnobsAndResetsThemOnlyWhenAsked)
{
    // The reference stays valid through the topology changes below: the knob's parameter object is
    // described anew, not replaced.
    auto& boost = eq.bandParameter (2, 1);
    boost.setPlainValue (7.0f);
    eq.setBandTopology (2, FilterTypes::comb, false);
    EXPECT_EQ (eq.getBandTopology (2), FilterTypes::comb);
    // Without a reset the old value is kept but limited to the new range: 7 stays 7 if the range
    // holds it, otherwise it moves to the nearer end.
    EXPECT_NEAR (boost.getPlainValue(), juce::jlimit (boost.getMaxRange().start, boost.getMaxRange().end, 7.0f), 1e-4f);

    eq.setBandTopology (2, FilterTypes::ladder, true);
    for (int k = 0; k < 4; ++k)
    {
        const auto info = getFilterParameterInfo (k, FilterTypes::ladder, FilterModes::peak);
        // A knob without a name in this topology has no description or default to compare.
        if (info.name.isEmpty())
            continue;
        EXPECT_EQ (eq.bandParameter (2, k).getDisplayName(), info.name);
        EXPECT_NEAR (eq.bandParameter (2, k).getPlainValue(), info.defaultValue, 1e-2f * juce::jmax (1.0f, info.defaultValue)) << k;
    }
    // The count is one past the last type, the smallest number that is too large. The ladder set
    // above must survive it.
    eq.setBandTopology (2, FilterTypes::count, true);
    EXPECT_EQ (eq.getBandTopology (2), FilterTypes::ladder) << "an unknown type is ignored";
}

// Comb's Shape 50 % sits mid-knob, where the Robot's Boost reads 0 dB: the
// reset must still give the new value, not keep 50 as a 50 dB boost.
TEST_F (TesselEQAPTest, AResetKnobTakesItsNewDefaultWhereverTheOldValueSat)
{
    eq.prepareToPlay (rate, tesselEQAPBlockSize);
    useOnly ({ 0 });
    eq.outputLimiter.setEnabled (false);
    eq.setBandMode (0, FilterModes::peak);
    eq.setBandTopology (0, FilterTypes::comb, true);
    // The case depends on this start value, so the test stops here if Comb's default is ever
    // changed.
    ASSERT_FLOAT_EQ (eq.bandParameter (0, 2).getPlainValue(), 50.0f);

    eq.setBandTopology (0, FilterTypes::advancedComb, true);
    EXPECT_EQ (eq.bandParameter (0, 2).getDisplayName(), "Boost");
    EXPECT_FLOAT_EQ (eq.bandParameter (0, 2).getPlainValue(), 0.0f);

    // No boost and no feedback: the band passes the sine at its level.
    eq.bandParameter (0, 1).setPlainValue (0.0f);
    // The result is dropped on purpose: this run lets the topology change and knob moves settle
    // before the next line measures.
    measureDb (1000.0f, 0.01f, 0.4);
    const auto heard = measureDb (1000.0f, 0.01f, 0.25);
    EXPECT_NEAR (heard[0], 0.0, 0.1);
    EXPECT_NEAR (heard[1], 0.0, 0.1);
}

TEST_F (TesselEQAPTest, CurveResolutionIsBoundedAndCached)
{
    eq.updateResponseCurves (100);
    EXPECT_EQ (eq.getNumCurvePoints(), 250);
    EXPECT_NEAR (eq.getCurveFrequency (249), 20000.0, 0.1);
    eq.updateResponseCurves (5000);
    EXPECT_EQ (eq.getNumCurvePoints(), 1000);

    const auto before = eq.getResponsePath (-1);
    eq.getBand (0).magnitudes.set (10, 123.0); // would show if recomputed
    // The earlier request for 5000 was cut to 1000 points, so this one asks for the resolution
    // already held. A different count would force new curves and wipe the marker.
    eq.updateResponseCurves (1000);
    EXPECT_DOUBLE_EQ (eq.getBand (0).magnitudes[10], 123.0) << "nothing dirty, nothing recomputed";
    EXPECT_EQ (eq.getResponsePath (-1).toString(), before.toString());
}

TEST_F (TesselEQAPTest, SelectingAnUnplacedBandPlacesIt)
{
    eq.selectBand (7);
    EXPECT_EQ (eq.getSelectedBand(), 7);
    EXPECT_TRUE (eq.getBand (7).placed.load() && eq.getBand (7).enabled.load());
    // -1 is a valid choice meaning no band, whereas 10 is one past the last index and leaves the
    // selection as it was.
    eq.selectBand (-1);
    EXPECT_EQ (eq.getSelectedBand(), -1);
    eq.selectBand (10);
    EXPECT_EQ (eq.getSelectedBand(), -1) << "outside the bands: ignored";
}
// Re-describing bands from the editor while the audio thread runs: the
// audio thread never waits for it and never hands on a broken sample.
TEST_F (TesselEQAPTest, BandChangesWhileAudioRunsNeverBlockOrBreakTheAudio)
{
    eq.prepareToPlay (rate, tesselEQAPBlockSize);
    // Both threads touch these, so they are atomic. The audio thread only ever lowers the finite
    // flag, so one bad sample is remembered until the check after the join.
    std::atomic<bool> stop { false }, finite { true };
    std::atomic<int> blocks { 0 };
    // The lambda holds references to locals of this test, so the thread has to be joined before
    // they go out of scope.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, tesselEQAPBlockSize);
        juce::MidiBuffer midi;
        juce::Random noise (9);
        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < tesselEQAPBlockSize; ++i)
                    buffer.setSample (c, i, 0.2f * (noise.nextFloat() - 0.5f));
            eq.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < tesselEQAPBlockSize; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        finite = false;
            ++blocks;
        }
    });

    const int types[] = { FilterTypes::comb, FilterTypes::ladder, FilterTypes::metamorph, FilterTypes::linearSVF, FilterTypes::formant };
    const int modes[] = { FilterModes::peak, FilterModes::lowpass, FilterModes::highShelf, FilterModes::notch };
    // Changes keep coming until the audio thread has run a good number of
    // blocks beside them (at most ten seconds).
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    // Runs at least 60 rounds, and longer until 50 blocks have passed, unless time runs out. Four
    // bands against five types meet in every pairing within 20 rounds. Round 13, for example,
    // gives band 1 the linear SVF without a reset, lowpass mode, and knob 1 at 6 / 6, the top of
    // its range.
    for (int round = 0; (round < 60 || blocks.load() < 50) && juce::Time::getMillisecondCounter() < end; ++round)
    {
        const int band = round % 4;
        eq.setBandTopology (band, types[round % 5], round % 2 == 0);
        eq.setBandMode (band, modes[round % 4]);
        eq.bandParameter (band, 1).setValueNormalised ((float) (round % 7) / 6.0f, true);
        std::this_thread::yield();
    }
    // Read before the stop flag is set, so the blocks counted are those that ran beside the
    // changes.
    const int during = blocks.load();
    stop = true;
    audio.join();

    EXPECT_TRUE (finite.load());
    EXPECT_GE (during, 50) << "the audio thread kept going";
}
} // namespace

namespace
{
class TesselEQAPRateTest : public TesselEQAPTest, public ::testing::WithParamInterface<double>
{
};

// Every topology in a cut, a peak and a shelf, at each common rate: a quiet
// sine (the saturating topologies stay in their linear range) comes out at the
// level the band's curve shows at its frequency, on both channels.
TEST_P (TesselEQAPRateTest, EveryTopologySoundsAsItsCurveIsDrawn)
{
    // Deviations are collected instead of asserted one by one, so a single run lists every
    // topology, mode and frequency that is off.
    juce::StringArray mismatches;
    // Replaces the fixture's 48000 Hz before anything uses it; preparation, sine and filter
    // magnitudes all read this member.
    rate = GetParam();
    eq.prepareToPlay (rate, tesselEQAPBlockSize);
    useOnly ({ 0 });
    eq.outputLimiter.setEnabled (false);
    for (int mode : { FilterModes::lowpass, FilterModes::peak, FilterModes::highShelf })
    {
        for (int type = 0; type < FilterTypes::count; ++type)
        {
            eq.setBandMode (0, mode);
            eq.setBandTopology (0, type, true);
            eq.bandParameter (0, 0).setPlainValue (1000.0f);
            // The lowpass keeps the default that the reset has just given knob 1.
            if (mode != FilterModes::lowpass)
                eq.bandParameter (0, 1).setPlainValue (6.0f);
            measureDb (1000.0f, 0.0003f, 0.4); // the type change and the knobs settle
            eq.getBand (0).responseDirty = true;
            eq.updateResponseCurves (500);
            for (float hz : { 200.0f, 700.0f, 1000.0f, 1500.0f, 5000.0f })
            {
                const int k = nearestPoint (hz);
                const double f = eq.getCurveFrequency (k);
                const double drawn = TesselEQAP::levelOf (eq.getBand (0).magnitudes[k]);
                // Some topologies give each object its own component tolerances
                // (up to 1.5 % of the cutoff): the curve a little either side counts.
                auto& filter = eq.getBand (0).filter;
                const double below = TesselEQAP::levelOf (filter.getMagnitudeForFrequency ((float) (f / 1.015), (float) rate));
                const double above = TesselEQAP::levelOf (filter.getMagnitudeForFrequency ((float) (f * 1.015), (float) rate));
                // The accepted range spans the three curve readings plus 0.5 dB each way. With 3.0
                // drawn, 2.8 below and 3.3 above, any level from 2.3 to 3.8 dB passes.
                const double low = juce::jmin (drawn, below, above) - 0.5, high = juce::jmax (drawn, below, above) + 0.5;
                const auto heard = measureDb ((float) f, 0.0003f, 0.25);
                // Below -60 dB on both sides the exact figure does not matter, so deep cuts pass.
                // The range test is written as a negation so that a NaN level, which fails every
                // comparison, is reported too.
                for (double level : heard)
                    if (! (drawn < -60.0 && level < -60.0) && ! (level >= low && level <= high))
                        mismatches.add (juce::String (rate) + " Hz rate, mode " + juce::String (mode) + " type " + juce::String (type)
                                        + " at " + juce::String (hz) + " Hz: drawn " + juce::String (drawn, 2) + " dB, heard "
                                        + juce::String (level, 2) + " dB");
            }
        }
    }
    EXPECT_TRUE (mismatches.isEmpty()) << mismatches.joinIntoString ("\n");
}

INSTANTIATE_TEST_SUITE_P (Rates, TesselEQAPRateTest, ::testing::Values (44100.0, 48000.0, 96000.0));
} // namespace

// Bands run as one chain must sound exactly as band after band: every
// topology the chain takes and every other one between them, slopes of one
// to several sections, bands on one channel, settings moving mid-stream, and
// blocks holding NaN, infinities and samples near the float limit (which
// push a band's output beyond it and make it clear its block).
TEST (TesselEQAPChainTest, ChainedBandsGiveTheBitsOfBandAfterBand)
{
    struct Case
    {
        double rate;
        int block;
    };
    // Lengths such as 1, 3, 7, 15 and 333 are not multiples of four or eight, and 1 carries filter
    // state across a block border at each sample.
    const Case cases[] = { { 44100.0, 32 }, { 48000.0, 512 }, { 48000.0, 333 }, { 96000.0, 8192 }, { 96000.0, 1 },
                           { 44100.0, 3 }, { 48000.0, 7 }, { 96000.0, 15 } };
    for (const auto& c : cases)
    {
        TesselEQAP chained, plain;
        // The one difference between the two equalisers. Everything set in the loop below must go
        // to both, or the comparison means nothing.
        plain.chainsBands = false;
        for (auto* eq : { &chained, &plain })
        {
            for (int b = 0; b < TesselEQAP::numBands; ++b)
                eq->getBand (b).placed = eq->getBand (b).enabled = b < 9;
            eq->setBandTopology (2, FilterTypes::cleanSVF, false);
            eq->setBandMode (3, FilterModes::lowShelf);
            eq->setBandTopology (5, FilterTypes::ladder, false);
            eq->getBand (6).useRight = false;
            eq->bandParameter (1, 3).setPlainValue (48.0f); // two sections and more
            eq->bandParameter (4, 3).setPlainValue (96.0f);
            eq->bandParameter (7, 3).setPlainValue (30.0f);
            eq->bandParameter (7, 2).setPlainValue (40.0f); // stereo spread
            eq->prepareToPlay (c.rate, c.block);
        }

        // At least four blocks, and at least 12000 samples so that the extreme stretch from sample
        // 7000 is reached. Blocks of 8192 run for 32768 samples.
        const int total = juce::jmax (4 * c.block, 12000);
        juce::Random random (5);
        int mismatches = 0, firstMismatch = -1;
        for (int start = 0; start < total; start += c.block)
        {
            // The last block may be short: 12000 samples in blocks of 333 leave 12 for the end.
            const int n = juce::jmin (c.block, total - start);
            juce::AudioBuffer<float> a (2, n), b (2, n);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    // Damage is placed by position in the stream, not in the block, so it lands at
                    // varying offsets: with blocks of 32, sample 17 is at offset 17 and sample
                    // 3018 at offset 10.
                    const int at = start + i;
                    float x = 0.5f * (random.nextFloat() - 0.5f);
                    if (at % 3001 == 17)
                        x = std::numeric_limits<float>::quiet_NaN();
                    else if (at % 4999 == 5)
                        x = -std::numeric_limits<float>::infinity();
                    else if (at >= 7000 && at < 7000 + c.block)
                        x = (i % 2 == 0 ? 3.0e38f : -3.0e38f);
                    a.setSample (ch, i, x);
                }
            b.makeCopyOf (a);
            // True for one block, the first that starts at or after the middle. With blocks of 32
            // and 12000 samples that is the one at 6016, since 5984 is still before 6000.
            if (start >= total / 2 && start - c.block < total / 2)
                for (auto* eq : { &chained, &plain })
                {
                    eq->bandParameter (0, 0).setPlainValue (1500.0f);
                    eq->bandParameter (1, 1).setPlainValue (4.0f);
                }
            juce::MidiBuffer midi;
            // Calls the processor's own stage, so the damaged samples reach the bands instead of
            // being kept out by the frame.
            chained.processInternal (a, midi);
            plain.processInternal (b, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    // Two NaNs count as a mismatch, since NaN is not equal to itself. The recorded
                    // position is the first one found; the left channel is scanned first, so the
                    // right one may differ earlier in the same block.
                    const float x = a.getSample (ch, i), y = b.getSample (ch, i);
                    // Equal values (a zero's sign aside) and every output finite.
                    if (! (x == y) || ! std::isfinite (x))
                        if (mismatches++ == 0)
                            firstMismatch = start + i;
                }
        }
        EXPECT_EQ (mismatches, 0) << "rate " << c.rate << " block " << c.block << " first at " << firstMismatch;
    }
}

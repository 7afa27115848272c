#include <gtest/gtest.h>

#include "effects/dynamics/CompressorProcessor.h"
#include "effects/dynamics/CompressorTestSupport.h"
#include "framework/ModulatorTestSupport.h"
#include "dsp/VectorMath.h"
#include "framework/LevelWindow.h"
#include "support/AllocationCounter.h"
#include "support/SameBits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using kova::test::compressor::PlayingTransport;

namespace
{
constexpr double compressorProcessorRate = 48000.0;
constexpr int block = 480;
constexpr double compressorProcessorTwoPi = juce::MathConstants<double>::twoPi;

// Channels of a signal, one function per channel, from the sample index.
using Source = std::function<float (int channel, int index)>;

// Runs `total` samples through the compressor in blocks and returns every
// output channel.
std::vector<std::vector<float>> run (CompressorProcessor& comp, int total, int channels, const Source& source)
{
    std::vector<std::vector<float>> out ((size_t) channels);
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += block)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, source (c, start + i));
        comp.processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < block; ++i)
                out[(size_t) c].push_back (buffer.getSample (c, i));
    }
    return out;
}

double rmsDb (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) (x.size() - from));
}

// A sine of one period per 48 samples: the detector's 1 ms RMS window always
// holds exactly one period, so its level is steady.
float sine (double amplitude, int i, double phase = 0.0)
{
    return (float) (amplitude * std::sin (compressorProcessorTwoPi * 1000.0 * i / compressorProcessorRate + phase));
}

double amplitudeForRmsDb (double db) { return std::sqrt (2.0) * std::pow (10.0, db / 20.0); }

// The static curve written out independently: the hard curve of each mode,
// and inside the knee (1 - h)^2 g(T - W) + h^2 g(T + W).
double hardChange (int mode, double x, double t, double r)
{
    switch (mode)
    {
        case 0: return x > t ? (x - t) * r : 0.0;
        case 1: return x < t ? (x - t) * r : 0.0;
        case 2: return x < t ? (t - x) * r : 0.0;
        case 3: return x > t ? (t - x) * r : 0.0;
        default: return 0.0;
    }
}

double expectedChange (int mode, double x, double t, double r, double w)
{
    if (w > 0.0 && std::abs (x - t) < w - 0.1)
    {
        const double h = (x - (t - w)) / (2.0 * w);
        return (1 - h) * (1 - h) * hardChange (mode, t - w, t, r) + h * h * hardChange (mode, t + w, t, r);
    }
    return hardChange (mode, x, t, r);
}

void setCurve (CompressorProcessor& comp, float threshold, float ratio, float knee)
{
    comp.threshold.setPlainValue (threshold);
    comp.ratio.setPlainValue (ratio);
    comp.knee.setPlainValue (knee);
}

class CompressorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        comp.prepareToPlay (compressorProcessorRate, block);
        comp.attack.setPlainValue (1.0f);
        comp.release.setPlainValue (10.0f);
        comp.usePeak.setPlainValue (0.0f);
    }

    // The compressor's steady gain in dB for a sine of the given RMS level.
    double steadyGainDb (double levelDb)
    {
        const double a = amplitudeForRmsDb (levelDb);
        const auto out = run (comp, 24000, 2, [a] (int, int i) { return sine (a, i); });
        return rmsDb (out[0], 19200) - levelDb;
    }

    kova::test::SharedTiming timing { (float) compressorProcessorRate };
    CompressorProcessor comp;
};
} // namespace

TEST_F (CompressorTest, AFreshCompressorHasItsParametersInOrder)
{
    EXPECT_EQ (comp.getName(), "Compressor");
    EXPECT_EQ (comp.effectType, 40);
    const char* names[] = { "intPlugEnabled", "Mix", "PreGain", "Threshold", "Ratio", "Attack", "Release", "Knee",
                            "Lookahead", "PostGain", "AutoMakeup", "Sidechain", "Mid Side Mode", "Stereo Link",
                            "AutoRelease", "Use Peak", "Soft Clip", "Saturation", "TanH Saturation", "Enable EQ" };
    ASSERT_EQ (comp.getNumParams(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (comp.getExistingParam (i)->paramID, names[i]) << i;
    EXPECT_FLOAT_EQ (comp.threshold.getPlainValue(), -15.0f);
    EXPECT_FLOAT_EQ (comp.ratio.getPlainValue(), 0.5f);
    EXPECT_FLOAT_EQ (comp.detectorEQ.enabledParam.getPlainValue(), 0.0f);
    // "Enable EQ" is the detector equaliser's own switch.
    comp.enableEq.setPlainValue (1.0f);
    EXPECT_FLOAT_EQ (comp.detectorEQ.enabledParam.getPlainValue(), 1.0f);
    EXPECT_EQ (comp.getTotalNumInputChannels(), 4) << "main and sidechain";
}

TEST_F (CompressorTest, TheStaticCurveOfEveryModeWithAndWithoutKnee)
{
    constexpr double t = -20.0, r = 0.5;
    comp.threshold.setPlainValue ((float) t);
    comp.ratio.setPlainValue ((float) r);
    for (int mode = 0; mode < 4; ++mode)
        for (float knee : { 0.0f, 0.5f })
            for (double level : { -40.0, -26.0, -21.0, -14.0, -6.0 })
            {
                SCOPED_TRACE ("mode " + std::to_string (mode) + " knee " + std::to_string (knee) + " level " + std::to_string (level));
                comp.setCompressorMode (mode);
                comp.knee.setPlainValue (knee);
                const double expected = -expectedChange (mode, level, t, r, knee * 24.0);
                EXPECT_NEAR (steadyGainDb (level), expected, 0.05);
                // The curve the editor draws is the one the detector applies.
                EXPECT_NEAR (comp.computeCurveGainForLevel ((float) std::pow (10.0, level / 20.0)), -expected, 1.0e-3);
            }
}

TEST_F (CompressorTest, RatioOneIsALimiterAndTheKneeSpansFortyEightDb)
{
    setCurve (comp, -30.0f, 1.0f, 0.0f);
    EXPECT_NEAR (steadyGainDb (-10.0), -20.0, 0.05) << "held at the threshold";

    comp.knee.setPlainValue (1.0f);
    // Just inside the 24 dB knee the quadratic applies; just outside, the hard curve.
    EXPECT_NEAR (comp.computeCurveGainForLevel (std::pow (10.0f, (-30.0f - 23.8f) / 20.0f)), expectedChange (0, -53.8, -30, 1, 24), 1.0e-3);
    EXPECT_GT (comp.computeCurveGainForLevel (std::pow (10.0f, (-30.0f - 23.8f) / 20.0f)), 0.0f);
    EXPECT_NEAR (comp.computeCurveGainForLevel (std::pow (10.0f, (-30.0f - 23.95f) / 20.0f)), 0.0f, 1.0e-6);
}

// With ratio 1 above the threshold the gain change is the envelope's level
// over the threshold, so the output of a DC step shows the envelope itself.
TEST_F (CompressorTest, AttackAndReleaseTimeConstantsFromALevelStep)
{
    // Automatic release: 20 ms times the window's crest factor, 1 for a steady level.
    struct Case { float attackMs, releaseMs; bool autoRelease; float expectedReleaseMs; };
    for (const auto& c : { Case { 20.0f, 100.0f, false, 100.0f }, Case { 5.0f, 40.0f, false, 40.0f }, Case { 5.0f, 1000.0f, true, 20.0f } })
    {
        SCOPED_TRACE (c.attackMs);
        CompressorProcessor fresh;
        fresh.prepareToPlay (compressorProcessorRate, block);
        fresh.usePeak.setPlainValue (0.0f);
        setCurve (fresh, -40.0f, 1.0f, 0.0f);
        fresh.attack.setPlainValue (c.attackMs);
        fresh.release.setPlainValue (c.releaseMs);
        fresh.autoRelease.setPlainValue (c.autoRelease ? 1.0f : 0.0f);

        const int up = 24000, down = 48000;
        const auto out = run (fresh, 72000, 2, [] (int, int i) { return i >= 24000 && i < 48000 ? 1.0f : 0.1f; })[0];
        auto envelope = [&] (int i) { const float x = i >= up && i < down ? 1.0f : 0.1f; return std::pow (10.0, -40.0 / 20.0) * x / out[(size_t) i]; };

        // Time until the envelope has covered 1 - 1/e of the step.
        auto timeConstantMs = [&] (int from, double start, double end)
        {
            for (int i = from; i < (int) out.size(); ++i)
                if ((envelope (i) - start) / (end - start) >= 1.0 - std::exp (-1.0))
                    return (i - from) * 1000.0 / compressorProcessorRate;
            return -1.0;
        };
        EXPECT_NEAR (envelope (up - 1), 0.1, 1.0e-3);
        // The 1 ms level window adds up to about half a millisecond.
        EXPECT_NEAR (timeConstantMs (up, 0.1, 1.0), c.attackMs + 0.5, 0.6);
        EXPECT_NEAR (envelope (down - 1), 1.0, 1.0e-3);
        EXPECT_NEAR (timeConstantMs (down, 1.0, 0.1), c.expectedReleaseMs + 0.5, 0.6 + 0.01 * c.expectedReleaseMs);
    }
}

TEST_F (CompressorTest, LookaheadDelaysTheAudioByTheLatencyAndTheGainLeadsTheTransient)
{
    setCurve (comp, -30.0f, 1.0f, 0.0f);
    comp.usePeak.setPlainValue (1.0f);
    constexpr int onset = 24000;
    auto step = [] (int, int i) { return i >= onset ? 0.9f : 0.0f; };

    comp.lookahead.setPlainValue (0.0f);
    EXPECT_EQ (comp.getLatencySamples(), 0);
    auto out = run (comp, 36000, 2, step)[0];
    EXPECT_GT (out[onset], 0.5f) << "no lookahead: the transient passes before the gain moves";

    CompressorProcessor ahead;
    ahead.prepareToPlay (compressorProcessorRate, block);
    setCurve (ahead, -30.0f, 1.0f, 0.0f);
    ahead.usePeak.setPlainValue (1.0f);
    ahead.attack.setPlainValue (1.0f);
    ahead.lookahead.setPlainValue (10.0f);
    ASSERT_EQ (ahead.getLatencySamples(), 480);
    out = run (ahead, 36000, 2, step)[1];
    EXPECT_EQ (out[onset + 479], 0.0f) << "the audio is delayed by the latency";
    EXPECT_GT (out[onset + 480], 0.0f);
    // By the time the delayed transient arrives the gain is already down to the threshold.
    EXPECT_NEAR (out[onset + 480], std::pow (10.0f, -30.0f / 20.0f), 0.01f);
}

TEST_F (CompressorTest, TheSidechainDrivesTheReductionOfTheMainChannels)
{
    setCurve (comp, -20.0f, 0.5f, 0.0f);
    const double quiet = amplitudeForRmsDb (-30.0), loud = amplitudeForRmsDb (-6.0);

    comp.sidechain.setPlainValue (1.0f);
    auto out = run (comp, 24000, 4, [&] (int c, int i) { return sine (c < 2 ? quiet : loud, i); });
    EXPECT_NEAR (rmsDb (out[0], 19200), -30.0 - 7.0, 0.05) << "quiet main ducked by the loud key";
    EXPECT_NEAR (rmsDb (out[1], 19200), -30.0 - 7.0, 0.05);

    out = run (comp, 24000, 4, [&] (int c, int i) { return c < 2 ? sine (loud, i) : 0.0f; });
    EXPECT_NEAR (rmsDb (out[0], 19200), -6.0, 0.05) << "a silent key leaves a loud main alone";

    comp.sidechain.setPlainValue (0.0f);
    out = run (comp, 24000, 4, [&] (int c, int i) { return c < 2 ? sine (loud, i) : 0.0f; });
    EXPECT_NEAR (rmsDb (out[0], 19200), -6.0 - 7.0, 0.05) << "switched off, the main drives it";
}

TEST (CompressorLayoutTest, AMonoMainWithItsSidechainReadsOnlyChannelsThatExist)
{
    kova::test::SharedTiming timing ((float) compressorProcessorRate);
    CompressorProcessor comp;
    auto layout = comp.getBusesLayout();
    layout.inputBuses.set (0, juce::AudioChannelSet::mono());
    layout.outputBuses.set (0, juce::AudioChannelSet::mono());
    ASSERT_TRUE (comp.setBusesLayout (layout));
    ASSERT_EQ (comp.getTotalNumInputChannels(), 3);
    comp.prepareToPlay (compressorProcessorRate, block);
    setCurve (comp, -20.0f, 0.5f, 0.0f);
    comp.usePeak.setPlainValue (0.0f);
    comp.sidechain.setPlainValue (1.0f);

    // Channel 0 is the main input, 1 and 2 the sidechain.
    const double quiet = amplitudeForRmsDb (-30.0), loud = amplitudeForRmsDb (-6.0);
    auto out = run (comp, 24000, 3, [&] (int c, int i) { return sine (c == 0 ? quiet : loud, i); });
    EXPECT_NEAR (rmsDb (out[0], 19200), -37.0, 0.05);

    comp.sidechain.setPlainValue (0.0f);
    comp.useMidSideMode = true;
    out = run (comp, 24000, 3, [&] (int c, int i) { return c == 0 ? sine (loud, i) : 0.0f; });
    EXPECT_NEAR (rmsDb (out[0], 19200), -13.0, 0.05) << "a mono signal is all mid";
}

// Mid = (R + L) / 2 and side = (R - L) / 2, both at 1 kHz, a quarter period apart.
TEST_F (CompressorTest, MidSideRoutingCompressesOnlyTheChosenComponent)
{
    setCurve (comp, -20.0f, 0.5f, 0.0f);
    comp.useMidSideMode = true;
    const double midAmp = amplitudeForRmsDb (-6.0), sideAmp = amplitudeForRmsDb (-30.0);
    auto source = [&] (int c, int i)
    {
        const float m = sine (midAmp, i), s = sine (sideAmp, i, juce::MathConstants<double>::halfPi);
        return c == 0 ? m - s : m + s;
    };

    // Mid detector: 14 dB over, ratio 0.5: -7 dB. Side detector: below the threshold.
    struct Case { int midBy, sideBy; double midGain, sideGain; };
    for (const auto& c : { Case { 0, 2, -7.0, 0.0 }, Case { 2, 0, 0.0, -7.0 }, Case { 2, 2, 0.0, 0.0 },
                           Case { 1, 1, 0.0, 0.0 }, Case { 0, 0, -7.0, -7.0 } })
    {
        SCOPED_TRACE (std::to_string (c.midBy) + " " + std::to_string (c.sideBy));
        comp.midCompBy = c.midBy;
        comp.sideCompBy = c.sideBy;
        const auto out = run (comp, 24000, 2, source);
        std::vector<float> mid, side;
        for (size_t i = 0; i < out[0].size(); ++i)
        {
            mid.push_back (0.5f * (out[1][i] + out[0][i]));
            side.push_back (0.5f * (out[1][i] - out[0][i]));
        }
        EXPECT_NEAR (rmsDb (mid, 19200), -6.0 + c.midGain, 0.05);
        EXPECT_NEAR (rmsDb (side, 19200), -30.0 + c.sideGain, 0.05);
    }
}

TEST_F (CompressorTest, StoredRoutingIsValidatedBeforeItIndexesAnything)
{
    juce::ValueTree tree ("state");
    tree.setProperty ("compressorMode", 2, nullptr);
    tree.setProperty ("midCompBy", 7, nullptr);
    tree.setProperty ("sideCompBy", -1, nullptr);
    tree.setProperty ("useMidSideMode", true, nullptr);
    comp.readExtraState (tree);
    EXPECT_EQ (comp.compressorMode.load(), 2);
    EXPECT_EQ (comp.midCompBy.load(), 2);
    EXPECT_EQ (comp.sideCompBy.load(), 2);
    EXPECT_TRUE (comp.useMidSideMode.load());

    juce::ValueTree written ("state");
    comp.midCompBy = 1;
    comp.sideCompBy = 0;
    comp.writeExtraState (written);
    CompressorProcessor copy;
    copy.readExtraState (written);
    EXPECT_EQ (copy.compressorMode.load(), 2);
    EXPECT_EQ (copy.midCompBy.load(), 1);
    EXPECT_EQ (copy.sideCompBy.load(), 0);
    EXPECT_TRUE (copy.useMidSideMode.load());

    // A tree without the keys is the fresh state.
    copy.readExtraState (juce::ValueTree ("state"));
    EXPECT_EQ (copy.compressorMode.load(), 0);
    EXPECT_EQ (copy.midCompBy.load(), 0);
    EXPECT_EQ (copy.sideCompBy.load(), 0);
    EXPECT_FALSE (copy.useMidSideMode.load());

    // Numbers no int holds, not a number, or out of range: the default mode, no detector.
    for (const auto& damaged : { juce::var (1.0e300), juce::var (-4.0e9), juce::var (std::nan ("")), juce::var (9) })
    {
        juce::ValueTree hostile ("state");
        for (const char* key : { "compressorMode", "midCompBy", "sideCompBy" })
            hostile.setProperty (key, damaged, nullptr);
        copy.readExtraState (hostile);
        EXPECT_EQ (copy.compressorMode.load(), 0) << damaged.toString();
        EXPECT_EQ (copy.midCompBy.load(), 2) << damaged.toString();
        EXPECT_EQ (copy.sideCompBy.load(), 2) << damaged.toString();
    }
}

TEST_F (CompressorTest, PreGainPostGainAndAutoMakeup)
{
    setCurve (comp, -20.0f, 0.5f, 0.0f);
    comp.preGain.setPlainValue (6.0f);
    comp.postGain.setPlainValue (-3.0f);
    // -24 dB in, +6 pre: 2 dB over, -1 dB; then -3 post.
    EXPECT_NEAR (steadyGainDb (-24.0), 6.0 - 1.0 - 3.0, 0.05);

    comp.preGain.setPlainValue (0.0f);
    comp.autoMakeup.setPlainValue (1.0f);
    // 14 dB over: -7 dB, of which make-up gives back half, whatever "PostGain" says.
    EXPECT_NEAR (steadyGainDb (-6.0), -3.5, 0.1);
}

TEST_F (CompressorTest, AuditionPlaysTheDetectorSignal)
{
    comp.stereoLink.setPlainValue (100.0f);
    comp.auditionDetector = true;
    // Fully linked, both detector channels carry the mid.
    const auto out = run (comp, 9600, 2, [] (int c, int i) { return c == 0 ? sine (0.4, i) : sine (0.2, i); });
    for (int i = 4800; i < 9600; i += 97)
    {
        EXPECT_NEAR (out[0][(size_t) i], sine (0.3, i), 1.0e-5f);
        EXPECT_NEAR (out[1][(size_t) i], sine (0.3, i), 1.0e-5f);
    }
}

TEST_F (CompressorTest, TheLevelQueuesFillOnlyWhileTheTransportPlaysAndTheRawOnesAlways)
{
    auto drain = [] (LockFreeQueue& q) { std::vector<float> v ((size_t) q.getNumReady()); q.read (v.data(), (int) v.size()); return v; };
    for (auto* q : { &comp.inputLevelQueue, &comp.outputLevelQueue, &comp.gainQueue, &comp.rawInputQueue, &comp.rawOutputQueue })
        drain (**q);

    const double a = amplitudeForRmsDb (-6.0);
    comp.threshold.setPlainValue (-20.0f);
    comp.knee.setPlainValue (0.0f);
    run (comp, 48000, 2, [a] (int, int i) { return sine (a, i); });
    EXPECT_EQ (comp.inputLevelQueue->getNumReady(), 0);
    EXPECT_EQ (comp.gainQueue->getNumReady(), 0);
    EXPECT_NEAR (comp.rawInputQueue->getNumReady(), 100, 1) << "100 values a second";

    PlayingTransport playing;
    drain (*comp.rawInputQueue);
    run (comp, 48000, 2, [a] (int, int i) { return sine (a, i); });
    const auto in = drain (*comp.inputLevelQueue);
    const auto gain = drain (*comp.gainQueue);
    ASSERT_NEAR ((int) in.size(), 100, 1);
    ASSERT_NEAR ((int) gain.size(), 100, 1);
    EXPECT_NEAR (in.back(), -6.0f, 0.1f);
    EXPECT_NEAR (gain.back(), -7.0f, 0.1f);
}

// Every feature at once, with the transport playing so every queue is fed:
// once prepared, a block neither allocates nor waits.
TEST_F (CompressorTest, ABlockAllocatesNothingWhateverIsSwitchedOn)
{
    comp.enableEq.setPlainValue (1.0f);
    comp.lookahead.setPlainValue (10.0f);
    comp.autoRelease.setPlainValue (1.0f);
    comp.autoMakeup.setPlainValue (1.0f);
    comp.historyRateHz = 2000.0f;
    PlayingTransport playing;
    juce::AudioBuffer<float> buffer (4, block);
    juce::MidiBuffer midi;
    auto playBlocks = [&] (int count)
    {
        for (int b = 0; b < count; ++b)
        {
            for (int c = 0; c < 4; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, sine (0.5, b * block + i, c));
            comp.processBlock (buffer, midi);
        }
    };
    playBlocks (20); // past the first blocks' one-time work

    for (bool midSide : { false, true })
        for (float key : { 0.0f, 1.0f })
        {
            comp.useMidSideMode = midSide;
            comp.sidechain.setPlainValue (key);
            kova::test::ScopedAllocationCounter counter;
            playBlocks (20);
            EXPECT_EQ (counter.getAllocations(), 0u) << midSide << " " << key;
            EXPECT_EQ (counter.getLockWaits(), 0u);
        }
}

TEST_F (CompressorTest, ADisabledCompressorLeavesTheBlockUntouched)
{
    setCurve (comp, -40.0f, 1.0f, 0.0f);
    comp.preGain.setPlainValue (12.0f);
    comp.enabled.setPlainValue (0.0f);
    const auto out = run (comp, 9600, 2, [] (int c, int i) { return sine (0.5 + 0.1 * c, i); });
    for (int i = 4800; i < 9600; i += 13)
        ASSERT_EQ (out[1][(size_t) i], sine (0.6, i)) << i;
}

TEST (CompressorRingTest, ARingReadWrapsWithOneContinuousRamp)
{
    juce::AudioBuffer<float> ring (2, 10), destination (1, 4);
    for (int i = 0; i < 10; ++i)
        ring.setSample (0, i, (float) (i + 1));
    CompressorProcessor::copyToRingWithRamp (destination, ring, 8, 0.0f, 1.0f);
    // Samples 8, 9, then 0, 1 of the ring, the gain rising by a quarter per sample.
    const float expected[] = { 9.0f * 0.0f, 10.0f * 0.25f, 1.0f * 0.5f, 2.0f * 0.75f };
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (destination.getSample (0, i), expected[i]) << i;

    destination.clear();
    for (int position : { -1, 10 })
    {
        CompressorProcessor::copyToRingWithRamp (destination, ring, position, 1.0f, 1.0f);
        EXPECT_EQ (destination.getMagnitude (0, 4), 0.0f) << "a read position outside the ring reads nothing";
    }
    EXPECT_DOUBLE_EQ (CompressorProcessor::measuresToMs (1.0, 120.0, 4.0), 2000.0);
    EXPECT_DOUBLE_EQ (CompressorProcessor::measuresToMs (0.5, 0.0, 0.0), 1000.0) << "tempo 120 and 4/4 stand in for nothing";
}

// A 9 dB peak at the signal's frequency in the detector path: what the
// detector hears (its audition) decides the reduction, the audio stays unfiltered.
TEST_F (CompressorTest, TheDetectorEqualiserShapesWhatTheDetectorHears)
{
    setCurve (comp, -25.0f, 0.5f, 0.0f);
    auto& eq = comp.detectorEQ;
    for (int b = 0; b < TesselEQAP::numBands; ++b)
        eq.getBand (b).placed = eq.getBand (b).enabled = false;
    eq.getBand (0).placed = eq.getBand (0).enabled = true;
    eq.setBandMode (0, FilterModes::peak);
    eq.bandParameter (0, 0).setPlainValue (1000.0f);
    eq.bandParameter (0, 1).setPlainValue (9.0f);

    EXPECT_NEAR (steadyGainDb (-30.0), 0.0, 0.05) << "without the equaliser the sine is below the threshold";

    comp.enableEq.setPlainValue (1.0f);
    comp.auditionDetector = true;
    const double heard = -30.0 + steadyGainDb (-30.0);
    EXPECT_GT (heard, -25.0 + 3.0);
    comp.auditionDetector = false;
    EXPECT_NEAR (steadyGainDb (-30.0), -(heard + 25.0) * 0.5, 0.1);
}

namespace
{
// The detector written out one sample at a time, as it is described: per
// channel, chunks of 16 samples into a 1 ms window, one level per chunk,
// the release under auto release taken from each chunk whose window has a
// level (and carried on, into channel 1 too), then per sample the envelope,
// its dB, the static curve and the gain. Float arithmetic in the stated
// order, so that the compressor's gains are expected to the bit.
struct DetectorLaw
{
    DetectorLaw (double sampleRate) : compressorProcessorRate ((float) sampleRate)
    {
        for (auto& window : windows)
            window.setLength ((int) (sampleRate / 1000.0));
    }

    static float curve (int mode, float x, float t, float r, float w, float lo, float hi)
    {
        if (w > 0.0f && w - 0.1f > std::abs (x - t))
        {
            const float h = juce::jlimit (0.0f, 1.0f, (x - (t - w)) / (2.0f * w));
            return ((1.0f - h) * lo + h * t) * (1.0f - h) + ((1.0f - h) * t + h * hi) * h - x;
        }
        if (mode == 0) return x > t ? (x - t) * r : 0.0f;
        if (mode == 1) return x < t ? (x - t) * r : 0.0f;
        if (mode == 2) return x < t ? (t - x) * r : 0.0f;
        if (mode == 3) return x > t ? (t - x) * r : 0.0f;
        return 0.0f;
    }

    // Gains for one block of the two main channels (after the pre-gain).
    void run (const CompressorProcessor& comp, int mode, const float* left, const float* right, int n,
              std::vector<float>& gain0, std::vector<float>& gain1)
    {
        const float k = comp.stereoLink.getPlainValueNormalised();
        std::vector<float> d[2] = { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
        for (int i = 0; i < n; ++i)
        {
            const float mid = (right[i] + left[i]) * 0.5f, side = (right[i] - left[i]) * 0.5f;
            d[0][(size_t) i] = mid - side * (1.0f - k);
            d[1][(size_t) i] = mid + side * (1.0f - k);
        }
        const float a = std::exp (-1000.0f / (comp.attack.getPlainValue() * compressorProcessorRate));
        float r = std::exp (-1000.0f / (comp.release.getPlainValue() * compressorProcessorRate));
        const float t = comp.threshold.getPlainValue(), ratio = comp.ratio.getPlainValue();
        const float w = comp.knee.getPlainValue() == 0.0f ? 0.0f : comp.knee.getPlainValue() * 24.0f;
        const float lo = (t - w) + curve (mode, t - w, t, ratio, 0.0f, 0.0f, 0.0f);
        const float hi = (t + w) + curve (mode, t + w, t, ratio, 0.0f, 0.0f, 0.0f);
        const bool peak = comp.usePeak.getValue() >= 0.5f, autoRelease = comp.autoRelease.getValue() >= 0.5f;

        for (int j = 0; j < 2; ++j)
        {
            auto& gains = j == 0 ? gain0 : gain1;
            gains.assign ((size_t) n, 0.0f);
            for (int start = 0; start < n; start += 16)
            {
                const int count = std::min (16, n - start);
                // The window takes each chunk of 16 at once (its running sum
                // carried once a chunk).
                float chunk[16];
                for (int i = start; i < start + count; ++i)
                {
                    const float x = d[j][(size_t) i];
                    const float seen = k > 0.0f ? k * std::max (std::abs (d[0][(size_t) i]), std::abs (d[1][(size_t) i])) + (1.0f - k) * x : x;
                    chunk[i - start] = juce::jlimit (-1000.0f, 1000.0f, seen);
                }
                windows[(size_t) j].pushBlockSummed (chunk, count);
                auto& window = windows[(size_t) j];
                const float level = peak ? window.getPeak() : window.getRms();
                if (autoRelease && window.getRms() > 0.0f)
                    r = std::exp (-1000.0f / (juce::jlimit (0.005f, 5000.0f, 20.0f * window.getPeak() / window.getRms()) * compressorProcessorRate));
                for (int i = start; i < start + count; ++i)
                {
                    const bool rising = mode == 0 || mode == 3, falling = mode == 1 || mode == 2;
                    const float coefficient = rising ? (level > envelope[(size_t) j] ? a : r)
                                                     : falling ? (level < envelope[(size_t) j] ? a : r) : 0.0f;
                    envelope[(size_t) j] = level + coefficient * (envelope[(size_t) j] - level);
                    const float e = envelope[(size_t) j];
                    const float db = e > 0.00001f ? 6.0205999f * VectorMath::log2 (e) : -100.0f;
                    gains[(size_t) i] = VectorMath::exp2 (-0.1660964f * curve (mode, db, t, ratio, w, lo, hi));
                }
            }
        }

        // The gain meter over channel 0, at 100 values a second while the transport plays.
        const float q = compressorProcessorRate / 100.0f;
        for (float gain : gain0)
        {
            if (++meterCounter == (int) q)
                meterCounter = 0;
            smoothedGain = gain < smoothedGain ? gain : (smoothedGain * (q - 1.0f) + gain) / q;
            if (meterCounter == 0)
                meterValues.push_back (smoothedGain > 0.0f ? juce::jlimit (-60.0f, 60.0f, std::max (-100.0f, 20.0f * std::log10 (smoothedGain)))
                                                            : -60.0f);
        }
    }

    float compressorProcessorRate;
    std::array<LevelWindow, 2> windows;
    std::array<float, 2> envelope {};
    float smoothedGain = 1.0f;
    int meterCounter = 0;
    std::vector<float> meterValues;
};

struct LawComparison
{
    int mismatches = 0, compared = 0, unity = 0;
    std::vector<float> lastGains; // channel 0's, of the last block
};

// Runs `total` samples of input (channel, index) through the compressor in
// blocks of blockSize, and the law beside it on what the frame lets through
// (a damaged sample is silence). Past the first `skip` samples (the load
// fade-in) each output sample is compared, to the bit, with that input
// times the law's gain.
template <typename Input>
LawComparison compareWithLaw (CompressorProcessor& comp, DetectorLaw& law, int mode, int blockSize, int total, int skip, Input&& input)
{
    LawComparison result;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> left, right, gain1;
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 0, n);
        left.assign ((size_t) n, 0.0f);
        right.assign ((size_t) n, 0.0f);
        for (int i = 0; i < n; ++i)
        {
            view.setSample (0, i, input (0, start + i));
            view.setSample (1, i, input (1, start + i));
            left[(size_t) i] = std::isfinite (view.getSample (0, i)) ? view.getSample (0, i) : 0.0f;
            right[(size_t) i] = std::isfinite (view.getSample (1, i)) ? view.getSample (1, i) : 0.0f;
        }
        comp.processBlock (view, midi);
        auto& gain0 = result.lastGains;
        law.run (comp, mode, left.data(), right.data(), n, gain0, gain1);
        if (start < skip)
            continue;
        for (int i = 0; i < n; ++i)
        {
            ++result.compared;
            result.unity += gain0[(size_t) i] == 1.0f ? 1 : 0;
            if (! kova::test::sameBits (view.getSample (0, i), left[(size_t) i] * gain0[(size_t) i])
                || ! kova::test::sameBits (view.getSample (1, i), right[(size_t) i] * gain1[(size_t) i]))
                ++result.mismatches;
        }
    }
    return result;
}
} // namespace

TEST (CompressorDetectorTest, EveryBlockFollowsTheDetectorLawToTheBit)
{
    // Every mode, hard and soft knees, auto release, peak detection and
    // stereo link, at 44.1, 48 and 96 kHz in blocks of 32..8192, on a signal
    // whose channels differ (the right one falls silent for a while, so auto
    // release hands its release from channel 0 to channel 1), with samples
    // beyond the detector's range and damaged (NaN, infinite) ones. The
    // transport plays, so the gain meter's values are held to the law too.
    struct Case
    {
        int mode;
        float knee, stereoLink;
        bool autoRelease, peak;
    };
    const Case cases[] = { { 0, 0.5f, 0.0f, false, false }, { 0, 0.0f, 0.0f, true, true }, { 1, 0.5f, 0.0f, true, false },
                           { 2, 1.0f, 0.0f, false, true }, { 3, 0.25f, 0.0f, false, false }, { 0, 0.5f, 50.0f, true, false } };
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (int blockSize : { 1, 31, 32, 333, 511, 512, 8192 })
            for (const auto& c : cases)
            {
                const kova::test::SharedTiming timing ((float) sampleRate);
                const PlayingTransport playing;
                CompressorProcessor comp;
                comp.prepareToPlay (sampleRate, blockSize);
                comp.setCompressorMode (c.mode);
                setCurve (comp, -20.0f, 0.6f, c.knee);
                comp.attack.setPlainValue (2.0f);
                comp.release.setPlainValue (40.0f);
                comp.autoRelease.setPlainValue (c.autoRelease ? 1.0f : 0.0f);
                comp.usePeak.setPlainValue (c.peak ? 1.0f : 0.0f);
                comp.stereoLink.setPlainValue (c.stereoLink);
                DetectorLaw law (sampleRate);

                const int total = (int) sampleRate; // one second
                auto input = [sampleRate] (int channel, int i)
                {
                    if (i == 1234)
                        return channel == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
                    if (i >= 5000 && i < 5010)
                        return 3000.0f; // beyond the detector's range
                    const float level = 0.02f + 0.5f * (float) (0.5 + 0.5 * std::sin (i * 6.0 / sampleRate));
                    const float tone = (float) std::sin (i * (channel == 0 ? 0.031 : 0.047));
                    const bool rightSilent = channel == 1 && (i / (int) (sampleRate * 0.1)) % 3 == 1;
                    return rightSilent ? 0.0f : level * tone;
                };

                // Past the processor's load fade-in, the output is the input times the gain.
                [[maybe_unused]] const auto [mismatches, compared, unity, gain0] = compareWithLaw (comp, law, c.mode, blockSize, total, total / 4, input);
                EXPECT_GT (compared, total / 2);
                std::vector<float> meter ((size_t) comp.gainQueue->getNumReady());
                comp.gainQueue->read (meter.data(), (int) meter.size());
                EXPECT_EQ (meter.size(), law.meterValues.size());
                int meterMismatches = 0;
                for (size_t i = 0; i < std::min (meter.size(), law.meterValues.size()); ++i)
                    meterMismatches += kova::test::sameBits (meter[i], law.meterValues[i]) ? 0 : 1;
                EXPECT_EQ (meterMismatches, 0) << sampleRate << " Hz, blocks of " << blockSize << ", mode " << c.mode;
                EXPECT_EQ (mismatches, 0) << sampleRate << " Hz, blocks of " << blockSize << ", mode " << c.mode << ", knee "
                                          << c.knee << (c.autoRelease ? ", auto release" : "") << (c.peak ? ", peak" : "")
                                          << ", link " << c.stereoLink;
                // The gains moved: the comparison covers compression, not unity
                // alone (a block of one sample has nothing to compare within).
                if (blockSize > 1)
                    EXPECT_NE (*std::min_element (gain0.begin(), gain0.end()), *std::max_element (gain0.begin(), gain0.end()));
            }
}

// Levels that glide, slowly, from far below to far above the threshold and
// back, past both ends of the knee and the stretches where the gain is
// exactly 1 (on the quiet side for downward compression and upward
// expansion, on the loud side for the other two modes), with hard and the
// widest knees and thresholds from the lowest up: every gain is
// the detector law's, to the bit, in blocks of 32..8192 at 44.1, 48 and
// 96 kHz; a NaN block on the way leaves nothing stuck.
TEST (CompressorDetectorTest, TheGainIsTheLawsOnBothSidesOfTheKneeAndWhereItIsExactlyOne)
{
    struct Case
    {
        int mode;
        float threshold, knee;
    };
    const Case cases[] = { { 0, -60.0f, 1.0f }, { 0, -6.0f, 0.0f }, { 3, -30.0f, 0.5f },
                           { 1, -60.0f, 0.0f }, { 2, -60.0f, 1.0f }, { 1, -20.0f, 0.5f } };
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (int blockSize : { 32, 333, 8192 })
            for (const auto& c : cases)
            {
                const kova::test::SharedTiming timing ((float) sampleRate);
                CompressorProcessor comp;
                comp.prepareToPlay (sampleRate, blockSize);
                comp.setCompressorMode (c.mode);
                setCurve (comp, c.threshold, 0.5f, c.knee);
                comp.attack.setPlainValue (0.5f);
                comp.release.setPlainValue (5.0f);
                comp.usePeak.setPlainValue (1.0f);
                DetectorLaw law (sampleRate);

                // -100 dB to +6 dB and back over two seconds, as a tone.
                const int total = (int) (2.0 * sampleRate);
                auto input = [&] (int channel, int i)
                {
                    const double phase = (double) i / total;
                    const double db = -100.0 + 106.0 * (phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase);
                    return (float) (std::pow (10.0, db / 20.0) * std::sin (i * (channel == 0 ? 0.05 : 0.07)));
                };

                [[maybe_unused]] const auto [mismatches, compared, unity, lastGains] = compareWithLaw (comp, law, c.mode, blockSize, total, total / 8, input);
                EXPECT_EQ (mismatches, 0) << sampleRate << " Hz, blocks of " << blockSize << ", mode " << c.mode
                                          << ", threshold " << c.threshold << ", knee " << c.knee;
                // Both kinds of stretch were crossed: gains of exactly 1 and others.
                EXPECT_GT (unity, compared / 50) << c.mode << " " << c.threshold;
                EXPECT_LT (unity, compared - compared / 50) << c.mode << " " << c.threshold;

                // A damaged block, then a loud one: finite gains again.
                juce::MidiBuffer midi;
                juce::AudioBuffer<float> damaged (2, 32);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 32; ++i)
                        damaged.setSample (ch, i, i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                                             : std::numeric_limits<float>::infinity());
                comp.processBlock (damaged, midi);
                juce::AudioBuffer<float> loud (2, 32);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 32; ++i)
                        loud.setSample (ch, i, 0.5f);
                comp.processBlock (loud, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 32; ++i)
                        ASSERT_TRUE (std::isfinite (loud.getSample (ch, i)));
            }
}

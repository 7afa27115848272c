/*
 * Drives the reverb with impulses, noise and silence and judges it by what comes out: when the wet
 * sound starts, how long it decays, how much of it is mixed in. Impulse tests read from the sample
 * after the impulse, which keeps the direct sound out of the measurement. Several tests compare
 * two runs that differ in one setting, down to exact samples for the pre-delay, so both runs must
 * be built and prepared alike. The static conversions of rate and damping are checked on their own
 * against formulas and odd input. Timing shared with the processor is set to the test's rate
 * before a reverb that will process sound is built.
 */
#include <gtest/gtest.h>

#include "effects/time/ReverbProcessor.h"
#include "effects/time/TimeFxTestSupport.h"
#include "framework/ModulatorTestSupport.h"
#include "framework/WaveGenMod.h"

#include <cmath>
#include <limits>

namespace
{
constexpr double reverbProcessorRate = 48000.0;
constexpr int reverbProcessorBlock = 480;

// Runs `total` samples of `source(i)` through the reverb, `channels` wide,
// and returns channel 0 of what comes out.
template <typename Source>
std::vector<float> runLeft (ReverbProcessor& reverb, int total, Source&& source, int channels = 2)
{
    // The other channels are dropped here; tests that need both call runEffect themselves.
    return kova::test::timefx::runEffect (reverb, total, reverbProcessorBlock, source, channels)[0];
}

// Where the signal first leaves silence at or after `from`; -1 when it never does.
int onset (const std::vector<float>& x, int from)
{
    // The start must not be negative, as it is turned into an unsigned index. A start past the end
    // finds nothing and gives -1.
    for (size_t i = (size_t) from; i < x.size(); ++i)
        if (std::abs (x[i]) > 1.0e-7f)
            return (int) i;
    return -1;
}

// Seconds the energy of an impulse response takes to fall by 60 dB: its
// backward-integrated energy, fitted by a line from -5 to -20 dB.
double decayTime (const std::vector<float>& response, double sampleRate)
{
    // One entry longer than the response, so the sum for the last sample can build on a zero.
    // Entry i ends up holding the energy from sample i to the end, which falls smoothly where the
    // response itself jumps about.
    std::vector<double> remaining (response.size() + 1, 0.0);
    for (size_t i = response.size(); i-- > 0;)
        remaining[i] = remaining[i + 1] + (double) response[i] * response[i];
    double sumT = 0.0, sumL = 0.0, sumTT = 0.0, sumTL = 0.0;
    int count = 0;
    for (size_t i = 0; i < response.size(); ++i)
    {
        // Level relative to the whole energy, so it starts at 0 dB. The tiny addend keeps the
        // logarithm finite once no energy remains.
        const double level = 10.0 * std::log10 (remaining[i] / remaining[0] + 1.0e-30);
        // Leaves out the first drop, which depends on how the sound starts, and the lower end,
        // where the sum falls off merely because the recording stops.
        if (level > -5.0 || level < -20.0)
            continue;
        const double t = (double) i / sampleRate;
        sumT += t;
        sumL += level;
        sumTT += t * t;
        sumTL += t * level;
        ++count;
    }
    // A line needs two points; an empty response, for one, ends here with 0.
    if (count < 2)
        return 0.0;
    // Least-squares slope in dB per second, negative for a decay. A slope of -48 gives -60 / -48 =
    // 1.25 s.
    const double slope = (count * sumTL - sumT * sumL) / (count * sumTT - sumT * sumT);
    return -60.0 / slope;
}
} // namespace

TEST (ReverbProcessorTest, AFreshReverbHasItsTableOfParameters)
{
    ReverbProcessor reverb;
    EXPECT_EQ (reverb.effectType, 10);
    EXPECT_EQ (reverb.getName(), "Reverb");
    ASSERT_EQ (reverb.getNumParams(), 17);

    const char* hostNames[] = { "Mix", "PreDelay", "Size", "Damping", "Width", "Freeze",
                                "Filter intPlugEnabled", "Filter Mix", "Filter Freq", "Filter Res", "Filter Drive",
                                "Filter Slope", "Filter Mode", "Filter LFO Freq", "Filter LFO Amp", "Filter LFO Warp",
                                "Filter LFO Phase" };
    // The position in the list and the host name are pinned together, so adding or moving a
    // parameter shows up here.
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ (reverb.getExistingParam (i)->getHostName(), hostNames[i]) << i;

    EXPECT_FLOAT_EQ (reverb.mix.getPlainValue(), 100.0f);
    // The default is a separate, normalised value: a fresh mix stands at 100 while its default
    // stays at 0.5.
    EXPECT_NEAR (reverb.mix.getDefaultValue(), 0.5f, 1.0e-6f);
    EXPECT_NEAR (reverb.preDelay.getPlainValue(), 50.0f, 1.0e-3f);
    EXPECT_NEAR (reverb.size.getPlainValue(), 50.0f, 1.0e-3f);
    EXPECT_EQ (reverb.getExistingParam (8)->getDisplayName(), "Freq");
    EXPECT_EQ (reverb.getExistingParam (9)->getDisplayName(), "Q");
    EXPECT_EQ (reverb.getExistingParam (11)->getDisplayName(), "LFO F");
    EXPECT_EQ (reverb.getExistingParam (12)->getDisplayName(), "LFO %");
    // The filter fronts share the filter's values; four moved to the reverb's LFO.
    reverb.getExistingParam (8)->setPlainValue (2500.0f);
    EXPECT_NEAR (reverb.filter.freq.getPlainValue(), 2500.0f, 0.1f);
    ASSERT_NE (reverb.getLfo(), nullptr);
    // Host name and function part here: the slot hosts know as Filter Slope holds the LFO's
    // frequency, and Filter Mode its amplitude. Comparing the value objects proves that they are
    // shared, where equal numbers could be chance.
    EXPECT_EQ (reverb.getExistingParam (11)->getValueObject(), reverb.getLfo()->getFreqParam().getValueObject());
    EXPECT_EQ (reverb.getExistingParam (12)->getValueObject(), reverb.getLfo()->getAmpParam().getValueObject());
}

TEST (ReverbProcessorTest, ThePreDelayDelaysTheWetOnsetByTheSetTime)
{
    kova::test::SharedTiming timing ((float) reverbProcessorRate);
    const int impulseAt = 9600;
    auto onsetFor = [&] (float ms)
    {
        ReverbProcessor reverb;
        reverb.preDelay.setPlainValue (ms);
        reverb.prepareToPlay (reverbProcessorRate, reverbProcessorBlock);
        // Everything after the impulse is the wet path.
        const auto out = runLeft (reverb, impulseAt + 24000, [&] (int i) { return i == impulseAt ? 1.0f : 0.0f; });
        // The search begins one sample after the impulse, so the direct sound is not taken for the
        // wet onset. If nothing follows, the result is negative and the check on the engine's
        // onset fails.
        return onset (out, impulseAt + 1) - impulseAt;
    };

    const int engineOnset = onsetFor (0.0f);
    ASSERT_GT (engineOnset, 0);
    // The engine has a delay of its own, so each onset is compared with the one at 0 ms. At 48
    // kHz, 15 ms must add 720 samples and 200 ms must add 9600.
    for (float ms : { 1.0f, 15.0f, 50.0f, 200.0f })
        EXPECT_EQ (onsetFor (ms), engineOnset + juce::roundToInt (ms * reverbProcessorRate / 1000.0)) << ms << " ms";
}

TEST (ReverbProcessorTest, MixSetsTheWetShareAndOffPassesTheInput)
{
    kova::test::SharedTiming timing ((float) reverbProcessorRate);
    juce::Random random (3);
    std::vector<float> input (24000);
    for (auto& x : input)
        x = random.nextFloat() - 0.5f;
    auto residual = [&] (float mix, bool enabled)
    {
        ReverbProcessor reverb;
        reverb.mix.setPlainValue (mix);
        reverb.enabledParam.setPlainValue (enabled ? 1.0f : 0.0f);
        reverb.prepareToPlay (reverbProcessorRate, reverbProcessorBlock);
        auto out = runLeft (reverb, (int) input.size(), [&] (int i) { return input[(size_t) i]; });
        // Subtracting the input leaves what the effect changed. That difference grows in
        // proportion to the mix, so at 20 % it must be a fifth of the difference at 100 %, sample
        // by sample.
        for (size_t i = 0; i < out.size(); ++i)
            out[i] -= input[i];
        return out;
    };

    const auto full = residual (100.0f, true);
    double energy = 0.0;
    // The first 0.1 s is left out here and below, which gives the start after preparing time to
    // settle.
    for (size_t i = 4800; i < full.size(); ++i)
        energy += (double) full[i] * full[i];
    // Without this, a silent reverb would satisfy every share below.
    ASSERT_GT (energy, 1.0);

    struct Case { float mix; bool enabled; float share; };
    // The last case keeps the mix at 100 % but switches the effect off, so a zero difference there
    // comes from the switch alone.
    for (const auto& c : { Case { 50.0f, true, 0.5f }, Case { 20.0f, true, 0.2f }, Case { 0.0f, true, 0.0f }, Case { 100.0f, false, 0.0f } })
    {
        const auto part = residual (c.mix, c.enabled);
        for (size_t i = 4800; i < part.size(); ++i)
            ASSERT_NEAR (part[i], c.share * full[i], 1.0e-5f) << "mix " << c.mix << " at " << i;
    }
}

TEST (ReverbProcessorTest, TheEngineTakesNewSettingsAtTheNextBlock)
{
    kova::test::SharedTiming timing ((float) reverbProcessorRate);
    ReverbProcessor reverb;
    reverb.prepareToPlay (reverbProcessorRate, reverbProcessorBlock);
    // One block before the knobs move gives the engine its starting settings, so the old room size
    // read below is a real one.
    runLeft (reverb, reverbProcessorBlock, [] (int) { return 0.0f; });
    reverb.size.setPlainValue (80.0f);
    reverb.damping.setPlainValue (10.0f);
    reverb.width.setPlainValue (30.0f);
    reverb.freeze.setPlainValue (1.0f);
    // Nothing reaches the engine from the thread that moved the knobs.
    EXPECT_FLOAT_EQ (reverb.getEngineParameters().roomSize, 0.5f);
    runLeft (reverb, reverbProcessorBlock, [] (int) { return 0.0f; });
    const auto& p = reverb.getEngineParameters();
    EXPECT_FLOAT_EQ (p.roomSize, 0.8f);
    // The damping the engine needs at this reverbProcessorRate for the 10 % of its tuning reverbProcessorRate.
    EXPECT_FLOAT_EQ (p.damping, ReverbProcessor::engineDampingFor (0.1f, reverbProcessorRate));
    // A step of the filter covers less time at 48 kHz than at the tuning rate, so the same loss at
    // a given frequency needs a higher damping value.
    EXPECT_GT (p.damping, 0.1f);
    EXPECT_FLOAT_EQ (p.width, 0.3f);
    EXPECT_FLOAT_EQ (p.freezeMode, 1.0f);
    EXPECT_FLOAT_EQ (p.wetLevel, 1.0f);
    EXPECT_FLOAT_EQ (p.dryLevel, 0.0f);
}

TEST (ReverbProcessorTest, FreezeHoldsTheTail)
{
    kova::test::SharedTiming timing ((float) reverbProcessorRate);
    for (float freeze : { 0.0f, 1.0f })
    {
        ReverbProcessor reverb;
        reverb.preDelay.setPlainValue (0.0f);
        reverb.prepareToPlay (reverbProcessorRate, reverbProcessorBlock);
        juce::Random random (9);
        runLeft (reverb, 24000, [&] (int) { return random.nextFloat() - 0.5f; });
        // Freeze is set only after half a second of noise, so there is a tail to hold. Both rounds
        // use the same seed and differ in this setting alone.
        reverb.freeze.setPlainValue (freeze);
        auto level = [] (const std::vector<float>& x, size_t from)
        {
            double sum = 0.0;
            for (size_t i = from; i < from + 4800; ++i)
                sum += (double) x[i] * x[i];
            return std::sqrt (sum / 4800.0);
        };
        const auto tail = runLeft (reverb, 96000, [] (int) { return 0.0f; });
        // Compares the level from 0.1 to 0.2 s into the silence with that of the last 0.1 s of two
        // seconds. Frozen, it may lose about 3 dB; otherwise it must have fallen by more than 40
        // dB.
        const double early = level (tail, 4800), late = level (tail, 96000 - 4800);
        if (freeze >= 0.5f)
            EXPECT_GT (late, 0.7 * early) << "frozen";
        else
            EXPECT_LT (late, 0.01 * early) << "decaying";
    }
}

TEST (ReverbProcessorTest, AMonoInputFeedsBothSidesOfTheEngine)
{
    // A mono processor after stereo blocks must sound like a stereo one fed
    // the same signal on both sides: nothing stale enters as the right input.
    kova::test::SharedTiming timing ((float) reverbProcessorRate);
    ReverbProcessor mono, stereo;
    for (auto* r : { &mono, &stereo })
        r->prepareToPlay (reverbProcessorRate, reverbProcessorBlock);
    juce::Random random (4);
    std::vector<float> left (9600), later (9600);
    for (size_t i = 0; i < left.size(); ++i)
    {
        // The two halves carry different noise, so a right channel left over from the first half
        // would not match the second.
        left[i] = random.nextFloat() - 0.5f;
        later[i] = random.nextFloat() - 0.5f;
    }
    for (auto* r : { &mono, &stereo })
        kova::test::timefx::runEffect (*r, 9600, reverbProcessorBlock, [&] (int i) { return left[(size_t) i]; });

    // One channel against two, both fed from the same samples. The stereo run is the reference for
    // what the engine should receive on its right side.
    const auto a = runLeft (mono, 9600, [&] (int i) { return later[(size_t) i]; }, 1);
    const auto b = runLeft (stereo, 9600, [&] (int i) { return later[(size_t) i]; }, 2);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR (a[i], b[i], 1.0e-6f) << i;
}

TEST (ReverbProcessorTest, TheReportedTailCoversTheDecayAtEverySizeAndRate)
{
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        kova::test::SharedTiming timing ((float) sampleRate);
        for (float size : { 0.0f, 50.0f, 90.0f })
        {
            ReverbProcessor reverb;
            reverb.size.setPlainValue (size);
            reverb.prepareToPlay (sampleRate, 4096);
            const double tail = reverb.getTailLengthSeconds();
            // Runs 9600 samples past the reported tail, so there is output left to examine after
            // it.
            const int total = (int) std::ceil (tail * sampleRate) + 9600;
            // Loud enough (+40 dB) that 100 dB down is still well above the
            // engine's own arithmetic floor, where a residue may hang on.
            const auto out = kova::test::timefx::runEffect (reverb, total, 4096, [] (int i) { return i == 0 ? 100.0f : 0.0f; })[0];
            float peak = 0.0f, end = 0.0f;
            // Sample 0 is skipped because the impulse itself may pass straight through and would
            // raise the peak.
            for (size_t i = 1; i < out.size(); ++i)
            {
                peak = std::max (peak, std::abs (out[i]));
                if (i >= (size_t) (tail * sampleRate))
                    end = std::max (end, std::abs (out[i]));
            }
            ASSERT_GT (peak, 0.1f) << size;
            // The factor 1.0e-5 is 100 dB below the peak, so the reported tail has to reach much
            // further than the usual 60 dB decay time.
            EXPECT_LT (end, 1.0e-5f * peak) << "size " << size << " at " << sampleRate << " Hz, tail " << tail;
        }
    }
    // A frozen reverb never dies away, so its tail must be reported as infinite.
    ReverbProcessor frozen;
    frozen.freeze.setPlainValue (1.0f);
    EXPECT_TRUE (std::isinf (frozen.getTailLengthSeconds()));
}

// The decay time of a setting, at every reverbProcessorRate and host reverbProcessorBlock size: the same
// seconds as at the reverbProcessorRate the engine is tuned for, within 3 % (the comb
// lengths round to whole samples at each reverbProcessorRate, which moves the fit a little).
class ReverbDecayAtEveryRate : public ::testing::TestWithParam<int> {};

TEST_P (ReverbDecayAtEveryRate, TheSameSettingDecaysForTheSameTime)
{
    const int blockSize = GetParam();
    // Size, damping, and the decay of the setting at the engine's tuning reverbProcessorRate
    // (about 1.3 s at 50 %, 4.4 s at 90 %; the damping shortens it a little).
    const struct { float size, damping; double seconds; } settings[] = {
        { 50.0f, 50.0f, 1.28 }, { 90.0f, 50.0f, 4.40 }, { 90.0f, 100.0f, 4.19 },
    };
    for (const auto& setting : settings)
    {
        double reference = 0.0;
        // The rate of 44100 has to come first: its decay time is the reference the later rates are
        // divided by.
        for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
        {
            kova::test::SharedTiming timing ((float) sampleRate);
            ReverbProcessor reverb;
            reverb.size.setPlainValue (setting.size);
            reverb.damping.setPlainValue (setting.damping);
            reverb.preDelay.setPlainValue (0.0f);
            reverb.prepareToPlay (sampleRate, blockSize);
            // The fit needs the decay down to -20 dB, a third of the 60 dB time: about 0.43 s at
            // 50 % and 1.47 s at 90 %. The recording runs well past that, so cutting it off hardly
            // bends the fitted part.
            const double seconds = setting.size < 60.0f ? 1.5 : 2.5;
            const auto out = kova::test::timefx::runEffect (reverb, (int) (seconds * sampleRate), blockSize,
                                                            [] (int i) { return i == 0 ? 1.0f : 0.0f; })[0];
            // Drops the sample of the impulse, whose direct sound could outweigh the tail's energy
            // and shift every level.
            const double t60 = decayTime ({ out.begin() + 1, out.end() }, sampleRate);
            if (sampleRate == 44100.0)
                reference = t60;
            else
                EXPECT_NEAR (t60 / reference, 1.0, 0.03) << "size " << setting.size << ", damping " << setting.damping << " at "
                                                         << sampleRate << " Hz: " << t60 << " s against " << reference << " s";
        }
        // Rates that agree with each other could still all be wrong, so the reference is also held
        // to known seconds, within 5 %.
        EXPECT_NEAR (reference, setting.seconds, 0.05 * setting.seconds) << "size " << setting.size << ", damping " << setting.damping;
    }
}

INSTANTIATE_TEST_SUITE_P (Blocks, ReverbDecayAtEveryRate, ::testing::Values (32, 64, 512, 4096));

TEST (ReverbProcessorTest, TheEngineRunsAtThePreparedRateAndARateOfNonsenseGivesItsOwn)
{
    // Ordinary rates must come back exactly, without being rounded to a nearby one.
    for (const double sampleRate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        EXPECT_EQ (ReverbProcessor::engineRateFor (sampleRate), sampleRate);
    // Values that are no rate at all, infinity included, fall back to 44100, while positive finite
    // ones are held to the nearest limit.
    const struct { double given, used; } odd[] = {
        { std::numeric_limits<double>::quiet_NaN(), 44100.0 }, { std::numeric_limits<double>::infinity(), 44100.0 },
        { 0.0, 44100.0 }, { -48000.0, 44100.0 }, { 1.0, ReverbProcessor::lowestEngineRate },
        { 1.0e12, ReverbProcessor::highestEngineRate },
    };
    for (const auto& c : odd)
        EXPECT_EQ (ReverbProcessor::engineRateFor (c.given), c.used) << c.given;
}

TEST (ReverbProcessorTest, TheEngineDampingTakesOffAsMuchOfEachFrequencyAtEveryRate)
{
    // Loss per pass of the engine's one-pole damping (pole 0.4 x the setting) at f Hz.
    auto lossDb = [] (float engineDamping, double f, double sampleRate)
    {
        // Gain of a one-pole low-pass scaled to pass 0 Hz unchanged, so the result is zero or
        // negative. A damping of 0.5 gives a pole of 0.2, which at 5 kHz and 44.1 kHz takes off
        // about 0.61 dB.
        const double p = 0.4 * engineDamping;
        const double w = juce::MathConstants<double>::twoPi * f / sampleRate;
        return 10.0 * std::log10 ((1.0 - p) * (1.0 - p) / (1.0 - 2.0 * p * std::cos (w) + p * p));
    };
    for (const float damping : { 0.0f, 0.1f, 0.5f, 1.0f })
    {
        // At the tuning rate the conversion must change nothing.
        EXPECT_NEAR (ReverbProcessor::engineDampingFor (damping, 44100.0), damping, 1.0e-6f);
        for (const double sampleRate : { 48000.0, 96000.0, 192000.0 })
        {
            const float engine = ReverbProcessor::engineDampingFor (damping, sampleRate);
            // The engine's value may exceed 1, but the pole made from it must stay below 1 or the
            // filter would no longer decay.
            ASSERT_TRUE (std::isfinite (engine) && engine >= 0.0f && 0.4f * engine < 1.0f) << engine;
            for (const double f : { 1000.0, 5000.0 })
                EXPECT_NEAR (lossDb (engine, f, sampleRate), lossDb (damping, f, 44100.0), 0.1)
                    << "damping " << damping << " at " << sampleRate << " Hz, " << f << " Hz";
        }
    }
    // An unusable rate is treated like the tuning rate, so the damping comes through unchanged; a
    // damping that is not a number becomes 0.
    for (const double sampleRate : { std::numeric_limits<double>::quiet_NaN(), 0.0, -1.0 })
        EXPECT_NEAR (ReverbProcessor::engineDampingFor (0.5f, sampleRate), 0.5f, 1.0e-6f) << sampleRate;
    EXPECT_NEAR (ReverbProcessor::engineDampingFor (std::numeric_limits<float>::quiet_NaN(), 48000.0), 0.0f, 1.0e-6f);
}

// The nested filter takes its short path on blocks without MIDI: what comes
// out has the bits of its full frame (which a block with MIDI takes).
TEST (ReverbProcessorTest, TheFiltersShortPathSoundsAsItsFullFrame)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 32, 333, 512, 8192 })
        {
            float peak = 0.0f;
            // Runs at least four blocks and at least 0.3 s: blocks of 8192 give 32768 samples,
            // while blocks of 32 at 44.1 kHz give 13230. That leaves sound to compare after the 5
            // ms pre-delay.
            const auto difference = kova::test::timefx::firstDifferenceWithAndWithoutMidi<ReverbProcessor> (
                rate, block, juce::jmax (4 * block, (int) (rate * 0.3)), [] (ReverbProcessor& reverb)
                {
                    reverb.mix.setPlainValue (100.0f);
                    reverb.preDelay.setPlainValue (5.0f);
                }, peak);
            EXPECT_EQ (difference, "") << rate << " Hz, " << block;
            EXPECT_GT (peak, 0.01f) << rate << " Hz, " << block << ": the comparison is of sound, not silence";
        }
}

// The pre-delay moves the whole wet path by its length and changes nothing
// else: after an impulse every output sample, in both channels, is the
// 0 ms output from that many samples before, at every rate and block size,
// also for pre-delays shorter than a block and reads across the ring's end.
TEST (ReverbProcessorTest, ThePreDelayShiftsTheWetPathSampleForSample)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 32, 333, 8192 })
        {
            kova::test::SharedTiming timing ((float) rate);
            // The impulse comes once the frame's fade-in after preparing is over.
            const int impulseAt = (int) (rate * 0.5), total = impulseAt + (int) (rate * 0.8);
            auto run = [&] (float ms, int& shift)
            {
                ReverbProcessor reverb;
                reverb.mix.setPlainValue (100.0f);
                reverb.preDelay.setPlainValue (ms);
                reverb.prepareToPlay (rate, block);
                // Taken from the value the parameter holds, not from the one asked for, as storing
                // it may round it. A part of a sample counts as a whole one: 0.5 ms at 44.1 kHz is
                // 22.05 samples and shifts by 23.
                shift = (int) std::ceil (rate / 1000.0 * reverb.preDelay.getPlainValue());
                return kova::test::timefx::runEffect (reverb, total, block,
                                                     [&] (int i) { return i == impulseAt ? 0.5f : 0.0f; });
            };
            int noShift = 0;
            const auto direct = run (0.0f, noShift);
            // The direct run is the reference for all the others, so it must have no shift of its
            // own.
            ASSERT_EQ (noShift, 0);
            for (const float ms : { 0.5f, 5.0f, 30.0f, 200.0f })
            {
                int shift = 0;
                const auto delayed = run (ms, shift);
                SCOPED_TRACE (juce::String (rate) + " Hz, block " + juce::String (block) + ", " + juce::String (ms) + " ms");
                ASSERT_GT (shift, 0);
                int differences = 0, firstDifference = -1;
                float peak = 0.0f;
                // Starting this late keeps the index into the direct run behind its impulse, so
                // only wet samples are compared. At 200 ms and 96 kHz the shift is 19200 samples,
                // which still leaves 0.6 s to compare.
                for (int c = 0; c < 2; ++c)
                    for (int i = impulseAt + 1 + shift; i < total; ++i)
                    {
                        const float is = delayed[(size_t) c][(size_t) i], was = direct[(size_t) c][(size_t) (i - shift)];
                        peak = std::max (peak, std::abs (is));
                        // Exact comparison, as a shift by whole samples should leave the values
                        // alone. Counting the differences gives one message with the first
                        // position instead of one for each sample.
                        if (is != was && differences++ == 0)
                            firstDifference = i;
                    }
                EXPECT_EQ (differences, 0) << "first at " << firstDifference;
                EXPECT_GT (peak, 0.001f) << "the comparison is of sound, not silence";
            }
        }
}

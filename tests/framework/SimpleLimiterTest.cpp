#include <gtest/gtest.h>

#include "framework/SimpleLimiter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
juce::AudioBuffer<float> simpleLimiterSine (float amplitude, int numSamples, int numChannels = 2)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, amplitude * std::sin (juce::MathConstants<float>::twoPi * 441.0f * (float) i / 44100.0f));
    return buffer;
}

float peakOfTail (const juce::AudioBuffer<float>& buffer, int tailLength)
{
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = std::max (peak, buffer.getMagnitude (c, buffer.getNumSamples() - tailLength, tailLength));
    return peak;
}

// The main processor's output limiter settings.
struct OutputLimiter : SimpleLimiter
{
    OutputLimiter()
    {
        setThreshold (0.0f);
        setAttack (44.1f);
        setRelease (4410.0f);
    }
};
// The limiter's law, one sample at a time, as it was first written.
struct Law
{
    juce::LinearSmoothedValue<float> smoother;
    float gain = 1.0f, heldPeak = -100.0f, threshold = 0.0f;
    bool attacking = true;
    int holdCounter = 0, hold = 22, attackSteps = 44, releaseSteps = 4410;

    Law() { smoother.setCurrentAndTargetValue (0.0f); }

    float next (float left, float right)
    {
        const float peak = std::max ({ 0.0f, std::abs (left), std::abs (right) });
        const float level = peak > 1.0e-7f ? 20.0f * std::log10 (peak) : -100.0f;
        ++holdCounter;
        if (level > heldPeak || holdCounter >= hold)
        {
            heldPeak = level;
            holdCounter = 0;
        }
        const float target = heldPeak > threshold ? std::pow (10.0f, (threshold - heldPeak) / 20.0f) : 1.0f;
        auto restartAt = [this] (float value, int steps)
        {
            smoother.setCurrentAndTargetValue (value);
            smoother.reset (steps);
        };
        if (target < gain && ! attacking)
        {
            attacking = true;
            restartAt (gain, attackSteps);
        }
        else if (target >= gain && attacking)
        {
            attacking = false;
            restartAt (gain, releaseSteps);
        }
        smoother.setTargetValue (target);
        return gain = smoother.getNextValue();
    }
};

// The left and right signals through the limiter in blocks and through the
// law sample by sample: how many left outputs differ (NaN matching NaN),
// the first that does, and the law's lowest gain.
struct LawRun
{
    int mismatches = 0, firstMismatch = -1;
    float lowestGain = 1.0f;
};

LawRun runAgainstLaw (SimpleLimiter& limiter, Law& law, const std::vector<float>& left, const std::vector<float>& right, int blockSize)
{
    LawRun run;
    const int length = (int) left.size();
    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min (blockSize, length - start);
        juce::AudioBuffer<float> block (2, n);
        for (int i = 0; i < n; ++i)
        {
            block.setSample (0, i, left[(size_t) (start + i)]);
            block.setSample (1, i, right[(size_t) (start + i)]);
        }
        limiter.process (block);
        for (int i = 0; i < n; ++i)
        {
            const float g = law.next (left[(size_t) (start + i)], right[(size_t) (start + i)]);
            run.lowestGain = std::min (run.lowestGain, g);
            const float expected = left[(size_t) (start + i)] * g, got = block.getSample (0, i);
            if (! (got == expected || (std::isnan (got) && std::isnan (expected))))
            {
                if (run.mismatches == 0)
                    run.firstMismatch = start + i;
                ++run.mismatches;
            }
        }
    }
    return run;
}
struct LimiterSettings
{
    float thresholdDb;
    double attackSeconds, releaseSeconds;
};

// A limiter with these settings at this rate and the law with the same,
// run side by side: every output and the final gain must match.
LawRun expectTheLaw (const std::vector<float>& left, const std::vector<float>& right, int blockSize, double rate,
                     LimiterSettings settings)
{
    SimpleLimiter limiter;
    limiter.setThreshold (settings.thresholdDb);
    limiter.setAttack ((float) (rate * settings.attackSeconds));
    limiter.setRelease ((float) (rate * settings.releaseSeconds));
    Law law;
    law.threshold = settings.thresholdDb;
    law.hold = limiter.getHoldLength();
    law.attackSteps = (int) limiter.getAttack();
    law.releaseSteps = (int) limiter.getRelease();

    const auto run = runAgainstLaw (limiter, law, left, right, blockSize);
    EXPECT_EQ (run.mismatches, 0) << rate << " Hz, blocks of " << blockSize << ", first at sample " << run.firstMismatch;
    EXPECT_EQ (limiter.getGain(), law.gain) << rate << " Hz, blocks of " << blockSize;
    return run;
}
} // namespace

TEST (SimpleLimiter, SteadySixDecibelsOverSettlesAtHalfGain)
{
    OutputLimiter limiter;
    auto buffer = simpleLimiterSine (2.0f, 44100);
    limiter.process (buffer);
    EXPECT_NEAR (limiter.getGain(), 0.5f, 0.01f);
    EXPECT_NEAR (peakOfTail (buffer, 4410), 1.0f, 0.02f);
}

TEST (SimpleLimiter, FullScaleAtZeroThresholdPassesUnchanged)
{
    OutputLimiter limiter;
    auto buffer = simpleLimiterSine (1.0f, 8820);
    const auto original = simpleLimiterSine (1.0f, 8820);
    limiter.process (buffer);
    EXPECT_FLOAT_EQ (limiter.getGain(), 1.0f);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        ASSERT_FLOAT_EQ (buffer.getSample (0, i), original.getSample (0, i));
}

TEST (SimpleLimiter, RecoversAfterAPeakOverTheRelease)
{
    OutputLimiter limiter;
    juce::AudioBuffer<float> buffer (1, 10000);
    buffer.clear();
    buffer.setSample (0, 0, 4.0f);                 // one +12 dB spike
    limiter.process (buffer);
    EXPECT_FLOAT_EQ (limiter.getGain(), 1.0f) << "back to unity once the hold and release have passed";

    juce::AudioBuffer<float> spike (1, 64);
    spike.clear();
    for (int i = 0; i < 64; ++i)
        spike.setSample (0, i, 4.0f);
    limiter.process (spike);
    EXPECT_NEAR (limiter.getGain(), 0.25f, 1e-3f) << "pulled down within the attack of 44 samples";
}

TEST (SimpleLimiter, BurstAboveTheThresholdComesOutAtItAfterTheAttack)
{
    // No look-ahead: the first crests of a +12 dB burst pass partly, the
    // rest sits at the 0 dB threshold.
    OutputLimiter limiter;
    auto buffer = simpleLimiterSine (4.0f, 8820);
    limiter.process (buffer);
    EXPECT_GT (buffer.getMagnitude (0, 0, 100), 1.2f) << "the first crest is only partly reduced";
    const float settled = buffer.getMagnitude (0, 441, 8820 - 441);
    EXPECT_LE (settled, 1.02f);
    EXPECT_GT (settled, 0.98f) << "limited to the threshold, not below it";
    EXPECT_NEAR (limiter.getGain(), 0.25f, 0.005f);
}

TEST (SimpleLimiter, GainReturnsAlongAReleaseRampAfterTheHold)
{
    // A steady +6 dB level holds the gain at 0.5; after it stops, the held
    // peak lasts at most 22 samples, then the gain rises linearly to 1 over
    // 4410 samples.
    OutputLimiter limiter;
    juce::AudioBuffer<float> loud (1, 4410);
    juce::FloatVectorOperations::fill (loud.getWritePointer (0), 2.0f, 4410);
    limiter.process (loud);
    ASSERT_NEAR (limiter.getGain(), 0.5f, 1e-4f);

    auto gainAfterSilence = [&limiter] (int samples)
    {
        juce::AudioBuffer<float> silence (1, samples);
        silence.clear();
        limiter.process (silence);
        return limiter.getGain();
    };
    const float quarter = gainAfterSilence (22 + 1102);
    EXPECT_GE (quarter, 0.5f + 0.5f * 1102.0f / 4410.0f - 1e-3f);
    EXPECT_LE (quarter, 0.5f + 0.5f * 1124.0f / 4410.0f + 1e-3f);
    const float half = gainAfterSilence (1103);
    EXPECT_NEAR (half - quarter, 0.5f * 1103.0f / 4410.0f, 1e-3f) << "linear in time";
    EXPECT_LT (gainAfterSilence (2160), 1.0f) << "still ramping just before the release ends";
    EXPECT_FLOAT_EQ (gainAfterSilence (45), 1.0f);

    // Back at unity, a level under the threshold passes untouched.
    auto quiet = simpleLimiterSine (0.7f, 4410);
    const auto original = simpleLimiterSine (0.7f, 4410);
    limiter.process (quiet);
    for (int i = 0; i < 4410; ++i)
        ASSERT_FLOAT_EQ (quiet.getSample (0, i), original.getSample (0, i));
}

TEST (SimpleLimiter, DisabledLeavesTheBlockAlone)
{
    OutputLimiter limiter;
    limiter.setEnabled (false);
    auto buffer = simpleLimiterSine (3.0f, 1000);
    limiter.process (buffer);
    EXPECT_FLOAT_EQ (buffer.getMagnitude (0, 1000), 3.0f);
}

TEST (SimpleLimiter, AttackSetsTheHoldToHalfOfIt)
{
    SimpleLimiter limiter;
    EXPECT_EQ (limiter.getHoldLength(), 50);
    limiter.setAttack (44.1f);
    EXPECT_EQ (limiter.getHoldLength(), 22);
}

TEST (SimpleLimiter, StateKeysRoundTripAndDefault)
{
    SimpleLimiter defaults;
    defaults.setAttack (10.0f);
    defaults.readState (juce::ValueTree ("Processor"));
    EXPECT_TRUE (defaults.isEnabled());
    EXPECT_EQ (defaults.getThreshold(), -6.0f);
    EXPECT_EQ (defaults.getAttack(), 250.0f);
    EXPECT_EQ (defaults.getRelease(), 10000.0f);
    EXPECT_EQ (defaults.getHoldLength(), 5) << "reading the attack leaves the hold alone";

    SimpleLimiter source;
    source.setEnabled (false);
    source.setThreshold (-3.5f);
    source.setAttack (12.0f);
    source.setRelease (777.0f);
    juce::ValueTree tree ("Processor");
    source.writeState (tree);
    EXPECT_EQ ((bool) tree["useLimiter"], false);

    SimpleLimiter restored;
    restored.readState (tree);
    EXPECT_FALSE (restored.isEnabled());
    EXPECT_EQ (restored.getThreshold(), -3.5f);
    EXPECT_EQ (restored.getAttack(), 12.0f);
    EXPECT_EQ (restored.getRelease(), 777.0f);
}

// Quiet stretches skip the per-sample law once the limiter is at rest; the
// result must be the law's own, sample for sample: bursts over the
// threshold, quiet gaps shorter and longer than the release, a gap of tiny
// (below the level floor) and non-finite samples, at several block sizes.
TEST (SimpleLimiter, QuietBlocksAtRestFollowThePerSampleLaw)
{
    std::vector<float> signal;
    auto burst = [&signal] (int n, float amplitude)
    {
        for (int i = 0; i < n; ++i)
            signal.push_back (amplitude * std::sin ((float) i * 0.07f));
    };
    auto quiet = [&signal] (int n, float value) { signal.insert (signal.end(), (size_t) n, value); };
    burst (3000, 1.6f);
    quiet (2000, 0.0f);   // shorter than the release
    burst (1000, 2.0f);
    quiet (20000, 0.0f);  // long enough to come to rest
    quiet (3000, 5.0e-8f);
    signal.push_back (std::numeric_limits<float>::quiet_NaN());
    quiet (3000, -0.0f);
    burst (2000, 1.3f);
    quiet (9000, 0.0f);
    // Below the threshold, with gaps shorter and longer than the hold.
    burst (500, 0.9f);
    quiet (15, 0.0f);
    burst (300, 0.8f);
    quiet (41, 0.0f);
    burst (700, 1.4f);
    quiet (5000, 0.0f);

    std::vector<float> right;
    for (float x : signal)
        right.push_back (-0.5f * x);
    for (int blockSize : { 1, 7, 37, 64, 512, 4096, 8192 })
    {
        OutputLimiter limiter;
        Law law;
        const auto run = runAgainstLaw (limiter, law, signal, right, blockSize);
        EXPECT_EQ (run.mismatches, 0) << "block size " << blockSize << ", first at sample " << run.firstMismatch;
        EXPECT_EQ (limiter.getGain(), law.gain) << blockSize;
    }
}

TEST (SimpleLimiter, EveryBlockFollowsThePerSampleLaw)
{
    // Noise whose level wanders above and below the threshold (so the held
    // level rises, holds and falls all the time), with non-finite, huge and
    // denormal samples, at the settings a 44.1, 48 and 96 kHz main processor
    // uses, in blocks of 32..8192: the output is the law's to the bit.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        std::vector<float> signal;
        juce::Random random (7);
        for (int i = 0; i < 30000; ++i)
        {
            const float level = 0.2f + 1.8f * (0.5f + 0.5f * std::sin ((float) i * 0.0011f));
            signal.push_back (level * (random.nextFloat() - 0.5f) * 2.0f);
        }
        signal[1000] = std::numeric_limits<float>::infinity();
        signal[1001] = std::numeric_limits<float>::quiet_NaN();
        signal[9000] = 3.0e38f;
        for (int i = 12000; i < 12500; ++i)
            signal[(size_t) i] = 1.0e-39f;
        std::vector<float> right;
        for (size_t i = 0; i < signal.size(); ++i)
            right.push_back (0.7f * signal[signal.size() - 1 - i]);

        for (int blockSize : { 32, 333, 512, 8192 })
        {
            const auto run = expectTheLaw (signal, right, blockSize, rate, { -3.0f, 0.001, 0.1 });
            // The loud stretches are limited: the comparison covers gain changes.
            EXPECT_LT (run.lowestGain, 0.8f);
        }
    }
}

TEST (SimpleLimiter, NoiseBelowTheThresholdFollowsThePerSampleLaw)
{
    // At rest the samples between possible rises of the held level only
    // count: noise below the threshold (the held level rises and is let go
    // every hold), with quiet gaps, a sample just over a fresh peak, a NaN
    // and an infinity that pulls the gain down for its hold, at the settings of 44.1, 48
    // and 96 kHz and odd and even block sizes: the law's output to the bit.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        std::vector<float> left, right;
        juce::Random random (11);
        for (int i = 0; i < 20000; ++i)
        {
            const float level = (i / 3000) % 2 == 0 ? 0.4f : 1.0e-3f;
            left.push_back (level * (random.nextFloat() - 0.5f) * 2.0f);
            right.push_back (level * (random.nextFloat() - 0.5f) * 2.0f);
        }
        left[700] = 0.45f;
        left[701] = 0.45f * 1.0005f;   // over the noise, within the margin of the peak before
        std::fill (left.begin() + 4000, left.begin() + 4100, 0.0f);
        std::fill (right.begin() + 4000, right.begin() + 4100, 5.0e-8f);
        left[9000] = std::numeric_limits<float>::quiet_NaN();
        right[15000] = std::numeric_limits<float>::infinity();

        for (int blockSize : { 32, 77, 512, 1023, 8192 })
        {
            const auto run = expectTheLaw (left, right, blockSize, rate, { -6.0f, 0.002, 0.05 });
            EXPECT_LT (run.lowestGain, 0.6f) << "the infinity pulls the gain down over its hold";
        }
    }
}

TEST (SimpleLimiter, BlocksJustBelowTheThresholdAtRestFollowThePerSampleLaw)
{
    // Whole blocks whose peaks stay just under the threshold (so the held
    // level would sit just below it, for holds that end anywhere), then
    // single peaks just over it at every offset into a hold, a NaN and
    // denormals among them: the law's output to the bit, whichever blocks
    // the limiter takes at once.
    std::vector<float> left, right;
    juce::Random random (19);
    const float threshold = std::pow (10.0f, -6.0f / 20.0f);
    for (int i = 0; i < 40000; ++i)
    {
        const float level = (i / 900) % 3 == 0 ? 0.998f * threshold : ((i / 900) % 3 == 1 ? 0.3f : 0.9f * threshold);
        left.push_back (level * (2.0f * random.nextFloat() - 1.0f));
        right.push_back (level * (2.0f * random.nextFloat() - 1.0f));
        // Peaks far enough apart for the gain to come back to rest between them.
        if (i % 4999 == 3000 + (i / 4999) * 13)
            left.back() = (i / 4999) % 2 == 0 ? 1.002f * threshold : -1.2f * threshold;
    }
    left[5000] = std::numeric_limits<float>::quiet_NaN();
    std::fill (right.begin() + 7000, right.begin() + 7300, 1.0e-39f);
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int blockSize : { 32, 100, 511, 8192 })
        {
            const auto run = expectTheLaw (left, right, blockSize, rate, { -6.0f, 0.002, 0.02 });
            EXPECT_LT (run.lowestGain, 0.95f) << "the peaks over the threshold are limited";
        }
}

TEST (SimpleLimiter, PeaksWithinATenthOfAPercentOfTheHeldOneFollowThePerSampleLaw)
{
    // Over the threshold, every peak within a tenth of a percent of the one
    // held (a little above, level, a little below, then clearly above and
    // below): whether each raises the held level decides the gain's target
    // and when the hold ends, and must be the law's, to the bit.
    std::vector<float> left, right;
    juce::Random random (3);
    float base = 1.5f;
    for (int i = 0; i < 40000; ++i)
    {
        if (i % 5000 == 0)
            base *= (i / 5000) % 2 == 0 ? 1.01f : 0.98f;
        const float factor = 1.0f + 0.001f * (2.0f * random.nextFloat() - 1.0f);
        left.push_back ((i % 2 == 0 ? 1.0f : -1.0f) * base * factor);
        right.push_back (0.5f * left.back());
    }
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int blockSize : { 32, 301, 8192 })
        {
            const auto run = expectTheLaw (left, right, blockSize, rate, { -3.0f, 0.002, 0.05 });
            EXPECT_LT (run.lowestGain, 0.5f);
        }
}

TEST (SimpleLimiter, AnInfinitePeakPullsTheGainDownWhateverTheThreshold)
{
    // A threshold beyond any finite level (+800 dB) is still below an
    // infinite peak: the gain follows the law down to nothing for the hold.
    std::vector<float> left (2000, 0.25f), right (2000, -0.25f);
    left[500] = std::numeric_limits<float>::infinity();
    for (int blockSize : { 32, 2000 })
    {
        const auto run = expectTheLaw (left, right, blockSize, 48000.0, { 800.0f, 0.002, 0.05 });
        EXPECT_LT (run.lowestGain, 0.5f);
    }
}

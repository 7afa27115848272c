#include <gtest/gtest.h>

#include "effects/dynamics/CompressorProcessor.h"
#include "effects/dynamics/CompressorTestSupport.h"
#include "framework/ModulatorTestSupport.h"
#include "support/SameBits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// The compressor's level meters (the raw and the dB queues of its input and
// output) against the plain per-sample form: every sample's mean channel
// magnitude goes into a 1 ms window; at every period-th sample the window's
// RMS (or peak) is read. The period counts samples from the preparation on.
namespace
{
using kova::test::compressor::PlayingTransport;

std::vector<float> drain (LockFreeQueue& queue)
{
    std::vector<float> values ((size_t) queue.getNumReady());
    queue.read (values.data(), (int) values.size());
    return values;
}

float meterDecibels (float linear)
{
    return linear > 0.0f ? juce::jlimit (-60.0f, 20.0f, juce::jmax (-100.0f, 20.0f * std::log10 (linear))) : -60.0f;
}

// The window over the last `length` magnitudes before and at index end.
void windowLevels (const std::vector<float>& magnitudes, int end, int length, float& rms, float& peak)
{
    double sum = 0.0;
    peak = 0.0f;
    for (int k = end - length + 1; k <= end; ++k)
    {
        const float x = k >= 0 ? magnitudes[(size_t) k] : 0.0f;
        sum += (double) x * (double) x;
        peak = x > peak ? x : peak;
    }
    rms = (float) std::sqrt (sum / (double) length);
}

struct MeterCase
{
    int mode;
    float threshold, ratio, attack, release, knee;
    bool autoRelease, peak, midSide;
    float stereoLink, historyRate;
};
} // namespace

TEST (CompressorMeterTest, TheLevelMetersAreThePlainWindowsOfTheInputAndTheOutput)
{
    // Extreme thresholds, ratios and times, both detectors, mid/side, and
    // history rates from far apart reads to reads closer than a window.
    const MeterCase cases[] = {
        { 0, -60.0f, 1.0f, 0.01f, 0.1f, 0.0f, false, false, false, 0.0f, 100.0f },
        { 0, 0.0f, 0.1f, 400.0f, 5000.0f, 1.0f, false, true, false, 100.0f, 2000.0f },
        { 1, -30.0f, 0.5f, 2.0f, 40.0f, 0.5f, true, false, false, 30.0f, 20.0f },
        { 2, -20.0f, 0.8f, 0.5f, 5.0f, 0.25f, false, true, true, 0.0f, 350.0f },
        { 3, -40.0f, 0.3f, 10.0f, 200.0f, 0.0f, true, false, true, 0.0f, 1000.0f },
    };
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (int blockSize : { 1, 31, 32, 511, 8192 })
            for (const auto& c : cases)
            {
                const kova::test::SharedTiming timing ((float) sampleRate);
                const PlayingTransport playing;
                CompressorProcessor comp;
                comp.prepareToPlay (sampleRate, blockSize);
                comp.setCompressorMode (c.mode);
                comp.threshold.setPlainValue (c.threshold);
                comp.ratio.setPlainValue (c.ratio);
                comp.attack.setPlainValue (c.attack);
                comp.release.setPlainValue (c.release);
                comp.knee.setPlainValue (c.knee);
                comp.autoRelease.setPlainValue (c.autoRelease ? 1.0f : 0.0f);
                comp.usePeak.setPlainValue (c.peak ? 1.0f : 0.0f);
                comp.stereoLink.setPlainValue (c.stereoLink);
                comp.useMidSideMode = c.midSide;
                comp.sideCompBy = CompressorProcessor::sideDetector;
                comp.historyRateHz = c.historyRate;

                // Three quarters of a second: a tone whose level swells, its channels apart,
                // with damaged samples (NaN, infinite, beyond any signal) early on.
                const int total = (int) (sampleRate * 0.75);
                const auto input = [sampleRate] (int channel, int i)
                {
                    if (i == 700)
                        return channel == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
                    if (i == 701)
                        return -std::numeric_limits<float>::infinity();
                    const float level = 0.01f + 0.6f * (float) (0.5 + 0.5 * std::sin (i * 9.0 / sampleRate));
                    return level * (float) std::sin (i * (channel == 0 ? 0.021 : 0.033));
                };

                std::vector<float> inputs, outputs;
                juce::AudioBuffer<float> buffer (2, blockSize);
                juce::MidiBuffer midi;
                for (int start = 0; start < total; start += blockSize)
                {
                    const int n = std::min (blockSize, total - start);
                    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, 0, n);
                    for (int i = 0; i < n; ++i)
                    {
                        const float left = input (0, start + i), right = input (1, start + i);
                        view.setSample (0, i, left);
                        view.setSample (1, i, right);
                        // What the frame lets through: a damaged sample is silence.
                        inputs.push_back ((std::abs (std::isfinite (left) ? left : 0.0f) + std::abs (std::isfinite (right) ? right : 0.0f)) * 0.5f);
                    }
                    comp.processBlock (view, midi);
                    for (int i = 0; i < n; ++i)
                    {
                        ASSERT_TRUE (std::isfinite (view.getSample (0, i)) && std::isfinite (view.getSample (1, i)));
                        outputs.push_back ((std::abs (view.getSample (0, i)) + std::abs (view.getSample (1, i))) * 0.5f);
                    }
                }

                const auto rawIn = drain (*comp.rawInputQueue), rawOut = drain (*comp.rawOutputQueue);
                const auto dbIn = drain (*comp.inputLevelQueue), dbOut = drain (*comp.outputLevelQueue);
                const int period = std::max (1, (int) (sampleRate / c.historyRate));
                const int length = (int) (sampleRate / 1000.0);
                const int reads = (total + period - 1) / period;
                const auto where = ::testing::Message() << sampleRate << " Hz, blocks of " << blockSize << ", mode " << c.mode
                                                        << ", history " << c.historyRate << " Hz";
                ASSERT_EQ ((int) rawIn.size(), reads) << where;
                ASSERT_EQ ((int) rawOut.size(), reads) << where;
                ASSERT_EQ ((int) dbIn.size(), reads) << where;
                ASSERT_EQ ((int) dbOut.size(), reads) << where;

                // The output is the compressor's own until the load fade-in is
                // over: the output meter is compared from there on.
                const int faded = (int) (sampleRate * 0.25);
                int mismatches = 0, compared = 0;
                for (int read = 0; read < reads; ++read)
                {
                    const int at = read * period;
                    float rms = 0.0f, peak = 0.0f;
                    windowLevels (inputs, at, length, rms, peak);
                    mismatches += kova::test::sameBits (rawIn[(size_t) read], c.peak ? peak : rms) ? 0 : 1;
                    mismatches += kova::test::sameBits (dbIn[(size_t) read], meterDecibels (rms)) ? 0 : 1;
                    if (at - length < faded)
                        continue;
                    windowLevels (outputs, at, length, rms, peak);
                    mismatches += kova::test::sameBits (rawOut[(size_t) read], c.peak ? peak : rms) ? 0 : 1;
                    mismatches += kova::test::sameBits (dbOut[(size_t) read], meterDecibels (rms)) ? 0 : 1;
                    ++compared;
                }
                EXPECT_EQ (mismatches, 0) << where;
                EXPECT_GT (compared, reads / 2) << where;
                // The meters moved: not windows of silence compared (a limiter
                // at -60 dB holds the output near 0.001).
                EXPECT_GT (*std::max_element (rawOut.begin(), rawOut.end()), 0.0005f) << where;
                EXPECT_GT (rawIn.back(), 0.0f) << where;
            }
}

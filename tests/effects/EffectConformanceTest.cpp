// Every built-in effect the factory makes meets the same basic contract:
// any rate and block size, hostile input, state round trips, both layouts,
// honest latency and parameter changes mid-stream. A type added to the
// factory's table is tested here without new code.

#include <gtest/gtest.h>

#include "dsp/WavetableManager.h"
#include "effects/InternalEffectFactory.h"
#include "effects/time/BitCrusherProcessor.h"
#include "effects/time/GaterProcessor.h"
#include "effects/time/GlitchProcessor.h"
#include "effects/time/RingModProcessor.h"
#include "effects/time/StereoizerProcessor.h"
#include "framework/InternalPlugin.h"
#include "framework/MidiParam.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace
{
enum class Signal { silence, sine, noise, hostile };

class Feeder
{
public:
    explicit Feeder (double rateToUse) : rate (rateToUse) {}

    void fill (juce::AudioBuffer<float>& buffer, Signal signal)
    {
        const int n = buffer.getNumSamples();
        for (int i = 0; i < n; ++i)
        {
            float x = 0.0f;
            switch (signal)
            {
                case Signal::silence: break;
                case Signal::sine:    x = 0.5f * (float) std::sin (phase); phase += juce::MathConstants<double>::twoPi * 440.0 / rate; break;
                case Signal::noise:   x = random.nextFloat() - 0.5f; break;
                case Signal::hostile:
                {
                    static const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                                    -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
                                                    -1.0e-39f, 1.0e30f, 0.25f };
                    x = values[i % 7];
                    break;
                }
            }
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.setSample (c, i, x);
        }
    }

private:
    double rate;
    double phase = 0.0;
    juce::Random random { 7 };
};

float peakOf (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < numSamples; ++i)
            peak = juce::jmax (peak, std::abs (buffer.getSample (c, i)));
    return peak;
}

bool allFinite (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}

// Runs the message loop until everything posted so far has been delivered.
bool deliverQueuedMessages()
{
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return kova::test::runMessageLoopUntil ([&] { return delivered->load(); }, 20000);
}

// A restore starts its load through a message: on a busy machine a few
// milliseconds of dispatching may not reach it, and a state saved then would
// be the one still waiting to be applied.
void effectConformanceSettle (InternalPlugin& processor)
{
    ASSERT_TRUE (deliverQueuedMessages());
    ASSERT_TRUE (processor.waitForLoadToFinish (20000));
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return ! processor.hasRestorePending() && ! processor.isLoading(); }, 20000));
    ASSERT_TRUE (deliverQueuedMessages());
}

juce::MemoryBlock saveState (InternalPlugin& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

class EffectConformance : public ::testing::TestWithParam<int>
{
protected:
    std::unique_ptr<InternalPlugin> make (int channels, double rate, int block)
    {
        auto effect = createInternalEffect (GetParam());
        if (effect == nullptr)
            return nullptr;
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout = effect->getBusesLayout();
        layout.inputBuses.set (0, set);
        layout.outputBuses.set (0, set);
        if (! effect->setBusesLayout (layout))
            return nullptr;
        effect->prepareToPlay (rate, block);
        return effect;
    }

    // Runs seconds of a signal in blocks of the given size; false at the
    // first non-finite output sample.
    static bool run (InternalPlugin& effect, Feeder& feeder, Signal signal, double seconds, int block, int channels,
                     float* lastPeak = nullptr)
    {
        juce::AudioBuffer<float> buffer (effect.getTotalNumInputChannels() > channels ? effect.getTotalNumInputChannels() : channels, block);
        juce::MidiBuffer midi;
        const int blocks = juce::jmax (1, (int) std::ceil (seconds * effect.getSampleRate() / block));
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            feeder.fill (buffer, signal);
            effect.processBlock (buffer, midi);
            if (! allFinite (buffer, block))
                return false;
            if (lastPeak != nullptr)
                *lastPeak = peakOf (buffer, block);
        }
        return true;
    }

    kova::test::ScopedDataFolders folders;
};

TEST_P (EffectConformance, EveryRateAndBlockSizeGivesFiniteOutputForAnyInput)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 1, 64, 512, 4096 })
        {
            SCOPED_TRACE ("rate " + std::to_string ((int) rate) + ", block " + std::to_string (block));
            auto effect = make (2, rate, block);
            ASSERT_NE (effect, nullptr);
            Feeder feeder (rate);
            // Short runs for single-sample blocks keep the suite quick.
            const double seconds = block == 1 ? 0.02 : 0.1;
            for (auto signal : { Signal::silence, Signal::sine, Signal::noise, Signal::hostile, Signal::sine })
                ASSERT_TRUE (run (*effect, feeder, signal, seconds, block, 2)) << "signal " << (int) signal;

            // A host block longer than the one prepared for.
            ASSERT_TRUE (run (*effect, feeder, Signal::noise, 0.0, 3 * block + 17, 2));
            ASSERT_TRUE (run (*effect, feeder, Signal::hostile, 0.0, 3 * block + 17, 2));
        }
}

TEST_P (EffectConformance, SilenceStaysSilentAfterTheTail)
{
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE ("channels " + std::to_string (channels));
        auto effect = make (channels, 48000.0, 512);
        ASSERT_NE (effect, nullptr);
        Feeder feeder (48000.0);
        float peak = 1.0f;
        ASSERT_TRUE (run (*effect, feeder, Signal::silence, 0.2, 512, channels, &peak));
        EXPECT_LT (peak, 1.0e-6f) << "silence from the start";

        ASSERT_TRUE (run (*effect, feeder, Signal::noise, 0.3, 512, channels));
        ASSERT_TRUE (run (*effect, feeder, Signal::hostile, 0.0, 512, channels));
        ASSERT_TRUE (run (*effect, feeder, Signal::sine, 0.3, 512, channels));
        const double tail = juce::jlimit (0.1, 5.0, effect->getTailLengthSeconds());
        ASSERT_TRUE (run (*effect, feeder, Signal::silence, tail + 0.2, 512, channels, &peak));
        EXPECT_LT (peak, 1.0e-4f) << "-80 dB after the tail";
    }
}

TEST_P (EffectConformance, StateRoundTripRestoresEveryParameterAndSavesTheSameBytes)
{
    auto source = createInternalEffect (GetParam());
    ASSERT_NE (source, nullptr);
    effectConformanceSettle (*source);
    juce::Random random (11);
    for (int i = 0; i < source->getNumParams(); ++i)
        if (auto* param = source->getExistingParam (i))
            param->setValueNormalised (random.nextFloat(), false);

    const auto first = saveState (*source);
    EXPECT_EQ (saveState (*source), first) << "a second save gives the same bytes";

    auto copy = createInternalEffect (GetParam());
    effectConformanceSettle (*copy);
    copy->setStateInformation (first.getData(), (int) first.getSize());
    effectConformanceSettle (*copy);

    ASSERT_EQ (copy->getNumParams(), source->getNumParams());
    for (int i = 0; i < source->getNumParams(); ++i)
    {
        auto* original = source->getExistingParam (i);
        auto* restored = copy->getExistingParam (i);
        ASSERT_NE (restored, nullptr);
        const auto& range = original->getMaxRange();
        const float tolerance = 1.0e-4f * juce::jmax (1.0f, range.end - range.start);
        EXPECT_NEAR (restored->getPlainValue(), original->getPlainValue(), tolerance) << original->getHostName().toStdString();
    }
    EXPECT_EQ (saveState (*copy), first) << "the restored effect saves what it was given";
}

TEST_P (EffectConformance, MonoAndStereoLayoutsProcess)
{
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE ("channels " + std::to_string (channels));
        auto effect = make (channels, 48000.0, 256);
        ASSERT_NE (effect, nullptr) << "layout refused";
        EXPECT_EQ (effect->getTotalNumOutputChannels(), channels);
        Feeder feeder (48000.0);
        float peak = 0.0f;
        ASSERT_TRUE (run (*effect, feeder, Signal::sine, 0.3, 256, channels, &peak));
        EXPECT_GT (peak, 1.0e-5f) << "a sine comes through (a closed gate lets -80 dB pass)";
    }
}

// The answer to an impulse sent `delay` samples after the silence, counted
// from the impulse.
juce::AudioBuffer<float> impulseResponse (InternalPlugin& effect, int block, int delay, int length)
{
    juce::AudioBuffer<float> response (2, length);
    response.clear();
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const int total = delay + length;
    for (int start = 0; start < total; start += block)
    {
        buffer.clear();
        if (delay >= start && delay < start + block)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, delay - start, 1.0f);
        effect.processBlock (buffer, midi);
        for (int i = 0; i < block; ++i)
            if (const int at = start + i - delay; at >= 0 && at < length)
                for (int c = 0; c < 2; ++c)
                    response.setSample (c, at, buffer.getSample (c, i));
    }
    return response;
}

// Where an impulse sent `delay` samples after the silence first leaves
// silence in the output, counted from the impulse; -1 when it never does.
int impulseOnset (InternalPlugin& effect, int block, int delay, int length)
{
    const auto response = impulseResponse (effect, block, delay, length);
    // A closed gate still lets a trace through (-80 dB of the impulse).
    const float peak = peakOf (response, length);
    if (peak <= 1.0e-6f)
        return -1;
    // A filter's ringing peaks later than it starts: the delay is where the
    // response first leaves silence.
    for (int i = 0; i < length; ++i)
        for (int c = 0; c < 2; ++c)
            if (std::abs (response.getSample (c, i)) > 1.0e-4f * peak)
                return i;
    return -1;
}

// Sets every lookahead and latency parameter to its longest; gives how many there were.
int lengthenEveryLookahead (InternalPlugin& effect)
{
    int count = 0;
    for (int i = 0; i < effect.getNumParams(); ++i)
        if (auto* param = effect.getExistingParam (i))
            if (const auto name = param->getHostName(); name.containsIgnoreCase ("lookahead") || name.containsIgnoreCase ("latency"))
            {
                param->setValueNormalised (1.0f, true);
                ++count;
            }
    return count;
}

// An impulse answered after the reported latency, the first time and 7919
// samples later, by an effect past its load fade-in and silent.
void expectImpulseAtTheReportedLatency (InternalPlugin& effect, int block)
{
    const int latency = effect.getLatencySamples();
    const int length = juce::jmax (4 * block, latency + 2 * block);
    const int first = impulseOnset (effect, block, 0, length);
    ASSERT_GE (first, 0) << "the impulse comes through";
    // A second impulse a while later: an effect whose delay is its sound (a
    // swept delay line) answers it after a different delay, which no host
    // could compensate; it must still never answer before the latency.
    const int second = impulseOnset (effect, block, 7919, length);
    ASSERT_GE (second, 0);
    if (first == second)
        EXPECT_EQ (first, latency);
    else
        EXPECT_GE (juce::jmin (first, second), latency);
}

TEST_P (EffectConformance, ReportedLatencyIsTheMeasuredImpulseDelay)
{
    constexpr int block = 512;
    auto effect = make (2, 48000.0, block);
    ASSERT_NE (effect, nullptr);
    Feeder feeder (48000.0);
    // Past the load fade-in, then silence for any ringing to end.
    ASSERT_TRUE (run (*effect, feeder, Signal::silence, 0.5, block, 2));
    expectImpulseAtTheReportedLatency (*effect, block);
}

// Every lookahead at its longest: all of the effect's paths must wait for
// the longest, or an impulse leaves in pieces and a host compensating the
// reported latency misaligns the rest.
TEST_P (EffectConformance, AtTheLongestLookaheadsAnImpulseLeavesAtTheReportedLatency)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE ("rate " + std::to_string ((int) rate));
        auto effect = make (2, rate, 512);
        ASSERT_NE (effect, nullptr);
        const int longest = lengthenEveryLookahead (*effect);
        if (longest == 0 && rate > 44100.0)
            return; // nothing to lengthen: the test above covers it
        Feeder feeder (rate);
        ASSERT_TRUE (run (*effect, feeder, Signal::silence, 0.5, 512, 2));
        expectImpulseAtTheReportedLatency (*effect, 512);
        if (longest > 0)
        {
            EXPECT_GT (effect->getLatencySamples(), 0) << "a lookahead at its longest is reported";
        }
    }
}

// Half dry, half wet through the frame's own mix (as a processor nested in
// another blends it), every lookahead at its longest: the dry half waits for
// the wet one. Undelayed, the impulse would leave twice, the dry half first,
// and a steady signal would comb.
TEST_P (EffectConformance, AtHalfMixTheDryHalfLeavesWithTheWetAtTheReportedLatency)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 32, 512, 8192 })
        {
            SCOPED_TRACE ("rate " + std::to_string ((int) rate) + ", block " + std::to_string (block));
            auto makeAtMix = [&] (float percent)
            {
                auto effect = make (2, rate, block);
                if (effect == nullptr)
                    return effect;
                lengthenEveryLookahead (*effect);
                effect->alwaysApplyMix = true;
                effect->mixParam.setPlainValue (percent);
                effect->enabledParam.setValueNormalised (1.0f, true);
                Feeder feeder (rate);
                run (*effect, feeder, Signal::silence, 0.1, block, 2); // past the load fade and the mix ramp
                return effect;
            };
            auto wet = makeAtMix (100.0f);
            auto wetAgain = makeAtMix (100.0f);
            auto half = makeAtMix (50.0f);
            ASSERT_TRUE (wet != nullptr && wetAgain != nullptr && half != nullptr);
            if (half->mixParam.getPlainValue() != 50.0f)
                return; // an effect that holds its mix at full (the gate) has no blend to align

            const int latency = half->getLatencySamples();
            ASSERT_EQ (latency, wet->getLatencySamples());
            const int length = latency + 1024;
            const auto wetResponse = impulseResponse (*wet, block, 0, length);
            const auto wetAgainResponse = impulseResponse (*wetAgain, block, 0, length);
            const auto halfResponse = impulseResponse (*half, block, 0, length);

            // Nothing of the dry half leaves before the latency: whatever
            // comes out earlier is the wet half's own.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < latency; ++i)
                    ASSERT_NEAR (halfResponse.getSample (c, i), 0.5f * wetResponse.getSample (c, i), 0.05f)
                        << "channel " << c << ", sample " << i << " of a latency of " << latency;

            // An effect that answers the same way twice (nothing random in it)
            // must give exactly half its wet answer plus half the impulse at the
            // latency; the energy is then the sum of the two halves'.
            float spread = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                    spread = juce::jmax (spread, std::abs (wetResponse.getSample (c, i) - wetAgainResponse.getSample (c, i)));
            if (spread > 1.0e-5f)
                continue;
            double energy = 0.0, expectedEnergy = 0.0;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                {
                    const float expected = 0.5f * wetResponse.getSample (c, i) + (i == latency ? 0.5f : 0.0f);
                    ASSERT_NEAR (halfResponse.getSample (c, i), expected, 1.0e-3f)
                        << "channel " << c << ", sample " << i << " of a latency of " << latency;
                    energy += (double) halfResponse.getSample (c, i) * halfResponse.getSample (c, i);
                    expectedEnergy += (double) expected * expected;
                }
            EXPECT_NEAR (energy, expectedEnergy, 1.0e-3 * expectedEnergy + 1.0e-9);
        }
}

// Runs a sine, then one block of `damage` (or of silence), then a second of
// the sine, and returns the RMS of channel 0 over that second's last 100 ms.
float levelAfterOneBlock (InternalPlugin& effect, double rate, int block, bool damage)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    double phase = 0.0;
    auto playSine = [&]
    {
        for (int i = 0; i < block; ++i, phase += juce::MathConstants<double>::twoPi * 440.0 / rate)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, 0.5f * (float) std::sin (phase));
        effect.processBlock (buffer, midi);
    };
    for (int done = 0; done < (int) (0.3 * rate); done += block)
        playSine();

    buffer.clear();
    if (damage)
    {
        static const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                        -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f };
        for (int i = 0; i < block; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i, values[(i + c) % 5]);
    }
    effect.processBlock (buffer, midi);

    const int from = (int) (0.9 * rate), to = (int) rate;
    double sum = 0.0;
    for (int start = 0; start < to; start += block)
    {
        playSine();
        for (int i = juce::jmax (start, from); i < juce::jmin (start + block, to); ++i)
            sum += (double) buffer.getSample (0, i - start) * buffer.getSample (0, i - start);
    }
    return (float) std::sqrt (sum / (to - from));
}

// Settings reach some sections through messages (a shape knob's change, a
// section's switch) and a carrier's wave table is rendered in the background:
// both runs must start with all of that landed, and on a busy machine a
// millisecond of dispatching may not get there.
void deliverSettings()
{
    ASSERT_TRUE (deliverQueuedMessages());
    const auto tables = WavetableManager::getInstance();
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return tables->isIdle(); }, 20000));
    // What the finished tables announce.
    ASSERT_TRUE (deliverQueuedMessages());
}

// Effects that draw chances, noise or phases draw the same in both runs, so the
// runs differ by the damage alone.
void seedDrawSources (InternalPlugin& effect)
{
    if (auto* crusher = dynamic_cast<BitCrusherProcessor*> (&effect))
        crusher->noiseRandom.setSeed (77);
    if (auto* glitch = dynamic_cast<GlitchProcessor*> (&effect))
    {
        glitch->glitchRandom.setSeed (77);
        glitch->sequence.random.setSeed (78);
    }
    if (auto* gater = dynamic_cast<GaterProcessor*> (&effect))
        gater->sequence.random.setSeed (79);
    // The spreading's per-bin phases are drawn once per instance.
    if (auto* stereoizer = dynamic_cast<StereoizerProcessor*> (&effect))
        stereoizer->seedPhases (80);
    if (auto* ringMod = dynamic_cast<RingModProcessor*> (&effect))
        ringMod->stereo.seedPhases (81);
}

// NaN, infinities and absurd levels are damage: a block of them may cost
// what a block of silence would, and nothing more. A second later the effect
// (at random settings from a fixed seed) sounds as if that block had been silent.
TEST_P (EffectConformance, ABlockOfDamagedSamplesIsForgottenWithinASecond)
{
    constexpr std::pair<double, int> setups[] = { { 44100.0, 32 }, { 48000.0, 512 }, { 96000.0, 8192 } };
    for (bool randomise : { false, true })
        for (const auto& [rate, block] : setups)
        {
            SCOPED_TRACE (std::string (randomise ? "random settings" : "defaults") + ", rate " + std::to_string ((int) rate) + ", block " + std::to_string (block));
            float levels[2] {};
            for (bool damage : { false, true })
            {
                auto effect = make (2, rate, block);
                ASSERT_NE (effect, nullptr);
                juce::Random random (1234);
                for (int i = 0; i < effect->getNumParams() && randomise; ++i)
                    if (auto* param = effect->getExistingParam (i))
                        param->setValueNormalised (random.nextFloat(), true);
                effect->enabledParam.setValueNormalised (1.0f, true);
                seedDrawSources (*effect);
                deliverSettings();
                levels[damage] = levelAfterOneBlock (*effect, rate, block, damage);
                ASSERT_TRUE (std::isfinite (levels[damage]));
            }
            const float silentDb = juce::Decibels::gainToDecibels (levels[0], -120.0f);
            const float damagedDb = juce::Decibels::gainToDecibels (levels[1], -120.0f);
            if (silentDb < -80.0f)
                EXPECT_LT (damagedDb, -60.0f) << "these settings silence the sine";
            else
                EXPECT_NEAR (damagedDb, silentDb, 1.0f);
        }
}

// A saved state damaged in one way throughout.
enum class Damage { notANumber, infinite, negativeInfinite, hugeCounts, emptyLists };

bool isCount (const juce::Identifier& name)
{
    return name.toString().startsWith ("num");
}

void damage (juce::ValueTree tree, Damage kind)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree[name];
        const bool number = value.isDouble() || value.isInt() || value.isInt64() || value.isBool()
                            || (value.isString() && value.toString().containsOnly ("0123456789.-+eE") && value.toString().isNotEmpty());
        switch (kind)
        {
            case Damage::notANumber:       if (number) tree.setProperty (name, "nan", nullptr); break;
            case Damage::infinite:         if (number) tree.setProperty (name, "inf", nullptr); break;
            case Damage::negativeInfinite: if (number) tree.setProperty (name, "-inf", nullptr); break;
            case Damage::hugeCounts:       if (isCount (name)) tree.setProperty (name, std::numeric_limits<int>::max(), nullptr); break;
            case Damage::emptyLists:       if (isCount (name)) tree.setProperty (name, 0, nullptr); break;
        }
    }
    if (kind == Damage::emptyLists)
    {
        // Keep what no count describes (parameters, nested processors).
        for (int i = tree.getNumChildren(); --i >= 0;)
            if (tree.getChild (i).getNumChildren() == 0 && tree.getChild (i).getType().toString().containsAnyOf ("0123456789"))
                tree.removeChild (i, nullptr);
    }
    for (auto child : tree)
        damage (child, kind);
}

// A modulator curve as a damaged state might carry one: far more points
// claimed than stored, and the stored ones not numbers.
void addDamagedCurveModulator (juce::ValueTree tree, Damage kind)
{
    const char* value = kind == Damage::notANumber ? "nan" : kind == Damage::negativeInfinite ? "-inf" : "inf";
    tree.setProperty ("numOfMods", 1, nullptr);
    juce::ValueTree modulator ("mod0");
    modulator.setProperty ("modType", 6, nullptr);
    juce::ValueTree curve ("curve");
    curve.setProperty ("numPts", kind == Damage::emptyLists ? 0 : std::numeric_limits<int>::max(), nullptr);
    curve.setProperty ("windowLength", value, nullptr);
    for (int i = 0; i < 2; ++i)
    {
        juce::ValueTree point ("pt" + juce::String (i));
        point.setProperty ("x", i == 0 ? juce::var (value) : juce::var (0.5), nullptr);
        point.setProperty ("y", value, nullptr);
        point.setProperty ("curve_y", value, nullptr);
        curve.appendChild (point, nullptr);
    }
    modulator.appendChild (curve, nullptr);
    tree.appendChild (modulator, nullptr);
}

// The first property holding a number that is not finite, as "node.property"; empty when none.
// Counts are left out: every reader limits them, and a nested processor
// still loading saves the tree it was given.
juce::String nonFiniteNumberIn (const juce::ValueTree& tree)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        if (isCount (name))
            continue;
        const auto& value = tree[name];
        bool bad = value.isDouble() && ! std::isfinite ((double) value);
        if (value.isString())
            for (const char* word : { "nan", "inf", "-inf", "+inf", "infinity", "-infinity" })
                bad = bad || value.toString().trim().equalsIgnoreCase (word);
        if (bad)
            return tree.getType().toString() + "." + name.toString();
    }
    for (const auto& child : tree)
        if (const auto found = nonFiniteNumberIn (child); found.isNotEmpty())
            return tree.getType().toString() + "/" + found;
    return {};
}

// Every effect's saved state, damaged one way at a time (numbers that are
// not numbers, lists claimed to be billions long or empty, curves of
// unusable points) loads without a crash, plays finite sound at every rate
// and block size, and is not saved back damaged.
TEST_P (EffectConformance, DamagedSavedStatesLoadAndPlayFinite)
{
    auto source = createInternalEffect (GetParam());
    ASSERT_NE (source, nullptr);
    effectConformanceSettle (*source);
    const auto saved = saveState (*source);
    const auto original = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
    ASSERT_TRUE (original.isValid());

    constexpr std::pair<double, int> setups[] = { { 44100.0, 32 }, { 48000.0, 4096 }, { 96000.0, 8192 } };
    int setup = 0;
    auto effect = make (2, 44100.0, 32);
    ASSERT_NE (effect, nullptr);
    effectConformanceSettle (*effect);
    for (auto kind : { Damage::notANumber, Damage::infinite, Damage::negativeInfinite, Damage::hugeCounts, Damage::emptyLists })
    {
        SCOPED_TRACE ("damage " + std::to_string ((int) kind));
        auto tree = original.createCopy();
        damage (tree, kind);
        addDamagedCurveModulator (tree, kind);
        juce::MemoryOutputStream stream;
        tree.writeToStream (stream);

        const auto [rate, block] = setups[setup++ % 3];
        effect->setStateInformation (stream.getData(), (int) stream.getDataSize());
        effectConformanceSettle (*effect);
        effect->prepareToPlay (rate, block);
        Feeder feeder (rate);
        ASSERT_TRUE (run (*effect, feeder, Signal::sine, 0.1, block, 2));

        const auto resaved = saveState (*effect);
        const auto reread = juce::ValueTree::readFromData (resaved.getData(), resaved.getSize());
        ASSERT_TRUE (reread.isValid());
        EXPECT_EQ (nonFiniteNumberIn (reread), juce::String()) << "saved back damaged";
    }
}

TEST_P (EffectConformance, RandomParameterChangesWhileProcessingStayFinite)
{
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE ("channels " + std::to_string (channels));
        auto effect = make (channels, 48000.0, 256);
        ASSERT_NE (effect, nullptr);
        Feeder feeder (48000.0);
        juce::Random random (5 + channels);
        for (int b = 0; b < 300; ++b)
        {
            for (int changes = 0; changes < 3; ++changes)
                if (auto* param = effect->getExistingParam (random.nextInt (juce::jmax (1, effect->getNumParams()))))
                    param->setValueNormalised (random.nextFloat(), true);
            ASSERT_TRUE (run (*effect, feeder, b % 50 == 49 ? Signal::hostile : Signal::noise, 0.0, 256, channels)) << "block " << b;
            if (b % 20 == 0)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (BuiltInEffects, EffectConformance, ::testing::ValuesIn (getInternalEffectTypes()),
                          [] (const ::testing::TestParamInfo<int>& type) { return "Type" + std::to_string (type.param); });
} // namespace

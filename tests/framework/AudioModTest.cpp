/*
 * Checks the modulator that turns an audio signal into modulation. Blocks go through
 * processAudioBlock, which maps and smooths the samples, leaves them in the output array and feeds
 * them, scaled by depth, to the linked parameters' audio-rate inputs. The follower state carries
 * over from block to block, so tests that need a fresh start build a new modulator. Audio-rate
 * targets are enabled and prepared before a block is run.
 */
#include <gtest/gtest.h>

#include "framework/AudioMod.h"
#include "ModulatorTestSupport.h"

#include <cmath>

namespace
{
// The samples go to channel 0 only; further channels stay silent.
juce::AudioBuffer<float> makeBlock (std::initializer_list<float> samples, int channels = 2)
{
    juce::AudioBuffer<float> buffer (channels, (int) samples.size());
    // A new AudioBuffer has undefined contents, so the channels that get no samples must be
    // zeroed.
    buffer.clear();
    int i = 0;
    for (float s : samples)
        buffer.setSample (0, i++, s);
    return buffer;
}

// Returns a copy, limited to the output array's size because a longer block does not fit into it.
// The modulator keeps its state, so a second call continues from the first.
std::vector<float> audioModRun (AudioMod& mod, const juce::AudioBuffer<float>& block, double rate = 48000.0, double bpm = 120.0)
{
    mod.processAudioBlock (block, rate, bpm);
    const auto& out = mod.getOutput();
    return { out.begin(), out.begin() + juce::jmin (block.getNumSamples(), AudioMod::outputSize) };
}

// The last field is the source's first channel: the sidechain follows a stereo input.
juce::Array<AudioSourceInfo> makeSources (int count)
{
    juce::Array<AudioSourceInfo> sources;
    sources.add ({ "input", "Input", 0 });
    if (count > 1)
        sources.add ({ "sidechain", "Sidechain", 2 });
    return sources;
}

// A parameter that accepts audio-rate input, ready for a block.
std::unique_ptr<MidiParam> makeAudioRateTarget (int numSamples)
{
    auto param = std::make_unique<MidiParam> ("Target", juce::NormalisableRange<float> (0.0f, 1.0f));
    param->getValueObject()->setAudioRateEnabled (true);
    param->getValueObject()->prepareAudioRateInput (numSamples);
    return param;
}
} // namespace

TEST (AudioMod, ConstructsWithItsParameters)
{
    AudioMod mod;
    EXPECT_EQ (mod.getModType(), AutoMod::audioKind);
    EXPECT_EQ (mod.getLogModeParam().getIdentifier().toString(), "LogMode");
    EXPECT_EQ (mod.getLogModeParam().getDisplayName(), "Log Mode");
    EXPECT_EQ (mod.getSpeedParam().getDisplayName(), "Time");
    // Some tests below rely on this default. It does not scale getOutput(), only what the links
    // receive: a link of depth 1 gets half the output.
    EXPECT_EQ (mod.getDepthParam().getPlainValue(), 50.0f);
    EXPECT_EQ (mod.getLogModeParam().getPlainValue(), 0.0f);
    EXPECT_EQ (mod.getStepParam().getUnits(), "meas");
}

TEST (AudioMod, SampleMappings)
{
    // The expected values show that the sign survives the curves: in log mode -0.01 (-40 dB) lands
    // halfway, at -0.5. A skew of +50 % acts as a square root, 0.36 to 0.6, and -100 % as a
    // square, -0.5 to -0.25.
    struct Case { const char* what; std::function<void (AudioMod&)> setUp; float in, out; };
    const Case cases[] = {
        { "pass-through", [] (AudioMod&) {}, -0.3f, -0.3f },
        { "block samples are clamped", [] (AudioMod&) {}, 3.0f, 1.0f },
        { "log of silence", [] (AudioMod& m) { m.getLogModeParam().setPlainValue (1.0f); }, 0.0f, 0.0f },
        { "log of full scale", [] (AudioMod& m) { m.getLogModeParam().setPlainValue (1.0f); }, 1.0f, 1.0f },
        { "log of -40 dB", [] (AudioMod& m) { m.getLogModeParam().setPlainValue (1.0f); }, -0.01f, -0.5f },
        { "unipolar magnitude", [] (AudioMod& m) { m.getRangeParam().setPlainValue (0.0f); }, -0.36f, 0.36f },
        { "skew +50 %", [] (AudioMod& m) { m.getSkewParam().setPlainValue (50.0f); }, 0.36f, 0.6f },
        { "skew -100 %", [] (AudioMod& m) { m.getSkewParam().setPlainValue (-100.0f); }, -0.5f, -0.25f },
    };
    for (const auto& c : cases)
    {
        AudioMod mod;
        c.setUp (mod);
        const auto out = audioModRun (mod, makeBlock ({ c.in, c.in }));
        EXPECT_NEAR (out[1], c.out, 1e-5f) << c.what;
        EXPECT_TRUE (mod.updated.load());
    }
}

TEST (AudioMod, StepHoldsEachValueForATempoDivision)
{
    AudioMod mod;
    mod.getStepParam().setPlainValue (0.0625f); // "1/16"
    ASSERT_NEAR (mod.getStepParam().getPlainValue(), 0.0625f, 1e-6f);

    // At 120 BPM and 48 kHz a beat is 24000 samples, so a hold lasts 1500 and this ramp spans
    // three of them, holding 0, 1500/4500 and 3000/4500.
    juce::AudioBuffer<float> ramp (1, 4500);
    for (int i = 0; i < 4500; ++i)
        ramp.setSample (0, i, (float) i / 4500.0f);
    const auto out = audioModRun (mod, ramp);

    EXPECT_NEAR (out[1499], 0.0f, 1e-4f) << "the first held value, reached through the 0.5 ms smoothing";
    EXPECT_NEAR (out[1400], out[1499], 1e-5f) << "held";
    // Smoothing of 0.5 ms is 24 samples, so the first sample of the new hold covers only about 4 %
    // of the way to 0.333, roughly 0.0136. Hence a lower bound and not the held value.
    EXPECT_GT (out[1500], 0.01f) << "a new value from sample 1500 (24000 x 0.0625)";
    EXPECT_NEAR (out[2999], 1500.0f / 4500.0f, 1e-4f);
    EXPECT_NEAR (out[4499], 3000.0f / 4500.0f, 1e-4f);
}

TEST (AudioMod, SpeedAndShapeSmoothRiseAndFall)
{
    AudioMod mod;
    mod.getSpeedParam().setPlainValue (1.0f); // 1 ms: 48 samples a time constant
    juce::AudioBuffer<float> up (1, 48);
    juce::FloatVectorOperations::fill (up.getWritePointer (0), 1.0f, 48);
    auto out = audioModRun (mod, up);
    // After exactly one time constant the follower has covered 1 - 1/e of the step, about 0.632.
    EXPECT_NEAR (out[47], 1.0f - std::exp (-1.0f), 1e-3f);

    // A new modulator, because the first one has already risen and would start from its smoothed
    // value.
    AudioMod instantRise;
    instantRise.getSpeedParam().setPlainValue (1.0f);
    instantRise.getShapeParam().setPlainValue (-100.0f);
    out = audioModRun (instantRise, up);
    EXPECT_GT (out[0], 0.99f) << "\"Shape\" -100 % makes the rise immediate";
}

TEST (AudioMod, RangeOfTheLastBlock)
{
    AudioMod mod;
    mod.getDepthParam().setPlainValue (100.0f);
    // The samples span -0.2 to 0.6, a width of 0.8, which is reported as -0.4 to 0.4. The peak
    // keeps the real 0.6.
    audioModRun (mod, makeBlock ({ 0.2f, 0.6f, -0.2f }));
    EXPECT_NEAR (mod.rangeLow.load(), -0.4f, 1e-6f) << "bipolar ranges are centred on 0";
    EXPECT_NEAR (mod.rangeHigh.load(), 0.4f, 1e-6f);
    EXPECT_NEAR (mod.peak.load(), 0.6f, 1e-6f);

    mod.getRangeParam().setPlainValue (0.0f);
    // Unipolar takes magnitudes, so -0.3 counts as 0.3 and the low end is the 0.2.
    audioModRun (mod, makeBlock ({ 0.2f, 0.6f, -0.3f }));
    EXPECT_NEAR (mod.rangeLow.load(), 0.2f, 1e-6f);
    EXPECT_NEAR (mod.rangeHigh.load(), 0.6f, 1e-6f);
}

TEST (AudioMod, WhatItFeedsIsGoneWhenTheTargetIsCleared)
{
    // Blocks of 1 to 4096 samples, the longest last: a clear (a restore's)
    // leaves none of what any of them added behind.
    AudioMod mod;
    mod.getDepthParam().setPlainValue (100.0f);
    auto fed = makeAudioRateTarget (0);
    mod.addLink (fed.get(), 0.5f);
    auto* object = fed->getValueObject();
    for (const int length : { 1, 32, 4096 })
    {
        juce::AudioBuffer<float> block (2, length);
        for (int i = 0; i < length; ++i)
            block.setSample (0, i, 0.5f);
        // The target starts with room for no samples, so it is prepared for each length before the
        // block feeds it.
        object->prepareAudioRateInput (length);
        audioModRun (mod, block);
        object->computeAudioRateValues (length);
    }
    const auto* input = object->writeAudioRateInput (0); // read without marking it written
    ASSERT_NE (input, nullptr);
    // Makes sure there is something to clear at the end of the longest block; otherwise the count
    // below would prove nothing.
    ASSERT_NE (input[4095], 0.0f);

    object->clearModulation();
    int nonZero = 0;
    // Scans the whole arrays, input and output, and not just the length of the last block.
    for (int i = 0; i < ParameterValueObject::audioRateSize; ++i)
        nonZero += (input[i] != 0.0f) + (object->getAudioRateOutput()[i] != 0.0f);
    EXPECT_EQ (nonZero, 0);
}

TEST (AudioMod, LinksFeedAudioRateInputs)
{
    AudioMod mod;
    mod.getDepthParam().setPlainValue (100.0f);
    auto fed = makeAudioRateTarget (2);
    auto cancelled = makeAudioRateTarget (2);
    auto plain = std::make_unique<MidiParam> ("Plain", juce::NormalisableRange<float> (0.0f, 1.0f));
    mod.addLink (fed.get(), 0.5f);
    mod.addLink (cancelled.get(), 0.5f);
    // Links to the same parameter add up, so +0.5 and -0.5 leave 0.
    mod.addLink (cancelled.get(), -0.5f);
    mod.addLink (plain.get(), 1.0f);

    audioModRun (mod, makeBlock ({ 0.4f, -0.8f }));
    // Sample times depth times link depth: 0.4 x 1.0 x 0.5 = 0.2, and -0.8 gives -0.4.
    EXPECT_NEAR (fed->getValueObject()->getAudioRateInput()[0], 0.2f, 1e-6f);
    EXPECT_NEAR (fed->getValueObject()->getAudioRateInput()[1], -0.4f, 1e-6f);
    EXPECT_TRUE (fed->getValueObject()->inputWritten);
    EXPECT_NEAR (cancelled->getValueObject()->getAudioRateInput()[1], 0.0f, 1e-6f);
    // This target never had audio-rate input enabled, so it has no buffer, and the link must not
    // fall back to the ordinary modulation value either.
    EXPECT_EQ (plain->getValueObject()->getAudioRateInput(), nullptr);
    EXPECT_FALSE (plain->getValueObject()->inputWritten);
    EXPECT_EQ (plain->getValueObject()->pendingModulation, 0.0f);
}

TEST (AudioMod, BlocksLongerThanTheOutputRunInTurns)
{
    const int n = 20000;
    juce::AudioBuffer<float> block (1, n);
    for (int i = 0; i < n; ++i)
        block.setSample (0, i, std::sin ((float) i * 0.01f));

    AudioMod whole, split;
    for (auto* m : { &whole, &split })
        m->getSpeedParam().setPlainValue (2.0f);
    auto param = makeAudioRateTarget (n);
    whole.addLink (param.get(), 1.0f);

    whole.processAudioBlock (block, 48000.0, 120.0);
    float last = 0.0f;
    // Four parts of 5000 samples cover the same signal. Each fits into the output, so index 4999
    // is the last sample of its part.
    for (int start = 0; start < n; start += 5000)
    {
        // Refers to the samples of the long block without copying them, so that block must outlive
        // the part.
        juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), 1, start, 5000);
        split.processAudioBlock (part, 48000.0, 120.0);
        last = split.getOutput()[4999];
    }
    // After the long block the output holds only the last turn. Two full turns come before it,
    // which puts the final sample at this index.
    EXPECT_NEAR (whole.getOutput()[(size_t) (n - 2 * AudioMod::outputSize - 1)], last, 1e-6f)
        << "the follower runs on across the turns";

    // The output of the long run's first turn has been overwritten, so another modulator computes
    // it again for comparison. The factor 0.5 below is the default depth.
    AudioMod firstTurn;
    firstTurn.getSpeedParam().setPlainValue (2.0f);
    firstTurn.processAudioBlock (juce::AudioBuffer<float> (block.getArrayOfWritePointers(), 1, 0, AudioMod::outputSize),
                                 48000.0, 120.0);
    const auto* input = param->getValueObject()->getAudioRateInput();
    EXPECT_NEAR (input[8191], 0.5f * firstTurn.getOutput()[8191], 1e-6f) << "the parameter's input is written up to its capacity";
    EXPECT_NEAR (input[100], 0.5f * firstTurn.getOutput()[100], 1e-6f);
}

TEST (AudioMod, AnExternalFollowerStateKeepsTheModulatorsOwn)
{
    AudioMod mod;
    mod.getSpeedParam().setPlainValue (1.0f);
    AudioMod::FollowerState voice;
    juce::AudioBuffer<float> up (1, 48);
    juce::FloatVectorOperations::fill (up.getWritePointer (0), 1.0f, 48);
    // The null argument means no given samples, so the buffer is read; the last argument replaces
    // the modulator's own follower state and output, which stay at 0.
    mod.processAudioBlock (up, 48000.0, 120.0, nullptr, &voice);
    EXPECT_NEAR (voice.smoothedValue, 1.0f - std::exp (-1.0f), 1e-3f);
    EXPECT_NEAR (voice.output[47], voice.smoothedValue, 1e-7f);
    EXPECT_EQ (mod.getOutput()[47], 0.0f);

    const float given[] = { 0.5f, 0.5f };
    AudioMod direct;
    direct.processAudioBlock (makeBlock ({ 0.0f, 0.0f }), 48000.0, 120.0, given);
    EXPECT_EQ (direct.getOutput()[1], 0.5f) << "given input samples come before the buffer";
}

TEST (AudioMod, SourcesPickTheChannel)
{
    AudioMod mod;
    mod.setSources (makeSources (2));
    mod.setSourceIndex (7);
    EXPECT_EQ (mod.getSourceIndex(), 1) << "limited to the last source";

    juce::AudioBuffer<float> block (4, 1);
    // Channels hold 0.1, 0.2, 0.3 and 0.4, so the output tells which one was read.
    for (int c = 0; c < 4; ++c)
        block.setSample (c, 0, 0.1f * (float) (c + 1));
    EXPECT_NEAR (audioModRun (mod, block)[0], 0.3f, 1e-6f) << "the sidechain starts at channel 2";

    juce::AudioBuffer<float> stereo (2, 1);
    stereo.setSample (0, 0, 0.1f);
    stereo.setSample (1, 0, 0.2f);
    EXPECT_NEAR (audioModRun (mod, stereo)[0], 0.2f, 1e-6f) << "a missing channel reads the last one";

    // Shrinking the list pulls the selected index back to a source that still exists.
    mod.setSources (makeSources (1));
    EXPECT_EQ (mod.getSourceIndex(), 0);
}

TEST (AudioMod, StateRoundTrip)
{
    AudioMod saved;
    saved.getDepthParam().setPlainValue (80.0f);
    saved.getRangeParam().setValueNormalised (0.0f, false);
    saved.getSyncParam().setValueNormalised (1.0f, false);
    saved.setSources (makeSources (2));
    saved.setSourceIndex (1);

    juce::ValueTree tree ("mod0");
    saved.saveState (tree);
    EXPECT_FALSE (tree.getChildWithName ("Skew").isValid()) << "only depth, range and sync are saved";

    // No sources are set here, yet index 1 must come back: loading does not limit it to the list.
    AudioMod loaded;
    loaded.loadState (tree);
    EXPECT_NEAR (loaded.getDepthParam().getPlainValue(), 80.0f, 1e-4f);
    EXPECT_EQ (loaded.getRangeParam().getValue(), 0.0f);
    EXPECT_EQ (loaded.getSyncParam().getValue(), 1.0f);
    EXPECT_EQ (loaded.getSourceIndex(), 1);
}

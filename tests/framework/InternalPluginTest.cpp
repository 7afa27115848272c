/*
 * Drives the processor base class through a pass-through subclass whose block work a test can
 * replace with a lambda. A typical test prepares an instance, feeds it sines or constant levels,
 * and compares the result with the dry input, silence or a computed ramp. Instances marked as main
 * take a longer path, with oversampling at lower rates and a limiter, and they publish their
 * working rate and block size in the shared data. A freshly prepared instance fades in, so tests
 * of steady output first run enough blocks to get past that.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/HostParameter.h"
#include "services/MySharedData.h"
#include "support/SameBits.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"

using kova::test::PassThroughProcessor;

namespace
{
// Every channel gets the same wave. The offset moves the phase in samples, so blocks made with
// offsets 0, 512, 1024 and so on join without a step.
juce::AudioBuffer<float> internalPluginSine (int channels, int numSamples, float amplitude = 0.5f, float hz = 441.0f, double rate = 48000.0, int offset = 0)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (i + offset) / rate));
    return buffer;
}

// Looks at one channel only and stops at the shorter of the two buffers, so a test that cares
// about both channels calls it twice.
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel = 0)
{
    float worst = 0.0f;
    for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
        worst = std::max (worst, std::abs (a.getSample (channel, i) - b.getSample (channel, i)));
    return worst;
}

// Runs blocks of `blockSize` through the processor; returns the last one.
juce::AudioBuffer<float> internalPluginRun (InternalPlugin& processor, int blocks, int blockSize, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        // The phase runs on from block to block but starts at zero again with each call. After a
        // run of a single block, the matching dry signal is therefore a sine with offset 0.
        buffer = internalPluginSine (2, blockSize, amplitude, 441.0f, 48000.0, b * blockSize);
        midi.clear();
        processor.processBlock (buffer, midi);
    }
    return buffer;
}

// Members are built in declaration order and destroyed in reverse, so the scoped folders exist
// before the shared data is fetched and outlast this reference to it.
class InternalPluginTest : public ::testing::Test
{
protected:
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
};

class CountingPresets : public PassThroughProcessor
{
public:
    // Shutting down here happens while the overrides and counters below still exist. By the time a
    // base destructor runs, virtual calls no longer reach this class.
    ~CountingPresets() override { shutDown(); }
    void loadNextPreset() override     { ++next; }
    void loadPreviousPreset() override { ++previous; }
    int next = 0, previous = 0;
};
} // namespace

TEST_F (InternalPluginTest, ASilentProcessorPassesAudioUnchanged)
{
    PassThroughProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    for (int b = 0; b < 10; ++b)
    {
        auto input = internalPluginSine (2, 512, 0.5f, 441.0f, 48000.0, b * 512);
        // The processor works in place, so the untouched input is kept in a second buffer for the
        // comparison.
        auto buffer = input;
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        ASSERT_LT (maxDifference (buffer, input, 0), 1e-5f) << "block " << b;
        ASSERT_LT (maxDifference (buffer, input, 1), 1e-5f) << "block " << b;
    }
    EXPECT_EQ (processor.preparedRate, 48000.0) << "only the main instance oversamples";
    EXPECT_EQ (processor.processCalls, 10);
}

TEST_F (InternalPluginTest, EmptyAndUnpreparedBlocksLeaveTheHostBufferAlone)
{
    PassThroughProcessor processor;
    // The block work would wipe the buffer if it ran, so an intact sine shows that it was skipped.
    processor.process = [] (auto& buffer, auto&) { buffer.clear(); };
    auto buffer = internalPluginSine (2, 256);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.processCalls, 0) << "not prepared";
    EXPECT_LT (maxDifference (buffer, internalPluginSine (2, 256)), 1e-7f);

    processor.prepareToPlay (48000.0, 256);
    // This instance is prepared, so it is the zero length alone that keeps the block work from
    // being called.
    juce::AudioBuffer<float> empty (2, 0);
    processor.processBlock (empty, midi);
    EXPECT_EQ (processor.processCalls, 0);
}

TEST_F (InternalPluginTest, BlocksLargerThanPreparedAreSplit)
{
    PassThroughProcessor processor;
    std::vector<int> lengths;
    // Records the length of each piece as the processor hands it over.
    processor.process = [&] (auto& buffer, auto&) { lengths.push_back (buffer.getNumSamples()); };
    processor.prepareToPlay (48000.0, 512);

    auto input = internalPluginSine (2, 1500);
    auto buffer = input;
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 700);
    processor.processBlock (buffer, midi);

    // 1500 samples in pieces of at most 512 leave 1500 - 1024 = 476 for the last. The note at 700
    // falls into the second piece, 188 samples in, and must come back as 700, not as a position
    // relative to its piece.
    EXPECT_EQ (lengths, (std::vector<int> { 512, 512, 476 }));
    EXPECT_LT (maxDifference (buffer, input), 1e-5f);
    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_EQ ((*midi.begin()).samplePosition, 700) << "events keep their place in the host block";
}

TEST_F (InternalPluginTest, LoadingCrossfadesToTheDryInputWithinFiftyMilliseconds)
{
    PassThroughProcessor processor;
    processor.alwaysApplyMix = true;
    processor.process = [] (auto& buffer, auto&) { buffer.clear(); }; // a silent wet signal
    processor.prepareToPlay (48000.0, 480);

    // Six blocks of 480 at 48 kHz are 2880 samples, 10 ms more than the fade needs.
    auto afterFadeIn = internalPluginRun (processor, 6, 480); // 60 ms
    EXPECT_LT (afterFadeIn.getMagnitude (0, 0, 480), 1e-6f) << "the wet (silent) signal once faded in";

    processor.loading = true;
    // The count is taken before the fade starts: the block work must stop with the first loading
    // block, not once the fade has finished.
    const int callsBefore = processor.processCalls;
    internalPluginRun (processor, 5, 480);                      // 50 ms of fade
    auto loaded = internalPluginRun (processor, 1, 480);
    EXPECT_EQ (processor.processCalls, callsBefore) << "nothing runs while loading";
    // Silence and sine are as far apart as wet and dry can be, so a match here means that nothing
    // of the wet signal is left.
    EXPECT_LT (maxDifference (loaded, internalPluginSine (2, 480, 0.5f, 441.0f, 48000.0, 0)), 1e-5f);

    processor.loading = false;
    // The way back takes the same 50 ms, so the wet signal is measured only in the sixth block.
    internalPluginRun (processor, 5, 480);
    EXPECT_LT (internalPluginRun (processor, 1, 480).getMagnitude (0, 0, 480), 1e-6f) << "and back to wet";
}

TEST_F (InternalPluginTest, MixBlendsWetAndDry)
{
    PassThroughProcessor processor;
    processor.alwaysApplyMix = true;
    processor.process = [] (auto& buffer, auto&) { buffer.clear(); };
    processor.prepareToPlay (48000.0, 480);
    // Gets the fade-in out of the way; otherwise its dry share would add to the one set by Mix.
    internalPluginRun (processor, 6, 480);

    processor.mixParam.setPlainValue (50.0f);
    // This block absorbs the ramp to the new mix, so the next one is measured at a constant
    // setting.
    internalPluginRun (processor, 1, 480);
    auto half = internalPluginRun (processor, 1, 480);
    // The wet half is silent and the dry half is a 0.5 sine at 50 %, which leaves a peak of 0.25.
    EXPECT_NEAR (half.getMagnitude (0, 0, 480), 0.25f, 1e-3f);

    // Mix goes to fully wet together with the switch-off, so any dry signal that follows comes
    // from being disabled and not from the mix.
    processor.mixParam.setPlainValue (100.0f);
    processor.enabledParam.setPlainValue (0.0f);
    internalPluginRun (processor, 1, 480);                      // the 5 ms ramp (240 samples) ends in this block
    EXPECT_LT (maxDifference (internalPluginRun (processor, 1, 480), internalPluginSine (2, 480)), 1e-5f) << "disabled: the dry signal passes";

    // Back on at 100 %: the dry signal fades out along the ramp (here over
    // the whole block) instead of stopping at once.
    processor.enabledParam.setPlainValue (1.0f);
    auto fading = internalPluginSine (2, 480);
    // The expected dry gain falls in a straight line: 1 at sample 0, one half at sample 240 and
    // 1/480 at sample 479.
    for (int i = 0; i < 480; ++i)
        fading.setSample (0, i, fading.getSample (0, i) * (1.0f - (float) i / 480.0f));
    EXPECT_LT (maxDifference (internalPluginRun (processor, 1, 480), fading), 1e-5f) << "switched back on";
    EXPECT_LT (internalPluginRun (processor, 1, 480).getMagnitude (0, 0, 480), 1e-6f) << "then wet only";
}

TEST_F (InternalPluginTest, ExtraHostChannelsRepeatTheFirstTwo)
{
    PassThroughProcessor processor (InternalPlugin::BusesProperties()
                                        .withInput ("In", juce::AudioChannelSet::stereo(), true)
                                        .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true)
                                        .withOutput ("Out", juce::AudioChannelSet::stereo(), true));
    processor.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (4, 256);
    // The channels hold 0.1, 0.2, 0.3 and 0.4, so a repeated channel can be told from one that was
    // left alone: channel 2 must read 0.1 instead of 0.3, and channel 3 must read 0.2 instead of
    // 0.4.
    for (int c = 0; c < 4; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.1f * (float) (c + 1), 256);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_NEAR (buffer.getSample (2, 100), 0.1f, 1e-5f);
    EXPECT_NEAR (buffer.getSample (3, 100), 0.2f, 1e-5f);
}

TEST_F (InternalPluginTest, NoAudioProcessingSilencesEverything)
{
    PassThroughProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    // The switch sits in the shared data, not in the processor, so the test turns it off again
    // when it is done.
    shared->noAudioProcessing = true;
    auto buffer = internalPluginSine (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
    // Pending MIDI is dropped along with the audio, so no note gets past the silenced processor.
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (processor.processCalls, 0);
    shared->noAudioProcessing = false;
}

TEST_F (InternalPluginTest, NotesAreCountedAndVelocityZeroIsANoteOff)
{
    PassThroughProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    auto buffer = internalPluginSine (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 1);
    // MIDI treats a note-on with velocity 0 as a release. Two notes start and note 60 ends, which
    // leaves only note 64 counted.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), 2);
    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.activeNoteCount.load(), 1);
}

TEST_F (InternalPluginTest, ProgramChangesStepPresetsWithinTen)
{
    CountingPresets processor;
    processor.setMainPlugin (true);
    processor.prepareToPlay (96000.0, 256);
    // 5 only sets the starting point. 6 and 9 step forward, and 2 steps back from 9 because the
    // distance is 7. 20 lies 18 above 2, beyond the limit of ten, so it steps nothing but is still
    // remembered as the last program.
    for (int program : { 5, 6, 9, 2, 20 })
    {
        auto buffer = internalPluginSine (2, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::programChange (1, program), 0);
        processor.processBlock (buffer, midi);
        // Gives the message thread 20 ms to deliver what the block posted, before the next program
        // change arrives.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    EXPECT_EQ (processor.next, 2);
    EXPECT_EQ (processor.previous, 1);
    EXPECT_EQ (processor.lastProgramChange, 20);

    const auto recent = shared->getRecentMidiMessages();
    EXPECT_TRUE (recent.getLast().isProgramChange());
    EXPECT_EQ (recent.getLast().getProgramChangeNumber(), 20);
}

// A host prepares on its own thread while the load worker's modulators read
// the shared working rate and its chain sizes new effects by the shared block
// size. Every read is one the host set (times the oversampling) or the one
// before, never a torn value, and the last one stays.
using InternalPluginThreads = InternalPluginTest;
// The alias above puts this test in a suite of its own while it keeps the same fixture, so it can
// be selected separately by name.
TEST_F (InternalPluginThreads, TheSharedRateAndBlockSizeAreReadWhileAHostPrepares)
{
    // Preparing a main instance overwrites both shared values. They are saved here and put back
    // once that instance has been destroyed.
    const float rateBefore = shared->preparedSampleRate;
    const int blockBefore = shared->preparedBlockSize;
    {
        PassThroughProcessor main;
        main.setMainPlugin (true);
        main.prepareToPlay (96000.0, 64);
        // The reader can see this value until the first call in the loop below takes effect, so it
        // counts as known.
        const float earlier = shared->getSampleRate();

        static constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };
        static constexpr int blocks[] = { 32, 512, 8192 };
        std::atomic<bool> done { false };
        std::atomic<int> reads { 0 }, unknown { 0 };
        std::thread worker ([&]
        {
            while (! done.load())
            {
                const float rate = shared->getSampleRate();
                bool known = rate == earlier;
                // A published rate is the host's rate times 1 or 2, depending on whether the
                // instance oversamples. The block sizes further down follow the same rule, with 64
                // added from the first preparation.
                for (double r : rates)
                    for (int factor : { 1, 2 })
                        known = known || rate == (float) (r * factor);
                const int block = shared->getBlockSize();
                bool knownBlock = false;
                for (int b : { 64, 32, 512, 8192 })
                    for (int factor : { 1, 2 })
                        knownBlock = knownBlock || block == b * factor;
                // The conditional applies to the whole right-hand side: a pass counts once as
                // unknown if the rate, the block size or both match nothing in the lists.
                unknown += known && knownBlock ? 0 : 1;
                ++reads;
            }
        });
        // On a loaded machine the reader may start late: let it read first.
        const auto giveUp = juce::Time::getMillisecondCounter() + 10000;
        // The wait ends after ten seconds even if the reader never starts. The check on the number
        // of reads then fails instead of the test hanging.
        while (reads.load() == 0 && juce::Time::getMillisecondCounter() < giveUp)
            std::this_thread::yield();
        // Twelve calls go round the three pairs four times and end on index 2, so 96000 Hz and
        // 8192 samples are the values that must remain.
        for (int i = 0; i < 12; ++i)
            main.prepareToPlay (rates[i % 3], blocks[i % 3]);
        // The worker leaves its loop only when it sees this flag, so it has to be set before the
        // join.
        done = true;
        worker.join();
        EXPECT_GT (reads.load(), 0);
        EXPECT_EQ (unknown.load(), 0);
        // The factor is read from the instance because it depends on history: the lower rates in
        // the loop raise it to 2, and the final 96 kHz doesn't bring it back to 1.
        EXPECT_EQ (shared->getSampleRate(), 96000.0f * (float) main.oversamplingFactor);
        EXPECT_EQ (shared->getBlockSize(), 8192 * main.oversamplingFactor);
    }
    shared->preparedSampleRate = rateBefore;
    shared->preparedBlockSize = blockBefore;
}

TEST_F (InternalPluginTest, OnlyTheMainInstanceOversamplesBelowNinetySixKilohertz)
{
    PassThroughProcessor main;
    main.setMainPlugin (true);
    main.prepareToPlay (48000.0, 512);
    // With a factor of 2, 48000 Hz and 512 samples become 96000 Hz and 1024 samples, and the
    // shared rate reports the raised value.
    EXPECT_EQ (main.oversamplingFactor, 2);
    EXPECT_EQ (main.preparedRate, 96000.0);
    EXPECT_EQ (main.preparedBlockSize, 1024);
    EXPECT_EQ (shared->getSampleRate(), 96000.0f);
    main.prepareToPlay (96000.0, 512);
    EXPECT_EQ (main.oversamplingFactor, 2) << "never lowered again";

    // A new instance that has never been prepared at a lower rate stays at factor 1, unlike the
    // one above at the same rate.
    PassThroughProcessor highRate;
    highRate.setMainPlugin (true);
    highRate.prepareToPlay (96000.0, 512);
    EXPECT_EQ (highRate.oversamplingFactor, 1);
    EXPECT_EQ (highRate.preparedRate, 96000.0);
}

TEST_F (InternalPluginTest, TheOversampledMainInstancePassesASine)
{
    PassThroughProcessor main;
    main.setMainPlugin (true);
    main.prepareToPlay (48000.0, 512);
    // Twenty blocks last about 213 ms, which leaves time for the fade-in and the resampling
    // filters to settle.
    auto out = internalPluginRun (main, 20, 512, 0.5f);
    EXPECT_EQ (main.lastProcessedSamples, 1024);
    // The level is compared, not the samples, because RMS over many periods hardly depends on
    // delay or phase shift. A sine of amplitude 0.5 has an RMS of about 0.354.
    EXPECT_NEAR (out.getRMSLevel (0, 0, 512), 0.5f / std::sqrt (2.0f), 0.01f);
    EXPECT_NEAR (out.getRMSLevel (1, 0, 512), 0.5f / std::sqrt (2.0f), 0.01f);
}

TEST_F (InternalPluginTest, MainOutputIsLimitedAndAlwaysFinite)
{
    // A steady +6 dB internalPluginSine comes out at 0 dB, with and without the
    // oversampler around the limiter.
    for (double rate : { 96000.0, 48000.0, 44100.0 })
    {
        PassThroughProcessor loudMain;
        loudMain.setMainPlugin (true);
        loudMain.prepareToPlay (rate, 512);
        // The amplitude of 2 is twice full scale. Only the last of 100 blocks is measured, after
        // more than half a second, when the limiter has settled.
        auto loud = internalPluginRun (loudMain, 100, 512, 2.0f);
        EXPECT_LT (loud.getMagnitude (0, 0, 512), 1.02f) << rate;
        // The lower bound matters as much as the upper one: output that is merely turned down too
        // far would fail here.
        EXPECT_GT (loud.getMagnitude (0, 0, 512), 0.97f) << rate;
    }

    PassThroughProcessor main;
    main.setMainPlugin (true);
    main.prepareToPlay (96000.0, 512);

    // Plants a NaN, an infinity and a value too small for a normal float in the processed signal,
    // at different samples so that each has to be handled on its own.
    main.process = [] (auto& buffer, auto&)
    {
        buffer.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
        buffer.setSample (1, 5, std::numeric_limits<float>::infinity());
        buffer.setSample (0, 7, 1.0e-40f);
    };
    auto out = internalPluginRun (main, 1, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
        {
            const float v = out.getSample (c, i);
            ASSERT_TRUE (std::isfinite (v));
            // The smallest normal float is about 1.2e-38, so the planted 1.0e-40 may not come out
            // as it is: a sample is either exactly zero or at least of normal size.
            ASSERT_TRUE (v == 0.0f || std::abs (v) >= std::numeric_limits<float>::min());
        }
}

// A processor without an input (a VST3 synth) gets its host's scratch buffer
// as the host left it: whatever that holds is neither its input nor, even
// unprepared, its output.
TEST_F (InternalPluginTest, ChannelsBeyondTheInputsAreSilenceIn)
{
    const float garbage[] = { 1.0e30f, -7.5e4f, std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::infinity(), 3.0f };
    auto fillWithGarbage = [&] (juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, garbage[(size_t) (i + c) % std::size (garbage)]);
    };
    auto silent = [] (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (buffer.getSample (c, i) != 0.0f)
                    return false;
        return true;
    };

    struct Case { bool main; double rate; int block; };
    // The cases cover an ordinary instance, a main one that oversamples with short and medium
    // blocks, and a main one at 96 kHz with long blocks and no oversampling.
    for (const auto& c : { Case { false, 48000.0, 512 }, Case { true, 44100.0, 32 }, Case { true, 48000.0, 512 },
                           Case { true, 96000.0, 8192 } })
    {
        SCOPED_TRACE (testing::Message() << (c.main ? "main, " : "") << c.rate << " Hz, " << c.block << "-sample blocks");
        // Only an output bus is declared, so neither channel of the buffer carries any input.
        PassThroughProcessor processor (InternalPlugin::BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo(), true));
        processor.setMainPlugin (c.main);
        juce::AudioBuffer<float> buffer (2, c.block);
        juce::MidiBuffer midi;
        fillWithGarbage (buffer);
        // Not prepared yet. A processor with inputs leaves the buffer alone at this point, but
        // here even that would hand garbage to the host.
        processor.processBlock (buffer, midi);
        EXPECT_TRUE (silent (buffer)) << "unprepared";

        processor.prepareToPlay (c.rate, c.block);
        // Past the 50 ms fade-in, which mixes in the dry signal.
        for (int played = 0; played < (int) (0.1 * c.rate); played += c.block)
        {
            // The previous pass left silence in the buffer, so the garbage has to be written anew
            // before each block.
            fillWithGarbage (buffer);
            processor.processBlock (buffer, midi);
            ASSERT_TRUE (silent (buffer)) << "at sample " << played;
        }
    }
}

// Whatever comes in, the main instance never hands its host a sample beyond
// +12 dBFS: its limiter has no look-ahead, and its load fade mixes in the
// input as it came.
TEST_F (InternalPluginTest, TheMainOutputNeverExceedsTwelveDecibels)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int block : { 32, 512, 8192 })
        {
            PassThroughProcessor main;
            main.setMainPlugin (true);
            main.prepareToPlay (rate, block);
            float peak = 0.0f, lastPeak = 0.0f;
            juce::MidiBuffer midi;
            // At least 16384 samples are played at any block size: 512 blocks of 32, or two blocks
            // of 8192.
            for (int played = 0; played < 16384; played += block)
            {
                // The first samples overflow any filter they pass through.
                auto buffer = internalPluginSine (2, block, 1.0e30f, 441.0f, rate, played);
                // The very first sample on the right is the largest negative float, so the filters
                // and the limiter meet it with no earlier signal behind them.
                if (played == 0)
                    buffer.setSample (1, 0, -std::numeric_limits<float>::max());
                main.processBlock (buffer, midi);
                // Starting over with each block leaves the peak of the final block here when the
                // loop ends, while the other variable follows the whole run.
                lastPeak = 0.0f;
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block; ++i)
                        lastPeak = std::abs (buffer.getSample (ch, i)) <= lastPeak ? lastPeak : std::abs (buffer.getSample (ch, i));
                peak = lastPeak <= peak ? peak : lastPeak;
            }
            // A factor of 4 is about 12.04 dB above full scale.
            EXPECT_LE (peak, 4.0f) << rate << " Hz, " << block << "-sample blocks";
            EXPECT_GT (lastPeak, 0.5f) << rate << " Hz, " << block << "-sample blocks: limited, not silenced for good";
        }
}

TEST_F (InternalPluginTest, OwnClockCountsHostSamplesWhenOversampling)
{
    PassThroughProcessor main;
    main.setMainPlugin (true);
    // The position must come from the processor's own counting, since no host transport is running
    // here.
    main.followHostPosition = false;
    main.setPlayHead (&shared->playHead);
    main.prepareToPlay (48000.0, 480);
    internalPluginRun (main, 50, 480); // 24000 host samples at 120 BPM
    // 24000 samples at 48 kHz last half a second, which is one quarter note at 120 BPM. Counting
    // the 48000 oversampled samples at the host's rate would give 2.
    EXPECT_NEAR (*shared->playHead.getPosition()->getPpqPosition(), 1.0, 1e-4);
}

TEST_F (InternalPluginTest, BusLayoutRule)
{
    using Set = juce::AudioChannelSet;
    PassThroughProcessor processor;
    // Builds a layout with a single bus on each side, so the channel sets are all that varies.
    auto layout = [] (Set in, Set out)
    {
        InternalPlugin::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (processor.isBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_TRUE (processor.isBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    // Input and output must have the same width, and that width must be mono or stereo: equal sets
    // are still refused when they are disabled or hold three channels.
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout (Set::disabled(), Set::disabled())));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout (Set::createLCR(), Set::createLCR())));
}

TEST_F (InternalPluginTest, DescribesItselfAsABuiltIn)
{
    PassThroughProcessor processor;
    // The type number doubles as the unique id in the description, as the check on 40 below shows.
    processor.effectType = 40;
    juce::PluginDescription description;
    processor.fillInPluginDescription (description);
    EXPECT_EQ (description.name, "PassThrough");
    EXPECT_EQ (description.pluginFormatName, "custom");
    EXPECT_EQ (description.category, "Native");
    EXPECT_EQ (description.version, "9.37");
    EXPECT_EQ (description.uniqueId, 40);
    EXPECT_FALSE (description.isInstrument);

    const auto sources = processor.getAudioSources();
    // Each source is a stereo pair, so the sidechain starts at channel 2, right after input
    // channels 0 and 1.
    ASSERT_EQ (sources.size(), 2);
    EXPECT_EQ (sources[0].identifier, "input");
    EXPECT_EQ (sources[0].firstChannel, 0);
    EXPECT_EQ (sources[1].identifier, "sidechain");
    EXPECT_EQ (sources[1].firstChannel, 2);
    // One program, in range, with a name: hosts and validators check all three.
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    // Channel names count from one while the index counts from zero.
    EXPECT_EQ (processor.getInputChannelName (0), "1");
}

TEST_F (InternalPluginTest, BuiltInParameters)
{
    // These are the values of a new instance, before any preparation: switched on, fully wet and
    // not in Live mode.
    PassThroughProcessor processor;
    EXPECT_EQ (processor.enabledParam.getDisplayName(), "Enabled");
    EXPECT_EQ (processor.enabledParam.getPlainValue(), 1.0f);
    EXPECT_EQ (processor.enabledParam.saveMode, 1);
    EXPECT_EQ (processor.mixParam.getPlainValue(), 100.0f);
    EXPECT_EQ (processor.mixParam.getUnits(), "%");
    EXPECT_EQ (processor.liveParam.getPlainValue(), 0.0f);
    EXPECT_EQ (processor.recordLengthParam.getUnits(), "meas");
    EXPECT_NEAR (processor.recordLengthParam.getPlainValue(), 1.0f, 1e-5f);
    EXPECT_EQ (processor.limiter.getThreshold(), 0.0f);
    EXPECT_EQ (processor.limiter.getHoldLength(), 22);
}

TEST_F (InternalPluginTest, RegisteringTwiceAddsEachParameterOnce)
{
    PassThroughProcessor processor;
    MidiParam cutoff ("Cutoff", { 20.0f, 20000.0f }), resonance ("Resonance", { 0.0f, 1.0f });
    // One parameter is registered before the second is added, and the last call has nothing new to
    // add. Each registration must pick up only what is still missing, which keeps the order and
    // leaves index 1 to the second parameter.
    processor.addParam (&cutoff);
    processor.registerParameters();
    processor.addParam (&resonance);
    processor.registerParameters();
    processor.registerParameters();
    ASSERT_EQ (processor.getParameters().size(), 2);
    // The host's list holds wrappers, not the parameters themselves, so the link is checked
    // through the wrapper's target.
    auto* hosted = dynamic_cast<HostParameter*> (processor.getParameters()[1]);
    ASSERT_NE (hosted, nullptr);
    EXPECT_EQ (hosted->getTarget(), &resonance);

    // The host sees the parameter's own values, both ways.
    resonance.setValueNormalised (0.25f, true);
    EXPECT_FLOAT_EQ (hosted->getValue(), 0.25f);
    // The wrapper stores no separate value here: a change made through it shows at once in the
    // parameter behind it.
    hosted->setValue (0.75f);
    EXPECT_FLOAT_EQ (resonance.getValue(), 0.75f);
    EXPECT_EQ (hosted->getName (100), resonance.getName (100));
}

TEST_F (InternalPluginTest, LiveModeEnablesOnlyWhileAControlIsHeld)
{
    PassThroughProcessor processor;
    MidiParam a ("A", { 0.0f, 1.0f }), b ("B", { 0.0f, 1.0f });
    processor.addParam (&a);
    processor.addParam (&b);
    processor.registerParameters();

    // Gestures on the parameters reach the processor through the host side.
    MidiParam::updateHostGestureMode();
    // The order matters: Live mode is on and the processor is off before the first control is
    // touched, so the switch to 1 can only come from the gesture.
    processor.liveParam.setPlainValue (1.0f);
    processor.enabledParam.setPlainValue (0.0f);
    a.beginGesture();
    EXPECT_EQ (processor.enabledParam.getPlainValue(), 1.0f);
    // The second control is taken before the first is let go, so the gestures overlap. Enabled
    // must stay on until the last one ends, not drop with the first release.
    b.beginGesture();
    a.endGesture();
    EXPECT_EQ (processor.enabledParam.getPlainValue(), 1.0f);
    b.endGesture();
    EXPECT_EQ (processor.enabledParam.getPlainValue(), 0.0f);

    processor.liveParam.setPlainValue (0.0f);
    a.beginGesture();
    EXPECT_EQ (processor.enabledParam.getPlainValue(), 0.0f) << "outside Live mode gestures leave Enabled alone";
    a.endGesture(); // a host parameter must not be destroyed mid-gesture
}

TEST_F (InternalPluginTest, NonFiniteSamplesBecomeZeroAndEveryOtherSamplePassesUntouched)
{
    // Any processor's output: NaN and both infinities, in every position of
    // a group of four and in the tail, become 0; finite samples (−0 and the
    // largest included) keep their bits.
    PassThroughProcessor processor;
    // 67 is 16 groups of four plus a tail of three samples, so both the grouped path and the
    // remainder are reached.
    processor.prepareToPlay (48000.0, 67);
    // Sixty blocks of 67 are 4020 samples, about 84 ms. The block work is replaced only
    // afterwards, since a fade still running would mix in dry signal and change the bits.
    internalPluginRun (processor, 60, 67); // past the loading fade-in

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> pattern (67);
    for (int i = 0; i < 67; ++i)
        pattern[(size_t) i] = 0.01f * (float) (i - 30);
    pattern[1] = -0.0f;
    pattern[2] = std::numeric_limits<float>::max();
    // Indices 0, 5, 10 and 15 cover the four places within a group, 40 and 41 are neighbours in
    // one group, and 66 is the last sample of the tail.
    for (auto [at, value] : { std::pair { 0, nan }, { 5, inf }, { 10, -inf }, { 15, nan }, { 40, inf }, { 41, nan }, { 66, -inf } })
        pattern[(size_t) at] = value;

    processor.process = [&pattern] (auto& buffer, auto&)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, pattern[(size_t) ((i + 3 * c) % 67)]);
    };
    juce::AudioBuffer<float> buffer (2, 67);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 67; ++i)
        {
            const float in = pattern[(size_t) ((i + 3 * c) % 67)];
            const float expected = std::isfinite (in) ? in : 0.0f;
            // Comparing bits is stricter than comparing values: an ordinary comparison would
            // accept 0 where -0 is expected.
            ASSERT_TRUE (kova::test::sameBits (buffer.getSample (c, i), expected))
                << "channel " << c << " sample " << i << ": " << buffer.getSample (c, i) << " for " << in;
        }
}

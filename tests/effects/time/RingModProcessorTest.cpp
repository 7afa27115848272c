/*
 * Checks a ring modulator effect by feeding it known signals and comparing what comes out with
 * arithmetic done in the test. The fixture prepares one processor, and a test then sets
 * parameters, runs enough blocks for smoothing and start-up to pass, and measures the output or
 * processes one more block by hand. The hand-made blocks are compared with the carrier samples
 * that the processor exposes for the block it has just processed, so the carrier has to be read
 * before the next block. Other tests cover default values, saved state, allocations during
 * processing, and changes to the carrier while another thread loads state.
 */
#include <gtest/gtest.h>

#include "effects/time/RingModProcessor.h"
#include "effects/time/TimeFxTestSupport.h"
#include "framework/ModulatorTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/TestEnvironment.h"

#include <atomic>
#include <cmath>
#include <complex>
#include <thread>

using namespace kova::test::timefx;

namespace
{
// At this rate a block of 480 samples lasts 10 ms, so the run lengths below are whole numbers of
// blocks: 9600 samples are 20 blocks, or 200 ms.
constexpr double ringModProcessorRate = 48000.0;
constexpr int ringModProcessorBlock = 480;
constexpr double ringModProcessorTwoPi = juce::MathConstants<double>::twoPi;

// Amplitude of a sine of this frequency in x[from .. from + length), read
// through a Hann window so nearby frequencies leak little.
double amplitudeAt (const std::vector<float>& x, size_t from, size_t length, double hz)
{
    // One bin of a Fourier transform, taken at a frequency that need not fall on a multiple of
    // rate / length.
    std::complex<double> sum;
    double weights = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double w = 0.5 * (1.0 - std::cos (ringModProcessorTwoPi * (double) i / (double) length));
        // The phase counts from the start of x, not of the window. That only rotates the sum, and
        // the magnitude taken at the end ignores the rotation.
        sum += w * (double) x[from + i] * std::polar (1.0, -ringModProcessorTwoPi * hz * (double) (from + i) / ringModProcessorRate);
        weights += w;
    }
    // A real sine puts half its amplitude at the positive frequency, hence the factor 2, and
    // dividing by the weights undoes the window's loss. With 12000 samples the weights add up to
    // 6000; a sine of amplitude 0.5 gives a sum of magnitude 1500, and 2 * 1500 / 6000 is 0.5
    // again.
    return 2.0 * std::abs (sum) / weights;
}

// The order of the members matters: the data folders and the timing are built before the processor
// and destroyed after it, so it never outlives them. The constructor's body runs once all three
// exist. Each test gets a fresh fixture, so settings don't carry over from one test to another.
struct RingModFixture : ::testing::Test
{
    RingModFixture() { ringMod.prepareToPlay (ringModProcessorRate, ringModProcessorBlock); }

    kova::test::ScopedDataFolders folders;
    // At 120 beats a minute a beat lasts 0.5 s, and four of them make the 2 s bar from which the
    // carrier's tempo-based rate is worked out.
    kova::test::SharedTiming timing { (float) ringModProcessorRate, 120.0, 4 };
    RingModProcessor ringMod;
};
} // namespace

TEST_F (RingModFixture, ItsTwentyParametersShareTheCarrierAndTheSections)
{
    EXPECT_EQ (RingModProcessor::type, 35);
    EXPECT_EQ (ringMod.getName(), "RingMod");
    // State keys: the names without their spaces.
    const char* ids[] = { "intPlugEnabled", "Mix", "Freq", "Warp", "Phase", "Tone", "ToneDepth",
                          "FlangerEnable", "FlangerMix", "FlangerF", "FlangerFeedback",
                          "ChorusEnable", "ChorusMix", "ChorusF", "ChorusDepth",
                          "StereoEnable", "StereoMix", "StereoWidth", "StereoMin", "StereoMax" };
    // Asserted rather than expected, because the loop below dereferences the parameter at each
    // index up to 19.
    ASSERT_EQ (ringMod.getNumParams(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (ringMod.getExistingParam (i)->getIdentifier().toString(), ids[i]) << i;
    EXPECT_EQ (ringMod.flangerFeedback.getName (100), "Flanger Feedback");

    // The effect offers a parameter under its own member name, and the carrier or a section holds
    // one for the same setting. Both must refer to the same value object, not merely to equal
    // values, so that a change through either is seen by the other.
    const std::pair<MidiParam*, MidiParam*> shared[] = {
        { &ringMod.enable, &ringMod.enabledParam }, { &ringMod.mix, &ringMod.mixParam }, { &ringMod.freq, &ringMod.carrier.freq },
        { &ringMod.flangerEnable, &ringMod.flanger.enabledParam }, { &ringMod.flangerFeedback, &ringMod.flanger.feedback },
        { &ringMod.chorusDepth, &ringMod.chorus.depth }, { &ringMod.stereoWidth, &ringMod.stereo.width },
        { &ringMod.stereoMax, &ringMod.stereo.maxFreq } };
    for (const auto& [front, back] : shared)
        EXPECT_EQ (front->getValueObject(), back->getValueObject()) << front->getIdentifier().toString();

    // The sections start switched off, so a new effect is a plain ring modulator until the user
    // turns one on.
    for (auto* section : ringMod.getSections())
    {
        EXPECT_FLOAT_EQ (section->enabledParam.getPlainValue(), 0.0f) << section->getName();
        EXPECT_FALSE (section->loadsDefaultPreset) << section->getName();
    }
    EXPECT_EQ (ringMod.freq.getUnits(), "meas");
    EXPECT_NEAR (ringMod.flanger.depth.getValue(), 0.03f, 1.0e-4f);
    EXPECT_NEAR (ringMod.flanger.spread.getPlainValue(), 1.0f, 1.0e-3f);
    EXPECT_NEAR (ringMod.flangerFeedback.getValue(), 0.2f, 1.0e-4f);
    EXPECT_NEAR (ringMod.chorusDepth.getValue(), 0.66f, 1.0e-4f);
    EXPECT_FLOAT_EQ (ringMod.chorus.stereo.getPlainValue(), 1.0f);
    EXPECT_FLOAT_EQ (ringMod.flangerMix.getValue(), 1.0f);
    EXPECT_FLOAT_EQ (ringMod.stereoMix.getValue(), 1.0f);
}

// 2 sin (a) sin (b) = cos (a - b) - cos (a + b): a sine through a sine
// carrier leaves only the difference and the sum, each at the input's level.
TEST_F (RingModFixture, ASineBySineGivesTheSumAndDifferenceFrequencies)
{
    // The frequency is a length in bars: 2 s / 64 is 0.03125 s per cycle, which is 32 Hz.
    ringMod.freq.setPlainValue (1.0f / 64.0f);
    // Half a second is rendered, and only its second half is measured, which keeps the start-up
    // out of the result.
    const auto out = runEffect (ringMod, 24000, ringModProcessorBlock, [] (int i) { return 0.5f * (float) std::sin (ringModProcessorTwoPi * 1000.0 * i / ringModProcessorRate); });
    const double carrierHz = ringMod.carrier.getRateHz();
    // A sixty-fourth of a 2 s bar.
    EXPECT_NEAR (carrierHz, 32.0, 0.01);
    for (int c = 0; c < 2; ++c)
    {
        const auto& x = out[(size_t) c];
        // With the carrier at 32 Hz the two products lie at 968 and 1032 Hz. Twice 0.5 sin times
        // sin is 0.5 cos minus 0.5 cos, so each has amplitude 0.5. The 12000 samples resolve 4 Hz,
        // which separates both clearly from the 1000 Hz input.
        EXPECT_NEAR (amplitudeAt (x, 12000, 12000, 1000.0 - carrierHz), 0.5, 0.01) << c;
        EXPECT_NEAR (amplitudeAt (x, 12000, 12000, 1000.0 + carrierHz), 0.5, 0.01) << c;
        EXPECT_LT (amplitudeAt (x, 12000, 12000, 1000.0), 0.005) << c << ": no input left";
        EXPECT_LT (amplitudeAt (x, 12000, 12000, carrierHz), 0.005) << c << ": no carrier left";
    }
}

TEST_F (RingModFixture, WithEverySectionOffTheOutputIsTwiceInputTimesCarrier)
{
    const auto in = [] (int i) { return 0.7f * (float) std::sin (0.031 * i); };
    // Runs 20 blocks first so that the block compared below is past any start-up. That block goes
    // on from sample 9600, where this run's input ended.
    runEffect (ringMod, 9600, ringModProcessorBlock, in);
    juce::AudioBuffer<float> buffer (2, ringModProcessorBlock);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < ringModProcessorBlock; ++i)
            buffer.setSample (c, i, in (9600 + i));
    juce::MidiBuffer midi;
    ringMod.processBlock (buffer, midi);
    const auto& carrier = ringMod.getCarrierBuffer();
    double carrierPower = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < ringModProcessorBlock; ++i)
        {
            // The block was processed in place, so the expected input is computed again from its
            // formula instead of being read from the buffer.
            ASSERT_NEAR (buffer.getSample (c, i), 2.0f * in (9600 + i) * carrier.getSample (c, i), 1.0e-6f) << c << " " << i;
            carrierPower += carrier.getSample (c, i) * carrier.getSample (c, i);
        }
    // Guards the comparison above, which a silent carrier with a silent output would also pass.
    // Over 960 samples a sum of 10 means an RMS level of about 0.1.
    EXPECT_GT (carrierPower, 10.0) << "the carrier runs";
}

TEST_F (RingModFixture, AMonoBlockIsModulatedByCarrierChannelZero)
{
    const auto in = [] (int i) { return 0.5f * (float) std::sin (0.02 * i); };
    ringMod.flangerEnable.setPlainValue (1.0f);
    runEffect (ringMod, 9600, ringModProcessorBlock, in, 1);
    juce::AudioBuffer<float> buffer (1, ringModProcessorBlock);
    for (int i = 0; i < ringModProcessorBlock; ++i)
        buffer.setSample (0, i, in (9600 + i));
    // With the flanger at mix 0 its section gives back what it got.
    ringMod.flangerMix.setPlainValue (0.0f);
    // Gives the change of mix 100 ms to settle before the block that is compared. At mix 0 the
    // flanger's earlier contents must not be heard.
    runEffect (ringMod, 4800, ringModProcessorBlock, in, 1);
    for (int i = 0; i < ringModProcessorBlock; ++i)
        buffer.setSample (0, i, in (14400 + i));
    juce::MidiBuffer midi;
    ringMod.processBlock (buffer, midi);
    const auto& carrier = ringMod.getCarrierBuffer();
    for (int i = 0; i < ringModProcessorBlock; ++i)
        ASSERT_NEAR (buffer.getSample (0, i), 2.0f * in (14400 + i) * carrier.getSample (0, i), 1.0e-5f) << i;
}

// A section switched on changes the sound from the next ringModProcessorBlock on; its own
// mix blends its output with what it was given.
TEST_F (RingModFixture, SectionsRunOnlyWhileSwitchedOnAndFollowTheirOwnMix)
{
    // Pairs a section's switch with its own mix, so that one loop can put the three sections
    // through the same check.
    struct Case { MidiParam* enable; MidiParam* sectionMix; };
    // The fixed seed makes the noise the same on each run of the test. The sequence goes on
    // through the cases, so they don't share the same samples.
    juce::Random random (2);
    for (const auto& c : { Case { &ringMod.flangerEnable, &ringMod.flangerMix },
                           Case { &ringMod.chorusEnable, &ringMod.chorusMix },
                           Case { &ringMod.stereoEnable, &ringMod.stereoMix } })
    {
        // Leaves just one section on, so a deviation from the bare ring modulation can only come
        // from the section being tested.
        for (auto* enable : { &ringMod.flangerEnable, &ringMod.chorusEnable, &ringMod.stereoEnable })
            enable->setPlainValue (enable == c.enable ? 1.0f : 0.0f);
        // Returns the largest distance between one processed block and the bare product, 2 * input
        // * carrier. The 20 blocks before it let the new switch and mix settle, otherwise the tail
        // of a mix change would count as a deviation.
        const auto deviation = [&] (float mixPercent)
        {
            c.sectionMix->setPlainValue (mixPercent);
            runEffect (ringMod, 9600, ringModProcessorBlock, [&] (int) { return random.nextFloat() - 0.5f; });
            juce::AudioBuffer<float> buffer (2, ringModProcessorBlock);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < ringModProcessorBlock; ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);
            // A deep copy, taken before processing overwrites the buffer with the output.
            juce::AudioBuffer<float> input (buffer);
            juce::MidiBuffer midi;
            ringMod.processBlock (buffer, midi);
            double worst = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < ringModProcessorBlock; ++i)
                    worst = juce::jmax (worst, (double) std::abs (buffer.getSample (ch, i)
                                                                  - 2.0f * input.getSample (ch, i) * ringMod.getCarrierBuffer().getSample (ch, i)));
            return worst;
        };
        // Mix 0 must give back the bare product to within rounding, while full mix must clearly
        // change it. The second check shows that the section really ran, without which the first
        // would prove little.
        EXPECT_LT (deviation (0.0f), 1.0e-5) << c.enable->getIdentifier().toString();
        EXPECT_GT (deviation (100.0f), 0.05) << c.enable->getIdentifier().toString();
    }
}

TEST_F (RingModFixture, TheStateKeepsTheCarrierAndEachSectionsLfoApart)
{
    // Three different wave types, so that a generator restored from another one's saved state
    // shows up as a wrong number.
    ringMod.carrier.getGenerator()->waveType = 2;
    ringMod.flanger.lfo.getGenerator()->waveType = 3;
    ringMod.chorus.lfo.getGenerator()->waveType = 1;
    ringMod.carrier.pitchOffset.setPlainValue (7.0f);
    ringMod.flangerEnable.setPlainValue (1.0f);
    juce::ValueTree tree ("RingMod");
    ringMod.writeExtraState (tree);

    RingModProcessor copy;
    // Narrows the range before loading, so the last two checks can tell that reading the state
    // widened it again to the full range.
    copy.flangerFreq.getValueObject()->setCurrentRange (0.1f, 0.2f);
    copy.readExtraState (tree);
    EXPECT_EQ (copy.carrier.getGenerator()->waveType.load(), 2);
    EXPECT_EQ (copy.flanger.lfo.getGenerator()->waveType.load(), 3);
    EXPECT_EQ (copy.chorus.lfo.getGenerator()->waveType.load(), 1);
    EXPECT_FLOAT_EQ (copy.carrier.pitchOffset.getPlainValue(), 7.0f);
    EXPECT_FALSE (copy.carrier.getGenerator()->stereo);
    EXPECT_EQ (copy.flangerFreq.getCurrentRange().start, copy.flangerFreq.getMaxRange().start);
    EXPECT_EQ (copy.flangerFreq.getCurrentRange().end, copy.flangerFreq.getMaxRange().end);
}

TEST_F (RingModFixture, ProcessingWithEverySectionOnAllocatesNothing)
{
    for (auto* enable : { &ringMod.flangerEnable, &ringMod.chorusEnable, &ringMod.stereoEnable })
        enable->setPlainValue (1.0f);
    // Four blocks run before counting starts, so work done only on first use after the sections
    // are switched on is not counted.
    runEffect (ringMod, 4 * ringModProcessorBlock, ringModProcessorBlock, [] (int i) { return (float) std::sin (0.01 * i); });
    juce::AudioBuffer<float> buffer (2, ringModProcessorBlock);
    juce::MidiBuffer midi;
    // Counting starts here, after the buffers have been created, so their own memory stays out of
    // the total.
    kova::test::ScopedAllocationCounter counter;
    for (int b = 0; b < 10; ++b)
    {
        for (int i = 0; i < ringModProcessorBlock; ++i)
            buffer.setSample (0, i, (float) std::sin (0.01 * i));
        ringMod.processBlock (buffer, midi);
    }
    EXPECT_EQ (counter.getAllocations(), 0u);
}

// The carrier's tone and offset are turned on the message thread while the
// RingMod's load job reads the carrier's saved generator (the carrier's own
// load lock is not held there): each waits for the other, and the tone the
// message thread set last is the one the generator plays.
TEST_F (RingModFixture, TurningTheCarrierWhileItsStateLoadsKeepsTheLastTone)
{
    ringMod.carrier.pitchOffset.setPlainValue (3.0f);
    // Written before the loader starts, so the thread has a finished state to read again and
    // again.
    juce::ValueTree tree ("RingMod");
    ringMod.writeExtraState (tree);

    std::atomic<bool> stop { false };
    std::atomic<int> loads { 0 };
    std::thread loader ([&]
    {
        while (! stop.load())
        {
            ringMod.readExtraState (tree);
            ++loads;
        }
    });
    // Goes on until there have been both 200 turns and 20 loads, so the two threads really overlap
    // however they are scheduled. The cap further down ends the loop if loads come too slowly, and
    // the check on the count then fails.
    for (int i = 0; i < 200 || loads.load() < 20; ++i)
    {
        ringMod.carrier.tone.setPlainValue ((float) (i % 24));
        // Calls the listener directly, so the change is handled on this thread at once and not
        // whenever a message loop would deliver it.
        ringMod.carrier.changeListenerCallback (&ringMod.carrier.tone);
        ringMod.carrier.changeListenerCallback (&ringMod.carrier.pitchOffset);
        if (i > 100000)
            break;
    }
    // Must come before the join, since the loader runs until it sees this flag. Joining here also
    // keeps the thread from outliving the tree and the counters it uses by reference.
    stop = true;
    loader.join();
    EXPECT_GE (loads.load(), 20);

    ringMod.carrier.tone.setPlainValue (5.0f);
    ringMod.carrier.pitchOffset.setPlainValue (-2.0f);
    // One callback has to pick up both values: tone 5 and offset -2 add up to 3 semitones, a pitch
    // ratio of 2^(3/12), about 1.189.
    ringMod.carrier.changeListenerCallback (&ringMod.carrier.pitchOffset);
    const auto generator = ringMod.carrier.getGenerator();
    EXPECT_FLOAT_EQ (generator->toneOffset, 3.0f);
    EXPECT_NEAR (generator->pitchRatio, std::pow (2.0f, 3.0f / 12.0f), 1.0e-5f);
}

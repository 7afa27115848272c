/*
 * Checks that touching a parameter of an armed processor creates a step sequence which records the
 * movement. The fixture builds a processor with four parameters and arms it; each test then calls
 * beginGesture and endGesture and searches the processor's modulators for what was added. The
 * recording test also runs audio blocks between the two calls, because the steps are written while
 * blocks are processed.
 */
#include <gtest/gtest.h>

#include "framework/SeqMod.h"
#include "ModulatorTestSupport.h"
#include "support/AllocationCounter.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"

using kova::test::SharedTiming;

namespace
{
class RecordingProcessor : public kova::test::PassThroughProcessor
{
public:
    RecordingProcessor()
    {
        // Marked before registration. A gesture on this parameter must add nothing, even while the
        // processor is armed.
        wheel.metaFlag = true;
        for (auto* p : { &cutoff, &resonance, &drive, &wheel })
            addParam (p);
        registerParameters();
    }
    // The parameters are members of this class and are destroyed before the base class destructor
    // runs, so the shutdown has to happen here, while they still exist.
    ~RecordingProcessor() override { shutDown(); }

    MidiParam cutoff { "Cutoff", { 0.0f, 1.0f } };
    MidiParam resonance { "Resonance", { 0.0f, 1.0f } };
    MidiParam drive { "Drive", { 0.0f, 1.0f } };
    MidiParam wheel { "Wheel", { 0.0f, 1.0f } };
};

class ArmToRecordTest : public ::testing::Test
{
protected:
    ArmToRecordTest()
    {
        // Gestures on the parameters reach the processor through the host side.
        MidiParam::updateHostGestureMode();
        processor.armToRec = true;
    }

    // The step sequences assigned to a parameter.
    std::vector<SeqMod*> sequencesFor (const MidiParam& parameter)
    {
        // Kind and assigned parameter must both match, which leaves out the empty slot and the
        // sequences of other parameters.
        std::vector<SeqMod*> found;
        for (auto* modulator : processor.modulators)
            if (modulator->getModType() == AutoMod::sequenceKind && modulator->assignedParameter.get() == &parameter)
                if (auto* sequence = dynamic_cast<SeqMod*> (modulator))
                    found.push_back (sequence);
        return found;
    }

    // Returns one entry per link, so comparing the result with { 1.0f } checks the depth and also
    // that no second link to the parameter was added.
    static std::vector<float> depthsTo (const AutoMod& modulator, const MidiParam& parameter)
    {
        std::vector<float> depths;
        for (const auto& link : modulator.getLinks())
            if (link.target.get() == &parameter)
                depths.push_back (link.depth);
        return depths;
    }

    // Blocks of the buffer's size; nothing here allocates.
    void runBlocks (int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
        }
    }

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;

    // Members are destroyed in reverse order: the processor goes first, while the timing and the
    // data folders still exist.
    kova::test::ScopedDataFolders folders;
    SharedTiming timing { 48000.0f };
    RecordingProcessor processor;
};
} // namespace

TEST_F (ArmToRecordTest, TouchedParameterGetsOneSequenceLinkedAtFullDepth)
{
    processor.cutoff.beginGesture();
    auto sequences = sequencesFor (processor.cutoff);
    ASSERT_EQ (sequences.size(), 1u);
    auto* sequence = sequences[0];
    // One modulator of the empty kind exists before any gesture, so a size of 1 means that nothing
    // was appended. The second parameter below finds no empty slot left and brings the size to 2.
    EXPECT_EQ (processor.modulators.size(), 1) << "the empty slot is retyped";
    EXPECT_EQ (depthsTo (*sequence, processor.cutoff), (std::vector<float> { 1.0f }));
    EXPECT_TRUE (sequence->isRecording());
    EXPECT_EQ (sequence->getRangeParam().getValue(), 1.0f) << "recorded offsets play bipolar";
    processor.cutoff.endGesture();

    // A link the user turned down is back at full depth on the next touch,
    // still the one link of the one sequence.
    sequence->setLinkDepth (0, 0.25f);
    processor.cutoff.beginGesture();
    processor.cutoff.endGesture();
    // Compares pointers: the same object has to be reused, not replaced by an equal one.
    EXPECT_EQ (sequencesFor (processor.cutoff), (std::vector<SeqMod*> { sequence }));
    EXPECT_EQ (processor.modulators.size(), 1);
    EXPECT_EQ (depthsTo (*sequence, processor.cutoff), (std::vector<float> { 1.0f }));

    // Another parameter gets a sequence of its own.
    processor.resonance.beginGesture();
    processor.resonance.endGesture();
    ASSERT_EQ (sequencesFor (processor.resonance).size(), 1u);
    EXPECT_NE (sequencesFor (processor.resonance)[0], sequence);
    EXPECT_EQ (processor.modulators.size(), 2);
}

TEST_F (ArmToRecordTest, SequenceTakesTheRecordLengthAndSync)
{
    struct Case { MidiParam* parameter; float bars; float sync; };
    const Case cases[] = {
        { &processor.cutoff, 0.25f, 0.0f },
        { &processor.resonance, 2.0f, 1.0f },
        { &processor.drive, 4.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        // Length and sync are set before the touch that creates the sequence. Each case has its
        // own parameter, since a second touch of the same one would reuse its sequence.
        processor.recordLengthParam.setPlainValue (c.bars);
        processor.recordSyncParam.setPlainValue (c.sync);
        c.parameter->beginGesture();
        c.parameter->endGesture();

        const auto sequences = sequencesFor (*c.parameter);
        ASSERT_EQ (sequences.size(), 1u) << c.bars;
        EXPECT_NEAR (sequences[0]->getLengthParam().getPlainValue(), c.bars, 1e-4f) << c.bars;
        EXPECT_EQ (sequences[0]->getSyncParam().getValue(), c.sync) << c.bars;
    }
}

TEST_F (ArmToRecordTest, MovementDuringTheGestureIsRecordedIntoTheSteps)
{
    // Modulators run for the main instance, here without oversampling: a
    // quarter bar at 120 BPM and 96 kHz is 48000 samples, so with 16 steps
    // each block of 3000 samples ends on the start of the next step.
    constexpr int blockSize = 3000;
    processor.setMainPlugin (true);
    processor.prepareToPlay (96000.0, blockSize);
    // Sized once up front, so that the blocks counted for allocations below need no resize.
    buffer.setSize (2, blockSize);
    processor.recordLengthParam.setPlainValue (0.25f);
    // The value at the touch is the zero point of the recording: 0.8 is stored as 0.8 - 0.5 = 0.3,
    // and 0.2 as -0.3.
    processor.cutoff.setValueNormalised (0.5f, false);

    processor.cutoff.beginGesture();
    auto* sequence = sequencesFor (processor.cutoff).at (0);
    ASSERT_EQ (std::lround (sequence->getStepsParam().getPlainValue()), 16);

    processor.cutoff.setValueNormalised (0.8f, false);
    // These blocks end at samples 3000, 6000, 9000 and 12000, the starts of steps 1 to 4.
    runBlocks (4);
    processor.cutoff.setValueNormalised (0.2f, false);
    {
        // Counts only the four blocks in this scope; the gesture calls and the parameter changes
        // stay outside it.
        kova::test::ScopedAllocationCounter allocations;
        runBlocks (4);
        EXPECT_EQ (allocations.getAllocations(), 0u) << "recording runs on the audio thread";
    }
    processor.cutoff.endGesture();
    // This block ends at the start of step 9, after the release, so that step must stay 0.
    runBlocks (1);

    // A step starts every 8 entries; the block that ends at step k writes it.
    const auto steps = sequence->getSteps();
    ASSERT_EQ (steps.size(), 128u);
    for (int k = 1; k <= 4; ++k)
        EXPECT_NEAR (steps[(size_t) k * 8], 0.3f, 1e-4f) << "step " << k;
    for (int k = 5; k <= 8; ++k)
        EXPECT_NEAR (steps[(size_t) k * 8], -0.3f, 1e-4f) << "step " << k;
    // No block ends on step 0, where the run begins, and steps 12 and 15 lie beyond the nine
    // blocks, which cover 27000 of the 48000 samples.
    for (int k : { 0, 9, 12, 15 })
        EXPECT_EQ (steps[(size_t) k * 8], 0.0f) << "step " << k << " was not reached during the gesture";

    EXPECT_NEAR (processor.cutoff.getValue(), 0.5f, 1e-6f) << "released, the parameter returns to where it was touched";
    EXPECT_TRUE (sequence->isRecording());
}

TEST_F (ArmToRecordTest, GesturesThatAddNothing)
{
    struct Case { const char* what; bool armed; MidiParam* parameter; };
    const Case cases[] = {
        { "disarmed", false, &processor.cutoff },
        { "meta parameter", true, &processor.wheel },
    };
    for (const auto& c : cases)
    {
        processor.armToRec = c.armed;
        c.parameter->beginGesture();
        c.parameter->endGesture();

        // Both cases share one processor, so the second also relies on the first having left the
        // empty slot untouched.
        ASSERT_EQ (processor.modulators.size(), 1) << c.what;
        EXPECT_EQ (processor.modulators[0]->getModType(), AutoMod::emptyKind) << c.what;
        EXPECT_EQ (processor.modulators[0]->getNumLinks(), 0) << c.what;
    }
}

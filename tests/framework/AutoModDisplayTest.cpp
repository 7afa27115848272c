#include <gtest/gtest.h>

#include "framework/ADSRMod.h"
#include "ModulatorTestSupport.h"
#include "support/AudioLoopThread.h"

#include <algorithm>
#include <cmath>
#include <vector>

using kova::test::AudioLoopThread;
using kova::test::makeConsumer;
using kova::test::SharedTiming;

namespace
{
// Stages four blocks long, so a run passes through every stage many times.
void setStagesOfFourBlocks (ADSRMod& adsr, float rate, int block)
{
    const float ms = 4.0f * (float) block / rate * 1000.0f;
    adsr.getAttackParam().setPlainValue (ms);
    adsr.getDecayParam().setPlainValue (ms);
    adsr.getReleaseParam().setPlainValue (ms);
    adsr.getSustainParam().setPlainValue (50.0f);
    adsr.getAttackSlopeParam().setPlainValue (60.0f); // a curved attack: every time has its own level
    adsr.updateTimes();
}

// The level the envelope has at a stage and time (attack, decay, sustain).
float levelAt (const ADSRMod& adsr, int stage, float time)
{
    AutoMod::ModState probe;
    probe.stage = stage;
    probe.stageTime = time;
    return adsr.getLevel (probe);
}
} // namespace

// While the audio thread runs the envelope block after block, a view reads
// the displayed stage, stage time and level: every read is one block's
// values whole (the level is the one the envelope has at that stage and
// time), and once the audio thread stops the view shows exactly what it
// left. The state's own fields are never read by the view.
TEST (AutoModDisplay, ViewsReadWholeBlocksThatTheAudioThreadPublished)
{
    for (const float rate : { 44100.0f, 48000.0f, 96000.0f })
        for (const int block : { 32, 512, 8192 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (block));
            SharedTiming timing (rate);
            AutoMod::Ptr owner (new ADSRMod());
            auto& adsr = static_cast<ADSRMod&> (*owner);
            setStagesOfFourBlocks (adsr, rate, block);
            auto state = makeConsumer (adsr);

            int k = 0;
            AudioLoopThread audio ([&]
            {
                // The gate opens for 12 blocks and closes for 12.
                state->inputLevel = (k++ / 12) % 2 == 0 ? 1.0f : 0.0f;
                state->blockLength = block;
                adsr.process (*state);
            });

            int checked = 0, torn = 0, outOfRange = 0;
            std::array<int, 5> stagesSeen {};
            // Until both many blocks and many reads of a running stage went by.
            const int target = audio.blocks() + 150;
            const auto end = juce::Time::getMillisecondCounter() + 60000;
            while ((audio.blocks() < target || checked < 1000) && juce::Time::getMillisecondCounter() < end)
            {
                const auto shown = adsr.getDisplayedValues();
                const float level = adsr.getDisplayLevel();
                outOfRange += (level >= 0.0f && level <= 1.0f) ? 0 : 1;
                if (! shown.shown || ! juce::isPositiveAndBelow (shown.stage, 5))
                    continue;
                ++stagesSeen[(size_t) shown.stage];
                if (shown.stage >= 1 && shown.stage <= 3)
                {
                    ++checked;
                    if (std::abs (shown.value - levelAt (adsr, shown.stage, shown.stageTime)) > 1.0e-4f)
                        ++torn;
                }
            }
            audio.stop();

            EXPECT_GT (checked, 0);
            EXPECT_EQ (torn, 0) << "a stage time of one block with the level of another";
            EXPECT_EQ (outOfRange, 0);
            EXPECT_GT (stagesSeen[1] + stagesSeen[2] + stagesSeen[3] + stagesSeen[4], 0);

            const auto last = adsr.getDisplayedValues();
            ASSERT_TRUE (last.shown);
            EXPECT_EQ (adsr.getDisplayedState(), state.get());
            EXPECT_EQ (last.stage, state->stage);
            EXPECT_EQ (last.stageTime, state->stageTime);
            EXPECT_EQ (last.value, state->getNewestValue());
            EXPECT_EQ (adsr.getDisplayLevel(), juce::jlimit (0.0f, 1.0f, state->getNewestValue()));
        }
}

// A state shown only once it published: a state that leaves, or one that
// has just become the displayed one, shows nothing of another state.
TEST (AutoModDisplay, OnlyTheDisplayedStatesOwnValuesAreShown)
{
    SharedTiming timing (48000.0f);
    AutoMod::Ptr owner (new ADSRMod());
    auto& adsr = static_cast<ADSRMod&> (*owner);
    setStagesOfFourBlocks (adsr, 48000.0f, 512);

    const auto idle = adsr.getDisplayedValues();
    EXPECT_TRUE (idle.shown) << "the envelope's own state, published when made";
    EXPECT_EQ (idle.stage, 0);
    EXPECT_EQ (adsr.getDisplayLevel(), 0.0f);

    auto first = makeConsumer (adsr);
    auto second = makeConsumer (adsr);
    first->inputLevel = 1.0f;
    first->blockLength = 512;
    adsr.process (*first);
    auto shown = adsr.getDisplayedValues();
    ASSERT_TRUE (shown.shown);
    EXPECT_EQ (shown.stage, 1);
    EXPECT_EQ (shown.stageTime, first->stageTime);
    EXPECT_GT (adsr.getDisplayLevel(), 0.0f);

    // Another note takes the display: until its block ends there is nothing to show.
    adsr.trigger (second.get(), true);
    EXPECT_EQ (adsr.getDisplayedState(), second.get());
    EXPECT_FALSE (adsr.getDisplayedValues().shown);
    EXPECT_EQ (adsr.getDisplayLevel(), 0.0f);
    second->inputLevel = 1.0f;
    second->blockLength = 100;
    adsr.process (*second);
    shown = adsr.getDisplayedValues();
    EXPECT_TRUE (shown.shown);
    EXPECT_EQ (shown.stageTime, second->stageTime);
    EXPECT_NE (shown.stageTime, first->stageTime);

    // A block of a state that may not be shown changes nothing that is.
    first->displayCandidate = false;
    adsr.process (*first);
    EXPECT_EQ (adsr.getDisplayedValues().stageTime, second->stageTime);

    // The displayed state leaves: the envelope's own state is shown again, once it publishes.
    adsr.removeModState (second.get());
    EXPECT_NE (adsr.getDisplayedState(), second.get());
    EXPECT_FALSE (adsr.getDisplayedValues().shown);

    // Damaged values: the level stays within 0..1.
    for (const float v : { 7.0f, -3.0f, std::numeric_limits<float>::infinity() })
    {
        auto* own = adsr.getDisplayedState();
        own->setNewestValue (v);
        adsr.pushDisplayValue (own);
        EXPECT_EQ (adsr.getDisplayedValues().value, v);
        EXPECT_GE (adsr.getDisplayLevel(), 0.0f);
        EXPECT_LE (adsr.getDisplayLevel(), 1.0f);
    }
}

namespace
{
// Gives its state's input level as the block's value, so each consumer's
// values tell which state the display queue got them from.
class InputLevelMod : public AutoMod
{
public:
    InputLevelMod() { setModType (lfoKind); }

    void process (ModState& state) override
    {
        state.fillConstant (state.blockLength, state.inputLevel);
        pushDisplayValue (&state);
    }
};

// What the display queue received since the last call.
std::vector<float> takeQueued (AutoMod& modulator)
{
    std::vector<float> taken ((size_t) modulator.getDisplayQueue().getNumReady());
    modulator.getDisplayQueue().read (taken.data(), (int) taken.size());
    return taken;
}
} // namespace

// The processor's own state and the current voice's both run every block;
// the views follow one of them, not each in turn: the current voice's
// while it runs the modulator (no note yet, a note, after the note), the
// voice that starts a note at once, and the processor's own once no voice
// runs the modulator. Each block queues one value, the shown state's, and
// a state not on show leaves the queue and the published values alone.
TEST (AutoModDisplay, TheViewsFollowTheCurrentVoiceAndElseTheProcessor)
{
    AutoMod::Ptr owner (new InputLevelMod());
    auto& mod = *owner;
    AutoMod::ModState::Ptr processor (new AutoMod::ModState()), voiceA (new AutoMod::ModState()),
        voiceB (new AutoMod::ModState());
    for (auto* s : { processor.get(), voiceA.get(), voiceB.get() })
        mod.addModState (s);
    processor->inputLevel = 0.1f;
    voiceA->inputLevel = 0.2f;
    voiceB->inputLevel = 0.3f;
    voiceA->displayRank = voiceB->displayRank = 1;

    // One block as the synth runs it: the processor first, then every voice
    // that runs the modulator, the current one a candidate.
    auto block = [&] (AutoMod::ModState* current, bool voicesRun)
    {
        processor->blockLength = 32;
        mod.process (*processor);
        if (! voicesRun)
            return;
        for (auto* voice : { voiceA.get(), voiceB.get() })
        {
            voice->displayCandidate = voice == current;
            voice->blockLength = 32;
            mod.process (*voice);
        }
    };
    auto expectShown = [&] (const AutoMod::ModState* state, float value, const char* when)
    {
        EXPECT_EQ (mod.getDisplayedState(), state) << when;
        const auto shown = mod.getDisplayedValues();
        EXPECT_TRUE (shown.shown) << when;
        EXPECT_EQ (shown.value, value) << when;
        // One value a block, all of the shown state (the block of a hand-over
        // may give none).
        const auto queued = takeQueued (mod);
        EXPECT_GE (queued.size(), 9u) << when;
        EXPECT_LE (queued.size(), 10u) << when;
        EXPECT_TRUE (std::all_of (queued.begin(), queued.end(), [value] (float v) { return v == value; })) << when;
    };

    // No note yet: voice A is the current voice. Before the first block
    // nothing was shown: the processor's state takes the display and gives
    // it to the voice's in that block.
    block (voiceA.get(), true);
    EXPECT_EQ (takeQueued (mod), (std::vector<float> { 0.1f, 0.2f }));
    for (int b = 0; b < 10; ++b)
        block (voiceA.get(), true);
    expectShown (voiceA.get(), 0.2f, "no note");

    // A note on voice B: it triggers, and is the current voice from then on.
    mod.trigger (voiceB.get(), true);
    for (int b = 0; b < 10; ++b)
        block (voiceB.get(), true);
    expectShown (voiceB.get(), 0.3f, "one note");

    // The note ended: voice B stays the current voice, and shown.
    voiceB->inputLevel = 0.0f;
    for (int b = 0; b < 10; ++b)
        block (voiceB.get(), true);
    expectShown (voiceB.get(), 0.0f, "after the note");

    // Another voice became the current one without a note (the voices were
    // rebuilt): the one shown is no candidate any more and yields at once.
    for (int b = 0; b < 10; ++b)
        block (voiceA.get(), true);
    expectShown (voiceA.get(), 0.2f, "another current voice");

    // The voices stopped running the modulator (its links went): after a
    // few blocks the processor's own state is shown. Queued meanwhile: the
    // blocks before the hand-over gave nothing.
    for (int b = 0; b < AutoMod::takeOverAfter; ++b)
        block (voiceA.get(), false);
    EXPECT_EQ (mod.getDisplayedState(), voiceA.get());
    EXPECT_TRUE (takeQueued (mod).empty());
    for (int b = 0; b < 10; ++b)
        block (voiceA.get(), false);
    expectShown (processor.get(), 0.1f, "no voice runs it");

    // They run it again: the current voice ranks first and takes it back
    // in the first block, after the processor's state gave its value.
    block (voiceA.get(), true);
    EXPECT_EQ (takeQueued (mod), (std::vector<float> { 0.1f, 0.2f }));
    for (int b = 0; b < 10; ++b)
        block (voiceA.get(), true);
    expectShown (voiceA.get(), 0.2f, "the voices run it again");

    // A state not on show publishes nothing, even when its values change.
    processor->inputLevel = 0.9f;
    block (voiceA.get(), true);
    EXPECT_EQ (mod.getDisplayedValues().value, 0.2f);
}

// A modulator nobody else runs (an effect's own envelope, driven directly)
// keeps its own state on show; another candidate of the same rank does not
// take it while it runs, but does once it stops.
TEST (AutoModDisplay, AStateThatRunsKeepsTheDisplayFromOneOfTheSameRank)
{
    AutoMod::Ptr owner (new InputLevelMod());
    auto& mod = *owner;
    AutoMod::ModState::Ptr first (new AutoMod::ModState()), second (new AutoMod::ModState());
    mod.addModState (first.get());
    mod.addModState (second.get());
    first->inputLevel = 0.4f;
    second->inputLevel = 0.6f;
    first->blockLength = second->blockLength = 64;

    mod.process (*first);
    EXPECT_EQ (mod.getDisplayedState(), first.get()) << "nothing shown before: the first candidate takes it";
    for (int b = 0; b < 20; ++b)
    {
        mod.process (*first);
        mod.process (*second);
    }
    EXPECT_EQ (mod.getDisplayedState(), first.get());
    EXPECT_EQ (takeQueued (mod), std::vector<float> (21, 0.4f));

    for (int b = 0; b < AutoMod::takeOverAfter + 1; ++b)
        mod.process (*second);
    EXPECT_EQ (mod.getDisplayedState(), second.get());
    EXPECT_EQ (mod.getDisplayedValues().value, 0.6f);
    const auto queued = takeQueued (mod);
    EXPECT_FALSE (queued.empty());
    EXPECT_TRUE (std::all_of (queued.begin(), queued.end(), [] (float v) { return v == 0.6f; }));
}

// A constant value fills the queue once; more of it would change no
// picture, so the queue stops taking it until the value moves.
TEST (AutoModDisplay, ARunOfOneValueStopsOnceTheQueueHoldsIt)
{
    AutoMod::Ptr owner (new InputLevelMod());
    auto& mod = *owner;
    AutoMod::ModState::Ptr state (new AutoMod::ModState());
    mod.addModState (state.get());
    state->blockLength = 32;
    state->inputLevel = 0.5f;

    // A view reading every block.
    const int size = mod.getDisplayQueue().getTotalSize();
    for (int b = 0; b < 3 * size; ++b)
    {
        mod.process (*state);
        mod.getDisplayHistory();
    }
    const auto history = mod.getDisplayHistory();
    EXPECT_TRUE (std::all_of (history.begin(), history.end(), [] (float v) { return v == 0.5f; }));
    const int ready = mod.getDisplayQueue().getNumReady();
    for (int b = 0; b < 10; ++b)
        mod.process (*state);
    EXPECT_EQ (mod.getDisplayQueue().getNumReady(), ready) << "the run is in the history already";
    takeQueued (mod);

    state->inputLevel = 0.25f;
    mod.process (*state);
    EXPECT_EQ (takeQueued (mod), std::vector<float> (1, 0.25f));
    state->inputLevel = 0.5f;
    mod.process (*state);
    mod.process (*state);
    EXPECT_EQ (takeQueued (mod), std::vector<float> (2, 0.5f)) << "a new run starts";
}

// A block merged from several frames at rest holds one value through them
// all: the queue gets it once per frame, as the frames one by one would
// have written it (the trace scrolls as fast), a new value once (nothing
// else of those frames is known), and a run stops once it fills the queue.
TEST (AutoModDisplay, AMergedBlockQueuesItsRestingValueOncePerFrame)
{
    struct Case { int period, blockLength, frames; };
    const Case cases[] = { { 1024, 16384, 16 }, { 512, 7680, 15 }, { 1024, 15361, 16 }, { 512, 512, 1 },
                           { 0, 8192, 1 },     { 100, 20000, 200 } };
    for (const auto& c : cases)
    {
        AutoMod::Ptr owner (new InputLevelMod());
        auto& mod = *owner;
        AutoMod::ModState::Ptr state (new AutoMod::ModState());
        mod.addModState (state.get());
        const int size = mod.getDisplayQueue().getTotalSize();
        EXPECT_EQ (state->framesStoodFor(), 1) << "a new state stands for its own block";

        state->inputLevel = 0.5f;
        state->blockLength = 64;
        mod.process (*state);
        EXPECT_EQ (takeQueued (mod), std::vector<float> (1, 0.5f));

        state->blockLength = c.blockLength;
        state->phaseRoundingPeriod = c.period;
        EXPECT_EQ (state->framesStoodFor(), c.frames) << c.blockLength << " in periods of " << c.period;
        mod.process (*state);
        // The run has one value in the queue already; it stops at the queue's size.
        const int expected = juce::jmin (c.frames, size - 1);
        EXPECT_EQ (takeQueued (mod), std::vector<float> ((size_t) expected, 0.5f)) << c.blockLength << " in periods of " << c.period;

        state->inputLevel = 0.25f;
        mod.process (*state);
        EXPECT_EQ (takeQueued (mod), std::vector<float> (1, 0.25f)) << "a new value goes in once";
        mod.process (*state);
        EXPECT_EQ (takeQueued (mod), std::vector<float> ((size_t) juce::jmin (c.frames, size - 1), 0.25f))
            << "then once per frame";

        // Repeats until the run fills the queue, then no more.
        int queued = 1 + juce::jmin (c.frames, size - 1);
        for (int b = 0; b < 2 * size; ++b)
        {
            mod.process (*state);
            queued += (int) takeQueued (mod).size();
        }
        EXPECT_EQ (queued, size) << c.blockLength << " in periods of " << c.period;
    }
}

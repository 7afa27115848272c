#include <gtest/gtest.h>

#include "framework/ADSRMod.h"
#include "ModulatorTestSupport.h"
#include "support/AudioLoopThread.h"

#include <cmath>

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

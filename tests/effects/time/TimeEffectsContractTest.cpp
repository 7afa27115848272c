/*
 * Holds tremolo, vibrato and chorus to the same two promises through one table of factories: bad
 * input samples do not make the output non-finite or huge, and the host state carries the
 * parameters and the LFO wave to a fresh instance. Both tests loop over the table, so another
 * effect needs a row there and a branch in the LFO lookup. The wave may arrive after
 * setStateInformation has returned, so that test runs the message loop until it shows up.
 */
#include <gtest/gtest.h>

#include "effects/time/ChorusProcessor.h"
#include "effects/time/TimeFxTestSupport.h"
#include "effects/time/TremoloProcessor.h"
#include "effects/time/VibratoProcessor.h"
#include "framework/ModulatorTestSupport.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"

#include <functional>
#include <limits>

using namespace kova::test::timefx;

namespace
{
// The name and type are the values the effect itself must report, and the name also labels
// failures. Each call of make hands over a new instance, so no state passes between tests.
struct Maker
{
    const char* name;
    int type;
    std::function<std::unique_ptr<InternalPlugin>()> make;
};

const Maker makers[] = {
    { "Tremolo", 37, [] { return std::make_unique<TremoloProcessor>(); } },
    { "Vibrato", 38, [] { return std::make_unique<VibratoProcessor>(); } },
    { "Chorus", 15, [] { return std::make_unique<ChorusProcessor>(); } },
};

// The last cast is to a reference, so an effect that is none of the three throws std::bad_cast
// instead of giving a null LFO.
WaveGenProcessor& lfoOf (InternalPlugin& effect)
{
    if (auto* t = dynamic_cast<TremoloProcessor*> (&effect))
        return t->lfo;
    if (auto* v = dynamic_cast<VibratoProcessor*> (&effect))
        return v->lfo;
    return dynamic_cast<ChorusProcessor&> (effect).lfo;
}
} // namespace

TEST (TimeEffectsContractTest, NonFiniteInputLeavesTheOutputFinite)
{
    kova::test::SharedTiming timing (48000.0f);
    for (const auto& maker : makers)
    {
        auto effect = maker.make();
        EXPECT_EQ (effect->effectType, maker.type) << maker.name;
        EXPECT_EQ (effect->getName(), maker.name);
        effect->prepareToPlay (48000.0, 256);
        juce::MidiBuffer midi;
        bool finite = true;
        // Goes on long after the bad samples of block 20, because a NaN kept in an effect's state
        // could surface later. 400 blocks of 256 last about 2.1 seconds; the first bad block ends
        // the loop.
        for (int b = 0; b < 400 && finite; ++b)
        {
            auto buffer = sineBlock (440.0, 48000.0, b * 256, 256);
            if (b == 20) // after the frame's own fade-in, which blends the dry input
            {
                buffer.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
                buffer.setSample (1, 20, std::numeric_limits<float>::infinity());
                buffer.setSample (0, 30, -std::numeric_limits<float>::infinity());
            }
            effect->processBlock (buffer, midi);
            finite = allFinite (buffer) && buffer.getMagnitude (0, 256) < 10.0f;
        }
        EXPECT_TRUE (finite) << maker.name;
    }
}

TEST (TimeEffectsContractTest, EveryParameterAndTheWaveRoundTripThroughTheHostState)
{
    kova::test::ScopedDataFolders folders;
    for (const auto& maker : makers)
    {
        auto source = maker.make();
        // Each parameter gets its own value, 0.2, 0.35, 0.5 and so on, so that two swapped in the
        // state would show.
        for (int i = 0; i < source->getNumParams(); ++i)
            source->getExistingParam (i)->setValueNormalised (0.2f + 0.15f * (float) i, true);
        lfoOf (*source).getGenerator()->setWaveType (3);

        juce::MemoryBlock saved;
        source->getStateInformation (saved);
        auto target = maker.make();
        target->setStateInformation (saved.getData(), (int) saved.getSize());
        // The wave comes with the load job.
        auto& wave = lfoOf (*target).getGenerator()->waveType;
        EXPECT_TRUE (kova::test::runMessageLoopUntil ([&] { return wave.load() == 3; }, 10000)) << maker.name;

        // Has to stop the test on a mismatch, since the loop below uses the source's count to
        // index the target.
        ASSERT_EQ (target->getNumParams(), source->getNumParams());
        for (int i = 0; i < source->getNumParams(); ++i)
            EXPECT_NEAR (target->getExistingParam (i)->getValue(), source->getExistingParam (i)->getValue(), 1.0e-3f)
                << maker.name << " " << source->getExistingParam (i)->getName (100);
    }
}

/*
 * Exercises AutoMod together with syncModStates and applyModulators, the calls that turn its
 * values into parameter modulation. The modulation tests follow one path: a modulator writes a
 * block into its ModState, and applyModulators scales those values by link depth and adds them to
 * the target's value object. The fixtures stand in for that path with a modulator of predictable
 * output and a pair of lists in which modulator i belongs to state i. Other tests cover the route
 * to the display, where values pass through a queue into a level and a history, as well as link
 * editing, naming and state lifetime. One test edits links while a second thread applies them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/AutoMod.h"
#include "ModulatorTestSupport.h"

#include <thread>

namespace
{
// A modulator that outputs a fixed ramp: value i = start + i * step.
class RampMod : public AutoMod
{
public:
    explicit RampMod (float startToUse, float stepToUse = 0.0f) : start (startToUse), step (stepToUse)
    {
        // A new AutoMod is of the empty kind, which applyModulators skips, so the ramp takes a
        // real kind to be heard at all.
        setModType (lfoKind);
    }

    // The values are sized to the block before they are written by index, and published for
    // display last, once the newest value is in place. With start 0, step 0.01 and a block of 10,
    // the values run from 0 to 0.09.
    void process (ModState& state) override
    {
        state.setNumValues (state.blockLength);
        for (int i = 0; i < state.blockLength; ++i)
            state.values[(size_t) i] = start + (float) i * step;
        pushDisplayValue (&state);
    }

    float start, step;
};

// Handing out a unique_ptr lets a test destroy the parameter while a link still refers to it.
std::unique_ptr<MidiParam> makeTarget()
{
    return std::make_unique<MidiParam> ("Target", juce::NormalisableRange<float> (0.0f, 1.0f));
}

// Keeps the two lists parallel: states[i] is what modulators[i] writes into. Adding through add()
// keeps them matched, because it syncs the states after every new modulator.
struct ModulatorLists
{
    AutoMod::ModulatorList modulators;
    AutoMod::ModStateList states;

    // The raw pointer is handed over to the list; the tests go on using it but do not delete it.
    void add (AutoMod* modulator)
    {
        modulators.add (modulator);
        syncModStates (states, modulators);
    }

    // A ramp modulator of constant value linked at depth 1 to the parameter.
    RampMod& addLinked (MidiParam& param, float value)
    {
        auto* mod = new RampMod (value);
        add (mod);
        mod->addLink (&param, 1.0f);
        return *mod;
    }

    // Plays one audio block: every modulator fills its state first, then all links are applied in
    // one go. blockLength must be set before process(), which takes the number of values to write
    // from it. There must be a state for each modulator, since both lists are read with the same
    // index.
    void run (int numSamples)
    {
        for (int i = 0; i < modulators.size(); ++i)
        {
            states[i]->blockLength = numSamples;
            modulators[i]->process (*states[i]);
        }
        applyModulators (modulators, states, numSamples);
    }
};
} // namespace

TEST (AutoMod, NewModulatorsStepAlongTheColourWheel)
{
    AutoMod::Ptr a (new AutoMod()), b (new AutoMod()), c (new AutoMod());
    // Hue is circular in 0..1, so a step across the end comes out negative and is wrapped: from
    // 0.95 to 0.05 gives -0.9, which becomes 0.1.
    auto hueStep = [] (juce::Colour from, juce::Colour to)
    {
        float d = to.getHue() - from.getHue();
        return d < 0.0f ? d + 1.0f : d;
    };
    EXPECT_NEAR (hueStep (a->colour, b->colour), 0.1f, 0.01f);
    EXPECT_NEAR (hueStep (b->colour, c->colour), 0.1f, 0.01f);
    EXPECT_EQ (a->colour.getAlpha(), 255);
}

TEST (AutoMod, StartsAsAnEmptySlotWithItsSwitches)
{
    AutoMod::Ptr mod (new AutoMod());
    EXPECT_EQ (mod->getModType(), AutoMod::emptyKind);
    EXPECT_TRUE (mod->enabled.load());
    EXPECT_FALSE (mod->isFixed);
    EXPECT_EQ (mod->getSyncParam().getValue(), 0.0f);
    EXPECT_EQ (mod->getRangeParam().getValue(), 1.0f) << "bipolar";
    EXPECT_EQ (mod->getLoopModeParam().getValue(), 1.0f);
    EXPECT_EQ (mod->getDisplayQueue().getTotalSize(), 100);
    EXPECT_EQ (mod->getDisplayLevel(), 0.0f) << "no displayed state yet";

    struct Listener : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }
        int calls = 0;
    } listener;
    mod->addChangeListener (&listener);
    mod->setModType (3);
    mod->setModType (3);
    // Change messages are asynchronous; this delivers the pending one at once, without a running
    // message loop.
    mod->dispatchPendingMessages();
    EXPECT_EQ (listener.calls, 1) << "only a change of kind is announced";
    // The listener is a local declared after mod and so is destroyed before it; it has to be
    // unregistered while it still exists.
    mod->removeChangeListener (&listener);
}

TEST (AutoMod, ConsumerStatesAreKeptOnce)
{
    AutoMod::Ptr mod (new AutoMod());
    AutoMod::ModState::Ptr state (new AutoMod::ModState());
    // Room for an 8192-sample host block at twice the rate; no input
    // samples until a consumer gives some.
    EXPECT_EQ (state->values.capacity(), 16384u);
    EXPECT_EQ (state->inputSamples.capacity(), 0u);
    mod->addModState (state.get());
    mod->addModState (state.get());
    EXPECT_EQ (mod->getNumModStates(), 1);
    mod->removeModState (state.get());
    EXPECT_EQ (mod->getNumModStates(), 0);
}

TEST (AutoMod, TriggerMakesTheStateDisplayed)
{
    AutoMod::Ptr mod (new AutoMod());
    AutoMod::ModState::Ptr state (new AutoMod::ModState());
    mod->trigger (state.get(), true);
    EXPECT_EQ (mod->getDisplayedState(), state.get());
    // Writing into the state alone does not move the display level, which changes only when
    // pushDisplayValue publishes. The newest value, 1.7, is the one shown, cut to 1.
    state->values = { 0.2f, 1.7f };
    EXPECT_EQ (mod->getDisplayLevel(), 0.0f) << "nothing published yet";
    mod->pushDisplayValue (state.get());
    EXPECT_EQ (mod->getDisplayLevel(), 1.0f) << "clamped to 0..1";
}

TEST (AutoMod, PushDisplayValueNeedsAConsumerAndACandidate)
{
    AutoMod::Ptr mod (new AutoMod());
    AutoMod::ModState::Ptr state (new AutoMod::ModState());
    state->values = { 0.25f };

    mod->pushDisplayValue (state.get());
    EXPECT_EQ (mod->getDisplayQueue().getNumReady(), 0) << "no consumer yet";

    mod->addModState (state.get());
    state->displayCandidate = false;
    mod->pushDisplayValue (state.get());
    EXPECT_EQ (mod->getDisplayQueue().getNumReady(), 0);

    state->displayCandidate = true;
    mod->pushDisplayValue (state.get());
    ASSERT_EQ (mod->getDisplayQueue().getNumReady(), 1);
    float value = 0.0f;
    // Reading takes the value out again, so the 150 pushes below start from an empty queue. Of a
    // total size of 100, one slot stays free, which is why 99 are ready at the end.
    mod->getDisplayQueue().read (&value, 1);
    EXPECT_EQ (value, 0.25f);
    EXPECT_EQ (mod->getDisplayedState(), state.get());

    for (int i = 0; i < 150; ++i)
        mod->pushDisplayValue (state.get());
    EXPECT_EQ (mod->getDisplayQueue().getNumReady(), 99) << "a full queue drops values";
}

TEST (AutoMod, SyncModStatesFollowsTheModulatorList)
{
    AutoMod::ModulatorList modulators;
    AutoMod::ModStateList states;
    modulators.add (new AutoMod());
    modulators.add (new AutoMod());
    syncModStates (states, modulators);
    ASSERT_EQ (states.size(), 2);
    EXPECT_TRUE (modulators[0]->hasModState (states[0].get()));
    EXPECT_TRUE (modulators[1]->hasModState (states[1].get()));
    EXPECT_FALSE (modulators[0]->hasModState (states[1].get()));

    // Syncing works in both directions: a state whose modulator has gone is dropped as well.
    modulators.removeLast();
    syncModStates (states, modulators);
    EXPECT_EQ (states.size(), 1);
}

TEST (AutoMod, ApplyModulatorsSumsDepthScaledValues)
{
    auto param = makeTarget();
    auto* object = param->getValueObject();
    // Without this flag only pendingModulation is fed and the per-sample buffer stays at zero.
    param->mainInstanceFlag = true;

    ModulatorLists lists;
    auto* a = new RampMod (0.0f, 0.01f); // newest value of a 10-sample block: 0.09
    auto* b = new RampMod (0.5f);
    lists.add (a);
    lists.add (b);
    a->addLink (param.get(), 1.0f);
    b->addLink (param.get(), -0.5f);
    b->addLink (param.get(), 0.2f); // a second link to the same parameter adds too

    lists.run (10);
    // pendingModulation takes the newest value of the block, 0.09 - 0.25 + 0.1 = -0.06, while the
    // per-sample buffer follows the ramp from -0.15 at sample 0 to -0.06 at sample 9. Sample 10
    // lies past the block and stays untouched.
    EXPECT_NEAR (object->pendingModulation, 0.09f - 0.25f + 0.1f, 1e-6f);
    EXPECT_NEAR (object->perSampleModulation[0], 0.0f - 0.25f + 0.1f, 1e-6f);
    EXPECT_NEAR (object->perSampleModulation[9], 0.09f - 0.25f + 0.1f, 1e-6f);
    EXPECT_EQ (object->perSampleModulation[10], 0.0f);
    EXPECT_NE (param->getModulationTint(), juce::Colour (0xFFFFFFFFu)) << "tinted toward the modulators";
}

TEST (AutoMod, ApplyModulatorsSkipsWhatMustNotModulate)
{
    struct Case { const char* what; std::function<void (RampMod&, ModulatorLists&)> setUp; };
    const Case cases[] = {
        { "depth 0", [] (RampMod& m, ModulatorLists&) { m.setLinkDepth (0, 0.0f); } },
        { "disabled", [] (RampMod& m, ModulatorLists&) { m.enabled = false; } },
        { "kind 0", [] (RampMod& m, ModulatorLists&) { m.setModType (AutoMod::emptyKind); } },
        { "kind 8", [] (RampMod& m, ModulatorLists&) { m.setModType (AutoMod::audioKind); } },
        { "no state", [] (RampMod&, ModulatorLists& l) { l.states.clear(); } },
    };
    // Parameter and lists are built anew for each case, so that no modulation or tint carries over
    // from the one before.
    for (const auto& c : cases)
    {
        auto param = makeTarget();
        param->mainInstanceFlag = true;
        ModulatorLists lists;
        c.setUp (lists.addLinked (*param, 0.7f), lists);
        // Goes by the number of states, not modulators: the "no state" case has emptied that list,
        // which run() would index by modulator.
        for (int i = 0; i < lists.states.size(); ++i)
            lists.states[i]->blockLength = 16;
        applyModulators (lists.modulators, lists.states, 16);
        EXPECT_EQ (param->getValueObject()->pendingModulation, 0.0f) << c.what;
        EXPECT_EQ (param->getValueObject()->perSampleModulation[0], 0.0f) << c.what;
        EXPECT_EQ (param->getModulationTint(), juce::Colour (0xFFFFFFFFu)) << c.what;
    }
}

TEST (AutoMod, ApplyModulatorsOnlyFeedsPerSampleBuffersOfTheMainInstance)
{
    auto param = makeTarget();
    ModulatorLists lists;
    lists.addLinked (*param, 0.4f);
    lists.run (8);
    EXPECT_NEAR (param->getValueObject()->pendingModulation, 0.4f, 1e-6f);
    EXPECT_EQ (param->getValueObject()->perSampleModulation[0], 0.0f);
}

TEST (AutoMod, EmptyValuesContributeNothing)
{
    auto param = makeTarget();
    ModulatorLists lists;
    lists.addLinked (*param, 0.4f);
    // Called directly instead of through run(), so no modulator has filled its state.
    applyModulators (lists.modulators, lists.states, 0);
    EXPECT_EQ (param->getValueObject()->pendingModulation, 0.0f);
}

TEST (AutoMod, ARemovedParameterLeavesNoDanglingLink)
{
    auto param = makeTarget();
    ModulatorLists lists;
    auto& mod = lists.addLinked (*param, 0.4f);
    param.reset();
    // Destroying the parameter does not remove the link; only its target turns null. Code that
    // walks the links therefore has to check the target before using it.
    ASSERT_EQ (mod.getNumLinks(), 1);
    EXPECT_EQ (mod.getLinks()[0].target.get(), nullptr);
    lists.run (8); // the link is skipped, nothing is touched
}

TEST (AutoMod, LinkEditsAndLoadState)
{
    auto first = makeTarget();
    auto second = makeTarget();
    AutoMod::Ptr mod (new AutoMod());
    mod->addLink (first.get(), 0.5f);
    mod->addLink (second.get(), 1.0f);
    mod->setLinkDepth (1, -0.25f);
    mod->setLinkDepth (5, 1.0f); // out of range: ignored
    auto links = mod->getLinks();
    ASSERT_EQ (links.size(), 2u);
    EXPECT_EQ (links[1].depth, -0.25f);

    // Links are addressed by position, so removing the first moves the second from index 1 to
    // index 0.
    mod->removeLink (0);
    EXPECT_EQ (mod->getLinks()[0].target.get(), second.get());

    // Loading replaces the links rather than adding to them: a tree that holds none leaves none.
    mod->loadState (juce::ValueTree ("mod0"));
    EXPECT_EQ (mod->getNumLinks(), 0);
}

TEST (AutoMod, LinksChangeWhileTheAudioThreadAppliesThem)
{
    auto param = makeTarget();
    ModulatorLists lists;
    auto* mod = new RampMod (0.001f);
    // The lists are complete before the thread starts and are not changed afterwards; only the
    // modulator's links are shared between the two threads.
    lists.add (mod);

    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        while (! stop.load())
        {
            lists.run (64);
            param->getValueObject()->pendingModulation = 0.0f;
        }
    });

    for (int i = 0; i < 2000; ++i)
    {
        mod->addLink (param.get(), 1.0f);
        // Links go 1, 2, 3 and back to none. The last removal is at i = 1998, so the add at i =
        // 1999 leaves one link for the final check.
        if (i % 3 == 0)
            mod->removeAllLinks();
    }
    stop = true;
    // The thread uses these locals by reference, and a std::thread destroyed while still joinable
    // ends the program, so it is joined before anything goes out of scope.
    audio.join();
    EXPECT_GT (mod->getNumLinks(), 0);
}

TEST (AutoMod, BlocksLongerThanThePerSampleBufferAreCutThere)
{
    auto param = makeTarget();
    param->mainInstanceFlag = true;
    ModulatorLists lists;
    lists.addLinked (*param, 0.5f);
    const int longBlock = ParameterValueObject::audioRateSize + 1000;
    lists.run (longBlock);
    EXPECT_EQ ((int) lists.states[0]->values.size(), longBlock) << "the state's values grow for the block";
    EXPECT_EQ (param->getValueObject()->perSampleModulation.back(), 0.5f);
    EXPECT_EQ (param->getValueObject()->pendingModulation, 0.5f);
}

TEST (AutoMod, DisplayNameIsTheNameOrTheKindsShortName)
{
    AutoMod m;
    const std::pair<int, const char*> cases[] = {
        { AutoMod::emptyKind, "MOD" }, { AutoMod::lfoKind, "LFO" }, { AutoMod::envelopeFollowerKind, "ENV" },
        { AutoMod::adsrKind, "ADSR" }, { AutoMod::sequenceKind, "SEQ" }, { AutoMod::metaKind, "META" },
        { AutoMod::curveKind, "CURVE" }, { AutoMod::midiKind, "MIDI" }, { AutoMod::audioKind, "AUDIO" },
        { 9, "MOD" }, { -1, "MOD" },
    };
    for (const auto& [kind, expected] : cases)
    {
        m.setModType (kind);
        EXPECT_EQ (m.getDisplayName(), expected) << kind;
    }
    // A name of its own wins over the kind's short name, whatever the kind.
    m.name = "Wobble";
    EXPECT_EQ (m.getDisplayName(), "Wobble");
}

TEST (AutoMod, DisplayHistoryKeepsTheNewestSeventyValuesOldestFirst)
{
    AutoMod m;
    auto write = [&m] (int from, int count)
    {
        for (int i = from; i < from + count; ++i)
        {
            const float v = (float) i;
            m.getDisplayQueue().write (&v, 1);
        }
    };

    auto history = m.getDisplayHistory();
    ASSERT_EQ (history.size(), 70);
    EXPECT_EQ (history.getFirst(), 0.0f);

    // Two values wait for more; the third brings all three in, newest last.
    write (1, 2);
    EXPECT_EQ (m.getDisplayHistory().getLast(), 0.0f);
    write (3, 1);
    // Fetching the history also drains the queue, so each call moves the ring on. Here 1, 2 and 3
    // land at indices 67, 68 and 69.
    history = m.getDisplayHistory();
    EXPECT_EQ (history[67], 1.0f);
    EXPECT_EQ (history[69], 3.0f);
    EXPECT_EQ (m.getDisplayQueue().getNumReady(), 0);

    // More than the ring holds (the queue keeps 99): only the newest 70 stay,
    // in order across the ring's wrap.
    write (100, 99);
    history = m.getDisplayHistory();
    ASSERT_EQ (history.size(), 70);
    // The values written were 100 to 198; the newest 70 of them begin at 198 - 69 = 129.
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ (history[i], (float) (129 + i)) << i;
    EXPECT_EQ (m.getDisplayQueue().getNumReady(), 0);

    write (500, 5);
    history = m.getDisplayHistory();
    // Five new values push out the five oldest: 198 moves from index 69 to 64, and 500 to 504
    // follow it.
    EXPECT_EQ (history[64], 198.0f);
    EXPECT_EQ (history[69], 504.0f);
}

// A held value is not written again, but any other writer in between, a new
// block length or a new value make the next fill write the whole block.
TEST (AutoMod, FillConstantRewritesTheBlockWheneverItMightHaveChanged)
{
    AutoMod::ModState state;
    auto holds = [&state] (int n, float value)
    {
        // The size is checked first because all_of is true for an empty range and would accept a
        // block that was never filled.
        if ((int) state.values.size() != n)
            return false;
        return std::all_of (state.values.begin(), state.values.end(), [value] (float v) { return v == value; });
    };

    state.fillConstant (64, 0.25f);
    EXPECT_TRUE (holds (64, 0.25f));
    state.fillConstant (64, 0.25f);
    EXPECT_TRUE (holds (64, 0.25f));

    // Another kind's block (sized, then written sample by sample).
    state.setNumValues (64);
    // These writes go straight into the vector, so the setNumValues call before them is what tells
    // the state that its held value no longer counts. Otherwise the next fill, with the same
    // length and value, could be skipped and leave the ramp in place.
    for (size_t i = 0; i < 64; ++i)
        state.values[i] = (float) i;
    state.fillConstant (64, 0.25f);
    EXPECT_TRUE (holds (64, 0.25f));

    // Changes the block without changing its length, so an equal size and value must not be enough
    // to skip the next fill.
    state.setNewestValue (0.9f);
    state.fillConstant (64, 0.25f);
    EXPECT_TRUE (holds (64, 0.25f));

    state.fillConstant (17, 0.25f);
    EXPECT_TRUE (holds (17, 0.25f));
    state.fillConstant (17, -0.5f);
    EXPECT_TRUE (holds (17, -0.5f));
    state.fillConstant (0, -0.5f);
    EXPECT_TRUE (state.values.empty());
}

TEST (AutoMod, ACountedDisplayedStateOutlivesItsRemoval)
{
    AutoMod mod;
    mod.setModType (AutoMod::lfoKind);
    auto state = kova::test::makeConsumer (mod);
    mod.trigger (state.get(), true);
    auto shown = mod.getDisplayedStateRef();
    ASSERT_EQ (shown.get(), state.get());

    // The consumer leaves and drops its state: the view's reference keeps it.
    mod.removeModState (state.get());
    state = nullptr;
    shown->phase = 0.25f;
    // A count of one means that the view is the sole owner left: the modulator kept no reference
    // of its own after the removal.
    EXPECT_EQ (shown->getReferenceCount(), 1);
    EXPECT_NE (mod.getDisplayedStateRef().get(), shown.get()) << "the modulator shows another state now";
}

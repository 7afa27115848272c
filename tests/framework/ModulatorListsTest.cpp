/*
 * Checks that a processor's modulator lists, their links and their per-modulator states stay in
 * step through edits, restored sessions and rendered blocks. The tests drive a small processor
 * whose parameters the session trees address by index. Tests that restore a state pump the message
 * loop and wait for the load before they read the lists. Tests that look at modulated values
 * prepare the processor first, then run blocks and read what the last one settled.
 */
#include <gtest/gtest.h>

#include "framework/ADSRMod.h"
#include "framework/MetaMod.h"
#include "framework/WaveGenMod.h"
#include "services/MySharedData.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"

#include <limits>

namespace
{
// All three parameters run from 0 to 1, so a link's depth reads directly as a change in plain
// value: depth 0.3 under a fully raised macro adds 0.3.
class ModulatedProcessor : public kova::test::PassThroughProcessor
{
public:
    ModulatedProcessor()
    {
        // This order fixes the indices: a is 0, b is 1 and cutoff is 2. The session tests write
        // paramIndex 2 and expect cutoff, so a new parameter belongs at the end.
        for (auto* p : { &a, &b, &cutoff })
            addParam (p);
        registerParameters();
    }
    // Shutting down has to happen here, while a, b and cutoff still exist; they are destroyed
    // before the base class destructor runs.
    ~ModulatedProcessor() override { shutDown(); }

    const juce::String getName() const override { return "Modulated"; }

    MidiParam a { "A", { 0.0f, 1.0f } };
    MidiParam b { "B", { 0.0f, 1.0f } };
    MidiParam cutoff { "Cutoff", { 0.0f, 1.0f } };
};

// Reduces a list to its kind numbers, so that one comparison covers length, order and kinds
// together.
std::vector<int> kinds (const AutoMod::ModulatorList& list)
{
    std::vector<int> result;
    for (auto* m : list)
        result.push_back (m->getModType());
    return result;
}

// Gives messages posted by a restore five slices of 10 ms to run, then waits up to 3000 ms for the
// load. The ASSERT returns from this helper alone: after a timeout the failure is recorded, but
// the calling test carries on.
void modulatorListsSettle (InternalPlugin& processor)
{
    for (int i = 0; i < 5; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    ASSERT_TRUE (processor.waitForLoadToFinish (3000));
}

// Callers pass the same size they gave to prepareToPlay. The buffer is cleared before every block
// because processBlock works in place, and one block's output would otherwise become the next
// one's input.
void runBlocks (InternalPlugin& processor, int blocks, int size = 512)
{
    juce::AudioBuffer<float> buffer (2, size);
    juce::MidiBuffer midi;
    for (int i = 0; i < blocks; ++i)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
}

class ModulatorListsTest : public ::testing::Test
{
protected:
    // The order of these members matters: the data folders and the shared data are set up before
    // the processor is built, and outlast it because members are destroyed in reverse.
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    ModulatedProcessor processor;
};
} // namespace

TEST_F (ModulatorListsTest, StartsWithOneEmptySlotAndKeepsMidiLast)
{
    EXPECT_EQ (kinds (processor.modulators), (std::vector<int> { 0 }));
    EXPECT_EQ (processor.modStates.size(), 1);

    processor.setModulatorType (0, AutoMod::midiKind);
    processor.addModulator (AutoMod::adsrKind);
    // Kind 3 is the ADSR and 7 the MIDI modulator. The ADSR was added second but is listed first,
    // as the MIDI one is kept at the end.
    EXPECT_EQ (kinds (processor.modulators), (std::vector<int> { 3, 7 }));
    EXPECT_EQ (processor.modStates.size(), 2);
    // Macros live in a separate list filled by addMetaMod, so the main list answers their kind
    // with null.
    EXPECT_EQ (processor.addModulator (AutoMod::metaKind), nullptr);
}

TEST_F (ModulatorListsTest, GetModulatorForReusesAndRetypes)
{
    auto lfo = processor.getModulatorFor (AutoMod::lfoKind, &processor.cutoff);
    ASSERT_NE (lfo, nullptr);
    EXPECT_EQ (processor.modulators.size(), 1) << "the empty slot was retyped";
    EXPECT_NE (dynamic_cast<WaveGenMod*> (lfo.get()), nullptr);

    // The same kind for the same parameter finds the modulator made above. It must not add a
    // second link either, so the count stays at one, with the full depth of 1 it was given.
    auto again = processor.getModulatorFor (AutoMod::lfoKind, &processor.cutoff);
    EXPECT_EQ (again, lfo);
    ASSERT_EQ (lfo->getNumLinks(), 1);
    EXPECT_EQ (lfo->getLinks()[0].depth, 1.0f);

    auto other = processor.getModulatorFor (AutoMod::lfoKind, &processor.a);
    EXPECT_NE (other, lfo) << "assigned to another parameter";
    EXPECT_EQ (processor.modulators.size(), 2);
}

TEST_F (ModulatorListsTest, RemovingAndCounting)
{
    processor.getModulatorFor (AutoMod::lfoKind, &processor.a);
    // Removing the only modulator leaves an empty slot behind, of kind 0 and without the link to a
    // that the LFO had.
    processor.removeModulator (0);
    ASSERT_EQ (processor.modulators.size(), 1) << "the list never empties";
    EXPECT_EQ (processor.modulators[0]->getModType(), 0);
    EXPECT_EQ (processor.modulators[0]->getNumLinks(), 0);

    // Each change of the count has to carry modStates along with the modulators: 1 grows to 3, a
    // removal makes 2, then 6, then 2 again.
    processor.setModulatorCount (3);
    EXPECT_EQ (processor.modStates.size(), 3);
    processor.removeModulator (1);
    EXPECT_EQ (processor.modulators.size(), 2);
    EXPECT_EQ (processor.modStates.size(), 2);

    processor.setModulatorCount (6);
    EXPECT_EQ (kinds (processor.modulators), (std::vector<int> { 0, 0, 0, 0, 0, 0 }));
    processor.setModulatorCount (2);
    EXPECT_EQ (processor.modulators.size(), 2);
    EXPECT_EQ (processor.modStates.size(), 2);
}

TEST_F (ModulatorListsTest, ModulatorIndexIsThePositionInTheMainListOnly)
{
    // addModulator appends even though slot 0 is empty, so the LFO lands at index 1;
    // getModulatorFor would have retyped the empty slot.
    auto lfo = processor.addModulator (AutoMod::lfoKind);
    auto meta = processor.addMetaMod();
    AutoMod::Ptr stranger (new AutoMod());
    EXPECT_EQ (processor.getModulatorIndex (lfo.get()), 1);
    EXPECT_EQ (processor.getModulatorIndex (processor.modulators[0].get()), 0);
    EXPECT_EQ (processor.getModulatorIndex (meta.get()), -1);
    EXPECT_EQ (processor.getModulatorIndex (stranger.get()), -1);
    EXPECT_EQ (processor.getModulatorIndex (nullptr), -1);
    // An index is a position and not an identity: taking slot 0 away moves the LFO from 1 to 0, so
    // an index kept across a removal goes stale.
    processor.removeModulator (0);
    EXPECT_EQ (processor.getModulatorIndex (lfo.get()), 0);
}

TEST_F (ModulatorListsTest, FixedModulatorsKeepTheirKind)
{
    processor.setModulatorType (0, AutoMod::adsrKind);
    // Set after the first change of kind, because from here on setModulatorType leaves this slot
    // as it is.
    processor.modulators[0]->isFixed = true;
    processor.setModulatorType (0, AutoMod::sequenceKind);
    EXPECT_EQ (processor.modulators[0]->getModType(), AutoMod::adsrKind);
}

TEST_F (ModulatorListsTest, AMacroKnobAtHalfGivesHalfEveryValue)
{
    processor.setMainPlugin (true);
    auto meta = processor.addMetaMod();
    auto* macro = dynamic_cast<MetaMod*> (meta.get());
    ASSERT_NE (macro, nullptr);
    // The macro's plain scale puts full output at 100, so 50 gives 0.5. With a link depth of 1 on
    // a range of 0 to 1, that adds 0.5 to the cutoff.
    macro->getMetaParam().setPlainValue (50.0f);
    macro->addLink (&processor.cutoff, 1.0f);

    processor.prepareToPlay (96000.0, 256);
    runBlocks (processor, 2, 256);
    // The state holds one value per sample, so a block of 256 samples leaves 256 values, all equal
    // while the knob rests.
    const auto& values = processor.metaModStates[0]->values;
    ASSERT_EQ ((int) values.size(), 256);
    for (float v : values)
        ASSERT_FLOAT_EQ (v, 0.5f);
    EXPECT_NEAR (processor.cutoff.getPlainValue(), 0.5f, 1e-5f) << "base 0 plus half the range";
}

TEST_F (ModulatorListsTest, ModulationSettlesIntoTheValueAndLeavesWithTheModulator)
{
    processor.setMainPlugin (true);
    processor.cutoff.setPlainValue (0.2f);
    auto meta = processor.addMetaMod();
    auto* macro = static_cast<MetaMod*> (meta.get());
    // Full output times the depth of 0.3 lifts the cutoff from 0.2 to 0.5. The displayed
    // modulation is the added 0.3 alone, without the base.
    macro->getMetaParam().setPlainValue (100.0f);
    macro->addLink (&processor.cutoff, 0.3f);

    processor.prepareToPlay (96000.0, 256);
    runBlocks (processor, 2, 256);
    EXPECT_NEAR (processor.cutoff.getPlainValue(), 0.5f, 1e-5f);
    EXPECT_NEAR (processor.cutoff.getDisplayedModulation(), 0.3f, 1e-5f);

    // The base of 0.2 is kept apart from the modulation, so it comes back without anyone setting
    // the parameter again.
    meta->enabled = false;
    runBlocks (processor, 2, 256);
    EXPECT_NEAR (processor.cutoff.getPlainValue(), 0.2f, 1e-5f) << "back to its own value, not stuck";
}

TEST_F (ModulatorListsTest, SessionRestoresKindsLinksAndLegacyForms)
{
    juce::ValueTree session ("Modulated");
    session.appendChild (juce::ValueTree ("filler"), nullptr);
    // Three modulators are announced but only mod0 and mod1 are described, so the third is
    // restored as an empty slot of kind 0.
    session.setProperty ("numOfMods", 3, nullptr);

    juce::ValueTree mod0 ("mod0");   // an old session: the kind comes from its content
    mod0.appendChild (juce::ValueTree ("Attack"), nullptr);
    session.appendChild (mod0, nullptr);

    juce::ValueTree mod1 ("mod1");
    mod1.setProperty ("modType", 3, nullptr);
    juce::ValueTree links ("modLinks");
    links.appendChild (juce::ValueTree ("link").setProperty ("paramIndex", 2, nullptr).setProperty ("scalar", 0.25, nullptr), nullptr);
    // Index 99 names no parameter here, so this link is dropped and mod1 keeps just the one to the
    // cutoff.
    links.appendChild (juce::ValueTree ("link").setProperty ("paramIndex", 99, nullptr).setProperty ("scalar", 1.0, nullptr), nullptr);
    mod1.appendChild (links, nullptr);
    session.appendChild (mod1, nullptr);

    juce::ValueTree aState ("A");   // depths once kept with the parameter
    // One depth per modulator, in list order, for parameter a: modulator 0 gets a link of 0.5, the
    // 0 makes no link for modulator 1, and modulator 2 gets a link of 1.
    aState.setProperty ("mod_scalars", "0.5 0 1", nullptr);
    session.appendChild (aState, nullptr);

    juce::ValueTree root ("state");
    root.appendChild (session, nullptr);
    processor.restorePluginState (root);
    modulatorListsSettle (processor);

    EXPECT_EQ (kinds (processor.modulators), (std::vector<int> { 3, 3, 0 }));
    ASSERT_EQ (processor.modulators[1]->getNumLinks(), 1);
    EXPECT_EQ (processor.modulators[1]->getLinks()[0].target.get(), &processor.cutoff);
    EXPECT_FLOAT_EQ (processor.modulators[1]->getLinks()[0].depth, 0.25f);
    ASSERT_EQ (processor.modulators[0]->getNumLinks(), 1);
    EXPECT_FLOAT_EQ (processor.modulators[0]->getLinks()[0].depth, 0.5f);
    ASSERT_EQ (processor.modulators[2]->getNumLinks(), 1);
    EXPECT_EQ (processor.modulators[2]->getLinks()[0].target.get(), &processor.a);

    // Without numOfMods the list falls back to four modulators, although it held three after the
    // restore above.
    juce::ValueTree noCount ("Modulated");
    noCount.appendChild (juce::ValueTree ("filler"), nullptr);
    juce::ValueTree rootWithoutCount ("state");
    rootWithoutCount.appendChild (noCount, nullptr);
    processor.restorePluginState (rootWithoutCount);
    modulatorListsSettle (processor);
    EXPECT_EQ (processor.modulators.size(), 4);
}

// A damaged state may hold any double where a count, a kind or an index is
// kept: far beyond an int, or not a number. Each is held to its range (or
// its default when it is no number), never converted as it stands.
TEST_F (ModulatorListsTest, CountsKindsAndIndicesBeyondAnIntAreHeldToTheirRange)
{
    const double huge = 4.8e151, nan = std::numeric_limits<double>::quiet_NaN();
    // Each row is a set of stored numbers with the list sizes they must lead to. NaN gives the
    // defaults, four modulators and no macros. The large negative row gives two empty lists: a
    // restored count of 0 does empty the main list, which removeModulator does not.
    struct Case { double mods, metaMods, midiMods, kind, paramIndex; int expectedMods, expectedMetaMods; };
    // All rows use the same processor, so each restore also has to replace the lists that the row
    // before it left behind.
    for (const auto& c : { Case { huge, huge, huge, huge, huge, InternalPlugin::maxModulators, InternalPlugin::maxModulators },
                           Case { -huge, -huge, -huge, -huge, -huge, 0, 0 },
                           Case { nan, nan, nan, nan, nan, 4, 0 },
                           Case { 1.0e10, 2.0, 1.0e10, 3.0, 2.0, InternalPlugin::maxModulators, 2 } })
    {
        SCOPED_TRACE (juce::String (c.mods));
        juce::ValueTree session ("Modulated");
        session.setProperty ("numOfMods", c.mods, nullptr);
        session.setProperty ("numOfMetaMods", c.metaMods, nullptr);
        session.setProperty ("numOfMidiMods", c.midiMods, nullptr);
        juce::ValueTree mod0 ("mod0");
        mod0.setProperty ("modType", c.kind, nullptr);
        juce::ValueTree links ("modLinks");
        links.appendChild (juce::ValueTree ("link").setProperty ("paramIndex", c.paramIndex, nullptr).setProperty ("scalar", 0.5, nullptr), nullptr);
        mod0.appendChild (links, nullptr);
        session.appendChild (mod0, nullptr);
        juce::ValueTree root ("state");
        root.appendChild (session, nullptr);

        processor.restorePluginState (root);
        modulatorListsSettle (processor);

        EXPECT_EQ (processor.modulators.size(), c.expectedMods);
        EXPECT_EQ (processor.metaModulators.size(), c.expectedMetaMods);
        // With no modulators expected there is no slot 0 to look into.
        if (c.expectedMods > 0)
        {
            // Only a real kind and a real parameter index take effect.
            const bool real = c.kind == 3.0;
            // Of the rows that get here, only the last has kind 3 with index 2, so it alone yields
            // an ADSR with one link. The huge and NaN rows must leave slot 0 empty and without
            // links.
            EXPECT_EQ (processor.modulators[0]->getModType(), real ? AutoMod::adsrKind : AutoMod::emptyKind);
            EXPECT_EQ (processor.modulators[0]->getNumLinks(), real ? 1 : 0);
        }
    }
}

TEST_F (ModulatorListsTest, ModulatorsAndMacrosRoundTripThroughTheHostState)
{
    auto adsr = processor.getModulatorFor (AutoMod::adsrKind, &processor.b);
    adsr->setLinkDepth (0, 0.75f);
    auto meta = processor.addMetaMod();
    // A negative setting shows that the sign survives the round trip as well as the size.
    static_cast<MetaMod*> (meta.get())->getMetaParam().setPlainValue (-40.0f);
    meta->addLink (&processor.a, 0.5f);

    juce::MemoryBlock block;
    processor.getStateInformation (block);

    // A second processor makes sure that only the state block can have carried the values across.
    ModulatedProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());
    modulatorListsSettle (restored);

    EXPECT_EQ (kinds (restored.modulators), (std::vector<int> { 3 }));
    ASSERT_EQ (restored.modulators[0]->getNumLinks(), 1);
    // The target must be the b of the new processor. A link still pointing at the first
    // processor's b would modulate the wrong object, and would dangle once that processor is gone.
    EXPECT_EQ (restored.modulators[0]->getLinks()[0].target.get(), &restored.b);
    EXPECT_FLOAT_EQ (restored.modulators[0]->getLinks()[0].depth, 0.75f);

    ASSERT_EQ (restored.metaModulators.size(), 1) << "macro knobs come back too";
    auto* macro = dynamic_cast<MetaMod*> (restored.metaModulators[0].get());
    ASSERT_NE (macro, nullptr);
    EXPECT_NEAR (macro->getMetaParam().getPlainValue(), -40.0f, 1e-3f);
    ASSERT_EQ (macro->getNumLinks(), 1);
    EXPECT_EQ (macro->getLinks()[0].target.get(), &restored.a);
}

TEST_F (ModulatorListsTest, AudioModulatorsFollowTheInputAtAudioRate)
{
    processor.setMainPlugin (true);
    // The trace checked below belongs to the cutoff's value object, so audio rate is enabled
    // there, before the processor is prepared.
    processor.cutoff.getValueObject()->setAudioRateEnabled (true);
    auto audio = processor.getModulatorFor (AutoMod::audioKind, &processor.cutoff);
    ASSERT_NE (audio, nullptr);
    processor.prepareToPlay (96000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        // Adding block * 256 to the index carries the phase on, so the input is one unbroken sine
        // instead of restarting at every block. Both channels get the same signal.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (c, i, 0.8f * std::sin (0.1f * (float) (i + block * 256)));
        processor.processBlock (buffer, midi);
    }
    auto* object = processor.cutoff.getValueObject();
    EXPECT_TRUE (object->outputComputed);
    EXPECT_GT (object->audioRateMaximum.load(), 0.0f);

    // One block after the modulator is disabled has to be enough to bring the maximum to exactly
    // 0.
    audio->enabled = false;
    processor.processBlock (buffer, midi);
    EXPECT_EQ (object->audioRateMaximum.load(), 0.0f) << "a modulator that did not run clears its trace";
}

// What the knobs show of their modulation is, after every block, the sum the
// block settled, whichever road wrote it: the block's own modulators, a link
// or modulator taken away, a sum set from outside between blocks, a parameter
// added later. A value the processor does not hold is not shown by it.
TEST_F (ModulatorListsTest, DisplayedModulationIsTheSettledSumAfterEveryBlock)
{
    struct Case { double rate; int block; };
    // The lengths run from a single sample to 8192, with 333 as one that is no multiple of 2 or 4.
    const Case cases[] { { 44100.0, 1 }, { 48000.0, 32 }, { 96000.0, 333 }, { 48000.0, 8192 } };
    for (const auto& c : cases)
    {
        // Outliving the processor, which holds the first and links the second.
        MidiParam late { "Late", { 0.0f, 1.0f } };
        MidiParam foreign { "Foreign", { 0.0f, 1.0f } };
        ModulatedProcessor fresh;
        fresh.setMainPlugin (true);
        fresh.cutoff.setPlainValue (0.2f);
        auto meta = fresh.addMetaMod();
        auto* macro = static_cast<MetaMod*> (meta.get());
        macro->getMetaParam().setPlainValue (100.0f);
        // Links are numbered in the order they are added: cutoff is 0, a is 1 and foreign is 2.
        // Step 6 removes link 0 by that number, so adding another link before this one would
        // change what it removes.
        macro->addLink (&fresh.cutoff, 0.3f);
        macro->addLink (&fresh.a, -0.25f);
        auto lfo = fresh.getModulatorFor (AutoMod::lfoKind, &fresh.b);
        ASSERT_NE (lfo, nullptr);
        foreign.mainInstanceFlag = true;
        macro->addLink (&foreign, 0.5f);
        fresh.prepareToPlay (c.rate, c.block);

        // Compares without a tolerance, since the displayed value has to equal the settled sum
        // exactly. The loop asks for the parameter count each time, so late is covered from step 9
        // on. The ASSERT leaves only the lambda, so later steps still run after a failure.
        const auto everyValueShowsItsSum = [&fresh, &c] (int step)
        {
            for (int i = 0; i < fresh.getNumParams(); ++i)
            {
                auto* parameter = fresh.getExistingParam (i);
                auto* object = parameter != nullptr ? parameter->getValueObject() : nullptr;
                if (object != nullptr)
                {
                    ASSERT_EQ (object->displayedModulation.load(), object->modulationSum.load())
                        << c.rate << " Hz, block " << c.block << ", step " << step << ", parameter " << i;
                }
            }
        };

        // A step makes its change, renders one block and checks, so the step number in a failure
        // points to the change behind it. Steps without a case, such as 4 and 7, check that the
        // equality lasts through a block in which nothing was changed.
        for (int step = 0; step < 12; ++step)
        {
            switch (step)
            {
                case 3: macro->getMetaParam().setPlainValue (40.0f); break;       // the macro moves
                // The macro links a as well, so this sum meets one that the block settles itself.
                // The check asks only that display and sum agree, not which of the two wins.
                case 5: fresh.a.setModulationSum (0.125f); break;                 // a sum set from outside
                case 6: macro->removeLink (0); break;                             // the cutoff's link goes
                case 8: lfo->enabled = false; break;                              // the LFO stops
                case 9:
                    fresh.addParam (&late);                                       // a value added later
                    late.setModulationSum (0.375f);
                    break;
                // By now the macro links only a and foreign, as the cutoff's link went at step 6.
                case 10: fresh.resetLinkedParameters (meta.get()); break;         // a modulator retyped
                default: break;
            }
            runBlocks (fresh, 1, c.block);
            everyValueShowsItsSum (step);
            if (step == 2)
            {
                // Display and sum would also agree if both stayed at 0, so this shows that the
                // modulation really arrives before the changes begin. Foreign gets a sum too, yet
                // must still display 0 at the end.
                EXPECT_NE (fresh.cutoff.getDisplayedModulation(), 0.0f) << c.block;
                EXPECT_NE (foreign.getValueObject()->modulationSum.load(), 0.0f) << "settled by the frame";
            }
        }
        EXPECT_EQ (foreign.getDisplayedModulation(), 0.0f) << "not one of the processor's values";
        EXPECT_EQ (fresh.cutoff.getDisplayedModulation(), 0.0f) << "its link went";
        fresh.releaseResources();
    }
}

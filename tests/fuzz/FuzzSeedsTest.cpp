/*
 * Replays stored seed files through the processors and checks what comes back. readSeeds turns
 * each file into a Seed, whose road decides which processor makeProcessorFor builds and which
 * tests use it. Host states go in through setStateInformation, and fuzzSeedsSettle then runs the
 * message loop until loading ends; only after that are parameters, bytes or audio compared. Later
 * tests restore presets through loadState, hand slot trees to a fake plugin, and feed damaged
 * copies of some seeds to processors that must go on playing. Tests that loop over seeds of one
 * kind also count them, so an empty seed folder cannot pass as success.
 */
#include <gtest/gtest.h>

#include "effects/InternalEffectFactory.h"
#include "framework/MidiMod.h"
#include "framework/PluginEffect.h"
#include "framework/PresetFiles.h"
#include "fuzz/FuzzProcessor.h"
#include "fuzz/StateRoads.h"
#include "services/HexDecoder.h"
#include "services/MySharedData.h"
#include "services/SafeValueTreeReader.h"
#include "support/FakePluginFormat.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>

// The state fuzzer's seeds are real host states, presets and slot trees: each
// one goes through the real entry point here and must restore what it holds.
namespace
{
// One seed file, split into the header's choices and the bytes that follow it. The name is the
// file name, which tests use both for lookup and in failure traces.
struct Seed
{
    juce::String name;
    StateRoads::Road road;
    // Stays -1 unless the road is effectHostState, where it is the raw second byte, 0 to 255.
    int effectIndex = -1;
    juce::MemoryBlock payload;
};

// Reads the files directly inside the seed folder, not its subfolders. Empty files and files
// shorter than their road's header are left out without a failure, so the tests' own counts and
// name checks have to notice a seed that went missing.
std::vector<Seed> readSeeds()
{
    std::vector<Seed> seeds;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (KOVA_FUZZ_SEEDS_DIR), false, "*", juce::File::findFiles))
    {
        juce::MemoryBlock bytes;
        entry.getFile().loadFileAsData (bytes);
        if (bytes.getSize() == 0)
            continue;
        Seed seed;
        seed.name = entry.getFile().getFileName();
        // The first byte selects the road. MemoryBlock hands out char, which is signed on many
        // platforms, so without the cast a byte of 200 would arrive as -56.
        seed.road = StateRoads::roadOf (static_cast<std::uint8_t> (bytes[0]));
        const auto header = StateRoads::headerSize (seed.road);
        // Keeps the subtraction for the payload size from wrapping round to a huge unsigned
        // number. A file exactly as long as its header passes and has an empty payload.
        if (bytes.getSize() < header)
            continue;
        if (seed.road == StateRoads::effectHostState)
            seed.effectIndex = static_cast<std::uint8_t> (bytes[1]);
        seed.payload = juce::MemoryBlock (static_cast<const char*> (bytes.getData()) + header, bytes.getSize() - header);
        seeds.push_back (std::move (seed));
    }
    // Directory order differs between systems. Sorting by name fixes it, which also keeps the
    // random curve edits repeatable, since one generator is shared by the seeds in turn.
    std::sort (seeds.begin(), seeds.end(), [] (const Seed& x, const Seed& y) { return x.name < y.name; });
    return seeds;
}

// True for the roads whose payload is fed to setStateInformation; preset and slot tree seeds have
// their own tests.
bool isHostState (const Seed& seed)
{
    return seed.road == StateRoads::synthHostState || seed.road == StateRoads::pluginHostState
        || seed.road == StateRoads::effectHostState;
}

std::unique_ptr<InternalPlugin> makeProcessorFor (const Seed& seed)
{
    switch (seed.road)
    {
        case StateRoads::synthHostState:  return std::make_unique<KovaAP>();
        case StateRoads::effectHostState:
        {
            const auto types = getInternalEffectTypes();
            // The remainder keeps any header byte inside the list: with 10 types, index 23 would
            // pick type 3.
            return createInternalEffect (types[(size_t) seed.effectIndex % types.size()]);
        }
        default: return std::make_unique<FuzzProcessor>();
    }
}

// Must run on the message thread, as it pumps the message loop itself. It returns void because the
// fatal ASSERT macros of GoogleTest only compile in functions that do.
void fuzzSeedsSettle (InternalPlugin& processor)
{
    // Lets work that is already posted run before isLoading is first asked; a load that only
    // starts from such a message could otherwise be missed.
    for (int i = 0; i < 5; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    // A chain slot's load goes back and forth between the message thread and
    // the workers: poll until it is idle, with a generous limit.
    for (int waited = 0; processor.isLoading() && waited < 10000; waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    // The poll gives up after 1000 turns of 10 ms, so a load that hangs becomes a failure here
    // instead of a test that never ends.
    ASSERT_FALSE (processor.isLoading());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

// A processor of the seed's kind that restored the bytes as a host does
// (prepared first, as a playing host's is, when asked).
std::unique_ptr<InternalPlugin> restoredFrom (const Seed& seed, const juce::MemoryBlock& bytes, bool prepared)
{
    auto processor = makeProcessorFor (seed);
    if (prepared)
        processor->prepareToPlay (48000.0, 512);
    processor->setStateInformation (bytes.getData(), (int) bytes.getSize());
    fuzzSeedsSettle (*processor);
    return processor;
}

juce::MemoryBlock fuzzSeedsHostState (InternalPlugin& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The session a host state holds, in whichever form it holds it.
juce::ValueTree sessionIn (const juce::MemoryBlock& payload, const juce::String& sanitisedName)
{
    // Tries the forms in turn: a child node named after the processor, then the "AutoFilter" child
    // that FlowFilter also accepts, and last the hex text in the "state" property. The caller has
    // to check the result with isValid, as none of them may match.
    const auto root = SafeValueTreeReader::readFromData (payload.getData(), payload.getSize());
    if (auto child = root.getChildWithName (sanitisedName); child.isValid())
        return child;
    if (auto legacy = root.getChildWithName ("AutoFilter"); legacy.isValid() && sanitisedName == "FlowFilter")
        return legacy;
    return SafeValueTreeReader::readFromHexText (root["state"].toString());
}

// Every session parameter the session names with a value has that value.
int expectSavedValues (InternalPlugin& processor, const juce::ValueTree& session)
{
    // Returns how many parameters were compared. Parameters with another saveMode, or without a
    // saved "value", are passed over, so a session that names nothing gives 0 and no failure;
    // callers add the counts up and demand a minimum.
    int checked = 0;
    for (int i = 0; i < processor.getNumParams(); ++i)
    {
        auto* parameter = processor.getExistingParam (i);
        if (parameter == nullptr || parameter->saveMode != 0)
            continue;
        const auto child = session.getChildWithName (parameter->getIdentifier());
        if (! child.hasProperty ("value"))
            continue;
        // A stepped parameter lands on its step: half a percent of its range.
        const auto saved = (float) (double) child["value"];
        const auto range = parameter->getMaxRange();
        // The wider of two limits wins. A saved 0.25 in a range of 0 to 1 may be off by 0.005,
        // from the range; a saved 2000 in a range of 1990 to 2000 may be off by 0.2, from the
        // value, since the range alone would allow just 0.05.
        const float tolerance = juce::jmax (1.0e-4f * juce::jmax (1.0f, std::abs (saved)), 0.005f * (range.end - range.start));
        EXPECT_NEAR (parameter->getPlainValue(), saved, tolerance) << parameter->getIdentifier().toString();
        ++checked;
    }
    return checked;
}

// Gives each test the seeds, the shared data and a fake plugin named "Fuzz Gain" that can be
// loaded by its description. Members are built in the order they are declared, so folders exists
// before getSharedData is called and is destroyed after shared is released.
class FuzzSeedsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The shared data may already hold the fake format from an earlier test, so it is looked
        // up by name first and not added twice.
        bool hasFake = false;
        for (int i = 0; i < shared->formatManager.getNumFormats(); ++i)
            hasFake = hasFake || shared->formatManager.getFormat (i)->getName() == kova::test::FakePluginFormat::formatName;
        // The format manager takes ownership of the new format, so nothing here deletes it.
        if (! hasFake)
            shared->formatManager.addFormat (new kova::test::FakePluginFormat());
        shared->knownPluginList.addType (kova::test::FakePluginFormat::describe ("Fuzz Gain", 1001));
        FuzzProcessor::writeRecordPresets();
    }
    // Builds the description from the same name and number as SetUp, because the list finds the
    // entry to remove by comparing descriptions. Change both together.
    void TearDown() override { shared->knownPluginList.removeType (kova::test::FakePluginFormat::describe ("Fuzz Gain", 1001)); }

    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    const std::vector<Seed> seeds = readSeeds();
};
} // namespace

TEST_F (FuzzSeedsTest, EveryRoadEveryEffectAndEveryOlderFormHasASeed)
{
    std::map<int, int> perRoad;
    std::set<int> effects;
    std::set<juce::String> names;
    for (const auto& seed : seeds)
    {
        ++perRoad[seed.road];
        if (seed.road == StateRoads::effectHostState)
            effects.insert (seed.effectIndex);
        names.insert (seed.name);
    }
    // Indexing the map creates a missing road with a count of 0, so a road without seeds fails
    // here rather than being skipped.
    for (int road = 0; road < StateRoads::numRoads; ++road)
        EXPECT_GT (perRoad[road], 0) << "road " << road;
    EXPECT_EQ (effects.size(), getInternalEffectTypes().size());
    for (const char* form : { "synth-state", "synth-state-hex", "plugin-state", "plugin-state-hex", "plugin-state-hex-spaced",
                              "plugin-state-hex-upper", "plugin-state-autofilter", "plugin-state-old-modulators",
                              "plugin-state-record-hex", "plugin-state-record-child", "preset-hex", "preset-child" })
        EXPECT_EQ (names.count (form), 1u) << form;
}

TEST_F (FuzzSeedsTest, HostStatesRestoreTheirValuesAndRoundTripStably)
{
    int restored = 0, values = 0;
    for (const auto& seed : seeds)
    {
        if (! isHostState (seed))
            continue;
        SCOPED_TRACE (seed.name);
        // Prepared before the state is set, while the second restore below is not: the bytes
        // written must not depend on whether prepareToPlay has run.
        const auto processor = restoredFrom (seed, seed.payload, true);

        const auto session = sessionIn (seed.payload, processor->getSanitisedName());
        // An invalid tree has no children, so expectSavedValues would compare nothing and report
        // no error.
        ASSERT_TRUE (session.isValid());
        values += expectSavedValues (*processor, session);

        // What it writes now restores to the same bytes.
        const auto first = fuzzSeedsHostState (*processor);
        EXPECT_EQ (fuzzSeedsHostState (*restoredFrom (seed, first, false)), first);
        ++restored;
    }
    EXPECT_GE (restored, 30);
    EXPECT_GE (values, 200);
}

namespace
{
// The host state as JUCE's own writer writes the tree the processor builds,
// every node made as a node: the bytes states had before curves wrote their
// points straight as bytes.
juce::MemoryBlock plainHostState (InternalPlugin& processor)
{
    // The steps mirror the layout of a host state: the meta properties first, then whatever
    // writeStateInto adds. ValueTree writes properties and children in the order it holds them, so
    // swapping steps changes the bytes even when the content is equal.
    juce::ValueTree root ("state");
    root.copyPropertiesFrom (processor.getMeta(), nullptr);
    processor.writeStateInto (root);
    juce::MemoryOutputStream out;
    root.writeToStream (out);
    return out.getMemoryBlock();
}

// Edits every MIDI modulator's curve as an editor does: points moved, bent,
// switched, added and removed, then the path rebuilt. Returns how many.
int editCurves (InternalPlugin& processor, juce::Random& random)
{
    // Holds the modulator list's lock throughout and takes each curve's lock inside it. Modulators
    // that are not MidiMod are skipped, so 0 means that the processor has no curve to edit.
    int edited = 0;
    const juce::ScopedLock lock (processor.midiModulators.getLock());
    for (auto* modulator : processor.midiModulators)
        if (auto* midi = dynamic_cast<MidiMod*> (modulator))
        {
            auto& curve = midi->getCurve();
            {
                const juce::ScopedLock editing (curve.getLock());
                auto& points = curve.getPoints();
                for (auto* point : points)
                {
                    point->y = random.nextFloat();
                    point->curve_y = random.nextFloat();
                    point->active = random.nextBool();
                }
                // The number of added points grows with each curve: 1 for the first, 701 for the
                // second, 1401 for the third. Short and long point lists are thus both written and
                // read back.
                for (int i = 0; i < 1 + edited * 700; ++i)
                {
                    auto* added = points.add (new CurvePoint());
                    added->x = random.nextFloat();
                    added->curveType = random.nextInt (2);
                }
                // Takes a point from inside the list, not from its ends, and only when at least
                // three remain afterwards.
                if (points.size() > 3)
                    points.remove (1);
            }
            // Called after the points are final and the inner braces have released the curve's
            // lock, so the path matches the edited points before the state is written.
            curve.updatePath (0.0f, 1.0f);
            ++edited;
        }
    return edited;
}
} // namespace

// Every host state seed, restored, is written as JUCE writes the tree the
// processor builds; so is the synth's after its curves were edited since the
// load (a curve that handed out what it loaded would be caught here), and
// what that writes restores to the same bytes.
TEST_F (FuzzSeedsTest, HostStatesAreTheBytesJuceWritesOfTheirTree)
{
    // A fixed start value makes the edits the same in each run, so a mismatch can be reproduced.
    juce::Random random (45);
    int compared = 0, edited = 0;
    for (const auto& seed : seeds)
    {
        if (! isHostState (seed))
            continue;
        SCOPED_TRACE (seed.name);
        const auto processor = restoredFrom (seed, seed.payload, true);
        EXPECT_EQ (fuzzSeedsHostState (*processor), plainHostState (*processor));
        ++compared;

        // Processors without MIDI curves have had their comparison above and skip the edited half.
        if (editCurves (*processor, random) == 0)
            continue;
        const auto written = fuzzSeedsHostState (*processor);
        EXPECT_EQ (written, plainHostState (*processor));
        EXPECT_EQ (fuzzSeedsHostState (*restoredFrom (seed, written, false)), written);
        ++edited;
    }
    EXPECT_GE (compared, 30);
    EXPECT_GE (edited, 4);
}

TEST_F (FuzzSeedsTest, OlderFormsAndPresetRecordsRestoreWhatTheyName)
{
    // The pointers lead into the fixture's const seeds vector, which does not change or move
    // during the test.
    std::map<juce::String, const Seed*> byName;
    for (const auto& seed : seeds)
        byName[seed.name] = &seed;

    for (const char* name : { "plugin-state", "plugin-state-hex", "plugin-state-hex-spaced", "plugin-state-hex-upper",
                              "plugin-state-autofilter", "plugin-state-old-modulators" })
    {
        SCOPED_TRACE (name);
        // Checked before the lookup below, because operator[] on a missing name would insert a
        // null pointer that is then dereferenced.
        ASSERT_EQ (byName.count (name), 1u);
        // Made directly instead of through makeProcessorFor, because the checks need
        // FuzzProcessor's own members such as a, c and inNode.
        FuzzProcessor processor;
        processor.setStateInformation (byName[name]->payload.getData(), (int) byName[name]->payload.getSize());
        fuzzSeedsSettle (processor);
        EXPECT_NEAR (processor.a.getPlainValue(), 0.75f, 1.0e-5f);
        EXPECT_NEAR (processor.c.getPlainValue(), 1234.0f, 0.01f);
        EXPECT_NEAR (processor.inNode.volume.getPlainValue(), -3.0f, 1.0e-4f);
    }

    {
        // Kinds deduced from what each entry holds; depths read from "mod_scalars".
        FuzzProcessor processor;
        const auto& payload = byName["plugin-state-old-modulators"]->payload;
        processor.setStateInformation (payload.getData(), (int) payload.getSize());
        fuzzSeedsSettle (processor);
        // Held to the end of the block, so the modulator and its links cannot change under the
        // checks.
        const juce::ScopedLock lock (processor.modulators.getLock());
        ASSERT_EQ (processor.modulators.size(), 1);
        EXPECT_EQ (processor.modulators[0]->getModType(), 3);
        const auto links = processor.modulators[0]->getLinks();
        ASSERT_EQ (links.size(), 1u);
        EXPECT_EQ (links[0].target.get(), &processor.a);
        EXPECT_FLOAT_EQ (links[0].depth, 0.5f);
    }

    for (const char* name : { "plugin-state-record-hex", "plugin-state-record-child" })
    {
        SCOPED_TRACE (name);
        FuzzProcessor processor;
        processor.setStateInformation (byName[name]->payload.getData(), (int) byName[name]->payload.getSize());
        fuzzSeedsSettle (processor);
        // The preset record fills meta; the values are the session's own.
        EXPECT_EQ (processor.getMeta()["pack"].toString(), "Fuzz");
        EXPECT_TRUE (processor.getMeta().getChildWithName ("asset").isValid());
        // The two sessions hold different numbers on purpose: 0.75 shows that the parameter took
        // the host state's value, while the preset's 0.25 is found only in savedState.
        EXPECT_NEAR (processor.a.getPlainValue(), 0.75f, 1.0e-5f);
        EXPECT_NEAR (processor.savedState.getChildWithName ("A")["value"], 0.25, 1.0e-6) << "the preset's session";
    }

    for (const char* name : { "preset-hex", "preset-child" })
    {
        SCOPED_TRACE (name);
        const auto& payload = byName[name]->payload;
        // Presets take another way in than host states: the bytes are parsed to a tree first, and
        // loadState is given that tree.
        const auto preset = PresetFiles::parsePreset (payload.getData(), payload.getSize());
        ASSERT_TRUE (preset.isValid());
        FuzzProcessor processor;
        processor.loadState (preset);
        fuzzSeedsSettle (processor);
        EXPECT_NEAR (processor.a.getPlainValue(), 0.75f, 1.0e-5f);
        EXPECT_EQ (processor.getPresetName(), "Seed");
    }
}

TEST_F (FuzzSeedsTest, SlotSeedsHandThePluginTheirDecodedBytes)
{
    const auto description = kova::test::FakePluginFormat::describe ("Fuzz Gain", 1001);
    PluginEffect::Ptr slot (new PluginEffect (nullptr));
    ASSERT_TRUE (slot->loadPlugin (description));
    // The cast is unchecked and relies on the description above, which makes the slot load the
    // fake format's plugin. The reference is used for all seeds, so the slot must keep this one
    // instance.
    auto& instance = *static_cast<kova::test::FakeInstance*> (slot->getInstance());

    int slots = 0;
    for (const auto& seed : seeds)
    {
        if (seed.road != StateRoads::slotTree)
            continue;
        SCOPED_TRACE (seed.name);
        const auto tree = SafeValueTreeReader::readFromData (seed.payload.getData(), seed.payload.getSize());
        ASSERT_TRUE (tree.isValid());
        // The instance is reused, so bytes from the previous seed are cleared; otherwise they
        // could pass for a restore that never reached the plugin.
        instance.stateBytes.reset();
        slot->restoreEffectState (tree);
        juce::MemoryBlock expected;
        // Text that does not decode must leave the plugin without bytes, so anything a failed
        // decode put in expected is dropped before the comparison.
        if (! HexDecoder::decode (tree["state"].toString(), expected))
            expected.reset();
        EXPECT_EQ (instance.stateBytes, expected);
        ++slots;
    }
    EXPECT_GE (slots, 2);
}

// Damaged host states (cut short, bytes changed, values that are not numbers
// or far out of range) at every rate and a range of block sizes: the
// processor keeps parameters in range and plays finite samples.
TEST_F (FuzzSeedsTest, DamagedSeedsLeaveProcessorsPlaying)
{
    struct Case { const char* seed; double rate; int block; };
    const Case cases[] = {
        { "plugin-state", 44100.0, 32 },  { "plugin-state-hex", 48000.0, 8192 }, { "synth-state", 96000.0, 512 },
        { "synth-state", 44100.0, 8192 }, { "effect-Delay", 48000.0, 32 },       { "effect-FlowFilter", 96000.0, 4096 },
    };
    std::map<juce::String, const Seed*> byName;
    for (const auto& seed : seeds)
        byName[seed.name] = &seed;

    juce::Random random (45);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.seed << " at " << c.rate << " Hz, " << c.block << " samples");
        ASSERT_EQ (byName.count (c.seed), 1u);
        const auto& seed = *byName[c.seed];
        auto processor = makeProcessorFor (seed);
        // One processor per case takes all six damaged blocks in turn: the half, the flipped one
        // and four with hostile numbers. Each load therefore also lands on what the previous one
        // left behind.
        processor->prepareToPlay (c.rate, c.block);

        std::vector<juce::MemoryBlock> damaged;
        damaged.emplace_back (seed.payload.getData(), seed.payload.getSize() / 2);
        auto flipped = seed.payload;
        // Sixteen hits at random places. The mask is 1 + (0 to 254), so it is never 0 and each hit
        // really changes its byte, though two hits on the same place can cancel out.
        for (int i = 0; i < 16; ++i)
            flipped[(size_t) random.nextInt ((int) flipped.getSize())] ^= (char) (1 + random.nextInt (255));
        damaged.push_back (flipped);
        // Every saved value replaced by NaN, infinity or a huge number.
        auto root = SafeValueTreeReader::readFromData (seed.payload.getData(), seed.payload.getSize());
        // A ValueTree is a handle to shared data, so properties set through session, or through
        // child in the loop below, show up when root is written.
        auto session = root.getChildWithName (processor->getSanitisedName());
        const double hostile[] = { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), 1.0e300 };
        // Each pass overwrites the number of the pass before. The keys stay present, so the tree
        // needs no reset between passes.
        for (const double value : hostile)
        {
            for (auto child : session)
                for (const char* key : { "value", "UnQ_Prop_CurrentRange_min", "UnQ_Prop_MaxRange_max" })
                    if (child.hasProperty (key))
                        child.setProperty (key, value, nullptr);
            juce::MemoryOutputStream stream;
            root.writeToStream (stream);
            damaged.push_back (stream.getMemoryBlock());
        }

        for (const auto& block : damaged)
        {
            processor->setStateInformation (block.getData(), (int) block.getSize());
            fuzzSeedsSettle (*processor);
            // Checked before any audio is played, so a bad number is pinned on the load and not on
            // processing.
            for (int i = 0; i < processor->getNumParams(); ++i)
                if (auto* parameter = processor->getExistingParam (i))
                {
                    EXPECT_TRUE (std::isfinite (parameter->getValue())) << parameter->getIdentifier().toString();
                    EXPECT_TRUE (std::isfinite (parameter->getPlainValue())) << parameter->getIdentifier().toString();
                    EXPECT_GE (parameter->getValue(), 0.0f) << parameter->getIdentifier().toString();
                    EXPECT_LE (parameter->getValue(), 1.0f) << parameter->getIdentifier().toString();
                }
            juce::AudioBuffer<float> buffer (2, c.block);
            juce::MidiBuffer midi;
            // The second block shows whether a bad number was kept inside the processor, in a
            // delay or filter for example, after a first block that still came out finite.
            for (int b = 0; b < 2; ++b)
            {
                buffer.clear();
                midi.clear();
                // A note at the first sample gives the synth something to play; silence would be
                // finite without proving much.
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
                processor->processBlock (buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < c.block; ++i)
                        ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
            }
            // It still writes a state of its own kind.
            const auto written = fuzzSeedsHostState (*processor);
            EXPECT_TRUE (SafeValueTreeReader::readFromData (written.getData(), written.getSize())
                             .getChildWithName (processor->getSanitisedName()).isValid());
        }
    }
}

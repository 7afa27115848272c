// Feeds arbitrary bytes to the roads by which outside data reaches a
// processor's state, through the entry points hosts and files really use:
// the synth's and a plain processor's setStateInformation (with the session
// as a child, as hex text, the older "AutoFilter" child and a "loaded_preset"
// naming a preset on disk), every built-in effect's setStateInformation, a
// preset file's XML and an effects-chain slot holding an external plug-in's
// state as hex text. The layout of an input is in StateRoads.h.
//
// Run (see the README): kova_state_fuzzer -max_len=262144 corpus/ fuzz/seeds
//
// Speed: every processor is made and prepared once; the restore's hop to the
// message thread runs before the next input (the fuzzer's thread dispatches
// the messages) and the load job then runs on that same thread, so one
// input's load never overlaps the next and no thread is made per input.
// Inputs whose first byte asks for it (StateRoads::loadsOnWorker) take the
// host's path instead: the job runs on the processor's load worker while
// this thread plays blocks and dispatches messages, until the load has
// ended. Nothing is written to disk per input, and nothing is logged.
//
// Shares: inputs of the synth's road are the largest and bring the most new
// edges, so a corpus drifts to them and the other roads starve (the slot
// road ran 2 inputs in 10 minutes against the synth's 17,084). The fuzzer's
// own build (KOVA_FUZZ_ROAD_SHARES) mutates through LLVMFuzzerCustomMutator,
// which takes the roads in turn: it mutates an input of the road whose turn
// it is (one the harness has run, kept in a small pool per road) and keeps
// its header, so that every road gets the same share of executions.

#include "app/ProgramParts.h"
#include "effects/InternalEffectFactory.h"
#include "framework/LoadJobMode.h"
#include "framework/PluginEffect.h"
#include "framework/PresetFiles.h"
#include "fuzz/FuzzProcessor.h"
#include "fuzz/SettleProcessor.h"
#include "fuzz/StateRoads.h"
#include "services/DataFolders.h"
#include "services/HexDecoder.h"
#include "services/MySharedData.h"
#include "services/SafeValueTreeReader.h"
#include "synth/KovaAP.h"
#include "tests/support/FakePluginFormat.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

namespace
{
void check (bool condition)
{
    if (! condition)
        std::abort();
}

// A load that never ends is a fault.
void settle (InternalPlugin& processor)
{
    check (settleProcessor (processor));
}

// The data folders of one fuzzing process (parallel jobs each have their
// own); removed at exit, after the processors have saved their settings.
struct ScratchFolders
{
    ScratchFolders()
    {
        root.deleteRecursively();
        DataFolders::setUserRootOverride (root.getChildFile ("user"));
        DataFolders::setCommonRootOverride (root.getChildFile ("common"));
    }
    ~ScratchFolders() { root.deleteRecursively(); }

    const juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("kova-fuzz-" + juce::String ((int) getpid()));
};

// Damaged states are reported through the logger; a million of them are not read.
struct QuietLogger : juce::Logger
{
    QuietLogger()  { juce::Logger::setCurrentLogger (this); }
    ~QuietLogger() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String&) override {}
};

struct Fixture
{
    static constexpr double sampleRate = 44100.0;
    // The smallest block hosts send: the block after a restore is there to
    // play the restored state once, and a longer one costs more per input.
    static constexpr int blockSize = 32;

    Fixture()
    {
        setLoadsOnWorker (false);
        registerProgramParts();
        FuzzProcessor::writeRecordPresets();

        synth = std::make_unique<KovaAP>();
        plain = std::make_unique<FuzzProcessor>();
        for (const int type : getInternalEffectTypes())
            effects.push_back (createInternalEffect (type));

        prepare (*synth);
        prepare (*plain);
        for (auto& effect : effects)
            prepare (*effect);
        slot = loadedSlot();
        settle (*synth);
    }

    // How the executions of a campaign spread over the roads, written when
    // the process ends (the fuzzer's own count is of all roads together).
    ~Fixture()
    {
        static const char* names[] = { "synth", "plain", "effect", "preset", "slot" };
        juce::String line ("kova_state_fuzzer: executions per road:");
        for (int road = 0; road < StateRoads::numRoads; ++road)
            line << " " << names[road] << " " << (juce::int64) executions[(size_t) road];
        line << "; loads on the worker " << (juce::int64) onWorker;
        std::fprintf (stderr, "%s\n", line.toRawUTF8());
    }

    // Where the load jobs of the processors' next restores run.
    static void setLoadsOnWorker (bool worker) { LoadJobMode::setRunOnCallingThread (! worker); }

    void prepare (InternalPlugin& processor)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        settle (processor);
    }

    // The audio thread's turn after a restore: it takes its copies of the
    // modulator lists (only then can the restore's dropped entries go) and
    // plays the restored state. Nothing it hands on may be non-finite.
    void runOneBlock (InternalPlugin& processor)
    {
        buffer.clear();
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);
        processor.processBlock (buffer, midi);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < blockSize; ++i)
                check (std::isfinite (buffer.getSample (c, i)));
        while (juce::dispatchNextMessageOnSystemQueue (true)) {}
    }

    // A host's side of a load on the worker: blocks play and messages run
    // until the load has ended (the synth's load waits for its output to fade).
    void playUntilLoaded (InternalPlugin& processor)
    {
        const auto limit = juce::Time::getMillisecondCounter() + 20000;
        do
        {
            runOneBlock (processor);
            check (juce::Time::getMillisecondCounter() < limit);
        } while (processor.isLoading());
        settle (processor);
    }

    // An in-process external plug-in in a slot of its own, so that slot
    // restores reach the decoding of the plug-in's state.
    PluginEffect::Ptr loadedSlot()
    {
        auto shared = getSharedData();
        shared->formatManager.addFormat (new kova::test::FakePluginFormat());
        const auto description = kova::test::FakePluginFormat::describe ("Fuzz Gain", 1001);
        shared->knownPluginList.addType (description);
        PluginEffect::Ptr effect (new PluginEffect (nullptr));
        check (effect->loadPlugin (description));
        return effect;
    }

    ScratchFolders folders;
    QuietLogger logger;
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
    std::unique_ptr<KovaAP> synth;
    std::unique_ptr<FuzzProcessor> plain;
    std::vector<std::unique_ptr<InternalPlugin>> effects;
    PluginEffect::Ptr slot;
    std::array<std::uint64_t, StateRoads::numRoads> executions {};
    std::uint64_t onWorker = 0;
};

kova::test::FakeInstance& instanceIn (PluginEffect& slot)
{
    return *static_cast<kova::test::FakeInstance*> (slot.getInstance());
}

// Whatever bytes a slot restore hands the plug-in must be the decoded text,
// and what the slot writes back must decode to those same bytes.
void restoreSlot (PluginEffect& slot, const juce::ValueTree& slotTree)
{
    auto& instance = instanceIn (slot);
    instance.stateBytes.reset();
    slot.restoreEffectState (slotTree);

    juce::MemoryBlock expected;
    if (! HexDecoder::decode (slotTree["state"].toString(), expected))
        expected.reset();
    check (instance.stateBytes == expected);

    juce::ValueTree saved ("effect0");
    slot.saveState (saved);
    juce::MemoryBlock reread;
    check (HexDecoder::decode (saved["state"].toString(), reread) && reread == instance.stateBytes);
}

// A host restore as hosts do it, then a block; whatever came in, the
// processor must still write a well-formed state.
void restoreHostState (Fixture& fixture, InternalPlugin& processor, const void* data, size_t size, bool suspend,
                       bool onWorker)
{
    if (onWorker)
    {
        Fixture::setLoadsOnWorker (true);
        processor.setStateInformation (data, (int) size);
        fixture.playUntilLoaded (processor);
        Fixture::setLoadsOnWorker (false);
    }
    else
    {
        // The synth's load waits for its output to fade unless processing is
        // suspended; with no audio thread running here it would wait its 500 ms.
        if (suspend)
            processor.suspendProcessing (true);
        processor.setStateInformation (data, (int) size);
        settle (processor);
        if (suspend)
            processor.suspendProcessing (false);
    }
    fixture.runOneBlock (processor);

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    check (SafeValueTreeReader::isWellFormed (block.getData(), block.getSize()));
}
// A few inputs of each road the harness has run (a reservoir sample, so
// that later corpus entries get in too): what the mutator starts from when
// the road's turn comes.
struct RoadPools
{
    static constexpr std::size_t capacity = 64;

    void add (StateRoads::Road road, const std::uint8_t* data, std::size_t size)
    {
        auto& pool = inputs[(size_t) road];
        const auto seen = ++counts[(size_t) road];
        if (pool.size() < capacity)
            pool.emplace_back (data, data + size);
        else if (const auto slot = random() % seen; slot < capacity)
            pool[(size_t) slot].assign (data, data + size);
    }

    std::array<std::vector<std::vector<std::uint8_t>>, StateRoads::numRoads> inputs;
    std::array<std::uint64_t, StateRoads::numRoads> counts {};
    std::minstd_rand random { 75 };
    // Counts the inputs run: all mutations of one input (libFuzzer chains
    // several) come between two runs, so they share one turn.
    std::atomic<unsigned> executed { 0 };
};

RoadPools& roadPools()
{
    static RoadPools pools;
    return pools;
}
} // namespace

#if defined(KOVA_FUZZ_ROAD_SHARES)
extern "C" std::size_t LLVMFuzzerMutate (std::uint8_t* data, std::size_t size, std::size_t maxSize);

// The roads' turns: the input handed in is mutated when it is on the road
// whose turn it is, otherwise one of that road's pool (when it has any).
// The header is chosen here, the rest mutated by libFuzzer's own mutations
// (cross-over with the corpus included).
extern "C" std::size_t LLVMFuzzerCustomMutator (std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                                unsigned int seed)
{
    auto& pools = roadPools();
    std::minstd_rand random (seed);
    const auto road = static_cast<StateRoads::Road> (pools.executed.load() % StateRoads::numRoads);
    const auto& pool = pools.inputs[(size_t) road];
    if ((size == 0 || StateRoads::roadOf (data[0]) != road) && ! pool.empty())
    {
        const auto& chosen = pool[random() % pool.size()];
        size = std::min (chosen.size(), maxSize);
        std::copy (chosen.begin(), chosen.begin() + (std::ptrdiff_t) size, data);
    }
    const auto header = StateRoads::headerSize (road);
    if (size < header || maxSize <= header)
        return LLVMFuzzerMutate (data, size, maxSize);

    data[0] = StateRoads::firstByte (road, random() % 4 == 0);
    if (road == StateRoads::effectHostState && random() % 8 == 0)
        data[1] = static_cast<std::uint8_t> (random());
    return header + LLVMFuzzerMutate (data + header, size - header, maxSize - header);
}
#endif

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    if (size == 0)
        return 0;

    const auto road = StateRoads::roadOf (data[0]);
    const auto header = StateRoads::headerSize (road);
    if (size < header)
        return 0;
    const auto* payload = data + header;
    const auto payloadSize = size - header;
    const bool onWorker = StateRoads::loadsOnWorker (data[0]);
    ++fixture.executions[(size_t) road];
    fixture.onWorker += onWorker ? 1 : 0;
    roadPools().add (road, data, size);
    ++roadPools().executed;

    switch (road)
    {
        case StateRoads::synthHostState:
            restoreHostState (fixture, *fixture.synth, payload, payloadSize, true, onWorker);
            break;

        case StateRoads::pluginHostState:
            restoreHostState (fixture, *fixture.plain, payload, payloadSize, false, onWorker);
            break;

        case StateRoads::effectHostState:
            restoreHostState (fixture, *fixture.effects[data[1] % fixture.effects.size()], payload, payloadSize, false,
                              onWorker);
            break;

        case StateRoads::presetText:
            if (const auto preset = PresetFiles::parsePreset (payload, payloadSize); preset.isValid())
            {
                Fixture::setLoadsOnWorker (onWorker);
                fixture.plain->loadState (preset);
                if (onWorker)
                    fixture.playUntilLoaded (*fixture.plain);
                else
                    settle (*fixture.plain);
                Fixture::setLoadsOnWorker (false);
                fixture.runOneBlock (*fixture.plain);
            }
            break;

        case StateRoads::slotTree:
            if (const auto slotTree = SafeValueTreeReader::readFromData (payload, payloadSize); slotTree.isValid())
                restoreSlot (*fixture.slot, slotTree);
            break;

        case StateRoads::numRoads:
            break;
    }
    return 0;
}

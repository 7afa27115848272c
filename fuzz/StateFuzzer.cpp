// Feeds arbitrary bytes to the roads by which outside data reaches a
// processor's state: the host's binary state chunk, a preset file's XML and
// an effects-chain slot holding an external plug-in's state as hex text.
// Run: kova_state_fuzzer -max_total_time=300 fuzz/seeds corpus/

#include "framework/InternalPlugin.h"
#include "framework/PlugLoadSave.h"
#include "framework/PluginEffect.h"
#include "framework/PresetFiles.h"
#include "services/DataFolders.h"
#include "services/HexDecoder.h"
#include "services/MySharedData.h"
#include "services/SafeValueTreeReader.h"
#include "tests/support/FakePluginFormat.h"

#include <cstdint>
#include <cstdlib>

namespace
{
class FuzzProcessor : public InternalPlugin
{
public:
    FuzzProcessor()
    {
        for (auto* p : { &a, &b, &c })
            addParam (p);
        b.saveMode = 1;
        registerParameters();
        loadsDefaultPreset = false;
    }
    ~FuzzProcessor() override { shutDown(); }

    const juce::String getName() const override { return "Fuzz"; }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    // The restore without the hop to the message thread: the load job runs
    // here and now on the tree the host or the preset handed over.
    void restoreNow (const juce::ValueTree& root)
    {
        setMeta (root);
        auto session = root.getChildWithName (getSanitisedName());
        if (! session.isValid() && root.hasProperty ("state"))
            session = SafeValueTreeReader::readFromHexText (root["state"].toString());
        runLoadJob (PlugLoadSave::sessionLoad, session.isValid() ? session : root);
    }

    MidiParam a { "A", { 0.0f, 1.0f } }, b { "B", { -10.0f, 10.0f } }, c { "C", { 20.0f, 20000.0f } };
};

struct Fixture
{
    Fixture()
    {
        auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kova-fuzz");
        DataFolders::setUserRootOverride (root.getChildFile ("user"));
        DataFolders::setCommonRootOverride (root.getChildFile ("common"));
        processor.prepareToPlay (44100.0, blockSize);
    }

    // The audio thread's turn after a restore: it takes its copies of the
    // modulator lists, and only then can the restore's dropped entries go.
    void runOneBlock()
    {
        buffer.clear();
        midi.clear();
        processor.processBlock (buffer, midi);
    }

    static constexpr int blockSize = 64;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;

    // An in-process external plug-in in a slot of its own, so that slot
    // restores reach the decoding of the plug-in's state.
    PluginEffect::Ptr loadedSlot()
    {
        auto shared = getSharedData();
        shared->formatManager.addFormat (new kova::test::FakePluginFormat());
        const auto description = kova::test::FakePluginFormat::describe ("Fuzz Gain", 1001);
        shared->knownPluginList.addType (description);
        PluginEffect::Ptr effect (new PluginEffect (nullptr));
        if (! effect->loadPlugin (description))
            std::abort();
        return effect;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    FuzzProcessor processor;
    PluginEffect::Ptr slot = loadedSlot();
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
    if (instance.stateBytes != expected)
        std::abort();

    juce::ValueTree saved ("effect0");
    slot.saveState (saved);
    juce::MemoryBlock reread;
    if (! HexDecoder::decode (saved["state"].toString(), reread) || reread != instance.stateBytes)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Fixture fixture;
    if (size == 0)
        return 0;

    // The first byte picks the road.
    if ((data[0] & 1) == 0)
    {
        fixture.processor.restoreNow (SafeValueTreeReader::readFromData (data + 1, size - 1));
    }
    else if ((data[0] & 2) == 0)
    {
        if (const auto preset = PresetFiles::parsePreset (data + 1, size - 1); preset.isValid())
            fixture.processor.restoreNow (preset);
    }
    else if (const auto slotTree = SafeValueTreeReader::readFromData (data + 1, size - 1); slotTree.isValid())
    {
        restoreSlot (*fixture.slot, slotTree);
    }

    fixture.runOneBlock();

    // Whatever came in, the processor must still write a state.
    juce::MemoryBlock block;
    fixture.processor.getStateInformation (block);
    return 0;
}

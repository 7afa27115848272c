// Feeds arbitrary bytes to the two roads by which outside data reaches a
// processor's state: the host's binary state chunk and a preset file's XML.
// Run: kova_state_fuzzer -max_total_time=300 corpus/

#include "framework/InternalPlugin.h"
#include "framework/PlugLoadSave.h"
#include "framework/PresetFiles.h"
#include "services/DataFolders.h"
#include "services/SafeValueTreeReader.h"

#include <cstdint>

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
        {
            juce::MemoryBlock block;
            block.loadFromHexString (root["state"].toString());
            session = SafeValueTreeReader::readFromData (block.getData(), block.getSize());
        }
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
    }

    juce::ScopedJuceInitialiser_GUI juce;
    FuzzProcessor processor;
};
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
    else
    {
        if (const auto preset = PresetFiles::parsePreset (data + 1, size - 1); preset.isValid())
            fixture.processor.restoreNow (preset);
    }

    // Whatever came in, the processor must still write a state.
    juce::MemoryBlock block;
    fixture.processor.getStateInformation (block);
    return 0;
}

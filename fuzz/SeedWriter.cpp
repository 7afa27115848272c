// Writes the state fuzzer's seeds: a real host state of each form the
// restore code reads, taken from the processors' own getStateInformation,
// and the older forms built from those (the session as hex text in three
// spellings, the "AutoFilter" child, modulators without their kind, a
// "loaded_preset" naming a preset on disk), one state of every built-in
// effect, presets and effects-chain slots. Each file starts with its road
// (StateRoads.h).
//
// Run: kova_seed_writer fuzz/seeds

#include "app/ProgramParts.h"
#include "effects/InternalEffectFactory.h"
#include "framework/EffectsHost.h"
#include "fuzz/FuzzProcessor.h"
#include "fuzz/SettleProcessor.h"
#include "fuzz/StateRoads.h"
#include "services/DataFolders.h"
#include "services/MySharedData.h"
#include "synth/KovaAP.h"
#include "tests/support/FakePluginFormat.h"

#include <iostream>

namespace
{
// Drives the message loop from this thread until the processor is idle. A timeout is only
// reported: the caller goes on and writes its seed from whatever state the processor has reached.
void settle (InternalPlugin& processor)
{
    if (! settleProcessor (processor))
        std::cerr << processor.getName() << " did not finish loading\n";
}

juce::MemoryBlock hostState (InternalPlugin& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The binary ValueTree form, used both directly as a payload and as the bytes that the hex forms
// spell out.
juce::MemoryBlock treeBytes (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    return stream.getMemoryBlock();
}

// The older host state: the root's "state" property holds the session as hex text.
juce::MemoryBlock hexHostState (InternalPlugin& processor, int groupSize, bool upper)
{
    const auto session = treeBytes (processor.writePluginState());
    // A group size of 0 runs the digits together and 1 puts a space between bytes, so the bytes 4b
    // 6f become "4b6f" or "4b 6f". JUCE emits lower-case digits, hence the separate upper-case
    // step.
    auto hex = juce::String::toHexString (session.getData(), (int) session.getSize(), groupSize);
    juce::ValueTree root ("state");
    root.setProperty ("name", "Hex Seed", nullptr);
    root.setProperty ("state", upper ? hex.toUpperCase() : hex, nullptr);
    return treeBytes (root);
}

// Lays out one input as the fuzzer reads it: the road byte, then an effect index on the effects
// road only, then the payload. The default of -1 means no index byte; index 0 is a real effect and
// does get one. An existing file of the same name is replaced.
void write (const juce::File& folder, const juce::String& name, StateRoads::Road road, const juce::MemoryBlock& payload,
            int effectIndex = -1)
{
    juce::MemoryBlock bytes;
    const auto first = (juce::uint8) road;
    bytes.append (&first, 1);
    if (effectIndex >= 0)
    {
        // One byte holds the index, so it can tell apart at most 256 effects.
        const auto index = (juce::uint8) effectIndex;
        bytes.append (&index, 1);
    }
    bytes.append (payload.getData(), payload.getSize());
    if (! folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()))
        std::cerr << "could not write " << name << "\n";
}

void writeSynthSeeds (const juce::File& folder)
{
    KovaAP synth;
    // Lets whatever construction has posted finish before the values below are set.
    settle (synth);
    synth.parameter (KovaAP::volume).setPlainValue (-6.0f);
    synth.parameter (KovaAP::filterRes).setValueNormalised (0.4f, true);
    synth.parameter (KovaAP::unisonDetune).setPlainValue (33.0f);
    synth.parameter (KovaAP::oscPitch).setValueNormalised (0.75f, true);
    // A chain with a built-in effect and the external test plug-in.
    for (const auto& description : getSharedData()->knownPluginList.getTypes())
        if (description.name == "Delay" || description.name == "Fuzz Gain")
        {
            synth.addPluginToChain (description);
            settle (synth); // loaded before the next one looks for a free slot
        }
    synth.meta.setProperty ("name", "Seed", nullptr);
    write (folder, "synth-state", StateRoads::synthHostState, hostState (synth));
    write (folder, "synth-state-hex", StateRoads::synthHostState, hexHostState (synth, 0, false));
}

void writePluginSeeds (const juce::File& folder)
{
    FuzzProcessor processor;
    // Parameter b is left alone: its saveMode of 1 keeps it out of the session, so a value set
    // here would not reach a seed.
    processor.a.setPlainValue (0.75f);
    processor.c.setPlainValue (1234.0f);
    processor.inNode.volume.setPlainValue (-3.0f);
    processor.setModulatorType (0, 3);
    processor.meta.setProperty ("name", "Seed", nullptr);
    processor.meta.setProperty ("pack", "Factory", nullptr);
    write (folder, "plugin-state", StateRoads::pluginHostState, hostState (processor));
    write (folder, "plugin-state-hex", StateRoads::pluginHostState, hexHostState (processor, 0, false));
    write (folder, "plugin-state-hex-spaced", StateRoads::pluginHostState, hexHostState (processor, 1, false));
    write (folder, "plugin-state-hex-upper", StateRoads::pluginHostState, hexHostState (processor, 1, true));

    // Shared by the variants below. A ValueTree is a handle to shared data, so each variant edits
    // a copy; changing this one in place would carry over into the later seeds.
    const auto session = processor.writePluginState();
    {
        juce::ValueTree root ("state");
        root.setProperty ("name", "Legacy", nullptr);
        auto legacy = juce::ValueTree ("AutoFilter");
        // Copies the contents but keeps the type of the receiving tree, which is how the same
        // session ends up under the older name.
        legacy.copyPropertiesAndChildrenFrom (session, nullptr);
        root.appendChild (legacy, nullptr);
        write (folder, "plugin-state-autofilter", StateRoads::pluginHostState, treeBytes (root));
    }
    {
        // Modulators saved before they carried their kind, and depths kept
        // on the parameter.
        auto old = session.createCopy();
        // The count comes from the session itself: with numOfMods at 2, mod0 and mod1 lose the
        // property. getChildWithName returns a handle into the copy, so the removal changes the
        // tree that is written.
        for (int i = 0; i < (int) old["numOfMods"]; ++i)
            old.getChildWithName ("mod" + juce::String (i)).removeProperty ("modType", nullptr);
        old.getChildWithName ("A").setProperty ("mod_scalars", "0.5 0 1", nullptr);
        juce::ValueTree root ("state");
        root.appendChild (old, nullptr);
        write (folder, "plugin-state-old-modulators", StateRoads::pluginHostState, treeBytes (root));
    }
    for (const auto* record : { FuzzProcessor::hexPresetName, FuzzProcessor::childPresetName })
    {
        auto withRecord = session.createCopy();
        // The seed carries only the preset's name. The preset files written in this run go away
        // with the scratch folder, so the fuzzer writes its own under the same names before it
        // restores anything.
        withRecord.setProperty ("loaded_preset", record, nullptr);
        juce::ValueTree root ("state");
        root.appendChild (withRecord, nullptr);
        // Compares pointers, not text. That works because the loop's array holds these very
        // constants.
        write (folder, juce::String ("plugin-state-record-") + (record == FuzzProcessor::hexPresetName ? "hex" : "child"),
               StateRoads::pluginHostState, treeBytes (root));
    }

    // Presets as files hold them: the session as hex text, or as a child.
    juce::ValueTree hexPreset ("Preset");
    hexPreset.setProperty ("name", "Seed", nullptr);
    const auto bytes = treeBytes (session);
    hexPreset.setProperty ("state", juce::String::toHexString (bytes.getData(), (int) bytes.getSize(), 1), nullptr);
    hexPreset.appendChild (juce::ValueTree ("asset"), nullptr);
    const auto hexText = hexPreset.toXmlString();
    // The UTF-8 byte count leaves out the terminating null, so the payload is the bare text, as in
    // a file.
    write (folder, "preset-hex", StateRoads::presetText, juce::MemoryBlock (hexText.toRawUTF8(), hexText.getNumBytesAsUTF8()));
    juce::ValueTree childPreset ("Preset");
    childPreset.setProperty ("name", "Seed", nullptr);
    processor.writeStateInto (childPreset);
    const auto childText = childPreset.toXmlString();
    write (folder, "preset-child", StateRoads::presetText, juce::MemoryBlock (childText.toRawUTF8(), childText.getNumBytesAsUTF8()));
}

void writeEffectSeeds (const juce::File& folder)
{
    const auto types = getInternalEffectTypes();
    // The index written with each seed is the position in this list. The fuzzer builds its effects
    // from the same list and picks one by that byte modulo their number, so reordering the list
    // makes existing seeds address other effects.
    for (int index = 0; index < (int) types.size(); ++index)
    {
        auto effect = createInternalEffect (types[(size_t) index]);
        settle (*effect);
        // One value away from its default, so that a restore shows.
        for (int i = 0; i < effect->getNumParams(); ++i)
            if (auto* parameter = effect->getExistingParam (i); parameter != nullptr && parameter->saveMode == 0)
            {
                // The value always jumps across the middle: 0.3 goes to 0.625, and 0.5 or 0.9 goes
                // to 0.125. Only the first parameter with saveMode 0 is moved; an effect without
                // one is written as it was created.
                parameter->setValueNormalised (parameter->getValue() < 0.5f ? 0.625f : 0.125f, true);
                break;
            }
        write (folder, "effect-" + effect->getSanitisedName(), StateRoads::effectHostState, hostState (*effect), index);
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: kova_seed_writer <seed folder>\n";
        return 2;
    }
    // A relative path is taken from the working directory; an absolute one is used as it is.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    folder.createDirectory();

    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kova-seed-writer");
    // Clears what an interrupted run may have left. The folder name is fixed, so run one writer at
    // a time. The overrides come before JUCE starts and any processor exists, so that presets and
    // settings go here and not into the user's own folders.
    root.deleteRecursively();
    DataFolders::setUserRootOverride (root.getChildFile ("user"));
    DataFolders::setCommonRootOverride (root.getChildFile ("common"));
    {
        // Declared first in this block, so it is destroyed last, after the shared data handle. The
        // block closes before the scratch folder is deleted, so anything saved during shutdown
        // still has its folder.
        juce::ScopedJuceInitialiser_GUI juce;
        registerProgramParts();
        auto shared = getSharedData();
        // The format manager takes ownership of the format. The name and id below must stay the
        // same as those the fuzzer registers, so that the plug-in saved in the synth's chain can
        // be found again on restore.
        shared->formatManager.addFormat (new kova::test::FakePluginFormat());
        shared->knownPluginList.addType (kova::test::FakePluginFormat::describe ("Fuzz Gain", 1001));
        FuzzProcessor::writeRecordPresets();

        writeSynthSeeds (folder);
        writePluginSeeds (folder);
        writeEffectSeeds (folder);
    }
    root.deleteRecursively();
    return 0;
}

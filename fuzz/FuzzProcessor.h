#pragma once

#include "framework/InternalPlugin.h"
#include "framework/PresetFiles.h"
#include "services/KovaConstants.h"

// A plain processor for the state roads: three parameters (one of them kept
// in the settings, not the session), named so that its session tree is
// "FlowFilter" and the older "AutoFilter" child restores it too. The fuzzer,
// its seed writer and the seed test share it.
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

    const juce::String getName() const override { return "Flow Filter"; }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    // The presets a restored "loaded_preset" can name: one holding the
    // session as hex text, one as a child. Written once, into the user
    // presets folder of whatever data folders are in force.
    static constexpr const char* hexPresetName = "Hex Record";
    static constexpr const char* childPresetName = "Child Record";
    static void writeRecordPresets()
    {
        FuzzProcessor source;
        source.a.setPlainValue (0.25f);
        source.c.setPlainValue (440.0f);
        const auto session = source.writePluginState();
        juce::MemoryOutputStream bytes;
        session.writeToStream (bytes);

        const auto folder = userPresetsFolder().getChildFile (source.getName()).getChildFile ("Fuzz");
        folder.createDirectory();

        juce::ValueTree hex ("Preset");
        hex.setProperty ("name", hexPresetName, nullptr);
        hex.setProperty ("pack", "Fuzz", nullptr);
        hex.setProperty ("state", juce::String::toHexString (bytes.getData(), (int) bytes.getDataSize(), 0), nullptr);
        hex.appendChild (juce::ValueTree ("asset").setProperty ("id", 7, nullptr), nullptr);
        folder.getChildFile (juce::String (hexPresetName) + PresetFiles::extension).replaceWithText (hex.toXmlString());

        juce::ValueTree child ("Preset");
        child.setProperty ("name", childPresetName, nullptr);
        child.setProperty ("pack", "Fuzz", nullptr);
        source.writeStateInto (child);
        folder.getChildFile (juce::String (childPresetName) + PresetFiles::extension).replaceWithText (child.toXmlString());
    }

    MidiParam a { "A", { 0.0f, 1.0f } }, b { "B", { -10.0f, 10.0f } }, c { "C", { 20.0f, 20000.0f } };
};

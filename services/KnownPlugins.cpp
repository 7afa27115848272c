/*
 * Keeps a JUCE plug-in list stocked with a fixed table of built-in effects, splits it by
 * instrument flag, and moves it to and from an XML file. Loading reads the file first and adds the
 * built-ins afterwards, since recreating a list from XML clears what it held. The built-ins get
 * the same description on each run, so those already read from the file are replaced, not doubled.
 */
#include "services/KnownPlugins.h"

#include "services/SafeFileWriter.h"

const std::array<KnownPlugins::BuiltIn, 20>& KnownPlugins::builtIns()
{
    static const std::array<BuiltIn, 20> table { {
        { "Flowfilter", 2 },       { "Multi Band EQ", 5 },      { "Compressor", 40 },   { "Reverb", 10 },
        { "Flanger", 8 },          { "Tremolo", 37 },           { "Vibrato", 38 },      { "BitCrusher", 17 },
        { "Chorus", 15 },          { "Limiter", 16 },           { "Delay", 4 },         { "Glitch Machine", 11 },
        { "RingMod", 35 },         { "Overdrive 5", 18 },       { "Gain", 43 },         { "Graphic Equalizer", 42 },
        { "Tessel EQ", 6 },        { "Saffra", 41 },            { "Stutter", 52 },      { "Stereoizer", 54 },
    } };
    return table;
}

juce::PluginDescription KnownPlugins::describeBuiltIn (const BuiltIn& builtIn)
{
    juce::PluginDescription description;
    description.name = builtIn.name;
    description.descriptiveName = builtIn.name;
    description.pluginFormatName = builtInFormat;
    description.category = builtInCategory;
    description.manufacturerName = "Quillon Software";
    description.version = {};
    // The list treats entries with the same file or identifier and the same ids as one plug-in, so
    // changing a name or effect type in the table makes a second entry beside the one from a saved
    // file.
    description.fileOrIdentifier = builtIn.name;
    description.lastFileModTime = juce::Time (0);
    description.lastInfoUpdateTime = juce::Time (0);
    description.deprecatedUid = 0;
    description.uniqueId = builtIn.effectType;
    description.isInstrument = false;
    description.numInputChannels = 2;
    description.numOutputChannels = 2;
    description.hasSharedContainer = false;
    description.hasARAExtension = false;
    return description;
}

void KnownPlugins::addBuiltInEffects (juce::KnownPluginList& list)
{
    for (const auto& builtIn : builtIns())
        list.addType (describeBuiltIn (builtIn));
}

juce::Array<juce::PluginDescription> KnownPlugins::filter (const juce::KnownPluginList& list, bool instruments)
{
    juce::KnownPluginList matching;
    for (const auto& type : list.getTypes())
        if (type.isInstrument == instruments)
            matching.addType (type);
    return matching.getTypes();
}

void KnownPlugins::load (juce::KnownPluginList& list, const juce::File& file)
{
    if (! file.existsAsFile())
        file.create();

    if (auto xml = juce::parseXML (file))
        list.recreateFromXml (*xml);

    addBuiltInEffects (list);
}

bool KnownPlugins::save (const juce::KnownPluginList& list, const juce::File& file)
{
    const auto xml = list.createXml();
    if (xml == nullptr)
        return false;
    const auto text = xml->toString();
    return SafeFileWriter::write (file, [&text] (juce::OutputStream& out)
    {
        // UTF-8 without a byte order mark, line endings unchanged; the writer is told whether the
        // stream took the text.
        return out.writeText (text, false, false, nullptr);
    });
}

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

namespace
{
// The source tree: the fuzz seeds' folder sits two levels below it.
juce::File sourceRoot()
{
    return juce::File (KOVA_FUZZ_SEEDS_DIR).getParentDirectory().getParentDirectory();
}

// Every `#include "folder/..."` of a layer's sources that names one of the
// forbidden folders, as "file: line".
juce::StringArray includesIn (const juce::File& root, const juce::String& layer, const juce::StringArray& forbidden)
{
    juce::StringArray found;
    for (const auto& file : root.getChildFile (layer).findChildFiles (juce::File::findFiles, true, "*.h;*.cpp"))
    {
        juce::StringArray lines;
        file.readLines (lines);
        for (const auto& line : lines)
        {
            const auto text = line.trim();
            if (! text.startsWith ("#include"))
                continue;
            const auto target = text.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
            for (const auto& folder : forbidden)
                if (target.startsWith (folder + "/"))
                    found.add (file.getRelativePathFrom (root) + ": " + text);
        }
    }
    return found;
}

juce::StringArray includesOf (const juce::String& layer, const juce::StringArray& forbidden)
{
    return includesIn (sourceRoot(), layer, forbidden);
}

// Each folder with the layers above it, which it may not include. The
// shared state sits below every window: what it opens or makes of the
// editors and the look the program hands it at start; the framework reaches
// plug-in windows and the effects rack's rows through makers registered at
// start, never their classes.
TEST (Layers, NoFolderIncludesALayerAboveIt)
{
    ASSERT_TRUE (sourceRoot().getChildFile ("services/MySharedData.cpp").existsAsFile()) << sourceRoot().getFullPathName();
    struct Case
    {
        const char* layer;
        juce::StringArray above;
    };
    const Case cases[] = {
        { "services", { "synth", "ui", "editors", "effects", "browser", "app" } },
        { "framework", { "synth", "editors", "effects", "browser", "app" } },
        { "synth", { "ui", "editors", "effects", "browser", "app" } },
        { "ui", { "editors", "effects", "browser", "app" } },
        { "editors", { "effects", "browser", "app" } },
        { "effects", { "browser", "app" } },
        { "browser", { "app" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.layer);
        ASSERT_TRUE (sourceRoot().getChildFile (c.layer).isDirectory());
        const auto found = includesOf (c.layer, c.above);
        EXPECT_TRUE (found.isEmpty()) << found.joinIntoString ("\n");
    }
}

// The filters and the wavetable store need nothing of ours but the constants.
TEST (Layers, TheDspLibraryIncludesNothingOfOursButTheConstants)
{
    juce::StringArray found;
    for (const auto& line : includesOf ("dsp", { "services", "framework", "synth", "ui", "editors", "effects", "browser", "app" }))
        if (! line.endsWith ("\"services/KovaConstants.h\""))
            found.add (line);
    EXPECT_TRUE (found.isEmpty()) << found.joinIntoString ("\n");
}

// The checker itself: an upward include in a scratch folder is found.
TEST (Layers, TheCheckFindsAnUpwardInclude)
{
    const juce::TemporaryFile folder;
    const auto root = folder.getFile();
    ASSERT_TRUE (root.getChildFile ("framework").createDirectory());
    root.getChildFile ("framework/A.cpp").replaceWithText ("#include \"framework/B.h\"\n  #include \"editors/Row.h\"\n"
                                                           "// #include \"app/X.h\" is text\n#include <editors/Not.h>\n");
    const auto found = includesIn (root, "framework", { "editors", "app" });
    ASSERT_EQ (found.size(), 1) << found.joinIntoString ("\n");
    EXPECT_EQ (found[0], "framework/A.cpp: #include \"editors/Row.h\"");
    root.deleteRecursively();
}
} // namespace

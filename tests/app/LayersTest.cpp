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
juce::StringArray includesOf (const juce::String& layer, const juce::StringArray& forbidden)
{
    juce::StringArray found;
    for (const auto& file : sourceRoot().getChildFile (layer).findChildFiles (juce::File::findFiles, true, "*.h;*.cpp"))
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
                    found.add (file.getRelativePathFrom (sourceRoot()) + ": " + text);
        }
    }
    return found;
}

// The shared state sits below every window: what it opens or makes of the
// editors and the look (the plug-in list window, the scanner, the style
// sheet) the program hands it at start.
TEST (Layers, TheServicesIncludeNothingOfTheUiOrTheEditors)
{
    ASSERT_TRUE (sourceRoot().getChildFile ("services/MySharedData.cpp").existsAsFile()) << sourceRoot().getFullPathName();
    const auto found = includesOf ("services", { "ui", "editors", "browser", "app" });
    EXPECT_TRUE (found.isEmpty()) << found.joinIntoString ("\n");
}

// The framework reaches plug-in windows through the functions the program
// registers, never the window class itself.
TEST (Layers, TheFrameworkReachesPlugInWindowsOnlyThroughTheirHooks)
{
    juce::StringArray found;
    for (const auto& line : includesOf ("framework", { "editors" }))
        if (line.contains ("PluginWindow") || line.contains ("PluginListWindow") || line.contains ("CustomPluginScanner"))
            found.add (line);
    EXPECT_TRUE (found.isEmpty()) << found.joinIntoString ("\n");
}
} // namespace

/*
 * Tests how the list of known plugins is restored from plugins.xml, completed with the built-in
 * effects, split into effects and instruments and written back, along with the two commands that
 * manage and download plugins. The tests change the list through the shared data object, run the
 * message loop for a moment and then read the file into a separate list. The fixture holds the
 * redirected data folders, so they exist before a test asks for the shared data and outlive its
 * local handle to it.
 */
#include <gtest/gtest.h>

#include "editors/PluginListWindow.h"
#include "services/KnownPlugins.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "support/TestEnvironment.h"

namespace
{
// Four rounds of 10 ms let a message posted by a handler in one round be delivered in a later one.
// It waits a fixed time for no particular condition and has to run on the message thread.
void knownPluginsSettle()
{
    for (int i = 0; i < 4; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

// The path is built from the name, so "Echo" becomes "/plugins/Echo.vst3"; the file need not
// exist. JUCE takes two descriptions with the same file and id for one plugin, so each call needs
// its own name or id.
juce::PluginDescription external (const juce::String& name, int id, bool instrument)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "VST3";
    d.category = instrument ? "Instrument" : "Fx";
    d.fileOrIdentifier = "/plugins/" + name + ".vst3";
    d.uniqueId = id;
    d.isInstrument = instrument;
    return d;
}

// Reads into a list of its own, so the result shows what is on disk and not what the shared data
// holds. A missing or unparsable file gives an empty array.
juce::Array<juce::PluginDescription> readListFile()
{
    juce::KnownPluginList list;
    if (auto xml = juce::parseXML (userDataFolder().getChildFile ("plugins.xml")))
        list.recreateFromXml (*xml);
    return list.getTypes();
}

class KnownPluginsTest : public ::testing::Test
{
protected:
    kova::test::ScopedDataFolders folders;
};
} // namespace

TEST_F (KnownPluginsTest, AFirstStartWritesExactlyTheTwentyBuiltIns)
{
    auto shared = getSharedData();
    knownPluginsSettle();
    const auto stored = readListFile();
    ASSERT_EQ (stored.size(), 20);

    for (const auto& builtIn : KnownPlugins::builtIns())
    {
        // Counting on after the first match exposes a built-in that was stored twice as well as
        // one that is missing.
        int matches = 0;
        for (const auto& type : stored)
        {
            if (type.name != builtIn.name)
                continue;
            ++matches;
            EXPECT_EQ (type.pluginFormatName, "custom");
            EXPECT_EQ (type.category, "Native");
            EXPECT_EQ (type.uniqueId, builtIn.effectType);
            EXPECT_EQ (type.fileOrIdentifier, builtIn.name);
            EXPECT_EQ (type.manufacturerName, "Quillon Software");
            EXPECT_FALSE (type.isInstrument);
        }
        EXPECT_EQ (matches, 1) << builtIn.name;
    }
    // Added at the front one by one: the last added stands first.
    EXPECT_EQ (shared->knownPluginList.getTypes().getFirst().name, "Stereoizer");
}

TEST_F (KnownPluginsTest, ScannedPluginsSurviveARestartBesideOneCopyOfEachBuiltIn)
{
    {
        // The inner scope gives up this handle before the next getSharedData call, which plays the
        // restart. Settling inside it gives the two additions time to reach the file.
        auto shared = getSharedData();
        shared->knownPluginList.addType (external ("Echo", 11, false));
        shared->knownPluginList.addType (external ("Pad", 12, true));
        knownPluginsSettle();
    }

    auto shared = getSharedData();
    knownPluginsSettle();
    // 20 built-ins plus Echo and Pad; a second set of built-ins would make 42.
    EXPECT_EQ (shared->knownPluginList.getNumTypes(), 22);
    int gains = 0;
    for (const auto& type : shared->knownPluginList.getTypes())
        gains += type.name == "Gain" ? 1 : 0;
    EXPECT_EQ (gains, 1);

    const auto effects = shared->getEffectPluginList();
    const auto instruments = shared->getInstrumentPluginList();
    // Of the 22 entries only Pad is an instrument, which leaves the 20 built-ins and Echo.
    EXPECT_EQ (effects.size(), 21);
    ASSERT_EQ (instruments.size(), 1);
    EXPECT_EQ (instruments[0].name, "Pad");
    for (const auto& type : effects)
        EXPECT_FALSE (type.isInstrument);

    // The list in memory must shrink from 22 to 20 at once, while the file is read only after the
    // message loop has run.
    shared->resetKnownPluginList();
    EXPECT_EQ (shared->knownPluginList.getNumTypes(), 20);
    EXPECT_TRUE (shared->getInstrumentPluginList().isEmpty());
    knownPluginsSettle();
    EXPECT_EQ (readListFile().size(), 20);
}

TEST_F (KnownPluginsTest, AnUnreadableFileLeavesTheBuiltInsOnly)
{
    auto file = userDataFolder().getChildFile ("plugins.xml");
    file.getParentDirectory().createDirectory();
    // The text breaks off inside an attribute, so it cannot be parsed. It has to be in place
    // before getSharedData, and the count is then checked without running any messages.
    file.replaceWithText ("<KNOWNPLUGINS><PLUGIN name=");
    auto shared = getSharedData();
    EXPECT_EQ (shared->knownPluginList.getNumTypes(), 20);
}

TEST_F (KnownPluginsTest, CommandsManageAndDownloadPlugins)
{
    auto shared = getSharedData();
    juce::Array<juce::CommandID> commands;
    shared->getAllCommands (commands);
    EXPECT_EQ (commands, (juce::Array<juce::CommandID> { 204, 208 }));

    // The id 99 belongs to neither command, so its info must keep the empty name it was
    // constructed with.
    juce::ApplicationCommandInfo manage (204), download (208), other (99);
    shared->getCommandInfo (204, manage);
    shared->getCommandInfo (208, download);
    shared->getCommandInfo (99, other);
    EXPECT_EQ (manage.shortName, "Manage Plugins");
    EXPECT_EQ (manage.description, "Manage the plugin list");
    EXPECT_EQ (manage.categoryName, "General");
    EXPECT_EQ (download.shortName, "Download Plugins");
    EXPECT_TRUE (download.description.isEmpty());
    EXPECT_TRUE (other.shortName.isEmpty());

    juce::URL opened;
    // Replacing the hook records the address instead of opening a browser.
    shared->openWebPage = [&opened] (const juce::URL& url) { opened = url; return true; };
    EXPECT_TRUE (shared->perform (juce::ApplicationCommandTarget::InvocationInfo (208)));
    EXPECT_EQ (opened.toString (false), MySharedData::productsPageUrl);
    EXPECT_FALSE (shared->perform (juce::ApplicationCommandTarget::InvocationInfo (205)));

    EXPECT_TRUE (shared->perform (juce::ApplicationCommandTarget::InvocationInfo (204)));
    // The command hands back no window, so it is searched for among all top-level windows; the
    // cast passes over windows of other types.
    PluginListWindow* window = nullptr;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* candidate = dynamic_cast<PluginListWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            window = candidate;
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Available Plugins");
    window->closeButtonPressed(); // deletes itself
}

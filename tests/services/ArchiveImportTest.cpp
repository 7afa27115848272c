/*
 * Checks how archives and update files waiting in the data folders are handled when the shared
 * state starts. The fixture tests put files on disk first and only then call getSharedData(),
 * because that call is what sets off the import and the clean-up; afterwards they look at what is
 * on disk. Messages shown along the way are collected by a handler the fixture installs. The last
 * test needs no folders and covers which of two message handlers wins.
 */
#include <gtest/gtest.h>

#include "services/API_Adaptor.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "support/TestEnvironment.h"

#include <mutex>

namespace
{
// Archives dropped into the user data folder are installed when the shared
// state starts.
class ArchiveImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (userDataFolder().createDirectory());
        API_Adaptor::setMessageHandler ([this] (const juce::String& text)
        {
            // The test body reads the list under the same mutex, so a message that comes from
            // another thread cannot race with that read.
            const std::lock_guard<std::mutex> lock (mutex);
            messages.add (text);
        });
    }
    // The handler captures the fixture's this pointer, so it has to be cleared before the fixture
    // is destroyed.
    void TearDown() override { API_Adaptor::setMessageHandler ({}); }

    // Writes a zip in which the content of an entry is its own stored name, so a test can tell
    // from a file's text which entry it came from.
    static juce::File archive (const juce::File& file, const juce::StringArray& storedNames)
    {
        juce::ZipFile::Builder builder;
        // The builder takes ownership of the streams. The memory block is a temporary, so the
        // stream is told to keep its own copy; the data is read only later, in writeToStream.
        for (const auto& name : storedNames)
            builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock (name.toRawUTF8(), name.getNumBytesAsUTF8()), true),
                              9, name, juce::Time::getCurrentTime());
        file.getParentDirectory().createDirectory();
        juce::FileOutputStream out (file);
        // A juce::FileOutputStream on an existing file starts at its end. Going back to 0 and
        // truncating replaces the old content instead of appending to it.
        out.setPosition (0);
        out.truncate();
        builder.writeToStream (out, nullptr);
        return file;
    }

    static juce::StringArray filesUnder (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            names.add (entry.getFile().getRelativePathFrom (folder));
        // Directory iteration has no fixed order; sorting lets a test compare the whole list.
        names.sort (false);
        return names;
    }

    kova::test::ScopedDataFolders folders;
    std::mutex mutex;
    juce::StringArray messages;
};

TEST_F (ArchiveImportTest, AnArchiveIsInstalledOnceAndRemoved)
{
    const auto pack = archive (userDataFolder().getChildFile ("Pads.zip"),
                               { "Presets/Kova/Pads/Warm.fx", "Samples/Pads/warm.wav" });
    getSharedData();

    EXPECT_EQ (userDataFolder().getChildFile ("Presets/Kova/Pads/Warm.fx").loadFileAsString(), "Presets/Kova/Pads/Warm.fx");
    EXPECT_TRUE (userDataFolder().getChildFile ("Samples/Pads/warm.wav").existsAsFile());
    EXPECT_FALSE (pack.exists());

    // A later start finds nothing to do: an edited preset is not overwritten.
    userDataFolder().getChildFile ("Presets/Kova/Pads/Warm.fx").replaceWithText ("edited");
    getSharedData()->importZipContent();
    EXPECT_EQ (userDataFolder().getChildFile ("Presets/Kova/Pads/Warm.fx").loadFileAsString(), "edited");
}

TEST_F (ArchiveImportTest, AMaliciousArchiveInstallsNothingAndStaysWithAMessage)
{
    // An account file is already there, so the archive's "Settings/user" entry has something to
    // overwrite if it ever gets through.
    settingsFolder().createDirectory();
    settingsFolder().getChildFile ("user").replaceWithText ("account");
    const auto bad = archive (userDataFolder().getChildFile ("Free Stuff.zip"),
                              { "Presets/Kova/A/Fine.fx", "../../escaped.fx", "Settings/user" });

    getSharedData();

    EXPECT_TRUE (bad.existsAsFile());
    EXPECT_FALSE (userPresetsFolder().getChildFile ("Kova/A/Fine.fx").exists()) << "all or nothing";
    // The search starts one level above the user root, because "../../escaped.fx" climbs out of
    // the folder it is unpacked in.
    for (const auto& name : filesUnder (folders.userRoot().getParentDirectory()))
        EXPECT_FALSE (name.contains ("escaped")) << name;
    EXPECT_EQ (settingsFolder().getChildFile ("user").loadFileAsString(), "account");
    const std::lock_guard<std::mutex> lock (mutex);
    EXPECT_TRUE (messages.contains ("Install Failed: Free Stuff.zip")) << messages.joinIntoString ("|");
}

TEST_F (ArchiveImportTest, OnlyArchivesDirectlyInTheDataFolderWithALowerCaseExtension)
{
    const auto capitals = archive (userDataFolder().getChildFile ("Upper.ZIP"), { "Presets/Kova/U/Up.fx" });
    const auto nested = archive (userDataFolder().getChildFile ("Samples/Nested.zip"), { "Presets/Kova/N/In.fx" });
    getSharedData();
    EXPECT_TRUE (capitals.existsAsFile());
    EXPECT_TRUE (nested.existsAsFile());
    // With no presets folder at all, neither archive was installed even in part.
    EXPECT_FALSE (userPresetsFolder().exists());
}

TEST_F (ArchiveImportTest, UpdatesAreEmptiedOfFilesButNotFolders)
{
    updatesFolder().getChildFile ("Kova-2.1.pkg").create();
    updatesFolder().getChildFile ("notes/readme.txt").create();
    getSharedData();
    // filesUnder looks into subfolders too, so the result shows both halves: the package directly
    // in the folder is gone, the file in "notes" stays.
    EXPECT_EQ (filesUnder (updatesFolder()), juce::StringArray ({ "notes/readme.txt" }));
}
} // namespace

TEST (MessageHandler, TheDefaultNeverReplacesAHandlerSomeoneSet)
{
    juce::StringArray first, second;
    API_Adaptor::setMessageHandler ([&] (const juce::String& t) { first.add (t); });
    // False means refused: the handler set before stays, so "one" reaches only the first list.
    // Once that handler is cleared the same call succeeds, and "two" goes to the second list.
    EXPECT_FALSE (API_Adaptor::setDefaultMessageHandler ([&] (const juce::String& t) { second.add (t); }));
    API_Adaptor::showMessage ("one");
    API_Adaptor::setMessageHandler ({});
    EXPECT_TRUE (API_Adaptor::setDefaultMessageHandler ([&] (const juce::String& t) { second.add (t); }));
    API_Adaptor::showMessage ("two");
    // The handlers refer to local lists, so none may stay installed after the test returns.
    API_Adaptor::setMessageHandler ({});
    EXPECT_EQ (first, juce::StringArray ({ "one" }));
    EXPECT_EQ (second, juce::StringArray ({ "two" }));
}

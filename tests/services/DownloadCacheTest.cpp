/*
 * Checks how a web address is turned into the local file that holds its download, and that
 * addresses leading out of the downloads folder give no file. The mapping tests call
 * getLocalFileForURL directly; its second argument allows the common downloads folder as a
 * fallback, and a default juce::File as the result means refused. The mapping depends on files and
 * links already on disk, so the tests create those before they call it. The last two tests go
 * through an API_Adaptor client, to see that real downloads keep to the same rules.
 */
#include "services/OnlineTestSupport.h"

#include "services/DownloadCache.h"

using kova::test::OnlineTest;
using kova::test::pollUntil;

namespace
{
class DownloadCache : public OnlineTest
{
protected:
    // Names under .invalid are reserved and never resolve, so a mapping that tried to use the
    // network could not succeed by chance.
    static juce::URL media (const juce::String& path) { return juce::URL ("https://media.kova.invalid/" + path); }

    static juce::File downloads (const juce::String& relative)
    {
        // An empty path stands for the folder itself, which the table row with two empty strings
        // relies on.
        return relative.isEmpty() ? userDownloadsFolder() : userDownloadsFolder().getChildFile (relative);
    }

    // True when the file is the downloads folder or lies inside it, symbolic links resolved.
    static bool insideDownloads (const juce::File& file)
    {
        return file == userDownloadsFolder() || isInsideFolder (file, userDownloadsFolder());
    }

    // Every file and folder under the test's user root that is not in the downloads folder.
    juce::StringArray entriesOutsideDownloads() const
    {
        // Folders that contain the downloads folder are left out as well: they have to exist for
        // it to exist, so they are no sign of a stray download.
        juce::StringArray outside;
        for (const auto& entry : juce::RangedDirectoryIterator (folders.userRoot(), true, "*", juce::File::findFilesAndDirectories))
            if (! entry.getFile().isAChildOf (userDownloadsFolder()) && ! userDownloadsFolder().isAChildOf (entry.getFile())
                && entry.getFile() != userDownloadsFolder())
                outside.add (entry.getFile().getFullPathName());
        return outside;
    }
};

struct MappingCase
{
    const char* path;     // after the host
    const char* expected; // relative to the user downloads folder; nullptr: refused
};
} // namespace

TEST_F (DownloadCache, AddressPathsMapUnderTheUserDownloadsFolder)
{
    // Underscores, "+" and "%20" all turn into spaces, and the query is dropped before the path is
    // mapped, so the "%2F.." in it has no effect. In the packs row the segment 5462 becomes 1.
    const MappingCase cases[] = {
        { "images/new_art.png", "images/new art.png" },
        { "a/b/Some_Name+x%20y.flac", "a/b/Some Name x y.flac" },
        { "a/b/c.png?size=2&x=%2F..", "a/b/c.png" },
        { "packs/5462/kick.wav", "packs/1/kick.wav" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (getLocalFileForURL (media (c.path), false), downloads (c.expected)) << c.path;
    EXPECT_EQ (getLocalFileForURL (juce::URL ("https://media.kova.invalid"), false), userDownloadsFolder());
}

TEST_F (DownloadCache, HostileAddressesStayInsideTheDownloadsFolderOrAreRefused)
{
    // Names are judged after decoding: "..%2F..%2Fevil.png" looks like one segment but decodes to
    // two steps upwards and is refused. Backslashes separate folders just as slashes do. A leading
    // slash is dropped, so "/etc/passwd" lands inside the downloads folder. A leading "~" becomes
    // "_", since juce::File would read it as a home folder. Control characters are removed:
    // "bell%07.png" keeps a name, while "%01%1F%7F" has nothing left and is refused.
    const MappingCase cases[] = {
        { "..%2F..%2Fevil.png", nullptr },
        { "..%2f..%5C..%5Cevil.png", nullptr },
        { "%2e%2e/%2e%2e/evil.png", nullptr },
        { "media/../../../evil.png", nullptr },
        { "%2E%2E", nullptr },
        { "./x.png", nullptr },
        { "%01%1F%7F/x.png", nullptr },
        { "/etc/passwd", "etc/passwd" },
        { "%2Fetc%2Fpasswd", "etc/passwd" },
        { "C:%5Cx", "C/x" },
        { "C:\\Windows\\x.png", "C/Windows/x.png" },
        { "~%2F.bashrc", "_/.bashrc" },
        { "%7Eroot/x.png", "_root/x.png" },
        { "a//b///c.png", "a/b/c.png" },
        { "cover%0A%0D%09name.png", "covername.png" },
        { "bell%07.png", "bell.png" },
        { "a%22%3C%3E%7C%3F%2A.png", "a.png" },
    };
    for (const auto& c : cases)
    {
        const auto file = getLocalFileForURL (media (c.path), false);
        if (c.expected == nullptr)
            EXPECT_EQ (file, juce::File()) << c.path << " -> " << file.getFullPathName();
        else
            EXPECT_EQ (file, downloads (c.expected)) << c.path << " -> " << file.getFullPathName();
        // Checked apart from the expected name, because insideDownloads also resolves symbolic
        // links.
        EXPECT_TRUE (file == juce::File() || insideDownloads (file)) << c.path;
    }
}

TEST_F (DownloadCache, TheCommonFallbackAppliesTheSameRules)
{
    EXPECT_EQ (getLocalFileForURL (media ("..%2F..%2Fevil.png"), true), juce::File());
    // No such file exists in the user folder, so the fallback answers, with the same "_" in place
    // of "~".
    EXPECT_EQ (getLocalFileForURL (media ("~%2F.bashrc"), true), commonDownloadsFolder().getChildFile ("_/.bashrc"));

    ASSERT_TRUE (commonDownloadsFolder().getParentDirectory().getChildFile ("elsewhere").createDirectory());
    ASSERT_TRUE (commonDownloadsFolder().createDirectory());
    // createSymbolicLink is called on the target and is given the link to create: "escape" lies in
    // the common folder and points to its sibling "elsewhere".
    ASSERT_TRUE (commonDownloadsFolder().getParentDirectory().getChildFile ("elsewhere")
                     .createSymbolicLink (commonDownloadsFolder().getChildFile ("escape"), true));
    EXPECT_EQ (getLocalFileForURL (media ("escape/x.png"), true), juce::File());
}

TEST_F (DownloadCache, VeryLongNamesAreCutToWhatTheSystemTakesAndDeepPathsAreRefused)
{
    // The name is 1004 bytes long, and most file systems take at most 255 for one name. The cut
    // has to come out of the stem, so that ".png" survives.
    const auto longName = getLocalFileForURL (media (juce::String::repeatedString ("a", 1000) + ".png"), false);
    EXPECT_EQ (longName.getParentDirectory(), userDownloadsFolder());
    EXPECT_EQ (longName.getFileExtension(), ".png");
    EXPECT_LE (longName.getFileName().getNumBytesAsUTF8(), 255u);

    // Three bytes a character: cut by bytes, not characters.
    const auto wide = getLocalFileForURL (media (juce::String::repeatedString ("%E2%82%AC", 300) + ".wav"), false);
    // 300 characters of three bytes make 900 bytes. A limit of 255 counted in characters would
    // still let more than 700 bytes through.
    EXPECT_EQ (wide.getParentDirectory(), userDownloadsFolder());
    EXPECT_LE (wide.getFileName().getNumBytesAsUTF8(), 255u);
    EXPECT_EQ (wide.getFileExtension(), ".wav");
    ASSERT_TRUE (wide.create()) << "the cut name is one the system accepts";

    // Each folder name is only 100 bytes and fine by itself, but 60 of them make a path of over
    // 6000 bytes, so it is the whole path that is refused here.
    juce::StringArray deep;
    for (int i = 0; i < 60; ++i)
        deep.add (juce::String::repeatedString ("d", 100));
    EXPECT_EQ (getLocalFileForURL (media (deep.joinIntoString ("/") + "/x.png"), false), juce::File());
}

TEST_F (DownloadCache, ALinkInsideTheDownloadsFolderCannotLeadOutOfIt)
{
    const auto outside = folders.userRoot().getChildFile ("outside");
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_TRUE (userDownloadsFolder().createDirectory());
    ASSERT_TRUE (outside.createSymbolicLink (userDownloadsFolder().getChildFile ("escape"), true));

    // Nothing in the text of this address points upwards; only resolving the link shows that it
    // leaves the folder.
    EXPECT_EQ (getLocalFileForURL (media ("escape/x.png"), false), juce::File());
    EXPECT_EQ (getLocalFileForURL (media ("inside/x.png"), false), downloads ("inside/x.png"));
}

TEST_F (DownloadCache, PresetDownloadsGoToThePresetsFolderUnderLegalNames)
{
    // For this endpoint the file comes from the parameters, not from the address path. The slash
    // in "../Lead" becomes a dash, giving "..-Lead.fx" in one folder, and "~Kova" becomes "_Kova".
    const auto preset = juce::URL (url ("presets/download_preset/")).withParameter ("preset_name", "../Lead")
                                                                   .withParameter ("product_name", "~Kova");
    EXPECT_EQ (getLocalFileForURL (preset, false), userPresetsFolder().getChildFile ("_Kova").getChildFile ("..-Lead.fx"));

    const auto missing = juce::URL (url ("presets/download_preset/")).withParameter ("product_name", "Kova");
    // Without a preset name the mapping still gives a file, named by the extension alone.
    EXPECT_EQ (getLocalFileForURL (missing, false), userPresetsFolder().getChildFile ("Kova").getChildFile (".fx"));
}

TEST_F (DownloadCache, TheCommonFolderIsTheFallbackForAMissingUserFile)
{
    // The file exists in the common folder only, so the flag alone decides between the next two
    // results.
    const auto common = commonDownloadsFolder().getChildFile ("x").getChildFile ("shared.wav");
    ASSERT_TRUE (common.create());

    EXPECT_EQ (getLocalFileForURL (media ("x/shared.wav"), true), common);
    EXPECT_EQ (getLocalFileForURL (media ("x/shared.wav"), false), downloads ("x/shared.wav"));
    // When neither folder has the file, allowing the fallback gives the path in the common folder,
    // not the one in the user folder.
    EXPECT_EQ (getLocalFileForURL (media ("x/neither.wav"), true), commonDownloadsFolder().getChildFile ("x/neither.wav"));

    ASSERT_TRUE (downloads ("x/shared.wav").create());
    // The common copy still exists; a user file goes before it.
    EXPECT_EQ (getLocalFileForURL (media ("x/shared.wav"), true), downloads ("x/shared.wav"));
}

TEST_F (DownloadCache, APreviewGivesWayToAFullLengthSiblingInExtensionOrder)
{
    // "_p" before the extension marks a preview. With no full-length file beside it the preview
    // maps to its own name, where the underscore becomes a space.
    const auto preview = media ("clips/track_p.mp3");
    EXPECT_EQ (getLocalFileForURL (preview, false), downloads ("clips/track p.mp3"));

    ASSERT_TRUE (downloads ("clips/track.aif").create());
    EXPECT_EQ (getLocalFileForURL (preview, false), downloads ("clips/track.aif"));

    // Now track.aif and track.wav both exist, so the order of the extensions decides, not which
    // file was there first.
    ASSERT_TRUE (downloads ("clips/track.wav").create());
    EXPECT_EQ (getLocalFileForURL (preview, false), downloads ("clips/track.wav")) << ".wav comes first";

    EXPECT_EQ (getLocalFileForURL (media ("clips/track.mp3"), false), downloads ("clips/track.mp3")) << "not a preview";
}

TEST_F (DownloadCache, InterruptAndDownloadFetchesIntoTheMappedFileAndRefusesHostileAddresses)
{
    // The service answers under the address as sent, with the underscore; only the local name gets
    // a space.
    service->answer ("art/new_cover.png", "image bytes");
    API_Adaptor client;
    client.interruptAndDownload (url ("art/new_cover.png"));
    client.interruptAndDownload (url ("..%2F..%2Fevil.png"));
    client.interruptAndDownload (url ("%2e%2e/%2e%2e/evil.png"));

    const auto target = getLocalFileForURL (juce::URL (url ("art/new_cover.png")), false);
    EXPECT_EQ (target, downloads ("art/new cover.png"));
    // Waits for the content, not just for the file to exist, since a file can be visible before it
    // is complete.
    ASSERT_TRUE (pollUntil ([&] { return target.loadFileAsString() == "image bytes"; }));
    // The client must be idle before the requests are counted, or a late request for a refused
    // address would be missed.
    ASSERT_TRUE (waitUntilIdle (client));

    EXPECT_EQ (service->receivedAt ("art/new_cover.png").size(), 1u);
    EXPECT_TRUE (service->receivedAt ("..%2F..%2Fevil.png").empty());
    EXPECT_TRUE (service->receivedAt ("%2e%2e/%2e%2e/evil.png").empty());
    EXPECT_TRUE (entriesOutsideDownloads().isEmpty()) << entriesOutsideDownloads().joinIntoString ("\n");
}

TEST_F (DownloadCache, ADownloadOutsideTheFoldersCreatesNoFolderForIt)
{
    API_Adaptor client;
    const auto outside = folders.userRoot().getChildFile ("elsewhere").getChildFile ("x.wav");
    client.downloadToFile (juce::URL (url ("media/x.wav")), outside);
    // The target is refused before anything is prepared for it: its parent folder is not created
    // and no transfer is queued.
    EXPECT_FALSE (outside.getParentDirectory().exists());
    EXPECT_EQ (client.getNumTransfers(), 0);
}

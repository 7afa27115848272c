/*
 * Checks that installing a zip archive brings only content files into the data folder, and that a
 * refused archive changes no file. Most tests build an archive, take a snapshot of the files below
 * the test root, run the install and compare with a second snapshot. Snapshots see files but no
 * folders, so a leftover staging folder is looked for separately. The later tests use archives
 * with false or large stated sizes and watch the progress callback to see how far the unpacking
 * got.
 */
#include <gtest/gtest.h>

#include "services/KovaConstants.h"
#include "services/PackArchiveInstaller.h"
#include "services/ZipBomb.h"
#include "support/TestEnvironment.h"

#include <algorithm>
#include <map>

using namespace kova::test;

namespace
{
class PackArchiveInstallerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder must exist before plugins.xml can be written into it; create() below makes
        // the missing parent folders of its file itself.
        ASSERT_TRUE (dataFolder().createDirectory());
        // What an archive must never replace.
        ASSERT_TRUE (settingsFolder().getChildFile ("user").create().wasOk());
        ASSERT_TRUE (settingsFolder().getChildFile ("user").replaceWithText ("account"));
        ASSERT_TRUE (dataFolder().getChildFile ("plugins.xml").replaceWithText ("known plug-ins"));
    }

    juce::File dataFolder() const { return userDataFolder(); }

    // An archive of the given entries, each holding its own name as text.
    juce::File makeArchive (const juce::StringArray& storedNames)
    {
        juce::ZipFile::Builder builder;
        // The builder owns the streams and reads them only in writeToStream. The true makes each
        // stream keep its own copy, since the memory block given here is gone by then. 9 is the
        // strongest compression.
        for (const auto& name : storedNames)
            builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock (name.toRawUTF8(), name.getNumBytesAsUTF8()), true),
                              9, name, juce::Time::getCurrentTime());
        return writeArchive (builder);
    }

    // Numbered names keep the archives of one test apart; a FileOutputStream on an existing file
    // would append to it. The .zip ending also keeps them out of snapshot().
    juce::File writeArchive (juce::ZipFile::Builder& builder)
    {
        auto archive = folders.userRoot().getChildFile ("archive" + juce::String (archiveCount++) + ".zip");
        juce::FileOutputStream out (archive);
        // An ASSERT would not compile here, as it needs a function that returns void. The stream
        // closes on return, so the caller finds a finished file.
        EXPECT_TRUE (builder.writeToStream (out, nullptr));
        return archive;
    }

    // Every file below the whole test root with its text: what an install
    // changed anywhere, inside the data folder or outside it.
    std::map<juce::String, juce::String> snapshot() const
    {
        std::map<juce::String, juce::String> files;
        // Starts one level above the user root, so that a file written just outside it is noticed.
        // The tests' own archives lie below the same root and are skipped. Only files are listed,
        // not empty folders.
        for (const auto& entry : juce::RangedDirectoryIterator (folders.userRoot().getParentDirectory(), true, "*", juce::File::findFiles))
            if (! entry.getFile().hasFileExtension (".zip"))
                files[entry.getFile().getFullPathName()] = entry.getFile().loadFileAsString();
        return files;
    }

    ScopedDataFolders folders;
    int archiveCount = 0;
};
} // namespace

// Four of the ten entries may land. Settings/user and plugins.xml aim at the files made in SetUp;
// run.sh and .hidden.fx lie in a permitted folder but fail by their names; readme.txt and
// Kova/Deep/Stray.fx lie outside the content folders. Hit.FLAC shows that the case of an ending
// does not matter.
TEST_F (PackArchiveInstallerTest, InstallsOnlyContentIntoItsFolders)
{
    const auto archive = makeArchive ({ "Presets/Kova/Deep/Low.fx", "Presets/Kova/Deep/cover.png",
                                        "Samples/Deep/loop.wav", "Downloads/Deep/Hit.FLAC",
                                        "Settings/user", "plugins.xml", "Presets/Kova/Deep/run.sh",
                                        "Presets/Kova/Deep/.hidden.fx", "readme.txt", "Kova/Deep/Stray.fx" });
    const auto before = snapshot();

    ASSERT_TRUE (PackArchiveInstaller::install (archive, dataFolder()));

    // makeArchive stores each entry's name as its text, so the name is also the expected content.
    for (const auto* name : { "Presets/Kova/Deep/Low.fx", "Presets/Kova/Deep/cover.png", "Samples/Deep/loop.wav", "Downloads/Deep/Hit.FLAC" })
        EXPECT_EQ (dataFolder().getChildFile (name).loadFileAsString(), name);

    auto after = snapshot();
    // Counted before the loop below, because operator[] on the map adds an entry for a path that
    // is gone. Such a path then reads as empty text.
    EXPECT_EQ (after.size(), before.size() + 4);
    for (const auto& [path, text] : before)
        EXPECT_EQ (after[path], text) << path;
    EXPECT_FALSE (dataFolder().getChildFile ("Staging").exists());
    // The install leaves the archive itself in place.
    EXPECT_TRUE (archive.existsAsFile());
}

TEST_F (PackArchiveInstallerTest, AnArchiveThatReachesOutInstallsNothing)
{
    // Climbing is counted from the data folder: "Presets/../../outside.fx" goes into Presets, back
    // out, and then one level above. The others try deeper paths, backslashes, an absolute path
    // and a drive letter.
    const char* escapes[] = {
        "../outside.fx",
        "Presets/../../outside.fx",
        "Presets/Kova/../../../outside.fx",
        "Presets\\..\\..\\outside.fx",
        "/tmp/outside.fx",
        "C:/outside.fx",
    };

    for (const auto* escape : escapes)
    {
        // The harmless Low.fx comes first, so the comparison shows that one bad entry refuses the
        // whole archive and not just itself.
        const auto archive = makeArchive ({ "Presets/Kova/Deep/Low.fx", escape });
        const auto before = snapshot();

        EXPECT_FALSE (PackArchiveInstaller::install (archive, dataFolder())) << escape;
        EXPECT_EQ (snapshot(), before) << escape;
        // Checked by itself, as /tmp need not lie within what snapshot() walks.
        EXPECT_FALSE (juce::File ("/tmp/outside.fx").exists());
    }
}

TEST_F (PackArchiveInstallerTest, AnArchiveWithALinkInstallsNothing)
{
    // The link's target exists, so that the archive stores it as a link.
    const auto link = folders.userRoot().getChildFile ("link.fx");
    // Called on the target, with the link to create as the argument.
    ASSERT_TRUE (settingsFolder().getChildFile ("user").createSymbolicLink (link, true));
    juce::ZipFile::Builder builder;
    builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock ("plain", 5), true), 9, "Presets/Kova/Deep/Low.fx", juce::Time::getCurrentTime());
    builder.addFile (link, 9, "Presets/Kova/Deep/Escape.fx");
    const auto archive = writeArchive (builder);
    // Only after writeArchive, because the builder reads an added file when it writes the archive.
    ASSERT_TRUE (link.deleteFile());
    {
        // Makes sure of the premise: were the entry stored as a plain file, a refusal would say
        // nothing about links. The block closes the archive again before the install.
        juce::ZipFile zip (archive);
        ASSERT_EQ (zip.getNumEntries(), 2);
        ASSERT_TRUE (zip.getEntry (1)->isSymbolicLink);
    }
    const auto before = snapshot();

    EXPECT_FALSE (PackArchiveInstaller::install (archive, dataFolder()));
    EXPECT_EQ (snapshot(), before);
}

TEST_F (PackArchiveInstallerTest, DamagedOrEmptyArchivesInstallNothing)
{
    const auto good = makeArchive ({ "Presets/Kova/Deep/Low.fx", "Presets/Kova/Deep/High.fx" });
    juce::MemoryBlock bytes;
    ASSERT_TRUE (good.loadFileAsData (bytes));

    // The first entry's compressed data made undecodable; the directory at
    // the end stays intact, so the entries are still listed.
    auto damagedBytes = bytes;
    // Works on the copy, as the truncated archive below is cut from the intact bytes.
    auto* data = static_cast<juce::uint8*> (damagedBytes.getData());
    // Reads two bytes, low one first, as zip headers store numbers: 0x34 0x12 gives 0x1234.
    const auto le16 = [&] (size_t at) { return (size_t) data[at] | ((size_t) data[at + 1] << 8); };
    // An entry's data follows a fixed header of 30 bytes, the name (length at 26) and an extra
    // field (length at 28). "Presets/Kova/Deep/Low.fx" has 24 characters, so without an extra
    // field the data starts at 54.
    const size_t start = 30 + le16 (26) + le16 (28);
    // The size takes four bytes from 18 on, so it is put together from two halves.
    const size_t compressedSize = le16 (18) | (le16 (20) << 16);
    // Keeps the fill below inside the buffer, should the header not read as expected.
    ASSERT_LT (start + compressedSize, damagedBytes.getSize());
    // Bytes of 0xff open with a deflate block type that the format reserves, so inflating fails at
    // the very start.
    std::fill (data + start, data + start + compressedSize, (juce::uint8) 0xff);
    const auto damaged = folders.userRoot().getChildFile ("damaged.zip");
    ASSERT_TRUE (damaged.replaceWithData (damagedBytes.getData(), damagedBytes.getSize()));

    const auto truncated = folders.userRoot().getChildFile ("truncated.zip");
    // Half the file lacks the directory at the end, and with it the list of entries.
    ASSERT_TRUE (truncated.replaceWithData (bytes.getData(), bytes.getSize() / 2));

    const auto notAnArchive = folders.userRoot().getChildFile ("text.zip");
    ASSERT_TRUE (notAnArchive.replaceWithText ("no archive here"));
    // A sound archive, but with nothing to install, which counts as a failure too.
    const auto onlyOutsiders = makeArchive ({ "Settings/user", "plugins.xml" });

    const auto before = snapshot();
    // missing.zip is never written: a path without a file has to fail in the same way.
    for (const auto& archive : { damaged, truncated, notAnArchive, onlyOutsiders, folders.userRoot().getChildFile ("missing.zip") })
    {
        EXPECT_FALSE (PackArchiveInstaller::install (archive, dataFolder())) << archive.getFileName();
        EXPECT_EQ (snapshot(), before) << archive.getFileName();
    }
}

TEST_F (PackArchiveInstallerTest, AFolderInTheWayStopsTheInstallBeforeAnythingMoves)
{
    // A folder now stands where the file High.fx should go. Low.fx has a free path and comes first
    // in the archive, so it would appear in the second snapshot if files were moved before all
    // targets were checked.
    ASSERT_TRUE (dataFolder().getChildFile ("Presets/Kova/Deep/High.fx").createDirectory());
    const auto archive = makeArchive ({ "Presets/Kova/Deep/Low.fx", "Presets/Kova/Deep/High.fx" });
    const auto before = snapshot();

    EXPECT_FALSE (PackArchiveInstaller::install (archive, dataFolder()));
    EXPECT_EQ (snapshot(), before);
}

TEST_F (PackArchiveInstallerTest, ReplacesContentThatIsAlreadyThere)
{
    const auto preset = dataFolder().getChildFile ("Presets/Kova/Deep/Low.fx");
    ASSERT_TRUE (preset.create().wasOk());
    ASSERT_TRUE (preset.replaceWithText ("old"));

    // A file in the way is replaced, unlike a folder; its new text is the entry's own name.
    ASSERT_TRUE (PackArchiveInstaller::install (makeArchive ({ "Presets/Kova/Deep/Low.fx" }), dataFolder()));
    EXPECT_EQ (preset.loadFileAsString(), "Presets/Kova/Deep/Low.fx");
}

//==============================================================================
// Bombs: an archive's stated sizes are held to their caps before anything is
// inflated, and every entry to its stated size while it inflates.

TEST_F (PackArchiveInstallerTest, ABombStopsWhileItInflatesAndCapsHoldBeforeAnything)
{
    // Small caps keep the archives small. 4 MiB is 4194304 bytes and 6 MiB is 6291456, the numbers
    // expected in the messages below.
    PackArchiveInstaller::Limits limits;
    limits.maxEntryBytes = 4 * 1024 * 1024;
    limits.maxTotalBytes = 6 * 1024 * 1024;
    const auto root = folders.userRoot();

    struct Case
    {
        const char* what;
        juce::File archive;
        const char* why;
        // The highest progress, in bytes, that the install may report before it gives up.
        juce::int64 mostWritten;
    };
    // makeZipBomb takes the real size first and the stated size second. 4000000000 read as a
    // signed 32-bit number is -294967296, which would slip under any cap if taken as it stands.
    const Case cases[] = {
        // 1 KiB stated, 32 MiB inside: stopped after its stated size and one block.
        { "a lying 1 KiB entry", makeZipBomb (root.getChildFile ("lying.zip"), "Presets/Kova/Bomb/b.fx", 32 << 20, 1024),
          "unpacks to more than its stated 1024 bytes", 1024 },
        // Honest, but past the entry cap: nothing is inflated at all.
        { "an honest 32 MiB entry", makeZipBomb (root.getChildFile ("honest.zip"), "Samples/Bomb/b.wav", 32 << 20, 32 << 20),
          "unpacks to more than 4194304 bytes", 0 },
        // A stated 4 GB (past 2^31, read back negative by the zip reader) is 4 GB.
        { "a stated 4 GB entry", makeZipBomb (root.getChildFile ("huge.zip"), "Samples/Bomb/b.wav", 1 << 20, 4000000000LL),
          "unpacks to more than 4194304 bytes", 0 },
    };
    for (const auto& c : cases)
    {
        const auto before = snapshot();
        juce::int64 mostWritten = 0;
        juce::String why;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // The callback returns true to let the install go on, so each refusal comes from the
        // sizes. It keeps the highest progress reported; if that stays 0, no unpacking was
        // reported.
        EXPECT_FALSE (PackArchiveInstaller::install (c.archive, dataFolder(), limits,
                                                     [&] (juce::int64 done, juce::int64) { mostWritten = juce::jmax (mostWritten, done); return true; },
                                                     &why)) << c.what;
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0) << c.what;
        EXPECT_TRUE (why.contains (c.why)) << c.what << ": " << why;
        EXPECT_LE (mostWritten, c.mostWritten) << c.what;
        EXPECT_EQ (snapshot(), before) << c.what;
        EXPECT_FALSE (dataFolder().getChildFile ("Staging").exists()) << c.what;
    }

    // Entries each under their cap whose sum is past the total cap.
    juce::ZipFile::Builder builder;
    // Each entry is exactly 4194304 bytes, which the entry cap still allows. Together they make
    // 8388608, above the total cap of 6291456.
    for (const auto* name : { "Samples/Sum/a.wav", "Samples/Sum/b.wav" })
        builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock (4 << 20, true), true), 9, name, juce::Time::getCurrentTime());
    const auto sum = writeArchive (builder);
    juce::String why;
    // An empty callback is accepted where progress is of no interest.
    EXPECT_FALSE (PackArchiveInstaller::install (sum, dataFolder(), limits, {}, &why));
    EXPECT_TRUE (why.contains ("unpacks to more than 6291456 bytes")) << why;

    // Within the caps it installs, and its progress climbs to its stated size.
    juce::int64 last = 0, total = 0;
    // Stays true only if every report is above the one before; as last starts at 0, the first must
    // be above 0 as well.
    bool rising = true;
    ASSERT_TRUE (PackArchiveInstaller::install (makeZipBomb (root.getChildFile ("fits.zip"), "Samples/Fits/f.wav", 3 << 20, 3 << 20),
                                                dataFolder(), limits,
                                                [&] (juce::int64 done, juce::int64 all) { rising = rising && done > last; last = done; total = all; return true; },
                                                nullptr));
    EXPECT_TRUE (rising);
    // 3 << 20 is 3145728, below both caps. The last report has to reach it exactly.
    EXPECT_EQ (last, 3 << 20);
    EXPECT_EQ (total, 3 << 20);
    EXPECT_EQ (dataFolder().getChildFile ("Samples/Fits/f.wav").getSize(), 3 << 20);
}

TEST_F (PackArchiveInstallerTest, AStoppedInstallInstallsNothing)
{
    const auto archive = makeZipBomb (folders.userRoot().getChildFile ("stop.zip"), "Samples/Stop/s.wav", 3 << 20, 3 << 20);
    const auto before = snapshot();
    juce::String why;
    // Returns false once 100000 of the 3145728 bytes are reached, so the install is broken off
    // partway. The reason "stopped" tells this from a refusal over sizes.
    EXPECT_FALSE (PackArchiveInstaller::install (archive, dataFolder(), {}, [] (juce::int64 done, juce::int64) { return done < 100000; }, &why));
    EXPECT_EQ (why, "stopped");
    EXPECT_EQ (snapshot(), before);
    EXPECT_FALSE (dataFolder().getChildFile ("Staging").exists());
}

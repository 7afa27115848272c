/*
 * Runs SafeFileWriter on real files under a ScopedDataFolders root and checks the returned result
 * together with what is left on disk: content, neighbouring files and permission bits.
 */
#include <gtest/gtest.h>

#include "services/SafeFileWriter.h"
#include "support/TestEnvironment.h"

#include <sys/stat.h>

TEST (SafeFileWriter, ReplacesTheTargetAndLeavesNoTemporaryFiles)
{
    kova::test::ScopedDataFolders folders;
    // The test creates neither parent folder, so the first write has to.
    const auto target = folders.userRoot().getChildFile ("deep/folder/file.bin");
    ASSERT_TRUE (SafeFileWriter::write (target, [] (juce::OutputStream& out) { return out.writeString ("first"); }));
    ASSERT_TRUE (SafeFileWriter::write (target, [] (juce::OutputStream& out) { return out.writeString ("2nd"); }));

    juce::FileInputStream in (target);
    // readString stops at the first terminator, so text appended behind the old content would
    // still read as "first".
    EXPECT_EQ (in.readString(), "2nd");
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 1);
    // Counts hidden files too, so a leftover dot file fails here though the count above skips it.
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (SafeFileWriter, AFailingWriterKeepsTheOldFile)
{
    kova::test::ScopedDataFolders folders;
    const auto target = folders.userRoot().getChildFile ("keep.txt");
    target.create();
    target.replaceWithText ("precious");
    EXPECT_FALSE (SafeFileWriter::write (target, [] (juce::OutputStream& out)
    {
        // Output is already in the stream when the callback reports failure; none of it may reach
        // the target.
        out.writeString ("half");
        return false;
    }));
    EXPECT_EQ (target.loadFileAsString(), "precious");
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (SafeFileWriter, OwnerOnlyFilesAreNotReadableByOthers)
{
    kova::test::ScopedDataFolders folders;
    const auto target = folders.userRoot().getChildFile ("user");
    // Starting from an existing 0644 file shows that the old mode is not carried over.
    target.create();
    ::chmod (target.getFullPathName().toRawUTF8(), 0644);
    ASSERT_TRUE (SafeFileWriter::writeValueTree (target, juce::ValueTree ("userData"), SafeFileWriter::Access::ownerOnly));
    struct stat info {};
    ::stat (target.getFullPathName().toRawUTF8(), &info);
    // The mask drops the file type bits: 0100600 becomes 0600.
    EXPECT_EQ (info.st_mode & 0777, 0600u);
}

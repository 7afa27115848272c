/*
 * Checks which audio files the library takes in, whether they count as samples or tracks, and
 * which fields their records get. The tests write audio files into the folder that LibraryManager
 * scans from its start, so the files have to exist before the manager is created. The scan runs on
 * its own, and waitUntilSettled must return before the lists are read. Records are then looked up
 * by the full path of their file.
 */
#include <gtest/gtest.h>

#include "services/AudioScanner.h"
#include "services/LibraryManager.h"
#include "services/LibraryTestSupport.h"
#include "support/TestEnvironment.h"

using namespace kova::test;

namespace
{
class AudioScannerTest : public ::testing::Test
{
protected:
    // The folder the library scans from its start.
    juce::File scanned() const { return userDataFolder().getChildFile ("Samples/Downloads"); }

    juce::File wav (const juce::String& relativePath, double seconds)
    {
        return writeAudioFile (scanned().getChildFile (relativePath), wavFormat, seconds);
    }

    // When nothing matches, getChildWithProperty returns an invalid tree, so isValid() on the
    // result tells whether the file is in the list.
    static juce::ValueTree recordFor (const juce::ValueTree& list, const juce::File& file)
    {
        return list.getChildWithProperty ("path", file.getFullPathName());
    }

    ScopedDataFolders folders;
    juce::WavAudioFormat wavFormat;
};
} // namespace

TEST_F (AudioScannerTest, FilesEveryFormatAsASampleOrATrackByWholeSeconds)
{
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    const auto shortWav = wav ("Kit/hit.wav", 0.5);
    const auto shortAiff = writeAudioFile (scanned().getChildFile ("Kit/hit.aiff"), aiff, 0.5);
    const auto shortFlac = writeAudioFile (scanned().getChildFile ("Kit/hit.flac"), flac, 0.5);
    const auto mp3 = scanned().getChildFile ("Kit/tone.mp3");
    ASSERT_TRUE (juce::File (KOVA_TEST_FIXTURES_DIR).getChildFile ("tone.mp3").copyFileTo (mp3));
    // The two files lie on either side of the one-minute limit: 59.9 s must stay a sample and 60.0
    // s must become a track. Rounding to the nearest second would turn 59.9 into 60 and file both
    // as tracks.
    const auto almostMinute = wav ("Long/almost.wav", 59.9);
    const auto minute = wav ("Long/minute.wav", 60.0);
    // Checks the helper's work first, so that a file that could not be written is not mistaken for
    // one the scanner skipped.
    ASSERT_TRUE (shortWav.existsAsFile() && shortAiff.existsAsFile() && shortFlac.existsAsFile());

    LibraryManager manager;
    ASSERT_TRUE (waitUntilSettled (manager));

    const auto samples = manager.getSamples();
    for (const auto& file : { shortWav, shortAiff, shortFlac })
    {
        const auto record = recordFor (samples, file);
        ASSERT_TRUE (record.isValid()) << file.getFileName();
        EXPECT_EQ (record.getType().toString(), "Sample");
        EXPECT_NEAR ((double) record["length"], 0.5, 1e-6) << file.getFileName();
        EXPECT_NEAR ((double) record["duration"], 0.5, 1e-6) << file.getFileName();
        // The artist is the name of the folder the file lies in, and the title is the file name
        // without its extension.
        EXPECT_EQ (record["artist"].toString(), "Kit");
        EXPECT_EQ (record["title"].toString(), "hit");
        EXPECT_EQ (record["source"].toString(), file.getFullPathName());
    }
    // The MP3 reader only estimates a length; it is a short file all the same.
    const auto mp3Record = recordFor (samples, mp3);
    ASSERT_TRUE (mp3Record.isValid());
    EXPECT_GT ((double) mp3Record["length"], 0.4);
    EXPECT_LT ((double) mp3Record["length"], 2.0);

    const auto almost = recordFor (samples, almostMinute);
    ASSERT_TRUE (almost.isValid());
    EXPECT_NEAR ((double) almost["length"], 59.9, 1e-6);
    EXPECT_FALSE (recordFor (manager.getTracks(), almostMinute).isValid());

    const auto track = recordFor (manager.getTracks(), minute);
    ASSERT_TRUE (track.isValid());
    EXPECT_EQ (track.getType().toString(), "Track");
    EXPECT_NEAR ((double) track["duration"], 60.0, 1e-6);
    EXPECT_EQ (track["artist"].toString(), "Long");
    EXPECT_EQ (track["name"].toString(), "minute");
    EXPECT_FALSE (recordFor (samples, minute).isValid());

    // Five samples: the wav, aiff, flac and mp3 files in "Kit" and the 59.9 s file. The single
    // track is the 60 s file.
    EXPECT_EQ (samples.getNumChildren(), 5);
    EXPECT_EQ (manager.getTracks().getNumChildren(), 1);
}

TEST_F (AudioScannerTest, SkipsHalvaneFoldersPrivateFilesAndUnreadableOnes)
{
    struct Case
    {
        const char* path;
        bool filed;
    };
    // The pairs show how narrow the rules are. Only the folder directly around the file counts, so
    // "Halvane/inner/snare.wav" is filed, and a file called halvane is no reason to skip it. The
    // private mark is a lower-case "_p" at the very end of the name, so "kick_pad" and "kick_P"
    // are both filed.
    const Case cases[] = {
        { "Halvane/kick.wav", false },
        { "Kit/kick_p.wav", false },
        { "Kit/kick_pad.wav", true },
        { "Kit/kick_P.wav", true },
        { "Halvane/inner/snare.wav", true },
        { "Kit/halvane.wav", true },
    };
    for (const auto& c : cases)
        ASSERT_TRUE (wav (c.path, 0.25).existsAsFile()) << c.path;
    // The extension promises audio but the content does not, so the file can be turned down only
    // by trying to read it.
    const auto broken = scanned().getChildFile ("Kit/broken.wav");
    ASSERT_TRUE (broken.replaceWithText ("not audio at all"));

    LibraryManager manager;
    ASSERT_TRUE (waitUntilSettled (manager));

    for (const auto& c : cases)
        EXPECT_EQ (recordFor (manager.getSamples(), scanned().getChildFile (c.path)).isValid(), c.filed) << c.path;
    EXPECT_FALSE (recordFor (manager.getSamples(), broken).isValid());
    // Adding a file by hand goes by the same rule as the scan: with no readable audio there is an
    // invalid tree and no record.
    EXPECT_FALSE (manager.addTrackFile (broken).isValid());
    EXPECT_FALSE (manager.addSampleFile (scanned().getChildFile ("missing.wav")).isValid());
}

TEST_F (AudioScannerTest, ScanningAFileAgainUpdatesItsRecord)
{
    const auto file = wav ("Kit/hit.wav", 0.5);
    const auto track = wav ("Kit/song.wav", 61.0);
    // This folder stays empty, so scanning it adds no records and the counts below can change only
    // through duplicates.
    const auto other = folders.userRoot().getChildFile ("Elsewhere");
    ASSERT_TRUE (other.createDirectory());

    LibraryManager manager;
    ASSERT_TRUE (waitUntilSettled (manager));
    ASSERT_EQ (manager.getSamples().getNumChildren(), 1);
    // A planted wrong value. If the second scan skipped known files, "stale" would survive; if it
    // added them again, the count would be 2.
    manager.getSamples().getChild (0).setProperty ("artist", "stale", nullptr);

    // A second scan, with a further folder, goes over the first again.
    manager.startAudioScan (other);
    ASSERT_TRUE (waitUntilSettled (manager));
    // The same folder a second time must not be listed twice: "directories" ends up with two
    // entries, the folder scanned from the start and "Elsewhere".
    manager.startAudioScan (other);
    ASSERT_TRUE (waitUntilSettled (manager));

    EXPECT_EQ (manager.getSamples().getNumChildren(), 1);
    EXPECT_EQ (manager.getTracks().getNumChildren(), 1);
    EXPECT_EQ (recordFor (manager.getSamples(), file)["artist"].toString(), "Kit");
    EXPECT_EQ (manager.getRoot().getChildWithName ("directories").getNumChildren(), 2);
}

TEST_F (AudioScannerTest, SampleTitlesAreLegalFileNames)
{
    const auto file = wav ("Kit/a#b:c.wav", 0.25);
    LibraryManager manager;
    ASSERT_TRUE (waitUntilSettled (manager));

    const auto record = recordFor (manager.getSamples(), file);
    ASSERT_TRUE (record.isValid());
    // The "#" and the ":" are removed, not replaced, so "a#b:c" becomes "abc". The path keeps its
    // original spelling, which is why the lookup above still finds the record.
    EXPECT_EQ (record["title"].toString(), "abc");
    EXPECT_EQ (record["filename"].toString(), "abc");
    // The name read from the file itself is kept as it is.
    EXPECT_EQ (record["name"].toString(), "a#b:c");
}

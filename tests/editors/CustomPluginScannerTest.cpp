/*
 * Checks plug-in scanning done in a child process: what a CustomPluginScanner reports, and what
 * becomes of its child, when plug-ins load, crash, hang or answer badly. Whole scans go through
 * ScanSession, which gives the scanner to a KnownPluginList, steps JUCE's directory scanner file
 * by file and, once that has ended, keeps the types and the failed files. The other tests call
 * findPluginTypesFor directly: its return value says whether the scan succeeded, the array what it
 * found. Process ids tell which child served a file and whether it is gone; 0 stands for no child.
 */
#include <gtest/gtest.h>

#include "editors/CustomPluginScanner.h"
#include "editors/PluginScannerWorker.h"
#include "editors/ScannerTestSupport.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace kova::test;

namespace
{
// Fractional milliseconds; only the difference between two calls means anything.
double now() { return juce::Time::getMillisecondCounterHiRes(); }

// A known-plug-in list with the scanner installed, scanning through JUCE's
// own directory scanner as the plug-in list window does.
class ScanSession
{
public:
    explicit ScanSession (std::unique_ptr<CustomPluginScanner> scannerToUse)
        : scanner (scannerToUse.get())
    {
        // The list owns the scanner from here on. The raw pointer was taken before this move
        // emptied the argument, and stays good only while the list keeps the scanner.
        list.setCustomScanner (std::move (scannerToUse));
    }

    // Scans the files from first to last; after each file notes the id of the
    // child that is then running (0 for none).
    void scan (const juce::StringArray& filesFirstToLast)
    {
        juce::StringArray reversed;
        // JUCE's directory scanner works from the end of its list to the front, so A, B, C must be
        // handed over as C, B, A to be scanned in the order the caller gave.
        for (int i = filesFirstToLast.size(); --i >= 0;)
            reversed.add (filesFirstToLast[i]);
        run ([&] (juce::PluginDirectoryScanner& directory) { directory.setFilesOrIdentifiersToScan (reversed); });
    }

    void scanFolder (const juce::File& folder)
    {
        // Nothing to prepare here: the directory scanner fills its own file list by searching the
        // path, so the order of the files is not the test's to choose.
        run ([&] (juce::PluginDirectoryScanner&) {}, juce::FileSearchPath (folder.getFullPathName()));
    }

    // Matches the full path exactly. The result points into types, so it is good only until the
    // next scan replaces that array; null means the file gave no type.
    const juce::PluginDescription* find (const juce::String& file) const
    {
        for (const auto& type : types)
            if (type.fileOrIdentifier == file)
                return &type;
        return nullptr;
    }

    juce::KnownPluginList list;
    CustomPluginScanner* scanner;
    juce::StringArray failed;
    juce::Array<juce::PluginDescription> types;
    // One entry for each scanned file, in scan order. A second scan in the same session would
    // append to it.
    std::vector<int> childAfterFile;
    // Stays true until a scan has ended, so a check for false cannot pass without one.
    bool childLeftAfterEnd = true;

private:
    template <typename Prepare>
    void run (Prepare&& prepare, const juce::FileSearchPath& path = {})
    {
        juce::VST3PluginFormat format;
        // JUCE notes the file being scanned in this "dead man's pedal" file and treats names left
        // in it as earlier crashes. A new file for each run keeps one scan from affecting the
        // next.
        const auto pedal = juce::File::createTempFile ("pedal");
        {
            juce::PluginDirectoryScanner directory (list, format, path, true, pedal, false);
            prepare (directory);
            juce::String name;
            for (bool more = true; more;)
            {
                // The result says whether files remain, so the call that scans the last file
                // returns false and must still be recorded: six files give six entries.
                more = directory.scanNextFile (true, name);
                childAfterFile.push_back (scanner->getWorkerProcessId());
            }
            failed = directory.getFailedFiles();
        } // its end tells the scanner that the scan is over
        // Must come after the block above: while the directory scanner lives, the scan is not over
        // and a child may rightly still be running.
        childLeftAfterEnd = scanner->hasWorker();
        types = list.getTypes();
        pedal.deleteFile();
    }
};

class CustomPluginScannerTest : public ::testing::Test
{
protected:
    // Declared before plugins, whose initialiser reads it; members are initialised in the order of
    // their declaration.
    ScannerChildFolders folders;
    juce::File plugins = folders.folders.userRoot().getSiblingFile ("plugins");

    void SetUp() override { plugins.createDirectory(); }
};
} // namespace

TEST_F (CustomPluginScannerTest, AFolderWithAGoodACrashingAndAHangingPlugInFindsTheGoodOneAndFailsTheOthers)
{
    const auto good = linkKovaCopy (plugins, "Kova");
    const auto crashing = plugins.getChildFile ("ScanCrash.vst3");
    const auto hanging = plugins.getChildFile ("ScanHang.vst3");
    ASSERT_TRUE (crashingBundle().createSymbolicLink (crashing, true));
    ASSERT_TRUE (hangingBundle().createSymbolicLink (hanging, true));

    // Long enough for the synth's first load in a fresh child on a busy machine.
    ScanSession session (makeChildScanner (5000));
    const auto start = now();
    // The three bundles may be visited in any order, so the checks below look at the outcome and
    // never at the position of a file.
    session.scanFolder (plugins);
    const auto elapsed = now() - start;

    ASSERT_EQ (session.types.size(), 1);
    EXPECT_EQ (session.types[0].name, "Kova");
    EXPECT_EQ (session.types[0].fileOrIdentifier, good.getFullPathName());
    EXPECT_TRUE (session.types[0].isInstrument);

    const auto blacklisted = session.list.getBlacklistedFiles();
    EXPECT_EQ (blacklisted.size(), 2);
    EXPECT_TRUE (blacklisted.contains (crashing.getFullPathName()));
    EXPECT_TRUE (blacklisted.contains (hanging.getFullPathName()));
    // JUCE lists a file as failed only if it gave no types and is not blacklisted. The two bad
    // bundles are blacklisted, so this list stays empty.
    EXPECT_TRUE (session.failed.isEmpty());
    EXPECT_FALSE (session.childLeftAfterEnd);
    // The hang costs its deadline and no more; the rest is quick.
    EXPECT_GE (elapsed, 5000.0);
    EXPECT_LT (elapsed, 20000.0);
    // An entry of 0 has no process to look for; each real id must belong to a child that has ended
    // by now.
    for (const auto pid : session.childAfterFile)
    {
        if (pid != 0)
        {
            EXPECT_TRUE (processIsGone (pid)) << pid;
        }
    }
}

TEST_F (CustomPluginScannerTest, EachFileAfterACrashOrAHangIsScannedByAFreshChild)
{
    // The small test effect loads quickly, so a short deadline stays safe.
    const auto effect = testEffectLibrary();
    // Good and bad files alternate so that Second follows a crash and Third follows a hang. Fourth
    // follows a good file, which shows that a child is replaced only after trouble.
    const juce::StringArray files { linkPlugInCopy (plugins, "First", effect).getFullPathName(),
                                    crashingBundle().getFullPathName(),
                                    linkPlugInCopy (plugins, "Second", effect).getFullPathName(),
                                    hangingBundle().getFullPathName(),
                                    linkPlugInCopy (plugins, "Third", effect).getFullPathName(),
                                    linkPlugInCopy (plugins, "Fourth", effect).getFullPathName() };

    ScanSession session (makeChildScanner (2500));
    session.scan (files);

    const auto& pids = session.childAfterFile;
    ASSERT_EQ (pids.size(), 6u);
    EXPECT_GT (pids[0], 0);
    EXPECT_EQ (pids[1], 0); // crashed: nothing left running
    EXPECT_GT (pids[2], 0);
    EXPECT_EQ (pids[3], 0); // hung: killed
    EXPECT_GT (pids[4], 0);
    // Three different children in all: one before the crash, one between the crash and the hang,
    // one after the hang.
    EXPECT_NE (pids[0], pids[2]);
    EXPECT_NE (pids[2], pids[4]);
    EXPECT_NE (pids[0], pids[4]);
    // Without trouble one child serves file after file.
    EXPECT_EQ (pids[5], pids[4]);

    for (const auto& name : { "First", "Second", "Third", "Fourth" })
    {
        // All four copies report the same plug-in name, so only the path tells them apart.
        const auto* type = session.find (plugins.getChildFile (juce::String (name) + ".vst3").getFullPathName());
        ASSERT_NE (type, nullptr) << name;
        EXPECT_EQ (type->name, "Kova Test Gain");
    }
    EXPECT_EQ (session.list.getBlacklistedFiles().size(), 2);
    EXPECT_TRUE (session.list.getBlacklistedFiles().contains (crashingBundle().getFullPathName()));
    EXPECT_TRUE (session.list.getBlacklistedFiles().contains (hangingBundle().getFullPathName()));
    EXPECT_FALSE (session.childLeftAfterEnd);
    for (const auto pid : pids)
    {
        if (pid != 0)
        {
            EXPECT_TRUE (processIsGone (pid)) << pid;
        }
    }
}

TEST_F (CustomPluginScannerTest, ScanFinishedEndsTheChildAtOnce)
{
    auto scanner = makeChildScanner();
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    ASSERT_TRUE (scanner->findPluginTypesFor (format, found, linkKovaCopy (plugins, "Kova").getFullPathName()));
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "Kova");
    EXPECT_EQ (found[0]->pluginFormatName, "VST3");

    const auto pid = scanner->getWorkerProcessId();
    ASSERT_GT (pid, 0);
    // A successful scan leaves its child running for the next file, so its end below is the work
    // of scanFinished and not of the scan.
    EXPECT_FALSE (processIsGone (pid));

    const auto start = now();
    scanner->scanFinished();
    // The process is looked up right after the call, so scanFinished has to wait for the child's
    // end, not merely ask for it.
    EXPECT_LT (now() - start, 3000.0);
    EXPECT_FALSE (scanner->hasWorker());
    EXPECT_EQ (scanner->getWorkerProcessId(), 0);
    EXPECT_TRUE (processIsGone (pid));

    // The next scan starts a new child.
    found.clear();
    ASSERT_TRUE (scanner->findPluginTypesFor (format, found, linkKovaCopy (plugins, "Again").getFullPathName()));
    EXPECT_EQ (found.size(), 1);
    const auto second = scanner->getWorkerProcessId();
    EXPECT_GT (second, 0);
    EXPECT_NE (second, pid);
    // No scanFinished this time: destroying the scanner must end its child too.
    scanner.reset();
    EXPECT_TRUE (processIsGone (second));
}

TEST_F (CustomPluginScannerTest, AFileThatIsNoPlugInAndAFormatTheChildLacksFindNothingButSucceed)
{
    auto scanner = makeChildScanner();
    juce::VST3PluginFormat format;

    struct Case { const char* what; juce::String file; };
    const Case cases[] = {
        { "missing file", plugins.getChildFile ("Nothing.vst3").getFullPathName() },
        { "not a bundle", plugins.getChildFile ("notes.txt").getFullPathName() },
        { "empty name", {} },
        { "odd characters", juce::String::fromUTF8 ("/tmp/\xc3\xa9t\xc3\xa9 \"<&>\"/x.vst3") },
    };
    // The table above holds only paths, so it is enough that this file exists before the loop
    // starts.
    plugins.getChildFile ("notes.txt").replaceWithText ("hello");

    for (const auto& c : cases)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        // True with an empty array means "scanned, nothing there". False would make JUCE's list
        // blacklist the file, which is meant for plug-ins that break the scan.
        EXPECT_TRUE (scanner->findPluginTypesFor (format, found, c.file)) << c.what;
        EXPECT_EQ (found.size(), 0) << c.what;
    }
    // Asked for a format it does not have, the child answers with an empty list.
    struct OtherFormat : public juce::VST3PluginFormat
    {
        juce::String getName() const override { return "NoSuchFormat"; }
    } other;
    // The file is the good synth bundle, so an empty answer can come only from the format's name.
    juce::OwnedArray<juce::PluginDescription> found;
    EXPECT_TRUE (scanner->findPluginTypesFor (other, found, linkKovaCopy (plugins, "Kova").getFullPathName()));
    EXPECT_EQ (found.size(), 0);
}

// A child that answers badly: none of it may count as a successful scan.
TEST_F (CustomPluginScannerTest, AnUnreadableOrStaleReplyIsNeverTakenAsTheAnswer)
{
    // The mode goes to the child through the environment; names are the descriptions expected
    // afterwards, in order.
    struct Case { const char* mode; bool succeeds; juce::StringArray names; };
    const Case cases[] = {
        { "garbled",    false, {} },
        { "wrongroot",  false, {} },
        { "unnumbered", false, {} },
        { "exit",       false, {} },
        { "silent",     false, {} },
        // An answer to an earlier request is ignored; the right one is taken.
        { "stale",      true,  { "Fresh" } },
    };

    for (const auto& c : cases)
    {
        // A child inherits the environment as it is at its start, so the mode is set before the
        // scanner is made. A new scanner for each case also means a new child for each mode.
        ScopedEnvironmentVariable mode ("KOVA_SCANNER_TEST_MODE", c.mode);
        auto scanner = makeChildScanner (1000);
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        const auto start = now();
        EXPECT_EQ (scanner->findPluginTypesFor (format, found, "/plugins/Some.vst3"), c.succeeds) << c.mode;
        EXPECT_LT (now() - start, 10000.0) << c.mode;

        // Compared for failing modes as well: a failed scan must leave no descriptions behind. For
        // "stale" the list must be exactly "Fresh", with nothing from the earlier answer.
        juce::StringArray names;
        for (auto* d : found)
            names.add (d->name);
        EXPECT_EQ (names, c.names) << c.mode;

        if (! c.succeeds)
        {
            // The broken child is gone; the next file gets a new one.
            EXPECT_FALSE (scanner->hasWorker()) << c.mode;
            EXPECT_EQ (scanner->getWorkerProcessId(), 0) << c.mode;
        }
    }
}

TEST_F (CustomPluginScannerTest, CancellingAScanEndsAHungChildPromptly)
{
    // The 60 s deadline lies far beyond the waits below, so a quick return can come only from the
    // cancelling.
    auto scanner = makeChildScanner (60000);
    juce::VST3PluginFormat format;

    // -1 until the job is done, then 1 for success without descriptions and 0 for anything else.
    std::atomic<int> outcome { -1 };
    std::atomic<double> returnedAt { 0.0 };
    // Declared after everything the job captures by reference, so it is destroyed first, also when
    // an ASSERT leaves the test early.
    juce::ThreadPool pool (1);
    pool.addJob ([&]
    {
        juce::OwnedArray<juce::PluginDescription> found;
        const auto ok = scanner->findPluginTypesFor (format, found, hangingBundle().getFullPathName());
        outcome = ok && found.isEmpty() ? 1 : 0;
        returnedAt = now();
    });

    // The child is inside the plug-in once it has announced itself.
    const auto limit = now() + 20000.0;
    while (scanner->getWorkerProcessId() == 0 && now() < limit)
        juce::Thread::yield();
    const auto pid = scanner->getWorkerProcessId();
    ASSERT_GT (pid, 0);

    const auto cancelledAt = now();
    // Asks the running job to exit and waits up to 20 s for it. JUCE's CustomScanner::shouldExit()
    // reads that request from the current pool job, which is why the scan runs in a pool and not
    // on a plain thread.
    ASSERT_TRUE (pool.removeAllJobs (true, 20000));
    EXPECT_EQ (outcome.load(), 1); // cancelled: no descriptions, not a failure
    EXPECT_LT (returnedAt.load() - cancelledAt, 1500.0);
    EXPECT_TRUE (processIsGone (pid));
    EXPECT_FALSE (scanner->hasWorker());
}

TEST_F (CustomPluginScannerTest, InsideAHostTheFormatScansInThisProcessAndNoChildStarts)
{
    // The test program has no application object, as a plug-in host's process.
    auto scanner = std::make_unique<CustomPluginScanner>();
    // A child program is named all the same, so that no child starts is the scanner's choice and
    // not the lack of an executable.
    scanner->setWorkerExecutable (scannerTestChild());
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    ASSERT_TRUE (scanner->findPluginTypesFor (format, found, kovaBundle().getFullPathName()));
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "Kova");
    EXPECT_FALSE (scanner->hasWorker());
    EXPECT_EQ (scanner->getWorkerProcessId(), 0);
}

TEST_F (CustomPluginScannerTest, AChildProgramThatIsMissingFailsTheFileAtOnce)
{
    auto scanner = makeChildScanner (2000);
    scanner->setWorkerExecutable (plugins.getChildFile ("no-such-program"));
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    const auto start = now();
    EXPECT_FALSE (scanner->findPluginTypesFor (format, found, "/plugins/Some.vst3"));
    // Half the 2000 ms deadline: a start that fails has to be noticed, not waited out.
    EXPECT_LT (now() - start, 1000.0);
    EXPECT_EQ (found.size(), 0);
    EXPECT_FALSE (scanner->hasWorker());
}

TEST_F (CustomPluginScannerTest, TwentyGoodPlugInsAreScannedByOneChildInAFewSeconds)
{
    // The small test effect: what is timed is the scan, not one plug-in's
    // start-up (the synth's own instantiation is measured by its benchmark).
    juce::StringArray files;
    for (int i = 0; i < 20; ++i)
        files.add (linkPlugInCopy (plugins, "Effect" + juce::String (i), testEffectLibrary()).getFullPathName());

    ScanSession session (makeChildScanner());
    const auto start = now();
    session.scan (files);
    const auto elapsed = now() - start;

    // Copies of one plug-in stay separate entries because JUCE's list compares the file as well as
    // the plug-in's id.
    EXPECT_EQ (session.types.size(), 20);
    for (const auto& type : session.types)
        EXPECT_EQ (type.name, "Kova Test Gain");
    EXPECT_TRUE (session.list.getBlacklistedFiles().isEmpty());
    EXPECT_TRUE (session.failed.isEmpty());
    // One child for the whole scan.
    ASSERT_EQ (session.childAfterFile.size(), 20u);
    // Without this check twenty zeros, meaning no child at all, would pass the loop below.
    EXPECT_GT (session.childAfterFile.front(), 0);
    for (const auto pid : session.childAfterFile)
        EXPECT_EQ (pid, session.childAfterFile.front());
    // Generous for a loaded two-core machine.
    EXPECT_LT (elapsed, 20000.0);
    std::cout << "[ scan     ] 20 plug-ins in " << juce::roundToInt (elapsed) << " ms\n";
}

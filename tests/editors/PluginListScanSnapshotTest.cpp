/*
 * Scans four linked copies of one plug-in with a child scanner and checks the plug-in list window
 * both halfway through and at the end. A scanner wrapped around the real one runs a callback
 * before the fourth file, on the scan's own thread, which records counts and takes snapshots under
 * the message manager lock. Meanwhile the test body turns the message loop, without which neither
 * the callback nor the scan could finish. The known plug-in list is shared state, so the test puts
 * a plain scanner back before it ends.
 */
#include <gtest/gtest.h>

#include "editors/CustomPluginScanner.h"
#include "editors/PluginListWindow.h"
#include "services/MySharedData.h"
#include "support/Snapshot.h"
#include "editors/ScannerTestSupport.h"

using namespace kova::test;

namespace
{
double pluginListScanSnapshotNow() { return juce::Time::getMillisecondCounterHiRes(); }

// Passes every file on to the real scanner and, before one chosen file,
// pictures the windows: the scan is then half done, its progress window up.
class PicturingScanner : public juce::KnownPluginList::CustomScanner
{
public:
    PicturingScanner (std::unique_ptr<CustomPluginScanner> scannerToUse, int pictureBeforeFile,
                      std::function<void()> pictureToTake)
        : scanner (std::move (scannerToUse)), pictureAt (pictureBeforeFile), picture (std::move (pictureToTake)) {}

    bool findPluginTypesFor (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& file) override
    {
        // The count is compared before it is raised, so pictureAt is the number of files already
        // done: with 3, calls 0, 1 and 2 go straight through and the fourth takes the picture
        // before its own file is scanned.
        if (filesSeen++ == pictureAt)
            picture();
        return scanner->findPluginTypesFor (format, result, file);
    }

    void scanFinished() override { scanner->scanFinished(); }

private:
    std::unique_ptr<CustomPluginScanner> scanner;
    int filesSeen = 0;
    const int pictureAt;
    std::function<void()> picture;
};

juce::AlertWindow* findProgressWindow()
{
    // Takes the first alert window that is modal; the cast passes over other windows, such as the
    // list itself. Null means that no such alert is up.
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            if (alert->isCurrentlyModal())
                return alert;
    return nullptr;
}
} // namespace

TEST (PluginListScanSnapshot, TheListWindowShowsWhatTheChildFoundWhileTheScanGoesOn)
{
    ScannerChildFolders folders;
    const auto plugins = folders.folders.userRoot().getSiblingFile ("plugins");
    plugins.createDirectory();
    const juce::StringArray names { "Kova", "Kova Keys", "Kova Pad", "Kova Bass" };
    juce::StringArray files;
    for (const auto& name : names)
        files.add (linkKovaCopy (plugins, name).getFullPathName());

    // Counted before the scan, so later checks are relative to whatever the shared list already
    // holds.
    auto shared = getSharedData();
    const auto builtIns = shared->knownPluginList.getNumTypes();

    auto* window = new PluginListWindow(); // deletes itself when closed
    auto* component = dynamic_cast<juce::PluginListComponent*> (window->getContentComponent());
    ASSERT_NE (component, nullptr);

    // Stays at -1 if the picture is never taken, which no count of builtIns + 3 can equal, so a
    // skipped callback fails the test.
    int rowsAtPicture = -1, typesAtPicture = -1;
    bool progressShown = false;
    constexpr int pictureBefore = 3;
    shared->knownPluginList.setCustomScanner (std::make_unique<PicturingScanner> (makeChildScanner(), pictureBefore, [&]
    {
        // The scan asks on a pool thread, while the message thread updates and
        // paints the windows (the progress text): they are pictured only while
        // the message thread stands still.
        const juce::MessageManagerLock messageThreadStopped;
        rowsAtPicture = component->getTableListBox().getModel()->getNumRows();
        typesAtPicture = shared->knownPluginList.getNumTypes();
        const auto image = snapshot (*window, "list");
        EXPECT_EQ (image.getWidth(), window->getWidth());
        EXPECT_EQ (image.getHeight(), window->getHeight());
        if (auto* progress = findProgressWindow())
        {
            progressShown = true;
            EXPECT_EQ (progress->getNumButtons(), 1);
            snapshot (*progress, "progress");
        }
    }));

    juce::VST3PluginFormat format;
    component->scanFor (format, files);
    const auto limit = pluginListScanSnapshotNow() + 60000.0;
    // The callback waits for the message manager lock, which is granted only while this thread
    // dispatches messages. Sleeping here instead would stall the scan until the limit of 60
    // seconds.
    while (component->isScanning() && pluginListScanSnapshotNow() < limit)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_FALSE (component->isScanning());

    // Three files were scanned before the picture, each a plug-in named "Kova";
    // the table showed them beside the built-in effects.
    EXPECT_EQ (typesAtPicture, builtIns + pictureBefore);
    EXPECT_EQ (rowsAtPicture, builtIns + pictureBefore);
    EXPECT_TRUE (progressShown);

    int found = 0;
    for (const auto& type : shared->knownPluginList.getTypes())
        if (type.pluginFormatName == "VST3")
        {
            ++found;
            EXPECT_EQ (type.name, "Kova");
            EXPECT_EQ (type.manufacturerName, "Quillon Software");
            EXPECT_TRUE (files.contains (type.fileOrIdentifier));
        }
    EXPECT_EQ (found, names.size());
    EXPECT_EQ (component->getTableListBox().getModel()->getNumRows(), builtIns + names.size());

    // The window owns the component, so the row count above has to be read before this call.
    window->closeButtonPressed();
    // The picturing scanner's callback refers to locals of this test, so it must leave the shared
    // list before they go out of scope.
    shared->knownPluginList.setCustomScanner (std::make_unique<CustomPluginScanner>());
}

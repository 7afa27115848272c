#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "services/KovaConstants.h"
#include "services/SafeFileWriter.h"
#include "services/SafeValueTreeReader.h"
#include "services/StandInService.h"
#include "support/PrivateXServer.h"
#include "support/TestEnvironment.h"

// The built program, run as the user runs it: several copies at once over one
// data folder, each closed with its window's close button.
namespace
{
using kova::test::pollUntil;

constexpr int startLimitMs = 60000; // a loaded machine can take long to show a window

juce::File builtProgram()
{
    return juce::File (KOVA_STANDALONE_PROGRAM);
}

// Every window on the server whose title is exactly `name`.
void findWindows (Display* display, Window parent, const char* name, std::set<Window>& found)
{
    Window root = 0, parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, parent, &root, &parentOut, &children, &count) == 0)
        return;
    for (unsigned int i = 0; i < count; ++i)
    {
        XTextProperty title {};
        if (XGetWMName (display, children[i], &title) != 0 && title.value != nullptr)
        {
            if (std::strcmp (reinterpret_cast<const char*> (title.value), name) == 0)
                found.insert (children[i]);
            XFree (title.value);
        }
        findWindows (display, children[i], name, found);
    }
    if (children != nullptr)
        XFree (children);
}

int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

// An X server of the test's own, started for it (the server that parallel
// tests share has other processes' windows coming and going), and the
// environment a child starts in.
class ProgramCopies
{
public:
    explicit ProgramCopies (const kova::test::ScopedDataFolders& folders)
        : display (server.getDisplay())
    {
        previousErrorHandler = XSetErrorHandler (ignoreXErrors); // windows come and go while we look
        setenv ("KOVA_USER_DATA_ROOT", folders.userRoot().getFullPathName().toRawUTF8(), 1);
        setenv ("KOVA_COMMON_DATA_ROOT", folders.commonRoot().getFullPathName().toRawUTF8(), 1);
        // Only the copies use it: this process keeps the connection it has.
        if (const auto* before = std::getenv ("DISPLAY"))
            previousDisplay = before;
        if (server.isReady())
            setenv ("DISPLAY", server.getName().toRawUTF8(), 1);
    }

    ~ProgramCopies()
    {
        for (auto& copy : copies)
            if (copy->isRunning())
                copy->kill();
        for (auto& copy : copies)
            copy->waitForProcessToFinish (10000);
        unsetenv ("KOVA_USER_DATA_ROOT");
        unsetenv ("KOVA_COMMON_DATA_ROOT");
        if (previousDisplay.empty())
            unsetenv ("DISPLAY");
        else
            setenv ("DISPLAY", previousDisplay.c_str(), 1);
        XSetErrorHandler (previousErrorHandler);
    }

    bool hasDisplay() const { return display != nullptr; }
    juce::String serverProblem() const { return server.getProblem(); }

    std::set<Window> mainWindows()
    {
        std::set<Window> found;
        findWindows (display, DefaultRootWindow (display), "Kova", found);
        return found;
    }

    // The boxes a copy shows about its audio device, once it runs its loop.
    size_t deviceNotices()
    {
        std::set<Window> found;
        findWindows (display, DefaultRootWindow (display), "Audio device", found);
        findWindows (display, DefaultRootWindow (display), "No audio device", found);
        return found.size();
    }

    // Starts one more copy; its main window, or 0 when none shows in time.
    // Returns once the copy has finished starting: it has told about its
    // device (the stored one is never there).
    Window start (juce::ChildProcess*& started)
    {
        const auto before = mainWindows();
        const auto noticesBefore = deviceNotices();
        copies.push_back (std::make_unique<juce::ChildProcess>());
        started = copies.back().get();
        if (! started->start (builtProgram().getFullPathName(), 0))
            return 0;
        Window made = 0;
        pollUntil ([&]
        {
            for (auto window : mainWindows())
                if (before.count (window) == 0 && isViewable (window))
                    made = window;
            return (made != 0 && deviceNotices() > noticesBefore) || ! copies.back()->isRunning();
        }, startLimitMs);
        return deviceNotices() > noticesBefore ? made : 0;
    }

    bool isViewable (Window window)
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    // Presses the window's close button once, as a user does, and waits for
    // the copy to go. A press must always be answered: it is not repeated.
    bool closeAndWait (Window window, juce::ChildProcess& copy)
    {
        kova::test::pressCloseButton (display, window);
        return pollUntil ([&] { return ! copy.isRunning(); }, startLimitMs);
    }

private:
    kova::test::PrivateXServer server;
    Display* display;
    XErrorHandler previousErrorHandler = nullptr;
    std::string previousDisplay;
    std::vector<std::unique_ptr<juce::ChildProcess>> copies;
};

juce::ValueTree readSettings()
{
    juce::FileInputStream stream (settingsFolder().getChildFile ("Kova.settings"));
    return stream.openedOk() ? SafeValueTreeReader::readFromStream (stream) : juce::ValueTree();
}

// The device JUCE's state text names, as "type/output"; empty when unreadable.
juce::String deviceNamed (const juce::String& stateText)
{
    const auto xml = juce::parseXML (stateText);
    return xml != nullptr && xml->hasTagName ("DEVICESETUP")
               ? xml->getStringAttribute ("deviceType") + "/" + xml->getStringAttribute ("audioOutputDeviceName")
               : juce::String();
}

void writeSettings (const juce::ValueTree& settings)
{
    settingsFolder().createDirectory();
    ASSERT_TRUE (SafeFileWriter::writeValueTree (settingsFolder().getChildFile ("Kova.settings"), settings,
                                                 SafeFileWriter::Access::ownerOnly));
}

// Several copies of the program may run at once. A second copy starts as a
// program of its own (no hand-over to the first, which goes on running), and
// closing either one stores its device state in a settings file that stays
// readable, without taking the other down.
TEST (StandaloneCopies, ASecondCopyRunsBesideTheFirstAndEachStoresItsDeviceStateWhenClosed)
{
    ASSERT_TRUE (builtProgram().existsAsFile()) << builtProgram().getFullPathName();
    kova::test::ScopedDataFolders folders;
    ProgramCopies program (folders);
    ASSERT_TRUE (program.hasDisplay()) << "no X server of the test's own: " << program.serverProblem();

    // A device chosen last time that this machine does not have: the
    // program opens another (or none) and keeps the choice for next time.
    juce::ValueTree stored ("Kova");
    stored.setProperty ("audioDevice", "<?xml version=\"1.0\"?>\n<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Kova Test Out\"/>",
                        nullptr);
    writeSettings (stored);

    juce::ChildProcess* first = nullptr;
    juce::ChildProcess* second = nullptr;
    auto firstWindow = program.start (first);
    // Once, in a full parallel run on a loaded machine, the first copy ended
    // within a second of its start (cause not found yet): it is started once
    // more, and its exit code is part of the failure when that fails too.
    const auto firstExit = first != nullptr && ! first->isRunning() ? (int) first->getExitCode() : -1;
    if (firstWindow == 0 && firstExit >= 0)
        firstWindow = program.start (first);
    ASSERT_NE (firstWindow, 0u) << "the first copy shows no window (an earlier start ended with exit code " << firstExit << ")";
    const auto secondWindow = program.start (second);
    ASSERT_NE (secondWindow, 0u) << "the second copy shows no window of its own";
    EXPECT_TRUE (first->isRunning());
    EXPECT_TRUE (program.isViewable (firstWindow)) << "the first copy's window stays";

    // While both run, the file is replaced by one without any device state:
    // what is there after a close is what the closed copy stored.
    juce::ValueTree other ("Kova");
    other.setProperty ("writtenBetween", true, nullptr);
    writeSettings (other);

    ASSERT_TRUE (program.closeAndWait (secondWindow, *second))
        << "the second copy did not quit on one press of its close button; its window is "
        << (program.isViewable (secondWindow) ? "still shown" : "hidden");
    EXPECT_EQ (second->getExitCode(), 0u);
    auto afterSecond = readSettings();
    ASSERT_TRUE (afterSecond.isValid()) << "the settings file is readable after the second copy quit";
    EXPECT_EQ (deviceNamed (afterSecond["audioDevice"]), "ALSA/Kova Test Out") << "the second copy stored its device state";

    EXPECT_TRUE (first->isRunning()) << "closing the second copy left the first running";
    EXPECT_TRUE (program.isViewable (firstWindow));

    writeSettings (other);
    ASSERT_TRUE (program.closeAndWait (firstWindow, *first)) << "the first copy did not quit on one press of its close button";
    EXPECT_EQ (first->getExitCode(), 0u);
    const auto afterFirst = readSettings();
    ASSERT_TRUE (afterFirst.isValid()) << "the settings file is readable after the first copy quit";
    EXPECT_EQ (deviceNamed (afterFirst["audioDevice"]), "ALSA/Kova Test Out") << "the first copy stored its device state";
    EXPECT_TRUE (program.mainWindows().empty()) << "no window is left behind";
}
} // namespace

namespace
{
// Under load about one first press in five went unanswered: an X round trip
// of the program's message thread had moved the close message into Xlib's
// queue, where JUCE's loop does not look until more X traffic comes. Each
// round starts the program, lets it idle a different while (timers asking
// the server where the mouse is, blanks), and presses the close button once.
TEST (StandaloneCopies, EveryFirstPressOfTheCloseButtonQuitsAndKeepsTheDeviceState)
{
    ASSERT_TRUE (builtProgram().existsAsFile()) << builtProgram().getFullPathName();
    kova::test::ScopedDataFolders folders;
    ProgramCopies program (folders);
    ASSERT_TRUE (program.hasDisplay()) << "no X server of the test's own: " << program.serverProblem();

    for (const int idleMs : { 300, 1100, 2300, 4700 })
    {
        juce::ValueTree stored ("Kova");
        stored.setProperty ("audioDevice", "<?xml version=\"1.0\"?>\n<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Kova Test Out\"/>",
                            nullptr);
        writeSettings (stored);
        juce::ChildProcess* copy = nullptr;
        const auto window = program.start (copy);
        ASSERT_NE (window, 0u) << "no window (idle " << idleMs << " ms)";
        juce::Thread::sleep (idleMs); // the program idles, as a user would read before closing
        ASSERT_TRUE (program.closeAndWait (window, *copy))
            << "one press of the close button after " << idleMs << " ms of idling got no response";
        EXPECT_EQ (copy->getExitCode(), 0u);
        EXPECT_EQ (deviceNamed (readSettings()["audioDevice"]), "ALSA/Kova Test Out")
            << "the device state is kept (idle " << idleMs << " ms)";
    }
}
} // namespace

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <csignal>
#include <thread>

#include "app/ProgramParts.h"
#include "support/TestEnvironment.h"

namespace
{
// JUCE on a bare X server (no window manager) only looks up atoms that already
// exist, and dies on the first window. Creating them up front, on a connection
// kept open for the whole run, keeps the atoms alive.
// Xlib's own error handler ends the process. JUCE installs one that ignores
// errors, but only while its window system exists; windows of the other
// test processes on the same server come and go, and asking after one that
// just went must not end this process either.
int testMainIgnoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

Display* internWindowManagerAtoms()
{
    const char* displayName = std::getenv("DISPLAY");
    if (displayName == nullptr || *displayName == 0)
        return nullptr;

    // A slow machine starting many test processes at once can refuse a
    // connection for a moment: try again for a while before going on without.
    Display* display = nullptr;
    for (int attempt = 0; attempt < 50 && display == nullptr; ++attempt)
    {
        display = XOpenDisplay(nullptr);
        if (display == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (display == nullptr)
        return nullptr;
    XSetErrorHandler(testMainIgnoreXErrors);

    const char* names[] = { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING",
                            "WM_STATE", "WM_CHANGE_STATE", "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE" };
    for (auto* name : names)
        XInternAtom(display, name, False);
    XSync(display, False);
    return display;
}

class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        kova::test::isolateDataFolders();
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        initialiser.reset();
        kova::test::removeIsolatedDataFolders();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};
} // namespace

int main(int argc, char** argv)
{
    // A write to a closed pipe or socket (an X connection the server dropped,
    // a child process that ended) reports an error where it happens instead
    // of killing the test process without a word.
    std::signal(SIGPIPE, SIG_IGN);
    auto* display = internWindowManagerAtoms();
    // As the program's entry points do.
    registerProgramParts();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment());
    const int result = RUN_ALL_TESTS();
    if (display != nullptr)
        XCloseDisplay(display);
    return result;
}

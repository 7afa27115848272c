#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>

#include "XWindowLookup.h"
#include "tests/support/PrivateXServer.h"

#include <X11/extensions/XTest.h>

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// The whole standalone program at rest: the built program runs as a process
// of its own on an X server of the benchmark's own, with fresh data folders,
// its editor open, no audio device and no note. After it has settled, its
// CPU time (every thread, as top counts it) is read over a window of
// wall-clock time. Arguments: the window in seconds, and what is on screen:
// 0 the notice about the missing audio device left open (a second window),
// 1 the notice closed (a user reads it and closes it), 2 the notice closed
// and the filter panel shown in the centre column in place of the browser
// (the user clicks the editor's "Browse presets" button off and moves the
// pointer out of the window).
namespace
{
using kova::bench::editorPainted;
using kova::bench::findWindow;
using kova::test::pressCloseButton;

// User plus system time of a process or thread, in seconds.
double cpuSecondsOf (const std::string& statPath)
{
    std::ifstream file (statPath);
    std::string text ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold blanks, end in ')'.
    const auto close = text.rfind (')');
    if (close == std::string::npos)
        return -1.0;
    std::istringstream fields (text.substr (close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            user = std::stoull (field);
        if (i == 15)
            system = std::stoull (field);
    }
    return (double) (user + system) / (double) sysconf (_SC_CLK_TCK);
}

template <typename Condition>
bool waitFor (Condition&& condition, int limitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (20);
    }
    return true;
}

// A hash of the screen's pixels in a rectangle (root coordinates).
size_t screenHash (Display* display, int x, int y, int width, int height)
{
    auto* image = XGetImage (display, DefaultRootWindow (display), x, y, (unsigned) width, (unsigned) height,
                             AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0;
    size_t hash = 1469598103934665603ull;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            hash = (hash ^ (size_t) XGetPixel (image, column, row)) * 1099511628211ull;
    XDestroyImage (image);
    return hash;
}

// A real click (the server's test extension, as from a mouse) at a point of
// the screen, then the pointer is moved to the screen's corner, out of every
// window, so no tooltip opens and nothing hovers.
void clickAndLeave (Display* display, int x, int y)
{
    const int screen = DefaultScreen (display);
    XTestFakeMotionEvent (display, screen, x, y, CurrentTime);
    XSync (display, False);
    juce::Thread::sleep (100);
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XSync (display, False);
    juce::Thread::sleep (50);
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XSync (display, False);
    juce::Thread::sleep (100);
    XTestFakeMotionEvent (display, screen, DisplayWidth (display, screen) - 2, DisplayHeight (display, screen) - 2,
                          CurrentTime);
    XSync (display, False);
}

// Clicks the synth editor's "Browse presets" panel button off, so the filter
// panel comes into the centre column, and waits until the centre column's
// picture has changed. The button's place: the synth editor lies at (8, 49)
// in the program's window and lays its six panel buttons out from its width
// (1078 at the program's size), the fourth is "Browse presets".
bool showFilterPanel (Display* display, Window window)
{
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, window, &attributes) == 0)
        return false;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child);
    const double editorWidth = 1078.0;
    const int buttons = 6, browse = 3;
    const int buttonX = (int) (0.3 * editorWidth + (0.4 * editorWidth - (27 * buttons - 2)) / 2.0) + 27 * browse;
    const int clickX = x + 8 + buttonX + 12, clickY = y + 49 + 3 + 12;
    // The centre column below the buttons: the browser's results or the filter graph.
    const int areaX = x + 8 + (int) (0.35 * editorWidth), areaY = y + 49 + 120;
    const auto before = screenHash (display, areaX, areaY, 100, 100);
    clickAndLeave (display, clickX, clickY);
    // The panels slide for 300 ms; the picture must change and then settle.
    return waitFor ([&] { return screenHash (display, areaX, areaY, 100, 100) != before; }, 10000);
}

void BM_StandaloneIdleProcess (benchmark::State& state)
{
    const auto program = kova::bench::standaloneProgram();
    const int windowSeconds = (int) state.range (0);
    const int scene = (int) state.range (1);
    const bool closeNotice = scene >= 1;
    kova::test::PrivateXServer server;
    if (! server.isReady() || ! program.existsAsFile())
    {
        state.SkipWithError (! program.existsAsFile() ? "no built standalone program"
                                                      : server.getProblem().toRawUTF8());
        return;
    }
    auto* display = server.getDisplay();
    XSetErrorHandler (kova::bench::ignoreXErrors); // windows come and go while we look

    const juce::TemporaryFile dataRoot;
    dataRoot.getFile().createDirectory();
    const auto user = dataRoot.getFile().getChildFile ("user").getFullPathName().toStdString();
    const auto common = dataRoot.getFile().getChildFile ("common").getFullPathName().toStdString();
    const auto path = program.getFullPathName().toStdString();
    setenv ("KOVA_USER_DATA_ROOT", user.c_str(), 1);
    setenv ("KOVA_COMMON_DATA_ROOT", common.c_str(), 1);
    const std::string previousDisplay = std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "";
    setenv ("DISPLAY", server.getName().toRawUTF8(), 1);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const char* args[] = { path.c_str(), nullptr };
    const bool started = posix_spawn (&pid, path.c_str(), &actions, nullptr, const_cast<char**> (args), environ) == 0;
    posix_spawn_file_actions_destroy (&actions);
    if (previousDisplay.empty())
        unsetenv ("DISPLAY");
    else
        setenv ("DISPLAY", previousDisplay.c_str(), 1);
    unsetenv ("KOVA_USER_DATA_ROOT");
    unsetenv ("KOVA_COMMON_DATA_ROOT");
    if (! started)
    {
        state.SkipWithError ("the program did not start");
        return;
    }

    const auto root = DefaultRootWindow (display);
    Window mainWindow = 0;
    const bool shown = waitFor ([&]
    {
        mainWindow = findWindow (display, root, "Kova");
        return mainWindow != 0 && editorPainted (display, mainWindow) && findWindow (display, root, "No audio device") != 0;
    }, 60000);
    if (shown && closeNotice)
    {
        pressCloseButton (display, findWindow (display, root, "No audio device"));
        waitFor ([&] { return findWindow (display, root, "No audio device") == 0; }, 10000);
    }
    const bool filterShown = shown && scene == 2 && showFilterPanel (display, mainWindow);

    const auto process = "/proc/" + std::to_string (pid) + "/stat";
    const auto messageThread = "/proc/" + std::to_string (pid) + "/task/" + std::to_string (pid) + "/stat";
    double processSeconds = 0.0, messageSeconds = 0.0;
    for (auto _ : state)
    {
        if (! shown)
        {
            state.SkipWithError ("no painted main window and device notice within 60 s");
            break;
        }
        if (scene == 2 && ! filterShown)
        {
            state.SkipWithError ("the filter panel did not come in after a click on \"Browse presets\"");
            break;
        }
        juce::Thread::sleep (5000); // start-up work (wavetables, first paints) ends
        const double process0 = cpuSecondsOf (process), message0 = cpuSecondsOf (messageThread);
        const auto start = std::chrono::steady_clock::now();
        juce::Thread::sleep (windowSeconds * 1000);
        const double process1 = cpuSecondsOf (process), message1 = cpuSecondsOf (messageThread);
        const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (wall);
        processSeconds = (process1 - process0) / wall;
        messageSeconds = (message1 - message0) / wall;
    }
    state.counters["process_cpu_percent"] = 100.0 * processSeconds;
    state.counters["message_thread_cpu_percent"] = 100.0 * messageSeconds;
    double load[3] = {};
    if (getloadavg (load, 3) > 0)
        state.counters["machine_load_1min"] = load[0];

    // The user closes the program; it must go.
    if (mainWindow != 0)
        pressCloseButton (display, mainWindow);
    int status = 0;
    if (! waitFor ([&] { return waitpid (pid, &status, WNOHANG) == pid; }, 20000))
    {
        kill (pid, SIGKILL);
        waitpid (pid, &status, 0);
        state.counters["quit_failed"] = 1;
    }
}
BENCHMARK (BM_StandaloneIdleProcess)
    ->Args ({ 20, 1 })
    ->Args ({ 20, 0 })
    ->Args ({ 20, 2 })
    ->UseManualTime()
    ->Iterations (1)
    ->Unit (benchmark::kSecond);
} // namespace

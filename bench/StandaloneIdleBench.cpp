#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>

#include "XWindowLookup.h"
#include "tests/support/PrivateXServer.h"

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
// wall-clock time. Arguments: the window in seconds, and whether the notice
// about the missing audio device is closed first (a user reads it and closes
// it) or left open (a second window on screen).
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

void BM_StandaloneIdleProcess (benchmark::State& state)
{
    const auto program = kova::bench::standaloneProgram();
    const int windowSeconds = (int) state.range (0);
    const bool closeNotice = state.range (1) != 0;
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
    ->UseManualTime()
    ->Iterations (1)
    ->Unit (benchmark::kSecond);
} // namespace

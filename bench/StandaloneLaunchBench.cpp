#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "XWindowLookup.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace
{
using kova::bench::editorPainted;
using kova::bench::findWindow;

using kova::bench::ignoreXErrors;
using kova::bench::standaloneProgram;

// From starting the program to the first painted main window (the synth's
// editor drawn inside it), under the X server in DISPLAY (xvfb-run). The
// program starts with fresh data folders each time, as on a first start.
void BM_StandaloneLaunchToFirstPaintedWindow (benchmark::State& state)
{
    const auto program = standaloneProgram();
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr || ! program.existsAsFile())
    {
        state.SkipWithError (display == nullptr ? "no X display: run under xvfb-run" : "no built standalone program");
        return;
    }
    XSetErrorHandler (ignoreXErrors); // windows come and go while we look
    // A bare X server lacks the window manager's atoms, which JUCE only looks
    // up: made here, on a connection kept open, they exist for the program.
    for (auto* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_STATE",
                        "WM_CHANGE_STATE", "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE" })
        XInternAtom (display, atom, False);
    XSync (display, False);

    const juce::TemporaryFile dataRoot;
    dataRoot.getFile().createDirectory();
    setenv ("KOVA_USER_DATA_ROOT", dataRoot.getFile().getChildFile ("user").getFullPathName().toRawUTF8(), 1);
    setenv ("KOVA_COMMON_DATA_ROOT", dataRoot.getFile().getChildFile ("common").getFullPathName().toRawUTF8(), 1);

    double worst = 0.0, best = 1.0e9, total = 0.0;
    int launches = 0;
    for (auto _ : state)
    {
        dataRoot.getFile().deleteRecursively();
        dataRoot.getFile().createDirectory();
        juce::ChildProcess child;
        const auto start = std::chrono::steady_clock::now();
        if (! child.start (program.getFullPathName(), 0))
        {
            state.SkipWithError ("the program did not start");
            break;
        }
        bool painted = false;
        while (! painted && child.isRunning()
               && std::chrono::steady_clock::now() - start < std::chrono::seconds (30))
        {
            if (const auto window = findWindow (display, DefaultRootWindow (display), "Kova"))
                painted = editorPainted (display, window);
            if (! painted)
                juce::Thread::sleep (2);
        }
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        child.kill();
        // The killed copy's window may outlive it for a moment: the next
        // launch must not find it and count itself painted at once.
        child.waitForProcessToFinish (10000);
        const auto gone = std::chrono::steady_clock::now();
        while (findWindow (display, DefaultRootWindow (display), "Kova") != 0
               && std::chrono::steady_clock::now() - gone < std::chrono::seconds (10))
            juce::Thread::sleep (5);
        if (! painted)
        {
            state.SkipWithError ("no painted main window within 30 s");
            break;
        }
        state.SetIterationTime (seconds);
        worst = juce::jmax (worst, seconds);
        best = juce::jmin (best, seconds);
        total += seconds;
        ++launches;
    }
    if (launches > 0)
    {
        state.counters["mean_s"] = total / launches;
        state.counters["worst_s"] = worst;
        state.counters["best_s"] = best;
    }
    unsetenv ("KOVA_USER_DATA_ROOT");
    unsetenv ("KOVA_COMMON_DATA_ROOT");
    XCloseDisplay (display);
}
BENCHMARK (BM_StandaloneLaunchToFirstPaintedWindow)->UseManualTime()->Iterations (5)->Unit (benchmark::kMillisecond);
} // namespace

#include <benchmark/benchmark.h>

#include "synth/KovaAP.h"
#include "app/PluginFactory.h"

#include <X11/Xlib.h>

#include <atomic>
#include <ctime>
#include <thread>

namespace juce
{
// JUCE's own blocking wait for the next event, as a host's message loop runs
// it (declared in no header).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// A bare X server (xvfb-run, no window manager) has none of the window
// manager's atoms, which JUCE only looks up; made here, on a connection kept
// open while the editor shows, they exist.
Display* makeWindowManagerAtoms()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return nullptr;
    const char* names[] = { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING",
                            "WM_STATE", "WM_CHANGE_STATE", "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE" };
    for (auto* name : names)
        XInternAtom (display, name, False);
    XSync (display, False);
    return display;
}

// Runs the message loop as a host does, asleep until the next event, for the
// given time. (runDispatchLoopUntil polls and sleeps 1 ms at a time, which
// would add the harness's own thousand wake-ups a second to the measure.)
// Returns the wall time it ran.
double runHostMessageLoop (double seconds)
{
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double> (seconds);
    // A timer of our own ends the wait when nothing else wakes the loop.
    struct Alarm : juce::Timer
    {
        void timerCallback() override {}
    } alarm;
    alarm.startTimer (100);
    while (std::chrono::steady_clock::now() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
    alarm.stopTimer();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

// What an open synth editor costs the message thread while nobody touches it:
// 10 s of the message loop with the editor on screen (run under xvfb-run).
// (0) the synth idle; (1) twelve notes held, played by an audio thread of its
// own at 48 kHz in 512-sample blocks. The counter "messageThreadCpu" is the
// share of one core the message thread used (goal: under 2 %).
void BM_EditorIdle (benchmark::State& state)
{
    constexpr int notesStartBlock = 50;
    auto* atoms = makeWindowManagerAtoms();
    const juce::ScopedJuceInitialiser_GUI gui;
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        state.SkipWithError ("needs a display: run under xvfb-run");
        if (atoms != nullptr)
            XCloseDisplay (atoms);
        return;
    }

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->setPlayConfigDetails (2, 2, 48000.0, 512);
    processor->prepareToPlay (48000.0, 512);

    std::atomic<bool> stop { false };
    std::thread audio;
    if (state.range (0) == 1)
        audio = std::thread ([&]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            // Real time: one block every 10.7 ms.
            auto next = std::chrono::steady_clock::now();
            for (int block = 0; ! stop.load(); ++block)
            {
                // The notes start half a second in: started in the first
                // block, before the synth has its wavetables, they stay
                // silent, and the scope and meters would show nothing.
                if (block == notesStartBlock)
                    for (int v = 0; v < 12; ++v)
                        midi.addEvent (juce::MidiMessage::noteOn (1, 48 + v * 2, (juce::uint8) 100), 0);
                buffer.clear();
                processor->processBlock (buffer, midi);
                midi.clear();
                next += std::chrono::microseconds (10667);
                std::this_thread::sleep_until (next);
            }
        });

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    editor->addToDesktop (0);
    editor->setVisible (true);
    // Settle: first paints, caches, the settings load.
    runHostMessageLoop (1.0);

    double share = 0.0;
    for (auto _ : state)
    {
        const double start = threadCpuSeconds();
        const double seconds = runHostMessageLoop (10.0);
        share = (threadCpuSeconds() - start) / seconds;
    }
    state.counters["messageThreadCpu"] = share;

    stop.store (true);
    if (audio.joinable())
        audio.join();
    editor.reset();
    processor->releaseResources();
    if (atoms != nullptr)
        XCloseDisplay (atoms);
}
BENCHMARK (BM_EditorIdle)->Arg (0)->Arg (1)->Iterations (1)->Unit (benchmark::kSecond);
} // namespace

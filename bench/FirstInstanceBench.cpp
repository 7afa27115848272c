#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

extern char** environ;

namespace
{
// The built program beside this benchmark, or the one KOVA_FIRST_INSTANCE names.
juce::String firstInstanceProgram()
{
    if (const auto* named = std::getenv ("KOVA_FIRST_INSTANCE"))
        return named;
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getSiblingFile ("kova_first_instance").getFullPathName();
}

double seconds (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; }

struct ChildRun
{
    double cpuSeconds = -1.0; // user and system, all its threads; negative when it failed
    juce::StringPairArray steps; // what it printed: "name value" per line
};

// Runs the program once in a child process of its own.
ChildRun runChild (const juce::String& program, const char* argument)
{
    ChildRun run;
    int pipeEnds[2];
    if (pipe (pipeEnds) != 0)
        return run;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose (&actions, pipeEnds[0]);
    std::vector<char*> arguments { const_cast<char*> (program.toRawUTF8()), const_cast<char*> (argument), nullptr };
    pid_t child = 0;
    const int spawned = posix_spawn (&child, program.toRawUTF8(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    close (pipeEnds[1]);
    if (spawned != 0)
    {
        close (pipeEnds[0]);
        return run;
    }

    juce::MemoryOutputStream printed;
    char chunk[512];
    for (ssize_t got; (got = read (pipeEnds[0], chunk, sizeof chunk)) > 0;)
        printed.write (chunk, (size_t) got);
    close (pipeEnds[0]);

    int status = 0;
    rusage usage {};
    if (wait4 (child, &status, 0, &usage) != child || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return run;
    run.cpuSeconds = seconds (usage.ru_utime) + seconds (usage.ru_stime);
    for (const auto& line : juce::StringArray::fromLines (printed.toString()))
        if (line.containsChar (' '))
            run.steps.set (line.upToFirstOccurrenceOf (" ", false, false), line.fromFirstOccurrenceOf (" ", false, false));
    return run;
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

// The first instance of a fresh process, as a host scanning plug-ins or
// opening a session pays for it: the process starts, JUCE starts, the synth
// is made and prepared at 48 kHz / 512 and the process ends. Each iteration
// is one child process; the counters give its CPU seconds (all threads,
// user and system), the median and the largest, and the median of each step.
static void BM_KovaFirstInstance (benchmark::State& state)
{
    const auto program = firstInstanceProgram();
    if (! juce::File (program).existsAsFile())
    {
        state.SkipWithError ("kova_first_instance was not built beside the benchmark");
        return;
    }

    // The process's own CPU seconds after each step, as the child printed them.
    const char* steps[] = { "start_cpu_s", "juce_cpu_s", "created_cpu_s", "prepared_cpu_s" };
    std::vector<double> cpu;
    std::vector<std::vector<double>> stepTimes (std::size (steps));
    for (auto _ : state)
    {
        const auto run = runChild (program, "--prepare-only");
        if (run.cpuSeconds < 0.0)
        {
            state.SkipWithError ("the first-instance program failed");
            return;
        }
        cpu.push_back (run.cpuSeconds);
        for (size_t k = 0; k < std::size (steps); ++k)
            stepTimes[k].push_back (run.steps[steps[k]].getDoubleValue());
    }

    state.counters["child_cpu_s_median"] = median (cpu);
    state.counters["child_cpu_s_max"] = cpu.empty() ? 0.0 : *std::max_element (cpu.begin(), cpu.end());
    // Where it went: before main (loading, static objects), JUCE's start,
    // making the synth, preparing it.
    state.counters["before_main_s"] = median (stepTimes[0]);
    for (size_t k = 1; k < std::size (steps); ++k)
    {
        std::vector<double> differences;
        for (size_t i = 0; i < stepTimes[k].size(); ++i)
            differences.push_back (stepTimes[k][i] - stepTimes[k - 1][i]);
        const char* names[] = { "", "juce_start_s", "create_s", "prepare_s" };
        state.counters[names[k]] = median (differences);
    }
}
BENCHMARK (BM_KovaFirstInstance)->Iterations (9)->Unit (benchmark::kMillisecond)->UseRealTime();

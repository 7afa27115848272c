// How fast the state fuzzer's harness runs, road by road: every file named
// (or every file in a folder named) goes through the same entry as the
// fuzzer's, `runs` times, and the time of each execution is added to the
// road its first byte picks. The processors are made before any timing (one
// empty input), so what is printed is what each input costs once the
// fuzzer runs.
//
//   kova_fuzz_speed [-runs=N] corpus-or-files...
//
// Built twice: kova_fuzz_speed beside the fuzzer, with its instrumentation,
// and kova_road_speed among the benchmarks, without sanitizers or coverage.
//
// Prints, per road: executions, wall time and CPU time of this thread per
// execution, and executions per second by each; then the mean over the roads
// (each road weighted alike, as the fuzzer's first byte picks them alike).

#include "fuzz/StateRoads.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

double wallSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

const char* roadName (int road)
{
    static const char* names[] = { "synth host state", "plain processor host state", "built-in effect host state",
                                   "preset text", "slot tree" };
    return juce::isPositiveAndBelow (road, (int) StateRoads::numRoads) ? names[road] : "?";
}
} // namespace

int main (int argc, char** argv)
{
    int runs = 1;
    juce::Array<juce::File> files;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg.startsWith ("-runs="))
        {
            runs = juce::jmax (1, arg.fromFirstOccurrenceOf ("=", false, false).getIntValue());
            continue;
        }
        const auto path = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
        if (path.isDirectory())
            for (const auto& entry : juce::RangedDirectoryIterator (path, false, "*", juce::File::findFiles))
                files.add (entry.getFile());
        else if (path.existsAsFile())
            files.add (path);
    }
    if (files.isEmpty())
    {
        std::fprintf (stderr, "usage: %s [-runs=N] corpus-or-files...\n", argv[0]);
        return 2;
    }

    LLVMFuzzerTestOneInput (nullptr, 0); // makes and prepares the processors

    struct Total
    {
        int count = 0;
        double wall = 0.0, cpu = 0.0;
    };
    std::array<Total, StateRoads::numRoads> totals {};

    for (const auto& file : files)
    {
        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes) || bytes.getSize() == 0)
            continue;
        const auto road = (int) StateRoads::roadOf (static_cast<std::uint8_t> (bytes[0]));
        for (int r = 0; r < runs; ++r)
        {
            const auto wall = wallSeconds();
            const auto cpu = threadSeconds();
            LLVMFuzzerTestOneInput (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
            auto& total = totals[(size_t) road];
            total.cpu += threadSeconds() - cpu;
            total.wall += wallSeconds() - wall;
            ++total.count;
        }
    }

    double meanWall = 0.0, meanCpu = 0.0;
    int roads = 0;
    for (int road = 0; road < (int) StateRoads::numRoads; ++road)
    {
        const auto& t = totals[(size_t) road];
        if (t.count == 0)
            continue;
        const double wall = t.wall / t.count, cpu = t.cpu / t.count;
        std::printf ("road %d (%s): %d executions, %.3f ms wall (%.0f/s), %.3f ms CPU (%.0f/s)\n",
                     road, roadName (road), t.count, 1000.0 * wall, 1.0 / wall, 1000.0 * cpu, 1.0 / cpu);
        meanWall += wall;
        meanCpu += cpu;
        ++roads;
    }
    if (roads > 0)
        std::printf ("mean over %d roads: %.3f ms wall (%.0f/s), %.3f ms CPU (%.0f/s)\n", roads,
                     1000.0 * meanWall / roads, roads / meanWall, 1000.0 * meanCpu / roads, roads / meanCpu);
    std::fflush (stdout);
    return 0;
}

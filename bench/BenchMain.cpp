/*
 * Runs the registered benchmarks once the program's parts are in place, and returns 1 for unknown
 * arguments.
 */
#include <benchmark/benchmark.h>

#include "app/ProgramParts.h"

int main (int argc, char** argv)
{
    // As the program's entry points do.
    registerProgramParts();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

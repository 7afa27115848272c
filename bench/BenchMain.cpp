#include <benchmark/benchmark.h>

#include "effects/InternalEffectFactory.h"

int main (int argc, char** argv)
{
    // As the program's entry points do: effects chains make built-in effects.
    registerInternalEffects();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

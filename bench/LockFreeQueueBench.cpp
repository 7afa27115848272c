#include <benchmark/benchmark.h>

#include "framework/LockFreeQueue.h"

// A view's queue is written once per block by the audio thread and drained by
// the view; this is the producer's cost for one block.
static void BM_LockFreeQueueWriteRead (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    LockFreeQueue queue;
    queue.resize (4096);
    std::vector<float> block ((size_t) blockSize, 0.5f), sink ((size_t) blockSize);
    for (auto _ : state)
    {
        queue.write (block.data(), blockSize);
        queue.read (sink.data(), blockSize);
        benchmark::DoNotOptimize (sink.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}
BENCHMARK (BM_LockFreeQueueWriteRead)->Arg (64)->Arg (512)->Arg (2048);

#include <benchmark/benchmark.h>

#include "services/PresetSearchEngine.h"

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

namespace
{
// A library of 20,000 presets as a user with many packs has it: names, packs,
// tags, producers, ids and file paths.
juce::ValueTree generatedLibrary (int count)
{
    static const char* words[] { "Glass", "Sub", "Neon", "Velvet", "Broken", "Choir", "Tape", "Midnight", "Analog",
                                 "Crystal", "Dust", "Ember", "Frost", "Hollow", "Iron", "Jade" };
    static const char* kinds[] { "Pad", "Bass", "Lead", "Pluck", "Keys", "Arp", "FX", "Drone" };
    static const char* tags[] { "dark", "bright", "evolving", "warm", "lo-fi", "wide", "mono", "airy" };
    juce::Random random (53);
    juce::ValueTree presets ("Kova");
    for (int i = 0; i < count; ++i)
    {
        juce::ValueTree record ("Preset");
        const auto kind = kinds[random.nextInt (8)];
        record.setProperty ("name", juce::String (words[random.nextInt (16)]) + " " + kind + " " + juce::String (i), nullptr);
        record.setProperty ("pack", "Pack " + juce::String (i / 100), nullptr);
        record.setProperty ("tags", juce::String (kind).toLowerCase() + "," + tags[random.nextInt (8)] + "," + tags[random.nextInt (8)], nullptr);
        record.setProperty ("producer", "Artist " + juce::String (random.nextInt (300)), nullptr);
        record.setProperty ("id", 10000 + i, nullptr);
        record.setProperty ("path", "/home/user/.config/Application Support/Quillon Software/Presets/Kova/Pack "
                                        + juce::String (i / 100) + "/Preset " + juce::String (i) + ".fx", nullptr);
        presets.appendChild (record, nullptr);
    }
    return presets;
}

struct SearchSetup
{
    SearchSetup()
    {
        PresetSearchEngine::Catalogue catalogue;
        // The catalogue is the library's child, as a processor's record is
        // the child of the library's presets: replacing it (as the library's
        // reader does on loading) removes it from there.
        holder.appendChild (library, nullptr);
        catalogue.presets = [holder = holder, this]
        {
            cpuAtPassStart = threadCpuMs();
            faultsAtPassStart = threadPageFaults();
            return holder.getChild (0);
        };
        engine = std::make_unique<PresetSearchEngine> ("Kova", nullptr, nullptr, catalogue);
        engine->prepareQuery();
        // The pass's CPU time on the search thread, from reading the
        // catalogue to the results filed: wall time on a core shared with
        // other programs says less.
        engine->onPassFinished = [this]
        {
            passThreadCpuMs = threadCpuMs() - cpuAtPassStart;
            passPageFaults = threadPageFaults() - faultsAtPassStart;
            finished.signal();
        };
    }

    // From the keystroke (a new search) to the results filed.
    void search (const juce::String& text)
    {
        {
            const juce::ScopedLock sl (SearchResults::getLock());
            engine->query().text = text;
            engine->query().searchOnline = false;
        }
        finished.reset();
        engine->newSearch();
        finished.wait (10000);
    }

    void waitUntilIdle()
    {
        while (engine->isSearching())
            juce::Thread::sleep (1);
    }

    juce::ValueTree library = generatedLibrary (20000), holder { "Presets" };
    std::unique_ptr<PresetSearchEngine> engine;
    static double threadCpuMs()
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
    }

    // Pages the search thread touched first during the pass: what fresh
    // memory costs it beyond the instructions.
    static double threadPageFaults()
    {
        rusage usage {};
        getrusage (RUSAGE_THREAD, &usage);
        return (double) usage.ru_minflt + (double) usage.ru_majflt;
    }

    juce::WaitableEvent finished;
    double cpuAtPassStart = 0.0, passThreadCpuMs = 0.0, faultsAtPassStart = 0.0, passPageFaults = 0.0;
};

void runSearch (benchmark::State& state, const juce::String& text)
{
    SearchSetup setup;
    int found = 0;
    double threadCpu = 0.0, faults = 0.0;
    for (auto _ : state)
    {
        setup.search (text);
        threadCpu += setup.passThreadCpuMs;
        faults += setup.passPageFaults;
        found = SearchResults::countRows (setup.engine->getResultsTree().getChildWithName ("packs").getChild (0));
    }
    state.counters["found"] = found;
    state.counters["passThreadCpuMs"] = benchmark::Counter (threadCpu, benchmark::Counter::kAvgIterations);
    state.counters["passPageFaults"] = benchmark::Counter (faults, benchmark::Counter::kAvgIterations);
}

void BM_PresetSearch_TypedWord (benchmark::State& state)   { runSearch (state, "glass"); }
void BM_PresetSearch_RareText (benchmark::State& state)    { runSearch (state, "ember drone 199"); }
void BM_PresetSearch_EmptyQuery (benchmark::State& state)  { runSearch (state, ""); }

// The pass alone, on the calling thread: what a keystroke costs without the
// hand-over to the search thread. The same pass measured on the search
// thread (passThreadCpuMs above) has taken several times longer here.
// The search thread makes copies of the catalogue's records ready after each
// pass; withReadyCopies does that here too (untimed), else every record
// filed is copied during the pass, as right after the catalogue changed.
void runPassOnly (benchmark::State& state, const juce::String& text, bool withReadyCopies = true)
{
    SearchSetup setup;
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        setup.engine->query().text = text;
    }
    for (auto _ : state)
    {
        // The old results are freed on the search thread after a pass, off
        // the keystroke's road: BM_PresetSearchRelease times that alone.
        state.PauseTiming();
        setup.engine->getResults().clear();
        setup.engine->getResults().releaseRetired();
        if (withReadyCopies)
            setup.engine->restockCopies();
        state.ResumeTiming();
        setup.engine->runLocalPass();
    }
}

void BM_PresetSearchPass_TypedWord (benchmark::State& state)  { runPassOnly (state, "glass"); }
void BM_PresetSearchPass_RareText (benchmark::State& state)   { runPassOnly (state, "ember drone 199"); }
void BM_PresetSearchPass_EmptyQuery (benchmark::State& state) { runPassOnly (state, ""); }
void BM_PresetSearchPass_EmptyQueryCopying (benchmark::State& state) { runPassOnly (state, "", false); }

// What the search thread does between keystrokes after an empty query filed
// every record: copies of all of them made ready again.
void BM_PresetSearchRestock_EmptyQuery (benchmark::State& state)
{
    SearchSetup setup;
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        setup.engine->query().text = {};
    }
    setup.engine->restockCopies();
    for (auto _ : state)
    {
        state.PauseTiming();
        setup.engine->runLocalPass();
        setup.engine->getResults().clear();
        setup.engine->getResults().releaseRetired();
        state.ResumeTiming();
        setup.engine->restockCopies();
    }
}

// A fresh empty query after a typed word, as a user clearing the search
// field: each keystroke comes once the engine is idle again, as it is
// between a user's keystrokes (the old results freed).
void BM_PresetSearch_EmptyQueryAfterTypedWord (benchmark::State& state)
{
    SearchSetup setup;
    int found = 0;
    double threadCpu = 0.0, faults = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        setup.search ("glass");
        setup.waitUntilIdle();
        state.ResumeTiming();
        setup.search ("");
        threadCpu += setup.passThreadCpuMs;
        faults += setup.passPageFaults;
        found = SearchResults::countRows (setup.engine->getResultsTree().getChildWithName ("packs").getChild (0));
        state.PauseTiming();
        setup.waitUntilIdle();
        state.ResumeTiming();
    }
    state.counters["found"] = found;
    state.counters["passThreadCpuMs"] = benchmark::Counter (threadCpu, benchmark::Counter::kAvgIterations);
    state.counters["passPageFaults"] = benchmark::Counter (faults, benchmark::Counter::kAvgIterations);
}

// The first keystroke after the catalogue changed, with no idle time
// between: one preset saved (added), renamed or deleted, or the whole
// catalogue replaced by another of as many records (a rescan or the library
// loaded again). Every keystroke after it finds the catalogue described.
void BM_PresetSearch_TypedWordAfterChange (benchmark::State& state)
{
    enum { saved, renamed, deleted, replaced };
    const auto kind = (int) state.range (0);
    state.SetLabel (juce::StringArray { "saved", "renamed", "deleted", "replaced" }[kind].toStdString());
    SearchSetup setup;
    const auto spare = generatedLibrary (20000);
    juce::Random random (7);
    int found = 0, changes = 0;
    double threadCpu = 0.0, faults = 0.0;
    setup.search ("glass");
    setup.waitUntilIdle();
    for (auto _ : state)
    {
        state.PauseTiming();
        setup.waitUntilIdle();
        const auto position = 1000 + random.nextInt (18000);
        ++changes;
        // The bench lets go of the catalogue it changed before the
        // keystroke, as a library that replaces its catalogue does: a
        // replaced one is then freed by the engine, not by the bench's
        // thread on the timed road.
        if (auto presets = setup.holder.getChild (0); kind == saved)
            presets.appendChild (juce::ValueTree ("Preset")
                                     .setProperty ("name", "Glass Saved " + juce::String (changes), nullptr)
                                     .setProperty ("pack", "User", nullptr)
                                     .setProperty ("id", 90000 + changes, nullptr),
                                 nullptr);
        else if (kind == renamed)
            presets.getChild (position).setProperty ("name", "Glass Renamed " + juce::String (changes), nullptr);
        else if (kind == deleted)
            presets.removeChild (position, nullptr);
        else
        {
            // New records throughout, as a library loaded again has them.
            auto fresh = spare.createCopy();
            setup.holder.removeAllChildren (nullptr);
            setup.holder.appendChild (fresh, nullptr);
        }
        state.ResumeTiming();
        setup.search ("glass");
        // Counted untimed: the search thread may be busy with the changed
        // catalogue's idle work, slice by slice under the results lock.
        state.PauseTiming();
        threadCpu += setup.passThreadCpuMs;
        faults += setup.passPageFaults;
        found = SearchResults::countRows (setup.engine->getResultsTree().getChildWithName ("packs").getChild (0));
        state.ResumeTiming();
    }
    state.counters["found"] = found;
    state.counters["passThreadCpuMs"] = benchmark::Counter (threadCpu, benchmark::Counter::kAvgIterations);
    state.counters["passPageFaults"] = benchmark::Counter (faults, benchmark::Counter::kAvgIterations);
}

// Freeing the results of an empty query (every preset found), which the
// search thread does after the next pass.
void BM_PresetSearchRelease_EmptyQuery (benchmark::State& state)
{
    SearchSetup setup;
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        setup.engine->query().text = {};
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        setup.engine->runLocalPass();
        setup.engine->getResults().clear();
        state.ResumeTiming();
        setup.engine->getResults().releaseRetired();
    }
}

// Memory the engine holds for the widest search, every preset found: the
// results (records, packs and their indexes) and whatever it keeps of
// earlier results, after a word was typed and the field emptied again.
// Counted from a fresh engine, large blocks included (malloc maps those
// apart from its heaps).
void BM_PresetSearch_ResultsMemory (benchmark::State& state)
{
    double bytes = 0.0, stockBytes = 0.0;
    const auto heldBytes = []
    {
        const auto info = mallinfo2();
        return (double) info.uordblks + (double) info.hblkhd;
    };
    for (auto _ : state)
    {
        {
            // The catalogue's copies and descriptions alone, which every
            // search shares.
            SearchSetup setup;
            const auto before = heldBytes();
            setup.engine->restockCopies();
            stockBytes = heldBytes() - before;
        }
        SearchSetup setup;
        const auto before = heldBytes();
        for (const auto* text : { "", "glass", "" })
        {
            setup.search (text);
            setup.waitUntilIdle();
        }
        bytes = heldBytes() - before;
    }
    state.counters["resultsMB"] = bytes / (1024.0 * 1024.0);
    state.counters["stockMB"] = stockBytes / (1024.0 * 1024.0);
}
} // namespace

BENCHMARK (BM_PresetSearch_TypedWord)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_PresetSearch_RareText)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_PresetSearch_EmptyQuery)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_PresetSearch_EmptyQueryAfterTypedWord)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_PresetSearch_TypedWordAfterChange)->Unit (benchmark::kMillisecond)->UseRealTime()->DenseRange (0, 3)->Iterations (40);
BENCHMARK (BM_PresetSearchPass_TypedWord)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PresetSearchPass_RareText)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PresetSearchPass_EmptyQuery)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PresetSearchPass_EmptyQueryCopying)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PresetSearchRestock_EmptyQuery)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PresetSearchRelease_EmptyQuery)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PresetSearch_ResultsMemory)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

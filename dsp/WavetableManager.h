#pragma once

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "dsp/WavetableGrid.h"
#include "dsp/WavetableRequest.h"

// The one owner of every wavetable the program plays. Tables are asked for by
// name ("ALG_" + algorithm number, "FILE_" + file path), rendered on the
// "WavetableRenderThread" and handed out as shared, immutable grids. Until a
// table is finished its name yields the default grid, a single sine frame.
//
// Published grids are never dropped before the store itself dies, so a reader
// that lets go of one (the audio thread included) never frees it.
class WavetableManager : public juce::Thread,
                         public juce::ChangeBroadcaster
{
public:
    // The module-wide store, built on first use and kept until the module
    // unloads (the pointer's deleter does nothing). Every call also makes sure
    // the render thread gets started; the thread runs until the module ends.
    static std::shared_ptr<WavetableManager> getInstance();

    // Public so tests can own a private store whose thread they control.
    WavetableManager();
    ~WavetableManager() override;

    // Posts a message that starts the render thread on the message thread,
    // unless one is on its way; a message a JUCE session dropped when it
    // ended counts as none.
    void triggerRender();
    // What that message does: starts the render thread at background priority
    // unless it already runs. Message thread only.
    void startWhenSafe();
    // Stops the render thread, letting it finish the frame it is on (never
    // killing it). A table it was building goes back to the queue unfinished,
    // and a later start renders it.
    void stopRendering();

    void requestWavetable (const WavetableRequest& request);
    void requestAlgorithmicWavetable (int algorithm);
    // Queues a table read from an audio file and returns the name it will be
    // stored under, the name a holder keeps.
    juce::String requestFileWavetable (const juce::File& file);

    static juce::String algorithmicName (int algorithm);
    static juce::String fileName (const juce::File& file);

    // The grid stored under a name, else the default grid; never empty.
    WavetableGrid::Ptr getWavetable (const juce::String& name) const;
    // The grid stored under a name, or nothing while it is not rendered yet.
    WavetableGrid::Ptr findWavetable (const juce::String& name) const;
    // For a holder that keeps a table name and a cached grid (the synth's main
    // processor, read by its voices once per block): refreshes the cache when
    // the store's grid for that name differs, and returns the cache.
    WavetableGrid::Ptr getCachedWavetable (const juce::String& name, WavetableGrid::Ptr& cache) const;

    WavetableGrid::Ptr getDefaultWavetable() const { return defaultGrid; }

    // For the audio thread: the rendered grid of an algorithmic table, or
    // nothing while it is not rendered yet (or its number is not below
    // numAlgorithmicSlots). Takes no lock and builds no name.
    WavetableGrid::Ptr findAlgorithmicWavetable (int algorithm) const noexcept;
    static constexpr int numAlgorithmicSlots = 64;

    // Why a file table fell back to the sine (empty when it did not), so an
    // editor can tell the user.
    juce::String getLoadError (const juce::String& name) const;

    int getNumQueuedRequests() const;
    // True when nothing is queued or being rendered: every table asked for so
    // far is stored. Lets a caller that must hear the real tables (a render
    // benchmark, a test) wait as a session would, by running the message loop.
    bool isIdle() const;

    // The builders; each fills a grid nobody else sees yet.
    void buildAlgorithmicWavetable (WavetableGrid& grid, int type) const;
    static void buildSingleCycleWavetable (WavetableGrid& grid);
    // Returns an error text when the file could not be used (the grid then
    // holds the one-frame sine), else an empty string.
    juce::String buildWavetableFromFile (WavetableGrid& grid, const juce::String& path) const;

    // One sample of a basic shape at a phase in radians (0 … 2π): 0 sine,
    // 1 falling ramp, 2 rising ramp, 3 triangle, 4 square, 5 noise, else 0.
    static float basicWaveform (float phase, int type);

    static constexpr int fftOrder = 11;
    static constexpr int algorithmicFrames = 65;

    void run() override;

private:
    bool takeNextRequest (WavetableRequest& request);
    void requeue (const WavetableRequest& request);
    // `algorithm` is the algorithmic table's number, or -1 for a file table.
    void publish (const juce::String& name, int algorithm, WavetableGrid::Ptr grid, const juce::String& error);

    mutable juce::ReadWriteLock mapLock;
    juce::CriticalSection queueLock;
    std::map<juce::String, WavetableGrid::Ptr> tables;
    std::vector<WavetableRequest> queue;
    juce::String nameInProgress; // taken off the queue, not yet stored
    WavetableGrid::Ptr defaultGrid;
    std::atomic<bool> renderTriggered { false };
    std::map<juce::String, juce::String> loadErrors;
    std::vector<WavetableGrid::Ptr> retiredGrids; // replaced grids, kept so no reader frees them
    // Each published algorithmic grid has a handle that lives as long as the
    // store; the slots point at the latest one, so a reader copies the grid
    // pointer without a lock and never drops the last reference.
    std::vector<std::unique_ptr<const WavetableGrid::Ptr>> algorithmicHandles;
    std::array<std::atomic<const WavetableGrid::Ptr*>, numAlgorithmicSlots> algorithmicSlots {};

    juce::WeakReference<WavetableManager>::Master masterReference;
    friend class juce::WeakReference<WavetableManager>;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WavetableManager)
};

// Adds each (position, amplitude) impulse as a cubic B-spline spread over the
// samples around its fractional position, last first, and empties the list.
void scatterCubicImpulses (std::vector<std::pair<float, float>>& impulses, float* samples, int numSamples);

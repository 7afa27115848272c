#pragma once

#include <mutex>

class FFTProcessor;

// How a view's own thread reaches an analyser that the rack may delete while
// the view still runs: the analyser detaches the handle first thing in its
// destructor, which waits for a read in progress to end; from then on every
// use finds nothing. Views share the handle, so it outlives whichever side
// goes first.
class AnalyserHandle
{
public:
    explicit AnalyserHandle (FFTProcessor* analyserToShare) : analyser (analyserToShare) {}

    // Runs use (FFTProcessor&) while the analyser is alive; false once it has gone.
    template <typename Use>
    bool use (Use&& useAnalyser)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        if (analyser == nullptr)
            return false;
        useAnalyser (*analyser);
        return true;
    }

    // The analyser's destructor; never the audio thread.
    void detach()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        analyser = nullptr;
    }

private:
    std::mutex mutex;
    FFTProcessor* analyser;
};

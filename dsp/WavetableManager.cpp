/*
 * Renders wavetables on one background thread and hands them out by name or algorithm number. A
 * request is queued unless its name is already stored, queued or being rendered. The thread takes
 * the oldest request, builds level 0, derives the narrower levels from it by Fourier transform,
 * and publishes the finished grid before it sends a change message. Readers get shared pointers
 * through a locked map, or through atomic slots without a lock. Requests wait until the thread
 * runs, which triggerRender arranges through the message loop.
 */
#include "dsp/WavetableManager.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace
{
constexpr double wavetableManagerTwoPi = juce::MathConstants<double>::twoPi;
constexpr double wavetableManagerPi = juce::MathConstants<double>::pi;
constexpr int frameSize = WavetableGrid::defaultSamplesPerFrame;
constexpr int nyquistBin = frameSize / 2;

// Brings a phase into 0 ≤ phase < 2π, so −1 becomes about 5.283. The second loop must come last: a
// tiny negative phase plus 2π can round to 2π itself.
double wavetableManagerWrapPhase (double phase)
{
    while (phase < 0.0)
        phase += wavetableManagerTwoPi;
    while (phase >= wavetableManagerTwoPi)
        phase -= wavetableManagerTwoPi;
    return phase;
}

// One 2048-point real transform with its work buffer; bin k is (work[2k], work[2k + 1]).
struct FrameSpectrum
{
    juce::dsp::FFT fft { WavetableManager::fftOrder };
    std::vector<float> work = std::vector<float> ((size_t) frameSize * 2, 0.0f);

    void forward (const float* frame)
    {
        std::fill (work.begin(), work.end(), 0.0f);
        std::copy (frame, frame + frameSize, work.begin());
        fft.performRealOnlyForwardTransform (work.data());
    }

    // JUCE's inverse already divides by the size, so an untouched spectrum
    // comes back unchanged.
    void inverse (float* frame)
    {
        // Works in place, so the spectrum is gone afterwards and the next result needs a fresh
        // forward call. Only bins 0 to 1024 are read; the mirrored half needs no scaling.
        fft.performRealOnlyInverseTransform (work.data());
        std::copy (work.begin(), work.begin() + frameSize, frame);
    }

    void scaleBin (int bin, float gain)
    {
        work[(size_t) bin * 2] *= gain;
        work[(size_t) bin * 2 + 1] *= gain;
    }
};

// Gain of a fade at a position from 0 to 1: 1 at the start, 0.5 half way, 0 at the end, with no
// corner at either end.
float raisedCosineFade (double position)
{
    return (float) ((1.0 + std::cos (wavetableManagerPi * position)) * 0.5);
}
} // namespace

//==============================================================================
void scatterCubicImpulses (std::vector<std::pair<float, float>>& impulses, float* samples, int numSamples)
{
    auto addAt = [&] (int index, float value)
    {
        if (index >= 0 && index < numSamples)
            samples[index] += value;
    };

    // Empties the list as it goes: buildAlgorithmicWavetable reuses one list for all its frames,
    // and an impulse left behind would be added to the next frame too.
    while (! impulses.empty())
    {
        const auto [position, amplitude] = impulses.back();
        impulses.pop_back();

        const auto i = (int) std::floor (position);
        const auto f = position - (float) i;
        const auto x = f + 1.0f;

        addAt (i - 1, amplitude * (f - 1.0f) * (f - 1.0f) * (f - 1.0f) / 6.0f);
        addAt (i, amplitude * (f * f / 2.0f - f * f * f / 3.0f + f / 2.0f + 1.0f / 6.0f));
        addAt (i + 1, amplitude * (x * x * x / 6.0f - x * x + x + 1.0f / 3.0f));
    }
}

//==============================================================================
std::shared_ptr<WavetableManager> WavetableManager::getInstance()
{
    // JUCE's leak checks count each class in a static made with the class's
    // first object, and report at exit. One transform built before the store
    // makes those counters outlive it: the store's destructor stops the render
    // thread, freeing the transforms it is using, before they are checked.
    static const bool transformCountersFirst = []
    {
        const juce::dsp::FFT transform (fftOrder);
        return transform.getSize() > 0;
    }();
    // Built by the first call. The pointer handed out has an empty deleter because the static owns
    // the store: dropping the last copy destroys nothing, and its use count covers only copies
    // made from this call.
    static WavetableManager instance;
    juce::ignoreUnused (transformCountersFirst);
    std::shared_ptr<WavetableManager> shared (&instance, [] (WavetableManager*) {});
    instance.triggerRender();
    return shared;
}

WavetableManager::WavetableManager()
    : juce::Thread ("WavetableRenderThread")
{
    // The sine is built here, before the thread can run, so getWavetable has a grid to return from
    // the first call on.
    auto grid = std::make_shared<WavetableGrid>();
    buildSingleCycleWavetable (*grid);
    defaultGrid = std::move (grid);
}

WavetableManager::~WavetableManager()
{
    // The thread stops first, since it uses members that are about to go. Clearing the reference
    // then makes a start message still pending find null instead of a destroyed store.
    stopRendering();
    masterReference.clear();
}

void WavetableManager::triggerRender()
{
    // Only the call that flips the flag posts. The flag then stays set while the thread runs, so
    // later calls return here.
    if (renderTriggered.exchange (true))
        return;

    // A message is thrown away undelivered when the JUCE session it was
    // posted to ends first (a host or a test ending one session and starting
    // another in the same process). The store outlives sessions, so the
    // message that is never delivered lets a later call post again: without
    // that no later instance would ever start the thread.
    struct StartMessage
    {
        explicit StartMessage (WavetableManager& m) : manager (&m) {}
        ~StartMessage()
        {
            if (! delivered)
                if (auto* m = manager.get())
                    m->renderTriggered = false;
        }
        juce::WeakReference<WavetableManager> manager;
        bool delivered = false;
    };
    auto message = std::make_shared<StartMessage> (*this);
    const auto posted = juce::MessageManager::callAsync ([message]
    {
        message->delivered = true;
        if (auto* manager = message->manager.get())
            manager->startWhenSafe();
    });

    // Without a message loop yet, let a later call try again.
    if (! posted)
        renderTriggered = false;
}

void WavetableManager::startWhenSafe()
{
    if (! isThreadRunning())
        startThread (juce::Thread::Priority::background);
}

void WavetableManager::stopRendering()
{
    // A frame takes well under a millisecond and every builder checks for the
    // stop between frames, so waiting without a limit ends promptly.
    stopThread (-1);
    renderTriggered = false;
}

//==============================================================================
juce::String WavetableManager::algorithmicName (int algorithm)
{
    return "ALG_" + juce::String (algorithm);
}

juce::String WavetableManager::fileName (const juce::File& file)
{
    return "FILE_" + file.getFullPathName();
}

// Queues a name once, taking the two locks one after the other, never together. A file that failed
// to load counts as stored, because a sine was published under its name, so asking again does not
// retry it.
void WavetableManager::requestWavetable (const WavetableRequest& request)
{
    {
        const juce::ScopedReadLock sl (mapLock);
        if (tables.find (request.name) != tables.end())
            return;
    }

    {
        const juce::ScopedLock sl (queueLock);
        if (request.name == nameInProgress)
            return;
        for (auto& queued : queue)
            if (queued.name == request.name)
                return;
        queue.push_back (request);
    }

    // Wakes the thread from its wait in run. JUCE keeps the signal if the thread is not waiting
    // yet, so a request added just before the wait is still noticed at once.
    notify();
}

void WavetableManager::requestAlgorithmicWavetable (int algorithm)
{
    requestWavetable ({ algorithmicName (algorithm), true, algorithm, {} });
}

juce::String WavetableManager::requestFileWavetable (const juce::File& file)
{
    auto name = fileName (file);
    requestWavetable ({ name, false, 0, file.getFullPathName() });
    return name;
}

WavetableGrid::Ptr WavetableManager::getWavetable (const juce::String& name) const
{
    if (auto grid = findWavetable (name))
        return grid;
    return defaultGrid;
}

WavetableGrid::Ptr WavetableManager::findWavetable (const juce::String& name) const
{
    const juce::ScopedReadLock sl (mapLock);
    const auto found = tables.find (name);
    return found != tables.end() ? found->second : nullptr;
}

WavetableGrid::Ptr WavetableManager::findAlgorithmicWavetable (int algorithm) const noexcept
{
    if (! juce::isPositiveAndBelow (algorithm, numAlgorithmicSlots))
        return nullptr;
    // The acquire pairs with the release in publish, so a non-null slot leads to a finished grid.
    // The handle itself stays in algorithmicHandles after a newer one takes the slot, so it can
    // still be copied here.
    const auto* handle = algorithmicSlots[(size_t) algorithm].load (std::memory_order_acquire);
    return handle != nullptr ? *handle : nullptr;
}

WavetableGrid::Ptr WavetableManager::getCachedWavetable (const juce::String& name, WavetableGrid::Ptr& cache) const
{
    auto current = getWavetable (name);
    if (current != cache)
        cache = std::move (current);
    return cache;
}

juce::String WavetableManager::getLoadError (const juce::String& name) const
{
    const juce::ScopedReadLock sl (mapLock);
    const auto found = loadErrors.find (name);
    return found != loadErrors.end() ? found->second : juce::String();
}

int WavetableManager::getNumQueuedRequests() const
{
    const juce::ScopedLock sl (queueLock);
    return (int) queue.size();
}

bool WavetableManager::isIdle() const
{
    const juce::ScopedLock sl (queueLock);
    // takeNextRequest moves a name from the queue to nameInProgress under this same lock, so the
    // store cannot look idle between the two.
    return queue.empty() && nameInProgress.isEmpty();
}

//==============================================================================
bool WavetableManager::takeNextRequest (WavetableRequest& request)
{
    const juce::ScopedLock sl (queueLock);
    if (queue.empty())
        return false;

    request = queue.front();
    queue.erase (queue.begin());
    nameInProgress = request.name;
    return true;
}

void WavetableManager::requeue (const WavetableRequest& request)
{
    const juce::ScopedLock sl (queueLock);
    queue.insert (queue.begin(), request);
    nameInProgress.clear();
}

void WavetableManager::publish (const juce::String& name, int algorithm, WavetableGrid::Ptr grid, const juce::String& error)
{
    {
        const juce::ScopedWriteLock sl (mapLock);
        // File tables come with algorithm −1 and get no slot. The handle must copy the pointer
        // here, before the map takes it by move below.
        if (juce::isPositiveAndBelow (algorithm, numAlgorithmicSlots))
        {
            algorithmicHandles.push_back (std::make_unique<const WavetableGrid::Ptr> (grid));
            algorithmicSlots[(size_t) algorithm].store (algorithmicHandles.back().get(), std::memory_order_release);
        }

        auto& slot = tables[name];
        // A name is rendered twice when a request checks the map just before the first publish and
        // the queue just after it. The replaced grid is kept, so a reader letting go of it frees
        // no memory.
        if (slot != nullptr)
            retiredGrids.push_back (std::move (slot));
        slot = std::move (grid);

        if (error.isEmpty())
            loadErrors.erase (name);
        else
            loadErrors[name] = error;
    }

    // Cleared only once the map holds the table; the other way round, isIdle could be true and a
    // repeated request accepted while the table could not yet be found.
    const juce::ScopedLock sl (queueLock);
    nameInProgress.clear();
}

void WavetableManager::run()
{
    while (! threadShouldExit())
    {
        WavetableRequest request;
        if (! takeNextRequest (request))
        {
            wait (500);
            continue;
        }

        auto grid = std::make_shared<WavetableGrid>();
        juce::String error;

        if (request.isAlgorithmic)
            buildAlgorithmicWavetable (*grid, request.algorithmIndex);
        else
            error = buildWavetableFromFile (*grid, request.sourcePath);

        // The builders return early on a stop, leaving frames unfilled, and the file builder then
        // returns an empty error as well. The flag therefore has to be tested before the grid is
        // marked ready.
        if (threadShouldExit())
        {
            // Cut short: never publish a half-built table.
            requeue (request);
            return;
        }

        if (error.isNotEmpty())
            juce::Logger::writeToLog ("Wavetable \"" + request.name + "\": " + error);

        grid->ready = true;
        publish (request.name, request.isAlgorithmic ? request.algorithmIndex : -1, std::move (grid), error);
        sendChangeMessage();
    }
}

//==============================================================================
float WavetableManager::basicWaveform (float phase, int type)
{
    constexpr auto fpi = juce::MathConstants<float>::pi;
    constexpr auto ftwoPi = juce::MathConstants<float>::twoPi;

    switch (type)
    {
        case 0: return std::sin (phase);
        case 1: return -basicWaveform (phase, 2);
        // Starts at 0, rises to 1 just below π, drops to −1 there and climbs back to 0; π/2 gives
        // 1.5 − 1 = 0.5.
        case 2: return std::fmod (phase + fpi, ftwoPi) / fpi - 1.0f;
        case 3:
        {
            // e counts the cycle from the trough at −π/2: phase 0 gives e = 0.25 and the value 0,
            // π/2 gives e = 0.5 and the peak 1.
            const auto e = std::fmod (phase + fpi * 0.5f, ftwoPi) / ftwoPi;
            return e < 0.5f ? (2.0f * e - 0.5f) * 2.0f
                            : (1.0f - 2.0f * (e - 0.5f) - 0.5f) * 2.0f;
        }
        case 4: return phase < fpi ? 1.0f : -1.0f;
        case 5: return 2.0f * juce::Random::getSystemRandom().nextFloat() - 1.0f;
        default: return 0.0f;
    }
}

void WavetableManager::buildSingleCycleWavetable (WavetableGrid& grid)
{
    allocateStateTable (grid, frameSize, 1);

    auto* level0 = grid.frame (0, 0);
    for (int i = 0; i < frameSize; ++i)
        level0[i] = (float) std::sin (i * wavetableManagerTwoPi / frameSize);

    // A sine is harmonic 1 alone, which even the last level keeps (1024 >> 10 = 1), so no
    // filtering is needed.
    for (int level = 1; level < WavetableGrid::numLevels; ++level)
        std::copy (level0, level0 + frameSize, grid.frame (level, 0));

    grid.ready = true;
}

void WavetableManager::buildAlgorithmicWavetable (WavetableGrid& grid, int type) const
{
    allocateStateTable (grid, frameSize, algorithmicFrames);

    FrameSpectrum spectrum;
    std::vector<std::pair<float, float>> slopeChanges;
    constexpr int maxCorrections = 16;

    // Shifts the phase by up to one radian: with amount 1, θ = 0 reads phase 1 and θ = π reads π −
    // 1. For amounts within ±1 the phase never runs backwards before wrapping.
    auto warp = [] (double theta, double amount)
    {
        return wavetableManagerWrapPhase (amount != 0.0 ? theta + amount * std::cos (theta) : theta);
    };

    for (int c = 0; c < algorithmicFrames; ++c)
    {
        if (threadShouldExit())
            return;

        // Spreads the frames evenly over the warp: the first gets −1, the last +1. This needs at
        // least two frames.
        const auto amount = 2.0 * c / (algorithmicFrames - 1) - 1.0;
        auto* frame = grid.frame (0, c);
        std::vector<float> stepPositions;
        int corrections = 0;

        for (int j = 0; j < frameSize; ++j)
        {
            const auto phi = warp (j * wavetableManagerTwoPi / frameSize, amount);
            frame[j] = type >= 0 && type <= 5 ? basicWaveform ((float) phi, type) : 0.0f;

            if ((type != 3 && type != 4) || j == 0 || corrections >= maxCorrections)
                continue;

            // The shape's falling edge (square) or the point treated as its slope
            // change (triangle) lies where the warped phase crosses π.
            const auto w = warp ((j - 1) * wavetableManagerTwoPi / frameSize, amount);
            if (w < wavetableManagerPi && phi >= wavetableManagerPi)
            {
                // Straight-line estimate of the crossing between two samples: w = π − 0.001 and
                // phi = π + 0.003 put it a quarter of a sample after j − 1.
                const auto p = (float) ((j - 1) + (wavetableManagerPi - w) / (phi - w));
                ++corrections;
                if (type == 4)
                    stepPositions.push_back (p);
                else
                    slopeChanges.emplace_back (p, -1.0f / 256.0f);
            }
        }

        for (auto p : stepPositions)
        {
            const auto i = (int) std::floor (p);
            const auto f = p - (float) i;
            constexpr auto height = -2.0f;
            if (i >= 0 && i < frameSize)
                frame[i] += height * f * f / 2.0f;
            if (i + 1 >= 0 && i + 1 < frameSize)
                frame[i + 1] += height * (f - f * f / 2.0f - 0.5f);
        }

        scatterCubicImpulses (slopeChanges, frame, frameSize);

        // No DC, nothing at Nyquist, and the top octave faded out.
        spectrum.forward (frame);
        spectrum.scaleBin (0, 0.0f);
        spectrum.scaleBin (nyquistBin, 0.0f);
        // Bin 512 keeps its full level, bin 768 is halved and bin 1023 is almost gone.
        for (int k = nyquistBin / 2; k < nyquistBin; ++k)
            spectrum.scaleBin (k, raisedCosineFade ((k - nyquistBin / 2) / (double) (nyquistBin / 2)));
        spectrum.inverse (frame);
    }

    for (int level = 1; level < WavetableGrid::numLevels; ++level)
    {
        if (threadShouldExit())
            return;

        const int keep = WavetableGrid::levelCutoff (level);
        const int fade = WavetableGrid::fadeWidth (level);

        for (int c = 0; c < algorithmicFrames; ++c)
        {
            if (threadShouldExit())
                return;

            // Each level starts from level 0, not from the one before, so fades do not pile up.
            // Level 1 keeps bins to 512, fades 513 to 575 and clears the rest; the last level
            // keeps bin 1 and gives bins 2, 3 and 4 gains of about 0.85, 0.5 and 0.15.
            spectrum.forward (grid.frame (0, c));
            for (int m = keep + 1; m < keep + fade && m < nyquistBin; ++m)
                spectrum.scaleBin (m, raisedCosineFade ((m - keep) / (double) fade));
            for (int m = keep + fade; m <= nyquistBin; ++m)
                spectrum.scaleBin (m, 0.0f);
            spectrum.inverse (grid.frame (level, c));
        }
    }
}

juce::String WavetableManager::buildWavetableFromFile (WavetableGrid& grid, const juce::String& path) const
{
    // Fills the grid with a sine before handing back the error, so a failed load still publishes a
    // playable table.
    auto fallBack = [&grid] (const juce::String& error)
    {
        buildSingleCycleWavetable (grid);
        return error;
    };

    if (! juce::File::isAbsolutePath (path))
        return fallBack ("\"" + path + "\" is not a full file path.");

    const juce::File file (path);
    if (! file.existsAsFile())
        return fallBack ("The file \"" + path + "\" does not exist.");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return fallBack ("\"" + file.getFileName() + "\" is not an audio file that can be read.");

    if (reader->lengthInSamples <= 0 || reader->numChannels == 0)
        return fallBack ("\"" + file.getFileName() + "\" holds no audio.");

    // Only whole frames up to the frame limit are used, so a huge file is
    // never read (or held) beyond that.
    const auto maxSamples = (juce::int64) WavetableGrid::maxFrames * frameSize;
    const auto numSamples = (int) juce::jmin (reader->lengthInSamples, maxSamples);
    // Rounds down: 5000 samples give 2 frames and the last 904 are left out.
    const int frames = numSamples / frameSize;

    if (frames == 0)
        return fallBack ("\"" + file.getFileName() + "\" is shorter than one wavetable frame ("
                         + juce::String (frameSize) + " samples).");

    juce::AudioBuffer<float> audio (1, frames * frameSize);
    // The two flags ask for the reader's left channel alone, so a stereo file is not mixed down.
    if (! reader->read (&audio, 0, frames * frameSize, 0, true, false))
        return fallBack ("\"" + file.getFileName() + "\" could not be decoded.");

    allocateStateTable (grid, frameSize, frames);
    for (int f = 0; f < frames; ++f)
        std::copy_n (audio.getReadPointer (0, f * frameSize), frameSize, grid.frame (0, f));

    FrameSpectrum spectrum;
    for (int level = 1; level < WavetableGrid::numLevels; ++level)
    {
        // Unlike the algorithmic tables, these levels end sharply at the cutoff: level 1 keeps
        // bins to 512 and clears 513 to 1024.
        const int cutoff = juce::jmax (WavetableGrid::levelCutoff (level), 1);

        for (int f = 0; f < frames; ++f)
        {
            // Stopping mid-file would publish half a table, but unloading must
            // not wait for it either: the store is going away with the table.
            if (threadShouldExit())
                return {};

            spectrum.forward (grid.frame (0, f));
            spectrum.scaleBin (0, 0.0f);
            for (int m = cutoff + 1; m <= nyquistBin; ++m)
                spectrum.scaleBin (m, 0.0f);
            spectrum.inverse (grid.frame (level, f));
        }
    }

    return {};
}

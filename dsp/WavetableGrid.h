#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// One wavetable with all its band-limit levels. Built once by the wavetable
// store, then published and never written again, so any thread may read a
// published grid without a lock; shared ownership keeps it alive for readers.
//
// Layout is level-major: level, then frame, then sample.
struct WavetableGrid
{
    using Ptr = std::shared_ptr<const WavetableGrid>;

    static constexpr int numLevels = 11;
    static constexpr int defaultSamplesPerFrame = 2048;
    static constexpr int maxFrames = 256;

    // Level k keeps the harmonics up to fullBandHarmonics >> k untouched; the
    // algorithmic tables fade the next fadeWidth (k) harmonics out above that.
    static constexpr int fullBandHarmonics = defaultSamplesPerFrame / 2;
    static constexpr int levelCutoff (int level) { return fullBandHarmonics >> level; }
    static constexpr int fadeWidth (int level)
    {
        const int half = levelCutoff (level) / 2;
        return half < 4 ? 4 : (half > 64 ? 64 : half);
    }
    // The highest harmonic a level of any table the store builds may hold.
    // Level 0 fades its whole top octave; from half way up it is at −6 dB
    // and falling, which is what counts as its top.
    static constexpr int highestHarmonic (int level)
    {
        return level == 0 ? fullBandHarmonics * 3 / 4 : levelCutoff (level) + fadeWidth (level) - 1;
    }

    // Tells grid objects apart for the life of the process, even one made
    // where a freed one stood: a copy gets a number of its own.
    struct Serial
    {
        Serial() noexcept : value (next()) {}
        Serial (const Serial&) noexcept : value (next()) {}
        Serial& operator= (const Serial&) noexcept { value = next(); return *this; }
        static std::uint64_t next() noexcept
        {
            static std::atomic<std::uint64_t> counter { 0 };
            return counter.fetch_add (1, std::memory_order_relaxed) + 1;
        }
        std::uint64_t value;
    };

    std::vector<float> data;
    Serial serial;
    int samplesPerFrame = defaultSamplesPerFrame;
    int numFrames = maxFrames;
    bool ready = false;

    // The first sample of one frame at one level; the caller keeps both in range.
    const float* frame (int level, int frameIndex) const noexcept
    {
        return data.data() + ((size_t) level * (size_t) numFrames + (size_t) frameIndex) * (size_t) samplesPerFrame;
    }

    float* frame (int level, int frameIndex) noexcept
    {
        return data.data() + ((size_t) level * (size_t) numFrames + (size_t) frameIndex) * (size_t) samplesPerFrame;
    }

    // True when the data really holds every level of every frame; a grid that
    // is not ready, or whose sizes disagree with its data, must not be read.
    bool isPlayable() const noexcept
    {
        return ready && samplesPerFrame > 0 && numFrames > 0
            && data.size() == (size_t) numLevels * (size_t) numFrames * (size_t) samplesPerFrame;
    }
};

// Gives the grid a zeroed block for every level of `frames` frames of
// `samplesPerFrame` samples (no data when either is 0).
void allocateStateTable (WavetableGrid& grid, int samplesPerFrame, int frames);

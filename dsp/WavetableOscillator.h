#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

#include "dsp/LevelFrameStore.h"
#include "dsp/WavetableGrid.h"
#include "dsp/WavetableRenderParams.h"

// Cubic (Catmull-Rom) interpolation between b and c at fraction x, with a and d
// the outer neighbours.
inline float interpolateCatmullRom (float a, float b, float c, float d, float x) noexcept
{
    return b + x * (c - a) * 0.5f
         + x * x * (a - 2.5f * b + 2.0f * c - d * 0.5f)
         + x * x * x * (1.5f * b - a * 0.5f - 1.5f * c + d * 0.5f);
}

// The unison wavetable player of one synth voice: reads a grid at a frame
// position, picks the band-limit level from the pitch and adds up to nine
// detuned, panned copies into the voice's buffer. Render allocates nothing,
// locks nothing and touches no file.
class WavetableOscillator
{
public:
    WavetableOscillator();

    // The grid to play from the next render on.
    void setWavetable (WavetableGrid::Ptr grid);
    const WavetableGrid::Ptr& getWavetable() const noexcept { return wavetable; }

    // Adds the unison copies into the first one or two channels of the output;
    // never clears it. A missing or unfinished grid renders nothing. With a
    // store the coefficients are read from (and built into) it rather than
    // the oscillator's own frames; the samples are the same.
    void render (juce::AudioBuffer<float>& output, WavetableRenderParams& params,
                 LevelFrameStore* store = nullptr) noexcept;

    // The band-limit level (0 … 10, fractional) to play at a phase increment
    // in table samples per output sample: the lowest blend of two levels whose
    // harmonics all stay below the output's Nyquist frequency. Level 0 plays
    // at one table sample per output sample, level 10 from about 205 on.
    static float levelForIncrement (double increment) noexcept;

    static constexpr int maxSamplesPerFrame = 4096;

private:
    // The grid at one frame position and one level coordinate, kept as the
    // cubic's four coefficients per table sample. Unison copies play at
    // slightly different levels; since both the blends and the cubic are
    // linear in the samples, copies share the frames of whole levels and
    // blend the coefficients of their two, instead of each needing a frame
    // of its own. A lone copy has its frame blended at its own level.
    // Which frames the oscillator holds is decided by its own frames'
    // coordinates alone, with or without a store: a store only keeps the
    // coefficients of exactly those coordinates, so the samples never depend
    // on what other oscillators played.
    struct LevelFrame
    {
        alignas (16) std::array<float, 4 * maxSamplesPerFrame> coefficients;
        double levelCoordinate = -1.0;
        double frameCoordinate = -1.0;
        std::uint64_t lastUse = 0;
        // Whether the coefficients above were built for these coordinates
        // (not so while a store keeps them).
        bool built = false;
    };

    struct Coefficients
    {
        const float* values;
        const LevelFrame* frame;
    };

    // Enough for the levels that any realistic unison spread touches at once.
    static constexpr int numLevelFrames = 4;

    // The coefficients at the two coordinates, rebuilt only when no frame
    // within a millionth of both is held; never evicts the frame `keep`
    // (nor, in the store, the coefficients it was given).
    Coefficients levelFrame (const WavetableGrid& grid, double frameCoordinate, double levelCoordinate,
                             const Coefficients* keep, LevelFrameStore* store) noexcept;

    WavetableGrid::Ptr wavetable;
    std::array<LevelFrame, numLevelFrames> levelFrames;
    // One level's frame blend while its coefficients are built, with room for
    // a wrapped sample before and two after.
    std::array<float, maxSamplesPerFrame + 3> blendedFrame;
    std::uint64_t useClock = 0;
    // Each copy's last increment and the level it gave: a held note asks for
    // the same one block after block.
    std::array<double, WavetableRenderParams::maxUnisonVoices> levelIncrements;
    std::array<float, WavetableRenderParams::maxUnisonVoices> levelsForIncrements {};
};

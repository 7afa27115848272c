#include "dsp/WavetableOscillator.h"

#include <cmath>

namespace
{
constexpr double fixedPointOne = 4294967296.0; // 2^32

// Exact at both ends, and a value interpolated with itself stays unchanged.
inline float lerp (float a, float b, float t) noexcept
{
    return t >= 1.0f ? b : a + t * (b - a);
}
// log2 of the increment at which each whole level is played. Whole level n is
// reached where level n − 1's highest harmonic lands on Nyquist; in between
// the level rises log-linearly, so level n − 1 is only mixed in while it still
// fits and nothing folds back. Built at load time: the audio thread only reads it.
const std::array<double, WavetableGrid::numLevels> levelKnots = []
{
    std::array<double, WavetableGrid::numLevels> knots {};
    for (int n = 1; n < WavetableGrid::numLevels; ++n)
        knots[(size_t) n] = std::log2 ((double) WavetableGrid::fullBandHarmonics / WavetableGrid::highestHarmonic (n - 1));
    return knots;
}();
} // namespace

WavetableOscillator::WavetableOscillator() = default;

void WavetableOscillator::setWavetable (WavetableGrid::Ptr grid)
{
    if (grid == wavetable)
        return;

    wavetable = std::move (grid);
    // The cached frame belongs to the old grid.
    cachedFrameCoordinate = -1.0;
    cachedLevelCoordinate = -1.0;
}

float WavetableOscillator::levelForIncrement (double increment) noexcept
{
    if (! (increment > 1.0))
        return 0.0f;

    const auto octave = std::log2 (increment);
    for (size_t n = 1; n < levelKnots.size(); ++n)
        if (octave < levelKnots[n])
            return (float) ((double) (n - 1) + (octave - levelKnots[n - 1]) / (levelKnots[n] - levelKnots[n - 1]));

    return (float) (WavetableGrid::numLevels - 1);
}

void WavetableOscillator::updateInterpolatedFrame (const WavetableGrid& grid, float framePosition, float level) noexcept
{
    const auto position = std::isfinite (framePosition) ? juce::jlimit (0.0f, 1.0f, framePosition) : 0.0f;
    const auto frameCoordinate = (double) (grid.numFrames - 1) * position;
    const auto levelCoordinate = (double) juce::jmax (level, 0.0f);

    if (std::abs (frameCoordinate - cachedFrameCoordinate) < 1.0e-6
        && std::abs (levelCoordinate - cachedLevelCoordinate) < 1.0e-6)
        return;

    const auto lastLevel = WavetableGrid::numLevels - 1;
    const auto fi = (int) frameCoordinate;
    const auto ff = (float) (frameCoordinate - fi);
    const auto fn = juce::jmin (fi + 1, grid.numFrames - 1);
    const auto l0 = juce::jmin ((int) levelCoordinate, lastLevel);
    const auto l1 = juce::jmin ((int) levelCoordinate + 1, lastLevel);
    const auto lf = (float) (levelCoordinate - l0);

    const auto* a0 = grid.frame (l0, fi);
    const auto* a1 = grid.frame (l1, fi);
    const auto* b0 = grid.frame (l0, fn);
    const auto* b1 = grid.frame (l1, fn);

    for (int s = 0; s < grid.samplesPerFrame; ++s)
        interpolatedFrame[(size_t) s] = lerp (lerp (a0[s], a1[s], lf), lerp (b0[s], b1[s], lf), ff);

    cachedFrameCoordinate = frameCoordinate;
    cachedLevelCoordinate = levelCoordinate;
}

void WavetableOscillator::render (juce::AudioBuffer<float>& output, WavetableRenderParams& params) noexcept
{
    const auto* grid = wavetable.get();
    if (grid == nullptr || ! grid->isPlayable() || output.getNumChannels() == 0 || params.voiceStates == nullptr)
        return;

    const int samplesPerFrame = grid->samplesPerFrame;
    // Positions wrap with a mask, and the interpolated frame has a fixed size.
    if (! juce::isPowerOfTwo (samplesPerFrame) || samplesPerFrame > maxSamplesPerFrame)
        return;

    const auto mask = (std::uint32_t) (samplesPerFrame - 1);
    const int numSamples = output.getNumSamples();
    auto* left = output.getWritePointer (0);
    auto* right = output.getNumChannels() > 1 ? output.getWritePointer (1) : nullptr;

    const int numVoices = juce::jlimit (1, WavetableRenderParams::maxUnisonVoices, params.numVoices);
    const auto overallGain = 0.5f / std::sqrt ((float) numVoices);
    const auto masterPhase = std::isfinite (params.masterPhase) ? params.masterPhase : 0.0;
    const auto* frame = interpolatedFrame.data();

    for (int v = 0; v < numVoices; ++v)
    {
        const auto& voice = params.voiceParams[(size_t) v];
        auto& state = params.voiceStates[v];

        auto increment = (double) voice.pitchRatio * params.phaseIncrement;
        increment = std::isfinite (increment) ? juce::jlimit (0.0, (double) samplesPerFrame, increment) : 0.0;

        if (state.phase == UnisonVoiceState::notStarted || masterPhase == 0.0)
        {
            auto start = std::fmod ((double) voice.pitchRatio * masterPhase, (double) samplesPerFrame);
            if (! std::isfinite (start))
                start = 0.0;
            else if (start < 0.0)
                start += samplesPerFrame;
            state.phase = (std::uint64_t) (start * fixedPointOne);
        }

        updateInterpolatedFrame (*grid, params.framePosition, levelForIncrement (increment));

        const auto step = (std::uint64_t) (increment * fixedPointOne);
        const auto gain = voice.gain * overallGain;
        const auto leftGain = right != nullptr ? gain * (1.0f - voice.pan) * 0.5f : gain;
        const auto rightGain = gain * (1.0f + voice.pan) * 0.5f;
        auto phase = state.phase;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto index = (std::uint32_t) (phase >> 32) & mask;
            const auto fraction = (float) ((double) (std::uint32_t) phase / fixedPointOne);
            const auto value = interpolateCatmullRom (frame[(index - 1) & mask], frame[index],
                                                      frame[(index + 1) & mask], frame[(index + 2) & mask], fraction);
            left[i] += value * leftGain;
            if (right != nullptr)
                right[i] += value * rightGain;
            phase += step;
        }

        state.phase = phase;
    }
}

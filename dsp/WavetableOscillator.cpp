#include "dsp/WavetableOscillator.h"

#include <cmath>

namespace
{
constexpr double fixedPointOne = 4294967296.0; // 2^32
// Scaling a whole number by a power of two rounds exactly as dividing its
// double does, so the fraction is the same as low bits / 2^32.
constexpr float fractionScale = 1.0f / 4294967296.0f;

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

// Adds one unison copy, read from cubic coefficients (four per table sample)
// and, when blending, mixed towards a second level's; returns the phase after
// the block.
template <bool blend, bool stereo>
std::uint64_t addCopy (const float* lower, const float* upper, float mix, std::uint64_t phase, std::uint64_t step,
                       std::uint32_t mask, float* left, float* right, float leftGain, float rightGain,
                       int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto offset = ((std::uint32_t) (phase >> 32) & mask) * 4u;
        const auto x = (float) (std::uint32_t) phase * fractionScale;
        const auto* k = lower + offset;
        auto c0 = k[0], c1 = k[1], c2 = k[2], c3 = k[3];
        if constexpr (blend)
        {
            const auto* u = upper + offset;
            c0 += mix * (u[0] - c0);
            c1 += mix * (u[1] - c1);
            c2 += mix * (u[2] - c2);
            c3 += mix * (u[3] - c3);
        }
        const auto value = c0 + x * (c1 + x * (c2 + x * c3));
        left[i] += value * leftGain;
        if constexpr (stereo)
            right[i] += value * rightGain;
        phase += step;
    }
    return phase;
}
} // namespace

WavetableOscillator::WavetableOscillator() = default;

void WavetableOscillator::setWavetable (WavetableGrid::Ptr grid)
{
    if (grid == wavetable)
        return;

    wavetable = std::move (grid);
    // The cached frames belong to the old grid.
    for (auto& frame : levelFrames)
        frame.level = -1;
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

const float* WavetableOscillator::levelFrame (const WavetableGrid& grid, double frameCoordinate, int level,
                                             const float* keep) noexcept
{
    ++useClock;
    LevelFrame* target = nullptr;
    for (auto& frame : levelFrames)
    {
        if (frame.level == level && std::abs (frame.frameCoordinate - frameCoordinate) < 1.0e-6)
        {
            frame.lastUse = useClock;
            return frame.coefficients.data();
        }
        if (frame.coefficients.data() != keep && (target == nullptr || frame.lastUse < target->lastUse))
            target = &frame;
    }

    const int size = grid.samplesPerFrame;
    const auto mask = size - 1;
    const auto fi = (int) frameCoordinate;
    const auto ff = (float) (frameCoordinate - fi);
    const auto fn = juce::jmin (fi + 1, grid.numFrames - 1);
    const auto* a = grid.frame (level, fi);
    const auto* b = grid.frame (level, fn);
    auto* k = target->coefficients.data();

    for (int s = 0; s < size; ++s)
        k[4 * s] = lerp (a[s], b[s], ff);

    // The Catmull-Rom cubic of each segment, in powers of the fraction.
    for (int s = 0; s < size; ++s)
    {
        const auto p0 = k[4 * ((s - 1) & mask)], p1 = k[4 * s], p2 = k[4 * ((s + 1) & mask)], p3 = k[4 * ((s + 2) & mask)];
        k[4 * s + 1] = 0.5f * (p2 - p0);
        k[4 * s + 2] = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
        k[4 * s + 3] = 1.5f * (p1 - p2) + 0.5f * (p3 - p0);
    }

    target->level = level;
    target->frameCoordinate = frameCoordinate;
    target->lastUse = useClock;
    return k;
}

void WavetableOscillator::render (juce::AudioBuffer<float>& output, WavetableRenderParams& params) noexcept
{
    const auto* grid = wavetable.get();
    if (grid == nullptr || ! grid->isPlayable() || output.getNumChannels() == 0 || params.voiceStates == nullptr)
        return;

    const int samplesPerFrame = grid->samplesPerFrame;
    // Positions wrap with a mask, and the level frames have a fixed size.
    if (! juce::isPowerOfTwo (samplesPerFrame) || samplesPerFrame > maxSamplesPerFrame)
        return;

    const auto mask = (std::uint32_t) (samplesPerFrame - 1);
    const int numSamples = output.getNumSamples();
    auto* left = output.getWritePointer (0);
    auto* right = output.getNumChannels() > 1 ? output.getWritePointer (1) : nullptr;

    const int numVoices = juce::jlimit (1, WavetableRenderParams::maxUnisonVoices, params.numVoices);
    const auto overallGain = 0.5f / std::sqrt ((float) numVoices);
    const auto masterPhase = std::isfinite (params.masterPhase) ? params.masterPhase : 0.0;
    const auto position = std::isfinite (params.framePosition) ? juce::jlimit (0.0f, 1.0f, params.framePosition) : 0.0f;
    const auto frameCoordinate = (double) (grid->numFrames - 1) * position;
    const auto lastLevel = WavetableGrid::numLevels - 1;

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

        const auto levelCoordinate = (double) juce::jmax (levelForIncrement (increment), 0.0f);
        const auto l0 = juce::jmin ((int) levelCoordinate, lastLevel);
        const auto l1 = juce::jmin ((int) levelCoordinate + 1, lastLevel);
        const auto mix = (float) (levelCoordinate - l0);
        const auto* lower = levelFrame (*grid, frameCoordinate, l0, nullptr);
        const auto* upper = l1 != l0 && mix > 0.0f ? levelFrame (*grid, frameCoordinate, l1, lower) : nullptr;

        const auto step = (std::uint64_t) (increment * fixedPointOne);
        const auto gain = voice.gain * overallGain;
        const auto leftGain = right != nullptr ? gain * (1.0f - voice.pan) * 0.5f : gain;
        const auto rightGain = gain * (1.0f + voice.pan) * 0.5f;

        if (upper != nullptr)
            state.phase = right != nullptr
                ? addCopy<true, true> (lower, upper, mix, state.phase, step, mask, left, right, leftGain, rightGain, numSamples)
                : addCopy<true, false> (lower, upper, mix, state.phase, step, mask, left, right, leftGain, rightGain, numSamples);
        else
            state.phase = right != nullptr
                ? addCopy<false, true> (lower, nullptr, 0.0f, state.phase, step, mask, left, right, leftGain, rightGain, numSamples)
                : addCopy<false, false> (lower, nullptr, 0.0f, state.phase, step, mask, left, right, leftGain, rightGain, numSamples);
    }
}

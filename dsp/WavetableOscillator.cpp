#include "dsp/WavetableOscillator.h"

#include <cmath>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
constexpr double fixedPointOne = 4294967296.0; // 2^32
// Scaling a whole number by a power of two rounds exactly as dividing its
// double does, so the fraction is the same as low bits / 2^32.
constexpr float fractionScale = 1.0f / 4294967296.0f;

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
// the block. Four samples at a time where SSE is there, with the same
// arithmetic per sample as the plain loop that finishes the block.
template <bool blend, bool stereo>
std::uint64_t addCopy (const float* lower, const float* upper, float mix, std::uint64_t phase, std::uint64_t step,
                       std::uint32_t mask, float* left, float* right, float leftGain, float rightGain,
                       int numSamples) noexcept
{
    int i = 0;
   #if defined (__SSE2__)
    const auto mixes = _mm_set1_ps (mix), scale = _mm_set1_ps (fractionScale);
    const auto leftGains = _mm_set1_ps (leftGain), rightGains = _mm_set1_ps (rightGain);
    for (; i + 4 <= numSamples; i += 4)
    {
        float fractions[4];
        auto coefficientsAt = [&] (int j)
        {
            fractions[j] = (float) (std::uint32_t) phase;
            const auto offset = ((std::uint32_t) (phase >> 32) & mask) * 4u;
            phase += step;
            const auto k = _mm_load_ps (lower + offset);
            if constexpr (blend)
                return _mm_add_ps (k, _mm_mul_ps (mixes, _mm_sub_ps (_mm_load_ps (upper + offset), k)));
            else
                return k;
        };
        auto c0 = coefficientsAt (0), c1 = coefficientsAt (1), c2 = coefficientsAt (2), c3 = coefficientsAt (3);
        _MM_TRANSPOSE4_PS (c0, c1, c2, c3);

        // Gathered in registers: a vector load of four scalar stores would
        // wait for each of them to reach the cache.
        const auto x = _mm_mul_ps (_mm_set_ps (fractions[3], fractions[2], fractions[1], fractions[0]), scale);
        const auto value = _mm_add_ps (c0, _mm_mul_ps (x, _mm_add_ps (c1, _mm_mul_ps (x, _mm_add_ps (c2, _mm_mul_ps (x, c3))))));
        _mm_storeu_ps (left + i, _mm_add_ps (_mm_loadu_ps (left + i), _mm_mul_ps (value, leftGains)));
        if constexpr (stereo)
            _mm_storeu_ps (right + i, _mm_add_ps (_mm_loadu_ps (right + i), _mm_mul_ps (value, rightGains)));
    }
   #endif

    for (; i < numSamples; ++i)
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

WavetableOscillator::WavetableOscillator()
{
    levelIncrements.fill (-1.0); // no increment is negative: nothing cached yet
}

void WavetableOscillator::setWavetable (WavetableGrid::Ptr grid)
{
    if (grid == wavetable)
        return;

    wavetable = std::move (grid);
    // The cached frames belong to the old grid.
    for (auto& frame : levelFrames)
        frame.levelCoordinate = -1.0;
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

WavetableOscillator::Coefficients WavetableOscillator::levelFrame (const WavetableGrid& grid, double frameCoordinate,
                                                                  double levelCoordinate, const Coefficients* keep,
                                                                  LevelFrameStore* store) noexcept
{
    ++useClock;
    LevelFrame* held = nullptr;
    LevelFrame* target = nullptr;
    for (auto& frame : levelFrames)
    {
        if (std::abs (frame.levelCoordinate - levelCoordinate) < 1.0e-6
            && std::abs (frame.frameCoordinate - frameCoordinate) < 1.0e-6)
        {
            held = &frame;
            break;
        }
        if ((keep == nullptr || &frame != keep->frame) && (target == nullptr || frame.lastUse < target->lastUse))
            target = &frame;
    }

    auto* frame = held != nullptr ? held : target;
    frame->lastUse = useClock;
    if (held == nullptr)
    {
        frame->levelCoordinate = levelCoordinate;
        frame->frameCoordinate = frameCoordinate;
        frame->built = false;
    }

    if (store != nullptr)
        if (const auto* values = store->obtain (grid, frame->frameCoordinate, frame->levelCoordinate,
                                                keep != nullptr ? keep->values : nullptr))
            return { values, frame };

    if (! frame->built)
    {
        LevelFrameStore::build (grid, frame->frameCoordinate, frame->levelCoordinate, frame->coefficients.data(),
                                blendedFrame.data());
        frame->built = true;
    }
    return { frame->coefficients.data(), frame };
}

void WavetableOscillator::render (juce::AudioBuffer<float>& output, WavetableRenderParams& params,
                                  LevelFrameStore* store) noexcept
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

    // The frames the copy before played, with the levels it asked them for.
    const float* lower = nullptr;
    const float* upper = nullptr;
    double heldLowerLevel = -1.0;
    bool heldBlend = false;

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

        if (increment != levelIncrements[(size_t) v])
        {
            levelIncrements[(size_t) v] = increment;
            levelsForIncrements[(size_t) v] = levelForIncrement (increment);
        }
        const auto levelCoordinate = (double) juce::jmax (levelsForIncrements[(size_t) v], 0.0f);
        const auto l0 = juce::jmin ((int) levelCoordinate, lastLevel);
        const auto l1 = juce::jmin ((int) levelCoordinate + 1, lastLevel);
        const auto mix = (float) (levelCoordinate - l0);
        const auto lowerLevel = numVoices == 1 ? levelCoordinate : (double) l0;
        const bool blend = numVoices > 1 && l1 != l0 && mix > 0.0f;
        // Copies a few cents apart mostly play the same whole levels: asked
        // again, the frames the copy before found would be the same ones,
        // and they are already the two used last, in the same order.
        if (v == 0 || lowerLevel != heldLowerLevel || blend != heldBlend)
        {
            const auto lowerFrame = levelFrame (*grid, frameCoordinate, lowerLevel, nullptr, store);
            lower = lowerFrame.values;
            upper = blend ? levelFrame (*grid, frameCoordinate, (double) l1, &lowerFrame, store).values : nullptr;
            heldLowerLevel = lowerLevel;
            heldBlend = blend;
        }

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

#pragma once

#include <array>
#include <cstdint>

// How one unison copy of a voice is played.
struct UnisonVoiceParams
{
    float pitchRatio = 1.0f; // multiplier of the voice's phase increment
    float pan = 0.0f;        // −1 full left … +1 full right
    float gain = 1.0f;
};

// The running phase of one unison copy, kept by the voice between blocks:
// 32.32 fixed point in table samples. All bits set: not started yet.
struct UnisonVoiceState
{
    static constexpr std::uint64_t notStarted = ~std::uint64_t (0);
    std::uint64_t phase = notStarted;
};

// What a voice hands the wavetable oscillator for one block.
struct WavetableRenderParams
{
    static constexpr int maxUnisonVoices = 9;

    int numVoices = 1;
    // The voice's running phase in table samples; exactly 0 at a note start,
    // which restarts every unison copy at phase 0.
    double masterPhase = 0.0;
    // Table samples per output sample at the note's pitch.
    double phaseIncrement = 0.0;
    std::array<UnisonVoiceParams, maxUnisonVoices> voiceParams {};
    // The voice's own states, at least numVoices of them.
    UnisonVoiceState* voiceStates = nullptr;
    float framePosition = 0.0f; // 0 … 1 across the grid's frames
};

#pragma once

#include "framework/EffectsHost.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace kova::test
{
// Plays a sine through a chain on its own thread, as an audio thread would,
// and records how far the output ever strays from the input. With every
// effect at unity, anything above rounding is a glitch.
class ChainGlitchProbe
{
public:
    explicit ChainGlitchProbe (EffectsHost& chainToPlay) : chain (chainToPlay)
    {
        audio = std::thread ([this] { run(); });
    }

    ~ChainGlitchProbe() { stop(); }

    void stop()
    {
        stopping = true;
        if (audio.joinable())
            audio.join();
    }

    float worstDeviation() const { return worst.load(); }
    int blocksPlayed() const { return blocks.load(); }

private:
    void run()
    {
        constexpr int n = 256;
        juce::AudioBuffer<float> buffer (2, n), input (2, n);
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (! stopping.load())
        {
            for (int i = 0; i < n; ++i, phase += 0.0627)
                for (int c = 0; c < 2; ++c)
                    input.setSample (c, i, 0.5f * (float) std::sin (phase));
            buffer.makeCopyOf (input, true);
            chain.processEffects (buffer, midi);

            float deviation = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                {
                    const float out = buffer.getSample (c, i);
                    deviation = std::isfinite (out) ? juce::jmax (deviation, std::abs (out - input.getSample (c, i))) : 1.0e9f;
                }
            worst.store (juce::jmax (worst.load(), deviation));
            ++blocks;
        }
    }

    EffectsHost& chain;
    std::atomic<bool> stopping { false };
    std::atomic<float> worst { 0.0f };
    std::atomic<int> blocks { 0 };
    std::thread audio;
};
} // namespace kova::test

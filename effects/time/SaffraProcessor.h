#pragma once

#include <array>
#include <memory>
#include <vector>

#include "effects/dynamics/CompressorProcessor.h"
#include "effects/dynamics/GraphicEQProcessor.h"
#include "framework/InternalPlugin.h"

// "Saffra" (effect type 41): a nested 31-band graphic equaliser, then an
// optional saturation (a normalised tanh and a cubic soft clipper, "Use
// Limiter") and an optional 8 kHz low-pass ("Filter Mix"). A nested
// compressor is configured, prepared and saved with it but is not in the
// signal path.
class SaffraProcessor : public InternalPlugin
{
public:
    static constexpr int type = 41;
    static constexpr double lowPassHz = 8000.0;

    SaffraProcessor();
    ~SaffraProcessor() override;

    const juce::String getName() const override { return "Saffra"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* head) override;
    void readExtraState (juce::ValueTree tree) override;
    void writeExtraState (juce::ValueTree tree) override;
    juce::AudioProcessorEditor* createEditor() override;
    juce::Component* createInternalEditor() override;

    // In place: 1.5 (x - x³ / 3), clamped to -1..1.
    static void softClip (float* samples, int count);
    // The whole saturation of one sample: tanh (x) / tanh (1), then the soft clip.
    static float saturate (float x);
    // The same in place on a block (a tanh within a unit in the last place
    // of std::tanh, four samples at a time).
    static void saturate (float* samples, int count);

    GraphicEQProcessor equaliser { GraphicEQProcessor::rackBandCount };
    CompressorProcessor compressor;

    // Parameters, in the order of the parameter list.
    MidiParam enabled { "intPlugEnabled", enabledParam };
    MidiParam mix { "Mix", mixParam };
    MidiParam useLimiter { "Use Limiter", { 0.0f, 1.0f } };
    MidiParam q { "Q", equaliser.getQ() };
    MidiParam filterMix { "Filter Mix", { 0.0f, 1.0f } };
    std::vector<std::unique_ptr<MidiParam>> bandGains;

private:
    // The 8 kHz low-pass of both channels. Each channel does juce::IIRFilter's
    // arithmetic in its order, with its end-of-block snap of the state. A
    // long block is cut into four equal spans run side by side, the first
    // from the filter's state and the others from rest; each later span then
    // gets the decaying response of the state its predecessor really ended
    // in (the filter is linear, so the sum is the output; it differs from a
    // sample-by-sample run by rounding only). The filter's sample-to-sample
    // latency then costs a quarter as much.
    struct StereoLowPass
    {
        float c[5] {};
        float v1[2] {}, v2[2] {};
        // The first state after i steps without input, from a state of
        // (1, 0) (startFirst) or (0, 1) (startSecond), until both are below
        // any audible part of any state (responseLength entries, 0: too slow
        // a decay, the block then runs sample by sample).
        static constexpr int longestResponse = 1024;
        std::array<double, longestResponse + 1> startFirst {}, startSecond {};
        // The same in single precision, for the outputs.
        alignas (16) std::array<float, longestResponse + 4> responseFirst {}, responseSecond {};
        int responseLength = 0;

        void setCoefficients (const juce::IIRCoefficients& coefficients);
        void reset();
        // outputs may be the inputs.
        void process (const float* const* inputs, float* const* outputs, int count);
        // A block too short for four spans of this many samples (a multiple
        // of four each) runs sample by sample.
        static constexpr int shortestSpan = 16;

    private:
        void runSampleBySample (const float* const* inputs, float* const* outputs, int count, float* s1, float* s2) const;
        void runSpans (const float* const* inputs, float* const* outputs, int span, float* s1, float* s2) const;
    };

    juce::AudioBuffer<float> work { 2, 512 };
    StereoLowPass lowPass;
    int capacity = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaffraProcessor)
};

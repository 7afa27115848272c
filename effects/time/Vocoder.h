#pragma once

#include "framework/FFTProcessor.h"
#include "framework/InternalPlugin.h"

#include <complex>
#include <vector>

// The "Vocoder" (effect type 31): a phase-vocoder pitch shifter. The input is
// cut into frames of N samples at a hop of N / 4, each frame's partials are
// moved by "Pitch Shift" semitones with their phases kept coherent from
// frame to frame, and the resynthesised frames are added back together. N
// follows the sample rate alone, so that a bin is as narrow in hertz at every
// rate and the sound does not depend on the host's block size; the output
// lags the input by N minus the hop (plus the padding that keeps blocks which
// are not a multiple of the hop continuous), which the host is told.
class Vocoder : public InternalPlugin
{
public:
    static constexpr int effectTypeNumber = 31;
    static constexpr int ringLength = 32768;
    // The widest a bin may be: a partial from about 50 Hz up then lies two
    // bins or more above the lowest ones, whose phases tell no frequency.
    static constexpr double widestBinHz = 25.0;
    // Rates beyond these are taken as these: a frame stays within what the
    // rings can hold around the longest piece of a block.
    static constexpr double lowestRate = 8000.0, highestRate = 384000.0;

    // The frame size at a sample rate: the smallest power of two whose bins
    // are no wider than widestBinHz.
    static int frameSizeFor (double sampleRate);

    Vocoder();
    ~Vocoder() override;

    const juce::String getName() const override { return "Vocoder"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* head) override;
    void parameterValueChanged (int index, float value) override;
    juce::AudioProcessorEditor* createEditor() override;
    juce::Component* createInternalEditor() override;

    int getFrameSize() const { return frameSize; }
    int getHop() const { return hop; }

    // The transform engine; its window is the analysis and synthesis window.
    FFTProcessor analyser;

    MidiParam mix { "Mix", mixParam };
    MidiParam pitchShift { "Pitch Shift", { -24.0f, 24.0f } };
    MidiParam pitchShift2 { "Pitch Shift 2", { -24.0f, 24.0f } };

private:
    struct Channel
    {
        void resize (int n);

        std::vector<float> frame, outputFrame, magnitude, phase, lastPhase, trueFrequency,
                           synthMagnitude, synthFrequency, sumPhase, accumulator;
        std::vector<std::complex<float>> spectrum, outputSpectrum;
        // While unshifted, the frame's bins pass through as they are and
        // their phases are worked out only when a shift starts: from the
        // last frame's bins (outputSpectrum, 0 where silent) and each bin as
        // it last sounded (0 if it has not sounded since the unshifted
        // frames began).
        std::vector<std::complex<float>> loudSpectrum;
        bool phasesPending = false;
    };

    void processChunk (juce::AudioBuffer<float>& buffer, int start, int numSamples, int numChannels);
    void processHop (Channel& channel, int ringChannel, float ratio);
    // True when the frame's bins all went through as they were.
    bool shiftSpectrum (Channel& channel, float ratio) const;
    bool passSpectrum (Channel& channel) const;

    juce::AudioBuffer<float> inputRing { 2, ringLength }, outputRing { 2, ringLength };
    int inputWritePosition = 0, inputReadPosition = 0, pendingInput = 0;
    int outputWritePosition = 0, outputReadPosition = 0, availableOutput = 0;
    Channel channels[2];
    // Periodic Hann, the analyser's own window, for the synthesis side.
    std::vector<float> window;
    int frameSize = frameSizeFor (44100.0), hop = frameSize / 4;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Vocoder)
};

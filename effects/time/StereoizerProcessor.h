#pragma once

#include "dsp/FourierTransform.h"
#include "framework/InternalPlugin.h"
#include "framework/LockFreeQueue.h"

#include <array>
#include <limits>
#include <memory>
#include <vector>

// The "Stereoizer" effect (type 54): the mono sum resynthesised from
// overlapping FFT frames twice, left with its own phases (the windowed frame
// less its Nyquist bin, without a transform back) and right with phases
// offset per bin (a fixed random offset scaled by "Width" plus a slow
// wobble) inside "Min Freq" .. "Max Freq". The output is the input's mono sum
// delayed by one frame less a sample; everything the frames need is sized at
// prepare, so processing never allocates.
class StereoizerProcessor : public InternalPlugin
{
public:
    StereoizerProcessor();
    ~StereoizerProcessor() override;

    static constexpr int type = 54;
    static constexpr int scopeSize = 1000;
    static constexpr int scopeDecimation = 10;

    const juce::String getName() const override { return "Stereoizer"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createInternalEditor() override;

    // The frame length of the last prepare, and the delay of the output
    // behind the input in samples.
    int getFftSize() const { return fftSize; }
    int getDelaySamples() const { return fftSize - 1; }

    MidiParam mix { "Mix", mixParam };
    MidiParam width { "Width", { 0.0f, 1.0f } };
    MidiParam minFreq { "Min Freq", spectrumRange() };
    MidiParam maxFreq { "Max Freq", spectrumRange() };

    // Draws the bins' fixed phase offsets again from a seeded source, for
    // tests that compare renders (not while the audio thread runs).
    void seedPhases (juce::int64 seed);

    // Decimated output samples for the editor's goniometer.
    LockFreeQueue::Ptr leftScope, rightScope;

private:
    static juce::NormalisableRange<float> spectrumRange();

    // Keeps a tenth of the knob between the band's edges: moving one edge
    // too close pushes the other one away.
    struct EdgeListener : juce::AudioProcessorParameter::Listener
    {
        EdgeListener (StereoizerProcessor& ownerToUse, bool lowerEdge) : owner (ownerToUse), isLower (lowerEdge) {}
        void parameterValueChanged (int, float value) override { owner.edgeMoved (isLower, value); }
        void parameterGestureChanged (int, bool) override {}
        StereoizerProcessor& owner;
        bool isLower;
    };
    void edgeMoved (bool lowerEdge, float value);
    EdgeListener lowerEdgeListener { *this, true }, upperEdgeListener { *this, false };
    void drawPhases (juce::Random& random);
    void processFrame();
    // Adds the left channel's frame k = from .. to - 1 (the history windowed
    // twice, less the Nyquist bin's alternating part) to ring[k - from].
    void addLeftFrame (float* ring, int from, int to, float nyquist) const;
    void feedScope (const juce::AudioBuffer<float>& buffer, int n);

    std::unique_ptr<FourierTransform> fft;
    std::array<float, 4096> randomPhases {};
    float wobbleTime = 0.0f;
    int fftSize = 0, hop = 0;
    std::vector<float> window, synthesisWindow, alternatingWindow, windowProduct, inputHistory, pending, leftSpectrum, rightSpectrum;
    // Sets sines and cosines to those of each bin's fixed offset at this amount.
    void turnFixedPhases (float amount, int half);

    // Per bin of a frame: its wobble; per bin while the amount stays
    // fixedAmount (NaN: not made yet), the sine and cosine of its fixed offset.
    std::vector<float> offsets, sines, cosines;
    float fixedAmount = std::numeric_limits<float>::quiet_NaN();
    juce::AudioBuffer<float> outputRing;
    int outputPos = 0, readPos = 0, pendingCount = 0, scopePhase = 0;
    double rate = 44100.0;
    bool coupling = false;
};

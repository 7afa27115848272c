#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "dsp/CreativeFilter.h"
#include "framework/FFTProcessor.h"
#include "framework/InternalPlugin.h"
#include "framework/ScopedCurrentPlugin.h"
#include "framework/SimpleLimiter.h"

// The ten-band parametric equaliser (effect type 6). Each band is a
// CreativeFilter of any topology and mode, on both channels or on one; then
// a post gain and a peak limiter. Three analysers watch the input, the output
// and their difference for the editor, which also draws the response curves
// kept here.
//
// Threads: the band flags are atomics the editor writes and the audio thread
// reads. Re-describing a band's parameters (ranges, skews, defaults) and
// changing its mode happen under the frame's state lock, which the audio
// thread only tries: a block that finds it held reads no parameter and runs
// no band (the frame fades to dry for it). The curves belong to the message
// thread.
class TesselEQAP : public InternalPlugin
{
    // The constructing thread's current processor is this equaliser while it
    // is made, so that the analysers take it as their parent. Made first.
    ScopedCurrentPlugin currentGuard { this };

public:
    static constexpr int effectTypeNumber = 6;
    static constexpr int numBands = 10;
    static constexpr int defaultTopology = FilterTypes::linearSVF;
    static constexpr int defaultMode = FilterModes::peak;
    static constexpr int minCurvePoints = 250;
    static constexpr int maxCurvePoints = 1000;

    struct Band
    {
        CreativeFilter filter;
        std::atomic<bool> placed { false }, enabled { false }, useLeft { true }, useRight { true };
        std::atomic<bool> responseDirty { true };
        // Set where the parameters were re-described: the audio thread snaps
        // the smoothers to the new values instead of gliding there.
        std::atomic<bool> snapRequested { false };
        // The slope last given to the filter by processing (for the graph's highlight).
        std::atomic<float> appliedSlope { 12.0f };
        juce::Colour colour;
        juce::Array<double> magnitudes;
        juce::Array<CreativeFilter::ResponseExtreme> extremes;
        juce::Path responsePath;
    };

    TesselEQAP();
    ~TesselEQAP() override;

    const juce::String getName() const override { return "Tessel EQ"; }
    juce::AudioProcessorEditor* createEditor() override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createInternalEditor() override;
    void readExtraState (juce::ValueTree tree) override;
    void writeExtraState (juce::ValueTree tree) override;

    // Band operations (message thread); an index outside 0..9 does nothing.
    void selectBand (int band);
    int getSelectedBand() const { return selectedBand; }
    void setBandTopology (int band, int type, bool resetValues);
    void setBandMode (int band, int mode);
    void refreshBandParameters (int band);
    // The type that is (or is about to be) running, and the mode.
    int getBandTopology (int band) const;
    int getBandMode (int band) const;
    bool isMorphing (int band) const;

    // Rebuilds the curves that need it at pointCount points (250..1000).
    void updateResponseCurves (int pointCount);
    // A copy of a band's curve, or of the whole equaliser's for -1.
    juce::Path getResponsePath (int band) const;
    int getNumCurvePoints() const { return curveFrequencies.size(); }
    double getCurveFrequency (int point) const { return curveFrequencies[point]; }
    double getCombinedMagnitude (int point) const { return combinedMagnitudes[point]; }

    Band& getBand (int band) { return *bands[(size_t) band]; }
    const Band& getBand (int band) const { return *bands[(size_t) band]; }
    static bool isValidBand (int band) { return band >= 0 && band < numBands; }
    // Band b's parameter k (0 frequency, 1 resonance or boost, 2 drive, 3 slope).
    MidiParam& bandParameter (int band, int k) { return *bandParams[(size_t) (band * 4 + k)]; }
    static int bandParameterIndex (int band, int k) { return 2 + 4 * band + k; }

    // Level of a linear magnitude in dB, never below -100.
    static double levelOf (double magnitude);

    // Off, every band runs on its own, band after band: the plain form whose
    // bits the chained bands must give (tests compare the two).
    bool chainsBands = true;

    MidiParam mix { "Mix", mixParam };
    MidiParam postGain { "Post Gain", { -12.0f, 12.0f } };
    // The equaliser's own limiter, applied last (the base's belongs to the synth's frame).
    SimpleLimiter outputLimiter;
    FFTProcessor inputAnalyser, outputAnalyser, differenceAnalyser;

private:
    void describeBand (int band, int type, bool resetValues);
    void takeParameterValues (int band);
    void applyPostGain (juce::AudioBuffer<float>& buffer);
    void runBand (Band& band, juce::AudioBuffer<float>& view, int channels, int count);
    void runBands (juce::AudioBuffer<float>& view, int channels, int count);

    std::array<std::unique_ptr<Band>, numBands> bands;
    std::array<std::unique_ptr<MidiParam>, numBands * 4> bandParams;
    int selectedBand = 0;
    juce::AudioBuffer<float> inputCopy;
    bool inputCopyCleared = false;
    // A chain of bands' input, for the rare block that runs again band by band.
    juce::AudioBuffer<float> chainInput;
    float lastPostGain = 0.0f;
    juce::dsp::ProcessSpec processSpec { 44100.0, 512, 2 };
    bool prepared = false;
    juce::Array<double> curveFrequencies, combinedMagnitudes;
    juce::Path combinedPath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TesselEQAP)
};

#pragma once

#include <array>

#include "dsp/SvfSection.h"
#include "framework/FFTProcessor.h"
#include "framework/InternalPlugin.h"
#include "framework/ScopedCurrentPlugin.h"

// The four-band equaliser (effect type 5), also the crossover that the
// multiband compressor and other effects nest. A tree of fourth-order
// Linkwitz-Riley splits (a middle split H between the low split F and the
// high split G) gives the bands Low, Mid, Mid Hi and Hi; each gets its own
// gain and the bands are summed. Each half of the middle split also passes
// the all-pass of the other half's split, so that with every gain at 0 dB
// the bands add up to a flat magnitude. Split frequencies and gains ramp
// over 20 ms, the coefficients following sample by sample.
class MultiBandEQProcessor : public InternalPlugin
{
    // The analyser takes this processor as its parent while it is made.
    ScopedCurrentPlugin currentGuard { this };

public:
    static constexpr int effectTypeNumber = 5;
    static constexpr float crossoverQ = 0.70710677f;

    MultiBandEQProcessor();
    ~MultiBandEQProcessor() override;

    const juce::String getName() const override { return "MultiBand EQ"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createInternalEditor() override;
    void setPlayHead (juce::AudioPlayHead* head) override;

    // The splits (F, H, G) in Hz for given "Freq Lo" and "Freq Hi" values.
    struct Splits
    {
        float low, middle, high;
    };
    static Splits splitsFor (float freqLo, float freqHi);

    // The four bands of one sample of a channel, before their gains. Public
    // for the effects that nest the crossover and want the bands apart.
    std::array<float, 4> splitSample (float x, int channel);
    // The same for n samples of both channels at once (the same bits as
    // splitSample, both channels side by side): band b of channel c goes to
    // bands[2 b + c]. left and right may be one channel.
    void splitBlock (const float* left, const float* right, int n, float* const* bands);
    // The same with the two middle bands as one (Mid + Mid Hi): Low, the
    // middle and Hi, channel c of band b in bands[2 b + c]. Answers whether
    // every band sample is finite and within ±bound.
    bool splitThreeBlock (const float* left, const float* right, int n, float* const* bands, float bound);
    // Brings damaged (non-finite) section states back to rest; once a block.
    void recoverCrossover();
    // Lets the split use 256-bit registers where the processor has them (the
    // default), or keeps it to 128-bit ones. The bits are the same either way.
    void setWideRegisters (bool allowed) noexcept;

    MidiParam mix { "Mix", mixParam };
    MidiParam low { "Low", { -80.0f, 6.0f } };
    MidiParam mid { "Mid", { -80.0f, 6.0f } };
    MidiParam midHi { "Mid Hi", { -80.0f, 6.0f } };
    MidiParam hi { "Hi", { -80.0f, 6.0f } };
    MidiParam freqLo;
    MidiParam freqHi;

    FFTProcessor analyser;

    int getRampLength() const { return rampLength; }
    float getCurrentBandGain (int band) const { return bandGainSmoother[(size_t) band].getCurrentValue(); }

private:
    MidiParam* bandParameter (int band);
    // True when the sections took new coefficients.
    bool tuneSections (const Splits& splits);
    struct StereoSections;

    // Three sections per split, plus the two compensating all-passes.
    std::array<SvfSection, 3> middleSections, lowSections, highSections;
    SvfSection lowPathAllPass, highPathAllPass;
    // The splits the sections are tuned to: tuning is skipped while they
    // hold still (three tangents a sample otherwise).
    Splits tunedSplits { 0.0f, 0.0f, 0.0f };
    bool tuned = false;
    std::array<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>, 4> bandGainSmoother;
    std::array<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative>, 2> splitFrequencySmoother;
    int rampLength = 0;
    // The split of a block, each sample's bands handed to the sink (see
    // splitBlock); the output may be the input itself.
    template <typename Sink>
    void splitInto (const float* left, const float* right, int n, Sink& sink);
    // splitInto with three stage pairs to a 256-bit register; only called
    // where the processor has such registers.
    template <typename Sink>
    void splitIntoWide (const float* left, const float* right, int n, Sink& sink);
    bool wideRegisters = false;
    bool isSteady() const;
    void processSteady (float* left, float* right, int n);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiBandEQProcessor)
};

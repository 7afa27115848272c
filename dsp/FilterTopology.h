#pragma once

#include <array>
#include <cmath>
#include <memory>

#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

// One knob of one filter topology, as the editors show it.
struct FilterParameterInfo
{
    juce::String name;
    float min = 0.0f;
    float max = 1.0f;
    float defaultValue = 0.0f;
    float skewCentre = -1.0f;   // -1: linear knob
    juce::String unit;
    juce::String tooltip;       // title, line feed, explanation
};

// Type numbers are stored in sessions and presets: never renumber them.
namespace FilterTypes
{
    enum : int
    {
        cleanSVF = 0, saturatedSVF = 1, saturatedStageSVF = 2, unifiedSVF = 3,
        oberheim = 4, korg35 = 5, biquad = 6, sallenKey = 7, multiPeak = 8,
        comb = 9, advancedComb = 10, ladder = 11, modernLadder = 12, linearSVF = 13,
        metamorph = 14, formant = 15, mirrorSVF = 16, skewedMirror = 17, morph = 18,
        count = 19
    };
}

// Response modes; the mode menus use these numbers as item ids.
namespace FilterModes
{
    enum : int
    {
        lowpass = 1, highpass = 2, bandpass = 3, notch = 4,
        lowShelf = 5, highShelf = 6, peak = 7,
        lpBpHp = 9, lpNotchHp = 10, lsPeakHs = 11
    };

    // In these modes the second knob is a boost in dB and the shelf descriptors apply.
    inline bool isShelfSet (int mode) noexcept
    {
        return mode == lowShelf || mode == highShelf || mode == peak || mode == lsPeakHs;
    }
}

// Approximates tan (pi u) for u = f / sampleRate.
inline float tanApprox (float u) noexcept
{
    constexpr float pi = juce::MathConstants<float>::pi;
    const float u2 = u * u;
    return pi * u * (1.0f - 0.721125f * u2) / (1.0f - 4.0f * u2);
}

// Rational soft saturation used by drive stages and state limiters.
inline float sat (float v) noexcept
{
    const float v2 = v * v;
    return v * (v2 + 27.0f) / (v2 * v2 + 9.0f * v2 + 27.0f);
}

// One trapezoidal state-variable step with the damping term (2R, or 1/Q): updates both
// states without leak and returns the three outputs.
struct StateVariableOutputs
{
    double lp, bp, hp;
};

inline StateVariableOutputs stateVariableStep (double x, double g, double damping, double& s1, double& s2) noexcept
{
    const double hp = (x - s2 - (g + damping) * s1) / (1.0 + g * (g + damping));
    const double bp = g * hp + s1;
    const double lp = g * bp + s2;
    s1 = 2.0 * bp - s1;
    s2 = 2.0 * lp - s2;
    return { lp, bp, hp };
}

// tan (pi f / rate) / tan (pi fc / rate): the frequency relative to a cutoff on the warped
// axis; negative when the rate or the cutoff is too low to tell.
inline double warpedRelativeFrequency (double frequency, double rate, double cutoff) noexcept
{
    if (rate <= 0.0)
        return -1.0;

    const double tanCutoff = std::tan (juce::MathConstants<double>::pi * cutoff / rate);
    return tanCutoff < 0.001 ? -1.0 : std::tan (juce::MathConstants<double>::pi * frequency / rate) / tanCutoff;
}

// Butterworth pole Qs of an order-2N design split into N two-pole sections.
struct SectionTable
{
    float q[9][8] {};   // q[N][j]; row 0 and entries j >= N stay 0

    void build() noexcept;
    float get (int sections, int index) const noexcept { return q[sections][index]; }
};

// 8 x 256: row n-1, column j = (0.1 + 19.9 j / 255)^(1/n). Built once, read-only afterwards.
using ShapeTable = std::array<std::array<float, 256>, 8>;
const ShapeTable& getShapeTable();

// The section count, weights, gains and Qs of a cascade whose slope falls between whole sections.
struct FractionalSections
{
    int wholeSections = 1;       // N0
    int nextSections = 1;        // N1
    float fraction = 0.0f;       // f
    float inverseSections = 1.0f;
    int activeSections = 1;
    float sectionGain = 1.0f;    // A for every section
    float weights[8] {};
    float q[8] {};

    void compute (float sectionCount, double gainDb, const SectionTable& table) noexcept;

    // Idle sections decay rather than wake up later with stale state.
    template <typename Sample>
    void decayIdleStates (Sample* s1, Sample* s2) const noexcept
    {
        for (int k = activeSections; k < 8; ++k)
        {
            s1[k] *= (Sample) 0.5;
            s2[k] *= (Sample) 0.5;
        }
    }
};

// What the Slope knob means for the state-variable cascades in a given mode.
struct SlopeMapping
{
    double gainDb = 0.0;
    float sections = 1.0f;
    float peakQ = 0.707f;

    static SlopeMapping forMode (int mode, float resonance, float s) noexcept;
};

// Recomputes the slow targets on the first parameter change and then on every 64th.
struct UpdateCadence
{
    int updateCounter = 0;
    int updateInterval = 64;

    bool isRecomputing() const noexcept { return updateCounter == 0; }
    void advance() noexcept             { if (++updateCounter >= updateInterval) updateCounter = 0; }
    void force() noexcept               { updateCounter = 0; }
};

// Magnitude of a weighted cascade of two-pole state-variable sections (modes 1..7; the
// blends answer 1). Each section's W is relative to its own g[k], or to referenceG when it
// is positive. The bandpass is the normalised one the sections output (unit gain at centre).
float stateVariableCascadeMagnitude (int mode, const float* g, const float* R, const float* A, const float* w,
                                     float frequency, float sampleRate, float referenceG = 0.0f) noexcept;

// The peak mode's Q: narrower for a boost, wider for a cut.
float peakModeQ (float peakQ, double gainDb) noexcept;

// New values for both twins, taken just before the sample at `position`.
struct ParameterPush
{
    int position;
    float cutoff, resonance, drive, slope;
};

// Filters one channel one sample at a time. Objects are built and configured off the
// audio thread; processSample and setParameters never allocate, lock or throw.
class FilterTopology
{
public:
    FilterTopology();
    virtual ~FilterTopology() = default;

    virtual void prepare (const juce::dsp::ProcessSpec& processSpec) = 0;
    virtual void reset() = 0;
    virtual float processSample (float input) = 0;
    // One sample of each channel: this filter takes the left, `partner` the right.
    // The partner is always this filter's twin (same type, built together), so a
    // topology whose channels can run side by side may override this.
    virtual void processSamplePair (FilterTopology& partner, float& left, float& right)
    {
        left = processSample (left);
        right = partner.processSample (right);
    }
    // A run of samples of each channel over which neither twin's parameters
    // change; a topology that can keep its state in registers across the run
    // may override this, with each sample coming out as processSamplePair's.
    virtual void processBlockPair (FilterTopology& partner, float* left, float* right, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
            processSamplePair (partner, left[i], right[i]);
    }
    // Samples from .. to-1 of each channel with pushes among them (positions
    // ascending, within the stretch): each push reaches this filter and then
    // its partner just before its sample, and the samples between two pushes
    // run as processBlockPair runs them. A topology that can keep its state
    // in registers from push to push may override this.
    virtual void processPushedPair (FilterTopology& partner, float* left, float* right, int from, int to,
                                    const ParameterPush* pushes, int numPushes);
    // cutoff in Hz; resonance (or boost in dB in a shelf-set mode); drive 0..100; slope in dB/octave
    virtual void setParameters (float cutoff, float resonance, float drive, float slope) = 0;
    virtual void updateCoefficients() = 0;
    virtual void computeTargets() {}
    virtual void forceUpdate() {}
    virtual float getMagnitudeForFrequency (float frequency, float sampleRate) = 0;
    virtual void setTargetPitch (float frequency) { juce::ignoreUnused (frequency); }
    virtual void setMode (int newMode);
    virtual bool isMorphType() const { return false; }
    // Whether the state is exact silence from which a run of +0 input gives
    // only zeros (of either sign) and leaves the state silent, whatever the
    // parameters pushed meanwhile. A type that cannot tell answers false.
    virtual bool isAtRest() const noexcept { return false; }

    int mode = FilterModes::lowpass;

    // Section coefficients of the cascades that keep them here.
    float g[8] {};
    float R[8] { 0.707f };
    float A[8] { 1.0f };

    // Mode weights: dry, lowpass, bandpass, highpass, low-shelf, peak and high-shelf terms.
    double m0 = 0, m1 = 0, m2 = 0, m3 = 0, m4 = 0, m5 = 0, m6 = 0;

    std::array<FilterParameterInfo, 4> parameterInfo;        // cut modes
    std::array<FilterParameterInfo, 4> shelfParameterInfo;   // shelf-set modes

    float stereoSide = 0.0f;   // 0 left, 1 right

protected:
    // Modes 1..11 with the blends; anything unknown is a lowpass.
    void applyFullModeTable (int newMode) noexcept;
    // Modes 2..7 only; the blends and unknown modes are a lowpass.
    void applyBasicModeTable (int newMode) noexcept;

    JUCE_DECLARE_NON_COPYABLE (FilterTopology)
};

// Builds the topology of a type number; an unknown number gives a CleanSVF. Not prepared.
std::unique_ptr<FilterTopology> createFilter (int type);

// The descriptor of knob 0..3 of a type in a mode; the empty record for any other knob.
FilterParameterInfo getFilterParameterInfo (int knob, int type, int mode);

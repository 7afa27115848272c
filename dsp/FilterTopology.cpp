/*
 * Shared groundwork for the filter topologies: Q and shape tables, the mapping from a slope to
 * cascade sections, a magnitude formula for such a cascade, knob descriptions, mode gains and the
 * factory. SlopeMapping::forMode yields a gain and a section count, the two inputs
 * FractionalSections::compute spreads over up to eight sections. The weights, Q values and section
 * gain that result are the kind of data stateVariableCascadeMagnitude evaluates per section.
 * SectionTable::build has to run before compute reads its table. The shape table is the one static
 * object here; the other free functions work from their arguments alone.
 */
#include "dsp/FilterTopology.h"

#include "dsp/AdvancedComb.h"
#include "dsp/BiquadFilter.h"
#include "dsp/CleanSVF.h"
#include "dsp/CombResonator.h"
#include "dsp/FormantFilter.h"
#include "dsp/Korg35Filter.h"
#include "dsp/LadderFilter.h"
#include "dsp/LinearSVF.h"
#include "dsp/MetamorphFilter.h"
#include "dsp/MirrorSVF.h"
#include "dsp/ModernLadderFilter.h"
#include "dsp/MorphFilter.h"
#include "dsp/MultiPeakFilter.h"
#include "dsp/OberheimFilter.h"
#include "dsp/SallenKeyFilter.h"
#include "dsp/SaturatedStageSVF.h"
#include "dsp/SaturatedSVF.h"
#include "dsp/SkewedMirror.h"
#include "dsp/UnifiedSVF.h"

// Row n holds the Q values of a Butterworth filter made of n two-pole sections. Row 1 is 1 / (2
// cos 45°) = 0.707; row 2 is 0.541 and 1.307. Row 0 and the entries from j = n on are 0, so a
// reader must clamp its index to the row.
void SectionTable::build() noexcept
{
    for (int n = 0; n <= 8; ++n)
        for (int j = 0; j < 8; ++j)
            q[n][j] = (n > 0 && j < n)
                          ? 1.0f / (2.0f * std::cos ((float) (2 * j + 1) * juce::MathConstants<float>::pi / (float) (4 * n)))
                          : 0.0f;
}

// Built on the first call, which costs 2048 pow calls; later calls return the same table. C++
// makes the initialisation of a local static thread-safe, so a concurrent first caller waits for
// it.
const ShapeTable& getShapeTable()
{
    static const ShapeTable table = []
    {
        ShapeTable t {};
        // Row n - 1 holds the nth root of a value running from 0.1 to 20, so n equal sections
        // multiplied together give that value back. The top entry for n = 2 is 4.472, and 4.472
        // squared is 20.
        for (int n = 1; n <= 8; ++n)
            for (int j = 0; j < 256; ++j)
                t[(size_t) n - 1][(size_t) j] = std::pow (0.1f + 19.9f * (float) j / 255.0f, 1.0f / (float) n);
        return t;
    }();
    return table;
}

// Turns a fractional section count into per-section settings that move without jumps as the count
// moves. The count is held within 0.001 to 8; NaN fails the comparison and becomes 0.001, which
// keeps the divisions below finite. A count of 2.5 gives 2 whole sections, 3 as the next count and
// a fraction of 0.5.
void FractionalSections::compute (float sectionCount, double gainDb, const SectionTable& table) noexcept
{
    // The table has eight rows; a modulated slope may try to leave them.
    const float c = (sectionCount >= 0.001f) ? juce::jmin (sectionCount, 8.0f) : 0.001f;

    wholeSections = (int) c;
    nextSections = juce::jmin (wholeSections + 1, 8);
    fraction = c - (float) wholeSections;
    inverseSections = 1.0f / c;
    // A fraction of 0.001 or less doesn't earn another section, and at least one stays active even
    // when the whole count is 0.
    activeSections = fraction > 0.001f ? nextSections : juce::jmax (wholeSections, 1);
    // The gain in dB is divided evenly over the count before it becomes linear: 12 dB over 2.5
    // sections is 4.8 dB each, a factor of 1.738.
    sectionGain = (float) std::pow (10.0, gainDb * 0.05 / (double) c);

    for (int k = 0; k < 8; ++k)
    {
        // For 2.5 sections the weights are 1, 1, 0.5 and then 0, so the last section fades in with
        // the fraction.
        weights[k] = juce::jlimit (0.0f, 1.0f, c - (float) k);

        const float qNext = table.get (nextSections, juce::jmin (k, nextSections - 1));
        // Sections present in both layouts blend their Q from one row to the next: at 2.5, section
        // 0 gets half of 0.541 and half of 0.518, about 0.529. A section that is fading in takes
        // its Q from the larger layout straight away. The index clamps keep unused sections from
        // reading past their row; their weight is 0.
        q[k] = k < wholeSections
                   ? (1.0f - fraction) * table.get (wholeSections, juce::jmin (k, wholeSections - 1)) + fraction * qNext
                   : qNext;
    }
}

// Peak and shelf modes read the resonance value as a gain in dB, while the remaining modes use s
// directly as the section count.
SlopeMapping SlopeMapping::forMode (int mode, float resonance, float s) noexcept
{
    SlopeMapping m;

    if (mode == FilterModes::peak)
    {
        m.gainDb = resonance;
        m.sections = 1.0f;
        // Slope sharpens a peak rather than adding sections: s = 1 gives a Q of 0.707 and s = 8
        // gives 10.
        m.peakQ = (s - 1.0f) / 7.0f * 9.293f + 0.707f;
    }
    else if (FilterModes::isShelfSet (mode))
    {
        // A steeper slope means fewer sections, each with a larger share of the gain.
        m.gainDb = resonance;
        // s = 1 gives 7.125 sections and s = 8 gives 1.
        m.sections = (1.0f - s * 0.125f) * 7.0f + 1.0f;
    }
    else
    {
        m.sections = s;
    }

    return m;
}

// Scales Q by the square root of the linear gain: +12 dB multiplies it by 1.995 and -12 dB divides
// it by the same factor. With a damping of 1 / (2Q), equal boost and cut then have mirrored
// curves.
float peakModeQ (float peakQ, double gainDb) noexcept
{
    if (gainDb == 0.0)
        return peakQ;

    const auto widening = (float) std::pow (10.0, std::abs (gainDb) * 0.025);
    return gainDb > 0.0 ? peakQ * widening : peakQ / widening;
}

// Multiplies the magnitudes of the weighted sections at one frequency. The arrays must hold eight
// entries each, and a positive referenceG replaces g for every section.
float stateVariableCascadeMagnitude (int mode, const float* g, const float* R, const float* A, const float* w,
                                     float frequency, float sampleRate, float referenceG) noexcept
{
    if (sampleRate <= 0.0f)
        return 1.0f;

    // Staying just under half the sample rate avoids the pole of the tangent there.
    const float probe = frequency < 20.0f ? 20.0f : juce::jmin (0.499f * sampleRate, frequency);
    const float tanProbe = tanApprox (probe / sampleRate);
    float magnitude = 1.0f;

    for (int k = 0; k < 8; ++k)
    {
        const float weight = w[k];
        if (weight < 0.001f)
            continue;

        // W is 1 where the probe meets the section's cutoff; real is then 0 and only the damping
        // term remains.
        const float W = tanProbe / (referenceG > 0.0f ? referenceG : g[k]);
        const float W2 = W * W;
        const float real = 1.0f - W2;
        const float imag = 2.0f * R[k] * W;
        const float D2 = real * real + imag * imag;
        const float D = std::sqrt (D2);

        // With no damping at W = 1 the divisions below would be by zero, so the product of the
        // sections before this one is returned.
        if (D < 1e-10f)
            return magnitude;

        // Gain modes fade by moving the gain towards 1: a gain of 2 at weight 0.5 acts as 1.5.
        const float boost = 1.0f + weight * (A[k] - 1.0f);
        float section = 1.0f;
        float re = 0.0f, power = 0.0f;

        switch (mode)
        {
            case FilterModes::lowpass:   re = real / D2;            power = 1.0f / D2;      break;
            case FilterModes::highpass:  re = -W2 * real / D2;      power = W2 * W2 / D2;   break;
            case FilterModes::bandpass:  re = imag * imag / D2;     power = re;             break;
            case FilterModes::notch:     re = real * real / D2;     power = re;             break;
            case FilterModes::lowShelf:  section = std::sqrt (juce::square (boost - W2) + imag * imag) / D;  break;
            case FilterModes::highShelf: section = std::sqrt (juce::square (1.0f - W2 * boost) + imag * imag) / D;  break;
            case FilterModes::peak:      section = std::sqrt (real * real + juce::square (imag * boost)) / D;  break;
            default: break;
        }

        // These modes fade by mixing input and output, so the phase counts: this is |(1 - w) +
        // wH|, expanded using the real part of H and its squared magnitude. A lowpass at cutoff
        // with R = 0.707 has re = 0 and power = 0.5, so weight 0.5 gives sqrt(0.25 + 0.125) =
        // 0.612. The clamp keeps rounding from handing sqrt a negative number. The test relies on
        // the numeric order of the mode constants.
        if (mode >= FilterModes::lowpass && mode <= FilterModes::notch)
            section = std::sqrt (juce::jmax (0.0f, juce::square (1.0f - weight) + 2.0f * weight * (1.0f - weight) * re + weight * weight * power));

        magnitude *= section;
    }

    return magnitude;
}

//==============================================================================
FilterTopology::FilterTopology()
{
    // The index is the knob number that getFilterParameterInfo looks up. Both sets keep the same
    // positions, so knob 1 changes from resonance to a gain in dB for shelves, matching how
    // SlopeMapping reads it.
    parameterInfo[0] = { "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz",
                         "Cutoff Frequency\nDetermines the center frequency of the filter. Lower values sound darker, higher values brighter." };
    parameterInfo[1] = { "Res", 0.01f, 10.0f, 0.707f, 2.0f, "",
                         "Resonance\nEmphasizes frequencies around the cutoff. Higher values create a more pronounced peak that can self-oscillate." };
    parameterInfo[2] = { "Drive", 0.0f, 100.0f, 0.0f, -1.0f, "%",
                         "Drive\nAdds saturation and harmonic distortion to the filter output. Higher values increase warmth and grit." };
    parameterInfo[3] = { "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB",
                         "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation beyond the cutoff frequency." };

    shelfParameterInfo[0] = { "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz",
                              "Cutoff Frequency\nDetermines the center frequency of the shelving filter." };
    // Skew centre 0 puts 0 dB at the knob's middle.
    shelfParameterInfo[1] = { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB",
                              "Boost/Cut\nShelving boost or cut at the cutoff frequency. Positive values amplify, negative values attenuate." };
    shelfParameterInfo[2] = { "Shape", 0.0f, 100.0f, 0.0f, -1.0f, "%",
                              "Shape\nAdjusts the contour of the shelving curve. Higher values create a steeper transition around the cutoff." };
    shelfParameterInfo[3] = { "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB",
                              "Slope\nControls the steepness of the shelving filter roll-off." };
}

// Runs both filters up to each push, then gives both the same new values, so they stay in step.
// With from = 0, to = 64 and pushes at 0 and 16, it sets values, runs samples 0 to 15, sets again
// and runs 16 to 63. Positions index left and right directly, should ascend and must not exceed
// to, as they are not clipped.
void FilterTopology::processPushedPair (FilterTopology& partner, float* left, float* right, int from, int to,
                                        const ParameterPush* pushes, int numPushes)
{
    // The extra pass at p = numPushes has no push to apply and runs the samples left up to to.
    for (int p = 0; p <= numPushes; ++p)
    {
        const int end = p < numPushes ? pushes[p].position : to;
        if (end > from)
            processBlockPair (partner, left + from, right + from, end - from);
        // Of several pushes at one position, the last one wins, and from never moves backwards.
        from = juce::jmax (from, end);
        if (p < numPushes)
        {
            const auto& push = pushes[p];
            setParameters (push.cutoff, push.resonance, push.drive, push.slope);
            partner.setParameters (push.cutoff, push.resonance, push.drive, push.slope);
        }
    }
}

// The mode is stored first because updateCoefficients receives no argument.
void FilterTopology::setMode (int newMode)
{
    mode = newMode;
    updateCoefficients();
}

void FilterTopology::applyFullModeTable (int newMode) noexcept
{
    mode = newMode;
    // Cleared first, since each case sets only its own gains and would otherwise keep those of the
    // previous mode.
    m0 = m1 = m2 = m3 = m4 = m5 = m6 = 0;

    switch (newMode)
    {
        case FilterModes::highpass:   m3 = 1; break;
        case FilterModes::bandpass:   m2 = 1; break;
        case FilterModes::notch:
        case FilterModes::lpNotchHp:  m1 = m3 = 1; break;
        case FilterModes::lowShelf:   m0 = m4 = 1; break;
        case FilterModes::highShelf:  m0 = m6 = 1; break;
        case FilterModes::peak:       m0 = m5 = 1; break;
        case FilterModes::lpBpHp:     m1 = 0.5; m2 = 1; m3 = 0.5; break;
        case FilterModes::lsPeakHs:   m0 = m4 = m5 = m6 = 1; break;
        // Lowpass has no case of its own and lands here, together with unknown modes.
        default:                      m1 = 1; break;
    }
}

// For topologies without the compound modes: anything outside highpass to peak gets the lowpass
// gains. The requested mode is written back afterwards, because the call has just stored lowpass
// in its place.
void FilterTopology::applyBasicModeTable (int newMode) noexcept
{
    const bool basic = newMode >= FilterModes::highpass && newMode <= FilterModes::peak;
    applyFullModeTable (basic ? newMode : FilterModes::lowpass);
    mode = newMode;
}

//==============================================================================
std::unique_ptr<FilterTopology> createFilter (int type)
{
    switch (type)
    {
        case FilterTypes::saturatedSVF:      return std::make_unique<SaturatedSVF>();
        case FilterTypes::saturatedStageSVF: return std::make_unique<SaturatedStageSVF>();
        case FilterTypes::unifiedSVF:        return std::make_unique<UnifiedSVF>();
        case FilterTypes::oberheim:          return std::make_unique<OberheimFilter>();
        case FilterTypes::korg35:            return std::make_unique<Korg35Filter>();
        case FilterTypes::biquad:            return std::make_unique<BiquadFilter>();
        case FilterTypes::sallenKey:         return std::make_unique<SallenKeyFilter>();
        case FilterTypes::multiPeak:         return std::make_unique<MultiPeakFilter>();
        case FilterTypes::comb:              return std::make_unique<CombResonator>();
        case FilterTypes::advancedComb:      return std::make_unique<AdvancedComb>();
        case FilterTypes::ladder:            return std::make_unique<LadderFilter>();
        case FilterTypes::modernLadder:      return std::make_unique<ModernLadderFilter>();
        case FilterTypes::linearSVF:         return std::make_unique<LinearSVF>();
        case FilterTypes::metamorph:         return std::make_unique<MetamorphFilter>();
        case FilterTypes::formant:           return std::make_unique<FormantFilter>();
        case FilterTypes::mirrorSVF:         return std::make_unique<MirrorSVF>();
        case FilterTypes::skewedMirror:      return std::make_unique<SkewedMirror>();
        case FilterTypes::morph:             return std::make_unique<MorphFilter>();
        case FilterTypes::cleanSVF:
        default:                             return std::make_unique<CleanSVF>();
    }
}

// Builds a temporary filter just to read its descriptions, so each valid call costs an allocation.
// A knob outside 0 to 3 gives an empty description.
FilterParameterInfo getFilterParameterInfo (int knob, int type, int mode)
{
    if (knob < 0 || knob > 3)
        return {};

    const auto filter = createFilter (type);
    // This reference points into the temporary filter; returning the entry by value copies it out
    // before the filter is destroyed.
    const auto& set = FilterModes::isShelfSet (mode) ? filter->shelfParameterInfo : filter->parameterInfo;
    return set[(size_t) knob];
}

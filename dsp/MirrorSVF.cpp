/*
 * Sums two state-variable filters per section, one at the cutoff and one at its reflection on the
 * mel axis, and runs the sections in series. setMode chooses the mix weights, and
 * updateCoefficients turns the mode and the stored knob values into damping, gains, section
 * weights, dryLevel and outputScale, so it has to follow a change of either. processSample and
 * getMagnitudeForFrequency apply the same section formula, so a change to one belongs in the other
 * too.
 */
#include "dsp/MirrorSVF.h"

#include <complex>

#include "services/KovaConstants.h"

MirrorSVF::MirrorSVF()
{
    sectionTable.build();

    parameterInfo[2] = { "Center", 25.0f, 75.0f, 50.0f, -1.0f, "%",
                         "Mirror Center\nShifts the spectral mirror point. Lower values move it toward the bass, higher values toward the treble." };
    parameterInfo[3] = { "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB",
                         "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation." };
    shelfParameterInfo[1] = { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB", "Boost/Cut\nShelving boost or cut at the cutoff frequency." };
    shelfParameterInfo[2] = { "Center", 25.0f, 75.0f, 50.0f, -1.0f, "%", "Mirror Center\nShifts the spectral mirror point for the shelving filter." };
}

float MirrorSVF::melPosition (float hz)       { return spectrumFrequencyRange.convertTo0to1 (hz); }
// The clamp matters for mirror positions: reflecting about an off-centre point can land outside
// 0..1.
float MirrorSVF::melFrequency (float position) { return spectrumFrequencyRange.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, position)); }

void MirrorSVF::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    setMode (mode);
    sectionTable.build();
    reset();
}

void MirrorSVF::reset()
{
    for (auto* states : { cutoffS1, cutoffS2, mirrorS1, mirrorS2 })
        std::fill (states, states + 8, 0.0);
}

void MirrorSVF::setMode (int newMode)
{
    mode = newMode;
    in1 = lp1 = bp1 = hp1 = lpShelf1 = bpShelf1 = hpShelf1 = 0;
    in2 = lp2 = bp2 = hp2 = lpShelf2 = bpShelf2 = hpShelf2 = 0;

    switch (newMode)
    {
        // The mirror filter takes the opposite part: a highpass at the cutoff is paired with a
        // lowpass at the mirror, and the default does the reverse.
        case FilterModes::highpass:  hp1 = 1; lp2 = 1; break;
        case FilterModes::bandpass:  bp1 = 1; bp2 = 1; break;
        case FilterModes::notch:
        case FilterModes::lpNotchHp: lp1 = hp1 = 1; lp2 = hp2 = 1; break;
        case FilterModes::lowShelf:  in1 = lpShelf1 = 1; in2 = hpShelf2 = 1; break;
        case FilterModes::highShelf: in1 = hpShelf1 = 1; in2 = lpShelf2 = 1; break;
        case FilterModes::peak:      in1 = bpShelf1 = 1; in2 = bpShelf2 = 1; break;
        case FilterModes::lpBpHp:    lp1 = 0.5; bp1 = 1; hp1 = 0.5; lp2 = 0.5; bp2 = 1; hp2 = 0.5; break;
        case FilterModes::lsPeakHs:
            in1 = lpShelf1 = bpShelf1 = hpShelf1 = 1;
            in2 = lpShelf2 = bpShelf2 = hpShelf2 = 1;
            break;
        default:                     lp1 = 1; hp2 = 1; break;
    }
}

void MirrorSVF::setParameters (float newCutoff, float newResonance, float drive, float slope)
{
    centre = drive / 100.0f;
    cutoff = newCutoff;
    sections = slope / 12.0f;

    if (FilterModes::isShelfSet (mode))
    {
        gainDb = newResonance;
        resonance = 0.707f;

        if (mode == FilterModes::peak)
        {
            // For the peak the slope sets the Q instead: 12 dB gives 0.707, 48 dB gives 3 / 7 *
            // 9.293 + 0.707 = 4.69 and 96 dB gives 10, all in a single section.
            peakQ = (sections - 1.0f) / 7.0f * 9.293f + 0.707f;
            sections = 1.0f;
        }
    }
    else
    {
        resonance = newResonance;
    }

    updateCoefficients();
}

MirrorSVF::Layout MirrorSVF::updateSections (bool resonanceInShelfModes)
{
    const auto rate = (float) sampleRate;
    const float limit = 0.49f * rate;
    const auto clampFrequency = [limit] (float f) { return f < 20.0f ? 20.0f : juce::jmin (f, limit); };

    Layout layout;
    layout.fc = clampFrequency (cutoff);
    layout.pBottom = melPosition (20.0f);
    layout.pTop = melPosition (limit);
    layout.pCentre = layout.pBottom + centre * (layout.pTop - layout.pBottom);
    layout.pCutoff = melPosition (layout.fc);
    // Reflection about the centre: with the centre at 0.5, a cutoff at 0.3 puts the mirror at 0.7.
    layout.fm = clampFrequency (melFrequency (2.0f * layout.pCentre - layout.pCutoff));

    const float gCutoff = tanApprox (layout.fc / rate);
    const float gMirror = tanApprox (layout.fm / rate);
    const float s = juce::jmax (sections, 0.001f);
    const bool shelfSet = FilterModes::isShelfSet (mode);
    // The gain in dB is split over the sections, whose gains multiply: 12 dB over two sections is
    // 1.995 each, 3.98 together.
    const auto sectionGain = (float) std::pow (10.0, gainDb / (20.0 * s));

    FractionalSections layoutOfSections;
    layoutOfSections.compute (s, 0.0, sectionTable);
    const int whole = layoutOfSections.wholeSections;
    const float fraction = layoutOfSections.fraction;

    const bool applyFactor = mode != FilterModes::peak && (resonanceInShelfModes || ! shelfSet);
    // The exponent is divided by the section count, so the factors multiply to the same total
    // whatever the slope: resonance 5 over two sections gives 2.37 each.
    const float factor = applyFactor ? std::pow (10.0f, (0.12f * resonance + 0.150515f) / s) : 1.0f;

    for (int k = 0; k < 8; ++k)
    {
        g1[k] = gCutoff;
        g2[k] = gMirror;
        A[k] = sectionGain;

        const float q = mode == FilterModes::peak ? peakModeQ (peakQ, gainDb) : layoutOfSections.q[k] * factor;
        R[k] = juce::jmax (1.0f / (2.0f * q), 0.05f);

        if (k < whole)
        {
            w[k] = 1.0f;
        }
        else if (k == whole)
        {
            // The partial section's gain, not its blend, grows with the fraction.
            const float x = shelfSet ? sectionGain : q;
            // Blending with this weight gives 1 + w (x - 1) = x^fraction: for x = 4 and a fraction
            // of 0.5, w is 1/3 and the gain is 2. Close to x = 1 the quotient would become 0 / 0,
            // so its limit, the fraction, is used.
            w[k] = std::abs (x - 1.0f) > 0.001f ? (std::pow (x, fraction) - 1.0f) / (x - 1.0f) : fraction;
        }
        else
        {
            w[k] = 0.0f;
        }
    }

    return layout;
}

void MirrorSVF::updateCoefficients()
{
    if (sampleRate <= 0.0)
        return;

    const auto layout = updateSections (true);
    const bool notchMode = usesNotchCorrection();
    // Both filters share one dry path, so the shelves and the peak, with in1 and in2 both 1, add
    // the input once rather than twice.
    dryLevel = notchMode ? 1.0 : juce::jmax (in1, in2);

    // The distance term divides a 0..1 mel position by 400, which keeps the peak and shelf
    // scales close to their value at the centre wherever the cutoff is; kept as designed.
    const float nearness = juce::jmax (0.0f, 1.0f - std::abs (layout.pCutoff - layout.pCentre) / 400.0f);

    // In the notch modes resonance 0 gives a scale of 0, which leaves the input as it is, and 10
    // gives 0.937. At the centre the peak scale is 1/2, and a shelf gain of 2 per section gives
    // 0.828.
    if (notchMode)
        outputScale = 1.0f - std::pow (10.0f, -0.12f * resonance);
    else if (mode == FilterModes::peak)
        outputScale = 1.0f / (1.0f + nearness);
    else if ((mode == FilterModes::lowShelf || mode == FilterModes::highShelf || mode == FilterModes::lsPeakHs) && A[0] > 1.0f)
        outputScale = (A[0] / (1.0f + 1.4142135f * (A[0] - 1.0f)) - 1.0f) * nearness + 1.0f;
    else
        outputScale = 1.0f;
}

bool MirrorSVF::usesNotchCorrection() const noexcept
{
    return correctsNotches && (mode == FilterModes::notch || mode == FilterModes::lpNotchHp);
}

double MirrorSVF::notchCorrection (double a) const noexcept
{
    // Each notch passes 1 away from its frequency, so taking off 2 leaves only the dips, which
    // outputScale then adds to the dry signal: at one dip, with the other filter at 1, the section
    // gives 1 - outputScale.
    return usesNotchCorrection() ? (lp1 + a * lpShelf1) + (lp2 + a * lpShelf2) : 0.0;
}

float MirrorSVF::processSample (float input)
{
    double x = input;

    for (int k = 0; k < 8; ++k)
    {
        // Sections with zero weight still run, so their states already follow the signal when a
        // steeper slope brings them in.
        const double twoR = 2.0 * R[k];
        const double a = A[k] - 1.0;

        const auto c = stateVariableStep (x, g1[k], twoR, cutoffS1[k], cutoffS2[k]);
        const auto m = stateVariableStep (x, g2[k], twoR, mirrorS1[k], mirrorS2[k]);
        cutoffS2[k] *= 0.999999;
        mirrorS2[k] *= 0.999999;

        // Multiplying the bandpass by 2R brings its peak to 1 whatever the resonance.
        const double out1 = (lp1 + a * lpShelf1) * c.lp + (bp1 + a * bpShelf1) * twoR * c.bp + (hp1 + a * hpShelf1) * c.hp;
        const double out2 = (lp2 + a * lpShelf2) * m.lp + (bp2 + a * bpShelf2) * twoR * m.bp + (hp2 + a * hpShelf2) * m.hp;
        const double blended = out1 * cutoffBlend + out2 * mirrorBlend - notchCorrection (a) * x;

        x = (blended * outputScale + dryLevel * x) * w[k] + (1.0 - w[k]) * x;
    }

    if (! std::isfinite (x))
    {
        reset();
        return 0.0f;
    }

    return (float) x;
}

float MirrorSVF::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    using Complex = std::complex<double>;
    const double W = tanApprox ((frequency < 20.0f ? 20.0f : juce::jmin (frequency, 0.499f * rate)) / rate);
    double magnitude = 1.0;

    for (int k = 0; k < 8; ++k)
    {
        if (w[k] < 0.001f)
            continue;

        const double twoR = 2.0 * R[k];
        const double a = A[k] - 1.0;

        const auto response = [&] (double g, double lpWeight, double bpWeight, double hpWeight)
        {
            const double h = W / g;
            const Complex D (1.0 - h * h, twoR * h);
            if (std::norm (D) <= 1e-10)
                return Complex();
            return (lpWeight + Complex (0.0, bpWeight * twoR * h) - hpWeight * h * h) / D;
        };

        const Complex H1 = response (g1[k], lp1 + a * lpShelf1, bp1 + a * bpShelf1, hp1 + a * hpShelf1);
        const Complex H2 = response (g2[k], lp2 + a * lpShelf2, bp2 + a * bpShelf2, hp2 + a * hpShelf2);
        // The responses are added as complex numbers before the magnitude is taken, since the two
        // filters can partly cancel each other.
        const Complex section = ((H1 * (double) cutoffBlend + H2 * (double) mirrorBlend - notchCorrection (a)) * (double) outputScale + dryLevel)
                                    * (double) w[k]
                                + (1.0 - w[k]);
        magnitude *= std::abs (section);
    }

    return (float) magnitude;
}

/*
 * Filters one sample at a time through a chain of identical second-order sections that share one
 * coefficient object. Setting parameters turns the knobs into a cutoff, Q, gain amount and section
 * count and only marks the design as outdated; the next sample processed rebuilds it before
 * filtering. The response curve runs the same design in float at the rate it is given, without
 * touching the running filter.
 */
#include "dsp/BiquadFilter.h"

#include <complex>

BiquadFilter::BiquadFilter()
    : coefficients (new juce::dsp::IIR::Coefficients<double> (juce::dsp::IIR::ArrayCoefficients<double>::makeLowPass (44100.0, 1000.0, 0.707)))
{
    // The sections all point at one coefficient object, so a single write in updateCoefficients
    // reaches every one of them.
    for (auto& section : sections)
        section.coefficients = coefficients;

    parameterInfo[0] = { "Freq", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz",
                         "Cutoff Frequency\nDetermines the center frequency of the filter. Lower values sound darker, higher values brighter." };
    parameterInfo[1] = { "Q", 0.01f, 10.0f, 0.707f, 2.0f, "",
                         "Q Factor\nControls the sharpness of the filter resonance. Higher Q creates a more pronounced peak at the cutoff." };
    parameterInfo[2] = { "Gain", -24.0f, 24.0f, 0.0f, 0.0f, "dB",
                         "Gain\nAdjusts the output level of the filter. Positive values boost, negative values cut." };
    // 12 to 96 dB at 12 dB per section spans the 1 to 8 stages that setParameters allows.
    parameterInfo[3] = { "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB",
                         "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation." };
    shelfParameterInfo[0] = { "Freq", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz",
                              "Cutoff Frequency\nDetermines the center frequency of the shelving filter." };
    shelfParameterInfo[1] = { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB", "Boost/Cut\nShelving boost or cut at the cutoff frequency." };
    shelfParameterInfo[2] = { "Q", 0.01f, 10.0f, 0.707f, 2.0f, "", "Q Factor\nControls the sharpness of the shelving resonance." };
    shelfParameterInfo[3] = { "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB", "Slope\nControls the steepness of the shelving filter roll-off." };
}

void BiquadFilter::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    // The design depends on the rate, so the old coefficients must not outlive a rate change.
    needsUpdate = true;
    reset();
}

void BiquadFilter::reset()
{
    // Sections beyond the current slope are cleared too, or a steeper slope could later bring back
    // sound from before the reset.
    for (auto& section : sections)
        section.reset();
}

void BiquadFilter::setParameters (float newCutoff, float newResonance, float drive, float slope)
{
    cutoff = newCutoff;

    // The knobs say dB and dB per octave; the design wants a positive Q, a gain amount and a
    // section count. In the shelf-set modes the second knob is the boost and the third Q.
    if (FilterModes::isShelfSet (mode))
    {
        Q = juce::jlimit (0.01f, 10.0f, drive);
        // Maps -24..24 dB to 0..1, which design() maps back: +12 dB is stored as 0.75, and 0.75 *
        // 48 - 24 is 12 again.
        gainAmount = juce::jlimit (0.0f, 1.0f, (newResonance + 24.0f) / 48.0f);
    }
    else
    {
        Q = juce::jlimit (0.01f, 10.0f, newResonance);
        gainAmount = juce::jlimit (0.0f, 1.0f, drive / 24.0f);
    }

    // Whole sections, so that what is heard is what the curve shows.
    stages = std::round (juce::jlimit (1.0f, 8.0f, slope / 12.0f));
    needsUpdate = true;
}

int BiquadFilter::designMode() const noexcept
{
    // Modes without a design of their own are the lowpass, post gain and its limit included.
    return mode >= FilterModes::highpass && mode <= FilterModes::peak ? mode : FilterModes::lowpass;
}

double BiquadFilter::postGainFactor() const noexcept
{
    const int designed = designMode();
    // Modes numbered above notch get no post gain, as design() already builds their boost in; this
    // relies on the order of the mode constants.
    if (designed > FilterModes::notch)
        return 1.0;

    double postGainDb = gainAmount * 24.0;

    // Resonant low- and highpasses give up post gain so the peak stays within 24 dB.
    if (designed == FilterModes::lowpass || designed == FilterModes::highpass)
    {
        // A section peaks at about Q, so the peaks add up in dB: Q 2 over 2 stages is about 12 dB,
        // which cuts a 24 dB post gain to about 12. With a higher peak the post gain turns
        // negative.
        const double peakDb = Q > 0.707f ? 20.0 * std::log10 ((double) Q) * stages : 0.0;
        if (peakDb + postGainDb > 24.0)
            postGainDb = 24.0 - peakDb;
    }

    // Each section applies this factor, so the dB are shared out: 12 dB over 4 stages is 3 dB
    // each, a factor of about 1.41.
    return std::pow (10.0, postGainDb / juce::jmax (stages, 1.0f) / 20.0);
}

template <typename Sample>
std::array<Sample, 6> BiquadFilter::design (double rate) const
{
    using Maker = juce::dsp::IIR::ArrayCoefficients<Sample>;
    // Keeps the cutoff below half the rate, where the designs stop being valid: at 32 kHz the
    // limit is 15360 Hz.
    const auto fc = (Sample) (cutoff < 20.0f ? 20.0 : juce::jmin ((double) cutoff, 0.48 * rate));
    const auto q = (Sample) Q;
    const int designed = designMode();
    const bool shelfSet = designed == FilterModes::lowShelf || designed == FilterModes::highShelf || designed == FilterModes::peak;
    const auto gainFactor = (Sample) std::pow (10.0, (shelfSet ? gainAmount * 48.0 - 24.0 : 0.0) / juce::jmax (stages, 1.0f) / 20.0);

    std::array<Sample, 6> c;

    switch (designed)
    {
        case FilterModes::highpass:  c = Maker::makeHighPass (rate, fc, q); break;
        case FilterModes::bandpass:  c = Maker::makeBandPass (rate, fc, q); break;
        case FilterModes::notch:     c = Maker::makeNotch (rate, fc, q); break;
        case FilterModes::lowShelf:  c = Maker::makeLowShelf (rate, fc, q, gainFactor); break;
        case FilterModes::highShelf: c = Maker::makeHighShelf (rate, fc, q, gainFactor); break;
        case FilterModes::peak:      c = Maker::makePeakFilter (rate, fc, q, gainFactor); break;
        default:                     c = Maker::makeLowPass (rate, fc, q); break;
    }

    const auto post = (Sample) postGainFactor();
    // The first three values are the numerator; scaling them changes the level and leaves the
    // poles alone.
    for (int i = 0; i < 3; ++i)
        c[(size_t) i] *= post;

    return c;
}

void BiquadFilter::updateCoefficients()
{
    // Cleared even without a usable rate, when the old coefficients stay; prepare sets it again.
    needsUpdate = false;
    if (sampleRate <= 0.0)
        return;

    *coefficients = design<double> (sampleRate);
}

float BiquadFilter::processSample (float input)
{
    if (needsUpdate)
        updateCoefficients();

    double y = input;
    const int count = juce::jmin ((int) std::ceil (stages), 8);
    for (int i = 0; i < count; ++i)
        y = sections[i].processSample (y);

    return (float) y;
}

float BiquadFilter::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    if (frequency <= 0.0f)
        return (designMode() == FilterModes::lowpass || designMode() == FilterModes::lowShelf) ? 1.0f : 0.0f;

    const auto c = design<float> (rate);
    // z stands for a delay of one sample at this frequency, so the section's transfer function can
    // be evaluated directly.
    const auto z = std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency / rate);
    const auto numerator = (double) c[0] + (double) c[1] * z + (double) c[2] * z * z;
    const auto denominator = (double) c[3] + (double) c[4] * z + (double) c[5] * z * z;
    const double M = std::abs (numerator / denominator);

    const double whole = std::floor (stages);
    const double fraction = stages - whole;
    // Identical sections in series multiply, hence the power: a 36 dB slope gives M cubed. A
    // fractional count would blend the two neighbouring powers.
    return (float) (std::pow (M, juce::jmin (whole + 1.0, 9.0)) * fraction + std::pow (M, whole) * (1.0 - fraction));
}

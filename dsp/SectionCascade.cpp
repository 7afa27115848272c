/*
 * Turns cutoff, resonance and slope into per-section gains, weights and Qs, with the slow part
 * done only on calls where the cadence recomputes. applyParameters maps the slope to a section
 * count, a boost and a peak Q, then updateOnCadence runs computeTargets ahead of
 * updateCoefficients. layoutSections spreads the stored count and boost over sections, and
 * storeLayout copies such a layout into the members that sectionQ reads.
 */
#include "dsp/SectionCascade.h"

SectionCascade::SectionCascade()
{
    sectionTable.build();
}

void SectionCascade::useCascadeDescriptors()
{
    parameterInfo[3] = { "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB",
                         "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation." };
    shelfParameterInfo[1] = { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB", "Boost/Cut\nShelving boost or cut at the cutoff frequency." };
}

float SectionCascade::getMagnitudeForFrequency (float frequency, float rate)
{
    return stateVariableCascadeMagnitude (mode, g, R, A, w, frequency, rate);
}

void SectionCascade::applyParameters (float newCutoff, float newResonance, float slopeSections)
{
    cutoff = newCutoff;
    resonance = newResonance;

    if (cadence.isRecomputing())
    {
        const auto mapping = SlopeMapping::forMode (mode, resonance, slopeSections);
        gainDb = mapping.gainDb;
        sections = mapping.sections;
        peakQ = mapping.peakQ;
    }

    updateOnCadence();
}

void SectionCascade::updateOnCadence()
{
    if (cadence.isRecomputing())
        computeTargets();

    updateCoefficients();
    // The cadence advances last, so that the test in applyParameters and the one above agree
    // within one call.
    cadence.advance();
}

void SectionCascade::storeLayout (const FractionalSections& layout) noexcept
{
    for (int k = 0; k < 8; ++k)
    {
        A[k] = layout.sectionGain;
        w[k] = layout.weights[k];
        qTargets[k] = layout.q[k];
    }
}

FractionalSections SectionCascade::layoutSections() noexcept
{
    FractionalSections layout;
    layout.compute (sections, gainDb, sectionTable);
    activeSections = layout.activeSections;
    inverseSections = layout.inverseSections;
    return layout;
}

float SectionCascade::sectionQ (int k, float resonanceFactor) const noexcept
{
    // Peak mode ignores k and resonanceFactor: each section gets the same Q.
    return mode == FilterModes::peak ? peakModeQ (peakQ, gainDb) : resonanceFactor * qTargets[k];
}

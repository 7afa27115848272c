#pragma once

#include "dsp/FilterTopology.h"

// Base of the cascades of two-pole sections whose slope may fall between whole sections:
// the update cadence, the slope mapping, the fractional section layout and the section Qs.
class SectionCascade : public FilterTopology
{
public:
    SectionCascade();

    void forceUpdate() override { cadence.force(); }
    float getMagnitudeForFrequency (float frequency, float rate) override;

    UpdateCadence cadence;
    SectionTable sectionTable;
    float qTargets[8] { 0.707f };
    float inverseSections = 1.0f;
    int activeSections = 1;
    float cutoff = 1000.0f, resonance = 0.707f, sections = 1.0f;
    double gainDb = 0.0;
    float peakQ = 0.707f;
    float w[8] {};   // section weights as the sections run

protected:
    // The Slope and Boost texts most cascades share in place of the base ones.
    void useCascadeDescriptors();

    // Stores cutoff and resonance; on a recomputing call maps the slope (in sections) and
    // calls computeTargets; then updateCoefficients.
    void applyParameters (float newCutoff, float newResonance, float slopeSections);

    // The section layout of the stored count and boost; sets activeSections and inverseSections.
    FractionalSections layoutSections() noexcept;

    // Takes the layout's gains, weights and Qs as the sections' own.
    void storeLayout (const FractionalSections& layout) noexcept;

    // The slow targets on a recomputing call, then the per-call coefficients.
    void updateOnCadence();

    // The Q of section k: the peak mode's rule, else the resonance factor times the target.
    float sectionQ (int k, float resonanceFactor) const noexcept;
};

#pragma once

#include "dsp/FilterTopology.h"

// Eight sections of two state-variable filters each: one at the cutoff and one at the cutoff
// mirrored about a movable centre on the mel axis; their outputs are summed.
class MirrorSVF : public FilterTopology
{
public:
    MirrorSVF();

    void prepare (const juce::dsp::ProcessSpec& processSpec) override;
    void reset() override;
    float processSample (float input) override;
    void setParameters (float newCutoff, float newResonance, float drive, float slope) override;
    void updateCoefficients() override;
    float getMagnitudeForFrequency (float frequency, float rate) override;
    void setMode (int newMode) override;

    double sampleRate = 44100.0;
    double cutoffS1[8] {}, cutoffS2[8] {}, mirrorS1[8] {}, mirrorS2[8] {};
    float g1[8] {}, g2[8] {};
    SectionTable sectionTable;

    // Mix weights of the cutoff (1) and mirror (2) filters.
    double in1 = 0, lp1 = 0, bp1 = 0, hp1 = 0, lpShelf1 = 0, bpShelf1 = 0, hpShelf1 = 0;
    double in2 = 0, lp2 = 0, bp2 = 0, hp2 = 0, lpShelf2 = 0, bpShelf2 = 0, hpShelf2 = 0;

    float cutoff = 1000.0f, resonance = 0.707f, gainDb = 0.0f, centre = 0.5f, sections = 1.0f;
    float w[8] {};
    float outputScale = 1.0f, peakQ = 0.707f;
    double dryLevel = 0.0;

    // How the two filters are blended: both in full here, by the cutoff's position when skewed.
    float cutoffBlend = 1.0f, mirrorBlend = 1.0f;

    // Positions on the mel axis of the display range, 0..1.
    static float melPosition (float hz);
    static float melFrequency (float position);

protected:
    bool correctsNotches = true;   // the skewed variant blends instead

    struct Layout
    {
        float fc, fm, pBottom, pTop, pCentre, pCutoff;
    };

    // Cutoff, mirror frequency, section coefficients, gains and weights. The resonance factor
    // applies in every mode but peak, or in the cut modes only.
    Layout updateSections (bool resonanceInShelfModes);
    bool usesNotchCorrection() const noexcept;
    double notchCorrection (double a) const noexcept;
};

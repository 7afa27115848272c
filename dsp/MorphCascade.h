#pragma once

#include <complex>

#include "dsp/SectionCascade.h"

// Base of the two morphing cascades: the mode weights follow a morph amount, the damping
// comes from the resonance (cut modes) or a shelf floor, and the curve is the response of
// the running sections.
class MorphCascade : public SectionCascade
{
public:
    void setMode (int newMode) override;
    bool isMorphType() const override { return true; }

    float morph = 0.0f;
    float damped[8] {}, inverseDenominator[8] { 1.0f };   // g + 2R and 1 / (1 + g (g + 2R))

protected:
    // g, R and the derived per-section values for a coefficient g.
    void updateSections (float coefficient) noexcept;

    // The product over the weighted sections of |1 + w (m0 + N (h) / D - 1)|, with N the
    // section's numerator at the relative frequency h and D its denominator.
    template <typename Numerator>
    float sectionMagnitude (float frequency, float rate, Numerator numerator) const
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

            const double h = W / g[k];
            const Complex D (1.0 - h * h, 2.0 * R[k] * h);
            if (std::abs (D) < 1e-10)
                return 1.0f;

            const Complex section = m0 + numerator (k, h) / D;
            magnitude *= std::abs (1.0 + (double) w[k] * (section - 1.0));
        }

        return (float) magnitude;
    }
};

// The mode weights m0..m6 for a mode and a morph amount 0..1; the blends 9, 10 and 11 follow
// the morph, the plain modes ignore it.
void applyMorphWeights (FilterTopology& filter, float morph) noexcept;

/*
 * Turns a mode and a morph amount into the weights m0 to m6, and the resonance into the damping
 * and solver terms of the sections. updateSections reads qTargets, inverseSections and resonance,
 * so these must be current before it is called.
 */
#include "dsp/MorphCascade.h"

void applyMorphWeights (FilterTopology& f, float morph) noexcept
{
    const double t = juce::jlimit (0.0f, 1.0f, morph);
    f.m0 = f.m1 = f.m2 = f.m3 = f.m4 = f.m5 = f.m6 = 0;

    switch (f.mode)
    {
        case FilterModes::highpass:  f.m3 = 1; break;
        case FilterModes::bandpass:  f.m2 = 1; break;
        case FilterModes::notch:     f.m1 = f.m3 = 1; break;
        case FilterModes::lowShelf:  f.m0 = f.m4 = 1; break;
        case FilterModes::highShelf: f.m0 = f.m6 = 1; break;
        case FilterModes::peak:      f.m0 = f.m5 = 1; break;

        case FilterModes::lpBpHp:
        {
            // A cosine series up to the cube of v: c falls from 1 to about 0, and m1 and m3 add up
            // to 1. Halfway c is about 0.5 and the bandpass weight 4 * 0.5 * 0.5 = 1.
            const double v = juce::square (t * juce::MathConstants<double>::halfPi);
            const double cosine = 1.0 - v / 2.0 + v * v / 24.0 - v * v * v / 720.0;
            const double c = cosine * cosine;
            f.m1 = c;
            f.m2 = 4.0 * c * (1.0 - c);
            f.m3 = 1.0 - c;
            break;
        }

        case FilterModes::lpNotchHp:
            f.m1 = juce::jlimit (0.0, 1.0, 2.0 * t);
            f.m3 = juce::jlimit (0.0, 1.0, 2.0 * (1.0 - t));
            break;

        case FilterModes::lsPeakHs:
            f.m0 = 1;
            // At t = 0.25 the low shelf and the peak weigh 0.5 each; both branches give a full
            // peak at 0.5, so the blend has no jump.
            if (t < 0.5)
            {
                f.m4 = 1.0 - 2.0 * t;
                f.m5 = 2.0 * t;
            }
            else
            {
                f.m5 = 1.0 - 2.0 * (t - 0.5);
                f.m6 = 2.0 * (t - 0.5);
            }
            break;

        default: f.m1 = 1; break;
    }
}

void MorphCascade::setMode (int newMode)
{
    mode = newMode;
    applyMorphWeights (*this, morph);
}

void MorphCascade::updateSections (float coefficient) noexcept
{
    const bool shelfSet = FilterModes::isShelfSet (mode);
    const float factor = std::pow (10.0f, (0.12f * resonance + 0.150515f) * inverseSections);

    for (int k = 0; k < 8; ++k)
    {
        // The shelf-set modes have a fixed damping that the third knob lowers to a floor.
        g[k] = coefficient;
        R[k] = shelfSet ? juce::jmax (0.707f - 0.04f * resonance, 0.3f) : juce::jmax (0.5f / (factor * qTargets[k]), 0.05f);
        damped[k] = coefficient + 2.0f * R[k];
        // The divisor of the feedback loop, worked out once here: g = 1 and R = 0.5 give 1 / 3.
        inverseDenominator[k] = 1.0f / (1.0f + coefficient * damped[k]);
    }
}

/*
 * Passes each sample through a chain of state-variable sections, each solving its bandpass
 * integrator through a tanh and handing its mix on as the next section's input. computeTargets
 * works out gains, weights and Qs, and updateCoefficients copies or converts them into what
 * processSample reads, so it has to run second. The tolerances are drawn once, at construction,
 * and detune the sections for the object's lifetime.
 */
#include "dsp/SaturatedSVF.h"

SaturatedSVF::SaturatedSVF()
{
    juce::Random random;   // seeded differently for every object
    initialise (random);
}

SaturatedSVF::SaturatedSVF (juce::int64 toleranceSeed)
{
    juce::Random random (toleranceSeed);
    initialise (random);
}

void SaturatedSVF::initialise (juce::Random& random)
{
    useCascadeDescriptors();
    // Each factor lies between 0.985 and 1.015. A draw added ahead of this loop would change the
    // tolerances a given seed yields.
    for (auto& t : tolerance)
        t = 1.0f + (2.0f * random.nextFloat() - 1.0f) * 0.015f;

    parameterInfo[2] = { "Drive", 0.0f, 100.0f, 25.0f, 50.0f, "%",
                         "Drive\nAdds analog-style saturation with randomized component tolerances for a rich, organic character." };
    shelfParameterInfo[2] = { "Drive", 0.0f, 100.0f, 25.0f, -1.0f, "%", "Drive\nAdds analog-style saturation to the shelving filter." };
}

void SaturatedSVF::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    setMode (mode);
    sectionTable.build();
    reset();
}

void SaturatedSVF::reset()
{
    std::fill (std::begin (s1), std::end (s1), 0.0);
    std::fill (std::begin (s2), std::end (s2), 0.0);
}

float SaturatedSVF::processSample (float input)
{
    double y = input;

    for (int k = 0; k < activeSections; ++k)
    {
        const double gk = g[k];
        const double twoR = 2.0 * R[k];
        const double damping = twoR + gk;
        const double excitation = y - s2[k];
        // The tanh's argument is the highpass signal times the drive; dividing by the drive
        // afterwards keeps the gain for small signals at one.
        const auto u = [&] (double v) { return driveGain * (excitation - damping * v); };

        double v = s1[k];
        const double u0 = u (v);

        // Beyond 6 the tanh is within about 0.000013 of 1, so the equation is solved directly.
        if (std::abs (u0) > 6.0)
        {
            v = s1[k] + gk * (u0 > 0.0 ? 1.0 : -1.0) * inverseDriveGain;   // tanh taken as saturated
        }
        else
        {
            for (int iteration = 0; iteration < 4; ++iteration)
            {
                const double t = std::tanh (u (v));
                const double residual = s1[k] + gk * t * inverseDriveGain - v;
                // The derivative of the residual; the drive gain and its inverse cancel out of it.
                double slope = -1.0 - juce::jmax (1.0 - t * t, 0.001) * damping * gk;
                if (std::abs (slope) < 1e-6)
                    slope = slope < 0.0 ? -1e-6 : 1e-6;
                v -= juce::jlimit (-0.5, 0.5, residual / slope);
            }
        }

        if (! std::isfinite (v))
            v = s1[k];

        const double bp = v;
        const double lp = gk * bp + s2[k];
        const double hp = excitation - damping * bp;

        // Scaling by a third going in and by three coming out leaves small states almost unchanged
        // while large ones are bent back.
        s1[k] = 0.999999 * 3.0 * sat ((float) ((2.0 * bp - s1[k]) * 0.333333));
        s2[k] = 0.999999 * 3.0 * sat ((float) ((2.0 * lp - s2[k]) * 0.333333));

        const double boost = A[k] - 1.0;
        const double mix = m0 * y + (m1 + boost * m4) * lp + (m2 + boost * m5) * twoR * bp + (m3 + boost * m6) * hp;
        // The weight fades a section in: at 0 the signal passes unchanged, at 0.25 a quarter of it
        // is filtered.
        y = w[k] * mix + (1.0 - w[k]) * y;
    }

    return std::isfinite (y) ? (float) y : 0.0f;
}

void SaturatedSVF::setParameters (float newCutoff, float newResonance, float drive, float slope)
{
    // A drive of 25 gives 3.5 and 100 gives 11.
    driveGain = juce::jlimit (1.0, 20.0, drive / 100.0 * 10.0 + 1.0);
    inverseDriveGain = 1.0 / driveGain;
    applyParameters (newCutoff, newResonance, slope / 12.0f);
}

void SaturatedSVF::computeTargets()
{
    const auto layout = layoutSections();
    layout.decayIdleStates (s1, s2);

    // T^N0 is close to the wanted peak F: the resonance is spread evenly over the sections.
    const float factor = std::pow (10.0f, (resonance * 0.1f * 30.0f - 3.0f) * 0.05f);
    const int row = juce::jlimit (0, 7, layout.wholeSections - 1);
    // Maps factors from 0.1 to 20 onto the 256 columns. A resonance of 1 gives a factor of 1 and
    // column 12; a resonance of 10 gives about 22.4 and stops at column 255.
    const float x = (factor - 0.1f) * 0.05025f;
    const int column = x < 0.0f ? 0 : juce::jmin (255, (int) (juce::jmin (x, 1.0f) * 255.0f + 0.5f));
    const float perSection = FilterModes::isShelfSet (mode) ? 1.0f : getShapeTable()[(size_t) row][(size_t) column];

    for (int k = 0; k < 8; ++k)
    {
        aTargets[k] = layout.sectionGain;
        weightTargets[k] = layout.weights[k];
        qTargets[k] = layout.q[k] * perSection;
    }
}

void SaturatedSVF::updateCoefficients()
{
    const auto fc = juce::jlimit (20.0f, (float) (0.49 * sampleRate), cutoff);
    const float gc = tanApprox ((float) (fc / sampleRate));
    for (int k = 0; k < 8; ++k)
    {
        g[k] = gc * tolerance[k];
        A[k] = aTargets[k];
        w[k] = weightTargets[k];
        // The floor of 0.01 caps a section's Q at 50.
        R[k] = juce::jmax (1.0f / (2.0f * sectionQ (k, 1.0f)), 0.01f);
    }
}

void SaturatedSVF::setMode (int newMode)
{
    applyBasicModeTable (newMode);
}

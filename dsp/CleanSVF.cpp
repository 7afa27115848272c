#include "dsp/CleanSVF.h"

CleanSVF::CleanSVF()
{
    useCascadeDescriptors();
    // Knob 2 is the stereo spread; the other knobs keep the base descriptors.
    parameterInfo[2] = { "Spread", 0.0f, 100.0f, 0.0f, -1.0f, "%",
                         "Spread\nStereo filter spread. Higher values create a wider stereo image by offsetting the cutoff between left and right channels." };
    shelfParameterInfo[2] = { "Spread", 0.0f, 100.0f, 0.0f, -1.0f, "%", "Spread\nStereo filter spread for the shelving filter." };
}

void CleanSVF::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = (float) processSpec.sampleRate;
    cutoffLimit = 0.49f * sampleRate;
    inverseSampleRate = 1.0f / sampleRate;
    setMode (mode);
    sectionTable.build();
    reset();
}

void CleanSVF::reset()
{
    std::fill (std::begin (s1), std::end (s1), 0.0f);
    std::fill (std::begin (s2), std::end (s2), 0.0f);
}

float CleanSVF::processSample (float input)
{
    float x = std::isfinite (input) ? input : 0.0f;
    const auto dry = (float) m0;

    for (int k = 0; k < activeSections; ++k)
    {
        const float hp = (x - s2[k] - s1[k] * c[k]) * h[k];
        const float bp = hp * g[k] + s1[k];
        s1[k] = 2.0f * bp - s1[k];
        const float lp = bp * g[k] + s2[k];
        s2[k] = (2.0f * lp - s2[k]) * 0.999999f;

        const float mix = lowpassGain[k] * lp + dry * x + bandpassGain[k] * bp + highpassGain[k] * hp;
        x += (mix - x) * w[k];
    }

    return x;
}

void CleanSVF::setParameters (float newCutoff, float newResonance, float drive, float slope)
{
    if (cadence.isRecomputing())
        spread = drive * 0.01f;

    applyParameters (newCutoff, newResonance, slope * 0.0833333f);
}

void CleanSVF::computeTargets()
{
    const auto layout = layoutSections();
    layout.decayIdleStates (s1, s2);

    spreadFactor = std::exp2 ((2.0f * stereoSide - 1.0f) * spread * 0.5f);

    storeLayout (layout);
    dampingOutdated = true;

    for (int k = 0; k < 8; ++k)
    {
        const double boost = A[k] - 1.0;
        lowpassGain[k] = (float) (m1 + boost * m4);
        bandpassMixTargets[k] = (float) (m2 + boost * m5);
        highpassGain[k] = (float) (m3 + boost * m6);
    }
}

float CleanSVF::getResonanceFactor() const noexcept
{
    if (FilterModes::isShelfSet (mode))
        return 1.0f;

    // 2.7 dB per resonance step, with 3.0103 dB on top, split over the sections.
    return std::exp2 (((resonance * 0.1f * 27.0f - 3.0f) / 20.0f + 0.150515f) * inverseSections * 3.321928f);
}

void CleanSVF::updateCoefficients()
{
    const float fc = juce::jlimit (20.0f, cutoffLimit, cutoff * spreadFactor);
    const float gc = tanApprox (fc * inverseSampleRate);

    // A modulated cutoff calls this nearly every sample; the resonance factor
    // and the section dampings move only with the resonance, the mode and
    // the slow targets.
    if (resonance != factorResonance || inverseSections != factorInverseSections || mode != factorMode)
    {
        resonanceFactor = getResonanceFactor();
        factorResonance = resonance;
        factorInverseSections = inverseSections;
        factorMode = mode;
        dampingOutdated = true;
    }

    for (int k = 0; k < 8; ++k)
        g[k] = gc;

    if (dampingOutdated)
    {
        for (int k = 0; k < 8; ++k)
        {
            R[k] = juce::jmax (0.5f / sectionQ (k, resonanceFactor), 0.01f);
            bandpassGain[k] = 2.0f * R[k] * bandpassMixTargets[k];
        }
        dampingOutdated = false;
    }

    // Only the sections in use filter; a layout that adds sections is always
    // followed by this update.
    for (int k = 0; k < activeSections; ++k)
    {
        c[k] = 2.0f * R[k] + gc;
        h[k] = 1.0f / (c[k] * gc + 1.0f);
    }
}

void CleanSVF::setMode (int newMode)
{
    applyFullModeTable (newMode);
}

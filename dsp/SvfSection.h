#pragma once

// One second-order state-variable filter section in topology-preserving
// form, for two channels. The crossovers use its low and high outputs; the
// gain field is for callers that apply it themselves.
struct SvfSection
{
    struct Outputs
    {
        float low, band, high;
    };

    double sampleRate = 44100.0;
    float g = 0.0f;          // tan (pi cutoff / rate)
    float R = 0.70710677f;   // damping, 1 / (2Q)
    float gain = 1.0f;       // linear
    float s1[2] {}, s2[2] {};

    void reset()
    {
        s1[0] = s1[1] = s2[0] = s2[1] = 0.0f;
    }

    // One non-finite state would keep the section silent (NaN) for good:
    // it starts again from rest. Called once a block, not per sample.
    void recoverIfNotFinite()
    {
        const float sum = s1[0] + s1[1] + s2[0] + s2[1];
        if (! (sum - sum == 0.0f))
            reset();
    }

    Outputs step (float x, int channel)
    {
        const float high = (x - (2.0f * R + g) * s1[channel] - s2[channel]) / (1.0f + 2.0f * R * g + g * g);
        const float band = g * high + s1[channel];
        s1[channel] = band + g * high;
        const float low = g * band + s2[channel];
        s2[channel] = low + g * band;
        return { low, band, high };
    }
};

// Tunes a section: the cutoff limited to 20 Hz .. 0.45 of its rate, the
// damping from Q (at least 0.05), the gain from dB. Returns the gain factor.
float setSvfCoefficients (SvfSection& section, float cutoff, float q, float gainDb);

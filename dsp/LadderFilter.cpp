/*
 * Four identical one-pole stages in a row, with the last one fed back through a saturator to the
 * input. For each sample the loop is solved for the fourth stage's output, the stages are run once
 * with that feedback, and their outputs are mixed into the response of the current mode. The
 * magnitude functions repeat the same mixing with complex numbers for small signals, so a change
 * to one mix has to be made in the other too.
 */
#include "dsp/LadderFilter.h"

#include <complex>

LadderFilter::LadderFilter()
{
    parameterInfo[3] = { "Slope", 12.0f, 48.0f, 12.0f, -1.0f, "dB",
                         "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation." };
    shelfParameterInfo[2] = { "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%",
                              "Drive\nSaturates the ladder filter stages. Higher values add analog-style warmth and compression." };
    shelfParameterInfo[3] = { "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%",
                              "Shape\nAdjusts the shelving response curve. Higher values create a steeper transition around the cutoff." };
}

void LadderFilter::prepare (const juce::dsp::ProcessSpec& processSpec)
{
    sampleRate = processSpec.sampleRate;
    reset();
}

void LadderFilter::reset()
{
    z1 = z2 = z3 = z4 = 0.0;
}

void LadderFilter::setMode (int newMode)
{
    applyBasicModeTable (newMode);
}

void LadderFilter::setParameters (float newCutoff, float newResonance, float drive, float slope)
{
    cutoff = newCutoff;
    // Drive 0 to 100 maps to a gain of 1 to 10 with the default boost of 9; 50 gives 5.5.
    driveGain = 1.0f + maximumDriveBoost() * drive / 100.0f;

    // The same two arguments mean different things in shelf modes, so the mode has to be set
    // before the parameters, and the parameters set again when the mode moves into or out of the
    // shelf set.
    if (FilterModes::isShelfSet (mode))
    {
        // Here the resonance argument is a shelf gain in decibels: 6 gives about 2, and 0 gives 1,
        // which leaves the signal unchanged.
        shelfGain = std::pow (10.0f, newResonance / 20.0f);
        poles = slope / 100.0f * 3.0f + 1.0f;   // the Shape knob
        resonance = 0.707f;
    }
    else
    {
        // 12 gives one pole, 48 gives four, and 30 falls halfway between two and three.
        poles = slope / 12.0f;
        resonance = newResonance;
    }

    updateCoefficients();
}

void LadderFilter::updateCoefficients()
{
    const double fc = cutoff < 20.0f ? 20.0 : juce::jmin ((double) cutoff, 0.48 * sampleRate);
    g = tanApprox ((float) (fc / sampleRate));
    effectiveResonance = resonance;

    // A triangle between neighbouring pole counts; no weight for the dry input.
    const double p = juce::jlimit (1.0f, 4.0f, poles);
    // For p = 2.5 the weights are 0, 0, 0.5, 0.5, 0.
    for (int j = 0; j < 5; ++j)
        poleWeights[j] = juce::jmax (0.0, 1.0 - std::abs (p - j));
}

double LadderFilter::nextNoise() noexcept
{
    // A linear congruential generator that relies on unsigned wraparound. The low 31 bits over the
    // default divisor give values from -0.5 up to just below 0.5. Resetting the filter does not
    // restart the sequence.
    noiseSeed = noiseSeed * 1103515245u + 12345u;
    return (double) (noiseSeed & 0x7fffffffu) / noiseDivisor() - 0.5;
}

double LadderFilter::feedbackAmount() const noexcept
{
    // Resonance 10 gives 3.75 with the default scale, just under the 4 at which a linear four-pole
    // ladder oscillates by itself.
    return feedbackScale() * juce::square (effectiveResonance * 0.1);
}

LadderFilter::Stages LadderFilter::runLadder (double x, int maximumIterations, bool stopWhenConverged)
{
    const double k = feedbackAmount();
    const double gd = g;
    const double onePlusG = 1.0 + gd;
    // The share of a stage's input that reaches its output within the same sample. G4 is that
    // share through all four stages: g = 1 gives 0.5 and 0.0625.
    const double G = gd / onePlusG;
    const double G4 = G * G * G * G;

    const double noise = nextNoise();
    const double u0 = 0.75 * sat ((float) (driveGain * x));
    // The noise follows the driven input, plus a tiny part that grows with the feedback. Silent
    // input therefore stays free of noise when k is 0, but still nudges a resonant ladder.
    const double u = u0 + (std::abs (u0) * 1e-5 * (1.0 + 0.2 * driveGain) + 1e-6 * k) * noise;

    // What the fourth stage would put out from the stored states alone, with nothing entering the
    // first stage.
    const double S = ((((z1 / onePlusG) * gd + z2) / onePlusG * gd + z3) / onePlusG * gd + z4) / onePlusG;

    // The solution is S + G4 * (u - t), so the search starts at S with a bracket of 2 on either
    // side.
    double lo = S - 2.0, hi = S + 2.0, y = S;

    for (int iteration = 0; iteration < maximumIterations; ++iteration)
    {
        const double t = sat ((float) juce::jlimit (-20.0, 20.0, k * y));
        // The loop equation's error at the current guess. A positive error means the guess is too
        // high, so it becomes the upper end of the bracket.
        const double F = t * G4 + y - u * G4 - S;

        if (stopWhenConverged && std::abs (F) < 1e-7)
            break;

        (F >= 0.0 ? hi : lo) = y;

        double slope = (1.0 - t * t) * k * G4 + 1.0;
        if (std::abs (slope) < 1e-6)
            slope = slope < 0.0 ? -1e-6 : 1e-6;

        // Newton steps are held to 0.25, and one that leaves the bracket is replaced by its
        // midpoint, so a flat or steep saturator cannot throw the guess far away.
        y -= juce::jlimit (-0.25, 0.25, F / slope);
        if (y < lo || y > hi)
            y = 0.5 * (lo + hi);

        if (stopWhenConverged && hi - lo < 1e-10)
            break;
    }

    if (! std::isfinite (y))
        y = S;

    Stages st;
    // The stages run from this value, so y4 matches the solved y only as closely as the iteration
    // converged.
    st.v = u - sat ((float) (k * y));

    double* states[4] = { &z1, &z2, &z3, &z4 };
    double* outputs[4] = { &st.y1, &st.y2, &st.y3, &st.y4 };
    double stageInput = st.v;

    for (int j = 0; j < 4; ++j)
    {
        double& z = *states[j];
        const double out = (gd * stageInput + z) / onePlusG;
        // Trapezoidal update with a very slight leak, which lets a stored state fade instead of
        // lasting forever. The output must be computed before the state is overwritten.
        z = (2.0 * out - z) * 0.999999;
        *outputs[j] = out;
        stageInput = out;
    }

    return st;
}

double LadderFilter::shelfOutput (double x, const Stages& st) const noexcept
{
    const double a = shelfGain - 1.0;
    const double b = (poles - 1.0) / 3.0;
    // Each stage multiplies by the same lowpass L, so the weights 1, -4, 6, -4, 1 expand (1 -
    // L)^4. The bandpass below is 4 L^2 (1 - L)^2 in the same way.
    const double hp4 = st.v - 4.0 * st.y1 + 6.0 * st.y2 - 4.0 * st.y3 + st.y4;
    const double bp4 = 4.0 * st.y2 - 8.0 * st.y3 + 4.0 * st.y4;

    // Blends one-pole and four-pole shapes by b, which is 0.5 at 2.5 poles. With a shelf gain of
    // 1, a is 0 and x passes unchanged.
    return x + a * (m4 * (b * st.y4 + (1.0 - b) * st.y1)
                    + m5 * ((1.0 - b) * (2.0 * st.y1 - 2.0 * st.y2) + b * bp4)
                    + m6 * ((1.0 - b) * (x - st.y1) + b * hp4));
}

void LadderFilter::poleCandidates (double x, const Stages& st, double candidates[5]) const noexcept
{
    const double a = shelfGain - 1.0;
    const double hp4 = st.v - 4.0 * st.y1 + 6.0 * st.y2 - 4.0 * st.y3 + st.y4;
    const double bp4 = 4.0 * st.y2 - 8.0 * st.y3 + 4.0 * st.y4;

    candidates[0] = x;
    // Only the four-pole entry uses the mode's mixing weights; the lower counts are written out
    // for each mode below.
    candidates[4] = (m1 + a * m4) * st.y4 + m0 * x + (m2 + a * m5) * bp4 + (m3 + a * m6) * hp4;

    if (mode == FilterModes::highpass)
    {
        candidates[1] = st.v - st.y1;
        candidates[2] = st.v - 2.0 * st.y1 + st.y2;
        candidates[3] = st.v - 3.0 * st.y1 + 3.0 * st.y2 - st.y3;
    }
    else if (mode == FilterModes::bandpass)
    {
        // A bandpass needs two poles, so counts one and two share a shape and blending between
        // them changes nothing.
        candidates[1] = candidates[2] = 2.0 * st.y1 - 2.0 * st.y2;
        candidates[3] = 4.0 * st.y2 - 4.0 * st.y3;
    }
    else
    {
        candidates[1] = st.y1;
        candidates[2] = st.y2;
        candidates[3] = st.y3;
    }
}

double LadderFilter::ladderOutput (double x, const Stages& st) const noexcept
{
    if (FilterModes::isShelfSet (mode))
        return shelfOutput (x, st);

    // Between the neighbouring pole counts, as the triangle of poleWeights.
    double candidates[5];
    poleCandidates (x, st, candidates);
    const double p = juce::jlimit (1.0f, 4.0f, poles);
    // Capped at 3 so that four poles read entries 3 and 4 with r = 1, not past the end of the
    // array.
    const int i = juce::jmin ((int) p, 3);
    const double r = p - i;
    return (1.0 - r) * candidates[i] + r * candidates[i + 1];
}

float LadderFilter::processSample (float input)
{
    // Four iterations without early exit, so each sample takes the same number of solver steps.
    const double out = ladderOutput (input, runLadder (input, 4, false));

    if (! std::isfinite (out))
    {
        // A runaway state would otherwise keep the ladder silent for good.
        reset();
        return 0.0f;
    }

    return (float) out;
}

float LadderFilter::getMagnitudeForFrequency (float frequency, float rate)
{
    return linearMagnitude (frequency, rate, false);
}

float LadderFilter::linearMagnitude (float frequency, float rate, bool compensate) const
{
    if (rate <= 0.0f)
        return 1.0f;

    using Complex = std::complex<double>;
    const double fs = rate;
    const double fc = juce::jlimit (20.0, 0.48 * fs, (double) cutoff);
    const double W = std::tan (juce::MathConstants<double>::pi * frequency / fs) / std::tan (juce::MathConstants<double>::pi * fc / fs);

    const Complex pole (1.0, W);
    if (std::norm (std::pow (pole, 4)) < 1e-10)
        return 1.0f;

    const Complex L = 1.0 / pole;
    const double k = feedbackAmount();
    // At the cutoff W is 1 and L^4 is -0.25, so k = 3.75 leaves 0.0625, a sixteenfold resonant
    // peak.
    const Complex loop = 1.0 + k * std::pow (L, 4);
    if (std::norm (loop) < 1e-10)
        return 1.0f;

    // The ladder hears its input through the drive stage, 0.75 x driveGain
    // for small signals (the saturator's slope at 0 is 1); the dry input
    // mixed into some outputs is not scaled.
    const Complex V = 0.75 * (double) driveGain / loop;
    const Complex Y1 = V * L, Y2 = Y1 * L, Y3 = Y2 * L, Y4 = Y3 * L;
    const double a = shelfGain - 1.0;
    const Complex hp4 = V - 4.0 * Y1 + 6.0 * Y2 - 4.0 * Y3 + Y4;
    const Complex bp4 = 4.0 * Y2 - 8.0 * Y3 + 4.0 * Y4;
    // Feedback lowers the level at 0 Hz by 1 + k; this factor restores it.
    const double compensation = compensate ? 1.0 + k : 1.0;

    if (FilterModes::isShelfSet (mode))
    {
        const double b = (poles - 1.0) / 3.0;
        // The same blend as in shelfOutput, with a dry input of 1.
        const Complex shelf = 1.0 + a * (m4 * (b * Y4 + (1.0 - b) * Y1)
                                         + m5 * ((1.0 - b) * (2.0 * Y1 - 2.0 * Y2) + b * bp4)
                                         + m6 * ((1.0 - b) * (1.0 - Y1) + b * hp4));

        if (! compensate)
            return std::isfinite (shelf.real()) ? (float) std::abs (shelf) : 1.0f;

        const double limited = juce::jmin (16.0, std::abs (shelf) * compensation);
        return std::isfinite (limited) ? (float) limited : 0.0f;
    }

    // The outputs for each pole count, blended as processing blends them:
    // as signals, not as magnitudes.
    Complex C[5];
    C[0] = 1.0;
    C[4] = (m1 + a * m4) * Y4 + m0 + (m2 + a * m5) * bp4 + (m3 + a * m6) * hp4;
    if (mode == FilterModes::highpass)
    {
        C[1] = V - Y1;
        C[2] = V - 2.0 * Y1 + Y2;
        C[3] = V - 3.0 * Y1 + 3.0 * Y2 - Y3;
    }
    else if (mode == FilterModes::bandpass)
    {
        C[1] = C[2] = 2.0 * Y1 - 2.0 * Y2;
        C[3] = 4.0 * Y2 - 4.0 * Y3;
    }
    else
    {
        C[1] = Y1;
        C[2] = Y2;
        C[3] = Y3;
    }

    const double p = juce::jlimit (1.0, 4.0, (double) poles);
    const int i = juce::jmin ((int) p, 3);
    const double r = p - i;
    const double result = std::abs ((1.0 - r) * C[i] + r * C[i + 1]) * compensation;
    return std::isfinite (result) ? (float) result : 0.0f;
}

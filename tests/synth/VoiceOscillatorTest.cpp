/*
 * Checks one voice's oscillator through its getters: the detune ratio and stereo spread of each
 * unison copy, the request it hands to the renderer, the wavetable position per sample, and the
 * short transient at the start of a note. The expected values are worked out in the tests from the
 * settings passed in. Tests that render set a wavetable first, and the phase and transient
 * position carry over from one render call to the next.
 */
#include <gtest/gtest.h>

#include "dsp/WavetableManager.h"
#include "synth/VoiceOscillator.h"

#include <cmath>
#include <limits>

// Three copies sit at -1, 0 and 1. Each position times 10 cents gives the ratio through 2^(cents /
// 1200), and at 100 percent spread the position itself is the pan.
TEST (VoiceOscillatorTest, ThreeCopiesAtTenCentsSpreadFullyAcross)
{
    VoiceOscillator oscillator;
    oscillator.updateUnison (3, 10.0f, 100.0f, 0.0f);

    EXPECT_NEAR (oscillator.getPitchRatio (0), std::pow (2.0, -10.0 / 1200.0), 1e-12);
    EXPECT_NEAR (oscillator.getPitchRatio (1), 1.0, 1e-12);
    EXPECT_NEAR (oscillator.getPitchRatio (2), std::pow (2.0, 10.0 / 1200.0), 1e-12);
    EXPECT_FLOAT_EQ (oscillator.getSpread (0), -1.0f);
    EXPECT_FLOAT_EQ (oscillator.getSpread (1), 0.0f);
    EXPECT_FLOAT_EQ (oscillator.getSpread (2), 1.0f);
}

TEST (VoiceOscillatorTest, FullCurveKeepsInnerCopiesNearTheNote)
{
    VoiceOscillator oscillator;
    oscillator.updateUnison (9, 20.0f, 50.0f, 100.0f);

    // Power 11: only the outer copies reach the full detune.
    EXPECT_NEAR (oscillator.getPitchRatio (0), std::pow (2.0, -20.0 / 1200.0), 1e-12);
    EXPECT_NEAR (oscillator.getPitchRatio (8), std::pow (2.0, 20.0 / 1200.0), 1e-12);
    // Nine copies lie 0.25 apart from -1 to 1, so copy 6 is at 0.5. Its detune is 0.5^11 * 20,
    // about 0.01 cents.
    EXPECT_NEAR (oscillator.getPitchRatio (6), std::pow (2.0, std::pow (0.5, 11.0) * 20.0 / 1200.0), 1e-12);
    EXPECT_NEAR (oscillator.getPitchRatio (4), 1.0, 1e-12);
    EXPECT_FLOAT_EQ (oscillator.getSpread (6), 0.25f); // spread stays linear
}

TEST (VoiceOscillatorTest, OneCopyIsCentredAndFewerCopiesKeepTheRest)
{
    VoiceOscillator oscillator;
    oscillator.updateUnison (3, 10.0f, 100.0f, 0.0f);
    // A single copy ignores the detune of 50 and sits exactly on the note. Copies beyond the count
    // are not rewritten, so copy 2 still has its spread from the call before.
    oscillator.updateUnison (1, 50.0f, 100.0f, 0.0f);
    EXPECT_EQ (oscillator.getPitchRatio (0), 1.0);
    EXPECT_EQ (oscillator.getSpread (0), 0.0f);
    EXPECT_FLOAT_EQ (oscillator.getSpread (2), 1.0f);

    // A count of zero is accepted and leaves the stored copies as they were.
    oscillator.updateUnison (0, 50.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ (oscillator.getSpread (2), 1.0f);
}

TEST (VoiceOscillatorTest, RequestCarriesUnisonRecordsAndPhaseAdvances)
{
    VoiceOscillator oscillator;
    oscillator.setWavetable (WavetableManager::getInstance()->getDefaultWavetable());
    oscillator.updateUnison (3, 10.0f, 100.0f, 0.0f);

    juce::AudioBuffer<float> out (2, 256);
    out.clear();
    oscillator.render (out, 256, 440.0, 48000.0, 3, 0.25f);

    const auto& request = oscillator.getLastRequest();
    EXPECT_EQ (request.numVoices, 3);
    // The request holds the phase at the start of the block, while `getPhase` below has already
    // moved past its end.
    EXPECT_EQ (request.masterPhase, 0.0);
    const auto samplesPerFrame = (double) oscillator.getWavetable()->samplesPerFrame;
    EXPECT_DOUBLE_EQ (request.phaseIncrement, samplesPerFrame * 440.0 / 48000.0);
    EXPECT_FLOAT_EQ (request.voiceParams[0].pan, -1.0f);
    EXPECT_FLOAT_EQ (request.voiceParams[2].pitchRatio, (float) std::pow (2.0, 10.0 / 1200.0));
    // Entries beyond the three copies in use are neutral: ratio 1 and centre pan.
    EXPECT_FLOAT_EQ (request.voiceParams[5].pitchRatio, 1.0f);
    EXPECT_FLOAT_EQ (request.voiceParams[5].pan, 0.0f);
    // 256 samples at 440 Hz are about 2.35 cycles, so the phase is expected to run on past one
    // frame without wrapping at this point.
    EXPECT_DOUBLE_EQ (oscillator.getPhase(), 256 * samplesPerFrame * 440.0 / 48000.0);
    EXPECT_GT (out.getRMSLevel (0, 0, 256), 0.0f);
}

TEST (VoiceOscillatorTest, PositionIsBasePlusModulationLimitedToOne)
{
    VoiceOscillator oscillator;
    oscillator.setWavetable (WavetableManager::getInstance()->getDefaultWavetable());
    auto* modulation = oscillator.getPositionModulation();
    // A ramp from 0 to 0.5 on top of the base 0.9 crosses 1.0 at sample 13. The last sample would
    // be 1.4 and must read 1.0.
    for (int i = 0; i < 64; ++i)
        modulation[i] = 0.5f * (float) i / 63.0f;

    juce::AudioBuffer<float> out (2, 64);
    out.clear();
    oscillator.render (out, 64, 440.0, 48000.0, 1, 0.9f);

    EXPECT_FLOAT_EQ (oscillator.getPositions()[0], 0.9f);
    EXPECT_FLOAT_EQ (oscillator.getPositions()[63], 1.0f);
    EXPECT_FLOAT_EQ (oscillator.getDisplayedPosition(), 1.0f);
}

TEST (VoiceOscillatorTest, TransientStopsAfterItsLength)
{
    VoiceOscillator oscillator;
    oscillator.setWavetable (WavetableManager::getInstance()->getDefaultWavetable());
    oscillator.setTransient (88.0, 1.0);

    juce::AudioBuffer<float> out (2, 1959);
    // Starting at 88 and moving one step per sample, 1959 samples end at 2047. The single sample
    // rendered next ends the transient, which is reported as -1.
    oscillator.render (out, 1959, 440.0, 44100.0, 1, 0.0f);
    EXPECT_DOUBLE_EQ (oscillator.getTransientStart(), 2047.0);

    juce::AudioBuffer<float> one (2, 1);
    oscillator.render (one, 1, 440.0, 44100.0, 1, 0.0f);
    EXPECT_EQ (oscillator.getTransientStart(), -1.0);
}

TEST (VoiceOscillatorTest, TransientStartsWithinTwoMillisecondsAtARateNearOne)
{
    VoiceOscillator oscillator;
    // The fixed seed makes the 50 draws the same on every run.
    juce::Random random (7);
    for (int i = 0; i < 50; ++i)
    {
        oscillator.startTransient (random, 44100.0);
        EXPECT_GE (oscillator.getTransientStart(), 0.0);
        // Two milliseconds at 44100 Hz are 88.2 samples.
        EXPECT_LE (oscillator.getTransientStart(), 88.2);
        EXPECT_NEAR (oscillator.getTransientRate(), 1.0, 0.003);
    }
}

// The ratios are kept between blocks while the settings hold; any setting
// that moves, the count included, computes them again, and a damaged (NaN)
// setting leaves nothing behind once a sound one follows.
TEST (VoiceOscillatorTest, SettingsAskedAgainAfterOthersGiveTheFreshValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Setting { int count; float detune, spread, curve; };
    // Neighbouring entries mostly differ in one setting, so a change that went unnoticed would
    // show. Repeated entries exercise the kept values, and the NaN entries are followed by valid
    // ones to show recovery.
    const Setting settings[] = { { 9, 20.0f, 50.0f, 100.0f }, { 1, 20.0f, 50.0f, 100.0f }, { 9, 20.0f, 50.0f, 100.0f },
                                 { 9, 35.0f, 50.0f, 100.0f }, { 9, 35.0f, -20.0f, 100.0f }, { 9, 35.0f, -20.0f, 0.0f },
                                 { 5, 35.0f, -20.0f, 0.0f }, { 9, 35.0f, -20.0f, 0.0f }, { 9, 35.0f, -20.0f, 0.0f },
                                 { 9, nan, -20.0f, 0.0f }, { 9, nan, -20.0f, 0.0f }, { 9, 35.0f, -20.0f, 0.0f },
                                 { 9, 35.0f, nan, nan }, { 9, 35.0f, -20.0f, 0.0f } };
    // NaN never equals itself, so two NaNs are accepted as a match here. Other values must be
    // identical, with no tolerance.
    const auto same = [] (double a, double b) { return (std::isnan (a) && std::isnan (b)) || a == b; };
    VoiceOscillator kept;
    for (const auto& s : settings)
    {
        kept.updateUnison (s.count, s.detune, s.spread, s.curve);
        VoiceOscillator fresh;
        fresh.updateUnison (9, 1.0f, 1.0f, 1.0f); // other values in the copies beyond the count
        fresh.updateUnison (s.count, s.detune, s.spread, s.curve);
        // Only copies below the count are compared, since those beyond it keep whatever earlier
        // settings left there.
        for (int k = 0; k < s.count; ++k)
        {
            EXPECT_TRUE (same (kept.getPitchRatio (k), fresh.getPitchRatio (k))) << s.count << " copies, copy " << k;
            EXPECT_TRUE (same (kept.getSpread (k), fresh.getSpread (k))) << s.count << " copies, copy " << k;
        }
    }
}

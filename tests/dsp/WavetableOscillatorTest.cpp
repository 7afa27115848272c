/*
 * Checks the wavetable oscillator by rendering blocks of audio from known tables and comparing the
 * samples, the spectra and the stored phases with values worked out independently. Small helpers
 * build either synthetic grids, whose samples follow a given formula, or cached algorithmic ones.
 * A fixture joins an oscillator to its copy states and parameters and moves the running phase on
 * after each block. A slow reference renderer keeps its own phases, so that unison rendering can
 * be held against it block by block. A running phase of exactly zero means a note start to the
 * reference, so code that calls the oscillator directly has to advance that phase itself between
 * blocks.
 */
#include <gtest/gtest.h>

#include "dsp/WavetableManager.h"
#include "dsp/WavetableOscillator.h"
#include "WavetableTestSupport.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// A power of two, so that positions can be wrapped with a bit mask of size - 1.
constexpr int wavetableOscillatorFrameSize = 2048;
constexpr double wavetableOscillatorTwoPi = juce::MathConstants<double>::twoPi;

// A grid whose every level of frame f is `shape (s) × (f + 1)`.
WavetableGrid::Ptr wavetableOscillatorMakeGrid (int frames, const std::function<float (int)>& shape)
{
    auto grid = std::make_shared<WavetableGrid>();
    allocateStateTable (*grid, wavetableOscillatorFrameSize, frames);
    // Since the levels all hold the same data, the level picked for an increment has no influence
    // on the output. Tests on these grids see only phase, gain, pan and frame blending.
    for (int level = 0; level < WavetableGrid::numLevels; ++level)
        for (int f = 0; f < frames; ++f)
            for (int s = 0; s < wavetableOscillatorFrameSize; ++s)
                grid->frame (level, f)[s] = shape (s) * (float) (f + 1);
    // Set once the samples are written. UnplayableGridsRenderNothing expects silence from a grid
    // that lacks this flag.
    grid->ready = true;
    return grid;
}

// One cycle spans the table, so s counts table samples: sample 512, a quarter of 2048, gives the
// peak of 1.
float sineAt (int s) { return (float) std::sin (s * wavetableOscillatorTwoPi / wavetableOscillatorFrameSize); }

WavetableGrid::Ptr wavetableOscillatorAlgorithmicGrid (int type)
{
    // Each type is built on first use and then shared by later tests in the process, which keeps
    // the many rendering loops from rebuilding it. Treat the returned grid as read-only, because a
    // change would reach the other users too.
    static std::map<int, WavetableGrid::Ptr> grids;
    // A reference to the map slot: a type asked for the first time yields a null pointer here, and
    // the assignment below fills the slot itself.
    auto& grid = grids[type];
    if (grid == nullptr)
    {
        auto built = std::make_shared<WavetableGrid>();
        WavetableManager builder;
        builder.buildAlgorithmicWavetable (*built, type);
        built->ready = true;
        grid = built;
    }
    return grid;
}

// Ties an oscillator to the state its caller must own. The parameters hold a raw pointer into this
// object's own states array, so a copied or moved Voice would still point at the array of the one
// it came from.
struct Voice
{
    WavetableOscillator oscillator;
    std::array<UnisonVoiceState, WavetableRenderParams::maxUnisonVoices> states {};
    WavetableRenderParams params;

    // The increment is in table samples per output sample, so 1.0 reads the table sample for
    // sample and output i is table entry i until the table wraps.
    explicit Voice (WavetableGrid::Ptr grid, double increment = 1.0, int voices = 1)
    {
        oscillator.setWavetable (std::move (grid));
        params.numVoices = voices;
        params.phaseIncrement = increment;
        params.voiceStates = states.data();
    }

    // Renders a block and advances the running phase as the voice does.
    juce::AudioBuffer<float> render (int numSamples, int channels = 2)
    {
        juce::AudioBuffer<float> out (channels, numSamples);
        // The oscillator adds to what is in the buffer, and a new AudioBuffer is not guaranteed to
        // be zeroed.
        out.clear();
        oscillator.render (out, params);
        // Moves on by the unscaled increment; each copy applies its own pitch ratio. The value
        // also has to leave zero here, or the next block would restart the copies instead of
        // continuing them.
        params.masterPhase += numSamples * params.phaseIncrement;
        return out;
    }
};

// Table samples per output sample: 440 Hz at 48 kHz gives 2048 × 440 / 48000 ≈ 18.77.
double incrementFor (double frequency, double sampleRate) { return wavetableOscillatorFrameSize * frequency / sampleRate; }

// Frequency of the strongest component, from a Hann-windowed FFT with a
// parabolic peak fit, and the amplitude of a pure sine from its RMS level.
std::pair<double, double> frequencyAndAmplitude (const float* samples, int n, double sampleRate)
{
    std::vector<float> windowed ((size_t) n);
    double sumOfSquares = 0.0;
    for (int i = 0; i < n; ++i)
    {
        windowed[(size_t) i] = samples[i] * (float) (0.5 - 0.5 * std::cos (wavetableOscillatorTwoPi * i / n));
        // Summed from the raw samples, not the windowed ones, since the window would lower the
        // level.
        sumOfSquares += (double) samples[i] * samples[i];
    }
    const auto spectrum = kova::test::magnitudeSpectrum (windowed.data(), n);

    size_t peak = 1;
    // Searches from bin 1 to the last but one, so both neighbours needed by the peak fit exist.
    for (size_t k = 1; k + 1 < spectrum.size(); ++k)
        if (spectrum[k] > spectrum[peak])
            peak = k;

    const double a = std::log (spectrum[peak - 1]), b = std::log (spectrum[peak]), c = std::log (spectrum[peak + 1]);
    // Vertex of the parabola through the three log magnitudes, in bins relative to the peak. Equal
    // neighbours give 0; a larger right neighbour gives a positive offset, which places the
    // frequency between bins.
    const auto offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    // A sine of amplitude A has a mean square of A² / 2, so the root of twice the mean square
    // gives A back.
    return { ((double) peak + offset) * sampleRate / n, std::sqrt (2.0 * sumOfSquares / n) };
}

// The plain reading the oscillator must match: for each copy a frame blended
// sample by sample between its two levels and two frames, then one
// Catmull-Rom read per output sample. Keeps its own copy states.
void renderPlainly (const WavetableGrid& grid, WavetableRenderParams& params, UnisonVoiceState* states,
                    juce::AudioBuffer<float>& out)
{
    const int size = grid.samplesPerFrame;
    // Wrapping by mask is right only when the frame size is a power of two.
    const auto mask = (std::uint32_t) (size - 1);
    const auto position = juce::jlimit (0.0f, 1.0f, params.framePosition);
    // With 3 frames, position 0.25 gives coordinate 0.5: frame 0 and frame 1 in equal parts.
    const auto frameCoordinate = (double) (grid.numFrames - 1) * position;
    const auto fi = (int) frameCoordinate;
    const auto ff = (float) (frameCoordinate - fi);
    // At the last frame there is no next one, so the frame blends with itself and the read stays
    // inside the grid.
    const auto fn = std::min (fi + 1, grid.numFrames - 1);
    // Dividing by the square root of the number of copies keeps the power of uncorrelated copies
    // steady: 4 copies get 0.25 each, 9 get about 0.167.
    const auto gainAll = 0.5f / std::sqrt ((float) params.numVoices);
    std::vector<float> frame ((size_t) size);

    for (int v = 0; v < params.numVoices; ++v)
    {
        const auto& voice = params.voiceParams[(size_t) v];
        const auto increment = std::clamp ((double) voice.pitchRatio * params.phaseIncrement, 0.0, (double) size);
        // Phases are fixed point, with the table sample in the upper 32 bits and the fraction in
        // the lower 32. A copy takes its phase from the running one only at a note start or when
        // it has not started; otherwise it keeps accumulating. fmod brings the start inside the
        // table, so 3000 at ratio 1 becomes 952.
        if (states[v].phase == UnisonVoiceState::notStarted || params.masterPhase == 0.0)
            states[v].phase = (std::uint64_t) (std::fmod ((double) voice.pitchRatio * params.masterPhase, (double) size) * 4294967296.0);

        const auto level = (double) WavetableOscillator::levelForIncrement (increment);
        // At level 10 both indices are 10 and the fraction is 0, so the top level plays alone and
        // no level beyond it is read.
        const auto l0 = std::min ((int) level, 10), l1 = std::min ((int) level + 1, 10);
        const auto lf = (float) (level - l0);
        for (int s = 0; s < size; ++s)
        {
            const auto a = grid.frame (l0, fi)[s] + lf * (grid.frame (l1, fi)[s] - grid.frame (l0, fi)[s]);
            const auto b = grid.frame (l0, fn)[s] + lf * (grid.frame (l1, fn)[s] - grid.frame (l0, fn)[s]);
            frame[(size_t) s] = a + ff * (b - a);
        }

        // The step is truncated to fixed point once and then added as an integer. The tests
        // compare the resulting phases for exact equality, so any other rounding here would fail
        // them.
        const auto step = (std::uint64_t) (increment * 4294967296.0);
        const auto gain = voice.gain * gainAll;
        const bool stereo = out.getNumChannels() > 1;
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            // The phase itself is never wrapped, only the index taken from it. This stays correct
            // even when the 64-bit sum overflows, because 2^32 is a multiple of the table size.
            const auto index = (std::uint32_t) (states[v].phase >> 32) & mask;
            const auto x = (float) ((double) (std::uint32_t) states[v].phase / 4294967296.0);
            // Index 0 minus one wraps around as an unsigned number and the mask turns it into the
            // last table sample, so the four-point read runs smoothly across the table's seam.
            const auto value = interpolateCatmullRom (frame[(index - 1) & mask], frame[index], frame[(index + 1) & mask],
                                                      frame[(index + 2) & mask], x);
            if (stereo)
            {
                // Linear pan whose two sides add up to the gain: at centre each side gets half, so
                // a single copy reaches 0.5 × 0.5 = 0.25. Mono skips this halving.
                out.addSample (0, i, value * gain * (1.0f - voice.pan) * 0.5f);
                out.addSample (1, i, value * gain * (1.0f + voice.pan) * 0.5f);
            }
            else
            {
                out.addSample (0, i, value * gain);
            }
            states[v].phase += step;
        }
    }
}
} // namespace

//==============================================================================
TEST (WavetableOscillatorTest, CatmullRomMatchesItsFormula)
{
    EXPECT_FLOAT_EQ (interpolateCatmullRom (0.0f, 1.0f, 2.0f, 3.0f, 0.5f), 1.5f); // linear data stays linear
    // At fraction 0 the curve passes exactly through the second point and at 1 through the third,
    // whatever the outer points are.
    EXPECT_FLOAT_EQ (interpolateCatmullRom (4.0f, -1.0f, 7.0f, 2.0f, 0.0f), -1.0f);
    EXPECT_FLOAT_EQ (interpolateCatmullRom (4.0f, -1.0f, 7.0f, 2.0f, 1.0f), 7.0f);
    const float x = 0.3f;
    // With only the first point set to 1, the result is that point's weight alone, which must be
    // the cubic -x/2 + x² - x³/2.
    EXPECT_NEAR (interpolateCatmullRom (1.0f, 0.0f, 0.0f, 0.0f, x), -0.5f * x + x * x - 0.5f * x * x * x, 1.0e-6);
}

TEST (WavetableOscillatorTest, OneVoiceAtCentreGivesAQuarterPerStereoChannelAndHalfOnMono)
{
    Voice stereo (wavetableOscillatorMakeGrid (1, sineAt));
    const auto out = stereo.render (600);
    for (int i = 0; i < 600; i += 37)
    {
        EXPECT_NEAR (out.getSample (0, i), 0.25f * sineAt (i), 1.0e-6) << i;
        EXPECT_NEAR (out.getSample (1, i), 0.25f * sineAt (i), 1.0e-6) << i;
    }

    Voice mono (wavetableOscillatorMakeGrid (1, sineAt));
    const auto single = mono.render (600, 1);
    for (int i = 0; i < 600; i += 37)
        EXPECT_NEAR (single.getSample (0, i), 0.5f * sineAt (i), 1.0e-6) << i;
}

TEST (WavetableOscillatorTest, PanGainAndUnisonCountScaleEachVoice)
{
    struct Case { int voices; float pan; float gain; float left; float right; };
    // Pan 0.5 as an example: left is 0.5 × (1 - 0.5) × 0.5 = 0.125 and right is 0.5 × (1 + 0.5) ×
    // 0.5 = 0.375. Copies here share pitch and start, so they add up in phase and the total grows
    // with their number times the per-copy gain.
    const Case cases[] = {
        { 1, -1.0f, 1.0f, 0.5f, 0.0f },
        { 1, 1.0f, 0.5f, 0.0f, 0.25f },
        { 1, 0.5f, 1.0f, 0.125f, 0.375f },
        { 4, 0.0f, 1.0f, 4 * 0.125f, 4 * 0.125f }, // 0.5 / √4 = 0.25 each, then halved by the pan
        { 9, 0.0f, 1.0f, 9 * 0.5f / 3.0f * 0.5f, 9 * 0.5f / 3.0f * 0.5f },
    };

    for (const auto& c : cases)
    {
        Voice voice (wavetableOscillatorMakeGrid (1, sineAt), 1.0, c.voices);
        for (auto& p : voice.params.voiceParams)
            p = { 1.0f, c.pan, c.gain };

        const auto out = voice.render (600); // sample 512 is the sine's peak
        EXPECT_NEAR (out.getSample (0, 512), c.left, 1.0e-5) << c.voices << " " << c.pan;
        EXPECT_NEAR (out.getSample (1, 512), c.right, 1.0e-5) << c.voices << " " << c.pan;
    }
}

TEST (WavetableOscillatorTest, RenderAddsToTheBufferAndContinuesAcrossBlocks)
{
    // At 3.7 table samples per step, 1024 outputs cover 3788.8, so the run reads between samples
    // and passes the end of the table once. Block boundaries also fall on fractional phases, the
    // first at 947.2.
    Voice whole (wavetableOscillatorMakeGrid (1, sineAt), 3.7);
    auto expected = whole.render (1024);

    Voice split (wavetableOscillatorMakeGrid (1, sineAt), 3.7);
    juce::AudioBuffer<float> out (2, 1024);
    out.clear();
    for (int start = 0; start < 1024; start += 256)
    {
        // Refers to a 256-sample window of out and owns no samples, so the rendering lands
        // directly in the full buffer.
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, start, 256);
        block.applyGain (0.0f);
        // Taken away again after rendering. An oscillator that overwrote the buffer would leave
        // this sample 1 too low.
        block.addSample (0, 0, 1.0f); // something already in the buffer
        split.oscillator.render (block, split.params);
        block.addSample (0, 0, -1.0f);
        // Without this the running phase would stay at 0 and each block would start the note
        // again.
        split.params.masterPhase += 256 * split.params.phaseIncrement;
    }

    for (int i = 0; i < 1024; ++i)
        ASSERT_NEAR (out.getSample (0, i), expected.getSample (0, i), 1.0e-5) << i;
}

TEST (WavetableOscillatorTest, PlaysTheNoteFrequencyAtItsAmplitude)
{
    constexpr double sampleRate = 48000.0;
    constexpr int n = 16384;

    for (double frequency : { 55.0, 440.0, 1234.5, 5000.0, 15000.0 })
    {
        Voice voice (wavetableOscillatorAlgorithmicGrid (0), incrementFor (frequency, sampleRate));
        voice.params.framePosition = 0.5f; // the undistorted sine
        const auto out = voice.render (n);
        const auto [measured, amplitude] = frequencyAndAmplitude (out.getReadPointer (0), n, sampleRate);

        // Bins are 48000 / 16384 ≈ 2.93 Hz apart, so the tolerance, about 0.56 Hz at 55 Hz,
        // depends on the peak fit between bins.
        EXPECT_NEAR (measured, frequency, frequency * 1.0e-3 + 0.5) << frequency;
        // A single centred copy of a full-scale sine gives 0.25 on each stereo channel. The
        // amplitude must hold up to 15 kHz, whichever level is played.
        EXPECT_NEAR (amplitude, 0.25, 0.001) << frequency;
    }
}

TEST (WavetableOscillatorTest, SawHasNoAliasingAboveMinusSixtyDecibels)
{
    constexpr double sampleRate = 48000.0;
    constexpr int n = 16384;
    const auto binWidth = sampleRate / n;

    // 5 kHz is the hard case: only four harmonics fit, the fifth would fold
    // back to 23 kHz. The others sit between whole levels.
    for (double frequency : { 440.0, 1000.0, 2500.0, 4500.0, 5000.0 })
    {
        Voice voice (wavetableOscillatorAlgorithmicGrid (2), incrementFor (frequency, sampleRate));
        voice.params.framePosition = 0.5f; // the plain rising ramp
        // Discarded, so that the measured block begins in the middle of a running note.
        voice.render (1000);
        const auto out = voice.render (n);

        // 4-term Blackman-Harris: side lobes below −92 dB.
        std::vector<float> windowed ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            const auto t = wavetableOscillatorTwoPi * i / n;
            const auto w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
            windowed[(size_t) i] = out.getSample (0, i) * (float) w;
        }
        const auto spectrum = kova::test::magnitudeSpectrum (windowed.data(), n);

        auto nearHarmonic = [&] (size_t bin)
        {
            // The signed distance to the nearest multiple of the frequency. At 440 Hz folded
            // harmonics land 40 Hz off the true ones, because 48000 = 109 × 440 + 40, and so lie
            // outside the 6-bin guard of about 17.6 Hz that covers the window's main lobe.
            const auto distance = std::remainder ((double) bin * binWidth, frequency);
            return std::abs (distance) < 6 * binWidth;
        };

        const auto fundamental = spectrum[(size_t) std::lround (frequency / binWidth)];
        float worst = 0.0f;
        double worstFrequency = 0.0;
        // Bin 8 is about 23 Hz, which leaves out DC and its spread.
        for (size_t k = 8; k < spectrum.size(); ++k)
            if (! nearHarmonic (k) && spectrum[k] > worst)
            {
                worst = spectrum[k];
                worstFrequency = (double) k * binWidth;
            }

        // Measured against the fundamental, so the scaling of the FFT and of the window cancels
        // out. The -200 is what a ratio of zero is reported as.
        EXPECT_LT (juce::Decibels::gainToDecibels (worst / fundamental, -200.0f), -60.0f)
            << frequency << " Hz: strongest alias at " << worstFrequency << " Hz";
    }
}

TEST (WavetableOscillatorTest, LevelIsTheLowestThatKeepsEveryHarmonicBelowNyquist)
{
    EXPECT_EQ (WavetableOscillator::levelForIncrement (0.25), 0.0f);
    EXPECT_EQ (WavetableOscillator::levelForIncrement (1.0), 0.0f);
    EXPECT_EQ (WavetableOscillator::levelForIncrement (300.0), 10.0f);
    // A NaN increment must still give a level that can serve as an index.
    EXPECT_EQ (WavetableOscillator::levelForIncrement (std::nan ("")), 0.0f);

    float previous = 0.0f;
    // Steps of 1 % are about 0.014 octaves. The first level spans log2 (1024 / 768) ≈ 0.415
    // octaves, so the level climbs by roughly 0.035 a step there, well under the limit of 0.1.
    for (double increment = 1.0; increment < 260.0; increment *= 1.01)
    {
        const auto level = WavetableOscillator::levelForIncrement (increment);
        EXPECT_GE (level, previous) << increment;
        EXPECT_LT (level - previous, 0.1f) << increment; // no audible jumps in brightness
        previous = level;

        // Both levels of the blend fit below Nyquist (half the table size per
        // output sample); only level 10 runs out of room at the very top.
        const auto lower = (int) level;
        if (lower < 10 && level > (float) lower)
        {
            // Harmonic h moves h × increment / 2048 cycles per output sample and must stay at or
            // below half a cycle, hence h × increment ≤ 1024. The factor 1.0001 allows for
            // rounding where the level meets a whole number.
            EXPECT_LE (WavetableGrid::highestHarmonic (lower) * increment, 1024.0 * 1.0001) << increment;
        }
        if (lower < 9)
        {
            EXPECT_LE (WavetableGrid::highestHarmonic (lower + 1) * increment, 1024.0 * 1.0001) << increment;
        }
    }

    // Each whole level where the one below it just fills the band.
    EXPECT_NEAR (WavetableOscillator::levelForIncrement (1024.0 / 768.0), 1.0f, 1.0e-5);
    // At this increment 575 harmonics reach exactly 1024, so the level that holds them has no room
    // left and must have faded out completely.
    EXPECT_NEAR (WavetableOscillator::levelForIncrement (1024.0 / 575.0), 2.0f, 1.0e-5);
    EXPECT_NEAR (WavetableOscillator::levelForIncrement (1024.0 / 5.0), 10.0f, 1.0e-5);
}

TEST (WavetableOscillatorTest, FractionalLevelMixesTheTwoLevelsEvenly)
{
    // Level 0 a sine, level 1 a sine of twice the size: level 0.5 plays 1.5 ×.
    auto grid = std::make_shared<WavetableGrid>();
    allocateStateTable (*grid, wavetableOscillatorFrameSize, 1);
    for (int level = 0; level < WavetableGrid::numLevels; ++level)
        for (int s = 0; s < wavetableOscillatorFrameSize; ++s)
            grid->frame (level, 0)[s] = sineAt (s) * (level == 0 ? 1.0f : 2.0f);
    grid->ready = true;

    // Half way (in octaves) between level 0's increment and level 1's.
    const auto increment = std::sqrt (1024.0 / 768.0);
    ASSERT_NEAR (WavetableOscillator::levelForIncrement (increment), 0.5f, 1.0e-5);

    Voice voice (grid, increment);
    const auto out = voice.render (600);
    // Output 443 reads the table at about 511.5, next to the sine's peak, where a wrong mix shows
    // most; the others lie on the slopes to either side.
    for (int i : { 100, 443, 517 })
        EXPECT_NEAR (out.getSample (0, i), 0.25f * 1.5f * std::sin (i * increment * wavetableOscillatorTwoPi / wavetableOscillatorFrameSize), 1.0e-4) << i;
}

TEST (WavetableOscillatorTest, NoteStartRestartsEveryUnisonVoice)
{
    Voice voice (wavetableOscillatorMakeGrid (1, sineAt), 5.0, 3);
    voice.params.voiceParams[0].pitchRatio = 0.5f;
    voice.params.voiceParams[2].pitchRatio = 2.0f;
    // Moves the copies to different phases first, so that the restart below has something to undo.
    voice.render (300);
    for (int v = 0; v < 3; ++v)
        EXPECT_NE (voice.states[(size_t) v].phase, 0u);

    voice.params.masterPhase = 0.0;
    // A single sample is enough: it must read the table's zero at phase 0, and each phase must
    // then be exactly one step on, at 5 × its ratio.
    const auto out = voice.render (1);
    EXPECT_NEAR (out.getSample (0, 0), 0.0f, 1.0e-6);
    EXPECT_EQ (voice.states[0].phase, (std::uint64_t) (2.5 * 4294967296.0));
    EXPECT_EQ (voice.states[1].phase, (std::uint64_t) (5.0 * 4294967296.0));
    EXPECT_EQ (voice.states[2].phase, (std::uint64_t) (10.0 * 4294967296.0));

    // A voice that has not started picks the running phase up, scaled by its ratio.
    Voice late (wavetableOscillatorMakeGrid (1, sineAt), 1.0, 2);
    late.params.masterPhase = 3000.0;
    late.params.voiceParams[1].pitchRatio = 0.5f;
    late.render (1);
    EXPECT_EQ (late.states[0].phase, (std::uint64_t) (3000 - wavetableOscillatorFrameSize + 1) << 32); // one step on
    // 3000 × 0.5 = 1500 lies inside the table and needs no wrap; the one rendered sample adds a
    // step of 0.5.
    EXPECT_EQ (late.states[1].phase, (std::uint64_t) (1500.5 * 4294967296.0));
}

TEST (WavetableOscillatorTest, FramePositionBlendsFramesAndRecomputesOnWholeFrames)
{
    const auto grid = wavetableOscillatorMakeGrid (3, sineAt); // frame f is (f + 1) × a sine
    // One oscillator plays all the positions in turn, so a blended frame kept from the previous
    // position would show up as a wrong scale.
    Voice voice (grid);

    struct Case { float position; float scale; };
    // Position 0.25 lies at coordinate 0.5 between the scales 1 and 2, hence 1.5. Positions
    // outside 0 to 1 play the nearest end frame.
    for (const auto& c : { Case { 0.0f, 1.0f }, Case { 1.0f, 3.0f }, Case { 0.5f, 2.0f },
                           Case { 0.25f, 1.5f }, Case { -4.0f, 1.0f }, Case { 9.0f, 3.0f } })
    {
        voice.params.framePosition = c.position;
        // Restarts the copy, so that output 512 is again the peak of the sine.
        voice.params.masterPhase = 0.0;
        const auto out = voice.render (600);
        EXPECT_NEAR (out.getSample (0, 512), 0.25f * c.scale, 1.0e-5) << c.position;
    }

    // One frame: every position plays it.
    Voice single (wavetableOscillatorMakeGrid (1, sineAt));
    single.params.framePosition = 0.8f;
    EXPECT_NEAR (single.render (600).getSample (0, 512), 0.25f, 1.0e-6);
}

TEST (WavetableOscillatorTest, ANewGridIsPlayedEvenAtTheSamePosition)
{
    Voice voice (wavetableOscillatorMakeGrid (1, sineAt));
    voice.render (600);

    // Position, increment and table size stay as they were and only the grid differs. An
    // oscillator still playing its earlier frame would give 0.25 here, not 0.5.
    voice.oscillator.setWavetable (wavetableOscillatorMakeGrid (1, [] (int s) { return 2.0f * sineAt (s); }));
    voice.params.masterPhase = 0.0;
    EXPECT_NEAR (voice.render (600).getSample (0, 512), 0.5f, 1.0e-6);
}

TEST (WavetableOscillatorTest, UnplayableGridsRenderNothing)
{
    auto unfinished = std::make_shared<WavetableGrid>(); // 2048 × 256 announced, no data
    auto notReady = std::make_shared<WavetableGrid>();
    allocateStateTable (*notReady, wavetableOscillatorFrameSize, 1);
    auto oddSize = std::make_shared<WavetableGrid>();
    // 1000 is not a power of two, so wrapping by mask would skip entries; the grid must be refused
    // although it is marked ready.
    allocateStateTable (*oddSize, 1000, 1);
    oddSize->ready = true;

    for (const auto& grid : { WavetableGrid::Ptr(), WavetableGrid::Ptr (unfinished), WavetableGrid::Ptr (notReady), WavetableGrid::Ptr (oddSize) })
    {
        Voice voice (grid);
        const auto out = voice.render (64);
        // This form of getMagnitude takes the peak over all the channels.
        EXPECT_EQ (out.getMagnitude (0, 64), 0.0f);
    }
}

TEST (WavetableOscillatorTest, UnisonCopiesSharingLevelFramesPlayAsIfEachHadItsOwnFrame)
{
    // Detuned copies whose levels straddle whole levels, frame positions
    // between frames that move every block, stereo and mono; and copies
    // spread over far more levels than the oscillator keeps at once.
    struct Case { double increment; float spreadCents; int channels; int copies; };
    const Case cases[] = { { incrementFor (440.0, 96000.0), 100.0f, 2, 9 },
                           { 1024.0 / 768.0, 60.0f, 2, 9 },           // around the first whole level
                           { incrementFor (3000.0, 48000.0), 100.0f, 1, 9 },
                           { 0.8, 1200.0f * 10.0f, 2, 9 },            // ten octaves wide: level frames are evicted
                           { incrementFor (3000.0, 48000.0), 0.0f, 2, 1 },
                           { incrementFor (3000.0, 48000.0), 0.0f, 2, 2 } };

    for (const auto& c : cases)
    {
        const auto grid = wavetableOscillatorAlgorithmicGrid (2);
        Voice fast (grid, c.increment, c.copies);
        // Copied before the copies' settings are filled in, so these are assigned again below. The
        // state pointer is redirected as well, to keep the two renderings from sharing phases.
        WavetableRenderParams plain = fast.params;
        std::array<UnisonVoiceState, WavetableRenderParams::maxUnisonVoices> plainStates {};
        plain.voiceStates = plainStates.data();

        for (int v = 0; v < c.copies; ++v)
        {
            // Spreads the copies evenly from -1 to 1, for nine copies in steps of 0.25. A lone
            // copy sits at 0, which also avoids dividing by zero.
            const auto x = c.copies > 1 ? 2.0f * (float) v / (float) (c.copies - 1) - 1.0f : 0.0f;
            // A spread of 100 cents gives ratios from about 0.944 to 1.059. The 12000-cent case
            // runs from 2^-10 to 2^10, so its increments go from about 0.0008 to 819. Pan and gain
            // differ from copy to copy, so that a mix-up between copies alters the output.
            fast.params.voiceParams[(size_t) v] = { std::exp2 (x * c.spreadCents / 1200.0f), x, 1.0f - 0.05f * (float) v };
        }
        plain.voiceParams = fast.params.voiceParams;

        for (int block = 0; block < 6; ++block)
        {
            // Integer division gives 0.137, 0.137, 0.347, 0.347 and so on: the second block of a
            // pair can reuse its frames, while the next pair must compute new ones.
            const auto position = 0.137f + 0.21f * (float) (block / 2); // held for two blocks, then moved
            fast.params.framePosition = plain.framePosition = position;
            // Has to be taken before the fast rendering, which moves its own running phase on.
            plain.masterPhase = fast.params.masterPhase;

            // Odd blocks end on a few samples short of a group of four.
            const int n = block % 2 == 0 ? 300 : 303;
            juce::AudioBuffer<float> expected (c.channels, n);
            expected.clear();
            renderPlainly (*grid, plain, plainStates.data(), expected);
            const auto out = fast.render (n, c.channels);

            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_NEAR (out.getSample (ch, i), expected.getSample (ch, i), 1.0e-5)
                        << c.increment << " × " << c.copies << " block " << block << " channel " << ch << " sample " << i;
            for (int v = 0; v < c.copies; ++v)
                ASSERT_EQ (fast.states[(size_t) v].phase, plainStates[(size_t) v].phase) << v;
        }
    }
}

// Copies whose levels change from one copy to the next: taking turns between
// two pairs of whole levels, and between resting exactly on a level (no
// blend) and just above it (a blend with the same lower level). Each copy
// still reads its own levels, with and without a store, at the block sizes
// and rates a host uses.
TEST (WavetableOscillatorTest, CopiesTakingTurnsBetweenLevelsPlayAsIfEachHadItsOwnFrame)
{
    // A frequency of 0 stands for an increment of exactly 1, whatever the sample rate.
    struct Case { double frequency; std::array<float, 9> ratios; };
    const Case cases[] = {
        // Every other copy an octave and a half up: two pairs of levels in turn.
        { 700.0, { 1.0f, 2.9f, 1.01f, 2.95f, 0.99f, 3.0f, 1.02f, 2.85f, 1.0f } },
        // An increment of exactly one table sample rests on level 0; the
        // copies just above blend level 0 with level 1.
        { 0.0, { 1.0f, 1.03f, 1.0f, 1.05f, 0.97f, 1.04f, 1.0f, 1.02f, 0.98f } },
        // Pairs shared by neighbours, then left and come back to.
        { 2500.0, { 1.0f, 1.0f, 1.6f, 1.6f, 1.0f, 2.4f, 2.4f, 1.0f, 1.6f } } };

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int blockSize : { 32, 128, 8192 })
            for (const auto& c : cases)
                for (const bool withStore : { false, true })
                {
                    const auto grid = wavetableOscillatorAlgorithmicGrid (2);
                    // The second case plays one table sample per output sample.
                    const double increment = c.frequency > 0.0 ? incrementFor (c.frequency, rate) : 1.0;
                    Voice fast (grid, increment, 9);
                    // Lives through all three blocks while the frame position moves, so stored
                    // frames from an earlier position must not be played again.
                    LevelFrameStore store;
                    WavetableRenderParams plain = fast.params;
                    std::array<UnisonVoiceState, WavetableRenderParams::maxUnisonVoices> plainStates {};
                    plain.voiceStates = plainStates.data();
                    for (int v = 0; v < 9; ++v)
                        fast.params.voiceParams[(size_t) v] = { c.ratios[(size_t) v], 0.2f * (float) (v - 4) / 4.0f, 1.0f };
                    plain.voiceParams = fast.params.voiceParams;

                    for (int block = 0; block < 3; ++block)
                    {
                        fast.params.framePosition = plain.framePosition = 0.25f + 0.3f * (float) block;
                        plain.masterPhase = fast.params.masterPhase;
                        juce::AudioBuffer<float> expected (2, blockSize), out (2, blockSize);
                        expected.clear();
                        out.clear();
                        renderPlainly (*grid, plain, plainStates.data(), expected);
                        // Called directly because the fixture's own render passes no store; the
                        // running phase is therefore advanced by hand below.
                        fast.oscillator.render (out, fast.params, withStore ? &store : nullptr);
                        fast.params.masterPhase += blockSize * fast.params.phaseIncrement;

                        for (int ch = 0; ch < 2; ++ch)
                            for (int i = 0; i < blockSize; ++i)
                                ASSERT_NEAR (out.getSample (ch, i), expected.getSample (ch, i), 1.0e-5)
                                    << rate << " Hz, " << blockSize << "-sample blocks, " << c.frequency << " Hz, store "
                                    << withStore << ", block " << block << ", channel " << ch << ", sample " << i;
                    }
                }
}

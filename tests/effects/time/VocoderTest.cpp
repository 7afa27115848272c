/*
 * Checks a pitch-shifting vocoder that works in overlapping frames, a quarter of a frame apart.
 * Without a shift the output must be the input delayed by the reported latency, which makes a
 * sample-by-sample comparison possible; with a shift only the frequency and level are measured.
 * The fixture sends signals straight to processInternal, while the tests over all rates go through
 * the whole effect. Other tests cover damaged samples, extreme rates, change messages and the
 * editor, and the last one compares the output with a plain hop loop written out here. A vocoder
 * carries history between blocks, so prepareToPlay comes before each run.
 */
#include <gtest/gtest.h>

#include "effects/time/TimeFxTestSupport.h"
#include "effects/time/Vocoder.h"
#include "effects/time/VocoderUI.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace
{
constexpr double vocoderRate = 48000.0;

class VocoderTest : public ::testing::Test
{
protected:
    // Runs the signal through the vocoder's own processing (no dry/wet
    // frame) in blocks of the given size; the output, sample for sample.
    std::vector<float> run (const std::vector<float>& input, int block, int channels = 2, Vocoder* target = nullptr)
    {
        // Without a target the fixture's own vocoder is used, and its history carries over if it
        // is run twice without being prepared again.
        auto& processor = target != nullptr ? *target : vocoder;
        std::vector<float> output (input.size(), 0.0f);
        juce::AudioBuffer<float> buffer (channels, block);
        juce::MidiBuffer midi;
        for (size_t start = 0; start < input.size(); start += (size_t) block)
        {
            const int n = (int) std::min ((size_t) block, input.size() - start);
            // The last block may be shorter than the rest. The buffer takes that size without
            // giving up its memory, so the processor sees the true sample count.
            buffer.setSize (channels, n, false, false, true);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (c, i, input[start + (size_t) i]);
            processor.processInternal (buffer, midi);
            for (int i = 0; i < n; ++i)
            {
                output[start + (size_t) i] = buffer.getSample (0, i);
                if (channels > 1)
                {
                    EXPECT_EQ (buffer.getSample (1, i), buffer.getSample (0, i)) << "both channels alike";
                }
            }
        }
        return output;
    }

    // The seed is fixed, so every call returns the same sequence and a longer request starts with
    // the shorter one. The values lie in -0.5 to 0.5.
    static std::vector<float> noise (int n)
    {
        juce::Random random (3);
        std::vector<float> x ((size_t) n);
        for (auto& v : x)
            v = random.nextFloat() - 0.5f;
        return x;
    }

    static std::vector<float> sine (double hz, int n)
    {
        std::vector<float> x ((size_t) n);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / vocoderRate);
        return x;
    }

    // Declared before the vocoder, so the folders are in place when it is built and outlast it
    // when it is destroyed.
    kova::test::ScopedDataFolders folders;
    Vocoder vocoder;
};

// The latency is frame - hop, plus hop - gcd (block, hop) when the block is no multiple of the
// hop. With a frame of 2048 and a hop of 512, blocks of 480 give 1536 + 512 - 32 = 2016, and
// blocks of 1000 give 1536 + 512 - 8 = 2040.
struct DelayCase
{
    int preparedBlock, hostBlock, channels, frameSize, latency;
};

class VocoderDelay : public VocoderTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P (VocoderDelay, NoShiftGivesTheInputDelayedByTheReportedLatency)
{
    const auto param = GetParam();
    vocoder.prepareToPlay (vocoderRate, param.preparedBlock);
    EXPECT_EQ (vocoder.getFrameSize(), param.frameSize);
    EXPECT_EQ (vocoder.getHop(), param.frameSize / 4);
    ASSERT_EQ (vocoder.getLatencySamples(), param.latency);

    // Noise makes neighbouring samples differ, so a delay wrong by a single sample can't pass, as
    // it might with a slow tone.
    const auto input = noise (60000);
    const auto output = run (input, param.hostBlock, param.channels);
    for (int i = 0; i < param.latency; ++i)
        ASSERT_NEAR (output[(size_t) i], 0.0f, 1.0e-6f) << "silence before the first frame, at " << i;
    // A last, shorter block is an irregular one: it is left silent past its
    // whole hops, so only the whole blocks are compared.
    const size_t whole = input.size() / (size_t) param.hostBlock * (size_t) param.hostBlock;
    float worst = 0.0f;
    for (size_t i = (size_t) param.latency; i < whole; ++i)
        worst = std::max (worst, std::abs (output[i] - input[i - (size_t) param.latency]));
    EXPECT_LT (worst, 1.0e-3f);
}

// The frame follows the rate alone: 2048 samples at 48 kHz, whatever the block.
INSTANTIATE_TEST_SUITE_P (Blocks, VocoderDelay, ::testing::Values (
    DelayCase { 512, 512, 2, 2048, 1536 },
    DelayCase { 256, 256, 1, 2048, 1792 },     // a mono buffer
    DelayCase { 512, 40960, 2, 2048, 1536 },   // a host block longer than the rings' quarter
    // Hops straddle block borders: the padding of hop - gcd (block, hop)
    // keeps every block continuous.
    DelayCase { 480, 480, 2, 2048, 2016 },
    DelayCase { 1000, 1000, 2, 2048, 2040 },
    DelayCase { 1, 1, 2, 2048, 2047 }));       // blocks of one sample

struct ShiftCase
{
    float semitones;
    double inputHz, outputHz;
};

class VocoderShift : public VocoderTest, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P (VocoderShift, ASineComesOutAtTheShiftedFrequency)
{
    const auto param = GetParam();
    vocoder.prepareToPlay (vocoderRate, 1024);
    vocoder.pitchShift.setPlainValue (param.semitones);
    const auto output = run (sine (param.inputHz, 48000), 1024);

    // The first quarter second is dropped, well beyond the latency and the first incomplete
    // frames.
    const std::vector<float> steady (output.begin() + 12000, output.end());
    EXPECT_NEAR (kova::test::timefx::frequencyOf (steady, vocoderRate), param.outputHz, 0.01 * param.outputHz);
    float peak = 0.0f;
    for (float v : steady)
        peak = std::max (peak, std::abs (v));
    // The input peaks at 0.5. Without this check, a faint remnant at the right frequency would
    // pass.
    EXPECT_GT (peak, 0.2f) << "the partial keeps its level";
}

// Seven semitones multiply the frequency by about 1.498, so 600 Hz becomes about 899 Hz.
INSTANTIATE_TEST_SUITE_P (Semitones, VocoderShift, ::testing::Values (
    ShiftCase { 12.0f, 1000.0, 2000.0 },
    ShiftCase { -12.0f, 1000.0, 500.0 },
    ShiftCase { 7.0f, 600.0, 600.0 * std::pow (2.0, 7.0 / 12.0) }));

// Two instances are needed, because one vocoder run twice would start the second pass with history
// from the first. Their outputs must be equal to the last bit.
TEST_F (VocoderTest, TheSecondPitchShiftChangesNothing)
{
    Vocoder other;
    for (auto* v : { &vocoder, &other })
    {
        v->prepareToPlay (vocoderRate, 512);
        v->pitchShift.setPlainValue (5.0f);
    }
    other.pitchShift2.setPlainValue (12.0f);
    const auto input = noise (20000);
    EXPECT_EQ (run (input, 512), run (input, 512, 2, &other));
}

TEST_F (VocoderTest, ANonFiniteSampleCountsAsSilenceAndTheShiftGoesOn)
{
    vocoder.prepareToPlay (vocoderRate, 1024);
    vocoder.pitchShift.setPlainValue (12.0f);
    auto input = sine (1000.0, 48000);
    // A single NaN in a transform's input spreads to every bin, so damage let in here would reach
    // far more than two output samples.
    input[5000] = std::numeric_limits<float>::quiet_NaN();
    input[5001] = std::numeric_limits<float>::infinity();
    const auto output = run (input, 1024);
    for (float v : output)
        ASSERT_TRUE (std::isfinite (v));
    const std::vector<float> steady (output.begin() + 12000, output.end());
    EXPECT_NEAR (kova::test::timefx::frequencyOf (steady, vocoderRate), 2000.0, 20.0);
}
// The same vocoder at every rate and host block size: a frame of the same
// length in time (bins no wider than 25 Hz), the same pitch, and the
// reported latency as the true one.
struct RateAndBlock
{
    double rate;
    int block;
};

class VocoderAtEveryRate : public ::testing::TestWithParam<RateAndBlock>
{
protected:
    // Channel 0 of what the full block frame gives for a 440 Hz sine (half
    // scale) of `seconds`, at the given shift.
    std::vector<float> run (float semitones, double seconds)
    {
        const double sampleRate = GetParam().rate;
        const int block = GetParam().block;
        // A new vocoder for each run keeps one shift's history out of the next.
        Vocoder vocoder;
        vocoder.prepareToPlay (sampleRate, block);
        vocoder.pitchShift.setPlainValue (semitones);
        latency = vocoder.getLatencySamples();
        frameSize = vocoder.getFrameSize();
        return kova::test::timefx::runEffect (vocoder, (int) (seconds * sampleRate), block, [&] (int i)
        {
            return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / sampleRate);
        })[0];
    }

    kova::test::ScopedDataFolders folders;
    // Filled in by run, so they mean nothing until it has been called once.
    int latency = 0, frameSize = 0;
};

TEST_P (VocoderAtEveryRate, AnOctaveEitherWayIsInTuneAndTheLatencyIsTheReportedOne)
{
    const auto [sampleRate, block] = GetParam();
    // Past the frame's fade-in and the first whole frames, at every rate.
    const auto steadyFrom = (size_t) (0.15 * sampleRate);

    // This run has to come first, because the checks below read the latency and frame size it
    // leaves behind.
    const auto unshifted = run (0.0f, 0.3);
    const double binHz = sampleRate / frameSize;
    EXPECT_LE (binHz, Vocoder::widestBinHz);
    // Together the two limits admit just one power of two for each rate. At 48 kHz a frame of 2048
    // has bins of 23.4 Hz; half that frame would give 46.9 Hz and twice would give 11.7 Hz.
    EXPECT_GT (binHz, Vocoder::widestBinHz / 2.0) << "no finer than it needs to be";
    const int hop = frameSize / 4;
    // At 96 kHz the frame is 4096 and the hop 1024, so blocks of 512 give 3072 + 1024 - 512 =
    // 3584, while blocks of 4096 need no padding and give 3072.
    EXPECT_EQ (latency, frameSize - hop + (block % hop == 0 ? 0 : hop - std::gcd (block, hop)));
    float worst = 0.0f;
    for (size_t i = steadyFrom; i < unshifted.size(); ++i)
        worst = std::max (worst, std::abs (unshifted[i] - 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0
                                                                                   * (double) ((int) i - latency) / sampleRate)));
    EXPECT_LT (worst, 1.0e-3f) << "the input, delayed by the reported latency";

    for (const float semitones : { 12.0f, -12.0f })
    {
        const auto out = run (semitones, 0.3);
        // The targets are 880 and 220 Hz. One cent is about 0.06 percent, so the tolerance is
        // roughly 0.5 Hz at the upper one and 0.13 Hz at the lower.
        const double expected = 440.0 * std::pow (2.0, semitones / 12.0);
        const double measured = kova::test::timefx::frequencyOf ({ out.begin() + (long) steadyFrom, out.end() }, sampleRate);
        // A stationary partial's phase advance is measured, not guessed from
        // its bin, so the pitch comes out exact but for the zero-crossing
        // count's own error: well under a cent over these 0.15 s.
        EXPECT_NEAR (1200.0 * std::log2 (measured / expected), 0.0, 1.0) << semitones << " semitones: " << measured << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, VocoderAtEveryRate, ::testing::ValuesIn ([]
{
    std::vector<RateAndBlock> cases;
    // The blocks range from 32 samples, where many are needed to fill a hop, to 4096, where one
    // block holds several hops.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 32, 64, 512, 4096 })
            cases.push_back ({ rate, block });
    return cases;
}()));

TEST (VocoderRates, TheFrameFollowsTheRateAloneAndStaysWithinTheRings)
{
    EXPECT_EQ (Vocoder::frameSizeFor (44100.0), 2048);
    EXPECT_EQ (Vocoder::frameSizeFor (48000.0), 2048);
    EXPECT_EQ (Vocoder::frameSizeFor (96000.0), 4096);
    const int largest = Vocoder::frameSizeFor (Vocoder::highestRate);
    EXPECT_EQ (largest, 16384);
    // NaN compares false with everything, so a plain range check could let it through. Whatever
    // the rate, the result must still be a usable frame size.
    for (double sampleRate : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.0, -48000.0,
                               1.0, 1.0e12 })
    {
        const int frame = Vocoder::frameSizeFor (sampleRate);
        EXPECT_TRUE (juce::isPowerOfTwo (frame) && frame >= Vocoder::frameSizeFor (Vocoder::lowestRate) && frame <= largest)
            << sampleRate << ": " << frame;
    }

    // The largest frame with the longest hostile blocks: the rings hold, the output stays finite.
    kova::test::ScopedDataFolders folders;
    Vocoder vocoder;
    vocoder.prepareToPlay (Vocoder::highestRate, 8192);
    ASSERT_EQ (vocoder.getFrameSize(), largest);
    vocoder.pitchShift.setPlainValue (-24.0f);
    juce::AudioBuffer<float> buffer (2, 8192);
    juce::MidiBuffer midi;
    // Gathered over all blocks, because the first one must be silent: by the latency rule a frame
    // of 16384 with blocks of 8192 answers 12288 samples late.
    bool heard = false;
    for (int b = 0; b < 8; ++b)
    {
        // Only block 1 is damaged: two of every three samples are NaN or minus infinity. The clean
        // blocks after it show whether anything lingers.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 8192; ++i)
                buffer.setSample (c, i, b == 1 && i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                      : b == 1 && i % 3 == 1 ? -std::numeric_limits<float>::infinity()
                                                             : 0.5f * (float) std::sin (0.01 * (b * 8192 + i)));
        vocoder.processInternal (buffer, midi);
        ASSERT_TRUE (kova::test::timefx::allFinite (buffer)) << "block " << b;
        heard = heard || buffer.getMagnitude (0, 8192) > 0.05f;
    }
    EXPECT_TRUE (heard);
}

struct vocoderChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

TEST_F (VocoderTest, AParameterChangeIsAnnouncedOnlyOnceADeviceRateIsKnown)
{
    auto shared = getSharedData();
    // The shared setup outlives this test, so its rate is kept here and put back at the end.
    const double before = shared->deviceSetup.sampleRate;
    vocoderChangeCounter counter;
    vocoder.addChangeListener (&counter);
    for (double deviceRate : { 0.0, 48000.0 })
    {
        shared->deviceSetup.sampleRate = deviceRate;
        counter.count = 0;
        // The two values differ so that the second round is a real change; setting the same value
        // again might announce nothing.
        vocoder.pitchShift.setPlainValue (deviceRate == 0.0 ? 3.0f : -3.0f);
        // JUCE delivers change messages through the message loop, so the count can't move until
        // the loop has run. Several changes may arrive as one message, hence the check for more
        // than zero instead of an exact count.
        kova::test::runMessageLoop (50);
        EXPECT_EQ (counter.count > 0, deviceRate != 0.0) << "device rate " << deviceRate;
    }
    // The counter is a local and dies before the fixture's vocoder, which must not be left holding
    // a pointer to it.
    vocoder.removeChangeListener (&counter);
    shared->deviceSetup.sampleRate = before;
}

TEST_F (VocoderTest, SnapshotOfTheEditorWithASignalRunning)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    vocoder.prepareToPlay (vocoderRate, 512);
    vocoder.pitchShift.setPlainValue (12.0f);
    std::unique_ptr<juce::AudioProcessorEditor> frame (vocoder.createEditor());
    frame->addToDesktop (0);
    frame->setVisible (true);
    VocoderUI* editor = nullptr;
    // The vocoder's own editor sits two levels down, inside a child of the general frame, so a
    // search of the direct children alone would miss it.
    for (auto* child : frame->getChildren())
        for (auto* inner : child->getChildren())
            if (auto* found = dynamic_cast<VocoderUI*> (inner))
                editor = found;
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds().getWidth(), 600);
    EXPECT_EQ (editor->getHeight(), 250);
    ASSERT_EQ (editor->getKnobs().size(), 3);
    const juce::Rectangle<int> expected[] = { { 10, 10, 80, 80 }, { 120, 10, 80, 80 }, { 240, 10, 80, 80 } };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (editor->getKnobs()[i]->getBounds(), expected[i]);
        EXPECT_EQ (editor->getKnobs()[i]->getParameter(), vocoder.getParam (i)) << "knob " << i;
    }
    // Waits for the window to be really showing before any signal runs, instead of relying on a
    // fixed delay.
    ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return editor->isActiveOnScreen(); }));

    const auto output = run (sine (440.0, 24000), 512);
    EXPECT_NEAR (kova::test::timefx::frequencyOf ({ output.begin() + 6000, output.end() }, vocoderRate), 880.0, 9.0);
    // Gives the editor time to handle its pending messages and repaints before the picture is
    // taken.
    kova::test::runMessageLoop (50);
    const auto image = kova::test::snapshot (*frame);
    // The pitch knob at +12 of -24..24 (three quarters of its sweep) looks
    // different from a knob at its centre.
    const auto knobArea = editor->getKnobs()[1]->getScreenBounds() - frame->getScreenPosition();
    // The area was made relative to the frame above, because the picture starts at the frame's
    // corner, not the screen's.
    const auto knobImage = image.getClippedImage (knobArea);
    // +12 lies at (12 + 24) / 48 = 0.75 of the range. Comparing with the mirrored place at 0.25
    // avoids depending on exact colours.
    EXPECT_GT (kova::test::knobPointerBrightness (knobImage, 0.75f), kova::test::knobPointerBrightness (knobImage, 0.25f));
    frame->removeFromDesktop();
}
} // namespace

namespace
{
// The unshifted vocoder as a plain loop over hops: every frame windowed,
// transformed, its silent bins dropped, transformed back and windowed again
// into the overlap-add; with blocks of one hop no padding comes first.
std::vector<float> unshiftedVocoderReference (const std::vector<float>& input, int frameSize)
{
    const int hop = frameSize / 4;
    const FourierTransform fft (juce::roundToInt (std::log2 ((double) frameSize)));
    // The frame and the accumulator start at zero, so the first outputs are built from frames that
    // are still partly silence.
    std::vector<float> window ((size_t) frameSize), frame ((size_t) frameSize), accumulator ((size_t) frameSize);
    // The bins lie as pairs of real and imaginary parts from 0 to frameSize / 2, which takes
    // frameSize + 2 floats, more than the samples themselves need.
    std::vector<float> work ((size_t) (2 * frameSize)), output (input.size(), 0.0f);
    // Dividing by frameSize, not frameSize - 1, makes the window periodic, which the even overlap
    // sum below depends on.
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = 0.5f * (1.0f - std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) frameSize));
    // Only whole hops are processed; samples left over at the end stay zero in the output.
    for (size_t start = 0; start + (size_t) hop <= input.size(); start += (size_t) hop)
    {
        // The frame slides by one hop, oldest samples first. Copying towards the front is fine
        // with overlapping ranges, since each value is read before it is overwritten.
        std::copy (frame.begin() + hop, frame.end(), frame.begin());
        for (int i = 0; i < hop; ++i)
        {
            const float x = input[start + (size_t) i];
            frame[(size_t) (frameSize - hop + i)] = std::isfinite (x) ? x : 0.0f;
        }
        for (int i = 0; i < frameSize; ++i)
            work[(size_t) i] = frame[(size_t) i] * window[(size_t) i];
        fft.performRealForward (work.data());
        // A bin is dropped whole, both parts at once, when its magnitude is under 1e-5, as the
        // vocoder is expected to do. Bins above that pass unchanged.
        for (int k = 0; k <= frameSize / 2; ++k)
            if (std::abs (std::complex<float> (work[(size_t) (2 * k)], work[(size_t) (2 * k + 1)])) < 1.0e-5f)
                work[(size_t) (2 * k)] = work[(size_t) (2 * k + 1)] = 0.0f;
        fft.performRealInverse (work.data());
        // The window is applied twice, and its squares add up to 1.5 at four overlapping frames,
        // so the factor 2/3 restores the level.
        for (int i = 0; i < frameSize; ++i)
            accumulator[(size_t) i] += work[(size_t) i] * window[(size_t) i] * 0.6666667f;
        // The first hop has now had its last contribution and can go out. It holds the oldest
        // quarter of the frame, which is why the result comes frameSize - hop samples late.
        std::copy (accumulator.begin(), accumulator.begin() + hop, output.begin() + (long) start);
        std::copy (accumulator.begin() + hop, accumulator.end(), accumulator.begin());
        // The freed end must be cleared, or the next frame would add to values that have already
        // been moved forward.
        std::fill (accumulator.end() - hop, accumulator.end(), 0.0f);
    }
    return output;
}
} // namespace

TEST_F (VocoderTest, AnUnshiftedFrameMatchesThePlainHopLoopWithAndWithoutSilentBins)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const int frameSize = Vocoder::frameSizeFor (rate), hop = frameSize / 4;
        SCOPED_TRACE (rate);
        // Blocks of one hop need no padding, so the output lines up with the reference. The same
        // vocoder serves all three rates while the reference starts from zero each time, so this
        // call must also clear the old history.
        vocoder.prepareToPlay (rate, hop);
        ASSERT_EQ (vocoder.getFrameSize(), frameSize);

        // Noise sounds in every bin; a signal that repeats every hop leaves
        // bins between its harmonics silent; silence in between, and a few
        // non-finite samples that must count as silence.
        auto input = noise (6 * frameSize);
        // Repeating every quarter frame puts the harmonics four bins apart. The window spreads
        // each one to its direct neighbours only, which leaves the middle bin of every gap silent.
        // The signal is now nine frames long.
        for (int i = 0; i < 3 * frameSize; ++i)
            input.push_back (i % hop == 0 ? 0.5f : (i % hop == 3 ? -0.25f : 0.0f));
        input.insert (input.end(), (size_t) frameSize, 0.0f);
        const auto tail = noise (2 * frameSize);
        // The repeated noise follows the silent frame, so the comparison also covers coming back
        // from silence. In all the input is twelve frames long.
        input.insert (input.end(), tail.begin(), tail.end());
        // One damaged sample falls in the noise and the next in the repeating part, so both kinds
        // of spectrum are tried with a gap.
        input[(size_t) (2 * frameSize + 5)] = std::numeric_limits<float>::quiet_NaN();
        input[(size_t) (7 * frameSize + 1)] = -std::numeric_limits<float>::infinity();

        const auto output = run (input, hop);
        const auto expected = unshiftedVocoderReference (input, frameSize);
        double worst = 0.0;
        for (size_t i = 0; i < output.size(); ++i)
        {
            // Checked apart from the difference, because std::max keeps its first argument when
            // the second is NaN, and a NaN output would slip past the limit.
            ASSERT_TRUE (std::isfinite (output[i])) << i;
            worst = std::max (worst, (double) std::abs (output[i] - expected[i]));
        }
        EXPECT_LT (worst, 1.0e-6) << "more than -120 dB apart";
        // And it is the input, one frame less a hop late, where every bin sounds.
        EXPECT_NEAR (output[(size_t) (4 * frameSize)], input[(size_t) (3 * frameSize + hop)], 1.0e-5);
    }
}

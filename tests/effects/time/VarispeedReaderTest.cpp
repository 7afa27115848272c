/*
 * Checks a reader that walks a table at a speed given for each sample. Its output is held against
 * values known in advance, single-frequency magnitudes, or a second set of readers fed the same
 * data. The position belongs to the caller: process takes a start and returns the signed distance
 * moved, and the tests add that up and bring it back into the table between blocks. A reader also
 * carries state from block to block, so in the two-channel comparisons every reader must get the
 * same reset, starts and speeds in the same order, or exact equality is lost.
 */
#include <gtest/gtest.h>

#include "effects/time/VarispeedReader.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// The rate the sines are made and measured at. No test hands it to a reader, yet the cutoff checks
// expect fractions of 48000, so the two figures must stay equal.
constexpr double varispeedReaderRate = 48000.0;

// The phase comes from the index, not from a running sum, so no rounding error builds up. The
// table loops without a jump only when hz * n / 48000 is whole: 1000 Hz over 48000 samples is 1000
// periods, while 997 Hz over 4096 samples is about 85.08 and leaves a step at the end.
std::vector<float> varispeedReaderSine (double hz, int n, double amplitude = 1.0)
{
    std::vector<float> v ((size_t) n);
    for (int i = 0; i < n; ++i)
        v[(size_t) i] = (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * hz * i / varispeedReaderRate));
    return v;
}

// Amplitude of one frequency in a stretch of signal (a single DFT bin).
double varispeedReaderMagnitudeAt (const std::vector<float>& x, double hz, size_t from = 0)
{
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < x.size(); ++i)
    {
        const double w = juce::MathConstants<double>::twoPi * hz * (double) (i - from) / varispeedReaderRate;
        re += x[i] * std::cos (w);
        im += x[i] * std::sin (w);
    }
    // A sine of amplitude A correlates to about A * n / 2 over n samples, so 2 / n brings back A
    // whatever its phase. Other tones cancel fully only over whole periods, such as the 4800
    // samples used below, which hold 100 periods of 1 kHz. The signal must be longer than from, or
    // this divides by zero.
    return 2.0 * std::sqrt (re * re + im * im) / (double) (x.size() - from);
}

// Reads a whole table at one constant speed in blocks, like an effect does.
std::vector<float> readAtSpeed (VarispeedReader& reader, const std::vector<float>& table, double start,
                                float speed, int count, bool wrap = true)
{
    // One block of speeds serves all calls, since no block is longer than 256 samples.
    std::vector<float> out ((size_t) count), speeds (256, speed);
    double p = start;
    for (int done = 0; done < count; done += 256)
    {
        // The last block may be shorter: 9600 samples are 37 blocks of 256 and one of 128.
        const int n = std::min (256, count - done);
        p += reader.process (out.data() + done, table.data(), (int) table.size(), p, speeds.data(), n, wrap);
        // fmod keeps the sign of its argument, so this lands inside the table only for forward
        // speeds, which is what the callers pass.
        p = std::fmod (p, (double) table.size());
    }
    return out;
}

// One reader of two channels beside one reader for each, alike from the start.
struct ReadersSideBySide
{
    ReadersSideBySide (bool antiAlias, float settle)
    {
        for (auto* reader : { &together, &alone[0], &alone[1] })
        {
            reader->antiAliasEnabled = antiAlias;
            reader->reset (settle);
        }
    }

    // Reads one block both ways. Returns the distance moved, or NaN (after
    // reporting where) when a sample, the distance or the cutoff differ.
    double readBlock (const std::vector<float>& left, const std::vector<float>& right, double start,
                      const std::vector<float>& speeds, bool wrap)
    {
        // Both tables must have the same length, because the left one's size is passed for both.
        const int length = (int) left.size(), block = (int) speeds.size();
        std::vector<float> out[2], expected[2];
        for (int c = 0; c < 2; ++c)
        {
            out[c].resize ((size_t) block);
            expected[c].resize ((size_t) block);
        }
        float* outputs[2] = { out[0].data(), out[1].data() };
        const float* tables[2] = { left.data(), right.data() };
        const double moved = together.process (outputs, tables, 2, length, start, speeds.data(), block, wrap);
        bool same = true;
        for (int c = 0; c < 2; ++c)
        {
            // This call is made for both channels even after a mismatch, so each single reader
            // still moves on by one block; the flag only stops the sample comparison.
            const double movedAlone = alone[c].process (expected[c].data(), tables[c], length, start, speeds.data(), block, wrap);
            EXPECT_EQ (movedAlone, moved) << "channel " << c;
            same = same && movedAlone == moved;
            // Testing the flag here stops at the first differing sample, so one fault doesn't
            // report thousands of failures.
            for (int i = 0; i < block && same; ++i)
                if (out[c][(size_t) i] != expected[c][(size_t) i])
                {
                    ADD_FAILURE() << "channel " << c << ", sample " << i << ": " << out[c][(size_t) i]
                                  << " read together, " << expected[c][(size_t) i] << " alone";
                    same = false;
                }
        }
        EXPECT_EQ (together.getCutoff(), alone[0].getCutoff());
        same = same && together.getCutoff() == alone[0].getCutoff();
        // Fatal gtest assertions need a function returning void, so this one reports without
        // stopping and uses NaN to tell the caller to stop.
        return same ? moved : std::nan ("");
    }

    // alone[c] only ever reads channel c, so its state can be compared with that channel's share
    // of the joint reader through all blocks.
    VarispeedReader together, alone[2];
};
} // namespace

// Speed 1 from position 0 visits whole positions only, so nothing is interpolated and exact
// equality can be asked for. The 4096 reads go through the table once and never cross its uneven
// seam.
TEST (VarispeedReaderTest, AtSpeedOneWithoutTheFilterItIsTheIdentity)
{
    VarispeedReader reader;
    reader.antiAliasEnabled = false;
    reader.reset (0.0f);
    const auto table = varispeedReaderSine (997.0, 4096, 0.8);
    const auto out = readAtSpeed (reader, table, 0.0, 1.0f, 4096);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], table[i]) << i;
}

TEST (VarispeedReaderTest, AtSpeedOneTheFilterOnlyTouchesTheTopOfTheSpectrum)
{
    // The filter is not switched on here or in the later cutoff tests; they rely on it being on by
    // default.
    VarispeedReader reader;
    reader.reset (0.0f);
    const auto out = readAtSpeed (reader, varispeedReaderSine (1000.0, 48000), 0.0, 1.0f, 9600);
    EXPECT_NEAR (reader.getCutoff(), 0.45f * 48000.0f, 1.0f);
    // The first 4800 samples are left out so that the filter's start-up doesn't count. At a cutoff
    // of 21600 Hz a 1 kHz tone should pass at full level.
    EXPECT_NEAR (varispeedReaderMagnitudeAt (out, 1000.0, 4800), 1.0, 0.01);
}

// Squares tell a straight line between neighbours from other curves: at 10.5 the line gives (100 +
// 121) / 2 = 110.5, while the square itself would be 110.25.
TEST (VarispeedReaderTest, AHalfPositionAveragesItsNeighbours)
{
    VarispeedReader reader;
    reader.antiAliasEnabled = false;
    std::vector<float> table (64);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = (float) (i * i);
    std::vector<float> out (8), speeds (8, 1.0f);
    EXPECT_DOUBLE_EQ (reader.process (out.data(), table.data(), 64, 10.5, speeds.data(), 8, false), 8.0);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ (out[(size_t) i], 0.5f * (table[(size_t) (10 + i)] + table[(size_t) (11 + i)]));
}

TEST (VarispeedReaderTest, AtSpeedTwoItPlaysAnOctaveUpAndFiltersWhatWouldFoldBack)
{
    VarispeedReader reader;
    reader.reset (0.0f);
    // 1 kHz read twice as fast is 2 kHz.
    const auto low = readAtSpeed (reader, varispeedReaderSine (1000.0, 48000), 0.0, 2.0f, 9600);
    EXPECT_NEAR (reader.getCutoff(), 0.25f * 48000.0f, 1.0f);
    EXPECT_NEAR (varispeedReaderMagnitudeAt (low, 2000.0, 4800), 1.0, 0.02);

    // 21 kHz read twice as fast would be 42 kHz, folding to 6 kHz at 48 kHz.
    const auto high = varispeedReaderSine (21000.0, 48000);
    VarispeedReader plain;
    plain.antiAliasEnabled = false;
    // Every second sample of the 21 kHz table is read at a whole position, so the folded tone
    // loses nothing to interpolation. This reading shows that the fold really occurs without the
    // filter; otherwise the low figure below would prove nothing.
    const double folded = varispeedReaderMagnitudeAt (readAtSpeed (plain, high, 0.0, 2.0f, 9600), 6000.0, 4800);
    VarispeedReader filtered;
    filtered.reset (0.0f);
    const double kept = varispeedReaderMagnitudeAt (readAtSpeed (filtered, high, 0.0, 2.0f, 9600), 6000.0, 4800);
    EXPECT_GT (folded, 0.5);
    EXPECT_LT (kept, 0.05);
}

TEST (VarispeedReaderTest, TheCutoffFollowsTheSpeed)
{
    struct Case { float speed; float cutoff; };
    // The expected values fit half of the smaller of speed and 1 / speed, held between 0.025 and
    // 0.45. Speed 4 gives 0.5 / 4 = 0.125, speed 1 would give 0.5 and is held at 0.45, and speed
    // 100 would give 0.005 and is held at 0.025.
    const Case cases[] = { { 1.0f, 0.45f }, { 0.5f, 0.25f }, { 0.0001f, 0.025f }, { 4.0f, 0.125f }, { 100.0f, 0.025f } };
    const std::vector<float> table (512, 0.0f);
    for (const auto& c : cases)
    {
        // A new reader for each case keeps the previous cutoff from playing a part, and after a
        // reset with 0 a single sample must be enough to reach the new one.
        VarispeedReader reader;
        reader.reset (0.0f);
        std::vector<float> out (1), speeds (1, c.speed);
        reader.process (out.data(), table.data(), 512, 0.0, speeds.data(), 1, true);
        EXPECT_NEAR (reader.getCutoff(), c.cutoff * 48000.0f, 1.0f) << c.speed;
    }
}

TEST (VarispeedReaderTest, WithoutWrapPastTheEndItHoldsTheLastValue)
{
    VarispeedReader reader;
    reader.antiAliasEnabled = false;
    std::vector<float> table { 1.0f, 2.0f, 3.0f, 4.0f };
    std::vector<float> out (4), speeds (4, 1.0f);
    // The start already lies six positions beyond the end of the four values, so the position has
    // to be held on the very first sample, not just on crossing the end.
    reader.process (out.data(), table.data(), 4, 10.0, speeds.data(), 4, false);
    for (float v : out)
        EXPECT_FLOAT_EQ (v, 4.0f);
}

TEST (VarispeedReaderTest, ANegativeSpeedReadsBackwardsAndWraps)
{
    VarispeedReader reader;
    reader.antiAliasEnabled = false;
    std::vector<float> table { 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f };
    std::vector<float> out (6), speeds (6, -1.0f);
    // The distance is signed and not wrapped: six steps back give -6, although the read passes
    // from position 0 to position 5 on the way.
    EXPECT_DOUBLE_EQ (reader.process (out.data(), table.data(), 6, 3.0, speeds.data(), 6, true), -6.0);
    const float expected[] = { 3.0f, 2.0f, 1.0f, 0.0f, 5.0f, 4.0f };
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ (out[(size_t) i], expected[i]) << i;
}

TEST (VarispeedReaderTest, TwoChannelsReadTogetherGiveWhatAReaderEachGives)
{
    // Speeds that sweep through 1 both ways, run fast, stop, reverse and jump,
    // so that the filtered walk, the turns and the wraps are all taken.
    const int length = 2000, blocks = 40, block = 96;
    const auto left = varispeedReaderSine (440.0, length), right = varispeedReaderSine (3000.0, length, 0.5);
    // The seed is fixed, so a failure can be repeated. The sequence runs on through the four
    // combinations, which therefore get different random speeds.
    juce::Random random (17);
    for (const bool antiAlias : { true, false })
        for (const bool wrap : { true, false })
        {
            ReadersSideBySide readers (antiAlias, 0.25f);
            // Starting between two samples makes the first block interpolate from its first read.
            double start = 10.5;
            for (int b = 0; b < blocks; ++b)
            {
                std::vector<float> speeds ((size_t) block);
                for (int i = 0; i < block; ++i)
                {
                    // The sine runs on the overall sample index, so it doesn't restart with each
                    // block. It swings from 0.95 to 1.05, and the five kinds of block take turns,
                    // eight times each.
                    const float sweep = 1.0f + 0.05f * std::sin (0.3f * (float) (b * block + i));
                    const int kind = b % 5;
                    speeds[(size_t) i] = kind == 0 ? sweep : kind == 1 ? 2.7f * sweep
                                       : kind == 2 ? 0.0f : kind == 3 ? -1.3f * sweep : 40.0f * random.nextFloat() - 20.0f;
                }
                const double moved = readers.readBlock (left, right, start, speeds, wrap);
                ASSERT_FALSE (std::isnan (moved)) << "block " << b;
                // The inner fmod can be negative: moving -150 from 100 gives -50, adding 2000
                // gives 1950, and the outer fmod turns a sum of exactly 2000 into 0. Without wrap
                // the position is clamped instead and may rest on the end itself.
                start = wrap ? std::fmod (std::fmod (start + moved, (double) length) + length, (double) length)
                             : juce::jlimit (0.0, (double) length, start + moved);
            }
        }
}

TEST (VarispeedReaderTest, TwoChannelsGiveWhatAReaderEachGivesAtAnyBlockLength)
{
    // A chorus's and a vibrato's speeds (1 ± a sweep that retunes the filters
    // now and then), at block lengths from one sample to 8192, on a ring
    // the reads run round many times.
    const int length = 24000;
    const auto left = varispeedReaderSine (440.0, length), right = varispeedReaderSine (5000.0, length, 0.7);
    for (const bool antiAlias : { true, false })
        for (const int block : { 1, 32, 33, 511, 4097, 8192 })
        {
            SCOPED_TRACE (juce::String (antiAlias ? "filtered" : "plain") + ", block " + juce::String (block));
            ReadersSideBySide readers (antiAlias, 0.0f);
            double start = 0.0;
            std::vector<float> speeds ((size_t) block);
            // Blocks are always run whole, so the total may overshoot: blocks of 4097 take six
            // rounds, 24582 samples instead of 24576.
            for (int done = 0; done < 3 * 8192; done += block)
            {
                for (int i = 0; i < block; ++i)
                    speeds[(size_t) i] = 1.0f + 0.3f * std::sin (0.0011f * (float) (done + i));
                const double moved = readers.readBlock (left, right, start, speeds, true);
                ASSERT_FALSE (std::isnan (moved)) << "from sample " << done;
                // Speeds stay between 0.7 and 1.3, so the position never goes negative and one
                // fmod is enough.
                start = std::fmod (start + moved, (double) length);
            }
        }
}

TEST (VarispeedReaderTest, AChorusSweepReadTogetherGivesTheGeneralStepsBitsAtEveryRateAndBlock)
{
    // Two channels read together take their common stretch (forwards inside
    // the ring, speeds the filters need not be retuned for) in a loop of its
    // own; a reader of one channel takes every sample through the general
    // steps. A chorus's sweep, the plain way: a sine LFO at depth 0.5 around
    // a delay of 12.5 or 40 ms, so the speeds cross 1 both ways, retune the
    // filters now and then and the reads wrap round a one-second ring. One
    // stretch of the ring holds NaN and infinities: both must give the same
    // values for it and after it (bits, or NaN on both).
    const auto same = [] (float x, float y) { return std::isnan (x) ? std::isnan (y) : x == y; };
    struct Case { double rate; int block; float delayMs; double lfoHz; };
    const Case cases[] = { { 44100.0, 1, 12.5f, 2.0 }, { 48000.0, 31, 40.0f, 7.0 }, { 96000.0, 32, 12.5f, 0.5 },
                           { 44100.0, 511, 40.0f, 3.0 }, { 48000.0, 8192, 25.0f, 10.0 }, { 96000.0, 8192, 40.0f, 5.0 } };
    for (const auto& c : cases)
        for (const bool withNonFinite : { false, true })
        {
            SCOPED_TRACE (juce::String (c.rate) + " Hz, block " + juce::String (c.block) + (withNonFinite ? ", non-finite" : ""));
            // The ring lasts one second at the case's rate, but the sine helper assumes 48000, so
            // the tones are off pitch at other rates. That doesn't matter, as only the two ways of
            // reading are compared.
            const int length = (int) c.rate;
            auto left = varispeedReaderSine (440.0, length), right = varispeedReaderSine (5000.0, length, 0.7);
            // Infinity minus infinity and zero times infinity both give NaN, so these 64 samples
            // also show up a difference in the form of the arithmetic between the two paths.
            if (withNonFinite)
                for (int i = length / 3; i < length / 3 + 64; ++i)
                {
                    left[(size_t) i] = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
                    right[(size_t) i] = -std::numeric_limits<float>::infinity();
                }
            const float* tables[2] = { left.data(), right.data() };
            VarispeedReader together, alone[2];
            for (auto* reader : { &together, &alone[0], &alone[1] })
                reader->reset (0.0f);

            // Half the delay in samples: 12.5 ms at 44100 Hz gives 275.625, and 40 ms at 48000 Hz
            // gives 960.
            const double amount = 0.5 * c.delayMs * c.rate / 1000.0;
            double writePosition = 0.0, previous = 0.0;
            std::vector<float> speeds ((size_t) c.block), wave ((size_t) c.block), out[2], expected[2];
            for (int ch = 0; ch < 2; ++ch)
            {
                out[ch].resize ((size_t) c.block);
                expected[ch].resize ((size_t) c.block);
            }
            for (int done = 0; done < 2 * length; done += c.block)
            {
                // The start has to lie in the ring, while lastTarget keeps the unwrapped value,
                // because the targets are counted from the write position and may be negative
                // early in a pass.
                const double start = previous < 0.0 ? previous + length : previous;
                const double lastTarget = previous;
                for (int i = 0; i < c.block; ++i)
                {
                    // The wave is rounded to float before the target uses it, so processSweep,
                    // which receives these floats, can arrive at the very same targets.
                    wave[(size_t) i] = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * c.lfoHz * (done + i) / c.rate));
                    const double target = writePosition + (double) i - amount + (double) wave[(size_t) i] * amount;
                    // The very first speed is a jump from 0 to the first target, -275.625 in the
                    // first case; after that the speeds stay near 1.
                    speeds[(size_t) i] = (float) (target - previous);
                    previous = target;
                }
                float* outputs[2] = { out[0].data(), out[1].data() };
                const double last = together.processSweep (outputs, tables, length, start, { writePosition, amount, lastTarget, wave.data() },
                                                           c.block, true);
                // The return value here is the last target, not a distance as with process, and it
                // must match to the last bit.
                ASSERT_EQ (last, previous);
                for (int ch = 0; ch < 2; ++ch)
                    alone[ch].process (expected[ch].data(), tables[ch], length, start, speeds.data(), c.block, true);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < c.block; ++i)
                        ASSERT_TRUE (same (out[ch][(size_t) i], expected[ch][(size_t) i]))
                            << "sample " << done + i << ", channel " << ch << ": " << out[ch][(size_t) i] << " together, "
                            << expected[ch][(size_t) i] << " alone";
                ASSERT_EQ (together.getCutoff(), alone[0].getCutoff());
                writePosition += c.block;
                // Both positions move back by one ring together. Shifting only the write position
                // would make the next speed a jump of a whole ring. One subtraction is enough,
                // because every block is shorter than the ring.
                if (writePosition >= length)
                {
                    writePosition -= length;
                    previous -= length;
                }
            }
        }
}

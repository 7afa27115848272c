/*
 * Plays sines, an impulse and seeded noise through a three-band compressor and checks band levels,
 * latency, shared parameter values and thresholds dragged on its display. The later tests run
 * processors in pairs: both get equal settings and the same samples but take different paths
 * through the processing, and their outputs are compared bit for bit. In the pairs that differ by
 * a switch on the bands, it is set before prepareToPlay. Processing is in place, so the loops
 * refill their buffers before each block, and an output never becomes the next input.
 */
#include <gtest/gtest.h>

#include "effects/dynamics/MBandCompressorProcessor.h"
#include "effects/dynamics/MBandCompressorUI.h"
#include "support/ComponentTestSupport.h"
#include "support/SineLevel.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"

#include <cstring>
#include <limits>
#include <set>

namespace
{
// With a block of 480 samples at this rate, one block lasts 10 ms.
constexpr double mBandCompressorProcessorRate = 48000.0;
constexpr int mBandCompressorProcessorBlockSize = 480;

// GoogleTest builds a new fixture for each TEST_F, so thresholds or modes changed in one test do
// not reach the next.
class MBandCompressorTest : public ::testing::Test
{
protected:
    // Runs after the members are constructed and before the test body. A test that needs a band to
    // work lowers that band's threshold itself, after prepareToPlay, so the change has to take
    // effect on a processor that is already prepared.
    void SetUp() override
    {
        // Thresholds at the top: a -20 dBFS sine is compressed nowhere.
        for (auto& c : mb.bandCompressors)
            c.threshold.setPlainValue (0.0f);
        mb.prepareToPlay (mBandCompressorProcessorRate, mBandCompressorProcessorBlockSize);
    }

    // A -20 dBFS sine through the compressor: output relative to input, in dB.
    double levelDb (double frequency) { return kova::test::sineLevelDb (mb, mBandCompressorProcessorRate, mBandCompressorProcessorBlockSize, frequency, 0, 0.6); }

    // Declared before the processor on purpose of order: members are built top to bottom and
    // destroyed in reverse, so the folders are in place for the processor's whole life.
    kova::test::ScopedDataFolders folders;
    MBandCompressorProcessor mb;
};

TEST_F (MBandCompressorTest, IdleBandsSumToTheInput)
{
    EXPECT_EQ (mb.getName(), "Multiband Compressor");
    // One frequency for each band: 50 Hz falls in the low band, 1 kHz in the middle and 12 kHz in
    // the high. A band that lost or gained level in the split and sum would show up at its own
    // frequency.
    for (double f : { 50.0, 1000.0, 12000.0 })
        EXPECT_NEAR (levelDb (f), 0.0, 0.2) << f;
}

TEST_F (MBandCompressorTest, OnlyTheBandOverItsThresholdIsCompressed)
{
    // The reference goes straight to the band's own compressor, so the settings below act on the
    // low band and leave the other two at the 0 dB thresholds from SetUp.
    auto& lo = mb.bandCompressors[MBandCompressorProcessor::low];
    lo.threshold.setPlainValue (-40.0f);
    lo.ratio.setPlainValue (1.0f); // the full reduction: held at the threshold
    // The sine lies about 20 dB above the -40 dB threshold, so a limit of -6 dB asks for a clear
    // reduction without fixing its exact size. The other two checks show that the reduction does
    // not spill into neighbouring bands.
    EXPECT_LT (levelDb (50.0), -6.0) << "the low band is turned down";
    EXPECT_NEAR (levelDb (1000.0), 0.0, 0.3) << "the middle band is not";
    EXPECT_NEAR (levelDb (12000.0), 0.0, 0.3) << "nor the high band";
}

// One band's lookahead delays every band to the reported latency: an impulse
// leaves once, whole, and nothing of it before. So it does with that band's
// mix at half, whose plain half must wait for its compressed half.
TEST (MBandCompressorLookahead, OneBandsLookaheadDelaysEveryBandToTheReportedLatency)
{
    kova::test::ScopedDataFolders folders;
    // Twelve runs in all: each of the three bands at full mix at three rates, and each again at
    // half mix at 48 kHz.
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (int band : { (int) MBandCompressorProcessor::low, (int) MBandCompressorProcessor::middle, (int) MBandCompressorProcessor::high })
            for (float bandMix : { 100.0f, 50.0f })
            {
                if (bandMix < 100.0f && sampleRate != 48000.0)
                    continue; // the mix's alignment does not depend on the mBandCompressorProcessorRate: one is enough
                SCOPED_TRACE ("rate " + std::to_string ((int) sampleRate) + ", band " + std::to_string (band) + ", mix " + std::to_string ((int) bandMix));
                // A new processor for each run, so no delay line or filter carries sound over from
                // the run before.
                MBandCompressorProcessor mb;
                for (auto& c : mb.bandCompressors)
                    c.threshold.setPlainValue (0.0f);
                // Just this band gets a lookahead; the other two stay at their initial setting. If
                // their delay were not matched to it, their share of the impulse would leave early
                // and show up in the energy before the latency.
                mb.bandCompressors[(size_t) band].lookahead.setPlainValue (10.0f);
                mb.bandCompressors[(size_t) band].mix.setPlainValue (bandMix);
                // Shorter than the smallest latency tested, so the impulse has to survive across
                // blocks. At 44.1 kHz the latency is 441 samples, which puts the output at sample
                // 185 of the second block.
                constexpr int block = 256;
                mb.prepareToPlay (sampleRate, block);
                const int latency = mb.getLatencySamples();
                // 10 ms in samples: 441 at 44.1 kHz, 480 at 48 kHz and 960 at 96 kHz. An ASSERT,
                // because the energy split below uses this number as its border.
                ASSERT_EQ (latency, (int) (10.0 * sampleRate * 0.001));

                juce::AudioBuffer<float> buffer (2, block);
                juce::MidiBuffer midi;
                // Blocks of silence for at least 0.3 s. Feeding silence rather than a signal
                // leaves nothing in the delays that could be mistaken for an early part of the
                // impulse.
                for (int done = 0; done < (int) (0.3 * sampleRate); done += block) // past the load fade-in
                {
                    buffer.clear();
                    mb.processBlock (buffer, midi);
                }
                std::vector<float> response;
                // 16 blocks of 256 give 4096 samples. Even with the longest latency, 960, that
                // leaves 3136 samples for the impulse and the ringing of the band filters.
                for (int b = 0; b < 16; ++b)
                {
                    buffer.clear();
                    // The impulse is the very first sample, so an index in the response is
                    // directly its delay in samples. It goes into the left channel alone, the one
                    // that is read back.
                    if (b == 0)
                        buffer.setSample (0, 0, 1.0f);
                    mb.processBlock (buffer, midi);
                    response.insert (response.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
                }
                // Energy, the sum of squares, is used instead of a peak because the band filters
                // spread the impulse over many samples while an all-pass keeps its energy. Squares
                // also cannot cancel, so a zero sum means that every sample counted was zero or
                // too small to have a square.
                double before = 0.0, total = 0.0;
                for (size_t i = 0; i < response.size(); ++i)
                {
                    total += response[i] * response[i];
                    if ((int) i < latency)
                        before += response[i] * response[i];
                }
                // Compared with exactly zero, not within a tolerance: even a faint leak from a
                // band that is not delayed has to fail.
                EXPECT_EQ (before, 0.0) << "nothing leaves before the latency";
                // The bands sum to an all-pass of the impulse: its energy stays whole.
                EXPECT_NEAR (total, 1.0, 0.02);
            }
}

TEST_F (MBandCompressorTest, EveryFrontHasItsOwnIdentifierAndSharesItsBandsValue)
{
    // A set drops duplicates, so its size equals the number of insertions only if the identifiers
    // all differ. Adding the frame's mix as one more makes the expected size the parameter count
    // plus one.
    std::set<juce::String> identifiers;
    for (int i = 0; i < mb.getNumParams(); ++i)
        identifiers.insert (mb.getExistingParam (i)->getIdentifier().toString());
    identifiers.insert (mb.mixParam.getIdentifier().toString());
    EXPECT_EQ ((int) identifiers.size(), mb.getNumParams() + 1) << "no two alike, and none the frame's Mix";
    // Fixes the count before the parameters are fetched by position, so that indices 3 and 17
    // below exist. Adding or reordering parameters means revisiting those indices.
    ASSERT_EQ (mb.getNumParams(), 24);

    auto* loThreshold = mb.getExistingParam (3);
    EXPECT_EQ (loThreshold->getDisplayName(), "Lo Threshold");
    // The sharing is checked in both directions: here a write to the front is read from the band,
    // and below a write to the high band is read from its front at index 17.
    loThreshold->setPlainValue (-30.0f);
    EXPECT_FLOAT_EQ (mb.bandCompressors[MBandCompressorProcessor::low].threshold.getPlainValue(), -30.0f);
    mb.bandCompressors[MBandCompressorProcessor::high].threshold.setPlainValue (-12.0f);
    EXPECT_FLOAT_EQ (mb.getExistingParam (17)->getPlainValue(), -12.0f);
}

TEST_F (MBandCompressorTest, DraggingOnTheBandDisplaySetsTheThresholdOfTheRowUnderIt)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_FAIL() << "window tests need a display: run them under xvfb-run";
    MBandCompressorUI editor (&mb);
    auto& display = editor.getBands();
    // The drags below use the display's own coordinates, so its size matters: 260 is its full
    // width and 120 its height.
    ASSERT_EQ (display.getBounds(), juce::Rectangle<int> (50, 20, 260, 120));

    // Each y is a height in the display and each band the row expected there. 10, 60 and 100 lie
    // inside the rows; -30, 120 and 500 lie outside, since the last height inside is just below
    // 120, and must fall to the nearest row.
    struct Case { float y; int band; };
    for (const auto& c : { Case { 10.0f, MBandCompressorProcessor::high }, Case { 60.0f, MBandCompressorProcessor::middle },
                           Case { 100.0f, MBandCompressorProcessor::low }, Case { -30.0f, MBandCompressorProcessor::high },
                           Case { 120.0f, MBandCompressorProcessor::low }, Case { 500.0f, MBandCompressorProcessor::low } })
    {
        // Back to the minimum before each drag, since the high and low rows come up more than
        // once. Without it a maximum left by an earlier case would pass for the result of this
        // one.
        mb.bandCompressors[(size_t) c.band].threshold.setValueNormalised (0.0f, false);
        // Ends at x 260, the right edge of the display, which stands for the top of the
        // threshold's range. The height stays the same, so the drag does not leave its row.
        kova::test::dragOn (display, { 10.0f, c.y }, { 260.0f, c.y });
        EXPECT_EQ (mb.bandCompressors[(size_t) c.band].threshold.getValue(), 1.0f) << c.y;
    }
    // Checks the same drag through the shared front parameter and in plain units: the top of the
    // range is 0 dB.
    EXPECT_FLOAT_EQ (mb.getExistingParam (17)->getPlainValue(), 0.0f) << "Hi Threshold at its maximum";

    // Three different thresholds, so the rows are drawn at different positions.
    mb.bandCompressors[MBandCompressorProcessor::high].threshold.setValueNormalised (0.7f, false);
    mb.bandCompressors[MBandCompressorProcessor::middle].threshold.setValueNormalised (0.4f, false);
    mb.bandCompressors[MBandCompressorProcessor::low].threshold.setValueNormalised (0.2f, false);
    kova::test::snapshot (editor);
}
} // namespace

// The bands' detectors run side by side (their envelopes in shared
// registers, their windows in one walk); without the relay each band works
// out its own, one after another. The two must give the same bits, whatever
// the settings (extreme ones, mixed modes and directions, a band that can
// not join), the rate, the block size, and after damaged input.
TEST (MBandCompressorSideBySide, BandsTogetherGiveTheBitsOfBandsOneByOne)
{
    kova::test::ScopedDataFolders folders;
    // The first seven values have no defaults and are given in this order; the rest may be left
    // off. So a case spells out mode, auto release, peak, link or the switch only as far as the
    // last one it changes.
    struct BandSetting
    {
        float threshold, ratio, attack, release, knee, lookahead, mix;
        int mode = CompressorProcessor::downwardCompression;
        bool autoRelease = false, peak = false;
        float link = 0.0f;
        bool on = true;
    };
    struct Case
    {
        const char* name;
        std::array<BandSetting, 3> bands; // high, middle, low
    };
    // Threshold -15, ratio 0.5, attack 1, release 50, knee 0.5, no lookahead and full mix. It also
    // fills the neighbours of a single odd band, so that one band differs while the others could
    // still run together.
    const BandSetting plain { -15.0f, 0.5f, 1.0f, 50.0f, 0.5f, 0.0f, 100.0f };
    const Case cases[] = {
        { "initial settings", { plain, plain, plain } },
        { "fastest and hardest", { BandSetting { -60.0f, 1.0f, 0.01f, 0.1f, 0.0f, 0.0f, 100.0f },
                                   BandSetting { -60.0f, 1.0f, 0.01f, 0.1f, 0.0f, 0.0f, 100.0f },
                                   BandSetting { -60.0f, 1.0f, 0.01f, 0.1f, 0.0f, 0.0f, 100.0f } } },
        { "slowest and softest", { BandSetting { 0.0f, 0.1f, 400.0f, 5000.0f, 1.0f, 0.0f, 100.0f },
                                   BandSetting { 0.0f, 0.1f, 400.0f, 5000.0f, 1.0f, 0.0f, 100.0f },
                                   BandSetting { 0.0f, 0.1f, 400.0f, 5000.0f, 1.0f, 0.0f, 100.0f } } },
        { "each band its own mode, lookahead and mix",
          { BandSetting { -30.0f, 0.8f, 0.5f, 20.0f, 0.2f, 0.0f, 100.0f, CompressorProcessor::upwardExpansion },
            BandSetting { -24.0f, 0.3f, 3.0f, 300.0f, 0.0f, 5.0f, 30.0f, CompressorProcessor::downwardExpansion, false, true },
            BandSetting { -40.0f, 0.6f, 10.0f, 80.0f, 1.0f, 10.0f, 100.0f, CompressorProcessor::upwardCompression, false, false, 100.0f } } },
        { "a band under auto release", { plain, BandSetting { -35.0f, 0.7f, 2.0f, 100.0f, 0.5f, 0.0f, 100.0f, 0, true }, plain } },
        { "a band in no mode", { plain, plain, BandSetting { -20.0f, 0.5f, 1.0f, 50.0f, 0.5f, 0.0f, 100.0f, 7 } } },
        { "a band switched off", { plain, BandSetting { -30.0f, 0.9f, 0.1f, 10.0f, 0.0f, 0.0f, 100.0f, 0, false, false, 0.0f, false }, plain } },
    };

    // Used for both processors, so they cannot drift apart in their settings. A setting added to
    // BandSetting has no effect until it is also passed on here.
    const auto apply = [] (MBandCompressorProcessor& mb, const Case& c)
    {
        for (size_t b = 0; b < 3; ++b)
        {
            auto& comp = mb.bandCompressors[b];
            const auto& s = c.bands[b];
            comp.threshold.setPlainValue (s.threshold);
            comp.ratio.setPlainValue (s.ratio);
            comp.attack.setPlainValue (s.attack);
            comp.release.setPlainValue (s.release);
            comp.knee.setPlainValue (s.knee);
            comp.lookahead.setPlainValue (s.lookahead);
            comp.mix.setPlainValue (s.mix);
            comp.setCompressorMode (s.mode);
            comp.autoRelease.setPlainValue (s.autoRelease ? 1.0f : 0.0f);
            comp.usePeak.setPlainValue (s.peak ? 1.0f : 0.0f);
            comp.stereoLink.setPlainValue (s.link);
            comp.enabled.setPlainValue (s.on ? 1.0f : 0.0f);
        }
    };

    for (const auto& c : cases)
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int block : { 1, 31, 32, 511, 8192 })
            {
                SCOPED_TRACE (std::string (c.name) + ", rate " + std::to_string ((int) rate) + ", block " + std::to_string (block));
                // Both are created anew for each rate and block size, so envelopes and filters
                // start from the same state. Removing the relay from every band of the second is
                // the one difference between them.
                MBandCompressorProcessor together, oneByOne;
                for (auto& comp : oneByOne.bandCompressors)
                    comp.detectorRelay = nullptr;
                apply (together, c);
                apply (oneByOne, c);
                together.prepareToPlay (rate, block);
                oneByOne.prepareToPlay (rate, block);

                // Loud bursts over quiet noise, so that every envelope attacks
                // and releases; a block of NaN and infinities halfway.
                const int total = block == 1 ? 3000 : juce::jmax (3 * block, 24000);
                // Rounded down to the start of a block, or the comparison with start below might
                // never match. For blocks of 511: 24000 / 2 = 12000, which holds 23 whole blocks,
                // so the damage begins at 11753. For 8192 the total is 24576 and the damage takes
                // the second of three blocks, which leaves one to recover in.
                const int damagedFrom = (total / 2) / block * block;
                // A fixed seed gives the same noise on each run, so a difference in bits can be
                // reproduced.
                juce::Random random (1234);
                juce::AudioBuffer<float> a (2, block), b (2, block);
                juce::MidiBuffer midi;
                int differing = 0;
                bool finiteAtEnd = true;
                for (int start = 0; start < total; start += block)
                {
                    for (int i = 0; i < block; ++i)
                    {
                        const int at = start + i;
                        // 700 loud samples, then 1400 quiet ones. The position counts from the
                        // start of the run, not of the block, so the bursts fall at the same
                        // places for every block size.
                        const float loud = (at / 700) % 3 == 0 ? 0.9f : 0.02f;
                        for (int ch = 0; ch < 2; ++ch)
                        {
                            // Drawn for each channel separately, so left and right differ and the
                            // stereo link setting has something to act on.
                            float x = loud * (2.0f * random.nextFloat() - 1.0f);
                            if (start == damagedFrom)
                                x = i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                               : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
                            a.setSample (ch, i, x);
                            b.setSample (ch, i, x);
                        }
                    }
                    together.processBlock (a, midi);
                    oneByOne.processBlock (b, midi);
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < block; ++i)
                        {
                            const float x = a.getSample (ch, i), y = b.getSample (ch, i);
                            // Compares the bit patterns, not the values. With == a NaN would
                            // differ from an identical NaN, and 0.0 would equal -0.0; here the
                            // first pair counts as the same and the second as different.
                            if (std::memcmp (&x, &y, sizeof (float)) != 0)
                                ++differing;
                            // True for the last block alone. Non-finite output is tolerated
                            // earlier, but it must have died away by the end.
                            if (start + block >= total)
                                finiteAtEnd = finiteAtEnd && std::isfinite (x);
                        }
                }
                EXPECT_EQ (differing, 0);
                EXPECT_TRUE (finiteAtEnd) << "damaged input leaves nothing stuck";
                EXPECT_GT (a.getMagnitude (0, block), 0.0f) << "the bands still pass sound after the damage";
            }
}

// A band's compressor run in place on the band's buffer (the nested road)
// gives the bits its whole frame gives, block after block: as the mix moves
// away and back (the road steps aside, and the dry path's history must be
// whole when the frame needs it again), the lookahead changes (the dry path
// fades to its new delay), the input node's volume leaves 0 dB, a block
// brings MIDI, and damaged or far too loud blocks come (the road then
// checks its input itself); metered or not, and switched off (the road then
// steps aside for good).
TEST (MBandCompressorNestedBands, TheRoadGivesTheBitsOfTheWholeFrame)
{
    kova::test::ScopedDataFolders folders;
    struct Case
    {
        const char* name;
        float threshold, ratio, attack, release, lookahead;
        int mode;
        bool autoRelease, metered = false, on = true;
    };
    const Case cases[] = {
        { "initial settings", -15.0f, 0.5f, 1.0f, 50.0f, 0.0f, CompressorProcessor::downwardCompression, false },
        { "hard and fast with a lookahead", -50.0f, 1.0f, 0.01f, 0.1f, 4.0f, CompressorProcessor::downwardCompression, false },
        { "upward under auto release", -30.0f, 0.7f, 2.0f, 200.0f, 10.0f, CompressorProcessor::upwardCompression, true },
        { "downward expansion", -24.0f, 0.3f, 3.0f, 300.0f, 1.0f, CompressorProcessor::downwardExpansion, false },
        { "metered", -20.0f, 0.6f, 1.0f, 80.0f, 2.0f, CompressorProcessor::downwardCompression, false, true },
        { "switched off", -40.0f, 0.9f, 0.1f, 10.0f, 3.0f, CompressorProcessor::downwardCompression, false, false, false },
    };
    for (const auto& c : cases)
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int block : { 1, 31, 32, 511, 8192 })
            {
                SCOPED_TRACE (std::string (c.name) + ", rate " + std::to_string ((int) rate) + ", block " + std::to_string (block));
                // The first is offered each block through processNestedBlock, the second always
                // runs processBlock. Everything else, from the settings to the samples, is kept
                // the same for both.
                CompressorProcessor road, frame;
                for (auto* comp : { &road, &frame })
                {
                    // As a band of the multiband compressor is set up.
                    comp->loadsDefaultPreset = false;
                    comp->alwaysApplyMix = true;
                    comp->feedsMeters = c.metered;
                    comp->enabled.setPlainValue (c.on ? 1.0f : 0.0f);
                    comp->threshold.setPlainValue (c.threshold);
                    comp->ratio.setPlainValue (c.ratio);
                    comp->attack.setPlainValue (c.attack);
                    comp->release.setPlainValue (c.release);
                    comp->lookahead.setPlainValue (c.lookahead);
                    comp->setCompressorMode (c.mode);
                    comp->autoRelease.setPlainValue (c.autoRelease ? 1.0f : 0.0f);
                    comp->prepareToPlay (rate, block);
                }

                // The first 60 ms let the load fade settle; the changes
                // follow in stages after that.
                const int lead = (int) (0.06 * rate) / block * block + block;
                // At least eight blocks, so that the largest size still enters stages 1 to 8. With
                // 8192 the body is 65536 samples, and its eight blocks fall into stages 1, 2, 3
                // and so on up to 8, one each.
                const int body = block == 1 ? 4000 : juce::jmax (8 * block, 32000);
                const int total = lead + body;
                // Stage 0 is the lead; the body is then cut into nine equal parts, numbered 1 to
                // 9. Integer division does the cutting: with a body of 32000, a position 8000
                // samples into it gives 1 + 72000 / 32000 = 3.
                const auto stage = [lead, body] (int at) { return at < lead ? 0 : 1 + (at - lead) * 9 / body; };
                juce::Random random (77);
                juce::AudioBuffer<float> a (2, block), b (2, block);
                int taken = 0, refused = 0, differing = 0, lastStage = -1;
                bool finiteAtEnd = true;
                for (int start = 0; start + block <= total; start += block)
                {
                    const int now = stage (start);
                    // True for the first block of a stage. As lastStage starts at -1, the very
                    // first block counts too and applies the base settings.
                    const bool entering = now != lastStage;
                    lastStage = now;
                    if (entering)
                        for (auto* comp : { &road, &frame })
                        {
                            // Each change in turn, and back.
                            comp->mix.setPlainValue (now == 2 ? 50.0f : 100.0f);
                            // Longer by 3 from stage 4 to the end, capped at 10: a lookahead of 4
                            // becomes 7, while the case that already has 10 keeps it and sees no
                            // change.
                            comp->lookahead.setPlainValue (now >= 4 ? juce::jmin (10.0f, c.lookahead + 3.0f) : c.lookahead);
                            comp->inNode.volume.setPlainValue (now == 5 ? -6.0f : 0.0f);
                        }
                    const bool damaged = entering && now == 7;
                    const bool tooLoud = entering && now == 8;
                    // What the caller can vouch for about this block. A NaN compares false with
                    // any limit, so it clears the flag just as a sample that is too loud does.
                    bool bounded = true;
                    for (int i = 0; i < block; ++i)
                    {
                        const float loud = ((start + i) / 700) % 3 == 0 ? 0.9f : 0.02f;
                        for (int ch = 0; ch < 2; ++ch)
                        {
                            float x = loud * (2.0f * random.nextFloat() - 1.0f);
                            if (damaged)
                                x = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
                            else if (tooLoud && i % 4 == 0)
                                x = 3.0e6f;
                            bounded = bounded && std::abs (x) <= InternalPlugin::loudestEffectInput;
                            a.setSample (ch, i, x);
                            b.setSample (ch, i, x);
                        }
                    }
                    // Each processor has its own MIDI buffer, so whatever one does to its events,
                    // the other still receives the full set.
                    juce::MidiBuffer roadMidi, frameMidi;
                    if (entering && now == 6)
                        for (auto* midi : { &roadMidi, &frameMidi })
                            midi->addEvent (juce::MidiMessage::controllerEvent (1, 20, 64), 0);
                    // A refusal must leave the samples and the MIDI as they were, because the same
                    // buffers go straight on to processBlock. Had the road already altered them,
                    // the two outputs would part here.
                    if (road.processNestedBlock (a, roadMidi, bounded))
                        ++taken;
                    else
                    {
                        ++refused;
                        road.processBlock (a, roadMidi);
                    }
                    frame.processBlock (b, frameMidi);
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < block; ++i)
                        {
                            const float x = a.getSample (ch, i), y = b.getSample (ch, i);
                            differing += std::memcmp (&x, &y, sizeof (float)) != 0 ? 1 : 0;
                            // True for the last block alone. The loop runs whole blocks only, so
                            // the last is the one after which another would pass the total: with a
                            // total of 35066 and blocks of 511, it starts at 34237.
                            if (start + 2 * block > total)
                                finiteAtEnd = finiteAtEnd && std::isfinite (x);
                        }
                }
                EXPECT_EQ (differing, 0);
                // A band switched off is blended fully dry: the whole frame's work.
                EXPECT_EQ (taken > 0, c.on) << "the road is taken where the band is on";
                EXPECT_GT (refused, 0) << "a moving mix, a fade or MIDI takes the whole frame";
                EXPECT_TRUE (finiteAtEnd) << "damaged input leaves nothing stuck";
                EXPECT_GT (a.getMagnitude (0, block), 0.0f) << "sound still passes after the damage";
            }
}

// The detector's eight-float lanes give the bits of its four-float ones,
// in the bands together (the multiband compressor) and in a compressor on
// its own (metered): peak and RMS, linked or not, under auto release, at
// block lengths whose last chunk is not a whole group of four, through
// damaged, far too loud and silent stretches and settings that jump mid-stream.
TEST (MBandCompressorDetectorLanes, EightLanesGiveTheBitsOfFour)
{
    kova::test::ScopedDataFolders folders;
    struct Case
    {
        const char* name;
        bool peak, autoRelease;
        float link;
    };
    const Case cases[] = {
        { "peak", true, false, 0.0f },
        { "RMS, linked", false, false, 60.0f },
        { "peak under auto release, fully linked", true, true, 100.0f },
    };
    // Jumped settings reverse the detector as well: the inequality turns peak into RMS and back,
    // and a link of 60 becomes 40, 0 becomes 100. Auto release stays as the case has it, so each
    // case keeps to one release kind throughout.
    const auto set = [] (CompressorProcessor& comp, const Case& c, bool jumped)
    {
        comp.usePeak.setPlainValue (c.peak != jumped ? 1.0f : 0.0f);
        comp.autoRelease.setPlainValue (c.autoRelease ? 1.0f : 0.0f);
        comp.stereoLink.setPlainValue (jumped ? 100.0f - c.link : c.link);
        comp.threshold.setPlainValue (jumped ? -45.0f : -20.0f);
        comp.attack.setPlainValue (jumped ? 0.05f : 2.0f);
        comp.release.setPlainValue (jumped ? 2000.0f : 40.0f);
        comp.setCompressorMode (jumped ? CompressorProcessor::upwardExpansion : CompressorProcessor::downwardCompression);
    };
    // The sizes leave different remainders: 33 is one sample past a multiple of four, 511 three,
    // and 100 divides by four but not by eight.
    for (const auto& c : cases)
        for (double rate : { 44100.0, 48000.0, 96000.0 })
            for (int block : { 32, 33, 100, 511, 4096, 8192 })
            {
                SCOPED_TRACE (std::string (c.name) + ", rate " + std::to_string ((int) rate) + ", block " + std::to_string (block));
                MBandCompressorProcessor wideBands, narrowBands;
                CompressorProcessor wideAlone, narrowAlone;
                // Two lists in the same order, the single compressor first and then the three
                // bands, so equal indices are counterparts. They hold plain pointers to the locals
                // above and own nothing.
                std::vector<CompressorProcessor*> wide { &wideAlone }, narrow { &narrowAlone };
                for (size_t b = 0; b < 3; ++b)
                {
                    wide.push_back (&wideBands.bandCompressors[b]);
                    narrow.push_back (&narrowBands.bandCompressors[b]);
                }
                // Set on the bands of one multiband processor and on one single compressor, before
                // they are prepared. Their counterparts keep the default.
                for (auto* comp : narrow)
                    comp->wideDetectorLanes = false;
                for (auto* comp : wide)
                    set (*comp, c, false);
                for (auto* comp : narrow)
                    set (*comp, c, false);
                // The list is spelled out as pointers to the common base because the processors
                // are of two types.
                for (auto* p : std::initializer_list<InternalPlugin*> { &wideBands, &narrowBands, &wideAlone, &narrowAlone })
                    p->prepareToPlay (rate, block);

                // Cut down to whole blocks, at least six, so each of the six stages gets one.
                // Blocks of 33 give 727 * 33 = 23991 samples; blocks of 8192 give 49152.
                const int total = juce::jmax (6 * block, 24000) / block * block;
                juce::Random random (99);
                // Even indices belong to the eight-lane processors and odd ones to their four-lane
                // counterparts: 0 and 1 for the multiband pair, 2 and 3 for the single
                // compressors.
                std::array<juce::AudioBuffer<float>, 4> buffers;
                for (auto& buffer : buffers)
                    buffer.setSize (2, block);
                juce::MidiBuffer midi;
                int differing = 0;
                for (int start = 0; start < total; start += block)
                {
                    // Stages: noise in bursts, a damaged block, a far too
                    // loud one, silence, then the settings jump.
                    const int stage = start * 6 / total;
                    // True once, in the first block of stage 4, where the block before was still
                    // in stage 3. The new settings thus arrive right after the silence and stay
                    // for stages 4 and 5.
                    if (stage == 4 && (start - block) * 6 / total == 3)
                        for (size_t k = 0; k < wide.size(); ++k)
                        {
                            set (*wide[k], c, true);
                            set (*narrow[k], c, true);
                        }
                    for (int i = 0; i < block; ++i)
                    {
                        const float loud = ((start + i) / 700) % 3 == 0 ? 0.9f : 0.02f;
                        for (int ch = 0; ch < 2; ++ch)
                        {
                            float x = loud * (2.0f * random.nextFloat() - 1.0f);
                            // The second test picks the last block of stage 1, whose successor is
                            // already in stage 2; earlier blocks of that stage stay plain noise.
                            // In stage 2 every fifth sample is 1e30 with alternating sign, a
                            // finite value whose square is too large for a float.
                            if (stage == 1 && start * 6 / total != (start + block) * 6 / total)
                                x = i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                               : (i % 3 == 1 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
                            else if (stage == 2 && i % 5 == 0)
                                x = (i % 2 == 0 ? 1.0e30f : -1.0e30f);
                            else if (stage == 3)
                                x = 0.0f;
                            for (auto& buffer : buffers)
                                buffer.setSample (ch, i, x);
                        }
                    }
                    wideBands.processBlock (buffers[0], midi);
                    narrowBands.processBlock (buffers[1], midi);
                    wideAlone.processBlock (buffers[2], midi);
                    narrowAlone.processBlock (buffers[3], midi);
                    // Pair 0 compares buffers 0 and 1, pair 1 compares 2 and 3. The count runs
                    // over all blocks, including the damaged and far too loud ones, so the lanes
                    // have to agree there too.
                    for (int pair = 0; pair < 2; ++pair)
                        for (int ch = 0; ch < 2; ++ch)
                            for (int i = 0; i < block; ++i)
                            {
                                const float x = buffers[(size_t) (2 * pair)].getSample (ch, i);
                                const float y = buffers[(size_t) (2 * pair + 1)].getSample (ch, i);
                                differing += std::memcmp (&x, &y, sizeof (float)) != 0 ? 1 : 0;
                            }
                }
                EXPECT_EQ (differing, 0);
                // Equal bits alone would also hold for two silent outputs. The last block lies
                // after the silent stretch, so sound here shows that both kinds of processor came
                // back.
                EXPECT_GT (buffers[0].getMagnitude (0, block), 0.0f) << "the bands pass sound at the end";
                EXPECT_GT (buffers[2].getMagnitude (0, block), 0.0f) << "the compressor passes sound at the end";
            }
}

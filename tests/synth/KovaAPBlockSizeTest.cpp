#include <gtest/gtest.h>

#include "services/MySharedData.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"
#include "app/PluginFactory.h"
#include "synth/SynthTestSupport.h"

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace
{
constexpr double kovaAPBlockSizeRate = 44100.0;
// Every event sits at the start of a block for every size compared here.
constexpr int longest = 8192;

struct Event
{
    int position; // host sample, a multiple of `longest`
    juce::MidiMessage message;
};

// Plays the main synth, as a host makes it, in blocks of `blockSize` and
// returns both channels one after the other.
std::vector<float> kovaAPBlockSizeRender (int blockSize, int totalSamples, const std::vector<Event>& events,
                           const std::function<void (KovaAP&)>& setUp = {})
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto& synth = dynamic_cast<KovaAP&> (*processor);
    if (setUp)
        setUp (synth);
    synth.setPlayConfigDetails (2, 2, kovaAPBlockSizeRate, blockSize);
    synth.prepareToPlay (kovaAPBlockSizeRate, blockSize);

    std::vector<float> out (2 * (size_t) totalSamples);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < totalSamples; start += blockSize)
    {
        buffer.clear();
        midi.clear();
        for (const auto& event : events)
            if (event.position == start)
                midi.addEvent (event.message, 0);
        synth.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            std::copy_n (buffer.getReadPointer (c), blockSize, out.begin() + c * totalSamples + start);
    }
    return out;
}

struct KovaAPBlockSizeDifference
{
    double worstWindowDb = 0.0; // largest level difference of a 10 ms window above -60 dB
    int worstWindow = -1;
    float peak = 0.0f;          // largest sample difference
    int peakAt = -1;
};

KovaAPBlockSizeDifference kovaAPBlockSizeCompare (const std::vector<float>& a, const std::vector<float>& b, int from, int totalSamples)
{
    constexpr int window = 441;
    KovaAPBlockSizeDifference d;
    for (int c = 0; c < 2; ++c)
    {
        const float* x = a.data() + c * totalSamples;
        const float* y = b.data() + c * totalSamples;
        for (int i = from; i < totalSamples; ++i)
            if (const float e = std::abs (x[i] - y[i]); e > d.peak)
            {
                d.peak = e;
                d.peakAt = i;
            }
        for (int w = from; w + window <= totalSamples; w += window)
        {
            const double rx = kova::test::rms (x + w, window), ry = kova::test::rms (y + w, window);
            if (std::max (rx, ry) < 1.0e-3)
                continue;
            const double db = std::abs (20.0 * std::log10 (std::max (rx, 1.0e-9) / std::max (ry, 1.0e-9)));
            if (db > d.worstWindowDb)
            {
                d.worstWindowDb = db;
                d.worstWindow = w;
            }
        }
    }
    return d;
}

class KovaAPBlockSizeTest : public ::testing::Test
{
protected:
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
};
} // namespace

// Two notes one after the other on the first voice, each held, released and
// left to ring out: the host's block size must not change what is heard.
// Every block size starts from 4.1 s of silence, long enough for the output
// gain (which moves by at most 0.01 over the block's duration per block) to
// reach 1 even with 8192-sample blocks.
TEST_F (KovaAPBlockSizeTest, NotesSoundTheSameAtAnyBlockSize)
{
    const int firstOn = 22 * longest, firstOff = firstOn + 6 * longest;
    const int secondOn = firstOff + 4 * longest, secondOff = secondOn + 4 * longest, total = secondOff + 4 * longest;
    const std::vector<Event> events { { firstOn, juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100) },
                                      { firstOff, juce::MidiMessage::noteOff (1, 57) },
                                      { secondOn, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 80) },
                                      { secondOff, juce::MidiMessage::noteOff (1, 64) } };

    const std::function<void (KovaAP&)> sweep; // the default patch: the filter LFO sweeps
    const std::function<void (KovaAP&)> noSweep = [] (KovaAP& synth)
    {
        synth.parameter (KovaAP::filterLfoAmp).setPlainValue (0.0f);
    };

    // Blocks longer than 10 ms play as 512-sample frames: they sound exactly
    // as 512-sample blocks do. Shorter blocks step the modulation more often
    // (it moves once per block): the swept filter then follows the LFO more
    // closely (by how much depends on the wave it sweeps), and a voice whose
    // release has ended stops at the end of a shorter block, cutting a filter
    // tail far below hearing.
    struct Case { bool swept; int block; double windowDb; float peak; };
    const Case cases[] = { { true, 8192, 1.0e-6, 1.0e-6f }, { true, 2048, 1.0e-6, 1.0e-6f },
                           { false, 8192, 1.0e-6, 1.0e-6f }, { false, 32, 0.01, 1.0e-4f },
                           { true, 32, 0.5, 0.1f } };
    std::vector<float> reference[2];
    for (const bool swept : { false, true })
    {
        auto& r = reference[swept ? 1 : 0];
        r = kovaAPBlockSizeRender (512, total, events, swept ? sweep : noSweep);
        const auto level = [&] (int from, int length) { return kova::test::rms (r.data() + from, length); };
        ASSERT_GT (level (firstOn + longest, longest), 0.05f) << "the first note sounds";
        ASSERT_GT (level (secondOn + longest, longest), 0.05f) << "and so does the second";
        ASSERT_LT (level (secondOff + 3 * longest, longest), 1.0e-5f) << "and each ends";
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.block << "-sample blocks, " << (c.swept ? "swept" : "steady") << " filter");
        const auto d = kovaAPBlockSizeCompare (reference[c.swept ? 1 : 0], kovaAPBlockSizeRender (c.block, total, events, c.swept ? sweep : noSweep),
                                firstOn, total);
        EXPECT_LE (d.worstWindowDb, c.windowDb) << "10 ms window at " << (d.worstWindow - firstOn) / kovaAPBlockSizeRate << " s";
        EXPECT_LE (d.peak, c.peak) << "sample " << (d.peakAt - firstOn) / kovaAPBlockSizeRate << " s";
    }
}

// A fresh synth's first note, sent with its first block: a long host block
// must not play it quieter while the output stage comes up from silence.
// Longer blocks play as 512-sample frames, so they must match the 512-sample
// kovaAPBlockSizeRender from the start. 32-sample blocks take the output gain up within
// their first block rather than over two, so the limiter meets the note's
// onset at full level: they are compared once its release has passed.
TEST_F (KovaAPBlockSizeTest, AFreshSynthsFirstNoteSoundsTheSameAtAnyBlockSize)
{
    const int total = 6 * longest; // 1.11 s
    const std::vector<Event> events { { 0, juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100) } };
    const auto reference = kovaAPBlockSizeRender (512, total, events);
    ASSERT_GT (kova::test::rms (reference.data() + longest, longest), 0.05f) << "the note sounds";

    struct Case { int block; int from; double windowDb; };
    for (const auto& c : { Case { 8192, 0, 0.01 }, Case { 2048, 0, 0.01 }, Case { 32, 4410, 1.0 } })
    {
        SCOPED_TRACE (testing::Message() << c.block << "-sample blocks");
        const auto d = kovaAPBlockSizeCompare (reference, kovaAPBlockSizeRender (c.block, total, events), c.from, total);
        EXPECT_LE (d.worstWindowDb, c.windowDb) << "10 ms window at " << d.worstWindow / kovaAPBlockSizeRate << " s";
    }
}

TEST_F (KovaAPBlockSizeTest, EachFrameOfALongBlockSeesTheHostPositionOfItsStart)
{
    // A tempo-synced modulator in the last 10 ms of an 8192-sample block must
    // not see the position of the block's start.
    struct Host : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return position; }
        PositionInfo position;
    } host;
    host.position.setBpm (120.0);
    host.position.setPpqPosition (8.0);
    host.position.setTimeInSamples (4 * 44100);
    host.position.setIsPlaying (true);

    KovaAP synth;
    synth.setPlayHead (&host);
    synth.setPlayConfigDetails (2, 2, kovaAPBlockSizeRate, longest);
    synth.prepareToPlay (kovaAPBlockSizeRate, longest);
    juce::AudioBuffer<float> buffer (2, longest);
    juce::MidiBuffer midi;
    synth.processBlock (buffer, midi);

    const auto position = shared->playHead.getPosition();
    ASSERT_TRUE (position.hasValue());
    EXPECT_EQ (*position->getTimeInSamples(), 4 * 44100 + longest - 512) << "the last frame starts 512 samples before the end";
    EXPECT_NEAR (*position->getPpqPosition(), 8.0 + (longest - 512) / 22050.0, 1.0e-3);
    synth.setPlayHead (nullptr);
}

#include <gtest/gtest.h>

#include "services/MySharedData.h"
#include "support/TestEnvironment.h"
#include "support/WavetableWait.h"
#include "synth/KovaAP.h"
#include "synth/KovaVoice.h"
#include "app/PluginFactory.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

// The heaviest ordinary patch (twelve voices of nine unison copies through a
// 24 dB filter swept by its LFO, velocities through the MIDI modulators'
// curves, a pitch bend and a release) must keep the exact bits it played
// before the audio thread's locks were replaced by snapshots, at small and
// large blocks. The hashes were taken from that build; a change of any
// sample's bits changes them.
namespace
{
struct Heard
{
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a over every sample's bits
    double sumOfSquares = 0.0;
    bool finite = true;
};

void hashSample (Heard& heard, float x)
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    for (int byte = 0; byte < 4; ++byte)
    {
        heard.hash ^= (bits >> (8 * byte)) & 0xffu;
        heard.hash *= 1099511628211ull;
    }
    heard.finite = heard.finite && std::isfinite (x);
    heard.sumOfSquares += (double) x * (double) x;
}

Heard playHeavyPatch (int blockSize)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto& synth = dynamic_cast<KovaAP&> (*processor);
    synth.parameter (KovaAP::unisonDepth).setPlainValue (9.0f);
    synth.parameter (KovaAP::filterSlope).setPlainValue (24.0f);
    synth.parameter (KovaAP::filterMix).setPlainValue (100.0f);
    synth.parameter (KovaAP::filterFreq).setPlainValue (1200.0f);
    synth.parameter (KovaAP::filterLfoAmp).setPlainValue (50.0f);

    constexpr double rate = 48000.0;
    processor->setPlayConfigDetails (0, 2, rate, blockSize);
    processor->prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // The tables the patch asks for are finished before the first note.
    buffer.clear();
    processor->processBlock (buffer, midi);
    EXPECT_TRUE (kova::test::waitForWavetables());
    for (int v = 0; v < synth.getNumVoices(); ++v)
        synth.getVoice (v)->random.setSeed (1000 + v);

    Heard heard;
    const int total = (int) rate; // one second
    const int bendAt = total / 3, releaseAt = 2 * total / 3;
    for (int start = 0; start < total; start += blockSize)
    {
        midi.clear();
        if (start == 0)
            for (int v = 0; v < 12; ++v)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48 + v * 2, (juce::uint8) (40 + v * 7)), v % blockSize);
        if (bendAt >= start && bendAt < start + blockSize)
            midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), bendAt - start);
        if (releaseAt >= start && releaseAt < start + blockSize)
            for (int v = 0; v < 12; v += 2)
                midi.addEvent (juce::MidiMessage::noteOff (1, 48 + v * 2), releaseAt - start);
        buffer.clear();
        processor->processBlock (buffer, midi);
        for (int i = 0; i < blockSize; ++i)
            for (int c = 0; c < 2; ++c)
                hashSample (heard, buffer.getSample (c, i));
    }
    processor->releaseResources();
    return heard;
}

class KovaAPRenderBitsTest : public ::testing::Test
{
protected:
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
};
} // namespace

TEST_F (KovaAPRenderBitsTest, TwelveVoicesOfNineUnisonThroughTheSweptFilterKeepTheirBits)
{
    struct Case { int blockSize; std::uint64_t hash; };
    const Case cases[] = { { 32, 0x262f4222e890b90bull }, { 128, 0x637b20246d9bfa75ull }, { 512, 0x339bfa92a72bd857ull } };
    for (const auto& c : cases)
    {
        const auto heard = playHeavyPatch (c.blockSize);
        EXPECT_TRUE (heard.finite) << c.blockSize;
        EXPECT_GT (std::sqrt (heard.sumOfSquares / 96000.0), 0.01) << c.blockSize << ": the chord was heard";
        EXPECT_EQ (heard.hash, c.hash) << c.blockSize << "-sample blocks: 0x" << std::hex << heard.hash;
    }
}

// Two renders in one process agree too: nothing but the patch decides the bits.
TEST_F (KovaAPRenderBitsTest, TheSamePatchPlaysTheSameBitsTwice)
{
    EXPECT_EQ (playHeavyPatch (128).hash, playHeavyPatch (128).hash);
}

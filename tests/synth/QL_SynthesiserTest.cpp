#include <gtest/gtest.h>

#include "services/MySharedData.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"
#include "synth/KovaVoice.h"
#include "synth/QL_MPEInstrument.h"
#include "synth/SynthTestSupport.h"

#include <cmath>

using kova::test::measurePitch;
using kova::test::noteOf;
using kova::test::peakFrequency;
using kova::test::renderLeft;

namespace
{
constexpr double hostRate = 48000.0;
constexpr int synthesiserBlockSize = 480;

class QL_SynthesiserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One copy per voice through a still filter: a single clean pitch
        // to measure (a sweeping filter moves a tone's phase, so its pitch).
        synth.parameter (KovaAP::unisonDepth).setPlainValue (1.0f);
        synth.parameter (KovaAP::filterLfoAmp).setPlainValue (0.0f);
    }

    void prepare()
    {
        synth.setPlayConfigDetails (2, 2, hostRate, synthesiserBlockSize);
        synth.prepareToPlay (hostRate, synthesiserBlockSize);
    }

    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    KovaAP synth;
};

double frequencyOf (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}
} // namespace

TEST_F (QL_SynthesiserTest, MonoGlideMovesEvenlyInSemitonesAndArrivesInTheGlideTime)
{
    synth.poly = false;
    synth.rebuildVoices();
    // 12 semitones per second: an octave up takes one second.
    synth.parameter (KovaAP::portamentoSpeed).setPlainValue (12.0f);
    prepare();

    std::vector<float> left;
    renderLeft (synth, left, 50, synthesiserBlockSize, { juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100) });
    ASSERT_NEAR (measurePitch (left, left.size() - 9600, left.size(), hostRate, 200.0, 240.0), 220.0, 0.2)
        << "the first note sounds steady at A3";

    // A4 while A3 is still held: legato, so voice 0 glides from A3.
    left.clear();
    renderLeft (synth, left, 150, synthesiserBlockSize, { juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100) });

    // Even steps in pitch (not in Hz): halfway through the glide sounds
    // E♭4, six semitones up, where a glide in Hz would be near E4.
    for (double seconds : { 0.01, 0.25, 0.5, 0.75, 0.9 })
    {
        const double expected = 57.0 + 12.0 * seconds;
        const auto centre = (size_t) (seconds * hostRate);
        const double hz = measurePitch (left, centre - 480, centre + 480 + 300, hostRate,
                                        frequencyOf (expected - 1.5), frequencyOf (expected + 1.5));
        EXPECT_NEAR (noteOf (hz), expected, 0.15) << "at " << seconds << " s";
    }

    // Past the glide time: on the new note within a few cents.
    const double arrived = measurePitch (left, (size_t) (1.05 * hostRate), (size_t) (1.5 * hostRate), hostRate, 400.0, 480.0);
    EXPECT_NEAR (1200.0 * std::log2 (arrived / 440.0), 0.0, 3.0) << arrived << " Hz";
    EXPECT_EQ (synth.getVoice (0)->getGlideOffset(), 0.0f);
}

TEST_F (QL_SynthesiserTest, MonoGlideTakesIntervalOverSpeed)
{
    // The glide time is the interval divided by "Portamento Speed" in
    // semitones per second, up or down.
    struct Case { int from, to; float speed; double seconds; };
    const Case cases[] = { { 60, 72, 500.0f, 0.024 }, { 72, 60, 100.0f, 0.12 }, { 60, 67, 35.0f, 0.2 } };

    for (const auto& c : cases)
    {
        KovaAP mono;
        mono.poly = false;
        mono.rebuildVoices();
        mono.parameter (KovaAP::portamentoSpeed).setPlainValue (c.speed);
        mono.setPlayConfigDetails (2, 2, hostRate, synthesiserBlockSize);
        mono.prepareToPlay (hostRate, synthesiserBlockSize);

        std::vector<float> left;
        renderLeft (mono, left, 20, synthesiserBlockSize, { juce::MidiMessage::noteOn (1, c.from, (juce::uint8) 100) });
        renderLeft (mono, left, 1, synthesiserBlockSize, { juce::MidiMessage::noteOn (1, c.to, (juce::uint8) 100) });

        // Rendered in 10 ms blocks, each of which moves the pitch by a step.
        auto* voice = mono.getVoice (0);
        const int glideBlocks = (int) std::ceil (c.seconds / 0.01 - 1.0e-9);
        const float stepPerBlock = c.speed * 0.01f;
        EXPECT_NEAR (voice->getGlideOffset(), (float) (c.from - c.to) + (c.from < c.to ? stepPerBlock : -stepPerBlock),
                     1.0e-3f) << c.from << " to " << c.to;
        if (glideBlocks > 2)
        {
            renderLeft (mono, left, glideBlocks - 2, synthesiserBlockSize);
            EXPECT_NE (voice->getGlideOffset(), 0.0f) << "still on the way one block before the glide time";
        }
        renderLeft (mono, left, 1, synthesiserBlockSize);
        EXPECT_EQ (voice->getGlideOffset(), 0.0f) << "arrived at the glide time, " << c.seconds << " s";
        EXPECT_EQ (voice->getCurrentlyPlayingNote().initialNote, c.to);
    }
}

TEST_F (QL_SynthesiserTest, MpePitchBendOnOneMemberChannelBendsOnlyThatNote)
{
    synth.setMPE (true);
    prepare();

    // D3 on member channel 2 and B5 on member channel 3: neither is a
    // harmonic of the other, bent or not.
    std::vector<float> left;
    renderLeft (synth, left, 150, synthesiserBlockSize,
                { juce::MidiMessage::noteOn (2, 50, (juce::uint8) 100), juce::MidiMessage::noteOn (3, 83, (juce::uint8) 100) });
    EXPECT_NEAR (peakFrequency (left, hostRate, 80.0, 200.0), frequencyOf (50.0), 0.3);
    EXPECT_NEAR (peakFrequency (left, hostRate, 960.0, 1015.0), frequencyOf (83.0), 0.5);

    // Channel 2 down by 1024 of 8192 steps of its 48-semitone range: six
    // semitones.
    left.clear();
    renderLeft (synth, left, 150, synthesiserBlockSize, { juce::MidiMessage::pitchWheel (2, 8192 - 1024) });
    EXPECT_NEAR (peakFrequency (left, hostRate, 80.0, 200.0), frequencyOf (44.0), 0.3) << "D3 bent down to G#2";
    EXPECT_NEAR (peakFrequency (left, hostRate, 960.0, 1015.0), frequencyOf (83.0), 0.5) << "B5 unmoved";

    int sounding = 0;
    for (int i = 0; i < synth.getNumVoices(); ++i)
        if (auto* voice = synth.getVoice (i); voice->isActive())
        {
            ++sounding;
            const auto note = voice->getCurrentlyPlayingNote();
            EXPECT_NEAR (note.totalPitchbendInSemitones, note.midiChannel == 2 ? -6.0 : 0.0, 1.0e-4) << note.initialNote;
        }
    EXPECT_EQ (sounding, 2);
    EXPECT_NEAR (synth.parameter (KovaAP::pitchBend).getValue(), 0.5f, 1.0e-4f) << "the synth-wide bend stays centred";
}

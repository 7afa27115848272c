#include <gtest/gtest.h>

#include "dsp/WavetableManager.h"
#include "services/MySharedData.h"
#include "support/TestEnvironment.h"
#include "support/WavetableWait.h"
#include "synth/KovaAP.h"

#include <vector>

// Hosts scan and open sessions in fresh processes: the first synth made in a
// process (made while the shared tables are still being rendered) must sound
// like every one made after it. Each test runs in a process of its own under
// CTest, so this synth is the process's first there.
namespace
{
// A three-note chord from silence, left channel.
std::vector<float> chordFromAFreshSynth()
{
    KovaAP synth;
    synth.setPlayConfigDetails (2, 2, 48000.0, 512);
    synth.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (kova::test::waitForWavetables());
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 12; ++block)
    {
        buffer.clear();
        midi.clear();
        if (block == 1)
            for (const int note : { 48, 55, 64 })
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 37);
        synth.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }
    return out;
}
} // namespace

TEST (KovaAPFirstInstance, SoundsLikeTheSynthsMadeAfterIt)
{
    kova::test::ScopedDataFolders folders;
    const auto shared = getSharedData();
    const auto first = chordFromAFreshSynth();
    const auto second = chordFromAFreshSynth();
    ASSERT_EQ (first.size(), second.size());
    float level = 0.0f;
    int firstDifference = -1;
    for (size_t i = 0; i < first.size(); ++i)
    {
        level = std::max (level, std::abs (second[i]));
        if (first[i] != second[i] && firstDifference < 0)
            firstDifference = (int) i;
    }
    EXPECT_GT (level, 0.1f) << "the chord sounds";
    EXPECT_EQ (firstDifference, -1) << "the first synth played differently from sample " << firstDifference;
}

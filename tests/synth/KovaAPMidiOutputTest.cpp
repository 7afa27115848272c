#include <gtest/gtest.h>

#include "services/MySharedData.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"

// Kova declares no MIDI output: a host block hands back no events, whatever
// the frame merged into the block's MIDI on the way (the on-screen
// keyboard's keys, the editor's pitch wheel, notes held over from a block
// the voices could not play). A debug build of JUCE's VST3 wrapper asserts
// on a buffer that comes back with more events than it went in with; the
// plug-in's host never sees them, but a standalone player would send them on.
namespace
{
class KovaAPMidiOutput : public ::testing::Test
{
protected:
    kova::test::ScopedDataFolders folders;
};
} // namespace

TEST_F (KovaAPMidiOutput, AHostBlockHandsBackNoMidiEvents)
{
    const std::pair<double, int> settings[] = { { 44100.0, 32 }, { 48000.0, 512 }, { 96000.0, 8192 } };
    for (const auto& [rate, block] : settings)
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz, blocks of " << block);
        KovaAP synth;
        synth.setPlayConfigDetails (2, 2, rate, block);
        synth.prepareToPlay (rate, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;

        struct Case { const char* name; int hostEvents; bool keyboard; bool editor; };
        const Case cases[] = {
            { "the host's notes alone", 3, false, false },
            { "an on-screen key into an empty block", 0, true, false },
            { "the editor's pitch wheel into an empty block", 0, false, true },
            { "all of them at once", 2, true, true },
        };
        int key = 60;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            buffer.clear();
            midi.clear();
            for (int i = 0; i < c.hostEvents; ++i)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48 + i, (juce::uint8) 100), juce::jmin (i * 7, block - 1));
            if (c.keyboard)
                synth.keyboardState.noteOn (1, ++key, 0.8f);
            if (c.editor)
            {
                ASSERT_TRUE (synth.postEditorMidi (juce::MidiMessage::pitchWheel (1, 12000)));
            }
            synth.processBlock (buffer, midi);
            EXPECT_EQ (midi.getNumEvents(), 0);
        }

        // What went in still played: the notes sound, within 0.3 s (the output
        // stage fades a new instance in).
        float peak = 0.0f;
        for (int i = 0; i < (int) (0.3 * rate) / block + 2; ++i)
        {
            buffer.clear();
            midi.clear();
            synth.processBlock (buffer, midi);
            EXPECT_EQ (midi.getNumEvents(), 0);
            peak = juce::jmax (peak, buffer.getMagnitude (0, block));
        }
        EXPECT_GT (peak, 1.0e-3f);
    }
}

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>
#include <functional>
#include <set>
#include <thread>
#include <tuple>

#include "services/MySharedData.h"
#include "support/TestEnvironment.h"
#include "framework/WaveGenMod.h"
#include "synth/KovaAP.h"
#include "synth/KovaVoice.h"
#include "synth/QL_MPEInstrument.h"

// What the editor's views read of the synth while its audio thread plays:
// the instrument's playing notes and the current voice.
namespace
{
class KovaAPViewThreads : public ::testing::Test
{
protected:
    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
};

std::vector<MPENoteSnapshot::Note> publishedNotes (KovaAP& synth)
{
    MPENoteSnapshot::Notes notes;
    const int count = synth.getInstrument().getNoteSnapshot().read (notes);
    return { notes.begin(), notes.begin() + count };
}
} // namespace

// The current voice is always one of the synth's own twelve voices, made with
// it and kept for its life: voice 0 until a note starts, the voice that
// started a note after it, voice 0 again for none or after a rebuild, and
// never a voice of another synth.
TEST_F (KovaAPViewThreads, TheCurrentVoiceIsAlwaysOneOfTheSynthsOwnVoices)
{
    KovaAP synth, other;
    ASSERT_EQ (synth.getNumVoices(), 12);
    std::vector<KovaVoice*> voices;
    for (int i = 0; i < 12; ++i)
    {
        voices.push_back (synth.getVoice (i));
        ASSERT_NE (voices.back(), nullptr);
        EXPECT_NE (voices.back(), other.getVoice (i));
    }
    EXPECT_EQ (synth.getVoice (-1), nullptr);
    EXPECT_EQ (synth.getVoice (12), nullptr);
    EXPECT_EQ (synth.getCurrentVoice(), voices[0]);

    struct Step
    {
        const char* what;
        std::function<void()> act;
        KovaVoice* expected;
    };
    const Step steps[] = {
        { "a voice of its own", [&] { synth.setCurrentVoice (voices[7]); }, voices[7] },
        { "another synth's voice is not taken", [&] { synth.setCurrentVoice (other.getVoice (3)); }, voices[7] },
        { "none means voice 0", [&] { synth.setCurrentVoice (nullptr); }, voices[0] },
        { "the last voice", [&] { synth.setCurrentVoice (voices[11]); }, voices[11] },
        { "a rebuild starts again at voice 0", [&] { synth.rebuildVoices(); }, voices[0] },
        { "mono play keeps the voices", [&] { synth.poly = false; synth.rebuildVoices(); synth.setCurrentVoice (voices[4]); }, voices[4] },
        { "poly play again: no new voices", [&] { synth.poly = true; synth.rebuildVoices(); }, voices[0] },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.act();
        EXPECT_EQ (synth.getCurrentVoice(), step.expected);
        ASSERT_EQ (synth.getNumVoices(), 12);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ (synth.getVoice (i), voices[(size_t) i]);
    }
}

namespace
{
class KovaAPViewThreadsAt : public KovaAPViewThreads,
                            public ::testing::WithParamInterface<std::tuple<double, int>>
{
};
} // namespace

// The audio thread plays notes (each starts on a voice that becomes the
// current one), moves channel pressure and the pitch wheel, while this thread
// reads what the views read, as often as it can and rebuilding the voices now
// and then as the poly switch does: the current voice is always one of the
// synth's voices, and the notes shown are ones played. When the playing
// stops, the last note shows with the pressure and bend played last, and the
// current voice is the one playing it.
TEST_P (KovaAPViewThreadsAt, ViewsReadNotesAndTheCurrentVoiceWhileTheAudioThreadPlays)
{
    const double rate = std::get<0> (GetParam());
    const int blockSize = std::get<1> (GetParam());
    KovaAP synth;
    synth.prepareToPlay (rate, blockSize);
    std::set<KovaVoice*> voices;
    for (int i = 0; i < synth.getNumVoices(); ++i)
        voices.insert (synth.getVoice (i));
    ASSERT_EQ (voices.size(), 12u);

    const int numBlocks = blockSize >= 4096 ? 12 : 48;
    const auto keyFor = [] (int block) { return 48 + (block * 5) % 24; };
    std::atomic<int> played { 0 };
    std::atomic<bool> rebuildsOver { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        for (int block = 0; block <= numBlocks; ++block)
        {
            midi.clear();
            if (block >= 3)
                midi.addEvent (juce::MidiMessage::noteOff (1, keyFor (block - 3)), 0);
            if (block < numBlocks)
            {
                midi.addEvent (juce::MidiMessage::noteOn (1, keyFor (block), 0.8f), 0);
                midi.addEvent (juce::MidiMessage::channelPressureChange (1, (block * 11) % 128), blockSize / 3);
                midi.addEvent (juce::MidiMessage::pitchWheel (1, (block * 1237) % 16384), blockSize / 2);
            }
            else
            {
                // The last block, played once no rebuild can hold its notes
                // back: the two notes still held end, one more plays.
                while (! rebuildsOver.load())
                    std::this_thread::yield();
                midi.addEvent (juce::MidiMessage::noteOff (1, keyFor (block - 2)), 0);
                midi.addEvent (juce::MidiMessage::noteOff (1, keyFor (block - 1)), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 1);
                midi.addEvent (juce::MidiMessage::channelPressureChange (1, 100), 2);
                midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), 3);
            }
            buffer.clear();
            synth.processBlock (buffer, midi);
            ++played;
        }
    });

    int reads = 0, strangers = 0, strayNotes = 0;
    while (played.load() <= numBlocks)
    {
        auto* voice = synth.getCurrentVoice();
        strangers += voices.count (voice) == 1 ? 0 : 1;
        if (voice != nullptr)
            juce::ignoreUnused (voice->getWavetablePosition()); // what the wavetable graph shows
        for (const auto& note : publishedNotes (synth))
            strayNotes += note.channel == 1 && note.noteNumber >= 48 && note.noteNumber < 72
                                  && note.pressure >= 0.0f && note.pressure <= 1.0f ? 0 : 1;
        if (played.load() >= numBlocks)
            rebuildsOver = true;
        else if (reads % 64 == 63)
            synth.rebuildVoices();
        ++reads;
    }
    audio.join();

    EXPECT_EQ (strangers, 0) << "in " << reads << " reads";
    EXPECT_EQ (strayNotes, 0);
    const auto last = publishedNotes (synth);
    ASSERT_EQ (last.size(), 1u);
    EXPECT_EQ (last[0].noteNumber, 64);
    EXPECT_EQ (last[0].pressure, juce::MPEValue::from7BitInt (100).asUnsignedFloat());
    const float range = (float) synth.getInstrument().getLegacyModePitchbendRange();
    EXPECT_FLOAT_EQ (last[0].bend, range * juce::MPEValue::from14BitInt (12000).asSignedFloat());
    auto* current = synth.getCurrentVoice();
    ASSERT_EQ (voices.count (current), 1u);
    EXPECT_TRUE (current->isActive());
    EXPECT_EQ (current->getCurrentlyPlayingNote().initialNote, 64);
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, KovaAPViewThreadsAt,
                          ::testing::Combine (::testing::Values (44100.0, 48000.0, 96000.0), ::testing::Values (32, 512, 8192)));

// Which state of a modulator the views follow in the synth: the processor
// runs its own state of the filter LFO and of each MIDI modulator every
// block, and the current voice runs its own. The views follow the current
// voice's, not each in turn: with no note the idle current voice's, with a
// note the voice that plays it, after the note the same voice; no block
// hands the display back and forth, and each frame queues at most one value.
TEST_F (KovaAPViewThreads, ModulatorViewsFollowTheCurrentVoiceWithAndWithoutNotes)
{
    struct Case { double rate; int block; };
    for (const auto& c : { Case { 44100.0, 32 }, Case { 48000.0, 128 }, Case { 96000.0, 777 }, Case { 48000.0, 8192 } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, blocks of " + juce::String (c.block));
        KovaAP synth;
        synth.parameter (KovaAP::filterLfoAmp).setPlainValue (60.0f);
        synth.setPlayConfigDetails (2, 2, c.rate, c.block);
        synth.prepareToPlay (c.rate, c.block);
        juce::AudioBuffer<float> buffer (2, c.block);
        juce::MidiBuffer midi;

        const int lfoIndex = synth.getModulatorIndex (synth.getFilterLfo());
        ASSERT_GE (lfoIndex, 0);
        AutoMod::Ptr velocity = synth.midiModulators[0];
        ASSERT_NE (velocity, nullptr);
        AutoMod* const modulators[] = { synth.getFilterLfo(), velocity.get() };
        const auto voiceStateOf = [&] (KovaVoice& voice, int which)
        {
            return which == 0 ? voice.getModStates()[lfoIndex].get() : voice.getMidiModStates()[0].get();
        };
        const AutoMod::ModState* processorStates[] = { synth.modStates[lfoIndex].get(), synth.midiModStates[0].get() };
        const int framesPerBlock = (c.block + (int) (c.rate / 100.0) - 1) / (int) (c.rate / 100.0);

        // Plays blocks, reading the queues as a view would after each; the
        // displayed state must be the expected voice's after every block.
        const auto play = [&] (int blocks, KovaVoice* expected, const char* when)
        {
            for (int b = 0; b < blocks; ++b)
            {
                buffer.clear();
                synth.processBlock (buffer, midi);
                midi.clear();
                auto* voice = expected != nullptr ? expected : synth.getCurrentVoice();
                for (int m = 0; m < 2; ++m)
                {
                    auto* shown = modulators[m]->getDisplayedState();
                    ASSERT_EQ (shown, voiceStateOf (*voice, m)) << when << ", modulator " << m << ", block " << b;
                    ASSERT_NE (shown, processorStates[m]);
                    auto& queue = modulators[m]->getDisplayQueue();
                    if (expected != nullptr) // the note's block may play in pieces, the first hand over
                        EXPECT_LE (queue.getNumReady(), framesPerBlock) << when << ": one value a frame at most";
                    std::vector<float> sink ((size_t) queue.getNumReady() + 1);
                    queue.read (sink.data(), queue.getNumReady());
                }
                EXPECT_TRUE (synth.getFilterLfo()->getDisplayedValues().shown) << when;
            }
        };

        // Nothing was shown before the first block: the processor's state
        // may take the display in it before the current voice's does.
        play (1, nullptr, "the first block");
        auto* idleVoice = synth.getCurrentVoice();
        ASSERT_NE (idleVoice, nullptr);
        play (20, idleVoice, "no note");

        midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), juce::jmin (5, c.block - 1));
        play (1, nullptr, "the note's block");
        auto* playing = synth.getCurrentVoice();
        ASSERT_TRUE (playing->isActive());
        play (20, playing, "one note");
        EXPECT_EQ (velocity->getDisplayedValues().value, voiceStateOf (*playing, 1)->getNewestValue())
            << "the playing voice's velocity shows";
        EXPECT_GT (velocity->getDisplayedValues().value, 0.0f);

        // The note is released and its voice rings out, then rests.
        midi.addEvent (juce::MidiMessage::noteOff (1, 64), 0);
        const int limit = (int) std::ceil (20.0 * c.rate / c.block);
        for (int b = 0; b < limit && playing->isActive(); ++b)
            play (1, playing, "the release");
        EXPECT_FALSE (playing->isActive());
        play (20, playing, "after the note");
    }
}

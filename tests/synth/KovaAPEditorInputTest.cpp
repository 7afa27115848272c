#include <gtest/gtest.h>

#include "dsp/WavetableManager.h"
#include "editors/PitchWheel.h"
#include "framework/MidiParam.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"
#include "synth/QL_MPEInstrument.h"
#include "synth/QL_Synthesiser.h"
#include "synth/SynthTestSupport.h"
#include "../dsp/WavetableTestSupport.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
struct Setting
{
    double rate;
    int block;
};

std::ostream& operator<< (std::ostream& os, const Setting& s)
{
    return os << s.rate << " Hz, blocks of " << s.block;
}

const Setting settings[] = { { 44100.0, 32 }, { 48000.0, 8192 }, { 96000.0, 32 }, { 96000.0, 8192 }, { 44100.0, 8192 } };

// The synth played by an audio thread of its own, one note held, its left
// channel kept in a ring a test reads by absolute sample position.
class KovaAPEditorInputAudioThread
{
public:
    KovaAPEditorInputAudioThread (KovaAP& synthToPlay, int blockSizeToUse, int note)
        : synth (synthToPlay), blockSize (blockSizeToUse), ring (1 << 18, 0.0f), buffer (2, blockSizeToUse)
    {
        midi.ensureSize (256);
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 110), 0);
        thread = std::thread ([this] { run(); });
    }

    ~KovaAPEditorInputAudioThread() { stop(); }

    void stop()
    {
        quit = true;
        if (thread.joinable())
            thread.join();
    }

    juce::int64 played() const { return total.load(); }

    // Runs the message loop until the samples [from, from + count) have played.
    // The audio runs many times faster than real time: until samples() has
    // read them, it holds back rather than write over them in the ring while
    // a loaded machine keeps the test's thread waiting.
    bool waitFor (juce::int64 from, int count)
    {
        keepFrom = from;
        return kova::test::runMessageLoopUntil ([&] { return played() >= from + count; }, 30000);
    }

    // The samples [from, from + count), which must have played and still be
    // in the ring.
    std::vector<float> samples (juce::int64 from, int count)
    {
        std::vector<float> out ((size_t) count);
        const auto size = (juce::int64) ring.size();
        EXPECT_LE (played() - from, size) << "the samples were written over";
        for (int i = 0; i < count; ++i)
            out[(size_t) i] = ring[(size_t) ((from + i) % size)];
        keepFrom = -1;
        return out;
    }

private:
    void run()
    {
        while (! quit.load())
        {
            if (const auto kept = keepFrom.load(); kept >= 0 && total.load() + blockSize - kept > (juce::int64) ring.size())
            {
                std::this_thread::yield();
                continue;
            }
            buffer.clear();
            synth.processBlock (buffer, midi);
            midi.clear();
            const auto start = total.load();
            for (int i = 0; i < blockSize; ++i)
                ring[(size_t) ((start + i) % (juce::int64) ring.size())] = buffer.getSample (0, i);
            total.store (start + blockSize);
            std::this_thread::yield();
        }
    }

    KovaAP& synth;
    const int blockSize;
    std::vector<float> ring;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::atomic<juce::int64> total { 0 };
    std::atomic<juce::int64> keepFrom { -1 }; // the oldest sample a reader still wants, or -1
    std::atomic<bool> quit { false };
    std::thread thread;
};

void prepare (KovaAP& synth, const Setting& s)
{
    synth.setPlayConfigDetails (2, 2, s.rate, s.block);
    synth.prepareToPlay (s.rate, s.block);
}
} // namespace

class KovaAPEditorInputTest : public ::testing::Test
{
};

// A table loaded from a file while the synth plays is heard from the block
// after the store has it: one frame holding three cycles of a sine moves the
// note's energy from its fundamental to its third harmonic.
TEST_F (KovaAPEditorInputTest, ALoadedWavetableIsHeardWithinABlockOfBeingReady)
{
    auto store = WavetableManager::getInstance();
    ASSERT_NE (store, nullptr);
    store->requestAlgorithmicWavetable (0);
    store->startWhenSafe();
    ASSERT_NE (kova::test::waitForWavetable (*store, WavetableManager::algorithmicName (0)), nullptr);

    kova::test::TemporaryFolder folder;
    std::vector<float> frames (4 * 2048);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = 0.8f * (float) std::sin (3.0 * juce::MathConstants<double>::twoPi * (double) (i % 2048) / 2048.0);
    const auto file = folder.file ("third.wav");
    kova::test::writeWav (file, frames);

    for (const auto& s : settings)
    {
        SCOPED_TRACE (::testing::Message() << s);
        KovaAP synth;
        prepare (synth, s);
        ASSERT_TRUE (kova::test::runMessageLoopUntil ([&]
        {
            return synth.getSelectedWavetable() == store->findWavetable (WavetableManager::algorithmicName (0));
        }));

        const double f = 220.0;
        KovaAPEditorInputAudioThread audio (synth, s.block, 57);
        const int window = 8192;
        const auto settled = audio.played() + (juce::int64) (0.2 * s.rate) + s.block;
        ASSERT_TRUE (audio.waitFor (settled, window));
        const auto before = audio.samples (settled, window);
        const double fundamentalBefore = kova::test::toneAmplitude (before, 0, (size_t) window, s.rate, f);
        const double thirdBefore = kova::test::toneAmplitude (before, 0, (size_t) window, s.rate, 3.0 * f);
        EXPECT_GT (fundamentalBefore, 0.02) << "the note plays";
        EXPECT_LT (thirdBefore, 0.35 * fundamentalBefore) << "the algorithmic table's fundamental leads";

        const auto name = store->requestFileWavetable (file);
        synth.selectWavetable (name);
        ASSERT_TRUE (kova::test::runMessageLoopUntil ([&]
        {
            auto loaded = store->findWavetable (name);
            return loaded != nullptr && synth.getSelectedWavetable() == loaded;
        }));
        // The block playing when the table was handed over may still be the
        // old table's; the next one is the new table's.
        const auto handedOver = audio.played() + s.block;
        ASSERT_TRUE (audio.waitFor (handedOver, window));
        const auto after = audio.samples (handedOver, window);
        audio.stop();

        // Unison voices spread each harmonic over a few hertz and beat, so one
        // frequency's level depends on when the window was taken: the levels
        // are those of bands around the harmonics, weighed against the window's.
        const auto bandAmplitude = [&] (double centre)
        {
            const double binHz = s.rate / (double) window;
            double sum = 0.0;
            for (double hz = std::ceil (0.9 * centre / binHz) * binHz; hz <= 1.1 * centre; hz += binHz)
                sum += juce::square (kova::test::toneAmplitude (after, 0, (size_t) window, s.rate, hz));
            return std::sqrt (sum);
        };
        const double fundamentalAfter = bandAmplitude (f);
        const double thirdAfter = bandAmplitude (3.0 * f);
        double energy = 0.0;
        for (float x : after)
            energy += (double) x * (double) x;
        const double peakOfRms = std::sqrt (2.0 * energy / (double) after.size());
        EXPECT_LT (fundamentalAfter, 0.05 * thirdAfter) << "the fundamental is gone";
        EXPECT_GT (thirdAfter, 0.6 * peakOfRms) << "the third harmonic carries the note";
        EXPECT_GT (peakOfRms, 0.01) << "the note still plays";
        for (float x : after)
            ASSERT_TRUE (std::isfinite (x));
    }
}

namespace
{
// Reaches the locks the synthesiser's MIDI handler takes, which the audio
// thread holds while it renders.
struct InstrumentLock : QL_MPEInstrument
{
    static juce::CriticalSection& of (QL_MPEInstrument& instrument) { return instrument.*(&InstrumentLock::lock); }
};

struct VoicesLock : QL_Synthesiser
{
    static juce::CriticalSection& of (QL_Synthesiser& synthesiser) { return synthesiser.*(&VoicesLock::voicesLock); }
};
} // namespace

// The pitch wheel's bends reach the audio thread through the synth's inbox:
// the bend is heard in cents, at every rate and block size.
TEST_F (KovaAPEditorInputTest, TheWheelsBendIsHeardInCentsWhileAudioRuns)
{
    for (const auto& s : settings)
    {
        SCOPED_TRACE (::testing::Message() << s);
        KovaAP synth;
        // One unison voice: the default three are detuned by 10 cents and
        // panned apart, so the left channel alone sounds 437.5 Hz beating
        // against 440.
        synth.parameter (KovaAP::unisonDepth).setPlainValue (1.0f);
        prepare (synth, s);
        auto& bend = synth.parameter (KovaAP::pitchBend);
        // A wheel on a stand-in parameter: only its messages move the synth's bend.
        MidiParam position ("wheel", juce::NormalisableRange<float> (-1.0f, 1.0f));
        PitchWheel wheel ("bend", &position, &synth.getSynthesiser(), &synth.getEditorMidiInbox());

        KovaAPEditorInputAudioThread audio (synth, s.block, 69);
        const int window = juce::jmax (8192, (int) (0.15 * s.rate));
        auto pitchAt = [&] (juce::int64 from)
        {
            EXPECT_TRUE (audio.waitFor (from, window));
            const auto samples = audio.samples (from, window);
            return kova::test::measurePitch (samples, 0, samples.size(), s.rate, 380.0, 560.0);
        };
        const double centre = pitchAt (audio.played() + (juce::int64) (0.2 * s.rate) + s.block);
        EXPECT_NEAR (centre, 440.0, 2.0);

        // Half way up: one semitone with the default range of two.
        position.setPlainValue (0.5f);
        wheel.sendPitchWheel();
        ASSERT_TRUE (kova::test::runMessageLoopUntil ([&] { return std::abs (bend.getPlainValue() - 0.5f) < 1.0e-3f; }));
        const double bent = pitchAt (audio.played() + (juce::int64) (0.1 * s.rate) + s.block);
        audio.stop();
        // The default filter's LFO moves the filter's phase, which moves
        // either measure by a few cents; a wrong range would be 100 off.
        EXPECT_NEAR (1200.0 * std::log2 (bent / centre), 100.0, 10.0) << bent << " Hz";
        EXPECT_EQ (synth.getEditorMidiInbox().getNumWaiting(), 0);
    }
}

// A burst from the wheel below the inbox's capacity arrives whole; the
// editor posts even while every lock the synthesiser's MIDI handler takes is
// held by another thread.
TEST_F (KovaAPEditorInputTest, TheEditorPostsWithoutWaitingForTheAudioThread)
{
    KovaAP synth;
    prepare (synth, { 48000.0, 32 });
    auto& bend = synth.parameter (KovaAP::pitchBend);
    PitchWheel wheel ("bend", &bend, &synth.getSynthesiser(), &synth.getEditorMidiInbox());
    ASSERT_TRUE (synth.getSynthesiser().isLegacyModeEnabled());

    std::atomic<bool> held { false }, sent { false }, timedOut { false };
    std::thread holder ([&]
    {
        const juce::ScopedLock voices (synth.getVoiceRebuildLock());
        const juce::ScopedLock instrument (InstrumentLock::of (synth.getInstrument()));
        const juce::ScopedLock synthesiserVoices (VoicesLock::of (synth.getSynthesiser()));
        held = true;
        const auto end = juce::Time::getMillisecondCounter() + 10000;
        while (! sent.load() && juce::Time::getMillisecondCounter() < end)
            std::this_thread::yield();
        timedOut = ! sent.load();
    });
    while (! held.load())
        std::this_thread::yield();

    // Fifteen ticks of the wheel in legacy mode: 240 messages, the last at
    // the top.
    for (int tick = 1; tick <= 15; ++tick)
    {
        bend.setPlainValue ((float) tick / 15.0f);
        wheel.sendPitchWheel();
    }
    sent = true;
    holder.join();
    EXPECT_FALSE (timedOut.load()) << "the wheel waited for a lock the audio thread holds";
    EXPECT_EQ (synth.getEditorMidiInbox().getNumWaiting(), 15 * 16);
    EXPECT_EQ (synth.getEditorMidiInbox().getNumDropped(), 0u);

    bend.setPlainValue (0.0f);
    juce::AudioBuffer<float> buffer (2, 32);
    juce::MidiBuffer midi;
    synth.processBlock (buffer, midi);
    EXPECT_EQ (synth.getEditorMidiInbox().getNumWaiting(), 0) << "one block takes the whole burst";
    EXPECT_FLOAT_EQ (bend.getPlainValue(), 1.0f) << "the last of the burst is the bend the synth holds";
}

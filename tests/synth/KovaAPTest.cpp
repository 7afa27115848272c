/*
 * Plays and inspects a complete KovaAP synth, made by the plugin factory as a host would get it or
 * constructed directly where a test reaches inside. Most tests follow one path: set parameters,
 * prepare, send MIDI through processBlock block by block, then measure the rendered samples or
 * look at the voices, the modulators and the instrument. State tests save from one instance and
 * load into another, settling messages and waiting for the load before they read anything. Two
 * tests add a second thread, to see what happens to sound and notes while the voices are being
 * rebuilt. Expected figures are mostly worked out from sample rate and block size, so changing
 * either in a test means working them out again.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <thread>

#include "framework/HostParameter.h"
#include "framework/MidiMod.h"
#include "framework/WaveGenMod.h"
#include "services/MySharedData.h"
#include "support/ComponentTestSupport.h"
#include "support/TestEnvironment.h"
#include "synth/KovaAP.h"
#include "app/PluginFactory.h"
#include "synth/KovaVoice.h"
#include "synth/QL_MPEInstrument.h"
#include "synth/KovaAPTestFixture.h"
#include "synth/SynthTestSupport.h"
#include "framework/EffectsHost.h"
#include "framework/GainProcessor.h"
#include "framework/PluginEffect.h"
#include "framework/PluginReferencer.h"
#include "services/KnownPlugins.h"


TEST_F (KovaAPTest, TheFactoryMakesTheMainSynthWithItsParameters)
{
    // The unique_ptr owns the processor; `synth` is only a typed view of the same object and ends
    // with it. The cast is asserted before the first use.
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto* synth = dynamic_cast<KovaAP*> (processor.get());
    ASSERT_NE (synth, nullptr);
    EXPECT_TRUE (synth->getIsMainPlugin());
    EXPECT_EQ (synth->getName(), "Kova");
    EXPECT_TRUE (synth->supportsMPE());
    EXPECT_EQ (synth->effectType, 34);

    ASSERT_EQ (synth->getNumParams(), KovaAP::numParameters);
    // Both counts are asserted before the table below indexes by them: 45 parameters make 44 the
    // last valid index, which is also the table's last row.
    ASSERT_EQ (processor->getParameters().size(), 45);

    struct Expected { int index; const char* identifier; const char* display; };
    // Effect proxies come four to a slot, slot after slot: index 21 is slot 0's first, and 21 + 2
    // * 4 = 29 is slot 2's first. Four slots fill 21 to 36, so the mod wheel follows at 37. In the
    // names the slot counts from 0 and the position within it from 1.
    const Expected names[] = {
        { 0, "Volume", "Volume" }, { 1, "WavetablePosition", "Position" }, { 4, "FilterFreq", "Filter Freq" },
        { 7, "FilterLFOFreq", "LFO Freq" }, { 8, "FilterLFOAmp", "LFO %" }, { 11, "UnisonDepth", "Depth" },
        { 21, "synthFX01", "synthFX0 1" }, { 29, "synthFX21", "synthFX2 1" }, { 37, "ModWheel", "Mod Wheel" },
        { 38, "PitchBendAmount", "Bend Amount" }, { 39, "PortamentoSpeed", "Slide" }, { 44, "UnisonClarity", "Unison Clarity" },
    };
    for (const auto& n : names)
    {
        EXPECT_EQ (synth->parameter (n.index).getIdentifier().toString(), n.identifier) << n.index;
        EXPECT_EQ (synth->parameter (n.index).getDisplayName(), n.display) << n.index;
    }

    EXPECT_NEAR (synth->parameter (KovaAP::volume).getPlainValue(), 0.0f, 1e-4f);
    EXPECT_NEAR (synth->parameter (KovaAP::voiceGain).getPlainValue(), -80.0f, 1e-3f);
    EXPECT_NEAR (synth->parameter (KovaAP::filterFreq).getPlainValue(), 8000.1f, 1.0f);
    EXPECT_NEAR (synth->parameter (KovaAP::pitchBendAmount).getPlainValue(), 2.0f, 1e-4f);
    // JUCE calls a parameter "meta" when moving it also changes another one. The mod wheel
    // qualifies because it shares its value with the filter frequency.
    EXPECT_TRUE (processor->getParameters()[KovaAP::modWheel]->isMetaParameter());
    EXPECT_FALSE (processor->getParameters()[KovaAP::volume]->isMetaParameter());
    EXPECT_EQ (synth->getGroupName (5), "Filter");
    EXPECT_EQ (synth->getGroupName (25), "Effects");
    EXPECT_EQ (synth->getGroupName (0), "");
}

TEST_F (KovaAPTest, ModWheelAndFilterFrequencyAreOneValue)
{
    KovaAP synth;
    // Each of the two is written once and read through the other, so a copy that worked in one
    // direction only would fail.
    synth.parameter (KovaAP::modWheel).setValueNormalised (0.25f, true);
    EXPECT_NEAR (synth.parameter (KovaAP::filterFreq).getValue(), 0.25f, 1e-3f);
    synth.parameter (KovaAP::filterFreq).setPlainValue (800.0f);
    EXPECT_NEAR (synth.parameter (KovaAP::modWheel).getValue(), 0.5f, 1e-3f) << "the mel scale puts 800 Hz at the middle";
}

TEST_F (KovaAPTest, BuiltInModulatorsAreFixedAndLinked)
{
    KovaAP synth;
    auto* envelope = synth.getVoiceGainEnvelope();
    ASSERT_NE (envelope, nullptr);
    EXPECT_EQ (envelope->getModType(), AutoMod::adsrKind);
    EXPECT_TRUE (envelope->isFixed);
    EXPECT_EQ (synth.modulators[0].get(), envelope) << "the first, empty slot was reused";
    // The number of links is asserted before any is indexed. Both envelope links aim at the voice
    // gain; the LFO's two differ in depth, 1 and 0.5, so their order can be told apart.
    ASSERT_EQ (envelope->getNumLinks(), 2);
    EXPECT_EQ (envelope->getLinks()[1].target.get(), &synth.parameter (KovaAP::voiceGain));

    auto* lfo = synth.getFilterLfo();
    ASSERT_NE (lfo, nullptr);
    EXPECT_TRUE (lfo->isFixed);
    ASSERT_EQ (lfo->getNumLinks(), 2);
    EXPECT_FLOAT_EQ (lfo->getLinks()[0].depth, 1.0f);
    EXPECT_FLOAT_EQ (lfo->getLinks()[1].depth, 0.5f);
    EXPECT_EQ (synth.parameter (KovaAP::filterLfoFreq).getValueObject(), lfo->getFreqParam().getValueObject());

    ASSERT_EQ (synth.midiModulators.size(), 6);
    for (int i = 0; i < 6; ++i)
    {
        auto* midi = dynamic_cast<MidiMod*> (synth.midiModulators[i].get());
        ASSERT_NE (midi, nullptr);
        // List position and source index must agree: six modulators in a different order would
        // fail here.
        EXPECT_EQ (midi->getSourceIndex(), i);
        EXPECT_TRUE (midi->isFixed);
    }
    EXPECT_EQ (synth.midiModStates.size(), 6);
}

TEST_F (KovaAPTest, OnlyStereoInAndOutIsAccepted)
{
    KovaAP synth;
    using Set = juce::AudioChannelSet;
    InternalPlugin::BusesLayout stereo, monoOut, noInput;
    stereo.inputBuses.add (Set::stereo());
    stereo.outputBuses.add (Set::stereo());
    monoOut.inputBuses.add (Set::stereo());
    monoOut.outputBuses.add (Set::mono());
    // No input bus is added to this layout, so its input list stays empty, which is how JUCE
    // describes a processor without an input.
    noInput.outputBuses.add (Set::stereo());
    EXPECT_TRUE (synth.isBusesLayoutSupported (stereo));
    EXPECT_FALSE (synth.isBusesLayoutSupported (monoOut));
    EXPECT_FALSE (synth.isBusesLayoutSupported (noInput));

    // Two channels that are not left and right are not stereo.
    InternalPlugin::BusesLayout discrete;
    discrete.inputBuses.add (Set::discreteChannels (2));
    discrete.outputBuses.add (Set::discreteChannels (2));
    // A check that only counted channels would let this one through.
    EXPECT_FALSE (synth.isBusesLayoutSupported (discrete));
}

TEST_F (KovaAPTest, HostsSeeOneProgramInRange)
{
    std::unique_ptr<juce::AudioProcessor> synth (createPluginFilter());
    EXPECT_EQ (synth->getNumPrograms(), 1);
    // With a single program, 0 is the only index a host can use.
    EXPECT_EQ (synth->getCurrentProgram(), 0);
    EXPECT_FALSE (synth->getProgramName (0).isEmpty());
}

TEST_F (KovaAPTest, TheScopeGetsOneValuePerMillisecond)
{
    KovaAP synth;
    // 100 samples is deliberately not a multiple of the 48 that make a millisecond. 96 blocks are
    // 9600 samples, so 9600 / 48 = 200 values are due, but each block holds only two whole
    // milliseconds and 4 samples over. If that remainder were dropped at the block's end, the
    // queue would hold 2 * 96 = 192.
    synth.prepareToPlay (48000.0, 100);
    auto& queue = synth.getOscilloscopeQueue();
    juce::AudioBuffer<float> buffer (2, 100);
    juce::MidiBuffer midi;
    // 200 ms of host audio, oversampled twice inside: 200 values either way.
    for (int block = 0; block < 96; ++block)
        synth.processBlock (buffer, midi);
    EXPECT_EQ (queue.getNumReady(), 200);
}

TEST_F (KovaAPTest, PlaysANoteFromMidi)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    // prepareToPlay alone does not record channels, rate and block size in the JUCE base class; a
    // host sets them first, and so does this test.
    processor->setPlayConfigDetails (2, 2, 48000.0, 480);
    processor->prepareToPlay (48000.0, 480);

    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    std::vector<float> left;
    for (int block = 0; block < 200; ++block)
    {
        // The buffer is input and output at once: without the clear, the last block's sound would
        // go back in as input. Clearing the MIDI keeps the note-on to block 0.
        buffer.clear();
        midi.clear();
        if (block == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 110), 0);
        processor->processBlock (buffer, midi);
        for (int i = 0; i < 480; ++i)
            left.push_back (buffer.getSample (0, i));
    }

    // The last second: a steady tone at A4.
    const size_t start = left.size() - 48000;
    // 200 blocks of 480 are 96000 samples, two seconds at 48 kHz. Only the second half is
    // measured, so the attack and the output's fade in stay out of it.
    double energy = 0.0;
    for (size_t i = start; i < left.size(); ++i)
        energy += (double) left[i] * left[i];
    const double rms = std::sqrt (energy / 48000.0);
    EXPECT_GT (rms, 1.0e-3) << "the note sounds";

    // The period is the lag of the strongest self-similarity (whatever the
    // table's harmonics), refined between neighbouring lags.
    auto correlation = [&] (int lag)
    {
        // The sum gets shorter as the lag grows, but by at most 140 of 48000 terms, too little to
        // move the peak.
        double sum = 0.0;
        for (size_t i = start; i + (size_t) lag < left.size(); ++i)
            sum += (double) left[i] * left[i + (size_t) lag];
        return sum;
    };
    // Lags 80 to 140 cover 600 Hz down to about 343 Hz. A4 has a period of 109.09 samples, while
    // twice that (218) and half of it (55) lie outside, so the search cannot settle an octave
    // away.
    int bestLag = 80;
    for (int lag = 80; lag <= 140; ++lag)
        if (correlation (lag) > correlation (bestLag))
            bestLag = lag;
    // A parabola through the three points around the peak gives the lag between samples. Whole
    // lags are too coarse: 109 means 440.4 Hz but 110 means 436.4 Hz, a step wider than the 3 Hz
    // allowed below.
    const double a = correlation (bestLag - 1), b = correlation (bestLag), c = correlation (bestLag + 1);
    const double period = bestLag + 0.5 * (a - c) / (a - 2.0 * b + c);
    EXPECT_NEAR (48000.0 / period, 440.0, 3.0) << "at A4";
    // ASSERT ends the test at the first bad sample instead of reporting up to 96000 of them.
    for (float v : left)
        ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 1.0f);

    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
    // Another two seconds for the release. Here the MIDI is cleared after the block, so the
    // note-off goes out exactly once, and only the final block is measured.
    for (int block = 0; block < 200; ++block)
    {
        buffer.clear();
        processor->processBlock (buffer, midi);
        midi.clear();
    }
    EXPECT_LT (buffer.getRMSLevel (0, 0, 480), 1.0e-4f) << "and ends after its release";
}

namespace
{
// Lists the keys of the active voices in voice order, not in order of pitch, so callers expecting
// several notes sort the result or search it. `initialNote` is the key that started the note,
// which a glide or a bend does not alter.
std::vector<int> soundingNotes (KovaAP& synth)
{
    std::vector<int> notes;
    for (int i = 0; i < synth.getNumVoices(); ++i)
        if (auto* voice = synth.getVoice (i); voice != nullptr && voice->isActive())
            notes.push_back (voice->getCurrentlyPlayingNote().initialNote);
    return notes;
}

// Sends one message at the start of a block of 256 samples and throws the sound away. Each call
// therefore also moves time on, by 2.7 ms at 96 kHz, and the timing in the glide test is counted
// in such calls. The synth must already be prepared for blocks of 256.
void kovaAPPlay (KovaAP& synth, const juce::MidiMessage& message)
{
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (message, 0);
    synth.processBlock (buffer, midi);
}
} // namespace

TEST_F (KovaAPTest, MonoPlayBringsBackTheKeyHeldBefore)
{
    KovaAP synth;
    synth.poly = false;
    synth.rebuildVoices();
    synth.prepareToPlay (96000.0, 256);

    // Keys go down as 60, 64, 64. The stack keeps one entry for each held key, so it holds two,
    // and only the newest sounds. Letting go of 64 uncovers 60; letting go of 60 leaves nothing
    // playing.
    kovaAPPlay (synth, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    kovaAPPlay (synth, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100));
    kovaAPPlay (synth, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100));
    EXPECT_EQ (synth.getInstrument().getMonoStack().size(), 2) << "a key already held is not stacked twice";
    EXPECT_EQ (soundingNotes (synth), (std::vector<int> { 64 }));

    kovaAPPlay (synth, juce::MidiMessage::noteOff (1, 64));
    EXPECT_EQ (soundingNotes (synth), (std::vector<int> { 60 })) << "C sounds again";
    // The tolerance is below one MIDI velocity step (1 / 127 = 0.0079), so a velocity of 99 or 101
    // would fail, while rounding inside the MPE value passes.
    EXPECT_NEAR (synth.getInstrument().getMonoStack()[0].velocity, 100.0f / 127.0f, 0.003f) << "with its own velocity";

    kovaAPPlay (synth, juce::MidiMessage::noteOff (1, 60));
    EXPECT_EQ (synth.getInstrument().getNumPlayingNotes(), 0);
}

TEST_F (KovaAPTest, PolyPlayUsesTwelveVoices)
{
    KovaAP synth;
    // Checked before prepareToPlay: the voices exist as soon as the synth is constructed.
    EXPECT_EQ (synth.getNumVoices(), 12);
    synth.prepareToPlay (96000.0, 256);
    for (int note = 60; note < 64; ++note)
        kovaAPPlay (synth, juce::MidiMessage::noteOn (1, note, (juce::uint8) 90));
    auto notes = soundingNotes (synth);
    // Which voice takes which note is not part of this test, so the notes are compared in sorted
    // order.
    std::sort (notes.begin(), notes.end());
    EXPECT_EQ (notes, (std::vector<int> { 60, 61, 62, 63 }));
}

TEST_F (KovaAPTest, PitchWheelAndMpeZones)
{
    KovaAP synth;
    synth.prepareToPlay (96000.0, 256);
    // Pitch wheel values have 14 bits: 16383 is the top and reads as 1, 0 is the bottom and reads
    // as 0.
    kovaAPPlay (synth, juce::MidiMessage::pitchWheel (3, 16383));
    EXPECT_NEAR (synth.parameter (KovaAP::pitchBend).getValue(), 1.0f, 1e-4f) << "legacy mode: any channel";

    synth.setMPE (true);
    EXPECT_EQ (synth.getInstrument().getZoneLayout().getLowerZone().masterPitchbendRange, 4);
    // In an MPE lower zone channel 1 is the master and the channels above it are members. The
    // parameter still stands at 1 from before, so sending the opposite extreme on channel 2 would
    // show at once if it reached the synth's own bend.
    kovaAPPlay (synth, juce::MidiMessage::pitchWheel (2, 0));
    EXPECT_NEAR (synth.parameter (KovaAP::pitchBend).getValue(), 1.0f, 1e-4f) << "a member channel bends its own note only";
    kovaAPPlay (synth, juce::MidiMessage::pitchWheel (1, 0));
    EXPECT_NEAR (synth.parameter (KovaAP::pitchBend).getValue(), 0.0f, 1e-4f) << "the master channel bends the synth";
}

TEST_F (KovaAPTest, RestoresKeepTheBuiltInModulatorsAsTheyWere)
{
    KovaAP source;
    source.getFilterLfo()->getGenerator().waveType = 3;
    juce::MemoryBlock saved;
    source.getStateInformation (saved);

    KovaAP restored;
    // Loading the same state three times into one instance makes additions pile up: a load that
    // added one link each time would leave three too many.
    for (int load = 0; load < 3; ++load)
    {
        restored.setStateInformation (saved.getData(), (int) saved.getSize());
        // The order matters wherever a state is loaded: pending messages are delivered, then the
        // load is waited for, and only then is the synth read or loaded again. Reading straight
        // after setStateInformation could see a half-restored synth.
        settleMessages();
        ASSERT_TRUE (restored.waitForLoadToFinish (3000));
    }

    // `depths` is in link order, and its length is also the number of links expected.
    struct Expected { AutoMod* modulator; int parameter; std::vector<float> depths; };
    const Expected expected[] = {
        { restored.getVoiceGainEnvelope(), KovaAP::voiceGain, { 1.0f, 1.0f } },
        { restored.getFilterLfo(), KovaAP::filterFreq, { 1.0f, 0.5f } },
    };
    for (const auto& e : expected)
    {
        const auto links = e.modulator->getLinks();
        // Equal lengths are asserted first because the loop uses one index for both lists.
        ASSERT_EQ (links.size(), e.depths.size()) << "no link is added by a load";
        for (size_t i = 0; i < links.size(); ++i)
        {
            EXPECT_EQ (links[i].target.get(), &restored.parameter (e.parameter));
            EXPECT_FLOAT_EQ (links[i].depth, e.depths[i]);
        }
    }

    // The LFO's waveform comes back as saved, and stays free-running.
    EXPECT_EQ (restored.getFilterLfo()->getGenerator().waveType, 3);
    EXPECT_FALSE (restored.getFilterLfo()->getGenerator().hardSync);
}

// A damaged state may claim fewer modulators than the synth's built-in
// ones: they stay, linked as before, and the next restores (which read the
// filter LFO through the synth's own pointer) find them alive.
TEST_F (KovaAPTest, AStateClaimingFewerModulatorsKeepsTheBuiltInOnes)
{
    KovaAP source;
    juce::MemoryBlock saved;
    source.getStateInformation (saved);

    // The synth has two built-in modulators, so 0 claims neither, 1 leaves out the filter LFO, and
    // -3 is a count that cannot be real.
    for (const int claimed : { 0, 1, -3 })
    {
        // The saved block is an ordinary ValueTree stream, so it can be read, altered and written
        // again. A fresh tree is read for each case: a ValueTree is a shared reference, and
        // editing one kept across cases would carry the damage along.
        auto root = juce::ValueTree::readFromData (saved.getData(), saved.getSize());
        root.getChildWithName ("Kova").setProperty ("numOfMods", claimed, nullptr);
        juce::MemoryOutputStream damaged;
        root.writeToStream (damaged);

        KovaAP restored;
        for (int load = 0; load < 3; ++load)
        {
            restored.setStateInformation (damaged.getData(), (int) damaged.getDataSize());
            settleMessages();
            ASSERT_TRUE (restored.waitForLoadToFinish (3000)) << claimed;
        }

        // At least two, not exactly two: this test does not fix how many further slots a load
        // leaves. The assertion also guards the indexing below.
        ASSERT_GE (restored.modulators.size(), 2) << claimed;
        EXPECT_EQ (restored.modulators[0].get(), restored.getVoiceGainEnvelope()) << claimed;
        EXPECT_EQ (restored.modulators[1].get(), restored.getFilterLfo()) << claimed;
        ASSERT_EQ (restored.getFilterLfo()->getLinks().size(), 2u) << claimed;
        EXPECT_EQ (restored.getFilterLfo()->getLinks()[1].target.get(), &restored.parameter (KovaAP::filterFreq));

        juce::MemoryBlock written;
        // Saving must write the real number of modulators, not the claim that was loaded, so the
        // damage ends with the next save.
        restored.getStateInformation (written);
        const auto again = juce::ValueTree::readFromData (written.getData(), written.getSize());
        EXPECT_EQ ((int) again.getChildWithName ("Kova")["numOfMods"], restored.modulators.size()) << claimed;
    }
}

TEST_F (KovaAPTest, StateKeepsPlayModeAndChainAndIsStable)
{
    // The chain is source to `first`, `first` into restored to `second`, `second` into again to
    // `third`. Only the last two are compared byte for byte; for the first restore, just the
    // values checked here must match.
    KovaAP source;
    source.poly = false;
    source.parameter (KovaAP::unisonDetune).setPlainValue (33.0f);
    juce::MemoryBlock first;
    source.getStateInformation (first);

    KovaAP restored;
    restored.setStateInformation (first.getData(), (int) first.getSize());
    settleMessages();
    ASSERT_TRUE (restored.waitForLoadToFinish (3000));
    EXPECT_FALSE (restored.poly);
    EXPECT_NEAR (restored.parameter (KovaAP::unisonDetune).getPlainValue(), 33.0f, 0.01f);
    EXPECT_EQ (restored.getEffectsHost()->getName(), "VesperineSynthFXHost");
    EXPECT_EQ (restored.getEffectsHost()->getNumSlots(), 4);

    juce::MemoryBlock second;
    restored.getStateInformation (second);
    KovaAP again;
    again.setStateInformation (second.getData(), (int) second.getSize());
    settleMessages();
    ASSERT_TRUE (again.waitForLoadToFinish (3000));
    juce::MemoryBlock third;
    again.getStateInformation (third);
    EXPECT_EQ (second, third) << "saving and restoring in turn changes nothing";
}

TEST_F (KovaAPTest, EffectProxiesFollowTheSlotsEffect)
{
    KovaAP synth;
    synth.prepareToPlay (96000.0, 256);
    // The gain is looked up among the built-in effects by its type, so the test does not depend on
    // its place in the list. If none matched, the description would stay empty and the effect
    // would be missing below.
    juce::PluginDescription gain;
    for (const auto& builtIn : KnownPlugins::builtIns())
        if (builtIn.effectType == GainProcessor::type)
            gain = KnownPlugins::describeBuiltIn (builtIn);
    synth.getEffectsHost()->getSlot (1)->setDescription (gain, true);
    // The slot's effect is read only after messages are settled; before that it may not have been
    // created.
    settleMessages();

    auto* effect = synth.getEffectsHost()->getEffect (1);
    ASSERT_NE (effect, nullptr);
    // Adding 4 steps over slot 0's four proxies to the first one of slot 1, which stands for the
    // effect's parameter 0.
    auto& proxy = synth.parameter (KovaAP::firstEffectProxy + 4);
    // Once a slot is filled, the proxy's display name starts with the effect's name in brackets
    // instead of the plain slot text it has when empty.
    EXPECT_TRUE (proxy.getDisplayName().startsWith ("(" + effect->getPluginName() + ") ")) << proxy.getDisplayName();
    EXPECT_EQ (proxy.getValueObject(), effect->getParam (0)->getValueObject());
}

TEST_F (KovaAPTest, GlidingChordsMoveTheVoicesAlreadySounding)
{
    KovaAP synth;
    // Set before any note, so the first chord is already played with the glide on.
    synth.parameter (KovaAP::portamentoSpeed).setValueNormalised (0.5f, true); // glide on
    synth.prepareToPlay (96000.0, 256);

    // C, E, G struck together from silence all sound: the voices started
    // within the window are part of the chord, not notes to glide from.
    {
        // All three note-ons share sample 0 of one block. The eight calls after it pass 2048
        // samples, 21 ms at 96 kHz, so the 15 ms window has closed before the next chord; their
        // controller message is only there because the helper sends one.
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int note : { 60, 64, 67 })
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), 0);
        synth.processBlock (buffer, midi);
        for (int i = 0; i < 8; ++i)
            kovaAPPlay (synth, juce::MidiMessage::controllerEvent (1, 20, 0));
    }
    // Returns the index of the voice sounding a key, or -1 if there is none. Comparing indices
    // before and after is what tells a voice that moved from one newly started.
    auto voiceOf = [&synth] (int note)
    {
        for (int i = 0; i < synth.getNumVoices(); ++i)
            if (synth.getVoice (i)->isActive() && synth.getVoice (i)->getCurrentlyPlayingNote().initialNote == note)
                return i;
        return -1;
    };
    const int c = voiceOf (60), e = voiceOf (64), g = voiceOf (67);
    ASSERT_TRUE (c >= 0 && e >= 0 && g >= 0);

    // D, F, A within the window, and a note pressed and let go inside it.
    for (auto message : { juce::MidiMessage::noteOn (1, 62, (juce::uint8) 90), juce::MidiMessage::noteOn (1, 65, (juce::uint8) 90),
                          juce::MidiMessage::noteOn (1, 69, (juce::uint8) 90), juce::MidiMessage::noteOn (1, 72, (juce::uint8) 90),
                          juce::MidiMessage::noteOff (1, 72) })
        kovaAPPlay (synth, message);
    // Five messages, a block each, make 5 * 256 / 96000 = 13.3 ms, still short of 15 ms. One more
    // message in the list above would take the time to 16 ms and past the window.
    EXPECT_EQ (voiceOf (62), -1) << "the window is still open";

    for (int i = 0; i < 8; ++i) // 8 x 256 samples at 96 kHz: past 15 ms
        kovaAPPlay (synth, juce::MidiMessage::controllerEvent (1, 20, 0));
    // Each voice takes the new note at its own place in the chord: 60 moves to 62, 64 to 65 and 67
    // to 69. The voice indices staying the same shows a glide, not a stop and a restart.
    EXPECT_EQ (voiceOf (62), c);
    EXPECT_EQ (voiceOf (65), e);
    EXPECT_EQ (voiceOf (69), g);
    EXPECT_EQ (voiceOf (72), -1) << "a note released inside the window never sounds";
}

TEST_F (KovaAPTest, VoicesFollowTheModulatorList)
{
    KovaAP synth;
    // Each voice keeps one state per modulator. Messages are settled before the sizes are compared
    // because the voices may catch up with the list only then.
    synth.addModulator (AutoMod::curveKind);
    settleMessages();
    for (int i = 0; i < synth.getNumVoices(); ++i)
        EXPECT_EQ (synth.getVoice (i)->getModStates().size(), synth.modulators.size()) << "voice " << i;
}

TEST_F (KovaAPTest, AChordRendersItsThreeFundamentals)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->setPlayConfigDetails (2, 2, 48000.0, 512);
    processor->prepareToPlay (48000.0, 512);

    // 65536 points at 48 kHz span 1.37 s and give bins 0.73 Hz wide, fine enough to separate the
    // fundamentals from the gaps between them.
    constexpr int order = 16, size = 1 << order;
    std::vector<float> left;
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int note : { 60, 64, 67 })
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
    // Renders one second more than the transform needs, so the attack falls outside the part
    // analysed.
    while ((int) left.size() < size + 48000)
    {
        buffer.clear();
        processor->processBlock (buffer, midi);
        midi.clear();
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
    }

    // JUCE's frequency-only transform works in place and needs room for twice its size, although
    // only the first half is filled with samples.
    std::vector<float> spectrum (2 * size, 0.0f);
    for (int i = 0; i < size; ++i) // the last 1.4 s, Hann-windowed
        spectrum[(size_t) i] = left[left.size() - size + (size_t) i]
                             * 0.5f * (1.0f - std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) size));
    juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (spectrum.data());

    auto levelAt = [&] (double hz)
    {
        // Bin = frequency * size / rate: 261.63 Hz gives 357.2, so bin 357. Taking the peak of
        // three bins either side, about 2 Hz, allows for a tone that falls between bins or is
        // slightly off pitch.
        const int centre = (int) std::round (hz * size / 48000.0);
        float peak = 0.0f;
        for (int k = centre - 3; k <= centre + 3; ++k)
            peak = std::max (peak, spectrum[(size_t) k]);
        return peak;
    };
    // 295 and 360 Hz lie about midway between neighbouring fundamentals. The louder of them is the
    // floor that each fundamental must exceed tenfold, or by 20 dB.
    const float between = std::max (levelAt (295.0), levelAt (360.0));
    for (double fundamental : { 261.63, 329.63, 392.0 })
        EXPECT_GT (levelAt (fundamental), 10.0f * between) << fundamental << " Hz";
}

TEST_F (KovaAPTest, ThirteenHeldNotesStealOneOfTwelveVoices)
{
    KovaAP synth;
    synth.prepareToPlay (96000.0, 256);
    // Keys 40 to 52 are thirteen notes, one more than there are voices. Which older note gives way
    // is left open; only the newest is required to sound.
    for (int note = 40; note < 53; ++note)
        kovaAPPlay (synth, juce::MidiMessage::noteOn (1, note, (juce::uint8) 90));
    auto notes = soundingNotes (synth);
    EXPECT_EQ (notes.size(), 12u);
    EXPECT_NE (std::find (notes.begin(), notes.end(), 52), notes.end()) << "the newest note always sounds";
}

TEST_F (KovaAPTest, VoicesRebuiltAndReattachedWhilePlayingNeverBreakTheSound)
{
    KovaAP synth;
    synth.prepareToPlay (48000.0, 256);

    // The mono state comes from a second instance, so `synth` itself stays poly until the first
    // load. Both states are saved before the audio thread starts.
    KovaAP monoSource;
    monoSource.poly = false;
    juce::MemoryBlock monoState, polyState;
    monoSource.getStateInformation (monoState);
    synth.getStateInformation (polyState);

    // The audio thread makes no assertions of its own: it reports through these atomics, which are
    // judged after the join.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<float> loudest { 0.0f };
    std::atomic<bool> finite { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int block = 0; ! stop.load(); ++block)
        {
            midi.clear();
            // A note lasts four blocks, and `note` stays the same through them, so the note-off in
            // the fourth matches the note-on in the first. Blocks 0 to 3 play 48, 4 to 7 play 49,
            // and after 71 it starts again at 48.
            const int note = 48 + (block / 4) % 24;
            if (block % 4 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
            if (block % 4 == 3)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 128);
            buffer.clear();
            synth.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        finite = false;
            // Loading and storing are two separate steps, which is enough because no other thread
            // writes this value.
            loudest = juce::jmax (loudest.load(), buffer.getMagnitude (0, 256));
            ++blocks;
        }
    });

    for (int round = 0; round < 12; ++round)
    {
        // Even rounds load the mono state and odd ones the poly state, so every load also changes
        // the play mode under the running audio.
        const auto& state = round % 2 == 0 ? monoState : polyState;
        synth.setStateInformation (state.getData(), (int) state.getSize());
        settleMessages();
        ASSERT_TRUE (synth.waitForLoadToFinish (3000));
        synth.rebuildVoices();
        // Only slots 2 to 4 change type; 0 and 1 belong to the built-in envelope and LFO. The slot
        // repeats every three rounds and the type every two, so within six rounds each slot has
        // had both types: slot 2 becomes a curve in round 0 and an LFO in round 3.
        synth.setModulatorType (2 + round % 3, round % 2 == 0 ? AutoMod::curveKind : AutoMod::lfoKind);
        settleMessages();
    }
    stop = true;
    audio.join();

    EXPECT_TRUE (finite.load());
    EXPECT_GT (blocks.load(), 50);
    EXPECT_GT (loudest.load(), 1.0e-3f) << "notes still sound between the rebuilds";
    // A loose ceiling, meant to catch a runaway level rather than to set the loudness.
    EXPECT_LT (loudest.load(), 4.0f);
    // The voices are looked at only after the join, when the audio thread no longer uses them.
    for (int i = 0; i < synth.getNumVoices(); ++i)
        EXPECT_EQ (synth.getVoice (i)->getModStates().size(), synth.modulators.size()) << "voice " << i;
}

TEST_F (KovaAPTest, NotesOfABlockThatFindsTheVoicesBeingRebuiltStillStartAndStop)
{
    // Editing the modulator list rebuilds or re-attaches the voices under a
    // lock that the audio thread only tries: a block that finds it taken is
    // silent, but its note-ons and note-offs must not be lost.
    KovaAP synth;
    synth.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    // Puts the events at sample 100 of the first block and sends the remaining blocks without
    // MIDI. `buffer` is shared with the test, so after a call it holds the last block rendered.
    auto render = [&] (std::vector<juce::MidiMessage> events, int blocks)
    {
        juce::MidiBuffer midi;
        for (auto& event : events)
            midi.addEvent (event, 100);
        for (int block = 0; block < blocks; ++block)
        {
            buffer.clear();
            synth.processBlock (buffer, midi);
            midi.clear();
        }
    };
    // Holds the voices' lock on another thread, as a rebuild does, while `during` runs.
    auto whileRebuilding = [&] (std::function<void()> during)
    {
        std::atomic<bool> held { false }, done { false };
        std::thread rebuild ([&]
        {
            // The lock must be taken on another thread: JUCE's CriticalSection is re-entrant, so a
            // try from the thread that already holds it would succeed and the block would not be
            // held off.
            const juce::ScopedLock lock (synth.getVoiceRebuildLock());
            held = true;
            while (! done.load())
                std::this_thread::yield();
        });
        // Without this wait, `during` could run before the lock is taken and the test would prove
        // nothing.
        while (! held.load())
            std::this_thread::yield();
        during();
        // Must come before the join: the other thread spins until it sees `done`, and joining
        // first would wait for ever.
        done = true;
        rebuild.join();
    };
    auto sounding = [&]
    {
        int count = 0;
        for (int i = 0; i < synth.getNumVoices(); ++i)
            count += synth.getVoice (i)->isActive() ? 1 : 0;
        return count;
    };

    // 20 blocks are about 107 ms, which takes the output past its fade in, so the level check
    // further down measures the note alone.
    render ({}, 20);
    whileRebuilding ([&] { render ({ juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) }, 1); });
    render ({}, 4);
    EXPECT_EQ (sounding(), 1) << "the note-on is played with the next block";
    EXPECT_GT (buffer.getMagnitude (0, 256), 1.0e-3f);

    whileRebuilding ([&] { render ({ juce::MidiMessage::noteOff (1, 60) }, 1); });
    // 562 blocks, almost three seconds, leave the release time to end. A lost note-off would keep
    // the voice active however long this ran.
    render ({}, 48000 * 3 / 256);
    EXPECT_EQ (sounding(), 0) << "the note-off is played with the next block: no note sticks";
    EXPECT_LT (buffer.getMagnitude (0, 256), 1.0e-4f);
}

TEST_F (KovaAPTest, AReleaseRingsOutAsLongAtAnyBlockSize)
{
    // The piece of a block in which the envelope ends still holds the last of
    // its release: dropping it cut up to a whole host block off the tail.
    auto lastSound = [] (int blockSize)
    {
        std::unique_ptr<juce::AudioProcessor> synth (createPluginFilter());
        synth->setPlayConfigDetails (2, 2, 44100.0, blockSize);
        synth->prepareToPlay (44100.0, blockSize);
        std::vector<float> left;
        // Counts blocks per 8192 samples: 16 at 512, 128 at 64 and 1 at 8192. Every block size
        // thus renders the same number of samples in each phase, and the results can be compared
        // directly. The block size has to divide 8192.
        const int perBig = 8192 / blockSize;
        kova::test::renderLeft (*synth, left, 22 * perBig, blockSize); // the output gain settles
        const size_t noteOn = left.size();
        kova::test::renderLeft (*synth, left, 6 * perBig, blockSize, { juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100) });
        kova::test::renderLeft (*synth, left, 24 * perBig, blockSize, { juce::MidiMessage::noteOff (1, 57) });
        // Finds the last sample above -80 dB, counted from the note-on. If nothing sounds it stays
        // 0, the difference comes out negative, and the first assertion on the reference fails.
        size_t last = 0;
        for (size_t i = noteOn; i < left.size(); ++i)
            if (std::abs (left[i]) > 1.0e-4f)
                last = i;
        return (int) (last - noteOn);
    };

    const int reference = lastSound (512);
    // The key is held for 6 * 8192 samples, so a larger result means that sound continues after
    // the note-off.
    ASSERT_GT (reference, 6 * 8192) << "the note rings on after its release";
    EXPECT_LT (reference, 30 * 8192) << "and ends";
    // 1024 samples is an eighth of the largest block, so a tail cut short by a whole block of 8192
    // would fail, while small differences in where the envelope ends pass.
    EXPECT_NEAR (lastSound (8192), reference, 1024);
    EXPECT_NEAR (lastSound (64), reference, 1024);
}

TEST_F (KovaAPTest, OutputGainStepIsAHundredthOverTheBlockDuration)
{
    // The largest change per block is 0.01 divided by the block's duration
    // in seconds (the frame oversamples: twice the samples at twice the rate
    // last as long). Blocks longer than 10 ms kovaAPPlay as 512-sample frames, each
    // moving the gain as a 512-sample block does: a long block's gain comes up
    // from a new instance's 0 as fast as at 512 samples, not over seconds.
    struct Case { double rate; int block; float step; };
    // At 48 kHz 1024 samples last 21 ms, so the block counts as two frames of 0.9375 each, 1.875
    // together; 8192 samples are sixteen frames. 256 samples at 44.1 kHz last 5.8 ms and stay
    // whole: 0.01 * 44100 / 256 = 1.7227. Only the first case has a step below 1 and needs two
    // blocks for the full range; the others arrive in one.
    const Case cases[] = { { 44100.0, 512, 0.01f * 44100.0f / 512.0f }, // 0.861
                           { 48000.0, 1024, 2 * 0.01f * 48000.0f / 512.0f }, { 44100.0, 256, 1.72265625f },
                           { 44100.0, 8192, 16 * 0.01f * 44100.0f / 512.0f } };
    const float rightAtFullLeft = std::pow (10.0f, -21.0f / 20.0f); // pan fully left: +3 dB left, −21 dB right

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.block << " samples");
        KovaAP synth;
        synth.setPlayConfigDetails (2, 2, c.rate, c.block);
        synth.prepareToPlay (c.rate, c.block);
        juce::AudioBuffer<float> buffer (2, c.block);
        juce::MidiBuffer midi;
        auto block = [&] { buffer.clear(); synth.processBlock (buffer, midi); };

        // Each step is a table of the gain both channels reach after each block.
        auto expectSteps = [&] (std::vector<std::pair<float, float>> expected, const char* what)
        {
            for (size_t i = 0; i < expected.size(); ++i)
            {
                block();
                EXPECT_NEAR (synth.getOutputGain (0), expected[i].first, 1.0e-4f) << what << ", block " << i;
                EXPECT_NEAR (synth.getOutputGain (1), expected[i].second, 1.0e-4f) << what << ", block " << i;
            }
        };
        // Lists the gain after each block on the way from one value to another: 0 to 1 in steps of
        // 0.861 gives 0.861, then 1. The clamp makes the last step land exactly on the target,
        // which the exact float comparison ending the loop relies on.
        auto rampTo = [&] (float from, float to)
        {
            std::vector<std::pair<float, float>> steps;
            float g = from;
            do
            {
                g = to > g ? juce::jmin (to, g + c.step) : juce::jmax (to, g - c.step);
                steps.emplace_back (g, g);
            } while (g != to);
            return steps;
        };

        // From silence to 0 dB at centre: 0 → 1, a whole step per block.
        expectSteps (rampTo (0.0f, 1.0f), "Volume 0 dB");
        synth.parameter (KovaAP::volume).setPlainValue (-100.0f);
        // -100 dB is a factor of 0.00001, below the tolerance of 0.0001, so a target of 0 is close
        // enough.
        expectSteps (rampTo (1.0f, 0.0f), "Volume at its minimum");
        synth.parameter (KovaAP::volume).setPlainValue (6.0f);
        auto toFull = rampTo (0.0f, 1.0f);
        // +6 dB would be a factor of about 2. The additional block shows that the gain stays at 1
        // instead of rising later.
        toFull.emplace_back (1.0f, 1.0f); // +6 dB is still clamped to 1
        expectSteps (toFull, "Volume +6 dB");

        // The gain is already at 1, so going back to 0 dB does not move it, and what follows comes
        // from the pan alone.
        synth.parameter (KovaAP::volume).setPlainValue (0.0f);
        synth.parameter (KovaAP::pan).setValueNormalised (0.0f, true);
        std::vector<std::pair<float, float>> toLeft;
        for (float g = 1.0f; g > rightAtFullLeft;)
        {
            // With a step of 0.861 the right side goes from 1 to 0.139 and then to its target of
            // 0.089. The clamp returns the target itself, which ends the loop.
            g = juce::jmax (rightAtFullLeft, g - c.step);
            toLeft.emplace_back (1.0f, g); // the left side's +3 dB is clamped to 1
        }
        // One more block, to show that both sides hold once they have arrived.
        toLeft.emplace_back (1.0f, rightAtFullLeft);
        expectSteps (toLeft, "Pan fully left");
    }
}

namespace
{
// Prepares the synth for a steady tone (one copy, no filter sweep) and plays
// A4 for some blocks into `left`.
void playSteadyA4 (KovaAP& synth, double rate, int blockSize, int blocks, std::vector<float>& left)
{
    // Detuned copies or a moving filter would make one cycle differ from the next, while the
    // callers compare cycles with each other or read the level of a single frequency. `left` is
    // added to, not replaced.
    synth.parameter (KovaAP::unisonDepth).setPlainValue (1.0f);
    synth.parameter (KovaAP::filterLfoAmp).setPlainValue (0.0f);
    synth.setPlayConfigDetails (2, 2, rate, blockSize);
    synth.prepareToPlay (rate, blockSize);
    kova::test::renderLeft (synth, left, blocks, blockSize, { juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100) });
}
} // namespace

TEST_F (KovaAPTest, OutputRampsDownToSilenceWhenTheVolumeDrops)
{
    KovaAP synth;
    std::vector<float> left;
    playSteadyA4 (synth, 44100.0, 512, 96, left);
    synth.parameter (KovaAP::volume).setPlainValue (-100.0f);
    kova::test::renderLeft (synth, left, 4, 512);

    // The gain over one block, as a straight line fitted (least squares) to
    // the output against the same tone 22 cycles of A4 earlier, exactly 2205
    // samples at 44.1 kHz: whatever the wave's shape, only the gain is left.
    struct Line { double start, end; };
    // Fits y = x * (a + b * t), where x is the earlier tone and t runs from 0 to 1 over the block,
    // by solving the two normal equations; the result is the gain at both ends. `start` must be at
    // least 2205, and the earlier tone must not be silent, or the determinant is zero.
    auto gainOver = [&left] (size_t start)
    {
        double xx = 0, xxt = 0, xxtt = 0, xy = 0, xyt = 0;
        for (size_t k = 0; k < 512; ++k)
        {
            const double x = left[start + k - 2205], y = left[start + k], t = (double) k / 512.0;
            xx += x * x; xxt += x * x * t; xxtt += x * x * t * t; xy += x * y; xyt += x * y * t;
        }
        const double det = xx * xxtt - xxt * xxt;
        const double a = (xy * xxtt - xxt * xyt) / det, b = (xx * xyt - xxt * xy) / det;
        return Line { a, a + b };
    };

    // Index of the first sample after the volume change. The second block measured reaches drop +
    // 1024, and 2205 samples before that is still ahead of the drop, so both fits compare with the
    // tone at full level.
    const size_t drop = 96 * 512;
    ASSERT_GT (kova::test::rms (left.data() + drop - 512, 512), 1.0e-3f);
    // A control measurement: a steady note must give a gain of 1 at both ends, otherwise the
    // figures after the drop would mean nothing.
    const auto before = gainOver (drop - 512);
    EXPECT_NEAR (before.start, 1.0, 0.01) << "the note is steady before the drop";
    EXPECT_NEAR (before.end, 1.0, 0.01);

    // 1 → 1 − 0.861 over the first block, on to 0 over the second, then silence.
    const double rest = 1.0 - 0.01 * 44100.0 / 512.0;
    const auto first = gainOver (drop), second = gainOver (drop + 512);
    EXPECT_NEAR (first.start, 1.0, 0.01);
    EXPECT_NEAR (first.end, rest, 0.01);
    EXPECT_NEAR (second.start, rest, 0.01);
    EXPECT_NEAR (second.end, 0.0, 0.01);
    // Covers the third and fourth block, leaving out the first 64 samples as slack after the end
    // of the ramp.
    EXPECT_LT (kova::test::rms (left.data() + drop + 2 * 512 + 64, 2 * 512 - 64), 1.0e-4f);
}

TEST_F (KovaAPTest, FilterMixBlendsEachVoicesFilter)
{
    KovaAP synth;
    // One steady note through a low-pass far below it.
    synth.parameter (KovaAP::filterFreq).setPlainValue (20.0f);
    std::vector<float> left;
    playSteadyA4 (synth, 48000.0, 480, 10, left);
    auto levelAt440 = [&] (float mixPercent)
    {
        // 440 Hz is more than four octaves above the 20 Hz cutoff, so next to nothing of it passes
        // the filter. What remains is the dry share: half the level at 50 %, almost none at 100 %.
        synth.parameter (KovaAP::filterMix).setPlainValue (mixPercent);
        left.clear();
        // 40 blocks are 19200 samples and only the last 8192 are measured, which gives the new mix
        // about 0.23 s to settle.
        kova::test::renderLeft (synth, left, 40, 480);
        return kova::test::toneAmplitude (left, left.size() - 8192, 8192, 48000.0, 440.0);
    };

    const double unfiltered = levelAt440 (0.0f);
    // Every later figure is divided by this one, so a silent reference has to stop the test here.
    ASSERT_GT (unfiltered, 1.0e-3);
    EXPECT_NEAR (levelAt440 (50.0f) / unfiltered, 0.5, 0.02);
    EXPECT_LT (levelAt440 (100.0f) / unfiltered, 0.01);
    EXPECT_NEAR (levelAt440 (0.0f) / unfiltered, 1.0, 0.02) << "and back";
}

//==============================================================================
namespace
{
// JUCE's plain char* constructor expects ASCII, so text with other bytes has to go through
// fromUTF8.
const juce::String degrees = juce::String::fromUTF8 ("\xc2\xb0");

// Reaches a parameter the way a host does, by its position in the processor's list, which matches
// the KovaAP index. The processor owns it, so the reference is good only as long as the synth.
juce::AudioProcessorParameter& hosted (juce::AudioProcessor& processor, int index)
{
    return *processor.getParameters()[index];
}
} // namespace

// What a host shows: the knob's texts, units included and no label beside them.
TEST_F (KovaAPTest, HostTextsReadLikeTheKnobs)
{
    KovaAP synth;
    struct Row { int index; float normalised; juce::String text; };
    // The linear rows can be worked out from their ranges. Pan runs from -100 to 100, so 0.25
    // gives -100 + 0.25 * 200 = -50. Phase runs from -180 to 180, so 0.75 gives 90. Unison depth
    // runs from 1 to 9, so 0.3 gives 1 + 0.3 * 8 = 3.4, which is stored whole.
    const Row rows[] = {
        { KovaAP::volume, 0.0f, "-100 dB" },
        { KovaAP::volume, 1.0f, "6 dB" },
        { KovaAP::filterFreq, 0.0f, "20 Hz" },
        { KovaAP::filterFreq, 1.0f, "20 kHz" },
        { KovaAP::pan, 0.5f, "0" },
        { KovaAP::pan, 0.25f, "-50" },
        { KovaAP::filterLfoAmp, 0.5f, "50 %" },
        { KovaAP::unisonDetune, 0.0f, "0 cents" },
        { KovaAP::oscPhase, 0.75f, "90 " + degrees },
        { KovaAP::oscPhase, 0.0f, "-180 " + degrees },
        { KovaAP::oscTone, 7.0f / 24.0f, "7 semis" },
        { KovaAP::unisonDepth, 0.3f, "3" },     // 3.4 is stored as 3
        { KovaAP::pitchBend, 0.25f, "-0.50" },
        { KovaAP::filterSlope, 1.0f / 7.0f, "24 dB/Oct" },
    };
    for (const auto& row : rows)
    {
        auto& p = hosted (synth, row.index);
        EXPECT_EQ (p.getText (row.normalised, 128), row.text) << p.getName (64) << " at " << row.normalised;
        // A host that puts the label after the text would otherwise show the unit twice.
        EXPECT_EQ (p.getLabel(), "") << p.getName (64);
    }

    // The values the synth starts with.
    EXPECT_EQ (hosted (synth, KovaAP::volume).getCurrentValueAsText(), "0 dB");
    EXPECT_EQ (hosted (synth, KovaAP::filterFreq).getCurrentValueAsText(), "8 kHz");
    // Reads as a frequency because the mod wheel and the filter frequency are one value.
    EXPECT_EQ (hosted (synth, KovaAP::modWheel).getCurrentValueAsText(), "8 kHz");
    EXPECT_EQ (hosted (synth, KovaAP::voiceGain).getCurrentValueAsText(), "-80 dB");
    EXPECT_EQ (hosted (synth, KovaAP::pitchBendAmount).getCurrentValueAsText(), "2");
}

// Every host parameter reads its own texts back as the value they show.
TEST_F (KovaAPTest, HostTextsReadBack)
{
    KovaAP synth;
    for (auto* p : synth.getParameters())
        for (float v : { 0.0f, 0.1f, 0.25f, 0.5f, 0.77f, 1.0f })
        {
            const auto text = p->getText (v, 128);
            // `back` can differ from `v`, as the text shows a rounded value. So a continuous
            // parameter only has to come within 0.02, while a discrete one must give the very same
            // text.
            const float back = p->getValueForText (text);
            // "6.0 Hz" may read back as "6 Hz": the value, not the spelling, is kept.
            EXPECT_FLOAT_EQ (p->getValueForText (p->getText (back, 128)), back) << p->getName (64) << " at " << v;
            if (p->isDiscrete())
                EXPECT_EQ (p->getText (back, 128), text) << p->getName (64) << " at " << v;
            else
                EXPECT_NEAR (back, v, 0.02f) << p->getName (64) << " reads " << text;

            // Without its units, too.
            const auto units = dynamic_cast<HostParameter&> (*p).getTarget()->getUnits();
            // The space before the unit matters: where the unit is Hz, "20 kHz" does not end in "
            // Hz" and is left out. Cut down to "20" it would mean 20 Hz.
            if (units.isNotEmpty() && text.endsWith (" " + units))
            {
                const auto number = text.dropLastCharacters (units.length() + 1);
                EXPECT_FLOAT_EQ (p->getValueForText (number), back) << p->getName (64) << " reads " << number;
            }
        }
}

TEST_F (KovaAPTest, HostTextOutsideTheRangeClampsAndTextWithoutAValueChangesNothing)
{
    KovaAP synth;
    auto& volume = hosted (synth, KovaAP::volume);
    EXPECT_EQ (volume.getValueForText ("1000 dB"), 1.0f);
    EXPECT_EQ (volume.getValueForText ("-1e30"), 0.0f);
    // Too large for a floating-point number, yet it is still a number and clamps to the top like
    // any other large one.
    EXPECT_EQ (volume.getValueForText ("1e999"), 1.0f);
    auto& freq = hosted (synth, KovaAP::filterFreq);
    EXPECT_EQ (freq.getValueForText ("100 kHz"), 1.0f);
    EXPECT_EQ (freq.getValueForText ("-5 Hz"), 0.0f);
    EXPECT_EQ (hosted (synth, KovaAP::unisonDepth).getValueForText ("12"), 1.0f);

    for (int index : { (int) KovaAP::volume, (int) KovaAP::filterFreq, (int) KovaAP::unisonDepth, (int) KovaAP::oscTone })
    {
        auto& p = hosted (synth, index);
        // Empty and blank text, words, a bare unit, the spelled-out special numbers and a fraction
        // without its first number all hold no usable value. The parameter then answers with its
        // current value, so a host that sets the result changes nothing.
        for (const char* garbage : { "", "   ", "loud", "dB", "nan", "-inf", "/4", "\xe2\x88\x9e:1" })
        {
            const float v = p.getValueForText (juce::String::fromUTF8 (garbage));
            EXPECT_EQ (v, p.getValue()) << p.getName (64) << " reads " << garbage;
        }
    }
}

TEST_F (KovaAPTest, TheLfoRateReadsInMeasuresInTheBeatMode)
{
    KovaAP synth;
    auto& rate = synth.parameter (KovaAP::filterLfoFreq);
    auto& p = hosted (synth, KovaAP::filterLfoFreq);
    rate.setPlainValue (2.5f);
    EXPECT_EQ (p.getCurrentValueAsText(), "2.5 Hz");

    // From here on the plain value counts measures instead of Hz: 0.25 reads "1/4", and the top of
    // the range is two measures.
    rate.setBeatQuantise (5); // straight, dotted and triplet lengths
    for (const char* text : { "1/4", "1/4 dot", "1/8 trip", "1/64", "1 meas", "2 meas" })
        EXPECT_EQ (p.getText (p.getValueForText (text), 128), text);
    EXPECT_EQ (p.getText (1.0f, 128), "2 meas");
    rate.setPlainValue (0.25f);
    EXPECT_EQ (p.getCurrentValueAsText(), "1/4");
}

// A host plays a new instance as soon as it is prepared: the note of the very
// first block starts at once and is at a playing level once the output's fade
// in after prepare is over. The voices' filters, whose spectrum nobody looks
// at, have no analyser; the synth's own was sized.
TEST_F (KovaAPTest, ANewInstancePlaysFromTheFirstBlockAfterPrepare)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    // The cast throws if the factory made anything else; the reference then stays good as long as
    // `processor` owns the synth.
    auto& synth = dynamic_cast<KovaAP&> (*processor);
    processor->setPlayConfigDetails (2, 2, 48000.0, 512);
    processor->prepareToPlay (48000.0, 512);

    EXPECT_GT (synth.getAnalyser().getBarRingLength(), 0);
    ASSERT_EQ (synth.getNumVoices(), 12);
    for (int i = 0; i < synth.getNumVoices(); ++i)
        EXPECT_EQ (synth.getVoice (i)->getFilter().findAnalyser(), nullptr) << i;

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    // The note goes into the first block ever processed, with no silent blocks before it, unlike
    // the tests that let the output gain settle first.
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 110), 0);
    processor->processBlock (buffer, midi);
    EXPECT_EQ (soundingNotes (synth), std::vector<int> { 69 }) << "the note started in its own block";

    // 100 ms: twice the fade in.
    float loudest = 0.0f;
    for (int block = 0; block < 10; ++block)
    {
        buffer.clear();
        midi.clear();
        processor->processBlock (buffer, midi);
        // Keeps the loudest block's RMS, so the early blocks, still in the fade in, cannot pull
        // the result down.
        loudest = juce::jmax (loudest, buffer.getRMSLevel (0, 0, 512));
    }
    EXPECT_GT (loudest, 1.0e-2f) << "and reaches a playing level";
    EXPECT_LE (buffer.getMagnitude (0, 512), 1.0f);
}

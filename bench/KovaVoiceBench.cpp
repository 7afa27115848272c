/*
 * Measures how much faster than real time a set of held voices renders. A small plug-in supplies
 * the wavetable and one envelope that modulates the gain of each voice, and a voice subclass
 * starts notes without a synthesiser around it. Shared sample rate, plug-in scope and envelope are
 * set up before the voices, which are then attached, given their rate and started, so that the
 * timed loop holds rendering alone.
 */
#include <benchmark/benchmark.h>

#include "dsp/WavetableManager.h"
#include "framework/ADSRMod.h"
#include "framework/ScopedCurrentPlugin.h"
#include "services/MySharedData.h"
#include "synth/KovaVoice.h"
#include "synth/VoiceHost.h"

#include <memory>
#include <vector>

namespace
{
constexpr double voiceRate = 48000.0;
constexpr int voiceBlock = 512;

// A synth stand-in: lends the voices its modulator list (an ADSR on the
// voice gain) and a saw table.
class BenchSynth : public InternalPlugin,
                   public VoiceHost
{
public:
    BenchSynth()
    {
        auto grid = std::make_shared<WavetableGrid>();
        WavetableManager builder;
        builder.buildAlgorithmicWavetable (*grid, 2);
        // The grid is filled and marked ready before it goes into table, so no voice is handed a
        // half-built one.
        grid->ready = true;
        table = grid;
    }
    // Shuts down here, while table and current still exist; members are destroyed only after this
    // body has run.
    ~BenchSynth() override { shutDown(); }

    const juce::String getName() const override { return "BenchSynth"; }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    WavetableGrid::Ptr getVoiceWavetable() override { return table; }
    KovaVoice* getCurrentVoice() override { return current.get(); }
    void setCurrentVoice (KovaVoice* voice) override { current = voice; }

    WavetableGrid::Ptr table;
    juce::WeakReference<KovaVoice> current;
};

class PlayingVoice : public KovaVoice
{
public:
    void play (int noteNumber)
    {
        // The note is filled in before noteStarted, the order in which JUCE's MPESynthesiser
        // starts a voice.
        currentlyPlayingNote = juce::MPENote (1, noteNumber, juce::MPEValue::fromUnsignedFloat (0.8f),
                                              juce::MPEValue::centreValue(), juce::MPEValue::centreValue(),
                                              juce::MPEValue::centreValue(), juce::MPENote::keyDown);
        noteStarted();
    }
};
} // namespace

// Held notes through whole voices (modulation, oscillator, gain, filter,
// channel node) at 48 kHz in 512-sample blocks; arguments: voices, unison
// copies. The real-time factor is seconds of audio per second of CPU.
static void BM_VoiceRender (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto shared = getSharedData();
    shared->preparedSampleRate = (float) voiceRate;

    const int numVoices = (int) state.range (0);
    const int unison = (int) state.range (1);

    BenchSynth synth;
    // Declared after the synth and before the voices, so it is in force while they are built and
    // cleared, and ends before the synth goes.
    const ScopedCurrentPlugin current (&synth);
    synth.setModulatorType (0, AutoMod::adsrKind);
    // The cast relies on the line above having put an ADSR in slot 0.
    auto* envelope = dynamic_cast<ADSRMod*> (synth.modulators[0].get());
    envelope->getSustainParam().setPlainValue (100.0f);

    std::vector<std::unique_ptr<PlayingVoice>> voices;
    for (int v = 0; v < numVoices; ++v)
    {
        voices.push_back (std::make_unique<PlayingVoice>());
        auto& voice = *voices.back();
        envelope->addLink (voice.getParam (KovaVoice::gainIndex), 1.0f);
        voice.getParam (KovaVoice::unisonDepthIndex)->setPlainValue ((float) unison);
        voice.getParam (KovaVoice::filterFreqIndex)->setPlainValue (3000.0f);
        voice.attachToModulators (&synth.modulators);
        voice.setCurrentSampleRate (voiceRate);
        // Notes lie three semitones apart: twelve voices span 48 to 81. No note is ever released.
        voice.play (48 + 3 * v);
    }

    juce::AudioBuffer<float> out (2, voiceBlock);
    for (auto _ : state)
    {
        // JUCE voices add to the buffer, so without clearing it the output would pile up from
        // block to block.
        out.clear();
        for (auto& voice : voices)
            voice->renderNextBlock (out, 0, voiceBlock);
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    voices.clear();
    shared->preparedSampleRate = 0.0f;

    // A block is 512 / 48000 = 10.67 ms of audio, so 0.1 ms of CPU time per iteration gives a
    // factor of about 107.
    state.counters["realtime_factor"] = benchmark::Counter ((double) state.iterations() * voiceBlock / voiceRate,
                                                            benchmark::Counter::kIsRate);
}
BENCHMARK (BM_VoiceRender)->Args ({ 1, 1 })->Args ({ 12, 9 })->Unit (benchmark::kMicrosecond);

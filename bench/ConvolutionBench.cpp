/*
 * Measures how fast fixed stereo noise is convolved with a decaying noise impulse, by a bare
 * engine, by JUCE's convolver and inside a full effect chain. Impulse and input come from fixed
 * seeds, so for equal arguments the benchmarks start from identical samples. Setup and warm-up
 * stay outside the timed loops. Processing overwrites its buffer, so each pass first refills it
 * from the untouched input, and that copy is timed in all three.
 */
#include <benchmark/benchmark.h>

#include <juce_dsp/juce_dsp.h>

#include "dsp/ConvolutionEngine.h"
#include "effects/time/RookhallProcessor.h"

#include <chrono>
#include <cmath>
#include <thread>

// The convolution engine beside JUCE's own convolver at the same latency (its
// uniformly partitioned engine, what a JUCE developer would pick), on the same
// stereo impulse responses of 2 and 6 seconds at 48 kHz. Arguments: impulse
// seconds, block size. "xRealTime" is seconds of stereo audio per second of
// CPU time.
namespace
{
constexpr double convolutionBenchRate = 48000.0;

// Noise under an envelope that falls from 1 to about 0.018 (e to the -4, some -35 dB) whatever the
// length. Both channels draw in turn from one generator, so they differ. At 48 kHz, 2 s gives
// 96000 samples and 6 s gives 288000.
juce::AudioBuffer<float> makeImpulse (double seconds)
{
    const int length = (int) (seconds * convolutionBenchRate);
    juce::Random random (42);
    juce::AudioBuffer<float> impulse (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            impulse.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-4.0f * (float) i / (float) length));
    return impulse;
}

juce::AudioBuffer<float> makeInput (int block)
{
    juce::Random random (7);
    juce::AudioBuffer<float> input (2, block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            input.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);
    return input;
}

// Call after the timed loop, when the iteration count is final. 1000 iterations of 512 samples are
// 10.67 s of audio; done in 0.1 s of CPU time they report about 107. An item is one stereo frame.
void reportRealTime (benchmark::State& state, int block)
{
    state.SetItemsProcessed (state.iterations() * block);
    state.counters["xRealTime"] = benchmark::Counter ((double) state.iterations() * block / convolutionBenchRate, benchmark::Counter::kIsRate);
}
} // namespace

static void BM_ConvolutionEngine (benchmark::State& state)
{
    const int block = (int) state.range (1);
    ConvolutionEngine engine;
    engine.setImpulse (makeImpulse ((double) state.range (0)), convolutionBenchRate);
    engine.prepare (convolutionBenchRate, block, 2);
    auto input = makeInput (block);
    juce::AudioBuffer<float> buffer (2, block);

    for (auto _ : state)
    {
        // The true argument lets the buffer keep its memory, so the timed loop doesn't allocate
        // here.
        buffer.makeCopyOf (input, true);
        engine.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportRealTime (state, block);
}
// Times are per block: 128 samples last about 2667 µs at 48 kHz and 512 about 10667 µs.
BENCHMARK (BM_ConvolutionEngine)->Args ({ 2, 128 })->Args ({ 2, 512 })->Args ({ 6, 128 })->Args ({ 6, 512 })->Unit (benchmark::kMicrosecond);

static void BM_JuceConvolution (benchmark::State& state)
{
    const int block = (int) state.range (1);
    juce::dsp::Convolution convolution { juce::dsp::Convolution::Latency { block } };
    convolution.prepare ({ convolutionBenchRate, (juce::uint32) block, 2 });
    auto impulse = makeImpulse ((double) state.range (0));
    // Read before the move below, which takes the buffer's contents; the wait compares against it.
    const int length = impulse.getNumSamples();
    // Without trimming, and with the impulse already at the processing rate, the loaded size
    // equals length, which the wait relies on.
    convolution.loadImpulseResponse (std::move (impulse), convolutionBenchRate, juce::dsp::Convolution::Stereo::yes,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::yes);

    auto input = makeInput (block);
    juce::AudioBuffer<float> buffer (2, block);
    auto process = [&]
    {
        buffer.makeCopyOf (input, true);
        juce::dsp::AudioBlock<float> audio (buffer);
        convolution.process (juce::dsp::ProcessContextReplacing<float> (audio));
    };

    // Its impulse is loaded on its own thread; wait for it, then past its crossfade.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    // Blocks must keep running here, because the convolver takes up a finished impulse while
    // processing. The deadline stops a failed load from hanging the run.
    while (convolution.getCurrentIRSize() != length && std::chrono::steady_clock::now() < deadline)
    {
        process();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    if (convolution.getCurrentIRSize() != length)
    {
        state.SkipWithError ("JUCE's convolver never took the impulse");
        return;
    }
    // About one second of audio: 375 blocks of 128, or 93 of 512, as the division drops the
    // remainder.
    for (int i = 0; i < (int) convolutionBenchRate / block; ++i)
        process();
    state.counters["latency"] = convolution.getLatency();

    for (auto _ : state)
    {
        process();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportRealTime (state, block);
}
BENCHMARK (BM_JuceConvolution)->Args ({ 2, 128 })->Args ({ 2, 512 })->Args ({ 6, 128 })->Args ({ 6, 512 })->Unit (benchmark::kMicrosecond);

// Rookhall's whole chain (its frame and the frames of the engine, equaliser
// and compressor it nests) on a 2 s or 6 s impulse at 48 kHz, Mix 85 %.
static void BM_RookhallChain (benchmark::State& state)
{
    // Declared first so that it outlives the processor.
    const juce::ScopedJuceInitialiser_GUI juce;
    const int block = (int) state.range (1);
    const auto file = juce::File::createTempFile (".wav");
    {
        auto impulse = makeImpulse ((double) state.range (0));
        juce::WavAudioFormat wav;
        // The writer takes over the released stream. Its destruction at the end of this scope
        // completes the file before it is loaded.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), convolutionBenchRate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (impulse, 0, impulse.getNumSamples());
    }

    RookhallProcessor rookhall;
    rookhall.loadsDefaultPreset = false;
    rookhall.prepareToPlay (convolutionBenchRate, block);
    rookhall.convolution.loadImpulseResponse (file);
    file.deleteFile();
    auto input = makeInput (block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int i = 0; i < (int) convolutionBenchRate / block; ++i) // past the impulse's fade-in
    {
        buffer.makeCopyOf (input, true);
        rookhall.processBlock (buffer, midi);
    }

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        rookhall.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportRealTime (state, block);
}
BENCHMARK (BM_RookhallChain)->Args ({ 2, 128 })->Args ({ 2, 512 })->Args ({ 6, 128 })->Args ({ 6, 512 })->Unit (benchmark::kMicrosecond);

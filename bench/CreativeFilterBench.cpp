#include <benchmark/benchmark.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include "dsp/CreativeFilter.h"

#include <vector>

namespace
{
constexpr int creativeFilterBenchBlockSize = 512;

// Filters a stereo noise block at 48 kHz; "ns_per_sample" counts one stereo frame as a sample.
void filterBlock (benchmark::State& state, bool sweep)
{
    const int type = (int) state.range (0);
    CreativeFilter filter;
    filter.prepare ({ 48000.0, (juce::uint32) creativeFilterBenchBlockSize, 2 });
    filter.setFilterMode (FilterModes::lowpass);
    filter.requestType (type);
    filter.setType (type);
    filter.typeChangePending = true;
    filter.setCutoff (1200.0f);
    filter.setResonance (1.5f);
    filter.setDrive (30.0f);
    filter.setOrder (48.0f);
    filter.reset();

    juce::AudioBuffer<float> input (2, creativeFilterBenchBlockSize), buffer (2, creativeFilterBenchBlockSize);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < creativeFilterBenchBlockSize; ++i)
            input.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

    // Let the swap and its crossfade pass before timing.
    for (int i = 0; i < 8; ++i)
    {
        buffer.makeCopyOf (input, true);
        juce::dsp::AudioBlock<float> block (buffer);
        filter.processBlock (juce::dsp::ProcessContextReplacing<float> (block));
    }

    juce::ScopedNoDenormals noDenormals;
    int blockIndex = 0;

    for (auto _ : state)
    {
        if (sweep)
            filter.setCutoff ((++blockIndex & 1) != 0 ? 300.0f : 3000.0f);

        buffer.makeCopyOf (input, true);
        juce::dsp::AudioBlock<float> block (buffer);
        filter.processBlock (juce::dsp::ProcessContextReplacing<float> (block));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * creativeFilterBenchBlockSize);
    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * creativeFilterBenchBlockSize,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                          benchmark::Counter::kIs1000);
}

// A low-pass of the type with its knobs set, prepared for stereo blocks of
// `blockSize`, its type swapped in at the first block.
void setUpLowpass (CreativeFilter& filter, double rate, int blockSize, int type, float cutoff, float resonance,
                   float drive, float slope)
{
    filter.prepare ({ rate, (juce::uint32) blockSize, 2 });
    filter.setFilterMode (FilterModes::lowpass);
    filter.requestType (type);
    filter.setType (type);
    filter.typeChangePending = true;
    filter.setCutoff (cutoff);
    filter.setResonance (resonance);
    filter.setDrive (drive);
    filter.setOrder (slope);
    filter.reset();
}

// The voice's case: the clean cascade at 24 dB in stereo at 96 kHz (48 kHz, 2x
// oversampled), its cutoff swept per sample by an LFO through the modulation
// buffer. Arguments: block size, LFO rate in Hz, slope in dB (12 dB a section).
void BM_CleanSVFStereoLfoSweep (benchmark::State& state)
{
    constexpr double rate = 96000.0;
    const int size = (int) state.range (0);
    const auto lfoHz = (double) state.range (1);
    const auto slope = (float) state.range (2);

    CreativeFilter filter;
    setUpLowpass (filter, rate, size, FilterTypes::cleanSVF, 1500.0f, 2.0f, 0.0f, slope);

    // One second of the sweep, two octaves either side of 1.5 kHz, and of noise.
    const int length = (int) rate;
    std::vector<float> cutoffs ((size_t) length);
    for (int i = 0; i < length; ++i)
        cutoffs[(size_t) i] = (float) (1500.0 * std::exp2 (2.0 * std::sin (juce::MathConstants<double>::twoPi * lfoHz * i / rate)));

    juce::AudioBuffer<float> input (2, length), buffer (2, size);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            input.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);

    int position = 0;
    const auto runBlock = [&]
    {
        if (position + size > length)
            position = 0;

        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input, c, position, size);

        filter.setModulationBuffers (cutoffs.data() + position, nullptr, nullptr, nullptr, size);
        juce::dsp::AudioBlock<float> block (buffer);
        filter.processBlock (juce::dsp::ProcessContextReplacing<float> (block));
        position += size;
    };

    // Let the type swap and its crossfade pass before timing.
    juce::ScopedNoDenormals noDenormals;
    for (int done = 0; done < 4096; done += size)
        runBlock();

    for (auto _ : state)
    {
        runBlock();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * size);
    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * size,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                          benchmark::Counter::kIs1000);
}

void BM_CreativeFilterStatic (benchmark::State& state) { filterBlock (state, false); }
void BM_CreativeFilterSweep (benchmark::State& state)  { filterBlock (state, true); }
} // namespace

BENCHMARK (BM_CreativeFilterStatic)->DenseRange (0, FilterTypes::count - 1);
BENCHMARK (BM_CreativeFilterSweep)->DenseRange (0, FilterTypes::count - 1);
BENCHMARK (BM_CleanSVFStereoLfoSweep)->ArgsProduct ({ { 128, 512 }, { 1, 8 }, { 24, 48 } });

namespace
{
// The filter as the Reverb and the Delay start theirs: the linear cascade at
// 24 dB, 8 kHz, resonance 1, no drive, settled, stereo noise at 48 kHz in
// 512-sample blocks: the sections' sample-to-sample chain alone.
void BM_CreativeFilterSettledLowpass (benchmark::State& state)
{
    const auto slope = (float) state.range (0);
    CreativeFilter filter;
    setUpLowpass (filter, 48000.0, creativeFilterBenchBlockSize, FilterTypes::linearSVF, 8000.1f, 1.0f, 1.0f, slope);

    juce::AudioBuffer<float> input (2, creativeFilterBenchBlockSize), buffer (2, creativeFilterBenchBlockSize);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < creativeFilterBenchBlockSize; ++i)
            input.setSample (c, i, random.nextFloat() - 0.5f);
    const auto runBlock = [&]
    {
        buffer.makeCopyOf (input, true);
        juce::dsp::AudioBlock<float> block (buffer);
        filter.processBlock (juce::dsp::ProcessContextReplacing<float> (block));
    };
    // Past the swap's crossfade and the knobs' glide.
    for (int i = 0; i < 200; ++i)
        runBlock();

    juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        runBlock();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * creativeFilterBenchBlockSize,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                          benchmark::Counter::kIs1000);
}
} // namespace

BENCHMARK (BM_CreativeFilterSettledLowpass)->Arg (12)->Arg (24)->Arg (48)->Arg (96);

#include <benchmark/benchmark.h>

#include "effects/InternalEffectFactory.h"
#include "effects/dynamics/GraphicEQProcessor.h"
#include "effects/time/SaffraProcessor.h"
#include "framework/FFTProcessor.h"
#include "framework/InternalPlugin.h"

#include "WavetableWait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

// One row per built-in effect the factory makes: stereo noise at 48 kHz in
// 512-sample blocks through the effect's whole frame. "realtime" is seconds
// of audio per second of one core's time; a type added to the factory gets
// its row without new code. "biquads" is the effect's cost per block in
// units of a plain stereo biquad over the same blocks, timed in turns with
// the effect's own blocks, so that figures from a loaded machine stay
// comparable. Each effect is measured once the wave tables it asked for are
// rendered, as they are in the program.
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

juce::AudioBuffer<float> makeNoise()
{
    juce::AudioBuffer<float> noise (2, blockSize);
    juce::Random random (1);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            noise.setSample (c, i, 0.5f * (random.nextFloat() - 0.5f));
    return noise;
}

// The yardstick: a transposed direct form II low-pass at 1 kHz on both
// channels, with the same copy of the noise into the buffer an effect's
// block gets.
struct ReferenceBiquad
{
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float z1[2] {}, z2[2] {};

    ReferenceBiquad()
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * 1000.0 / rate;
        const double alpha = std::sin (w) / (2.0 * 0.7071);
        const double a0 = 1.0 + alpha;
        b0 = (float) ((1.0 - std::cos (w)) / 2.0 / a0);
        b1 = (float) ((1.0 - std::cos (w)) / a0);
        b2 = b0;
        a1 = (float) (-2.0 * std::cos (w) / a0);
        a2 = (float) ((1.0 - alpha) / a0);
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < 2; ++c)
        {
            auto* x = buffer.getWritePointer (c);
            float s1 = z1[c], s2 = z2[c];
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float in = x[i];
                const float out = b0 * in + s1;
                s1 = b1 * in - a1 * out + s2;
                s2 = b2 * in - a2 * out;
                x[i] = out;
            }
            z1[c] = s1;
            z2[c] = s2;
        }
    }
};

// An effect's cost per block in units of the reference's: runs of eight
// blocks of the effect and of the reference taken in turns, each timed on
// its own, and their fastest fifths compared. On a shared core most runs
// fall between two switches to other processes; the slow ones, which a
// switch or the cold caches after it hit, are left out on both sides. Eight
// blocks hold every frame an effect transforms less often than once a
// block (up to 4,096 samples), so that no run leaves that work out.
double costInBiquads (const juce::AudioBuffer<float>& noise, const std::function<void (juce::AudioBuffer<float>&)>& block)
{
    using Clock = std::chrono::steady_clock;
    ReferenceBiquad biquad;
    juce::AudioBuffer<float> buffer (2, blockSize);
    constexpr int mostRounds = 1000, blocksPerRun = 8;
    std::vector<double> effectTimes, referenceTimes;
    effectTimes.reserve (mostRounds);
    referenceTimes.reserve (mostRounds);
    const auto giveUp = Clock::now() + std::chrono::milliseconds (400);
    for (int round = 0; round < mostRounds && (round < 30 || Clock::now() < giveUp); ++round)
    {
        const auto t0 = Clock::now();
        for (int b = 0; b < blocksPerRun; ++b)
        {
            buffer.makeCopyOf (noise, true);
            block (buffer);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        const auto t1 = Clock::now();
        for (int b = 0; b < blocksPerRun; ++b)
        {
            buffer.makeCopyOf (noise, true);
            biquad.process (buffer);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
        }
        const auto t2 = Clock::now();
        effectTimes.push_back (std::chrono::duration<double> (t1 - t0).count());
        referenceTimes.push_back (std::chrono::duration<double> (t2 - t1).count());
    }
    const auto fastFifth = [] (std::vector<double>& times)
    {
        std::nth_element (times.begin(), times.begin() + (long) times.size() / 5, times.end());
        return times[times.size() / 5];
    };
    const double reference = fastFifth (referenceTimes);
    return reference > 0.0 ? fastFifth (effectTimes) / reference : 0.0;
}

void setCounters (benchmark::State& state, double biquads)
{
    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / rate, benchmark::Counter::kIsRate);
    state.counters["biquads"] = biquads;
}

void referenceKernel (benchmark::State& state)
{
    const auto noise = makeNoise();
    ReferenceBiquad biquad;
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (auto _ : state)
    {
        buffer.makeCopyOf (noise, true);
        biquad.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    ReferenceBiquad other;
    setCounters (state, costInBiquads (noise, [&other] (juce::AudioBuffer<float>& b) { other.process (b); }));
    state.SetLabel ("stereo biquad (reference)");
}

// setUp, when given, sets the effect's parameters before it is prepared and
// names the setting for the label (an empty name: no such setting here).
void processEffect (benchmark::State& state, int effectType,
                    const std::function<std::string (InternalPlugin&)>& setUp = {})
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto effect = createInternalEffect (effectType);
    if (effect == nullptr)
    {
        state.SkipWithError ("the factory made nothing");
        return;
    }
    const std::string setting = setUp ? setUp (*effect) : std::string();
    if (setUp && setting.empty())
    {
        state.SkipWithError ("the effect has no such setting");
        return;
    }
    effect->prepareToPlay (rate, blockSize);
    // In the program the LFOs inside the modulation effects read their
    // rendered wave tables, as soon as the store has made them: measured in
    // that state. Should the store not get them done, the effect is still
    // measured, and its label says so.
    const bool tablesRendered = wavetablesRendered (30000);

    const auto noise = makeNoise();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // Past the load fade-in, so the measured blocks are the steady ones.
    for (int i = 0; i < 20; ++i)
    {
        buffer.makeCopyOf (noise, true);
        effect->processBlock (buffer, midi);
    }

    for (auto _ : state)
    {
        buffer.makeCopyOf (noise, true);
        effect->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    setCounters (state, costInBiquads (noise, [&] (juce::AudioBuffer<float>& b) { effect->processBlock (b, midi); }));
    state.SetLabel (effect->getName().toStdString() + setting + (tablesRendered ? "" : " (wave tables not rendered)"));
}

// The graphic equaliser (and the Saffra's) as a user leaves it: the bands not
// all at one gain, so every band's output is heard above the direct signal,
// where at the defaults the bands only keep their filters current.
std::string shapeEqualiserBands (InternalPlugin& effect)
{
    auto* equaliser = dynamic_cast<GraphicEQProcessor*> (&effect);
    if (auto* saffra = dynamic_cast<SaffraProcessor*> (&effect))
        equaliser = &saffra->equaliser;
    if (equaliser == nullptr)
        return {};
    // A smile: lows and highs up, the middle down a little, one band cut hard.
    const int count = equaliser->getBandCount();
    for (int band = 0; band < count; ++band)
    {
        const float x = (float) band / (float) juce::jmax (1, count - 1) - 0.5f;
        equaliser->getBandGain (band).setPlainValue (band == count / 3 ? -30.0f : 24.0f * x * x - 2.0f);
    }
    return ", bands shaped";
}

// The Saffra with its saturation ("Use Limiter") on, as a distortion is used.
std::string limitSaffra (InternalPlugin& effect)
{
    auto* saffra = dynamic_cast<SaffraProcessor*> (&effect);
    if (saffra == nullptr)
        return {};
    saffra->useLimiter.setPlainValue (1.0f);
    return ", limiter on";
}

// The analyser as a view sees it: stereo noise in 512-sample blocks, with
// its spectrum read after every block, as a display would (it transforms
// whenever an eighth of its frame is new), so that the analysis is measured
// and not only the queueing that a block without a view costs.
void analyseWhileProcessing (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    FFTProcessor analyser;
    analyser.loadsDefaultPreset = false;
    analyser.prepareToPlay (rate, blockSize);

    const auto noise = makeNoise();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int spectra = 0;
    const auto analyse = [&] (juce::AudioBuffer<float>& block)
    {
        analyser.processBlock (block, midi);
        const auto points = analyser.getSpectrum (512, true);
        spectra += points.size() > 0 ? 1 : 0;
        benchmark::DoNotOptimize (points.getRawDataPointer());
    };
    for (auto _ : state)
    {
        buffer.makeCopyOf (noise, true);
        analyse (buffer);
    }
    setCounters (state, costInBiquads (noise, analyse));
    state.SetLabel ("FFT Processor, spectrum read every block, size " + std::to_string (analyser.getFftSize()));
    benchmark::DoNotOptimize (spectra);
}

const bool registered = []
{
    benchmark::RegisterBenchmark ("BM_BuiltInEffect/ReferenceBiquad", referenceKernel);
    for (int type : getInternalEffectTypes())
        benchmark::RegisterBenchmark (("BM_BuiltInEffect/type:" + std::to_string (type)).c_str(),
                                      [type] (benchmark::State& state) { processEffect (state, type); });
    for (int type : { GraphicEQProcessor::effectTypeNumber, SaffraProcessor::type })
        benchmark::RegisterBenchmark (("BM_BuiltInEffect/shapedBands:" + std::to_string (type)).c_str(),
                                      [type] (benchmark::State& state) { processEffect (state, type, shapeEqualiserBands); });
    benchmark::RegisterBenchmark (("BM_BuiltInEffect/limiterOn:" + std::to_string (SaffraProcessor::type)).c_str(),
                                  [] (benchmark::State& state) { processEffect (state, SaffraProcessor::type, limitSaffra); });
    benchmark::RegisterBenchmark ("BM_BuiltInEffect/FFTProcessorAnalysing", analyseWhileProcessing);
    return true;
}();
} // namespace

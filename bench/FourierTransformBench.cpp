/*
 * Times forward-plus-inverse round trips of two transform engines on the same pseudo-random input.
 * Each benchmark argument is a transform order, from which the engine gives the size for the
 * buffers. The real functions restore their input before each round trip, while the shared complex
 * template feeds each result into the next iteration.
 */
#include <benchmark/benchmark.h>

#include "dsp/FourierTransform.h"

#include <juce_dsp/juce_dsp.h>

#include <complex>
#include <vector>

// Our transform beside JUCE's (its portable fallback here: no FFTW or IPP on
// this platform), at the sizes the effects use: a real forward and inverse
// pair, and a complex forward and inverse pair.
namespace
{
std::vector<float> noise (int n)
{
    std::vector<float> data ((size_t) n);
    // The fixed seed gives both engines the same samples, from -0.5 to just under 0.5.
    juce::Random random (3);
    for (auto& v : data)
        v = random.nextFloat() - 0.5f;
    return data;
}

void BM_FourierTransformReal (benchmark::State& state)
{
    const int order = (int) state.range (0);
    const FourierTransform fft (order);
    const int n = fft.getSize();
    const auto input = noise (n);
    std::vector<float> data ((size_t) (2 * n));
    for (auto _ : state)
    {
        // The transforms work in place, so the input is put back each time; the copy is timed for
        // both engines alike.
        std::copy (input.begin(), input.end(), data.begin());
        fft.performRealForward (data.data());
        fft.performRealInverse (data.data());
        benchmark::DoNotOptimize (data.data());
    }
}

void BM_JuceFFTReal (benchmark::State& state)
{
    const int order = (int) state.range (0);
    const juce::dsp::FFT fft (order);
    const int n = fft.getSize();
    const auto input = noise (n);
    // JUCE's real transform needs 2n floats, as it leaves interleaved complex bins in the same
    // array.
    std::vector<float> data ((size_t) (2 * n));
    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), data.begin());
        fft.performRealOnlyForwardTransform (data.data(), true);
        fft.performRealOnlyInverseTransform (data.data());
        benchmark::DoNotOptimize (data.data());
    }
}

template <typename Engine>
void complexPair (benchmark::State& state)
{
    const int order = (int) state.range (0);
    const Engine fft (order);
    const int n = fft.getSize();
    const auto re = noise (n);
    std::vector<std::complex<float>> a ((size_t) n), b ((size_t) n);
    for (int i = 0; i < n; ++i)
        a[(size_t) i] = { re[(size_t) i], -re[(size_t) i] };
    for (auto _ : state)
    {
        // The inverse writes into a, the next forward input, so the pair must have unity gain or
        // the values drift over many iterations.
        fft.perform (a.data(), b.data(), false);
        fft.perform (b.data(), a.data(), true);
        benchmark::DoNotOptimize (a.data());
    }
}

void BM_FourierTransformComplex (benchmark::State& state) { complexPair<FourierTransform> (state); }
void BM_JuceFFTComplex (benchmark::State& state)          { complexPair<juce::dsp::FFT> (state); }
} // namespace

// Orders 9 to 15 mean 512 to 32768 points; the lists of both engines must match to be comparable.
BENCHMARK (BM_FourierTransformReal)->Arg (9)->Arg (11)->Arg (13)->Arg (15);
BENCHMARK (BM_JuceFFTReal)->Arg (9)->Arg (11)->Arg (13)->Arg (15);
BENCHMARK (BM_FourierTransformComplex)->Arg (8)->Arg (11)->Arg (15);
BENCHMARK (BM_JuceFFTComplex)->Arg (8)->Arg (11)->Arg (15);

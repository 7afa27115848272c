/*
 * Makes a kernel that falls from 1 towards 0 by stretching one shared prototype. computePrototype
 * builds it: a windowed sinc goes through its log spectrum to the cepstrum, is folded and
 * exponentiated back, then summed into a step and flipped. getPrototype keeps the result, and
 * setCutoff resamples it into the designer's own kernel. That kernel is empty until the first
 * setCutoff, and setOversampling alone does not rebuild it, so the factor has to be set first.
 */
#include "dsp/SincKernelDesigner.h"

#include <cmath>
#include <complex>

namespace
{
using Spectrum = std::vector<std::complex<double>>;

// Plain DFT: 161 points are too few, and not a power of two, for the FFT.
Spectrum dft (const Spectrum& in, bool inverse)
{
    const auto n = in.size();
    const double sign = inverse ? 1.0 : -1.0;
    Spectrum out (n);

    for (size_t k = 0; k < n; ++k)
    {
        std::complex<double> sum;
        for (size_t i = 0; i < n; ++i)
        {
            // The modulo takes whole turns out of k * i, so the angle stays below 2 pi and keeps
            // its precision.
            const auto angle = sign * juce::MathConstants<double>::twoPi * (double) ((k * i) % n) / (double) n;
            sum += in[i] * std::complex<double> (std::cos (angle), std::sin (angle));
        }
        out[k] = inverse ? sum / (double) n : sum;
    }

    return out;
}

std::vector<float> computePrototype()
{
    constexpr int n = SincKernelDesigner::prototypeLength;
    constexpr double z = SincKernelDesigner::zeroCrossings;
    constexpr double pi = juce::MathConstants<double>::pi;

    // Blackman-windowed sinc over ±0.9 of the zero crossings.
    Spectrum points (n);
    for (int i = 0; i < n; ++i)
    {
        // With z = 10 and n = 161, x runs from -9 to 9 in steps of 0.1125.
        const auto x = -0.9 * z + i * 1.8 * z / (n - 1);
        const auto sinc = x == 0.0 ? 1.0 : std::sin (pi * x) / (pi * x);
        const auto window = 0.42 - 0.5 * std::cos (2.0 * pi * i / (n - 1)) + 0.08 * std::cos (4.0 * pi * i / (n - 1));
        points[(size_t) i] = sinc * window;
    }

    // Real cepstrum. The floor keeps an exact spectral zero from becoming -inf.
    auto spectrum = dft (points, false);
    for (auto& bin : spectrum)
        bin = std::log (std::max (std::abs (bin), 1.0e-30));
    auto cepstrum = dft (spectrum, true);
    for (auto& c : cepstrum)
        c = c.real();

    // Fold into a minimum-phase kernel.
    Spectrum folded (n);
    folded[0] = cepstrum[0];
    for (int i = 1; i < n / 2; ++i)
        folded[(size_t) i] = 2.0 * cepstrum[(size_t) i];
    if (n % 2 == 0)
        folded[(size_t) n / 2] = cepstrum[(size_t) n / 2];

    auto minimumPhase = dft (folded, false);
    for (auto& bin : minimumPhase)
        bin = std::exp (bin);
    minimumPhase = dft (minimumPhase, true);

    // Integrate to a step normalised to end at 1, then flip to "1 - step".
    std::vector<double> step ((size_t) n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        step[(size_t) i] = (sum += minimumPhase[(size_t) i].real());

    std::vector<float> prototype ((size_t) n);
    const auto last = step.back();
    const auto first = step.front() / last;
    // Adding first back makes point 0 exactly 1; the last point then ends near first, not at
    // exactly 0.
    for (int i = 0; i < n; ++i)
        prototype[(size_t) i] = (float) -(step[(size_t) i] / last - first - 1.0);

    return prototype;
}
} // namespace

SincKernelDesigner::SincKernelDesigner()
{
    designSincKernel();
}

const std::vector<float>& SincKernelDesigner::getPrototype()
{
    // Built once, by the first caller. The constructor makes that call, so setCutoff does not pay
    // for the quadratic-time DFTs.
    static const std::vector<float> prototype = computePrototype();
    return prototype;
}

void SincKernelDesigner::designSincKernel()
{
    getPrototype();
}

void SincKernelDesigner::setCutoff (float newCutoff)
{
    cutoff = juce::jlimit (minimumCutoff, 1.0f, newCutoff);
    resampleSincKernel();
}

void SincKernelDesigner::resampleSincKernel()
{
    const auto& prototype = getPrototype();
    const auto n = (int) prototype.size();

    // The cutoffs are single precision: the tiny relative bias keeps lengths
    // such as 161 / 0.007 from truncating one short.
    const auto exactLength = n / ((double) cutoff * 0.5 * (double) oversampling);
    // At oversampling 8, cutoff 1 gives 161 / 4 = 40.25, so 40 samples; the minimum cutoff gives
    // 46000.
    const auto length = juce::jmax (1, (int) (exactLength * (1.0 + 1.0e-6)));
    kernel.setSize (1, length);

    auto* out = kernel.getWritePointer (0);
    for (int i = 0; i < length; ++i)
    {
        const auto position = (double) i * n / length;
        const auto lower = juce::jmin ((int) position, n - 1);
        // A long kernel has positions past the last prototype point; upper then stays on that
        // point and its value is held.
        const auto upper = juce::jmin (lower + 1, n - 1);
        const auto fraction = (float) (position - lower);
        out[i] = prototype[(size_t) lower] + fraction * (prototype[(size_t) upper] - prototype[(size_t) lower]);
    }
}

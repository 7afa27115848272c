#pragma once

#include <complex>
#include <memory>
#include <utility>
#include <vector>

// A power-of-two discrete Fourier transform for the audio thread: complex
// transforms by an iterative radix-2/4 decimation in time with precomputed
// twiddles, and real ones as a complex transform of half the size with one
// extra pass. The conventions are the usual ones: the forward transform
// (e^-i) is unscaled and the inverse one is scaled by 1 / size, so a round
// trip gives the input back.
//
// Everything is sized by the constructor; the transforms allocate nothing,
// take no lock and may run on several threads at once.
class FourierTransform
{
public:
    static constexpr int maxOrder = 20;

    // size = 2^order, order clamped to 0..maxOrder.
    explicit FourierTransform (int order);

    // One transform of this order shared by every holder in the process: its
    // tables are built once, and only while some holder keeps it. Not for the
    // audio thread (it may build, and it takes a lock).
    static std::shared_ptr<const FourierTransform> shared (int order);

    // For tests: false holds every transform to the four-lane road, also
    // where the processor has the eight-lane one; true (the default) lets
    // them take it. Both roads give the same bits.
    static void allowWideLanes (bool allowed) noexcept;

    int getOrder() const noexcept { return order; }
    int getSize() const noexcept { return size; }

    // getSize() complex points, in place (input == output) or not; the two
    // must not otherwise overlap.
    void perform (const std::complex<float>* input, std::complex<float>* output, bool inverse) const noexcept;

    // In place on 2 * getSize() floats: getSize() real samples in, the bins
    // 0 .. size / 2 out (interleaved re, im). With the negative frequencies
    // the bins size / 2 + 1 .. size - 1 follow as the conjugates of the ones
    // below; without them the floats past size + 1 keep what they held.
    void performRealForward (float* data, bool withNegativeFrequencies = false) const noexcept;

    // In place on 2 * getSize() floats: the bins 0 .. size / 2 in (the
    // imaginary parts of the first and last are taken as 0, as those of a
    // real signal are), getSize() real samples out, scaled by 1 / size. The
    // floats past the samples are left undefined.
    void performRealInverse (float* data) const noexcept;

private:
    struct Pass
    {
        int quarter;       // h: the pass combines butterflies of spans h and 2h
        int twiddleOffset; // into the twiddle tables, h entries each
    };

    // The passes after the reordering, from the pass passesDone on.
    template <bool inverse>
    void transform (float* data, int passesDone = 0) const noexcept;
    // The reordering and the passes, input to output (the same or apart).
    template <bool inverse>
    void reorderAndTransform (const std::complex<float>* input, std::complex<float>* output) const noexcept;
    template <bool inverse>
    void firstPass (float* data) const noexcept;
    void permute (const std::complex<float>* input, std::complex<float>* output) const noexcept;

    int order = 0, size = 1;
    std::vector<int> reversed;
    std::vector<std::pair<int, int>> swaps; // i < reversed[i]: the in-place exchanges
    std::vector<Pass> passes;
    bool leadingRadix2 = false;
    // Per pass: e^(-i pi j / h) and e^(-i pi j / 2h) for j < h.
    std::vector<float> w1re, w1im, w2re, w2im;
    // The real transforms' half-size engine and their e^(-2 pi i k / size).
    std::vector<FourierTransform> half;
    std::vector<float> realTwiddleRe, realTwiddleIm;
};

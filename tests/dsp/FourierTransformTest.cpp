/*
 * Checks the transform in two ways: against a direct double-precision sum or the original signal,
 * with the error measured in dB, and against itself bit by bit, across in-place and out-of-place
 * runs, shared and own instances, and wide and narrow lanes. Seeded random signals feed most of
 * the comparisons, so a failure repeats on the next run. Sentinel values and an allocation counter
 * watch what the transforms do to memory. The lane switch is static state, so the test that flips
 * it has to put it back.
 */
#include <gtest/gtest.h>

#include "dsp/FourierTransform.h"
#include "support/AllocationCounter.h"
#include "support/SameBits.h"

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace
{
using Complex = std::complex<double>;

// Sums the definition directly, in n * n steps. Only the inverse divides by n, which fixes the
// scaling expected of the transform: forward then inverse returns the input with no extra factor.
std::vector<Complex> naiveDft (const std::vector<Complex>& x, bool inverse)
{
    const size_t n = x.size();
    std::vector<Complex> y (n);
    const double sign = inverse ? 1.0 : -1.0;
    for (size_t k = 0; k < n; ++k)
    {
        Complex sum = 0.0;
        for (size_t t = 0; t < n; ++t)
        {
            // Reducing k * t modulo n first keeps the angle within one turn, where sine and cosine
            // lose no precision to a large argument. With n = 2048 and k = t = 2047 the product
            // 4190209 reduces to 1.
            const double angle = sign * 2.0 * 3.14159265358979323846 * (double) ((k * t) % n) / (double) n;
            sum += x[t] * Complex (std::cos (angle), std::sin (angle));
        }
        y[k] = inverse ? sum / (double) n : sum;
    }
    return y;
}

// The same seed gives the same signal on each call. A real signal draws one number per point and a
// complex one draws two, so the real parts of the two kinds differ even under one seed.
std::vector<Complex> randomSignal (int n, unsigned seed, bool real)
{
    std::mt19937 engine (seed);
    std::uniform_real_distribution<double> value (-1.0, 1.0);
    std::vector<Complex> x ((size_t) n);
    for (auto& v : x)
    {
        // float-representable, so the reference sees exactly what the transform sees
        const float re = (float) value (engine), im = real ? 0.0f : (float) value (engine);
        v = { re, im };
    }
    return x;
}

// The error's energy against the reference's, in dB.
double fourierTransformErrorDb (const std::vector<Complex>& reference, const std::vector<Complex>& result)
{
    double signal = 0.0, error = 0.0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        signal += std::norm (reference[i]);
        error += std::norm (reference[i] - result[i]);
    }
    // An exact match would take the logarithm of zero; a finite value far below the thresholds
    // used here stands for it.
    if (error == 0.0)
        return -400.0;
    // The floor keeps a silent reference from dividing by zero: an error energy of 1 against
    // silence then reads +3000 dB and fails. A ratio of energies takes 10 * log10, so -130 dB
    // means an amplitude error of about 3.2e-7, a few float roundings.
    return 10.0 * std::log10 (error / std::max (signal, 1.0e-300));
}
} // namespace

TEST (FourierTransform, ComplexTransformsMatchTheDefinitionAtEverySize)
{
    // Sizes run from 1 to 2048 points. Order 0 belongs here because a one-point transform must
    // hand its input back in both directions.
    for (int order = 0; order <= 11; ++order)
        for (bool inverse : { false, true })
            for (bool inPlace : { false, true })
            {
                const FourierTransform fft (order);
                const int n = fft.getSize();
                ASSERT_EQ (n, 1 << order);
                // The two flags fill the low two bits below order * 4, so each combination gets
                // its own seed: order 3, inverse, out of place gives 14.
                const auto x = randomSignal (n, (unsigned) (order * 4 + inverse * 2 + inPlace), false);
                std::vector<std::complex<float>> input ((size_t) n), output ((size_t) n);
                for (int i = 0; i < n; ++i)
                    input[(size_t) i] = { (float) x[(size_t) i].real(), (float) x[(size_t) i].imag() };
                if (inPlace)
                {
                    // Passing one pointer twice asks for the in-place path. The result is copied
                    // to output so that both paths share the check below.
                    fft.perform (input.data(), input.data(), inverse);
                    output = input;
                }
                else
                {
                    const auto before = input;
                    fft.perform (input.data(), output.data(), inverse);
                    EXPECT_EQ (input, before) << "the input of an out-of-place transform stays";
                }

                std::vector<Complex> result ((size_t) n);
                for (int i = 0; i < n; ++i)
                    result[(size_t) i] = { output[(size_t) i].real(), output[(size_t) i].imag() };
                EXPECT_LT (fourierTransformErrorDb (naiveDft (x, inverse), result), -130.0)
                    << "order " << order << (inverse ? " inverse" : " forward") << (inPlace ? " in place" : "");
            }
}

// The real transforms work in one buffer of 2n floats. Going in, the first n floats are the
// samples; coming out, the buffer holds bins as real and imaginary pairs, bin k at floats 2k and
// 2k + 1. The flag chooses between all n bins and only the n / 2 + 1 from 0 to half the rate.
TEST (FourierTransform, RealTransformsMatchTheDefinitionAndKeepTheirLayout)
{
    for (int order = 0; order <= 12; ++order)
    {
        const FourierTransform fft (order);
        const int n = fft.getSize();
        const auto x = randomSignal (n, (unsigned) (100 + order), true);
        const auto spectrum = naiveDft (x, false);

        for (bool negative : { false, true })
        {
            // The whole buffer starts at a marker value, so a float the transform leaves alone can
            // be recognised afterwards.
            std::vector<float> data ((size_t) (2 * n), 12345.0f);
            for (int i = 0; i < n; ++i)
                data[(size_t) i] = (float) x[(size_t) i].real();
            fft.performRealForward (data.data(), negative);

            const int bins = negative ? n : n / 2 + 1;
            std::vector<Complex> reference (spectrum.begin(), spectrum.begin() + bins), result ((size_t) bins);
            for (int k = 0; k < bins; ++k)
                result[(size_t) k] = { data[(size_t) (2 * k)], data[(size_t) (2 * k + 1)] };
            EXPECT_LT (fourierTransformErrorDb (reference, result), -130.0) << "order " << order;
            // The bins of a real signal at 0 and half the rate are real.
            EXPECT_EQ (data[1], 0.0f);
            // The imaginary part of bin n / 2 sits at float n + 1. With n = 1 there is no such
            // bin, and the index would fall outside the two-float buffer.
            if (n > 1)
            {
                EXPECT_EQ (data[(size_t) n + 1], 0.0f);
            }
            // For n = 8 the five positive bins fill floats 0 to 9, so float 10 must still hold the
            // marker. With n = 2 the bins fill all four floats and there is nothing left to look
            // at.
            if (! negative && n > 2)
            {
                EXPECT_EQ (data[(size_t) n + 2], 12345.0f) << "nothing is written past the last positive bin";
            }
        }

        // Back again, from the positive bins alone.
        std::vector<float> data ((size_t) (2 * n), 0.0f);
        // The bins above half the rate stay zero, so an inverse that read them would give a wrong
        // signal. For n = 8, floats 0 to 9 are filled and 10 to 15 are zero.
        for (int k = 0; k <= n / 2 && k < n + 1; ++k)
        {
            data[(size_t) (2 * k)] = (float) spectrum[(size_t) (k % n)].real();
            if (2 * k + 1 < 2 * n)
                data[(size_t) (2 * k + 1)] = (float) spectrum[(size_t) (k % n)].imag();
        }
        fft.performRealInverse (data.data());
        std::vector<Complex> back ((size_t) n);
        // The inverse leaves its samples in the first n floats, and only those are read. Assigning
        // a float sets the imaginary part to zero, as it is in x.
        for (int i = 0; i < n; ++i)
            back[(size_t) i] = data[(size_t) i];
        EXPECT_LT (fourierTransformErrorDb (x, back), -130.0) << "order " << order;
    }
}

TEST (FourierTransform, TheInverseTakesTheEdgeBinsAsReal)
{
    // A spectrum edited in place (a phase turned at the edge bins) still
    // gives a real signal: the imaginary parts there are dropped, as the
    // conjugate-symmetric extension of the bins would drop them.
    const FourierTransform fft (6);
    const int n = fft.getSize();
    std::vector<float> clean ((size_t) (2 * n), 0.0f), edited;
    for (int i = 0; i < n; ++i)
        clean[(size_t) i] = std::sin (0.3f * (float) i) + 0.25f * (float) (i % 3);
    fft.performRealForward (clean.data());
    edited = clean;
    // Float 1 is the imaginary part of bin 0, and float n + 1, here 65, that of bin 32, the one at
    // half the rate.
    edited[1] = 7.0f;
    edited[(size_t) n + 1] = -3.0f;
    fft.performRealInverse (clean.data());
    fft.performRealInverse (edited.data());
    // Equality is exact because the edited parts must take no part in the arithmetic at all, not
    // merely have little effect.
    for (int i = 0; i < n; ++i)
        EXPECT_EQ (edited[(size_t) i], clean[(size_t) i]) << i;
}

// At 131072 points the direct sum would need about 17 billion terms, so the input itself is the
// reference. The limit of -120 dB is an energy ratio of 1e-12, an amplitude error of one
// millionth.
TEST (FourierTransform, LongRoundTripsComeBackWithinAMillionth)
{
    for (int order : { 15, 17 })
    {
        const FourierTransform fft (order);
        const int n = fft.getSize();
        const auto x = randomSignal (n, 7u, true);
        std::vector<float> data ((size_t) (2 * n));
        std::vector<std::complex<float>> complexData ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            data[(size_t) i] = (float) x[(size_t) i].real();
            complexData[(size_t) i] = { (float) x[(size_t) i].real(), 0.5f * (float) x[(size_t) i].real() };
        }

        {
            // The counter lives only in this block, and the vectors are built before and after it,
            // so what it counts comes from the four transforms.
            const kova::test::ScopedAllocationCounter counter;
            fft.performRealForward (data.data());
            fft.performRealInverse (data.data());
            fft.perform (complexData.data(), complexData.data(), false);
            fft.perform (complexData.data(), complexData.data(), true);
            EXPECT_EQ (counter.getAllocations(), 0u) << "the transforms allocate nothing";
        }

        std::vector<Complex> back ((size_t) n), complexBack ((size_t) n), complexReference ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            back[(size_t) i] = data[(size_t) i];
            complexBack[(size_t) i] = { complexData[(size_t) i].real(), complexData[(size_t) i].imag() };
            // Halving a float is exact here, so this double reference equals the float input
            // prepared above.
            complexReference[(size_t) i] = { x[(size_t) i].real(), 0.5 * x[(size_t) i].real() };
        }
        EXPECT_LT (fourierTransformErrorDb (x, back), -120.0) << order;
        EXPECT_LT (fourierTransformErrorDb (complexReference, complexBack), -120.0) << order;
    }
}

TEST (FourierTransform, HostileInputStaysInItsBufferAndOrdersAreClamped)
{
    // Orders beyond the range are clamped rather than shifting past an int.
    EXPECT_EQ (FourierTransform (-3).getSize(), 1);
    EXPECT_EQ (FourierTransform (99).getOrder(), FourierTransform::maxOrder);

    // Non-finite and huge samples spread through the transform as
    // arithmetic says, and write nothing past their buffer.
    const FourierTransform fft (8);
    const int n = fft.getSize();
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3.0e38f })
    {
        // Eight floats beyond the 2n the transform may use act as a guard zone; for n = 256 they
        // are floats 512 to 519.
        std::vector<float> data ((size_t) (2 * n + 8), 0.0f);
        data[(size_t) 5] = bad;
        fft.performRealForward (data.data(), true);
        fft.performRealInverse (data.data());
        for (int i = 2 * n; i < 2 * n + 8; ++i)
            EXPECT_EQ (data[(size_t) i], 0.0f);
        if (std::isnan (bad))
        {
            // Each bin sums over all samples, so one NaN at sample 5 reaches every bin and from
            // there sample 0. For infinity and 3.0e38 only the guard zone is checked.
            EXPECT_TRUE (std::isnan (data[0]));
        }
    }

    // Silence stays exactly silent.
    std::vector<float> silence ((size_t) (2 * n), 0.0f);
    fft.performRealForward (silence.data(), true);
    fft.performRealInverse (silence.data());
    // This comparison takes either sign of zero.
    for (float v : silence)
        EXPECT_EQ (v, 0.0f);
}

// Analysers of one size share one transform: built once, the same bits as a
// transform of their own, handed out to threads asking at once, and clamped
// orders share the clamped one.
TEST (FourierTransform, SharedTransformsAreOnePerOrderAndComputeTheSame)
{
    const auto first = FourierTransform::shared (11);
    const auto again = FourierTransform::shared (11);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first.get(), again.get());
    EXPECT_EQ (first->getOrder(), 11);
    EXPECT_NE (FourierTransform::shared (10).get(), first.get());
    // An order of -5 clamps to 0, and the sharing must go by the clamped order, or one size would
    // be held twice.
    EXPECT_EQ (FourierTransform::shared (-5).get(), FourierTransform::shared (0).get());

    std::mt19937 random (7);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    std::vector<float> viaShared (2 * 2048), viaOwn (2 * 2048);
    for (int i = 0; i < 2048; ++i)
        viaShared[(size_t) i] = viaOwn[(size_t) i] = sample (random);
    first->performRealForward (viaShared.data(), true);
    FourierTransform (11).performRealForward (viaOwn.data(), true);
    for (size_t i = 0; i < viaOwn.size(); ++i)
        ASSERT_EQ (viaShared[i], viaOwn[i]) << i;

    // The slots exist before a thread starts and the vector never grows, so the captured
    // references stay valid. Each thread writes its own slot, and no lock is needed here. Order 12
    // was not asked for earlier in this test, so the threads may meet while it is being built.
    std::vector<std::shared_ptr<const FourierTransform>> fromThreads (4);
    std::vector<std::thread> threads;
    for (auto& slot : fromThreads)
        threads.emplace_back ([&slot] { slot = FourierTransform::shared (12); });
    // The slots may be read only after the threads that write them have been joined.
    for (auto& thread : threads)
        thread.join();
    for (const auto& transform : fromThreads)
        EXPECT_EQ (transform.get(), fromThreads.front().get());
}

// The reordering into the passes' order moves points whole: in place and
// out of place give the same bits at every order, for any values (signed
// zeros, denormals, huge and non-finite ones among them).
TEST (FourierTransform, InPlaceAndOutOfPlaceGiveTheSameBits)
{
    const float odd[] = { -0.0f, 1.0e-40f, -3.0e38f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), 0.0f };
    for (int order = 0; order <= 12; ++order)
        for (bool inverse : { false, true })
        {
            FourierTransform fft (order);
            const int n = fft.getSize();
            const auto signal = randomSignal (n, (unsigned) (100 + order), false);
            std::vector<std::complex<float>> x ((size_t) n);
            // Every seventh point, from index 3, takes two neighbouring odd values: point 3 gets
            // NaN and infinity, point 10 infinity and zero. Orders 0 and 1 are too short to hold
            // one.
            for (int i = 0; i < n; ++i)
                x[(size_t) i] = i % 7 == 3 ? std::complex<float> { odd[(size_t) i % 6], odd[(size_t) (i + 1) % 6] }
                                           : std::complex<float> { (float) signal[(size_t) i].real(), (float) signal[(size_t) i].imag() };
            std::vector<std::complex<float>> apart ((size_t) n), inPlace (x);
            fft.perform (x.data(), apart.data(), inverse);
            fft.perform (inPlace.data(), inPlace.data(), inverse);
            for (int i = 0; i < n; ++i)
            {
                // A plain equality check would reject matching NaNs and miss a difference in the
                // sign of a zero.
                ASSERT_TRUE (kova::test::sameBits (apart[(size_t) i].real(), inPlace[(size_t) i].real())) << "order " << order << " at " << i;
                ASSERT_TRUE (kova::test::sameBits (apart[(size_t) i].imag(), inPlace[(size_t) i].imag())) << "order " << order << " at " << i;
            }
        }
}

// The eight-lane road (where the processor has it) and the four-lane one
// give the same bits, complex and real, both ways, at every order whose
// passes the wide kernels take, for any values (signed zeros, denormals,
// huge and non-finite ones among them; a NaN's sign and payload, which the
// compiler's order of an addition's operands decides, are not compared).
TEST (FourierTransform, TheWideAndNarrowRoadsGiveTheSameBits)
{
    const float odd[] = { -0.0f, 1.0e-40f, -3.0e38f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), 0.0f, 1.0e30f, -1.0e-30f };
    // The switch is static and outlives the test. A failing ASSERT returns early, and the
    // destructor still turns the wide lanes back on, so later tests do not run on the narrow road.
    struct Restore { ~Restore() { FourierTransform::allowWideLanes (true); } } restore;
    for (int order = 1; order <= 13; ++order)
        for (bool hostile : { false, true })
        {
            FourierTransform fft (order);
            const int n = fft.getSize();
            const auto signal = randomSignal (n, (unsigned) (300 + order), false);
            std::vector<std::complex<float>> x ((size_t) n);
            // In the hostile round every fifth point, from index 2, is replaced: point 2 takes
            // entries 2 and 5, which are -3.0e38 and zero.
            for (int i = 0; i < n; ++i)
                x[(size_t) i] = hostile && i % 5 == 2 ? std::complex<float> { odd[(size_t) i % 8], odd[(size_t) (i + 3) % 8] }
                                                      : std::complex<float> { (float) signal[(size_t) i].real(), (float) signal[(size_t) i].imag() };
            std::vector<float> real ((size_t) (2 * n));
            for (int i = 0; i < n; ++i)
                real[(size_t) i] = x[(size_t) i].real();

            std::vector<std::vector<float>> results[2];
            for (int road = 0; road < 2; ++road)
            {
                // Road 0 is forced narrow; road 1 may use the wide lanes, and without them the
                // narrow road is compared with itself.
                FourierTransform::allowWideLanes (road == 1);
                std::vector<std::complex<float>> forward ((size_t) n), inverse ((size_t) n);
                fft.perform (x.data(), forward.data(), false);
                fft.perform (x.data(), inverse.data(), true);
                std::vector<float> realForward (real), realInverse (real);
                fft.performRealForward (realForward.data(), true);
                // The inverse starts from the spectrum of its own road, so a difference in the
                // forward pass may show up here as well.
                realInverse.assign (realForward.begin(), realForward.end());
                fft.performRealInverse (realInverse.data());
                // The standard lets an array of std::complex<float> be read as floats, real and
                // imaginary parts alternating.
                const auto* f = reinterpret_cast<const float*> (forward.data());
                const auto* b = reinterpret_cast<const float*> (inverse.data());
                // Result 0 is the complex forward, 1 the complex inverse, 2 the real forward and 3
                // the real inverse, of which only the n samples are kept.
                results[road] = { std::vector<float> (f, f + 2 * n), std::vector<float> (b, b + 2 * n),
                                  realForward, std::vector<float> (realInverse.begin(), realInverse.begin() + n) };
            }
            for (size_t k = 0; k < results[0].size(); ++k)
                for (size_t i = 0; i < results[0][k].size(); ++i)
                    ASSERT_TRUE (kova::test::sameBits (results[0][k][i], results[1][k][i])
                                 || (std::isnan (results[0][k][i]) && std::isnan (results[1][k][i])))
                        << results[0][k][i] << " vs " << results[1][k][i] << ", order " << order << (hostile ? " hostile" : "") << " result " << k << " at " << i;
        }
}

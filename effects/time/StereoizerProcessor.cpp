#include "effects/time/StereoizerProcessor.h"

#include "effects/time/StereoizerUI.h"
#include "effects/time/TimeEffectSetup.h"
#include "dsp/VectorTrig.h"
#include "dsp/WideLanes.h"
#include "services/KovaConstants.h"

#include <cmath>
#include <limits>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

// Eight bins at a time where the processor has the lanes (checked at run
// time), built for that instruction set alone: the same operations in the
// same order as the four-bin loop, without fused multiply-adds, so the bits
// are the same.
#if defined (__SSE2__) && defined (__GNUC__) && defined (__x86_64__)
 #include <immintrin.h>
 #define KOVA_STEREOIZER_WIDE 1
 #define KOVA_STEREOIZER_WIDE_CODE __attribute__ ((target ("avx2")))
#else
 #define KOVA_STEREOIZER_WIDE 0
#endif

namespace
{
// Hann windows on analysis and synthesis overlap-add at a quarter-frame hop
// to 1.5; the synthesis window carries the compensation for unit gain.
constexpr float overlapGain = 1.0f / 1.5f;

#if KOVA_STEREOIZER_WIDE
// Turns the whole groups of eight of the bins 0 .. half - 1 as the loop in
// processFrame does; returns the first bin it left.
KOVA_STEREOIZER_WIDE_CODE int turnBinsWide (const float* spectrum, float* turned, const float* wobble,
                                            const float* fixedSine, const float* fixedCosine, int half,
                                            float lowest, float highest, float binHz, float amount) noexcept
{
    const __m256 low = _mm256_set1_ps (lowest), high = _mm256_set1_ps (highest), step = _mm256_set1_ps (binHz);
    const __m256 wobbleScale = _mm256_set1_ps (amount), one = _mm256_set1_ps (1.0f);
    int i = 0;
    for (; i + 8 <= half; i += 8)
    {
        const __m256 angle = _mm256_mul_ps (_mm256_mul_ps (_mm256_loadu_ps (wobble + i), wobbleScale), _mm256_set1_ps (0.15f));
        const __m256 a2 = _mm256_mul_ps (angle, angle);
        __m256 ws = _mm256_sub_ps (_mm256_set1_ps (1.0f / 120.0f), _mm256_mul_ps (a2, _mm256_set1_ps (1.0f / 5040.0f)));
        ws = _mm256_sub_ps (_mm256_set1_ps (1.0f / 6.0f), _mm256_mul_ps (a2, ws));
        ws = _mm256_mul_ps (angle, _mm256_sub_ps (one, _mm256_mul_ps (a2, ws)));
        __m256 wc = _mm256_sub_ps (_mm256_set1_ps (1.0f / 24.0f), _mm256_mul_ps (a2, _mm256_set1_ps (1.0f / 720.0f)));
        wc = _mm256_sub_ps (_mm256_set1_ps (0.5f), _mm256_mul_ps (a2, wc));
        wc = _mm256_sub_ps (one, _mm256_mul_ps (a2, wc));
        const __m256 fs = _mm256_loadu_ps (fixedSine + i), fc = _mm256_loadu_ps (fixedCosine + i);
        const __m256 c = _mm256_sub_ps (_mm256_mul_ps (fc, wc), _mm256_mul_ps (fs, ws));
        const __m256 sn = _mm256_add_ps (_mm256_mul_ps (fs, wc), _mm256_mul_ps (fc, ws));

        // Split into real and imaginary parts: the shuffle leaves the bins
        // in the order 0 1 4 5 2 3 6 7, the 64-bit permute puts them back.
        const __m256 lo = _mm256_loadu_ps (spectrum + 2 * i), hi = _mm256_loadu_ps (spectrum + 2 * i + 8);
        const __m256d pairedRe = _mm256_castps_pd (_mm256_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0)));
        const __m256d pairedIm = _mm256_castps_pd (_mm256_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1)));
        const __m256 re = _mm256_castpd_ps (_mm256_permute4x64_pd (pairedRe, _MM_SHUFFLE (3, 1, 2, 0)));
        const __m256 im = _mm256_castpd_ps (_mm256_permute4x64_pd (pairedIm, _MM_SHUFFLE (3, 1, 2, 0)));
        const __m256 f = _mm256_mul_ps (_mm256_cvtepi32_ps (_mm256_add_epi32 (_mm256_set1_epi32 (i), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7))), step);
        const __m256 inside = _mm256_and_ps (_mm256_cmp_ps (f, low, _CMP_GE_OS), _mm256_cmp_ps (f, high, _CMP_LE_OS));
        const __m256 turnedRe = _mm256_sub_ps (_mm256_mul_ps (re, c), _mm256_mul_ps (im, sn));
        const __m256 turnedIm = _mm256_add_ps (_mm256_mul_ps (re, sn), _mm256_mul_ps (im, c));
        const __m256 outRe = _mm256_or_ps (_mm256_and_ps (inside, turnedRe), _mm256_andnot_ps (inside, re));
        const __m256 outIm = _mm256_or_ps (_mm256_and_ps (inside, turnedIm), _mm256_andnot_ps (inside, im));
        // Interleaved within each half (bins 0 1 | 4 5 and 2 3 | 6 7), then
        // the halves joined in order.
        const __m256 first = _mm256_unpacklo_ps (outRe, outIm), second = _mm256_unpackhi_ps (outRe, outIm);
        _mm256_storeu_ps (turned + 2 * i, _mm256_permute2f128_ps (first, second, 0x20));
        _mm256_storeu_ps (turned + 2 * i + 8, _mm256_permute2f128_ps (first, second, 0x31));
    }
    return i;
}

// The elementwise steps of a frame, eight at a time; each returns how many
// values it did (whole groups of eight), the rest go the four-lane way.
// out = a x b.
KOVA_STEREOIZER_WIDE_CODE int multiplyWide (float* out, const float* a, const float* b, int count) noexcept
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps (out + i, _mm256_mul_ps (_mm256_loadu_ps (a + i), _mm256_loadu_ps (b + i)));
    return i;
}

// out += a x b.
KOVA_STEREOIZER_WIDE_CODE int addProductWide (float* out, const float* a, const float* b, int count) noexcept
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps (out + i, _mm256_add_ps (_mm256_loadu_ps (out + i),
                                                  _mm256_mul_ps (_mm256_loadu_ps (a + i), _mm256_loadu_ps (b + i))));
    return i;
}

// out += x gain + alternating (-nyquist), addLeftFrame's steps.
KOVA_STEREOIZER_WIDE_CODE int addLeftFrameWide (float* out, const float* x, const float* gain, const float* alternating,
                                                float nyquist, int count) noexcept
{
    const __m256 minusNyquist = _mm256_set1_ps (-nyquist);
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m256 frame = _mm256_add_ps (_mm256_mul_ps (_mm256_loadu_ps (x + i), _mm256_loadu_ps (gain + i)),
                                            _mm256_mul_ps (_mm256_loadu_ps (alternating + i), minusNyquist));
        _mm256_storeu_ps (out + i, _mm256_add_ps (_mm256_loadu_ps (out + i), frame));
    }
    return i;
}
#endif
} // namespace

juce::NormalisableRange<float> StereoizerProcessor::spectrumRange()
{
    return spectrumFrequencyRange;
}

StereoizerProcessor::StereoizerProcessor()
    : leftScope (new LockFreeQueue()), rightScope (new LockFreeQueue())
{
    effectType = type;
    enabledParam.setPlainValue (1.0f);

    mix.setDefaultValue (1.0f, true);
    mix.setValueNormalised (1.0f, false);
    width.setDefaultValue (0.5f, false);
    width.setPlainValue (0.5f);
    for (auto* p : { &minFreq, &maxFreq })
        p->setUnits ("Hz");
    minFreq.setDefaultValue (spectrumFrequencyRange.convertTo0to1 (200.0f), true);
    minFreq.setPlainValue (20.0f);
    maxFreq.setDefaultValue (spectrumFrequencyRange.convertTo0to1 (8000.0f), true);
    maxFreq.setPlainValue (20000.0f);

    for (auto* p : { &mix, &width, &minFreq, &maxFreq })
        addParam (p);
    minFreq.addListener (&lowerEdgeListener);
    maxFreq.addListener (&upperEdgeListener);

    juce::Random random;
    drawPhases (random);

    leftScope->resize (scopeSize);
    rightScope->resize (scopeSize);
    registerParameters();
}

StereoizerProcessor::~StereoizerProcessor()
{
    minFreq.removeListener (&lowerEdgeListener);
    maxFreq.removeListener (&upperEdgeListener);
    shutDown();
}

void StereoizerProcessor::edgeMoved (bool lowerEdge, float value)
{
    // The edge pushed aside does not push back.
    if (coupling)
        return;
    const juce::ScopedValueSetter<bool> guard (coupling, true);
    if (lowerEdge && value > maxFreq.getValue() - 0.1f)
        maxFreq.setValueNormalised (juce::jlimit (0.0f, 1.0f, value + 0.1f), true);
    else if (! lowerEdge && value < minFreq.getValue() + 0.1f)
        minFreq.setValueNormalised (juce::jlimit (0.0f, 1.0f, value - 0.1f), true);
}

void StereoizerProcessor::prepareInternal (double sampleRate, int blockSize)
{
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    const int n = juce::jmax (512, juce::nextPowerOfTwo (juce::jmax (1, blockSize)));
    if (n != fftSize || fft == nullptr)
    {
        fft = std::make_unique<FourierTransform> (juce::roundToInt (std::log2 ((double) n)));
        fftSize = n;
        hop = n / 4;
        window.resize ((size_t) n);
        synthesisWindow.resize ((size_t) n);
        alternatingWindow.resize ((size_t) n);
        windowProduct.resize ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            window[(size_t) i] = 0.5f * (1.0f - std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) n));
            synthesisWindow[(size_t) i] = window[(size_t) i] * overlapGain;
            alternatingWindow[(size_t) i] = (i % 2 == 0 ? 1.0f : -1.0f) * synthesisWindow[(size_t) i];
            windowProduct[(size_t) i] = window[(size_t) i] * synthesisWindow[(size_t) i];
        }
        for (auto* values : { &offsets, &sines, &cosines })
            values->resize ((size_t) (n / 2));
        fixedAmount = std::numeric_limits<float>::quiet_NaN();
        inputHistory.resize ((size_t) n);
        pending.resize ((size_t) hop);
        leftSpectrum.resize ((size_t) (2 * n));
        rightSpectrum.resize ((size_t) (2 * n));
        outputRing.setSize (2, 4 * n);
    }
    std::fill (inputHistory.begin(), inputHistory.end(), 0.0f);
    outputRing.clear();
    outputPos = 0;
    pendingCount = 0;
    // The first frame is made at the hop's last sample and read at once.
    readPos = 4 * fftSize - (hop - 1);
}

void StereoizerProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (enabledParam.getPlainValue() == 0.0f || fft == nullptr)
        return;

    timefx::clearNonFinite (buffer);
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    if (channels == 0)
        return;
    const int ringLength = outputRing.getNumSamples();
    float* ringLeft = outputRing.getWritePointer (0);
    float* ringRight = outputRing.getWritePointer (1);
    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;

    // A hop at a time: the frame is made once its last sample is in, before
    // that sample's output is read, and the samples of a hop before it read
    // ring places the frame does not write.
    for (int i = 0; i < n;)
    {
        const int count = juce::jmin (hop - pendingCount, n - i);
        float* mono = pending.data() + pendingCount;
        if (right != nullptr)
        {
            // A lone channel is its own mono sum, not halved.
            juce::FloatVectorOperations::add (mono, left + i, right + i, count);
            juce::FloatVectorOperations::multiply (mono, 0.5f, count);
        }
        else
        {
            juce::FloatVectorOperations::copy (mono, left + i, count);
        }
        pendingCount += count;
        if (pendingCount == hop)
        {
            processFrame();
            pendingCount = 0;
        }

        for (int done = 0; done < count;)
        {
            const int run = juce::jmin (count - done, ringLength - readPos);
            juce::FloatVectorOperations::copy (left + i + done, ringLeft + readPos, run);
            if (right != nullptr)
                juce::FloatVectorOperations::copy (right + i + done, ringRight + readPos, run);
            juce::FloatVectorOperations::clear (ringLeft + readPos, run);
            juce::FloatVectorOperations::clear (ringRight + readPos, run);
            done += run;
            readPos += run;
            if (readPos == ringLength)
                readPos = 0;
        }
        i += count;
    }
    feedScope (buffer, n);
}

void StereoizerProcessor::drawPhases (juce::Random& random)
{
    for (auto& phase : randomPhases)
        phase = random.nextFloat() * juce::MathConstants<float>::twoPi - juce::MathConstants<float>::pi;
}

void StereoizerProcessor::seedPhases (juce::int64 seed)
{
    juce::Random random (seed);
    drawPhases (random);
    fixedAmount = std::numeric_limits<float>::quiet_NaN();
}

void StereoizerProcessor::turnFixedPhases (float amount, int half)
{
    const int drawn = juce::jmin (half, (int) randomPhases.size());
    for (int i = 0; i < half; ++i)
        offsets[(size_t) i] = (i < drawn ? randomPhases[(size_t) i] : 0.0f) * amount;
    VectorTrig::sinCos (offsets.data(), sines.data(), cosines.data(), half);
    fixedAmount = amount;
}

void StereoizerProcessor::addLeftFrame (float* ring, int from, int to, float nyquist) const
{
    const float* x = inputHistory.data();
    const float* gain = windowProduct.data();
    const float* alternating = alternatingWindow.data();
    int k = from;
   #if KOVA_STEREOIZER_WIDE
    if (WideLanes::available())
        k += addLeftFrameWide (ring, x + from, gain + from, alternating + from, nyquist, to - from);
   #endif
   #if defined (__SSE2__)
    const __m128 minusNyquist = _mm_set1_ps (-nyquist);
    for (; k + 4 <= to; k += 4)
    {
        const __m128 frame = _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (x + k), _mm_loadu_ps (gain + k)),
                                         _mm_mul_ps (_mm_loadu_ps (alternating + k), minusNyquist));
        _mm_storeu_ps (ring + k - from, _mm_add_ps (_mm_loadu_ps (ring + k - from), frame));
    }
   #endif
    for (; k < to; ++k)
        ring[k - from] += x[k] * gain[k] + alternating[k] * -nyquist;
}

void StereoizerProcessor::processFrame()
{
    const int n = fftSize;
    std::copy (inputHistory.begin() + hop, inputHistory.end(), inputHistory.begin());
    std::copy (pending.begin(), pending.end(), inputHistory.end() - hop);

    // The transform reads the first n floats only.
    float* spectrum = leftSpectrum.data();
    int done = 0;
   #if KOVA_STEREOIZER_WIDE
    if (WideLanes::available())
        done = multiplyWide (spectrum, inputHistory.data(), window.data(), n);
   #endif
    juce::FloatVectorOperations::multiply (spectrum + done, inputHistory.data() + done, window.data() + done, n - done);
    fft->performRealForward (spectrum);

    // The left channel keeps every bin but the Nyquist one, which the
    // inverse transform would have put back as (-1)^m X[n/2] / n: its frame
    // is the windowed input less that alternating part, without a transform
    // of its own. At no width the right channel is that same frame.
    const int half = n / 2;
    const float nyquist = spectrum[2 * half] / (float) n;
    const int ringLength = outputRing.getNumSamples();
    float* ringLeft = outputRing.getWritePointer (0);
    float* ringRight = outputRing.getWritePointer (1);
    const int first = juce::jmin (n, ringLength - outputPos);
    const float amount = width.getPlainValue();
    for (float* ring : { ringLeft, ringRight })
    {
        addLeftFrame (ring + outputPos, 0, first, nyquist);
        addLeftFrame (ring, first, n, nyquist);
        if (amount != 0.0f)
            break;
    }
    const float start = wobbleTime;
    wobbleTime += 0.002f;
    const int nextPos = (outputPos + hop) % ringLength;
    if (amount == 0.0f)
    {
        outputPos = nextPos;
        return;
    }

    // Bin i's phase turned by the offset is the bin times e^(j offset); the
    // magnitudes stay. The Nyquist bin is left out. The inverse transform
    // reads the bins up to half the frame only.
    const float lowest = minFreq.getPlainValue(), highest = maxFreq.getPlainValue();
    const float binHz = (float) rate / (float) n;
    float* turned = rightSpectrum.data();

    // Bin i's offset is its fixed part, randomPhases[i] x amount, plus the
    // wobble sin (i x 0.02 + wobbleTime) x amount x 0.15. The fixed part's
    // sine and cosine are kept while the amount stays; the wobble's part is
    // at most 0.15 rad, short series give its sine and cosine, and the two
    // turns are multiplied (the sum of the two angles without its rounding).
    if (! (amount == fixedAmount))
        turnFixedPhases (amount, half);
    float* wobble = offsets.data();
    int i = 0;
   #if defined (__SSE2__)
    for (; i + 4 <= half; i += 4)
        _mm_storeu_ps (wobble + i, _mm_add_ps (_mm_mul_ps (_mm_cvtepi32_ps (_mm_setr_epi32 (i, i + 1, i + 2, i + 3)),
                                                           _mm_set1_ps (0.02f)),
                                               _mm_set1_ps (start)));
   #endif
    for (; i < half; ++i)
        wobble[i] = (float) i * 0.02f + start;
    VectorTrig::sin (wobble, wobble, half);

    const float* fixedSine = sines.data();
    const float* fixedCosine = cosines.data();
    i = 0;
   #if KOVA_STEREOIZER_WIDE
    if (WideLanes::available())
        i = turnBinsWide (spectrum, turned, wobble, fixedSine, fixedCosine, half, lowest, highest, binHz, amount);
   #endif
   #if defined (__SSE2__)
    const __m128 low = _mm_set1_ps (lowest), high = _mm_set1_ps (highest), step = _mm_set1_ps (binHz);
    const __m128 wobbleScale = _mm_set1_ps (amount), one = _mm_set1_ps (1.0f);
    for (; i + 4 <= half; i += 4)
    {
        const __m128 angle = _mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (wobble + i), wobbleScale), _mm_set1_ps (0.15f));
        const __m128 a2 = _mm_mul_ps (angle, angle);
        __m128 ws = _mm_sub_ps (_mm_set1_ps (1.0f / 120.0f), _mm_mul_ps (a2, _mm_set1_ps (1.0f / 5040.0f)));
        ws = _mm_sub_ps (_mm_set1_ps (1.0f / 6.0f), _mm_mul_ps (a2, ws));
        ws = _mm_mul_ps (angle, _mm_sub_ps (one, _mm_mul_ps (a2, ws)));
        __m128 wc = _mm_sub_ps (_mm_set1_ps (1.0f / 24.0f), _mm_mul_ps (a2, _mm_set1_ps (1.0f / 720.0f)));
        wc = _mm_sub_ps (_mm_set1_ps (0.5f), _mm_mul_ps (a2, wc));
        wc = _mm_sub_ps (one, _mm_mul_ps (a2, wc));
        const __m128 fs = _mm_loadu_ps (fixedSine + i), fc = _mm_loadu_ps (fixedCosine + i);
        const __m128 c = _mm_sub_ps (_mm_mul_ps (fc, wc), _mm_mul_ps (fs, ws));
        const __m128 sn = _mm_add_ps (_mm_mul_ps (fs, wc), _mm_mul_ps (fc, ws));

        const __m128 lo = _mm_loadu_ps (spectrum + 2 * i), hi = _mm_loadu_ps (spectrum + 2 * i + 4);
        const __m128 re = _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1));
        const __m128 f = _mm_mul_ps (_mm_cvtepi32_ps (_mm_setr_epi32 (i, i + 1, i + 2, i + 3)), step);
        const __m128 inside = _mm_and_ps (_mm_cmpge_ps (f, low), _mm_cmple_ps (f, high));
        const __m128 turnedRe = _mm_sub_ps (_mm_mul_ps (re, c), _mm_mul_ps (im, sn));
        const __m128 turnedIm = _mm_add_ps (_mm_mul_ps (re, sn), _mm_mul_ps (im, c));
        const __m128 outRe = _mm_or_ps (_mm_and_ps (inside, turnedRe), _mm_andnot_ps (inside, re));
        const __m128 outIm = _mm_or_ps (_mm_and_ps (inside, turnedIm), _mm_andnot_ps (inside, im));
        _mm_storeu_ps (turned + 2 * i, _mm_unpacklo_ps (outRe, outIm));
        _mm_storeu_ps (turned + 2 * i + 4, _mm_unpackhi_ps (outRe, outIm));
    }
   #endif
    for (; i < half; ++i)
    {
        float re = spectrum[2 * i], im = spectrum[2 * i + 1];
        const float f = (float) i * binHz;
        if (f >= lowest && f <= highest)
        {
            const float angle = wobble[i] * amount * 0.15f, a2 = angle * angle;
            const float ws = angle * (1.0f - a2 * (1.0f / 6.0f - a2 * (1.0f / 120.0f - a2 * (1.0f / 5040.0f))));
            const float wc = 1.0f - a2 * (0.5f - a2 * (1.0f / 24.0f - a2 * (1.0f / 720.0f)));
            const float c = fixedCosine[i] * wc - fixedSine[i] * ws;
            const float sn = fixedSine[i] * wc + fixedCosine[i] * ws;
            const float turnedRe = re * c - im * sn;
            im = re * sn + im * c;
            re = turnedRe;
        }
        turned[2 * i] = re;
        turned[2 * i + 1] = im;
    }
    turned[2 * half] = turned[2 * half + 1] = 0.0f;
    fft->performRealInverse (turned);
    const float* w = synthesisWindow.data();
    int head = 0, tail = 0;
   #if KOVA_STEREOIZER_WIDE
    if (WideLanes::available())
    {
        head = addProductWide (ringRight + outputPos, turned, w, first);
        tail = addProductWide (ringRight, turned + first, w + first, n - first);
    }
   #endif
    juce::FloatVectorOperations::addWithMultiply (ringRight + outputPos + head, turned + head, w + head, first - head);
    juce::FloatVectorOperations::addWithMultiply (ringRight + tail, turned + first + tail, w + first + tail, n - first - tail);
    outputPos = nextPos;
}

void StereoizerProcessor::feedScope (const juce::AudioBuffer<float>& buffer, int n)
{
    // Gathered a few dozen at a time: a queue write per sample costs more
    // than the samples.
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (juce::jmin (1, buffer.getNumChannels() - 1));
    std::array<float, 64> lefts, rights;
    int gathered = 0;
    for (int i = (scopeDecimation - scopePhase) % scopeDecimation; i < n; i += scopeDecimation)
    {
        lefts[(size_t) gathered] = left[i];
        rights[(size_t) gathered] = right[i];
        if (++gathered == (int) lefts.size())
        {
            leftScope->write (lefts.data(), gathered);
            rightScope->write (rights.data(), gathered);
            gathered = 0;
        }
    }
    leftScope->write (lefts.data(), gathered);
    rightScope->write (rights.data(), gathered);
    scopePhase = (scopePhase + n) % scopeDecimation;
}

juce::Component* StereoizerProcessor::createInternalEditor()
{
    return new StereoizerUI (*this);
}

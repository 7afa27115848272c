#include "effects/time/Vocoder.h"

#include "effects/time/VocoderUI.h"
#include "services/MySharedData.h"
#include "ui/AP_Editor.h"
#include "ui/StyleSheet.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
constexpr float vocoderTwoPi = juce::MathConstants<float>::twoPi;
constexpr float silentBin = 1.0e-5f;
// Hann squared at four-fold overlap adds up to 1.5.
constexpr float vocoderOverlapGain = 0.6666667f;

float vocoderWrapPhase (float phase)
{
    return phase - vocoderTwoPi * std::floor (phase / vocoderTwoPi + 0.5f);
}

// count samples of a ring from position on (wrapping at the ring's length)
// into destination, or from source into the ring.
void readVocoderRing (const float* ring, int ringSize, int position, float* destination, int count)
{
    const int first = juce::jmin (count, ringSize - position);
    std::copy (ring + position, ring + position + first, destination);
    std::copy (ring, ring + (count - first), destination + first);
}

// Non-finite samples go in as 0: one would stick in the phase tracking for good.
void writeFiniteToRing (const float* source, float* ring, int ringSize, int position, int count)
{
    for (int done = 0; done < count;)
    {
        const int run = juce::jmin (count - done, ringSize - position);
        float* out = ring + position;
        const float* in = source + done;
        int i = 0;
       #if defined (__SSE2__)
        for (; i + 4 <= run; i += 4)
        {
            const __m128 x = _mm_loadu_ps (in + i);
            // x - x is 0 for every finite x and NaN otherwise.
            const __m128 finite = _mm_cmpeq_ps (_mm_sub_ps (x, x), _mm_setzero_ps());
            _mm_storeu_ps (out + i, _mm_and_ps (finite, x));
        }
       #endif
        for (; i < run; ++i)
            out[i] = std::isfinite (in[i]) ? in[i] : 0.0f;
        done += run;
        position = 0;
    }
}

// The smallest double s with (float) sqrt (s) >= limit: as both the root
// and the rounding only ever grow, s < it exactly when the rounded root of s
// is below the limit. Found by halving on the bit patterns of positive
// doubles, which sort as the values do.
double smallestSquareRoundingTo (float limit)
{
    std::uint64_t low = 0, high = 0x7ff0000000000000ull; // 0 .. +inf
    while (low < high)
    {
        const std::uint64_t middle = low + (high - low) / 2;
        double s;
        std::memcpy (&s, &middle, sizeof (s));
        if ((float) std::sqrt (s) >= limit)
            high = middle;
        else
            low = middle + 1;
    }
    double s;
    std::memcpy (&s, &low, sizeof (s));
    return s;
}

void shiftLeft (std::vector<float>& values, int amount)
{
    std::copy (values.begin() + amount, values.end(), values.begin());
    std::fill (values.end() - amount, values.end(), 0.0f);
}
} // namespace

void Vocoder::Channel::resize (int n)
{
    for (auto* values : { &frame, &outputFrame, &magnitude, &phase, &lastPhase, &trueFrequency,
                          &synthMagnitude, &synthFrequency, &sumPhase, &accumulator })
        values->assign ((size_t) n, 0.0f);
    // The inverse transform runs in place in the output frame: 2 N floats.
    outputFrame.assign ((size_t) (2 * n), 0.0f);
    for (auto* values : { &spectrum, &outputSpectrum, &loudSpectrum })
        values->assign ((size_t) n, {});
    phasesPending = false;
}

Vocoder::Vocoder()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
{
    analyser.loadsDefaultPreset = false;
    inputRing.clear();
    outputRing.clear();
    for (auto& channel : channels)
        channel.resize (frameSize);
    window.assign ((size_t) frameSize, 0.0f);
    effectType = effectTypeNumber;

    for (auto* p : { &pitchShift, &pitchShift2 })
    {
        p->setUnits ("semis");
        p->setPlainValue (0.0f);
        p->setDefaultValue (0.5f, true);
    }
    for (auto* p : { &mix, &pitchShift, &pitchShift2 })
    {
        addParam (p);
        p->addListener (this);
    }
    registerParameters();
}

Vocoder::~Vocoder()
{
    shutDown();
    for (auto* p : { &mix, &pitchShift, &pitchShift2 })
        p->removeListener (this);
}

juce::AudioProcessorEditor* Vocoder::createEditor()
{
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        sheet->setSeedColour (juce::Colour (0xff7fffd4).interpolatedWith (juce::Colour (0xffdaa520), 0.8f).withBrightness (0.1f));
    return new AP_Editor (createInternalEditor(), this);
}

juce::Component* Vocoder::createInternalEditor()
{
    return new VocoderUI (this);
}

void Vocoder::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    analyser.setPlayHead (head);
}

void Vocoder::parameterValueChanged (int, float)
{
    if (sharedData->deviceSetup.sampleRate != 0.0)
        sendChangeMessage();
}

int Vocoder::frameSizeFor (double sampleRate)
{
    const double rate = std::isfinite (sampleRate) && sampleRate > 0.0 ? juce::jlimit (lowestRate, highestRate, sampleRate)
                                                                       : 44100.0;
    return juce::nextPowerOfTwo ((int) std::ceil (rate / widestBinHz));
}

void Vocoder::prepareInternal (double sampleRate, int blockSize)
{
    blockSize = juce::jmax (1, blockSize);
    analyser.prepareToPlay (sampleRate, blockSize);
    analyser.setFftSize (frameSizeFor (sampleRate));
    frameSize = analyser.getFftSize();
    hop = frameSize / 4;

    window.assign ((size_t) frameSize, 0.0f);
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = 0.5f * (1.0f - std::cos (vocoderTwoPi * (float) i / (float) frameSize));

    inputRing.setSize (2, ringLength);
    outputRing.setSize (2, ringLength);
    inputRing.clear();
    outputRing.clear();
    for (auto& channel : channels)
        channel.resize (frameSize);

    // Blocks that are not a multiple of the hop leave up to hop - gcd samples
    // of a block without finished output: that much silence up front keeps
    // every later block continuous, and is part of the latency.
    const int padding = blockSize % hop == 0 ? 0 : hop - std::gcd (blockSize, hop);
    inputWritePosition = inputReadPosition = pendingInput = 0;
    outputReadPosition = 0;
    outputWritePosition = availableOutput = padding;
    setLatencySamples (frameSize - hop + padding);
}

void Vocoder::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    const int numChannels = juce::jmin (2, buffer.getNumChannels());
    if (n == 0 || numChannels == 0)
        return;

    const bool silent = buffer.hasBeenCleared();
    // A block longer than a quarter of the rings goes through in pieces, so
    // that neither ring is ever overrun.
    constexpr int longestChunk = ringLength / 4;
    for (int start = 0; start < n; start += longestChunk)
    {
        const int length = juce::jmin (longestChunk, n - start);
        for (int c = 0; c < numChannels; ++c)
        {
            float* ring = inputRing.getWritePointer (c);
            if (silent)
            {
                const int first = juce::jmin (length, ringLength - inputWritePosition);
                std::fill (ring + inputWritePosition, ring + inputWritePosition + first, 0.0f);
                std::fill (ring, ring + (length - first), 0.0f);
            }
            else
            {
                writeFiniteToRing (buffer.getReadPointer (c, start), ring, ringLength, inputWritePosition, length);
            }
        }
        inputWritePosition = (inputWritePosition + length) % ringLength;
        pendingInput += length;

        while (pendingInput >= hop)
        {
            for (int c = 0; c < numChannels; ++c)
                processHop (channels[c], c, std::pow (2.0f, pitchShift.getPlainValue() / 12.0f));
            inputReadPosition = (inputReadPosition + hop) % ringLength;
            pendingInput -= hop;
            outputWritePosition = (outputWritePosition + hop) % ringLength;
            availableOutput += hop;
        }

        const int ready = juce::jmin (availableOutput, length);
        for (int c = 0; c < numChannels; ++c)
        {
            float* destination = buffer.getWritePointer (c, start);
            readVocoderRing (outputRing.getReadPointer (c), ringLength, outputReadPosition, destination, ready);
            std::fill (destination + ready, destination + length, 0.0f);
        }
        outputReadPosition = (outputReadPosition + ready) % ringLength;
        availableOutput -= ready;
    }

    for (int c = numChannels; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, n);
}

void Vocoder::processHop (Channel& channel, int ringChannel, float ratio)
{
    const float* input = inputRing.getReadPointer (ringChannel);
    shiftLeft (channel.frame, hop);
    readVocoderRing (input, ringLength, inputReadPosition, channel.frame.data() + frameSize - hop, hop);

    analyser.computeWindowedSpectrum (channel.frame.data(), reinterpret_cast<float*> (channel.spectrum.data()));
    if (shiftSpectrum (channel, ratio))
    {
        // Every bin passed as it was: the inverse transform would give the
        // windowed frame back, to its rounding (far below -120 dB).
        juce::FloatVectorOperations::multiply (channel.outputFrame.data(), channel.frame.data(), window.data(), frameSize);
    }
    else
    {
        const auto* bins = reinterpret_cast<const float*> (channel.outputSpectrum.data());
        std::copy (bins, bins + frameSize + 2, channel.outputFrame.begin());
        analyser.computeInverseInPlace (channel.outputFrame.data());
    }

    float* sum = channel.accumulator.data();
    const float* frameOut = channel.outputFrame.data();
    int i = 0;
   #if defined (__SSE2__)
    // Four at a time, the same products in the same order.
    const __m128 gain = _mm_set1_ps (vocoderOverlapGain);
    for (; i + 4 <= frameSize; i += 4)
        _mm_storeu_ps (sum + i, _mm_add_ps (_mm_loadu_ps (sum + i),
                                            _mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (frameOut + i), _mm_loadu_ps (window.data() + i)), gain)));
   #endif
    for (; i < frameSize; ++i)
        sum[i] += frameOut[i] * window[(size_t) i] * vocoderOverlapGain;

    float* output = outputRing.getWritePointer (ringChannel);
    const int first = juce::jmin (hop, ringLength - outputWritePosition);
    std::copy (sum, sum + first, output + outputWritePosition);
    std::copy (sum + first, sum + hop, output);
    shiftLeft (channel.accumulator, hop);
}

bool Vocoder::shiftSpectrum (Channel& ch, float ratio) const
{
    const int n = frameSize;
    const int half = n / 2;
    const bool unshifted = std::abs (ratio - 1.0f) < 0.001f;
    const float expectedStep = vocoderTwoPi * (float) hop / (float) n;
    const float binsPerRadian = (float) n / ((float) hop * vocoderTwoPi);

    if (unshifted)
        return passSpectrum (ch);
    if (ch.phasesPending)
    {
        // The phases the unshifted frames would have left.
        for (int k = 0; k <= half; ++k)
        {
            const auto bin = (size_t) k;
            ch.lastPhase[bin] = std::arg (ch.outputSpectrum[bin]);
            if (ch.loudSpectrum[bin] != std::complex<float>())
                ch.sumPhase[bin] = std::arg (ch.loudSpectrum[bin]);
        }
        ch.phasesPending = false;
    }

    std::fill (ch.synthMagnitude.begin(), ch.synthMagnitude.end(), 0.0f);
    std::fill (ch.synthFrequency.begin(), ch.synthFrequency.end(), 0.0f);
    // The inverse transform reads the bins up to half the frame only.
    std::fill (ch.outputSpectrum.begin(), ch.outputSpectrum.begin() + half + 1, std::complex<float>());

    // Every bin of the real transform, the one at half the frame included:
    // without it no frame could come back unchanged.
    for (int k = 0; k <= half; ++k)
    {
        const auto bin = (size_t) k;
        const float m = std::abs (ch.spectrum[bin]);
        if (m < silentBin)
        {
            ch.magnitude[bin] = 0.0f;
            ch.phase[bin] = 0.0f;
            ch.trueFrequency[bin] = (float) k;
            ch.lastPhase[bin] = 0.0f;
            continue;
        }

        const float p = std::arg (ch.spectrum[bin]);
        const float deviation = vocoderWrapPhase (p - ch.lastPhase[bin] - expectedStep * (float) k);
        ch.trueFrequency[bin] = (float) k + deviation * binsPerRadian;
        ch.magnitude[bin] = m;
        ch.phase[bin] = p;
        ch.lastPhase[bin] = p;

        const int j = (int) std::floor ((float) k * ratio + 0.5f);
        if (j >= 0 && j < n)
        {
            const auto target = (size_t) j;
            ch.synthMagnitude[target] += m;
            if (ch.synthMagnitude[target] < silentBin)
                ch.sumPhase[target] = 0.0f;
            ch.synthFrequency[target] = ch.trueFrequency[bin] * ratio;
        }
    }

    // Bins that land at or above half the frame are dropped here.
    for (int i = 0; i < half; ++i)
    {
        const auto bin = (size_t) i;
        const float m = ch.synthMagnitude[bin];
        if (m == 0.0f)
            continue;
        ch.sumPhase[bin] = vocoderWrapPhase (ch.sumPhase[bin] + expectedStep * ch.synthFrequency[bin]);
        ch.outputSpectrum[bin] = std::polar (m, ch.sumPhase[bin]);
    }
    return false;
}

bool Vocoder::passSpectrum (Channel& ch) const
{
    // A bin's magnitude and phase put back together are the bin itself (to
    // the last place), so an unshifted frame skips both; silent bins are
    // dropped as the shift drops them.
    const int half = frameSize / 2;
    if (! ch.phasesPending)
    {
        std::fill (ch.loudSpectrum.begin(), ch.loudSpectrum.begin() + half + 1, std::complex<float>());
        ch.phasesPending = true;
    }
    const auto* in = reinterpret_cast<const float*> (ch.spectrum.data());
    auto* out = reinterpret_cast<float*> (ch.outputSpectrum.data());
    auto* loud = reinterpret_cast<float*> (ch.loudSpectrum.data());
    int silent = 0, k = 0;
   #if defined (__SSE2__)
    // Two bins per register: the squared magnitude in double as std::abs
    // works it out, compared with the smallest square whose rounded root
    // reaches the threshold (the same test as below, without the root).
    static const double silentSquare = smallestSquareRoundingTo (silentBin);
    const __m128d threshold = _mm_set1_pd (silentSquare);
    for (; k + 2 <= half + 1; k += 2)
    {
        const __m128 z = _mm_loadu_ps (in + 2 * k);
        const __m128d a = _mm_cvtps_pd (z), b = _mm_cvtps_pd (_mm_movehl_ps (z, z));
        const __m128d aa = _mm_mul_pd (a, a), bb = _mm_mul_pd (b, b);
        const __m128d sum = _mm_add_pd (_mm_unpacklo_pd (aa, bb), _mm_unpackhi_pd (aa, bb));
        const __m128d quietPair = _mm_cmplt_pd (sum, threshold);
        // The two lanes' answers as floats 0 and 1 of a float mask.
        const __m128 quiet = _mm_castsi128_ps (_mm_shuffle_epi32 (_mm_castpd_si128 (quietPair), _MM_SHUFFLE (3, 3, 2, 0)));
        const int quietMask = _mm_movemask_ps (quiet);
        silent += (quietMask & 1) + ((quietMask >> 1) & 1);
        const __m128 quietBins = _mm_unpacklo_ps (quiet, quiet);
        const __m128 passed = _mm_andnot_ps (quietBins, z);
        _mm_storeu_ps (out + 2 * k, passed);
        _mm_storeu_ps (loud + 2 * k, _mm_or_ps (passed, _mm_and_ps (quietBins, _mm_loadu_ps (loud + 2 * k))));
    }
   #endif
    for (; k <= half; ++k)
    {
        const auto bin = (size_t) k;
        const auto z = ch.spectrum[bin];
        // |z| as std::abs works it out (in double, then rounded).
        const auto m = (float) std::sqrt ((double) z.real() * z.real() + (double) z.imag() * z.imag());
        const bool sounds = ! (m < silentBin);
        ch.outputSpectrum[bin] = sounds ? z : std::complex<float>();
        if (sounds)
            ch.loudSpectrum[bin] = z;
        else
            ++silent;
    }
    return silent == 0;
}

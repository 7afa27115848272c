#include "effects/time/StereoizerProcessor.h"

#include "effects/time/StereoizerUI.h"
#include "effects/time/TimeEffectSetup.h"
#include "services/KovaConstants.h"

#include <cmath>

namespace
{
// Hann windows on analysis and synthesis overlap-add at a quarter-frame hop
// to 1.5; the synthesis window carries the compensation for unit gain.
constexpr float overlapGain = 1.0f / 1.5f;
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
        for (int i = 0; i < n; ++i)
            window[(size_t) i] = 0.5f * (1.0f - std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) n));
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

    for (int i = 0; i < n; ++i)
    {
        // A lone channel is its own mono sum, not halved.
        pending[(size_t) pendingCount++] = right != nullptr ? (left[i] + right[i]) * 0.5f : left[i];
        if (pendingCount == hop)
        {
            processFrame();
            pendingCount = 0;
        }
        left[i] = ringLeft[readPos];
        if (right != nullptr)
            right[i] = ringRight[readPos];
        ringLeft[readPos] = ringRight[readPos] = 0.0f;
        if (++readPos == ringLength)
            readPos = 0;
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
}

void StereoizerProcessor::processFrame()
{
    const int n = fftSize;
    std::copy (inputHistory.begin() + hop, inputHistory.end(), inputHistory.begin());
    std::copy (pending.begin(), pending.end(), inputHistory.end() - hop);

    float* spectrum = leftSpectrum.data();
    juce::FloatVectorOperations::multiply (spectrum, inputHistory.data(), window.data(), n);
    std::fill (leftSpectrum.begin() + n, leftSpectrum.end(), 0.0f);
    fft->performRealForward (spectrum);

    // Bin i's phase turned by the offset is the bin times e^(j offset); the
    // magnitudes stay. The Nyquist bin is left out of both channels. The
    // inverse transforms read the bins up to half the frame only.
    const float amount = width.getPlainValue();
    const float lowest = minFreq.getPlainValue(), highest = maxFreq.getPlainValue();
    const float binHz = (float) rate / (float) n;
    const int half = n / 2;
    float* turned = rightSpectrum.data();
    for (int i = 0; i < half; ++i)
    {
        float re = spectrum[2 * i], im = spectrum[2 * i + 1];
        const float f = (float) i * binHz;
        if (f >= lowest && f <= highest)
        {
            const float offset = (i < (int) randomPhases.size() ? randomPhases[(size_t) i] : 0.0f) * amount
                               + std::sin ((float) i * 0.02f + wobbleTime) * amount * 0.15f;
            const float c = std::cos (offset), s = std::sin (offset);
            const float turnedRe = re * c - im * s;
            im = re * s + im * c;
            re = turnedRe;
        }
        turned[2 * i] = re;
        turned[2 * i + 1] = im;
    }
    for (auto* s : { spectrum, turned })
        s[2 * half] = s[2 * half + 1] = 0.0f;
    wobbleTime += 0.002f;

    fft->performRealInverse (spectrum);
    fft->performRealInverse (turned);

    const int ringLength = outputRing.getNumSamples();
    float* ringLeft = outputRing.getWritePointer (0);
    float* ringRight = outputRing.getWritePointer (1);
    for (int k = 0, at = outputPos; k < n; ++k)
    {
        const float w = window[(size_t) k] * overlapGain;
        ringLeft[at] += spectrum[k] * w;
        ringRight[at] += turned[k] * w;
        if (++at == ringLength)
            at = 0;
    }
    outputPos = (outputPos + hop) % ringLength;
}

void StereoizerProcessor::feedScope (const juce::AudioBuffer<float>& buffer, int n)
{
    const int last = buffer.getNumChannels() - 1;
    for (int i = (scopeDecimation - scopePhase) % scopeDecimation; i < n; i += scopeDecimation)
    {
        const float l = buffer.getSample (0, i), r = buffer.getSample (juce::jmin (1, last), i);
        leftScope->write (&l, 1);
        rightScope->write (&r, 1);
    }
    scopePhase = (scopePhase + n) % scopeDecimation;
}

juce::Component* StereoizerProcessor::createInternalEditor()
{
    return new StereoizerUI (*this);
}

#include "effects/dynamics/GraphicEQProcessor.h"

#include "dsp/GainFromDecibels.h"
#include "effects/dynamics/GraphicEQUI.h"
#include "services/KovaConstants.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float defaultQ = 0.70710677f;
} // namespace

float GraphicEQProcessor::edgeFrequency (int band, int count)
{
    return spectrumFrequencyRange.convertFrom0to1 ((float) (band + 1) / (float) juce::jmax (1, count));
}

GraphicEQProcessor::GraphicEQProcessor (int count)
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true)),
      bandCount (juce::jmax (1, count))
{
    effectType = effectTypeNumber;

    mix.setDefaultValue (1.0f, true);
    mix.setValueNormalised (1.0f, false);
    addParam (&mix);

    q.setSkewForCentre (defaultQ);
    q.setDefaultValue (defaultQ, false);
    q.setPlainValue (defaultQ);
    q.addListener (this);
    addParam (&q);

    for (int i = 0; i < bandCount; ++i)
    {
        const int n = (int) edgeFrequency (i, bandCount);
        auto gain = std::make_unique<MidiParam> (juce::String (i) + "Band " + juce::String (n),
                                                 juce::NormalisableRange<float> (-100.0f, 20.0f));
        gain->setName ("Freq " + juce::String (n), true);
        gain->setUnits ("dB");
        gain->setSkewForCentre (0.0f);
        gain->setDefaultValue (0.0f, false);
        gain->setPlainValue (0.0f);
        addParam (gain.get());
        gains.push_back (std::move (gain));
    }

    bands.resize ((size_t) bandCount);
    // Passing everything until the first coefficients come; later only the
    // coefficients change, so processing never re-sizes the filters' state.
    filters.prepare (2, bandCount);
    bandRuns = std::make_unique<bool[]> ((size_t) bandCount);
    bandHeard = std::make_unique<bool[]> ((size_t) bandCount);
    sumTerms.resize ((size_t) bandCount);
    rampGains.resize ((size_t) bandCount * BiquadChainBank::chunkSize);
    pending.low.resize ((size_t) bandCount);
    pending.high.resize ((size_t) bandCount);

    registerParameters();
}

GraphicEQProcessor::~GraphicEQProcessor()
{
    qUpdater.cancelPendingUpdate();
    q.removeListener (this);
    shutDown();
}

juce::Component* GraphicEQProcessor::createInternalEditor()
{
    return new GraphicEQUI (*this);
}

void GraphicEQProcessor::parameterValueChanged (int index, float value)
{
    InternalPlugin::parameterValueChanged (index, value);
    // Any thread may change "Q" (a host automates it on the audio thread):
    // the coefficients are made on the message thread.
    if (index == 1 || index == q.getParameterIndex())
        qUpdater.triggerAsyncUpdate();
}

//==============================================================================
void GraphicEQProcessor::updateBandFilters()
{
    const int fs = filterSampleRate;
    if (fs <= 0)
        return;
    const float qValue = juce::jlimit (0.01f, 20.0f, q.getPlainValue());

    Pending made;
    made.low.resize ((size_t) bandCount);
    made.high.resize ((size_t) bandCount);
    for (int b = 0; b + 1 < bandCount; ++b)
    {
        const double f = edgeFrequency (b, bandCount);
        const auto low = juce::dsp::IIR::Coefficients<float>::makeLowPass (fs, f, qValue);
        const auto high = juce::dsp::IIR::Coefficients<float>::makeHighPass (fs, f, qValue);
        std::copy_n (low->coefficients.begin(), 5, made.low[(size_t) b].begin());
        std::copy_n (high->coefficients.begin(), 5, made.high[(size_t) b + 1].begin());
    }
    made.rampLength = (int) std::floor (fs * 0.01);

    const juce::SpinLock::ScopedLockType lock (pendingLock);
    std::swap (pending, made);
    pendingReady.store (true);
}

void GraphicEQProcessor::takePendingFilters()
{
    if (! pendingReady.load())
        return;
    const juce::SpinLock::ScopedTryLockType lock (pendingLock);
    if (! lock.isLocked())
        return; // next block
    pendingReady.store (false);

    for (int b = 0; b < bandCount; ++b)
    {
        auto& band = bands[(size_t) b];
        band.hasLow = b + 1 < bandCount;
        band.hasHigh = b > 0;
        // Existing filters keep their state: only the coefficients change.
        // A band without a low- or high-pass passes that side through.
        filters.setCoefficients (b, band.hasLow ? pending.low[(size_t) b] : BiquadChainBank::passThrough,
                                 band.hasHigh ? pending.high[(size_t) b] : BiquadChainBank::passThrough);
        band.rampLength = pending.rampLength;
        band.current = band.target;
        band.remaining = 0;
    }
}

void GraphicEQProcessor::prepareInternal (double sampleRate, int blockSize)
{
    // The layout stays the host's: a mono host gets a mono equaliser.
    filterSampleRate = (int) sampleRate;
    updateBandFilters();
    takePendingFilters();
    analyser.prepareToPlay (sampleRate, juce::jmax (1, blockSize));
    const int size = juce::jmax (1, blockSize);
    if (bandSum.getNumChannels() != 2 || bandSum.getNumSamples() != size)
        bandSum.setSize (2, size);
    bandSum.clear();
    bandSumClear = true;
}

void GraphicEQProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    if (n == 0 || channels == 0)
        return;

    takePendingFilters();

    // Each band's gain ramp over this block.
    float lowestStart = std::numeric_limits<float>::max(), lowestEnd = lowestStart;
    for (int i = 0; i < bandCount; ++i)
    {
        auto& band = bands[(size_t) i];
        // The power only when the level has moved.
        const float dB = gains[(size_t) i]->getPlainValue();
        if (! (dB == band.lastDecibels))
        {
            band.lastDecibels = dB;
            band.lastGain = gainFromDecibels (dB);
        }
        const float g = band.lastGain;
        if (std::abs (g - band.target) > 1.0e-6f * juce::jmax (1.0f, std::abs (g)))
        {
            band.target = g;
            if (band.rampLength > 0)
            {
                band.remaining = band.rampLength;
                band.increment = (g - band.current) / (float) band.rampLength;
            }
            else
            {
                band.current = g;
                band.remaining = 0;
            }
        }

        band.blockStart = band.current;
        if (n < band.remaining)
        {
            band.remaining -= n;
            band.blockEnd = band.blockStart + (float) n * band.increment;
        }
        else
        {
            band.remaining = 0;
            band.blockEnd = band.target;
        }
        band.current = band.blockEnd;
        lowestStart = juce::jmin (lowestStart, band.blockStart);
        lowestEnd = juce::jmin (lowestEnd, band.blockEnd);
    }

    // Adjacent second-order low- and high-passes do not add back up to the
    // input: alone, the bands' sum lifts the edges by up to 3 dB. The input
    // therefore passes directly at the lowest band gain and each band adds
    // only its gain above that: bands all at one gain give the input at that
    // gain, and bands cut to silence still leave only what the others pass.
    const float directStart = juce::jmax (0.0f, lowestStart), directEnd = juce::jmax (0.0f, lowestEnd);
    const bool direct = directStart != 0.0f || directEnd != 0.0f;
    const bool anyHeard = planBandSums (n, channels, directStart, directEnd, ! direct);
    const bool anyRuns = std::any_of (bandRuns.get(), bandRuns.get() + bandCount, [] (bool runs) { return runs; });

    // Only the direct signal heard at one gain (every band at the same one,
    // as at the defaults): the filters only keep their states current, and
    // the block takes that gain in place, with the bits the sum would give.
    if (direct && directStart == directEnd && ! anyHeard)
    {
        runFilters (buffer, n, channels);
        for (int c = 0; c < channels; ++c)
        {
            // The first channel was copied into the clear sum, later ones added to its zeros.
            float* x = buffer.getWritePointer (c);
            if (directStart != 1.0f)
                juce::FloatVectorOperations::multiply (x, directStart, n);
            if (c > 0)
                juce::FloatVectorOperations::add (x, 0.0f, n);
        }
        analyser.processInternal (buffer, midi);
        return;
    }

    // Blocks are never longer than prepared: no reallocation here.
    if (bandSum.getNumSamples() != n)
        bandSum.setSize (2, n, true, true, true);
    if (! bandSumClear)
    {
        bandSum.clear();
        bandSumClear = true;
    }
    if (direct)
    {
        for (int c = 0; c < channels; ++c)
            bandSum.addFromWithRamp (c, 0, buffer.getReadPointer (c), n, directStart, directEnd);
        bandSumClear = false;
    }
    if (anyRuns)
        bandSumClear = false;

    runFilters (buffer, n, channels);

    for (int c = 0; c < channels; ++c)
        buffer.copyFrom (c, 0, bandSum, c, 0, n);
    if (bandSumClear)
        buffer.clear();

    analyser.processInternal (buffer, midi);
}

void GraphicEQProcessor::runFilters (const juce::AudioBuffer<float>& buffer, int n, int channels)
{
    // The filters run in chunks, all bands at once; each band's output is
    // added in band order, as whole-block adds would have added it.
    for (int start = 0; start < n; start += BiquadChainBank::chunkSize)
    {
        const int count = juce::jmin (BiquadChainBank::chunkSize, n - start);
        const float* inputs[2] = { buffer.getReadPointer (0, start), buffer.getReadPointer (channels - 1, start) };
        filters.process (inputs, channels, count, bandRuns.get(), bandHeard.get());

        for (int c = 0; c < channels; ++c)
        {
            int numTerms = 0;
            for (int i = 0; i < bandCount; ++i)
            {
                auto& add = bands[(size_t) i].add[(size_t) c];
                if (! add.adds)
                    continue;
                auto& term = sumTerms[(size_t) numTerms];
                term = { i, add.gain, nullptr, add.overwrite };
                if (add.ramp)
                {
                    // The gain steps on sample by sample, as one running sum.
                    float* gains = rampGains.data() + (size_t) numTerms * BiquadChainBank::chunkSize;
                    float g = add.gain;
                    for (int k = 0; k < count; ++k)
                    {
                        gains[k] = g;
                        g += add.increment;
                    }
                    add.gain = g;
                    term.ramp = gains;
                }
                ++numTerms;
            }
            filters.mixOutputs (c, bandSum.getWritePointer (c, start), count, sumTerms.data(), numTerms);
        }
    }
    // The filters run on (their state stays current) even when the band adds
    // nothing above the direct signal; bands at silence rest.
    filters.snapToZero (channels, bandRuns.get());
}

bool GraphicEQProcessor::planBandSums (int n, int channels, float directStart, float directEnd, bool sumClear)
{
    // The sum takes the first thing added over it while it is clear, later
    // ones on top; a ramp adds from the first sample on.
    bool anyHeard = false;
    for (int i = 0; i < bandCount; ++i)
    {
        auto& band = bands[(size_t) i];
        const float start = band.blockStart, end = band.blockEnd;
        bandRuns[(size_t) i] = ! (start == 0.0f && end == 0.0f);
        const float addStart = start - directStart, addEnd = end - directEnd;
        for (int c = 0; c < 2; ++c)
        {
            auto& add = band.add[(size_t) c];
            add = {};
            if (c >= channels || ! bandRuns[(size_t) i] || (addStart == 0.0f && addEnd == 0.0f))
                continue;
            add.adds = true;
            add.gain = addStart;
            add.ramp = addStart != addEnd;
            add.increment = add.ramp ? (addEnd - addStart) / (float) n : 0.0f;
            add.overwrite = ! add.ramp && sumClear;
            sumClear = false;
        }
        bandHeard[(size_t) i] = band.add[0].adds || band.add[1].adds;
        anyHeard = anyHeard || bandHeard[(size_t) i];
    }
    return anyHeard;
}

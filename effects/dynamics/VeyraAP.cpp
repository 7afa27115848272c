#include "effects/dynamics/VeyraAP.h"
#include "services/OutsideInt.h"

#include "dsp/GainFromDecibels.h"
#include "dsp/SvfPair.h"
#include "dsp/VectorMath.h"
#include "effects/dynamics/VeyraUI.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "ui/AP_Editor.h"
#include "ui/StyleSheet.h"

#include <cmath>

namespace
{
constexpr float crossoverQ = 0.70710677f;
const juce::Identifier bankBKey ("bankB");
// 20 log10 (2): a level's dB from its base-2 logarithm; and back, log2 (10) / 20.
constexpr float veyraAPDecibelsPerOctave = 6.0205999f;
constexpr float octavesPerDecibel = 0.16609640f;


// 20 log10, -100 for nothing, never below -100.
float decibelsOf (float value)
{
    return value > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (value)) : -100.0f;
}

void offer (LockFreeQueue& queue, float value)
{
    queue.write (&value, 1);
}

void makeSwitch (MidiParam& param, const char* shown, juce::Colour colour, float defaultValue)
{
    param.makeSwitch (MidiParam::toggleSwitch);
    param.setName (shown, false);
    param.setPlainValue (0.0f);
    param.setDefaultValue (defaultValue, true);
    if (auto* object = param.getValueObject())
        object->setColour (colour, true);
}
} // namespace

VeyraAP::VeyraAP()
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true)),
      loCrossover ("Lo Crossover", spectrumFrequencyRange),
      hiCrossover ("Hi Crossover", spectrumFrequencyRange)
{
    effectType = effectTypeNumber;

    mix.setValueNormalised (1.0f, false);
    preGain.setUnits ("dB");
    preGain.setPlainValue (0.0f);
    preGain.setDefaultValue (0.0f, false);
    for (auto [param, value] : { std::pair { &loCrossover, 20.0f }, { &hiCrossover, 20000.0f } })
    {
        param->setUnits ("Hz");
        param->setPlainValue (value);
        param->setDefaultValue (value, false);
    }
    morph.setUnits ("%");
    morph.setPlainValue (0.0f);
    morph.setEnabled (false); // as the "morphEnabled" state reads when never set
    drive.setUnits ("dB");
    drive.setPlainValue (0.0f);
    drive.setDefaultValue (0.0f, false);
    attack.setUnits ("ms");
    attack.setSkewForCentre (10.0f);
    attack.setPlainValue (10.0f);
    attack.setDefaultValue (10.0f, false);
    release.setUnits ("ms");
    release.setRange (0.01f, 5000.0f);
    release.setSkewForCentre (100.0f);
    release.setPlainValue (100.0f);
    release.setDefaultValue (100.0f, false);
    smooth.setUnits ("ms");
    smooth.setSkewForCentre (1.0f);
    smooth.setPlainValue (1.0f);
    postGain.setName ("Post", false);
    postGain.setUnits ("dB");
    postGain.setSkewForCentre (0.0f);
    postGain.setPlainValue (0.0f);
    postGain.setDefaultValue (0.0f, false);
    makeSwitch (autoMakeup, "Auto", juce::Colour (0xff800080), 0.0f);
    makeSwitch (autoRelease, "Auto", juce::Colour (0xff800080), 0.0f);
    makeSwitch (usePeak, "Peak", juce::Colour (0xfff5f5f5), 1.0f);

    for (auto* p : { &enabled, &mix, &preGain, &loCrossover, &hiCrossover, &morph, &drive, &attack, &release, &smooth,
                     &postGain, &autoMakeup, &autoRelease, &usePeak })
        addParam (p);

    for (int bank = 0; bank < 2; ++bank)
        addDefaultPoints (bank);
    for (auto* queue : { &inputLevelQueue, &outputLevelQueue, &gainQueue, &rawInputQueue, &rawOutputQueue, &detectorOutputQueue })
        (*queue)->resize (1000);
    for (auto* windows : { &inputMeterWindow, &outputMeterWindow })
        for (auto& window : *windows)
            window.setLength (1024);

    registerParameters();
}

VeyraAP::~VeyraAP()
{
    shutDown();
}

void VeyraAP::resetToDefaultCurve (int bank)
{
    auto& curve = curveBanks[(size_t) bank];
    {
        const juce::ScopedLock lock (curve.getLock());
        curve.getPoints().clear();
        for (const auto& [x, y] : { std::pair { 0.0f, 0.0f }, { 1.0f, 1.0f } })
        {
            auto* point = curve.getPoints().add (new CurvePoint());
            point->x = x;
            point->y = y;
        }
    }
    addDefaultPoints (bank);
    sendChangeMessage();
}

void VeyraAP::addDefaultPoints (int bank)
{
    auto& curve = curveBanks[(size_t) bank];
    {
        const juce::ScopedLock lock (curve.getLock());
        for (const auto& [x, y] : { std::pair { 0.0f, 0.0f }, { 0.333f, 0.667f }, { 1.0f, 0.95f } })
        {
            auto* point = curve.getPoints().add (new CurvePoint());
            point->x = x;
            point->y = y;
        }
    }
    curve.updatePath (0.0f, 1.0f);
    buildCurveTable (bank);
}

void VeyraAP::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    analyser.setPlayHead (head);
}

juce::AudioProcessorEditor* VeyraAP::createEditor()
{
    if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        sheet->setSeedColour (juce::Colour (0xff808000).withBrightness (0.1f));
    return new AP_Editor (createInternalEditor(), this);
}

juce::Component* VeyraAP::createInternalEditor()
{
    return new VeyraUI (*this);
}

void VeyraAP::selectBankB (bool useB)
{
    bankB.store (useB);
    setStateProperty (bankBKey, useB);
}

//==============================================================================
void VeyraAP::buildCurveTable (int bank)
{
    auto& curve = curveBanks[(size_t) bank];
    const juce::ScopedLock lock (curve.getLock());
    auto& table = gainTables[(size_t) bank];
    for (int i = 0; i < curveTableSize; ++i)
        table[(size_t) i] = -(-60.0f + 60.0f * curve.evaluate ((float) i / (float) (curveTableSize - 1), false));
    tableGeneration[(size_t) bank].fetch_add (1);
}

void VeyraAP::takeNewTables()
{
    for (int bank = 0; bank < 2; ++bank)
    {
        const int generation = tableGeneration[(size_t) bank].load();
        if (generation == audioTableGeneration[(size_t) bank])
            continue;
        const juce::ScopedTryLock lock (curveBanks[(size_t) bank].getLock());
        if (! lock.isLocked())
            continue; // being rebuilt: the next block takes it
        audioTables[(size_t) bank] = gainTables[(size_t) bank];
        audioTableGeneration[(size_t) bank] = tableGeneration[(size_t) bank].load();
    }
}

float VeyraAP::applyBandCurve (float level, float morphAmount) const
{
    return bandCurve (gainTables, level, morphAmount);
}

float VeyraAP::bandCurve (const Tables& tables, float level, float morphAmount)
{
    return bandCurveAt (tables, decibelsOf (level), morphAmount);
}

float VeyraAP::bandCurveAt (const Tables& tables, float levelDb, float morphAmount)
{
    const float inDb = juce::jlimit (-60.0f, 0.0f, levelDb);
    constexpr int n = curveTableSize;
    // Within the table (any finite level) the remainders are plain
    // differences, and as exact.
    const float unwrapped = (float) (n - 1) * (1.0f - inDb / -60.0f) + (float) n;
    const float pos = unwrapped >= (float) n && unwrapped < (float) (2 * n) ? unwrapped - (float) n
                                                                            : std::fmod (unwrapped, (float) n);
    const float whole = std::floor (pos);
    const int below = (int) whole, above = pos > whole ? below + 1 : below;
    const float f = pos >= 0.0f ? pos - whole : std::fmod (pos, 1.0f);
    float out[2];
    for (int k = 0; k < 2; ++k)
    {
        const auto& table = tables[(size_t) k];
        const float a = below >= 0 && below < n ? table[(size_t) below] : 0.0f;
        const float b = above >= 0 && above < n ? table[(size_t) above] : 0.0f;
        out[k] = -(a + f * (b - a));
    }
    return (1.0f - morphAmount) * out[0] + morphAmount * out[1] - inDb;
}

bool VeyraAP::setCrossover (float lo, float hi)
{
    const float low = juce::jlimit (20.0f, 18000.0f, lo);
    const float high = hi < low + 10.0f ? low + 10.0f : juce::jmin (hi, 20000.0f);
    // The same edges give the same coefficients; a NaN never compares equal.
    if (crossoverTuned && low == tunedLow && high == tunedHigh)
        return false;
    crossoverTuned = true;
    tunedLow = low;
    tunedHigh = high;
    setSvfCoefficients (sections[0], low, crossoverQ, 0.0f);
    setSvfCoefficients (sections[3], high, crossoverQ, 0.0f);
    for (int k : { 1, 2 })
    {
        sections[(size_t) k].g = sections[0].g;
        sections[(size_t) k].R = sections[0].R;
        sections[(size_t) (k + 3)].g = sections[3].g;
        sections[(size_t) (k + 3)].R = sections[3].R;
    }
    return true;
}

//==============================================================================
void VeyraAP::prepareInternal (double sampleRate, int blockSize)
{
    rate = sampleRate;
    const int block = juce::jmax (1, blockSize);
    analyser.prepareToPlay (sampleRate, block);
    for (auto* scratch : { &bandBuffer, &inputCopy, &restBuffer })
        if (scratch->getNumChannels() != 2 || scratch->getNumSamples() != block)
            scratch->setSize (2, block);
    for (auto* scratch : { &bandGains[0], &bandGains[1], &envelopeScratch, &curveScratch })
        scratch->assign ((size_t) block, 0.0f);

    const int ramp = (int) std::floor (sampleRate * 0.02);
    for (auto* smoother : { &loCrossoverSmoother, &hiCrossoverSmoother, &preGainSmoother, &driveSmoother, &outputGainSmoother })
    {
        smoother->reset (ramp);
        smoother->setCurrentAndTargetValue (smoother->getTargetValue());
    }
    loCrossoverSmoother.setCurrentAndTargetValue (juce::jlimit (20.0f, 20000.0f, loCrossover.getPlainValue()));
    hiCrossoverSmoother.setCurrentAndTargetValue (juce::jlimit (30.0f, 18000.0f, hiCrossover.getPlainValue()));

    for (auto& section : sections)
    {
        section.sampleRate = sampleRate;
        section.reset();
    }
    crossoverTuned = false; // a new rate: the same edges give other coefficients
    if (sampleRate > 0.0)
        setCrossover (loCrossoverSmoother.getCurrentValue(), hiCrossoverSmoother.getCurrentValue());

    // Sized here, so that processing never grows them.
    const int window = (int) (sampleRate / 10000.0);
    for (auto& detector : detectorWindow)
        if (window > 0)
            detector.setLength (window);
}

void VeyraAP::computeBandGains (int n, int channels)
{
    const int detectorLength = (int) (rate / 10000.0);
    float morphAmount = bankB.load() ? 1.0f : 0.0f;
    if (morph.isEnabled())
        morphAmount = morph.getPlainValueNormalised();

    const double t = 1.0 / rate;
    const float a = (float) std::exp (-1000.0 * t / attack.getPlainValue());
    float r = (float) std::exp (-1000.0 * t / juce::jmax (1.0e-6f, release.getPlainValue()));
    const double s = std::exp (-1000.0 * t / smooth.getPlainValue());
    const bool peakDetection = usePeak.getPlainValue() != 0.0f;
    const bool automaticRelease = autoRelease.getPlainValue() != 0.0f;
    const float historyRate = juce::jlimit (20.0f, 2000.0f, historyRateHz.load());
    const int curvePointPeriod = juce::jmax (1, (int) (rate / historyRate));
    const auto position = sharedData->playHead.getPosition();
    const bool playing = position.hasValue() && position->getIsPlaying();

    for (int c = 0; c < channels; ++c)
    {
        auto& window = detectorWindow[(size_t) c];
        if (detectorLength > 0 && window.getLength() != detectorLength && window.canHoldWithoutAllocating (detectorLength))
            window.setLength (detectorLength);
    }

    // Without auto release the two channels' detectors and envelopes are
    // independent serial chains, run side by side. Auto release carries the
    // release from channel 0's last sample into channel 1, so there they run
    // one after the other.
    const bool sideBySide = channels == 2 && ! automaticRelease;
    if (sideBySide)
    {
        auto& window0 = detectorWindow[0];
        auto& window1 = detectorWindow[1];
        const float* x0 = bandBuffer.getReadPointer (0);
        const float* x1 = bandBuffer.getReadPointer (1);
        float* envelopes0 = envelopeScratch.data();
        float* envelopes1 = bandGains[1].data();
        float env0 = detectorEnvelope[0], env1 = detectorEnvelope[1];
        for (int i = 0; i < n; ++i)
        {
            window0.pushSample (x0[i]);
            window1.pushSample (x1[i]);
            const float level0 = peakDetection ? window0.getPeak() : window0.getRms();
            const float level1 = peakDetection ? window1.getPeak() : window1.getRms();
            env0 = (env0 - level0) * (level0 > env0 ? a : r) + level0;
            env1 = (env1 - level1) * (level1 > env1 ? a : r) + level1;
            envelopes0[i] = env0;
            envelopes1[i] = env1;
        }
        detectorEnvelope[0] = env0;
        detectorEnvelope[1] = env1;
    }

    for (int c = 0; c < channels; ++c)
    {
        auto& window = detectorWindow[(size_t) c];
        auto& gains = bandGains[(size_t) c];
        // Channel 1's envelopes wait in its gain array, which the conversions
        // below read before they write it; channel 0's stay for the meter.
        float* envelopes = c == 1 ? gains.data() : envelopeScratch.data();
        float* curveDb = curveScratch.data();
        const float* x = bandBuffer.getReadPointer (c);
        float& env = detectorEnvelope[(size_t) c];

        // The detector and its envelope are serial; the conversions from
        // level to dB and from dB to gain run over the whole block after.
        for (int i = 0; i < n && ! sideBySide; ++i)
        {
            window.pushSample (x[i]);
            float level = 0.0f;
            if (automaticRelease)
            {
                const float rms = window.getRms(), peak = window.getPeak();
                level = peakDetection ? peak : rms;
                if (rms > 0.0f)
                {
                    const float releaseMs = juce::jlimit (0.005f, 5000.0f, 20.0f * peak / rms);
                    r = (float) std::exp (-1000.0 * t / releaseMs);
                }
            }
            else
            {
                level = peakDetection ? window.getPeak() : window.getRms();
            }
            env = (env - level) * (level > env ? a : r) + level;
            envelopes[i] = env;
        }

        VectorMath::log2 (envelopes, curveDb, n);
        for (int i = 0; i < n; ++i)
        {
            // Nothing (log2 of 0 is -inf) reads as the curve's floor.
            const float levelDb = envelopes[i] > 0.0f ? juce::jmax (-100.0f, veyraAPDecibelsPerOctave * curveDb[i]) : -100.0f;
            curveDb[i] = bandCurveAt (audioTables, levelDb, morphAmount);
            gains[(size_t) i] = curveDb[i] * octavesPerDecibel;
        }
        VectorMath::exp2 (gains.data(), gains.data(), n);

        // The curve's floor is silence.
        for (int i = 0; i < n; ++i)
            gains[(size_t) i] = curveDb[i] > -100.0f ? gains[(size_t) i] : 0.0f;
    }

    // The gain smoothing, both channels side by side (two independent
    // serial chains); the curve point follows channel 0.
    curvePointCounter %= curvePointPeriod;
    float* gains0 = bandGains[0].data();
    float* gains1 = channels > 1 ? bandGains[1].data() : nullptr;
    const float* envelopes0 = envelopeScratch.data();
    double smoothed0 = smoothedGain[0], smoothed1 = smoothedGain[1];
    for (int i = 0; i < n; ++i)
    {
        smoothed0 = (smoothed0 - gains0[i]) * s + gains0[i];
        gains0[i] = (float) smoothed0;
        if (gains1 != nullptr)
        {
            smoothed1 = (smoothed1 - gains1[i]) * s + gains1[i];
            gains1[i] = (float) smoothed1;
        }

        if (++curvePointCounter == curvePointPeriod)
            curvePointCounter = 0;
        if (curvePointCounter == 0 && playing)
        {
            const float v = juce::jlimit (-60.0f, 0.0f, decibelsOf (envelopes0[i] * (float) smoothed0));
            lastCurvePointDb.store (v);
            offer (*detectorOutputQueue, v);
        }
    }
    smoothedGain[0] = smoothed0;
    if (gains1 != nullptr)
        smoothedGain[1] = smoothed1;

    // A damaged level must not hold the gain computer for good.
    for (size_t c = 0; c < (size_t) channels; ++c)
        if (! std::isfinite (detectorEnvelope[c]) || ! std::isfinite (smoothedGain[c]))
        {
            detectorEnvelope[c] = 0.0f;
            smoothedGain[c] = 0.0;
        }
}

void VeyraAP::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (enabled.getValue() == 0.0f)
        return;
    const int n = buffer.getNumSamples();
    // A mono block is processed on its one channel; nothing reads a channel
    // the block does not have.
    const int channels = juce::jmin (2, buffer.getNumChannels());
    if (n == 0 || channels == 0)
        return;

    analyser.processInternal (buffer, midi);
    takeNewTables();

    if (bandBuffer.getNumSamples() != n || bandBuffer.getNumChannels() != channels)
        for (auto* scratch : { &bandBuffer, &inputCopy, &restBuffer })
            scratch->setSize (channels, n, true, true, true); // never longer than prepared
    for (auto* scratch : { &bandGains[0], &bandGains[1], &envelopeScratch, &curveScratch })
        if ((int) scratch->size() < n)
            return; // not prepared for this length

    loCrossoverSmoother.setTargetValue (loCrossover.getPlainValue());
    hiCrossoverSmoother.setTargetValue (hiCrossover.getPlainValue());
    preGainSmoother.setTargetValue (gainFromDecibels (preGain.getPlainValue()));
    preGainSmoother.skip (n);
    buffer.applyGain (0, n, preGainSmoother.getCurrentValue());

    for (int c = 0; c < 2; ++c)
        inputRms[(size_t) c] = buffer.getRMSLevel (juce::jmin (c, channels - 1), 0, n);
    for (int c = 0; c < channels; ++c)
        inputCopy.copyFrom (c, 0, buffer, c, 0, n);

    {
        // Both channels side by side (a mono block runs its one channel
        // twice and keeps the first); the sections' states come back after.
        std::array<SvfPair, 6> pairs;
        for (size_t k = 0; k < pairs.size(); ++k)
            pairs[k].load (sections[k]);
        const float* left = buffer.getReadPointer (0);
        const float* right = buffer.getReadPointer (channels - 1);
        float* middleOut[2] = { bandBuffer.getWritePointer (0), bandBuffer.getWritePointer (channels - 1) };
        float* restOut[2] = { restBuffer.getWritePointer (0), restBuffer.getWritePointer (channels - 1) };
        for (int i = 0; i < n; ++i)
        {
            if (setCrossover (loCrossoverSmoother.getNextValue(), hiCrossoverSmoother.getNextValue()))
                for (size_t k = 0; k < pairs.size(); ++k)
                    pairs[k].retune (sections[k]);
            const auto x = SvfPair::Value::of (left[i], right[i]);
            const auto first = pairs[0].step (x);
            const auto low = pairs[1].step (first.low).low;
            const auto hp3 = pairs[2].step (first.high).high;
            const auto fourth = pairs[3].step (hp3);
            const auto middle = pairs[4].step (fourth.low).low;
            const auto high = pairs[5].step (fourth.high).high;
            const auto rest = low + high;
            // Right before left: for a mono block both point at channel 0.
            middleOut[1][i] = middle.right();
            restOut[1][i] = rest.right();
            middleOut[0][i] = middle.left();
            restOut[0][i] = rest.left();
        }
        // A mono block's second lane was a copy: its states are not kept.
        std::array<SvfSection, 6> before = sections;
        for (size_t k = 0; k < pairs.size(); ++k)
        {
            pairs[k].store (sections[k]);
            if (channels < 2)
            {
                sections[k].s1[1] = before[k].s1[1];
                sections[k].s2[1] = before[k].s2[1];
            }
        }
    }
    for (auto& section : sections)
        section.recoverIfNotFinite();

    driveSmoother.setTargetValue (gainFromDecibels (drive.getPlainValue()));
    driveSmoother.skip (n);
    bandBuffer.applyGain (0, n, driveSmoother.getCurrentValue());

    computeBandGains (n, channels);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::multiply (bandBuffer.getWritePointer (c), bandGains[(size_t) c].data(), n);

    for (int c = 0; c < channels; ++c)
    {
        buffer.copyFrom (c, 0, bandBuffer, c, 0, n);
        if (! bandOnly.load())
            buffer.addFrom (c, 0, restBuffer, c, 0, n);
    }

    const auto position = sharedData->playHead.getPosition();
    if (position.hasValue() && position->getIsPlaying())
    {
        const int window = (int) (rate / 10000.0);
        for (auto* windows : { &inputMeterWindow, &outputMeterWindow })
            if (window > 0 && (*windows)[0].getLength() != window && (*windows)[0].canHoldWithoutAllocating (window))
                (*windows)[0].setLength (window);
        const float historyRate = juce::jlimit (20.0f, 2000.0f, historyRateHz.load());
        const int period = juce::jmax (1, (int) (2.0 * rate / historyRate));
        const bool peaks = usePeak.getPlainValue() != 0.0f;
        const int right = channels - 1;
        historyCounter %= period;
        for (int i = 0; i < n; ++i)
        {
            inputMeterWindow[0].pushSample (0.5f * std::abs (inputCopy.getSample (right, i)) + 0.5f * std::abs (inputCopy.getSample (0, i)));
            outputMeterWindow[0].pushSample (0.5f * std::abs (buffer.getSample (right, i)) + 0.5f * std::abs (buffer.getSample (0, i)));
            if (historyCounter == 0)
            {
                offer (*inputLevelQueue, juce::jlimit (-60.0f, 20.0f, decibelsOf (inputMeterWindow[0].getRms())));
                offer (*outputLevelQueue, juce::jlimit (-60.0f, 20.0f, decibelsOf (outputMeterWindow[0].getRms())));
                offer (*rawInputQueue, peaks ? inputMeterWindow[0].getPeak() : inputMeterWindow[0].getRms());
                offer (*rawOutputQueue, peaks ? outputMeterWindow[0].getPeak() : outputMeterWindow[0].getRms());
                offer (*gainQueue, juce::jlimit (-60.0f, 60.0f, decibelsOf (bandGains[0][(size_t) i])));
            }
            if (++historyCounter == period)
                historyCounter = 0;
        }
    }

    if (autoMakeup.getValue() == 1.0f)
    {
        if (! buffer.hasBeenCleared())
            for (int c = 0; c < channels; ++c)
            {
                double sum = 0.0;
                const float* data = buffer.getReadPointer (c);
                for (int i = 0; i < n; ++i)
                    sum += (double) data[i] * data[i];
                const float outRms = (float) std::sqrt (sum / n);
                if (outRms != 0.0f)
                    outputGainSmoother.setTargetValue (std::sqrt (inputRms[(size_t) c] / outRms));
            }
    }
    else
    {
        outputGainSmoother.setTargetValue (gainFromDecibels (postGain.getPlainValue()));
    }
    outputGainSmoother.skip (n);
    buffer.applyGain (0, n, outputGainSmoother.getCurrentValue());

    limiter.process (buffer);
}

//==============================================================================
void VeyraAP::writeExtraState (juce::ValueTree tree)
{
    tree.setProperty ("midCompBy", midCompBy, nullptr);
    tree.setProperty ("sideCompBy", sideCompBy, nullptr);
    tree.setProperty ("useMidSideMode", useMidSideMode, nullptr);
    tree.setProperty ("bandOnly", bandOnly.load(), nullptr);
    writeCurveBank (0, tree, {});
    writeCurveBank (1, tree, "B");
    limiter.writeState (tree);
}

void VeyraAP::readExtraState (juce::ValueTree tree)
{
    // Stored numbers of any origin: only the three routings exist.
    midCompBy = OutsideInt::held (tree.getProperty ("midCompBy", 0), 0, 0, 2);
    sideCompBy = OutsideInt::held (tree.getProperty ("sideCompBy", 2), 2, 0, 2);
    useMidSideMode = (bool) tree.getProperty ("useMidSideMode", false);
    bandOnly.store ((bool) tree.getProperty ("bandOnly", false));

    if (drive.getCurrentRange().end != 48.0f)
    {
        drive.setUnits ("dB");
        drive.setCurrentAndMaxRange (-48.0f, 48.0f);
        drive.setRange (-48.0f, 48.0f);
        drive.setDefaultValue (0.0f, false);
        drive.setPlainValue (0.0f);
    }
    readCurveBank (0, tree, {});
    readCurveBank (1, tree, "B");
    limiter.readState (tree);
    bankB.store ((bool) getStateProperty (bankBKey, false));
    morph.setEnabled ((bool) getStateProperty ("morphEnabled", false));
}

void VeyraAP::writeCurveBank (int bank, juce::ValueTree& tree, const juce::String& suffix)
{
    auto& curve = curveBanks[(size_t) bank];
    const juce::ScopedLock lock (curve.getLock());
    const auto& points = curve.getPoints();
    tree.setProperty ("numCntlPoints" + suffix, points.size(), nullptr);
    for (int i = 0; i < points.size(); ++i)
    {
        const auto* point = points[i];
        auto child = tree.getOrCreateChildWithName ("cntl" + suffix + juce::String (i), nullptr);
        child.getOrCreateChildWithName ("in_dB", nullptr).setProperty ("value", 60.0f * point->x - 60.0f, nullptr);
        child.getOrCreateChildWithName ("out_dB", nullptr).setProperty ("value", 60.0f * point->y - 60.0f, nullptr);
        child.setProperty ("active", point->active, nullptr);
        child.setProperty ("curve_x", 0.5f, nullptr);
        child.setProperty ("curve_y", point->curve_y, nullptr);
        child.setProperty ("curveType", point->curveType, nullptr);
    }
}

void VeyraAP::readCurveBank (int bank, const juce::ValueTree& tree, const juce::String& suffix)
{
    auto& curve = curveBanks[(size_t) bank];
    {
        const juce::ScopedLock lock (curve.getLock());
        const int count = OutsideInt::held (tree.getProperty ("numCntlPoints" + suffix, -1), -1, -1, maxStoredPoints);
        if (count < 0)
        {
            // No points stored for this bank: the default curve, not an empty one.
            resetToDefaultCurve (bank);
            return;
        }
        curve.getPoints().clear();
        // Read without touching the tree being read; a foreign count is capped.
        for (int i = 0; i < juce::jmin (count, maxStoredPoints); ++i)
        {
            const auto child = tree.getChildWithName ("cntl" + suffix + juce::String (i));
            if (! child.isValid())
                continue;
            // A level that is no number is no point; levels beyond the
            // graph's -60..0 dB and bends beyond 0..1 are drawn at its edge.
            const float inDb = child.getChildWithName ("in_dB").getProperty ("value", -60.0f);
            const float outDb = child.getChildWithName ("out_dB").getProperty ("value", -60.0f);
            const float bend = child.getProperty ("curve_y", 0.5f);
            if (! std::isfinite (inDb) || ! std::isfinite (outDb) || ! std::isfinite (bend))
                continue;
            auto* point = curve.getPoints().add (new CurvePoint());
            point->x = juce::jlimit (0.0f, 1.0f, (inDb + 60.0f) / 60.0f);
            point->y = juce::jlimit (0.0f, 1.0f, (outDb + 60.0f) / 60.0f);
            point->active = child.getProperty ("active", false);
            point->curve_x = 0.5f;
            point->curve_y = juce::jlimit (0.0f, 1.0f, bend);
            point->curveType = child.getProperty ("curveType", 0);
        }
        if (curve.getPoints().isEmpty())
        {
            resetToDefaultCurve (bank);
            return;
        }
    }
    curve.updatePath (0.0f, 1.0f);
    buildCurveTable (bank);
    sendChangeMessage();
}

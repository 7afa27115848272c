#include "effects/time/ReverbProcessor.h"

#include "effects/time/Reverb_Editor.h"
#include "effects/time/TimeEffectSetup.h"
#include "framework/FFTProcessor.h"
#include "framework/WaveGenMod.h"
#include "services/MySharedData.h"

#include <algorithm>
#include <cmath>
#include <limits>

ReverbProcessor::ReverbProcessor()
{
    effectType = type;
    engine.setSampleRate (engineRate);
    engineParameters.roomSize = 0.5f;
    engineParameters.damping = 0.5f;
    engineParameters.wetLevel = 1.0f;
    engineParameters.dryLevel = 0.0f;
    engineParameters.width = 1.0f;
    engineParameters.freezeMode = 0.0f;
    engine.setParameters (engineParameters);
    work.clear();
    preDelayRing.clear();

    filter.loadsDefaultPreset = false;
    filter.alwaysApplyMix = true;

    mix.setSkewForCentre (20.0f);
    mix.setDefaultValue (0.5f, true);
    addParam (&mix);

    preDelay.setUnits ("ms");
    preDelay.setPlainValue (50.0f);
    preDelay.setSkewForCentre (15.0f);
    preDelay.setPlainValue (50.0f);
    preDelay.setDefaultValue (50.0f, false);
    addParam (&preDelay);
    alwaysApplyMix = true;

    for (auto* p : { &size, &damping, &width })
    {
        p->setUnits ("%");
        p->setValueNormalised (0.5f, false);
        p->setDefaultValue (0.5f, true);
        addParam (p);
    }
    freeze.setPlainValue (0.0f);
    freeze.setDefaultValue (0.0f, true);
    addParam (&freeze);

    for (int i = 0; i < 11; ++i)
    {
        auto* target = filter.getExistingParam (i);
        auto front = std::make_unique<MidiParam> ("Filter " + target->getHostName(), *target);
        front->setName (target->getHostName(), false);
        addParam (front.get());
        filterFronts.push_back (std::move (front));
    }
    auto front = [this] (int index) { return filterFronts[(size_t) (index - 6)].get(); };
    front (8)->setName ("Freq", false);
    front (9)->setName ("Q", false);

    // The reverb's own LFO sweeps the filter's frequency; four fronts move to
    // its rate, amount, warp and phase.
    lfo = getModulatorFor (AutoMod::lfoKind, front (filterFreqIndex));
    if (lfo != nullptr)
    {
        lfo->isFixed = true;
        lfo->addLink (front (filterFreqIndex), 0.5f);
        if (auto* wave = getLfo())
        {
            front (11)->linkTo (&wave->getFreqParam(), false, true);
            front (12)->linkTo (&wave->getAmpParam(), false, true);
            front (13)->linkTo (&wave->getSkewParam(), false, true);
            front (14)->linkTo (&wave->getPhaseParam(), false, true);
        }
    }
    front (11)->setName ("LFO F", false);
    front (11)->setDefaultValue (0.0f, true);
    front (11)->setValueNormalised (0.0f, false);
    front (12)->setName ("LFO %", false);
    front (12)->setDefaultValue (0.0f, true);
    front (12)->setValueNormalised (0.0f, false);
    front (13)->setDefaultValue (0.5f, true);
    front (13)->setValueNormalised (0.5f, false);

    addParamGroup (7, 14, "Filter");
    registerParameters();
}

ReverbProcessor::~ReverbProcessor()
{
    shutDown();
}

double ReverbProcessor::getTailLengthSeconds() const
{
    if (freeze.getPlainValue() >= 0.5f)
        return std::numeric_limits<double>::infinity();
    // The engine's comb feedback for a room size, and its longest comb (with
    // the stereo spread) in samples of its fixed tuning.
    const double feedback = 0.7 + 0.28 * juce::jlimit (0.0, 1.0, (double) size.getPlainValue() / 100.0);
    constexpr double longestComb = 1617.0 + 23.0;
    const double passes = 100.0 / (-20.0 * std::log10 (feedback));
    // The engine's delays are scaled to the rate, so its tail lasts as long at any rate.
    return preDelay.getNormalisableRange().end / 1000.0 + passes * longestComb / engineTuningRate;
}

WaveGenMod* ReverbProcessor::getLfo() const
{
    return dynamic_cast<WaveGenMod*> (lfo.get());
}

void ReverbProcessor::setPlayHead (juce::AudioPlayHead* head)
{
    InternalPlugin::setPlayHead (head);
    filter.setPlayHead (head);
}

double ReverbProcessor::engineRateFor (double sampleRate)
{
    return std::isfinite (sampleRate) && sampleRate > 0.0 ? juce::jlimit (lowestEngineRate, highestEngineRate, sampleRate)
                                                          : engineTuningRate;
}

float ReverbProcessor::engineDampingFor (float damping, double rate)
{
    // The engine's damping is a one-pole low-pass in every comb's loop, with
    // its pole at 0.4 x the setting. Its loss per pass at a frequency f grows
    // with p / (1 - p)^2 x (2 pi f / rate)^2: the pole that keeps that loss in
    // hertz at another rate solves p' / (1 - p')^2 = p / (1 - p)^2 x (rate / 44100)^2.
    constexpr double poleScale = 0.4;
    const double p = std::isfinite (damping) ? poleScale * juce::jlimit (0.0, 1.0, (double) damping) : 0.0;
    const double ratio = engineRateFor (rate) / engineTuningRate;
    const double k = p / ((1.0 - p) * (1.0 - p)) * ratio * ratio;
    if (k <= 0.0)
        return 0.0f;
    const double pole = ((2.0 * k + 1.0) - std::sqrt (4.0 * k + 1.0)) / (2.0 * k);
    // Above 1 at rates over 44.1 kHz: the engine takes it as it is.
    return (float) (pole / poleScale);
}

void ReverbProcessor::prepareInternal (double sampleRate, int blockSize)
{
    filter.prepareToPlay (sampleRate, blockSize);
    // The engine's comb and all-pass delays are tuned in samples at 44.1 kHz:
    // left at that tuning they would make every echo, and so the decay, shorter
    // at a higher rate. Re-tuned only when the rate changes, as it empties them;
    // the next block hands it the damping for the new rate.
    if (const double wanted = engineRateFor (sampleRate); wanted != engineRate)
    {
        engineRate = wanted;
        engine.setSampleRate (engineRate);
    }
    const int ringLength = (int) (sampleRate * ringSeconds);
    if (preDelayRing.getNumSamples() != ringLength)
    {
        preDelayRing.setSize (2, ringLength);
        preDelayRing.clear();
        preDelayPosition = 0;
    }
    if (work.getNumSamples() != blockSize)
    {
        work.setSize (2, blockSize);
        work.clear();
    }
}

void ReverbProcessor::updateEngine()
{
    auto percent = [] (const MidiParam& p) { return juce::jlimit (0.0f, 1.0f, p.getPlainValue() / 100.0f); };
    auto wanted = engineParameters;
    wanted.roomSize = percent (size);
    // The damping for the rate is worked out again only when either moved.
    if (const float setting = percent (damping); setting != dampingSetting || engineRate != dampingRate)
    {
        dampingSetting = setting;
        dampingRate = engineRate;
        dampingForRate = engineDampingFor (setting, engineRate);
    }
    wanted.damping = dampingForRate;
    wanted.width = percent (width);
    wanted.freezeMode = juce::jlimit (0.0f, 1.0f, freeze.getPlainValue());
    wanted.wetLevel = 1.0f;
    wanted.dryLevel = 0.0f;
    if (wanted.roomSize == engineParameters.roomSize && wanted.damping == engineParameters.damping
        && wanted.width == engineParameters.width && wanted.freezeMode == engineParameters.freezeMode)
        return;
    engineParameters = wanted;
    engine.setParameters (engineParameters);
}

void ReverbProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    if (n == 0 || buffer.getNumChannels() == 0)
        return;

    // A NaN or an absurd level inside the engine's combs would ring for ever.
    timefx::clearNonFiniteAndLimit (buffer, inputLimit);
    work.setSize (2, n, true, true, true);

    updateEngine();
    // A mono input feeds both sides of the engine, which writes the work buffer.
    engine.processStereo (buffer.getReadPointer (0), buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0),
                          work.getWritePointer (0), work.getWritePointer (1), n);
    // Without MIDI the filter's frame mostly has nothing to do but filter:
    // its short path gives the same samples without the frame's copies.
    if (! (midi.isEmpty() && filter.processSettledBlock (work)))
        filter.processBlock (work, midi);

    const int m = preDelayRing.getNumSamples();
    double rate = sharedData->getSampleRate();
    if (rate <= 0.0)
        rate = getSampleRate();
    const double p = rate / 1000.0 * preDelay.getPlainValue();
    writeRingWithRamp (preDelayRing, preDelayPosition, work, 1.0f, 1.0f);
    int read = (int) std::fmod (std::floor (preDelayPosition - p + m), (double) m);
    if (read < 0)
        read += m;
    // n samples from the read position, in pieces up to the ring's end,
    // added at their share straight from the ring (the ring already holds
    // this block, for a pre-delay shorter than it).
    const int outputs = juce::jmin (2, buffer.getNumChannels());
    for (int done = 0, r = read; done < n; r = 0)
    {
        const int piece = juce::jmin (n - done, m - r);
        if (piece <= 0)
            break;
        for (int c = 0; c < outputs; ++c)
            buffer.addFrom (c, done, preDelayRing, c, r, piece, wetShare);
        done += piece;
    }
    preDelayPosition = (n + preDelayPosition) % m;
}

void ReverbProcessor::writeExtraState (juce::ValueTree tree)
{
    filter.writeStateInto (tree);
}

void ReverbProcessor::readExtraState (juce::ValueTree tree)
{
    filter.loadState (tree);
}

juce::Component* ReverbProcessor::createInternalEditor()
{
    auto* editor = new Reverb_Editor (*this);
    editor->setSize (400, 200);
    return editor;
}

/*
 * Filters a stereo block with a shared filter object whose cutoff, resonance, drive and slope come
 * from four knobs. On the audio path, takeKnobs() hands the knob values to the filter as targets
 * before processInternal() filters the block, alone or together with a second processor's block.
 * Changes of topology or mode rename and re-range the knobs, then leave requests in snapRequested
 * and typeChangePending, which takeKnobs() and applyPendingTypeChange() consume. The display side
 * keeps its own parameters and samples a response curve when displayDirty asks for it.
 */
#include "synth/FlowFilterProcessor.h"

#include <utility>

#include "framework/WaveGenMod.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "services/OutsideInt.h"

#include <cmath>

namespace
{
// Index of the cutoff knob: the constructor adds enabledShare and mix first, so cutoff, resonance,
// drive and slope are parameters 2 to 5. Changing the order of the addParam calls breaks knob()
// lookups by index.
constexpr int firstKnob = 2;

// The per-sample values a parameter computed for this block, when it did.
const float* perSampleValues (const MidiParam& param)
{
    auto* object = param.getValueObject();
    // Null stands for "no per-sample values": outputComputed is checked so that a buffer not
    // filled for this block is not passed on.
    return object != nullptr && object->isAudioRateEnabled() && object->outputComputed ? object->getAudioRateOutput() : nullptr;
}
} // namespace

juce::NormalisableRange<float> FlowFilterProcessor::spectrumRange()
{
    return spectrumFrequencyRange;
}

FlowFilterProcessor::FlowFilterProcessor (bool withAnalyser)
    : InternalPlugin (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Out", juce::AudioChannelSet::stereo(), true)
                                       .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true)),
      analyser (withAnalyser ? std::make_unique<FFTProcessor>() : nullptr)
{
    effectType = effectTypeNumber;

    enabledShare.setPlainValue (1.0f);
    mix.setDefaultValue (1.0f, true);
    addParam (&enabledShare);
    addParam (&mix);

    freq.setUnits ("Hz");
    freq.setPlainValue (8000.1f);
    freq.setDefaultValue (0.5f, true);
    addParam (&freq);
    lfo = getModulatorFor (AutoMod::lfoKind, &freq);

    res.setSkewForCentre (2.0f);
    res.setPlainValue (1.0f);
    res.setDefaultValue (0.707f, false);
    addParam (&res);

    drive.setSkewForCentre (2.0f);
    drive.setPlainValue (1.0f);
    drive.setDefaultValue (1.0f, false);
    addParam (&drive);

    slope.setUnits ("dB");
    slope.setPlainValue (24.0f);
    slope.setDefaultValue (24.0f, false);
    addParam (&slope);

    mode.setPlainValue (0.0f);
    mode.setDefaultValue (0.0f, false);
    addParam (&mode);

    filter.setCutoff (freq.getPlainValue());
    filter.setResonance (res.getPlainValue());

    // With no wave generator behind the modulator, the four LFO parameters are not made and the
    // processor works without them.
    if (auto* wave = getLfo())
    {
        lfo->isFixed = true;
        // Makes a parameter on top of one of the wave's own and registers it by raw pointer. The
        // returned owner has to be stored in a member, or the registered pointer would dangle.
        auto mirror = [this] (const char* name, const char* shown, MidiParam& target)
        {
            auto param = std::make_unique<MidiParam> (name, target);
            param->setName (shown, false);
            addParam (param.get());
            return param;
        };
        lfoFreq = mirror ("LFO Freq", "LFO Freq", wave->getFreqParam());
        lfoAmp = mirror ("LFO Amp", "LFO %", wave->getAmpParam());
        lfoWarp = mirror ("LFO Warp", "LFO Skew", wave->getSkewParam());
        lfoPhase = mirror ("LFO Phase", "LFO Phase", wave->getPhaseParam());
        lfoWarp->setDefaultValue (0.5f, true);
        lfoPhase->setDefaultValue (0.5f, true);

        // The exchange tells whether the modulator was off before, so a change message goes out
        // only when this really switched it on.
        if (! lfo->enabled.exchange (true))
            lfo->sendChangeMessage();
    }
    addModulator (AutoMod::emptyKind);

    if (filter.mode != FilterModes::lowpass)
        setFilterModeAndRefresh (FilterModes::lowpass);
    setTopology (FilterTypes::linearSVF);
    filter.setDrive (1.0f);

    // Covers parameters 2 to 5. Without this, perSampleValues() returns null for them and the
    // filter gets no audio-rate modulation.
    for (int i = firstKnob; i < firstKnob + 4; ++i)
        knob (i)->getValueObject()->setAudioRateEnabled (true);

    registerParameters();

    // Listening starts from the message loop, so the constructor's own parameter changes do not
    // reach this listener. The processor may be gone by then: the weak reference gives null, and
    // the cast of null stays null.
    juce::WeakReference<InternalPlugin> weak (this);
    juce::MessageManager::callAsync ([weak]
    {
        if (auto* processor = dynamic_cast<FlowFilterProcessor*> (weak.get()))
            processor->listenToParameters();
    });
}

FlowFilterProcessor::~FlowFilterProcessor()
{
    shutDown();
    // An update still queued would call handleAsyncUpdate() on a destroyed object.
    cancelPendingUpdate();
    for (int i = 0; i < getNumParams(); ++i)
        if (auto* param = getExistingParam (i))
            param->removeChangeListener (this);
}

void FlowFilterProcessor::listenToParameters()
{
    for (int i = 0; i < getNumParams(); ++i)
        if (auto* param = getExistingParam (i))
            param->addChangeListener (this);
}

WaveGenMod* FlowFilterProcessor::getLfo() const
{
    return dynamic_cast<WaveGenMod*> (lfo.get());
}

MidiParam* FlowFilterProcessor::knob (int index)
{
    return getExistingParam (index);
}

//==============================================================================
void FlowFilterProcessor::reset()
{
    filter.reset();
}

bool FlowFilterProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainIn = layouts.getChannelSet (true, 0);
    const auto mainOut = layouts.getChannelSet (false, 0);
    auto monoOrStereo = [] (const juce::AudioChannelSet& set)
    {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };

    // Input and output must match: mono to mono or stereo to stereo passes, mono to stereo is
    // refused.
    if (mainIn != mainOut || ! monoOrStereo (mainOut))
        return false;

    // The side chain may differ from the main pair: disabled, mono or stereo are accepted, so a
    // mono side chain can sit beside a stereo main bus.
    if (layouts.inputBuses.size() >= 2)
    {
        const auto side = layouts.getChannelSet (true, 1);
        if (! side.isDisabled() && ! monoOrStereo (side) && side != mainIn)
            return false;
    }
    return true;
}

void FlowFilterProcessor::prepareInternal (double rate, int blockSize)
{
    sampleRate = rate;
    // Prepared for two channels even on a mono layout, matching the limit of two in
    // processInternal(). A block size of zero is raised to one.
    filter.prepare ({ rate, (juce::uint32) juce::jmax (1, blockSize), 2 });
    // Both times are counted in samples, 1 ms and 100 ms: at 48000 Hz the attack is 48 and the
    // release 4800.
    limiter.setAttack ((float) (rate / 1000.0));
    limiter.setRelease ((float) (rate * 100.0 / 1000.0));
    if (analyser != nullptr)
        analyser->prepareToPlay (rate, juce::jmax (1, blockSize));
}

// Ends any glide by moving the four smoothers onto their targets, then pushes the parameters and
// records the smoothers' values as the last pushed. The targets must be set beforehand, because
// they are what is jumped to.
void FlowFilterProcessor::snapSmoothers()
{
    for (auto* smoother : { &filter.cutoffSmoother, &filter.resonanceSmoother, &filter.driveSmoother, &filter.orderSmoother })
        smoother->setCurrentAndTargetValue (smoother->getTargetValue());
    filter.pushParameters();
    filter.lastPushed = { filter.cutoffSmoother.getCurrentValue(), filter.resonanceSmoother.getCurrentValue(),
                          filter.driveSmoother.getCurrentValue(), filter.orderSmoother.getCurrentValue() };
}

void FlowFilterProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    if (n == 0 || channels == 0)
        return;

    // Comes before every filtering branch: the targets, a requested snap and the modulation
    // buffers have to be in place whether this frame filters, waits for its twin or is filtered by
    // it.
    takeKnobs (n);

    // The side chain is never filtered.
    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) channels, (size_t) n);
    // The exchange clears the pointer as it is read, so the waiting frame is served once. Here
    // this object is the second twin and "waiting" is the first, still inside its own call further
    // up the stack.
    if (auto* waiting = std::exchange (waitingTwin, nullptr))
    {
        // The twin's frame is set up and waits in its own processInternal:
        // both filter now, at once where they can.
        auto& other = *waitingTwinBlock;
        bool finite[2] {};
        // The joint kernel needs two channels on both sides and equal lengths; the checks run
        // first, so it is not called otherwise. finite[0] answers for the waiting twin and
        // finite[1] for this one.
        const bool together = channels == 2 && other.getNumChannels() >= 2 && other.getNumSamples() == n
                           && CreativeFilter::processTwinBlocks (waiting->filter, other.getWritePointer (0),
                                                                 other.getWritePointer (1), filter,
                                                                 buffer.getWritePointer (0), buffer.getWritePointer (1), n,
                                                                 finite);
        // Two stereo blocks, all of whose samples were filtered here: what
        // the kernel saw finite needs no check at the frames' ends (nothing
        // but the analysers, which only read, touches them before those).
        if (together && other.getNumChannels() == 2)
        {
            waiting->outputKnownFinite = finite[0];
            outputKnownFinite = channels == buffer.getNumChannels() && finite[1];
        }
        // When the joint path was not taken, both blocks are filtered one after the other, so the
        // waiting twin is served either way.
        if (! together)
        {
            juce::dsp::AudioBlock<float> otherBlock (other.getArrayOfWritePointers(),
                                                     (size_t) juce::jmin (2, other.getNumChannels()), (size_t) other.getNumSamples());
            waiting->filter.processBlock (juce::dsp::ProcessContextReplacing<float> (otherBlock));
            filter.processBlock (juce::dsp::ProcessContextReplacing<float> (block));
        }
        // Read by the waiting frame when control returns to it; without it that frame would filter
        // its block a second time.
        waiting->filteredByTwin = true;
    }
    else if (auto* twin = std::exchange (twinToRun, nullptr))
    {
        // This frame is set up: the twin's frame runs inside it and filters
        // both (or declines, and this one filters alone).
        twin->waitingTwin = this;
        twin->waitingTwinBlock = &buffer;
        // Cleared before the call because the twin sets it from inside. Still false afterwards, it
        // means the twin returned without reaching the filtering above.
        filteredByTwin = false;
        twinTookShortPath = twin->processSettledBlock (*twinToRunBlock, twinToRunBounded);
        // A twin that declined has not consumed the pointer. Left set, its next ordinary block
        // would filter this buffer again.
        twin->waitingTwin = nullptr;
        if (! filteredByTwin)
            filter.processBlock (juce::dsp::ProcessContextReplacing<float> (block));
    }
    else
    {
        filter.processBlock (juce::dsp::ProcessContextReplacing<float> (block));
    }

    // Only what the analyser queues is wanted: its own frame would touch the block.
    if (analyser != nullptr)
        analyser->processInternal (buffer, midi);
}

// Replaces processing of a silent block while the filter is at rest. On false nothing has been
// changed and the block needs normal processing; on true the knobs were taken and the filter was
// told to skip n samples.
bool FlowFilterProcessor::passSilenceAtRest (int n)
{
    // An analyser would miss the block: only a filter without one skips.
    if (! silenceSkippable || analyser != nullptr || n <= 0 || ! filter.isAtRest())
        return false;
    takeKnobs (n);
    filter.skipSilentBlock (n);
    return true;
}

bool FlowFilterProcessor::passSettledSilenceAtRest (int n)
{
    // Smoothers that hold still stand at their targets after any number of
    // samples: one skip then leaves what one per prepared-size block would.
    // The knobs go in first, as each block takes them (again: the same
    // values set the same targets), and may start a glide.
    if (! silenceSkippable || analyser != nullptr || n <= 0 || ! filter.isAtRest())
        return false;
    takeKnobs (n);
    // A glide makes the result depend on how the samples are split into blocks, so the long skip
    // is refused. The knobs have been taken by then, but the filter has not been advanced.
    for (const auto* smoother : { &filter.cutoffSmoother, &filter.resonanceSmoother, &filter.driveSmoother, &filter.orderSmoother })
        if (smoother->isSmoothing())
            return false;
    filter.skipSilentBlock (n);
    return true;
}

void FlowFilterProcessor::takeKnobs (int n)
{
    const float c = freq.getPlainValue();
    const float q = res.getPlainValue();
    // Compares with the values of the last block so that the response curve is marked stale only
    // when a knob moved, not on each block.
    if (c != lastCutoff || q != lastResonance)
    {
        lastCutoff = c;
        lastResonance = q;
        filter.displayDirty = true;
    }

    const float s = slope.getPlainValue();
    if (s != lastSlope)
    {
        // Unlike the three settings below, the order is set only when the slope changed.
        filter.setOrder (s);
        lastSlope = s;
        filter.displayDirty = true;
    }

    filter.setCutoff (c);
    filter.setResonance (q);
    filter.setDrive (drive.getPlainValue());
    // Must follow the setters above: snapping copies the targets, and before them it would jump to
    // the old ones. The exchange consumes the request, so one request gives one snap.
    if (snapRequested.exchange (false))
        snapSmoothers();

    // The count is limited to audioRateSize; a longer block announces no more per-sample values
    // than that.
    filter.setModulationBuffers (perSampleValues (freq), perSampleValues (res), perSampleValues (drive),
                                 perSampleValues (slope), juce::jmin (n, ParameterValueObject::audioRateSize));
}

// Runs the second processor nested inside the first: the first's processInternal() finds
// twinToRun, starts the twin's block, and the twin filters both. The second counts as done only if
// the first took its short path and the twin did too.
FlowFilterProcessor::TwinResult FlowFilterProcessor::processSettledTwins (FlowFilterProcessor& first,
                                                                         juce::AudioBuffer<float>& firstBlock,
                                                                         FlowFilterProcessor& second,
                                                                         juce::AudioBuffer<float>& secondBlock,
                                                                         bool firstBounded, bool secondBounded)
{
    first.twinToRun = &second;
    first.twinToRunBlock = &secondBlock;
    first.twinToRunBounded = secondBounded;
    first.twinTookShortPath = false;
    TwinResult result;
    result.first = first.processSettledBlock (firstBlock, firstBounded);
    // If the first declined before reaching processInternal(), the pointer is still set and would
    // start the twin during some later, unrelated block.
    first.twinToRun = nullptr;
    result.second = result.first && first.twinTookShortPath;
    return result;
}

//==============================================================================
int FlowFilterProcessor::getTopology() const
{
    // A requested type counts as the current one even before it has been applied, so a repeated
    // request is recognised and a saved state holds the latest choice.
    return filter.typeChangePending.load() ? filter.pendingType : filter.currentType;
}

void FlowFilterProcessor::setTopology (int type)
{
    if (type < 0 || type >= FilterTypes::count || type == getTopology())
        return;

    filter.requestType (type);
    refreshKnobsForType (type);
    // The knobs' values, not the smoothers': those belong to the audio thread.
    filter.setType (type, { freq.getPlainValue(), res.getPlainValue(), drive.getPlainValue(), slope.getPlainValue() });
    // Raised after the knobs have their new ranges and values, since applyPendingTypeChange() acts
    // as soon as it sees the flag.
    filter.typeChangePending = true;
    filter.displayDirty = true;
    sendChangeMessage();
}

void FlowFilterProcessor::setFilterType (int newMode)
{
    if (newMode == filter.mode)
        return;
    setFilterModeAndRefresh (newMode);
}

void FlowFilterProcessor::setFilterModeAndRefresh (int newMode)
{
    // The mode goes in first because describeKnobs() reads filter.mode to look up the names and
    // ranges.
    filter.setFilterMode (newMode);
    filter.displayDirty = true;
    refreshKnobsForMode();
    sendChangeMessage();
}

// Carries out a requested topology change; the exchange makes one request take effect once. The
// snap follows the change, so that the new type starts at the knobs' targets instead of gliding
// there.
void FlowFilterProcessor::applyPendingTypeChange()
{
    if (! filter.typeChangePending.exchange (false))
        return;
    filter.changeType (filter.pendingType);
    snapSmoothers();
    filter.fadePosition = 1.0f;
}

void FlowFilterProcessor::refreshKnobsForType (int type)
{
    describeKnobs (type, true);
}

void FlowFilterProcessor::refreshKnobsForMode()
{
    describeKnobs (getTopology(), false);
}

void FlowFilterProcessor::describeKnobs (int type, bool byDisplayName)
{
    for (int i = 0; i < 4; ++i)
    {
        auto* param = knob (firstKnob + i);
        const auto info = getFilterParameterInfo (i, type, filter.mode);
        if (param == nullptr || info.name.isEmpty())
            continue;

        // Name and value are read before the calls below overwrite the name and the range. A
        // topology change compares the shown name, a mode change the first ten characters of the
        // host name.
        const auto oldName = byDisplayName ? param->getDisplayName() : param->getHostName().substring (0, 10);
        const float oldValue = param->getPlainValue();

        param->setName (info.name, false);
        param->setUnits (info.unit);
        param->setCurrentAndMaxRange (info.min, info.max);
        // A negative skew centre in the table means a linear knob.
        if (info.skewCentre >= 0.0f)
            param->setSkewForCentre (info.skewCentre);
        else
            param->setSkew (1.0f);
        param->setDefaultValue (info.defaultValue, false);

        // A knob that now means something else starts from its new default;
        // one that keeps its meaning keeps its value (limited to the new range).
        const bool renamed = info.name != oldName;
        // While isBusy() holds, even a renamed knob keeps its value, so the default does not
        // replace it.
        param->setPlainValue (renamed && ! isBusy() ? info.defaultValue : oldValue);
    }

    // No glide to the new values. A prepared filter may be running: its own
    // thread takes the knobs and snaps at its next block.
    if (getSampleRate() > 0.0)
    {
        snapRequested = true;
    }
    else
    {
        // A sample rate of zero means the filter is not prepared, so no block would come to
        // consume a request: the values are set and snapped here directly.
        filter.setCutoff (freq.getPlainValue());
        filter.setResonance (res.getPlainValue());
        filter.setDrive (drive.getPlainValue());
        filter.setOrder (slope.getPlainValue());
        snapSmoothers();
    }
    filter.setDisplayParameters (freq.getPlainValue(), res.getPlainValue(), drive.getPlainValue(), slope.getPlainValue());
}

//==============================================================================
void FlowFilterProcessor::sampleResponseCurve (int numPoints)
{
    const int k = juce::jmin (numPoints, maxResponsePoints);
    if (k < 4)
        return;

    // Noted before the resize, since a curve of a new length needs sampling even if no parameter
    // changed. While a type change is pending nothing is sampled and displayDirty is left alone,
    // so a later call does the work.
    const bool sizeChanged = filter.responseCurve.size() != k;
    filter.responseCurve.resize (k);
    if ((! filter.displayDirty && ! sizeChanged) || filter.typeChangePending.load())
        return;

    // The knobs as they stand now (modulation included), also before the
    // audio thread published anything.
    filter.setDisplayParameters (freq.getPlainValue(), res.getPlainValue(), drive.getPlainValue(), slope.getPlainValue());

    for (int i = 0; i < k; ++i)
    {
        // Positions run from 1/k to 1, so the top of the range is included and its very start is
        // not: with 100 points they go from 0.01 to 1.
        const float f = spectrumFrequencyRange.convertFrom0to1 ((float) (i + 1) / (float) k);
        const double g = juce::jmax ((double) filter.getMagnitudeForFrequency (f, (float) sampleRate), responseFloor);
        // The test for zero keeps log10 from giving minus infinity; the result is held at -100 dB
        // or above.
        const double v = g > 0.0 ? juce::jmax (20.0 * std::log10 (g), -100.0) : -100.0;
        // Stored with the sign turned, so larger numbers mean quieter: a gain of 0.5 is about
        // -6.02 dB and is stored as 6.02.
        filter.responseCurve.set (i, -v);
    }

    const bool moving = filter.cutoffSmoother.isSmoothing() || filter.resonanceSmoother.isSmoothing()
                     || filter.driveSmoother.isSmoothing() || filter.orderSmoother.isSmoothing();
    // During a glide the flag stays set, so the next call samples again until the smoothers have
    // arrived.
    if (! moving)
        filter.displayDirty = false;

    juce::WeakReference<InternalPlugin> weak (this);
    // The path is cleared on the message thread, after the new points are in. The weak reference
    // covers a processor deleted in the meantime.
    juce::MessageManager::callAsync ([weak]
    {
        if (auto* processor = dynamic_cast<FlowFilterProcessor*> (weak.get()))
            processor->filter.responsePath.clear();
    });
}

//==============================================================================
void FlowFilterProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    InternalPlugin::changeListenerCallback (source);
    // Triggers that arrive before the callback runs are merged, so moving several knobs at once
    // leads to one display update.
    triggerAsyncUpdate();
}

void FlowFilterProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    // With no device sample rate set, the change is dropped entirely: neither the base class nor
    // the display hears of it.
    if (sharedData->deviceSetup.sampleRate == 0.0)
        return;
    InternalPlugin::parameterValueChanged (parameterIndex, newValue);
    triggerAsyncUpdate();
}

void FlowFilterProcessor::handleAsyncUpdate()
{
    // The running filter takes the knobs at its next block; the display
    // filter belongs to this thread.
    filter.setDisplayParameters (freq.getPlainValue(), res.getPlainValue(), drive.getPlainValue(), slope.getPlainValue());
    // Set before the message goes out, so a listener that samples the curve in response finds it
    // marked stale.
    filter.displayDirty = true;
    sendChangeMessage();
}

//==============================================================================
//==============================================================================
void FlowFilterProcessor::writeExtraState (juce::ValueTree tree)
{
    // A ValueTree copy refers to the same underlying node, so the properties land in the caller's
    // tree although it is passed by value.
    tree.setProperty ("topology", getTopology(), nullptr);
    tree.setProperty ("filterType", filter.mode.load(), nullptr);
}

void FlowFilterProcessor::readExtraState (juce::ValueTree tree)
{
    // Codes from a stored state: anything but a known one reads as the default.
    int type = OutsideInt::within (tree.getProperty ("topology", FilterTypes::linearSVF), FilterTypes::linearSVF,
                                   0, FilterTypes::count - 1);
    // Zero passes the range check above but is not kept as a stored topology; it is read as the
    // linear SVF.
    if (type == 0)
        type = FilterTypes::linearSVF;
    setTopology (type);

    // The mode is read after the topology, so that the knobs are described for the restored type.
    const int storedMode = OutsideInt::within (tree.getProperty ("filterType", FilterModes::lowpass), FilterModes::lowpass,
                                               FilterModes::lowpass, FilterModes::lsPeakHs);
    if (storedMode != filter.mode)
        setFilterModeAndRefresh (storedMode);

    // Applied after topology and mode, whose knob refresh could otherwise replace the slope with a
    // default. A missing or non-finite value leaves the slope as it is; the fallback of 1 is never
    // used.
    if (const auto order = (double) tree.getProperty ("order", 1); tree.hasProperty ("order") && std::isfinite (order))
        slope.setPlainValue ((float) order);

    filter.reset();
    sendChangeMessage();
}

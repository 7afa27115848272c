#include "framework/InternalPlugin.h"

#include "framework/HostParameter.h"
#include "framework/ScopedCurrentPlugin.h"
#include "services/HostEnvironment.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"

#include <cmath>

namespace
{
float decibelsToGain (float dB)
{
    return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
}

// A processor must never hand the host a non-finite sample: one NaN from a
// filter would silence (or deafen) the whole mix downstream.
void replaceNonFinite (juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
}

constexpr int midiCapacityBytes = 16384;
} // namespace

InternalPlugin::BusesProperties InternalPlugin::stereoInOut()
{
    return BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                            .withOutput ("Out", juce::AudioChannelSet::stereo(), true);
}

InternalPlugin::InternalPlugin (const BusesProperties& buses)
    : juce::AudioPluginInstance (buses),
      sharedData (getSharedData()),
      parentPlugin (ScopedCurrentPlugin::getCurrentPlugin())
{
    if (! HostEnvironment::isValidationHost())
        ensureStyleSheet();

    inNode.ownerName = "Plugin";
    outNode.ownerName = "Plugin";
    setupBuiltInParameters();

    limiter.setThreshold (0.0f);
    limiter.setAttack (44.1f);
    limiter.setRelease (4410.0f);

    apiUserData = sharedData->getUserData();
    sharedData->registerInternalPlugin (this);
}

InternalPlugin::~InternalPlugin()
{
    sharedData->unregisterInternalPlugin (this);
    // Weak references (the thread's current processor, posted messages) must
    // read as none from here on, not only once the members are gone.
    masterReference.clear();
    cancelPendingUpdate();
    presetStepper.cancelPendingUpdate();
    restoreInProgress = false;
}

void InternalPlugin::setupBuiltInParameters()
{
    const juce::Colour gold (0xffffd700), lightBlue (0xffadd8e6);

    mixParam.setCurrentAndMaxRange (0.0f, 100.0f);
    mixParam.setUnits ("%");
    mixParam.setDefaultValue (1.0f, true);
    mixParam.setPlainValue (100.0f);

    liveParam.makeSwitch (0);
    liveParam.setPlainValue (0.0f);
    if (auto* object = liveParam.getValueObject())
        object->setColour (lightBlue, false);
    liveParam.valueCallback = [this] { setLiveMode (liveParam.getPlainValue() != 0.0f); };

    enabledParam.setName ("Enabled", true);
    enabledParam.makeSwitch (0);
    enabledParam.setDefaultValue (1.0f, false);
    enabledParam.setPlainValue (1.0f);
    enabledParam.saveMode = 1;
    if (auto* object = enabledParam.getValueObject())
        object->setColour (gold, false);

    recordLengthParam.setModeRange (ParameterValueObject::beatMode,
                                    juce::NormalisableRange<float> (0.25f, 4.0f), 0, false);
    recordLengthParam.setUnits ("meas");
    recordLengthParam.setBeatQuantise (3);
    recordLengthParam.setSkewForCentre (1.0f);
    recordLengthParam.setPlainValue (1.0f);
    recordLengthParam.setChoices ({ "1/4", "1/2", "1", "2", "4" }, true);

    recordSyncParam.makeSwitch (0);
    if (auto* object = recordSyncParam.getValueObject())
        object->setColour (gold, false);
}

void InternalPlugin::setLiveMode (bool on)
{
    if (auto* object = enabledParam.getValueObject())
        object->setColour (on ? juce::Colour (0xffadd8e6) : juce::Colour (0xffffd700), false);
    enabledParam.makeSwitch (on ? 1 : 0);
    liveParam.setValueNormalised (on ? 1.0f : 0.0f, false);
}

void InternalPlugin::setMainPlugin (bool isMain)
{
    isMainPlugin = isMain;
    if (isMain)
        sharedData->registerInternalPlugin (this);

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* parameter = getExistingParam (i))
            parameter->mainInstanceFlag = true;
}

void InternalPlugin::registerParameters()
{
    for (int i = getParameters().size(); i < getNumParams(); ++i)
        if (auto* parameter = getExistingParam (i))
        {
            auto hosted = std::make_unique<HostParameter> (*parameter);
            hosted->addListener (this);
            addHostedParameter (std::move (hosted));
        }
}

juce::Array<AudioSourceInfo> InternalPlugin::getAudioSources() const
{
    return { AudioSourceInfo { "input", "Input", 0, false, {} },
             AudioSourceInfo { "sidechain", "Sidechain", 2, false, {} } };
}

void InternalPlugin::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    if (newPlayHead == nullptr || newPlayHead == getPlayHead())
        return;
    juce::AudioPluginInstance::setPlayHead (newPlayHead);
}

bool InternalPlugin::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    if (input.size() > 2 || output.size() > 2)
        return false;
    return input == output && ! input.isDisabled();
}

void InternalPlugin::fillInPluginDescription (juce::PluginDescription& description) const
{
    description.name = getName();
    description.descriptiveName = getName();
    description.pluginFormatName = "custom";
    description.category = "Native";
    description.manufacturerName = "Quillon Software";
    description.version = "9.37";
    description.fileOrIdentifier = getName();
    description.uniqueId = effectType;
    description.deprecatedUid = effectType;
    description.numInputChannels = getTotalNumInputChannels();
    description.numOutputChannels = getTotalNumOutputChannels();
    description.isInstrument = getTotalNumInputChannels() == 0 || isStandalone();
}

juce::AudioProcessorEditor* InternalPlugin::createEditor()
{
    // The program's own editor frame replaces this once it exists.
    return new juce::GenericAudioProcessorEditor (*this);
}

void InternalPlugin::changeListenerCallback (juce::ChangeBroadcaster*)
{
    triggerAsyncUpdate();
}

void InternalPlugin::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    if (gestureIsStarting)
        touchedParameters.addIfNotAlreadyThere (parameterIndex);
    else
        touchedParameters.removeFirstMatchingValue (parameterIndex);

    // In Live mode the processor is on exactly while a control is held.
    if (liveParam.getPlainValue() == 1.0f)
    {
        const float wanted = touchedParameters.isEmpty() ? 0.0f : 1.0f;
        if (enabledParam.getPlainValue() != wanted)
        {
            enabledParam.beginGesture();
            enabledParam.setPlainValue (wanted);
            enabledParam.endGesture();
        }
    }
}

void InternalPlugin::prepareToPlay (double sampleRate, int blockSize)
{
    const juce::ScopedLock lock (getCallbackLock());
    blockSize = juce::jmax (1, blockSize);

    if (isMainPlugin && sampleRate < (double) maxOversamplingRate)
        oversamplingFactor = juce::jmax (oversamplingFactor, 2);

    const int factor = isMainPlugin ? oversamplingFactor : 1;
    const double processingRate = sampleRate * factor;
    const int processingBlock = blockSize * factor;

    const int scopeInterval = juce::jmax (1, juce::roundToInt (processingRate * 0.002));
    inNode.setScopeInterval (scopeInterval);
    outNode.setScopeInterval (scopeInterval);
    hostSampleRate = (float) sampleRate;

    // Every buffer the frame touches is sized here: the frame never allocates.
    maxChannels = juce::jlimit (1, (int) channelPointers.size(),
                                juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels(), 2));
    maxHostBlock = blockSize;
    processingBuffer.setSize (maxChannels, 4 * blockSize);
    dryBuffer.setSize (maxChannels, 2 * processingBlock);
    localMidi.ensureSize (midiCapacityBytes);
    chunkMidi.ensureSize (midiCapacityBytes);
    chunkOutputMidi.ensureSize (midiCapacityBytes);

    setRateAndBufferSizeDetails (sampleRate, blockSize);

    loadFade.reset ((int) std::floor (processingRate * 0.05));
    loadFade.setCurrentAndTargetValue (-100.0f);
    mixRamp.reset ((int) std::floor (sampleRate * 0.005));
    mixRamp.setCurrentAndTargetValue (mixParam.getPlainValue() / 100.0f);

    if (isMainPlugin)
    {
        if (factor > 1)
        {
            oversampledChannels = maxChannels;
            oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
                (size_t) maxChannels, (size_t) std::log2 (factor),
                juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
            oversampler->initProcessing ((size_t) blockSize);
        }
        MidiParam::updateHostGestureMode();
        sharedData->preparedSampleRate = (float) processingRate;
        sharedData->deviceSetup.bufferSize = processingBlock;
    }

    prepareInternal (processingRate, processingBlock);
    keyboardState.reset();
}

void InternalPlugin::processBlock (juce::AudioBuffer<float>& host, juce::MidiBuffer& midi)
{
    if (sharedData->noAudioProcessing.load())
    {
        midi.clear();
        if (! host.hasBeenCleared())
            host.clear();
        return;
    }

    if (getSampleRate() == 0.0 || maxHostBlock == 0)
        return;

    const juce::ScopedNoDenormals noDenormals;
    const int total = host.getNumSamples();
    if (total <= maxHostBlock)
    {
        processFrame (host, midi);
        return;
    }

    // A host block longer than announced is run in prepared-size pieces, so
    // no buffer has to grow on the audio thread.
    chunkOutputMidi.clear();
    for (int start = 0; start < total; start += maxHostBlock)
    {
        const int length = juce::jmin (maxHostBlock, total - start);
        chunkView.setDataToReferTo (host.getArrayOfWritePointers(), host.getNumChannels(), start, length);
        chunkMidi.clear();
        for (const auto event : midi)
            if (event.samplePosition >= start && event.samplePosition < start + length)
                chunkMidi.addEvent (event.data, event.numBytes, event.samplePosition - start);
        processFrame (chunkView, chunkMidi);
        chunkOutputMidi.addEvents (chunkMidi, 0, length, start);
    }
    midi.clear();
    midi.addEvents (chunkOutputMidi, 0, -1, 0);
}

void InternalPlugin::processFrame (juce::AudioBuffer<float>& host, juce::MidiBuffer& midi)
{
    const int hostSamples = host.getNumSamples();
    const int hostChannels = host.getNumChannels();

    keyboardState.processNextMidiBuffer (midi, 0, hostSamples, true);

    for (const auto event : midi)
    {
        const auto message = event.getMessage();
        if (message.isNoteOn())
            ++activeNoteCount;
        else if (message.isNoteOff())
            --activeNoteCount;
    }

    // Input stage: the main instance works on the up-sampled signal in place
    // of the oversampler; everyone else on a copy.
    const bool oversampled = isMainPlugin && oversamplingFactor != 1 && oversampler != nullptr;
    juce::AudioBuffer<float>* work = &processingBuffer;
    const int channels = juce::jmin (hostChannels, maxChannels);

    if (oversampled)
    {
        const juce::dsp::AudioBlock<const float> input (host.getArrayOfReadPointers(), (size_t) channels, (size_t) hostSamples);
        host.getWritePointer (0); // the block is not silent any more
        auto up = oversampler->processSamplesUp (input);
        for (int c = 0; c < channels; ++c)
            channelPointers[(size_t) c] = up.getChannelPointer ((size_t) c);
        oversampledView.setDataToReferTo (channelPointers.data(), channels, (int) up.getNumSamples());
        work = &oversampledView;
    }
    else
    {
        processingBuffer.setSize (channels, hostSamples, false, false, true);
        if (host.hasBeenCleared())
            processingBuffer.clear();
        else
            for (int c = 0; c < channels; ++c)
                processingBuffer.copyFrom (c, 0, host, c, 0, hostSamples);
    }

    auto& buffer = *work;
    const int n = buffer.getNumSamples();
    if (n == 0)
        return;

    inNode.process (buffer);

    if (isMainPlugin && getPlayHead() != nullptr)
    {
        // The own clock counts host samples: oversampling must not speed it up.
        if (isStandalone() || ! followHostPosition)
            sharedData->playHead.advance (hostSamples, (float) getSampleRate());
        else
            sharedData->playHead.updateFromPlugin (getPlayHead());
    }

    localMidi.clear();
    localMidi.addEvents (midi, 0, -1, 0);
    processMidiInput (midi);

    const bool loading = isLoading();
    if (alwaysApplyMix || isMainPlugin || loading || loadFade.isSmoothing() || loadFade.getCurrentValue() < 0.0f)
    {
        dryBuffer.setSize (buffer.getNumChannels(), n, false, false, true);
        if (buffer.hasBeenCleared())
            dryBuffer.clear();
        else
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                dryBuffer.copyFrom (c, 0, buffer, c, 0, n);
    }

    if (loading || restoreInProgress)
    {
        loadFade.setTargetValue (-100.0f);
    }
    else
    {
        loadFade.setTargetValue (0.0f);
        runModulators (buffer);
        feedAudioModulators (buffer);
        localMidi.clear();
        localMidi.addEvents (midi, 0, -1, 0);
        processInternal (buffer, localMidi);
        resetAudioModulators (n);
        if (alwaysApplyMix || isMainPlugin)
            applyMix (buffer);
    }

    applyLoadFade (buffer);

    if (! runsEffectsChainItself())
        processEffectsChain (buffer, midi);

    if ((isMainPlugin || isChainSlotEffect) && hasModulation())
        settleModulation();

    if (isMainPlugin)
    {
        for (int i = 0; i < getNumParams(); ++i)
            if (auto* parameter = getExistingParam (i))
                if (auto* object = parameter->getValueObject())
                    object->publishModulation();

        replaceNonFinite (buffer);
        limiter.process (buffer);
        writeMidiOutput (midi, n);
    }

    outNode.process (buffer);

    if (oversampled)
    {
        if (! host.hasBeenCleared())
            host.clear();
        host.getWritePointer (0);
        juce::dsp::AudioBlock<float> output (host.getArrayOfWritePointers(), (size_t) channels, (size_t) hostSamples);
        oversampler->processSamplesDown (output);
    }
    else if (buffer.getNumChannels() > 0)
    {
        for (int c = 0; c < hostChannels; ++c)
            host.copyFrom (c, 0, buffer, juce::jmin (c % 2, buffer.getNumChannels() - 1), 0, juce::jmin (n, hostSamples));
    }
}

void InternalPlugin::processMidiInput (juce::MidiBuffer& midi)
{
    outNode.handleMidi (midi);

    if (isMainPlugin)
    {
        for (const auto event : midi)
        {
            const auto message = event.getMessage();
            if (message.isProgramChange())
            {
                const int program = message.getProgramChangeNumber();
                if (lastProgramChange != -1)
                {
                    if (program > lastProgramChange && program <= lastProgramChange + 10)
                    {
                        ++presetStepper.pendingSteps;
                        presetStepper.triggerAsyncUpdate();
                    }
                    else if (program >= lastProgramChange - 10 && program < lastProgramChange)
                    {
                        --presetStepper.pendingSteps;
                        presetStepper.triggerAsyncUpdate();
                    }
                }
                lastProgramChange = program;
            }
            sharedData->addRecentMidiMessage (message);
        }
    }

    if (midi.isEmpty())
        return;

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* parameter = getExistingParam (i))
            parameter->handleMidiBuffer (midi, {}, {}, parameter->getValue());
}

void InternalPlugin::PresetStepper::handleAsyncUpdate()
{
    // Steps that arrived together are applied one by one, in their direction.
    for (int steps = pendingSteps.exchange (0); steps != 0; steps += steps > 0 ? -1 : 1)
    {
        if (steps > 0)
            owner.loadNextPreset();
        else
            owner.loadPreviousPreset();
    }
}

void InternalPlugin::applyMix (juce::AudioBuffer<float>& buffer)
{
    if (isLoading() || isSaving() || dryBuffer.getNumChannels() == 0)
        return;

    float wet = mixParam.getPlainValue() / 100.0f;
    if (enabledParam.getPlainValue() == 0.0f)
        wet = 0.0f;
    else if (wet == 1.0f && ! mixRamp.isSmoothing())
        return;

    const int n = buffer.getNumSamples();
    mixRamp.setTargetValue (wet);
    const float g0 = mixRamp.getCurrentValue();
    mixRamp.skip (n);
    const float g1 = mixRamp.getCurrentValue();

    const int channels = juce::jmin (buffer.getNumChannels(), dryBuffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
    {
        buffer.applyGainRamp (c, 0, n, g0, g1);
        buffer.addFromWithRamp (c, 0, dryBuffer.getReadPointer (c), juce::jmin (n, dryBuffer.getNumSamples()), 1.0f - g0, 1.0f - g1);
    }
}

void InternalPlugin::applyLoadFade (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    const float before = decibelsToGain (loadFade.getCurrentValue());
    loadFade.skip (n);
    const float after = decibelsToGain (loadFade.getCurrentValue());
    if (before == 1.0f && after == 1.0f)
        return;

    buffer.applyGainRamp (0, n, before, after);
    const int channels = juce::jmin (buffer.getNumChannels(), dryBuffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
        buffer.addFromWithRamp (c, 0, dryBuffer.getReadPointer (c), juce::jmin (n, dryBuffer.getNumSamples()), 1.0f - before, 1.0f - after);
}

void InternalPlugin::writeMidiOutput (juce::MidiBuffer& midi, int numSamples)
{
    midi.clear();
    midi.addEvents (localMidi, 0, numSamples, 0);
}

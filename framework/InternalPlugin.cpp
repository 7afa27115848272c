#include "framework/InternalPlugin.h"

#include "framework/EffectsHost.h"
#include "framework/HostParameter.h"
#include "framework/PresetFiles.h"
#include "framework/ScopedCurrentPlugin.h"
#include "services/HostEnvironment.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "services/SafeFileWriter.h"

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

    for (int i = 0; i < 10; ++i)
        favourites.add ({});
    loadSaveThread = std::make_unique<PlugLoadSave> (*this);

    apiUserData = sharedData->getUserData();
    sharedData->registerInternalPlugin (this);
}

void InternalPlugin::shutDown()
{
    if (hasShutDown)
        return;
    hasShutDown = true;
    restoreInProgress = false;
    loadSaveThread->stop (6000);
    if (isMainPlugin)
        saveSettings();
}

InternalPlugin::~InternalPlugin()
{
    sharedData->unregisterInternalPlugin (this);
    if (effectsHost != nullptr)
        effectsHost->removeChangeListener (this);
    // A subclass that did not shut down itself has lost its own parameters
    // by now: only what the base owns is saved.
    shutDown();
    // Weak references (the thread's current processor, posted messages) must
    // read as none from here on, not only once the members are gone.
    masterReference.clear();
    cancelPendingUpdate();
    presetStepper.cancelPendingUpdate();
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
    refreshParameterRefs();

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* parameter = getExistingParam (i))
            parameter->mainInstanceFlag = true;

    if (isMain && effectsHost == nullptr)
        createEffectsHost ("FXHost", "Effects Host", 4);

    if (isMain)
    {
        juce::WeakReference<InternalPlugin> weak (this);
        juce::MessageManager::callAsync ([weak]
        {
            if (auto* processor = weak.get())
                processor->loadSettingsAsync();
        });
    }
}

void InternalPlugin::refreshParameterRefs()
{
    parameterRefs.clearQuick();
    for (int i = 0; i < getNumParams(); ++i)
        parameterRefs.add (getExistingParam (i));
}

void InternalPlugin::registerParameters()
{
    refreshParameterRefs();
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

void InternalPlugin::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    triggerAsyncUpdate();
    // Plug-ins that just joined the chain follow this processor's play head.
    if (source != nullptr && source == effectsHost.get() && getPlayHead() != nullptr)
        effectsHost->setPlayHead (getPlayHead());
}

EffectsHost* InternalPlugin::getEffectsHost()
{
    if (effectsHost == nullptr && isMainPlugin)
        createEffectsHost ({}, {}, 1);
    return effectsHost.get();
}

EffectsHost& InternalPlugin::createEffectsHost (const juce::String& name, const juce::String& label, int numSlots)
{
    if (effectsHost == nullptr)
    {
        effectsHost = std::make_unique<EffectsHost> (this);
        if (name.isNotEmpty())
            effectsHost->setName (name);
        effectsHost->label = label;
        while (effectsHost->getNumSlots() < numSlots && effectsHost->addSlot() != nullptr) {}
        effectsHost->addChangeListener (this);
        activeEffectsHost.store (effectsHost.get(), std::memory_order_release);
    }
    return *effectsHost;
}

bool InternalPlugin::addPluginToChain (const juce::PluginDescription& description)
{
    auto* chain = getEffectsHost();
    return chain != nullptr && chain->insertPlugin (description);
}

void InternalPlugin::processEffectsChain (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    auto* chain = activeEffectsHost.load (std::memory_order_acquire);
    if (chain == nullptr)
        return;
    chainScratchMidi.clear();
    chain->updateParameters (midi, chainScratchMidi);
    if (! runsEffectsChainItself())
        chain->processEffects (buffer, midi);
}

const juce::String InternalPlugin::getParameterName (int index)
{
    auto* parameter = getExistingParam (index);
    if (parameter == nullptr)
        return {};

    juce::String name = parameter->getName (1024);
    auto* chain = activeEffectsHost.load();
    if (chain == nullptr)
        return name;

    // Parameters that a slot's effect fronts carry the effect's name.
    for (int s = juce::jmin (4, chain->getNumSlots()); --s >= 0;)
    {
        auto* effect = chain->getEffect (s);
        if (effect == nullptr || ! effect->isLoaded())
            continue;
        auto slot = chain->getSlot (s);
        for (int i = 0; i < slot->getNumParams(); ++i)
            if (auto* slotParameter = slot->getExistingParam (i);
                slotParameter != nullptr && slotParameter->getValueObject() == parameter->getValueObject())
            {
                name = "(" + effect->getPluginName() + ") " + name;
                break;
            }
    }
    return name;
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

    if (isMainPlugin && effectsHost == nullptr)
        createEffectsHost ({}, {}, 1);
    if (effectsHost != nullptr)
    {
        effectsHost->prepareToPlay (processingRate, processingBlock);
        effectsHost->addChangeListener (this);
    }

    prepareInternal (processingRate, processingBlock);
    keyboardState.reset();

    if (loadsDefaultPreset)
    {
        juce::WeakReference<InternalPlugin> weak (this);
        juce::MessageManager::callAsync ([weak]
        {
            if (auto* processor = weak.get())
                processor->loadDefaultPresetIfNone();
        });
    }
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

    if (loading || restoreInProgress || fadeOutRequested.load())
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
    publishedFadeDb.store (loadFade.getCurrentValue());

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

//==============================================================================
// Session tree, host state and the worker's jobs

namespace
{
juce::String sanitise (const juce::String& text)
{
    return text.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

juce::ValueTree treeFromHex (const juce::String& hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString (hex);
    return juce::ValueTree::readFromData (block.getData(), block.getSize());
}
} // namespace

bool InternalPlugin::isLoading() const
{
    const int job = loadSaveThread != nullptr ? loadSaveThread->getRunningJob() : -1;
    if (job == PlugLoadSave::settingsLoad || job == PlugLoadSave::sessionLoad)
        return true;
    auto* chain = activeEffectsHost.load (std::memory_order_acquire);
    return chain != nullptr && chain->isLoading();
}

bool InternalPlugin::waitForLoadToFinish (int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (loadSaveThread->isRunningJob())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}

juce::String InternalPlugin::getSanitisedName() const
{
    return sanitise (getName());
}

juce::ValueTree InternalPlugin::writePluginState()
{
    // A host asking for the state while a load runs gets the state being
    // loaded: cancelling the load would leave a half-applied preset behind.
    if (loadSaveThread->getRunningJob() == PlugLoadSave::sessionLoad)
    {
        auto pending = loadSaveThread->getJobTree();
        if (pending.isValid() && pending.getType().toString() == getSanitisedName())
            return pending.createCopy();
    }

    juce::ValueTree session (getSanitisedName());
    enabledParam.writeValueState (session);

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* parameter = getExistingParam (i); parameter != nullptr && parameter->saveMode == 0)
            parameter->writeValueState (session);

    inNode.saveState (session.getOrCreateChildWithName ("inNode", nullptr));
    outNode.saveState (session.getOrCreateChildWithName ("outNode", nullptr));

    writeModulatorState (session);
    writeExtraState (session);

    if (meta.hasProperty ("name"))
        session.setProperty ("loaded_preset", meta["name"], nullptr);

    savedState = state.createCopy();
    return session;
}

void InternalPlugin::writeStateInto (juce::ValueTree& parent)
{
    const auto session = writePluginState();
    auto child = parent.getOrCreateChildWithName (session.getType(), nullptr);
    child.copyPropertiesAndChildrenFrom (session, nullptr);

    if (auto asset = meta.getChildWithName ("asset"); asset.isValid())
        parent.addChild (asset.createCopy(), 0, nullptr);
}

void InternalPlugin::getStateInformation (juce::MemoryBlock& destination)
{
    juce::ValueTree root ("state");
    root.copyPropertiesFrom (meta, nullptr);
    writeStateInto (root);

    destination.reset();
    juce::MemoryOutputStream stream (destination, false);
    root.writeToStream (stream);
}

void InternalPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    const auto root = juce::ValueTree::readFromData (data, (size_t) juce::jmax (0, sizeInBytes));
    setMeta (root);
    restorePluginState (root);
}

void InternalPlugin::setMeta (const juce::ValueTree& tree)
{
    const juce::ScopedTryLock lock (presetLock);
    if (! lock.isLocked())
        return;

    meta.removeAllProperties (nullptr);
    if (! tree.isValid())
        return;

    meta.copyPropertiesFrom (tree, nullptr);
    if (auto asset = tree.getChildWithName ("asset"); asset.isValid())
        meta.addChild (asset.createCopy(), 0, nullptr);
    if (auto stateChild = meta.getChildWithName ("state"); stateChild.isValid())
        meta.removeChild (stateChild, nullptr);
}

void InternalPlugin::clearPresetInfo()
{
    meta = juce::ValueTree ("meta");
    state = juce::ValueTree ("state");
}

void InternalPlugin::clearLoadedPreset()
{
    clearPresetInfo();
    if (meta.isValid())
        sendChangeMessage();
}

juce::String InternalPlugin::getPresetName() const
{
    if (meta.hasProperty ("name"))
        return meta["name"].toString();
    return state["loaded_preset"].toString();
}

juce::var InternalPlugin::getStateProperty (const juce::Identifier& name, const juce::var& defaultValue) const
{
    return state.getProperty (name, defaultValue);
}

void InternalPlugin::setStateProperty (const juce::Identifier& name, const juce::var& value)
{
    state.setProperty (name, value, nullptr);
}

void InternalPlugin::restorePluginState (juce::ValueTree root)
{
    if (! root.isValid())
    {
        fadeOutRequested = false;
        return;
    }

    const auto name = getSanitisedName();
    if (auto child = root.getChildWithName (name); child.isValid())
    {
        state = child;
        root.removeProperty ("state", nullptr);
    }
    else if (name == "FlowFilter")
    {
        if (auto legacy = root.getChildWithName ("AutoFilter"); legacy.isValid())
        {
            state = legacy;
            root.removeProperty ("state", nullptr);
        }
    }

    if (root.hasProperty ("state"))
        if (auto decoded = treeFromHex (root["state"].toString()); decoded.isValid())
            state = decoded;

    savedState = state;
    restorePresetRecord();

    juce::WeakReference<InternalPlugin> weak (this);
    juce::MessageManager::callAsync ([weak]
    {
        if (auto* processor = weak.get())
            processor->startLoadJob();
    });
}

void InternalPlugin::loadState (const juce::ValueTree& tree)
{
    restoreInProgress = false;
    if (loadSaveThread->isThreadRunning())
        loadSaveThread->stop (6000);
    clearPresetInfo();
    setMeta (tree);

    if (isMainPlugin)
    {
        fadeOutRequested = true;
        waitForFadeOut (10, false);
    }
    restorePluginState (tree);
}

bool InternalPlugin::waitForFadeOut (int stepMs, bool stopWhenWorkerExits)
{
    // The audio thread fades the output to the dry signal while a load runs
    // (or a fade-out was asked for); wait until it got there, 500 ms at most.
    for (int waited = 0;;)
    {
        if (! isMainPlugin || publishedFadeDb.load() <= -100.0f || isSuspended() || getSampleRate() <= 0.0)
            return true;
        if (stopWhenWorkerExits && juce::Thread::currentThreadShouldExit())
            return false;
        waited += stepMs;
        if (waited > 500)
            return true;
        juce::Thread::sleep (stepMs);
    }
}

void InternalPlugin::startLoadJob()
{
    loadSaveThread->startJob (PlugLoadSave::sessionLoad, state, 3000);
    fadeOutRequested = false;
}

void InternalPlugin::loadSettingsAsync()
{
    if (! isMainPlugin || settings.getNumProperties() > 0)
        return;
    settings.setProperty ("loaded", true, nullptr);
    loadSaveThread->startJob (PlugLoadSave::settingsLoad, {}, 1000);
}

void InternalPlugin::runLoadJob (int job, juce::ValueTree tree)
{
    const juce::ScopedLock lock (presetLock);

    if (job == PlugLoadSave::settingsLoad)
    {
        loadSettings();
        sendChangeMessage();
        restoreInProgress = false;
        return;
    }

    runSessionLoad (tree);
}

void InternalPlugin::runSessionLoad (juce::ValueTree tree)
{
    auto* worker = juce::Thread::getCurrentThread();
    auto shouldExit = [worker] { return worker != nullptr && worker->threadShouldExit(); };

    if (! waitForFadeOut (25, true))
        return;
    if (tree.getNumChildren() == 0 || shouldExit())
        return;

    if (! isMainPlugin)
        enabledParam.readValueState (tree);

    const auto session = tree.getChildWithName ("session");
    for (int i = 0; i < getNumParams(); ++i)
        if (auto* parameter = getExistingParam (i))
            if (parameter->saveMode == 0 || (parameter->saveMode == 1 && session.isValid()))
                parameter->readValueState (tree);

    readModulatorState (tree);
    if (shouldExit())
        return;

    inNode.loadState (tree.getOrCreateChildWithName ("inNode", nullptr));
    outNode.loadState (tree.getOrCreateChildWithName ("outNode", nullptr));
    if (session.isValid())
        readSession (session);
    readExtraState (tree);

    if (shouldExit())
        return;

    if (getPresetName() == defaultPresetName)
        setPresetOwned (true);

    // The settings load follows on this same thread when it never ran.
    if (isMainPlugin && settings.getNumProperties() == 0)
    {
        settings.setProperty ("loaded", true, nullptr);
        loadSettings();
    }

    if (meta.isValid())
        sendChangeMessage();
    sendChangeMessage();
    updateHostDisplay (ChangeDetails().withLatencyChanged (true).withParameterInfoChanged (true).withProgramChanged (true));
    restoreInProgress = false;
}

void InternalPlugin::loadSettings()
{
    if (auto* thread = juce::Thread::getCurrentThread(); thread != nullptr && thread->threadShouldExit())
        return;

    settings = sharedData->getSettings (getName());
    settings.setProperty ("pluginName", getName(), nullptr);

    liveParam.readValueState (settings);
    setLiveMode (liveParam.getPlainValue() != 0.0f);
    armToRec = (bool) settings.getProperty ("armToRec", armToRec);

    for (int i = 0; i < 10; ++i)
        favourites.set (i, settings.getProperty ("favorite" + juce::String (i), getProgramName (i)).toString());

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* parameter = getExistingParam (i))
            parameter->loadSettings (settings);
    juce::MessageManager::callAsync ([weak = juce::WeakReference<InternalPlugin> (this)]
    {
        if (auto* processor = weak.get())
            processor->refreshParameterRefs();
    });

    loadExtraSettings (settings);
    sharedData->settingsLoaded = true;
}

void InternalPlugin::saveSettings()
{
    for (int i = 0; i < 10; ++i)
        settings.setProperty ("favorite" + juce::String (i), favourites[i], nullptr);

    liveParam.writeValueState (settings);
    settings.setProperty ("armToRec", armToRec, nullptr);

    for (auto& reference : parameterRefs)
        if (auto* parameter = reference.get())
            parameter->saveSettings (settings);

    // Written through a temporary file: a failed write keeps the old
    // settings, and a folder that happens to carry the name is left alone.
    if (settings.hasProperty ("pluginName"))
        sharedData->saveSettings (settings["pluginName"].toString(), settings);
}

juce::String InternalPlugin::getFavoriteName (int index) const
{
    if (index < 0 || index >= favourites.size())
        return {};
    return favourites[index];
}

void InternalPlugin::setFavoriteName (int index, const juce::String& name)
{
    if (index >= 0 && index < 10)
        favourites.set (index, name);
}

//==============================================================================
// Presets

void InternalPlugin::restorePresetRecord()
{
    if (! state.hasProperty ("loaded_preset"))
        return;

    const auto file = PresetFiles::findPresetFile (getName(), state["loaded_preset"].toString());
    if (! file.existsAsFile())
        return;

    const auto preset = PresetFiles::readPresetFile (file);
    if (! preset.isValid())
        return;

    if (preset.hasProperty ("state"))
        savedState = treeFromHex (preset["state"].toString());
    else if (auto child = preset.getChildWithName (getSanitisedName()); child.isValid())
        savedState = child.createCopy();

    meta.copyPropertiesFrom (preset, nullptr);
    meta.removeProperty ("state", nullptr);
    auto asset = preset.getChildWithName ("asset");
    meta.addChild (asset.isValid() ? asset.createCopy() : juce::ValueTree ("asset"), 0, nullptr);
}

void InternalPlugin::loadPreset (const juce::String& requestedName, bool force)
{
    const ScopedCurrentPlugin current (this);
    presetRequested = true;
    const auto name = formatPresetName (requestedName);
    const auto file = PresetFiles::findPresetFile (getName(), name);

    if (! force && getPresetName() == name)
        return;

    if (isLoading())
    {
        restoreInProgress = false;
        loadSaveThread->stop (6000);
    }
    lastRequestedPresetName = name;

    if (! file.existsAsFile())
    {
        requestPreset (name);
        return;
    }

    auto tree = PresetFiles::readPresetFile (file);
    if (! tree.isValid())
        return;

    if (isMainPlugin)
    {
        fadeOutRequested = true;
        waitForFadeOut (10, false);
    }

    setMeta (tree);
    mergePresetInfo (tree, false);
    restorePluginState (tree);

    if (state.getNumChildren() > 0 || state.getNumProperties() > 0)
    {
        currentPresetName = {};
        tree.removeProperty ("state", nullptr);
        mergePresetInfo (tree, false);
        sendChangeMessage();
    }
    else
    {
        currentPresetName = name;
        currentPresetIndex = getPresetNames().indexOf (name, true);
        clearPresetInfo();
    }
}

void InternalPlugin::loadPresetAt (int index)
{
    currentPresetIndex = index;
    loadPreset (getPresetNames()[index], true);
}

void InternalPlugin::stepPreset (int direction)
{
    const auto names = getPresetNames();
    const int n = names.size();
    if (n == 0)
        return;

    int position = currentPresetIndex;
    if (position < 0)
        position = names.indexOf (getPresetName(), true);
    if (position < 0 && currentPresetName.isNotEmpty())
        position = names.indexOf (currentPresetName, true);

    int index = direction > 0 ? (position + 1 + n) % n : (position + n - 1 + n) % n;
    for (int tries = 0; tries < n; ++tries)
    {
        if (PresetFiles::findPresetFile (getName(), names[index]).existsAsFile())
        {
            loadPresetAt (index);
            return;
        }
        index = (index + direction + n) % n;
    }
}

void InternalPlugin::loadNextPreset()     { stepPreset (1); }
void InternalPlugin::loadPreviousPreset() { stepPreset (-1); }

void InternalPlugin::loadDefaultPresetIfNone()
{
    if (loadsDefaultPreset && ! presetRequested && getPresetName().isEmpty())
        loadPreset (defaultPresetName, false);
}

juce::StringArray InternalPlugin::getPresetNames() const
{
    const juce::ScopedLock lock (presetLock);
    return presetNames;
}

void InternalPlugin::setPresetNames (const juce::StringArray& names)
{
    const juce::ScopedLock lock (presetLock);
    presetNames = names;
}

double InternalPlugin::getVersion() const
{
    juce::PluginDescription description;
    fillInPluginDescription (description);
    return description.version.getDoubleValue();
}

bool InternalPlugin::savePreset()
{
    if (isLoading())
        return false;
    const juce::ScopedLock lock (presetLock);

    meta.setProperty ("product_name", getName(), nullptr);
    meta.setProperty ("product_version", juce::String (getVersion(), 2), nullptr);

    juce::ValueTree preset ("Preset");
    auto asset = meta.getChildWithName ("asset");
    preset.appendChild (asset.isValid() ? asset.createCopy() : juce::ValueTree ("asset"), nullptr);
    for (int i = 0; i < meta.getNumProperties(); ++i)
    {
        const auto property = meta.getPropertyName (i);
        if (property != juce::Identifier ("owned") && property != juce::Identifier ("state") && ! meta[property].isObject())
            preset.setProperty (property, meta[property], nullptr);
    }
    writeStateInto (preset);

    auto name = preset["name"].toString();
    if (name.isEmpty())
        name = preset["preset_name"].toString();
    if (name.isEmpty())
        return false;
    preset.setProperty ("preset_name", name, nullptr);

    juce::String pack ("User");
    if (sharedData->isStaffUser())
        pack = preset.getProperty ("pack", "Core").toString();

    // Names come from preset records (typed, or sent by the server): they
    // name one file and one folder, never a path.
    const auto fileName = PresetFiles::toFileName (name) + PresetFiles::extension;
    const auto processorFolder = userPresetsFolder().getChildFile (PresetFiles::toFileName (getName()));
    const auto packFolder = processorFolder.getChildFile (PresetFiles::toFileName (pack));
    const auto target = packFolder.getChildFile (fileName);

    // One preset of a name per processor: copies in other packs go.
    processorFolder.getChildFile (fileName).deleteFile();
    if (processorFolder.isDirectory())
        for (const auto& entry : juce::RangedDirectoryIterator (processorFolder, true, "*", juce::File::findFiles))
            if (entry.getFile().getFileName() == fileName && entry.getFile().getParentDirectory() != packFolder)
                entry.getFile().deleteFile();

    const auto dump = PresetFiles::getDesktopFolder().getChildFile ("vt_debug_recursive.txt");
    dump.deleteFile();
    dump.getParentDirectory().createDirectory();
    dump.appendText (PresetFiles::dumpTree (preset), false, false, nullptr);

    const auto xml = preset.toXmlString();
    if (! SafeFileWriter::write (target, [&xml] (juce::OutputStream& out) { return out.writeText (xml, false, false, nullptr); }))
        return false;
    target.setLastModificationTime (juce::Time::getCurrentTime());

    savedState = state.createCopy();
    sendChangeMessage();
    return true;
}

void InternalPlugin::deleteLocalPreset (const juce::String& name)
{
    if (auto entry = presets.getChildWithName (sanitise (name)); entry.isValid())
        presets.removeChild (entry, nullptr);
    if (const auto file = PresetFiles::findPresetFile (getName(), name); file.existsAsFile())
        file.deleteFile();
}

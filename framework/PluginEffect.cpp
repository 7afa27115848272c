#include "framework/PluginEffect.h"

#include "framework/NonFiniteSamples.h"

#include "framework/EffectsHost.h"
#include "framework/InternalPlugin.h"
#include "framework/PluginWindowHooks.h"
#include "services/HexDecoder.h"
#include "services/MySharedData.h"

#include <cmath>

namespace
{
const juce::Colour gold (0xffffd700), lightBlue (0xffadd8e6);

PluginEffect::ErrorReporter& errorReporter()
{
    static PluginEffect::ErrorReporter reporter;
    return reporter;
}

bool pluginEffectShouldExit()
{
    auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->threadShouldExit();
}

// Runs `work` holding the instance lock, trying every 100 ms so that a thread
// told to exit can leave; false when it left without the lock.
template <typename Work>
bool whileHolding (juce::CriticalSection& lock, Work&& work)
{
    for (;;)
    {
        {
            const juce::ScopedTryLock held (lock);
            if (held.isLocked())
            {
                work();
                return true;
            }
        }
        if (pluginEffectShouldExit())
            return false;
        juce::Thread::sleep (100);
    }
}

bool isNumberText (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789.-");
}
} // namespace

std::unique_ptr<juce::AudioPluginInstance> createPluginInstanceForDevice (juce::AudioPluginFormatManager& formats,
                                                                         const juce::PluginDescription& description,
                                                                         juce::String& error)
{
    auto shared = getSharedData();
    return formats.createPluginInstance (description, shared->deviceSetup.sampleRate,
                                         juce::jmax (1, shared->getBlockSize()), error);
}

PluginEffect::PluginEffect (EffectsHost* hostToUse)
    : ChannelNode (juce::String()),
      host (hostToUse),
      sharedData (getSharedData())
{
    enabled.makeSwitch (0);
    enabled.setDefaultValue (1.0f, true);
    enabled.setPlainValue (1.0f);
    enabled.setEnabled (true);
    if (auto* object = enabled.getValueObject())
        object->setColour (gold, false);

    mix.setCurrentAndMaxRange (0.0f, 100.0f);
    mix.setUnits ("%");
    mix.setDefaultValue (1.0f, true);
    mix.setPlainValue (100.0f);

    live.makeSwitch (0);
    live.setPlainValue (0.0f);
    if (auto* object = live.getValueObject())
        object->setColour (lightBlue, false);
    // An empty or external slot's switches are its own: the rack's power
    // button draws the same pictogram as every processor's.
    InternalPlugin::giveSwitchIcons (enabled, &live);

    for (int i = 0; i < initialMirrors; ++i)
    {
        auto* mirror = addMirror (i);
        mirror->setName ("p" + juce::String (i), false);
        mirror->setName ({}, false);
    }

    mixRamp.reset (mixRampSamples);
    mixRamp.setCurrentAndTargetValue (0.0f);
    effectMidi.ensureSize (InternalPlugin::midiCapacityBytes);

    enabled.addChangeListener (this);
    live.addChangeListener (this);
}

PluginEffect::~PluginEffect()
{
    enabled.removeChangeListener (this);
    live.removeChangeListener (this);
    for (int i = 0; i < getNumParams(); ++i)
        if (auto* mirror = getExistingParam (i))
            mirror->removeChangeListener (this);

    std::unique_ptr<juce::AudioPluginInstance> old;
    {
        const juce::ScopedLock lock (instanceLock);
        const juce::ScopedLock swapping (swapLock);
        old = std::move (instance);
        builtIn = nullptr;
        holdsInstance.store (false, std::memory_order_release);
    }
    destroyInstance (std::move (old));
}

MidiParam* PluginEffect::addMirror (int number)
{
    mirrors.push_back (std::make_unique<MidiParam> ("plugEffectParam" + juce::String (number),
                                                    juce::NormalisableRange<float> (0.0f, 1.0f)));
    auto* mirror = mirrors.back().get();
    addParam (mirror);
    mirror->addChangeListener (this);
    return mirror;
}

void PluginEffect::setErrorReporter (ErrorReporter reporter)
{
    errorReporter() = std::move (reporter);
}

void PluginEffect::reportError (const juce::String& message)
{
    auto show = [message]
    {
        if (auto& reporter = errorReporter())
            reporter ("Error", message);
        else
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error", message);
    };

    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        show();
    else
        juce::MessageManager::callAsync (show);
}

//==============================================================================
double PluginEffect::instanceRate() const
{
    if (host != nullptr && host->getPreparedSampleRate() > 0.0)
        return host->getPreparedSampleRate();
    return juce::jmax ((double) sharedData->getSampleRate(), 44100.0);
}

int PluginEffect::instanceBlockSize() const
{
    if (host != nullptr && host->getPreparedBlockSize() > 0)
        return host->getPreparedBlockSize();
    return juce::jmax (1, sharedData->getBlockSize());
}

void PluginEffect::sizeBuffers (int blockSize)
{
    int channels = 2;
    if (instance != nullptr)
        channels = juce::jmax (channels, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    preparedBlockSize = juce::jmax (1, blockSize);
    wetBuffer.setSize (channels, preparedBlockSize, false, true, false);
    // Room for the latency the effect reports now, and for one that grows
    // later (a lookahead turned up) up to half a second.
    const double rate = instanceRate();
    const int latency = instance != nullptr ? instance->getLatencySamples() : 0;
    dryDelay.prepare (2, juce::jmax (latency, (int) (rate * 0.5)), (int) (rate * 0.005));
}

void PluginEffect::setPlayHead (juce::AudioPlayHead* playHead)
{
    // No lock: hosts may hand over their play head on the audio thread.
    externalPlayHead.follow (playHead);
    if (builtIn != nullptr)
        builtIn->setPlayHead (playHead);
}

void PluginEffect::prepare (double sampleRate, int blockSize)
{
    const juce::ScopedLock lock (instanceLock);
    externalPlayHead.setSampleRate (sampleRate);
    if (instance != nullptr)
        instance->prepareToPlay (sampleRate, blockSize);
    sizeBuffers (blockSize);
    mixRamp.reset (mixRampSamples);
    ChannelNode::prepare();
}

void PluginEffect::install (std::unique_ptr<juce::AudioPluginInstance> newInstance, InternalPlugin* newBuiltIn)
{
    const auto newIdentifier = newInstance != nullptr ? newInstance->getPluginDescription().createIdentifierString()
                                                      : juce::String();
    std::unique_ptr<juce::AudioPluginInstance> old;
    {
        const juce::ScopedLock lock (instanceLock);
        const juce::ScopedLock swapping (swapLock);
        old = std::move (instance);
        instance = std::move (newInstance);
        builtIn = newBuiltIn;
        holdsInstance.store (instance != nullptr, std::memory_order_release);
        identifier = newIdentifier;
        instanceLatency.store (instance != nullptr ? instance->getLatencySamples() : 0, std::memory_order_relaxed);
        sizeBuffers (instanceBlockSize());
    }
    destroyInstance (std::move (old));
}

void PluginEffect::destroyInstance (std::unique_ptr<juce::AudioPluginInstance> old)
{
    if (old == nullptr)
        return;
    // No window may show an editor of a processor that is going.
    PluginWindowHooks::closeAllFor (old.get());
    old->removeListener (this);
    old->suspendProcessing (true);
    old->releaseResources();
    old.reset();
}

bool PluginEffect::loadPlugin (const juce::PluginDescription& description)
{
    // Only what the known-plug-in list holds is ever loaded: a saved chain or
    // a preset names a plug-in, it never hands over a file to open.
    const auto known = sharedData->knownPluginList.getTypeForIdentifierString (description.createIdentifierString());
    if (known == nullptr)
        return false;

    juce::String error;
    auto created = createPluginInstanceForDevice (sharedData->formatManager, *known, error);
    if (created == nullptr || error.isNotEmpty())
    {
        // The slot keeps (and keeps naming) what it held before.
        reportError ("Sorry, Plugin cannot load.\n\n" + error);
        return false;
    }

    juce::AudioProcessor::BusesLayout layout;
    if (! known->isInstrument)
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    created->setBusesLayout (layout); // a plug-in that refuses keeps its own layout

    externalPlayHead.follow (&sharedData->playHead);
    externalPlayHead.setSampleRate (instanceRate());
    created->setPlayHead (&externalPlayHead);
    created->prepareToPlay (instanceRate(), instanceBlockSize());
    created->addListener (this);

    install (std::move (created), nullptr);
    enabled.setEnabled (true);
    buildParameterMirrors();
    sendChangeMessage();
    return true;
}

void PluginEffect::setPlugin (std::unique_ptr<InternalPlugin> builtInEffect)
{
    if (builtInEffect == nullptr)
        return;

    auto* effect = builtInEffect.get();
    effect->setPlayHead (&sharedData->playHead);
    effect->prepareToPlay (instanceRate(), instanceBlockSize());
    effect->addListener (this);

    install (std::unique_ptr<juce::AudioPluginInstance> (builtInEffect.release()), effect);
    enabled.setEnabled (true);
    effect->updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
    buildParameterMirrors();
}

void PluginEffect::unloadPlugin()
{
    if (instance == nullptr)
        return;
    const juce::MessageManagerLock messageLock (juce::Thread::getCurrentThread());
    if (! messageLock.lockWasGained())
        return;

    enabled.setPlainValue (0.0f);
    enabled.setEnabled (false);

    std::unique_ptr<juce::AudioPluginInstance> old;
    {
        const juce::ScopedLock lock (instanceLock);
        const juce::ScopedLock swapping (swapLock);
        old = std::move (instance);
        builtIn = nullptr;
        holdsInstance.store (false, std::memory_order_release);
        identifier = {};
    }
    destroyInstance (std::move (old));
    sendChangeMessage();
}

//==============================================================================
void PluginEffect::buildParameterMirrors()
{
    if (instance == nullptr || pluginEffectShouldExit())
        return;

    const bool built = whileHolding (instanceLock, [this]
    {
        if (builtIn != nullptr)
        {
            // The slot's own switch, mode and mix become the effect's.
            enabled.linkTo (&builtIn->enabledParam, false, true);
            live.linkTo (&builtIn->liveParam, false, true);
            mix.linkTo (&builtIn->mixParam, false, true);
            mirrorParams (builtIn);
            mirrorsFrontBuiltIn = true;
        }
        else
        {
            describeMirrors();
        }
    });
    if (! built)
        return;

    if (builtIn != nullptr)
        builtIn->sendChangeMessage();
    instance->updateHostDisplay (juce::AudioProcessor::ChangeDetails().withParameterInfoChanged (true));
}

void PluginEffect::describeMirrors()
{
    const auto& parameters = instance->getParameters();

    // Mirrors that fronted a built-in's parameters let go of them first.
    if (mirrorsFrontBuiltIn)
    {
        for (int i = 0; i < getNumParams(); ++i)
            getExistingParam (i)->linkTo (nullptr, false, false);
        mirrorsFrontBuiltIn = false;
    }

    const bool on = enabled.getPlainValue() != 0.0f;
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = parameters.getUnchecked (i);
        auto* mirror = i < getNumParams() ? getExistingParam (i) : addMirror (i + 1);
        mirror->addChangeListener (this);

        const auto low = parameter->getText (0.0f, 10);
        const auto high = parameter->getText (1.0f, 10);
        mirror->setName (parameter->getName (10), true);
        mirror->setSkew (1.0f);

        if (isNumberText (low) && isNumberText (high) && low.getFloatValue() < high.getFloatValue())
        {
            mirror->setCurrentAndMaxRange (low.getFloatValue(), high.getFloatValue());
            mirror->setDefaultValue (parameter->getDefaultValue(), true);
            mirror->setUnits (parameter->getLabel());
        }
        else
        {
            mirror->setCurrentAndMaxRange (0.0f, 1.0f);
            mirror->setUnits ({});
        }
        // The mirror starts where the plug-in is: building mirrors must not
        // write stale values back over the plug-in's state.
        mirror->setValueNormalised (parameter->getValue(), false);
        mirror->setEnabled (on);
    }

    for (int i = parameters.size(); i < getNumParams(); ++i)
        getExistingParam (i)->linkTo (nullptr, false, false);
}

void PluginEffect::syncMirrorValues()
{
    if (instance == nullptr || builtIn != nullptr)
        return;
    const auto& parameters = instance->getParameters();
    for (int i = 0; i < juce::jmin (parameters.size(), getNumParams()); ++i)
        getExistingParam (i)->setValueNormalised (parameters.getUnchecked (i)->getValue(), false);
}

ParameterValueObject* PluginEffect::getParamValueObject (int index) const
{
    return instance != nullptr ? ObjectWithParamArray::getParamValueObject (index) : nullptr;
}

int PluginEffect::indexOfMirror (const juce::ChangeBroadcaster* source) const
{
    for (int i = 0; i < getNumParams(); ++i)
        if (static_cast<const juce::ChangeBroadcaster*> (getExistingParam (i)) == source)
            return i;
    return -1;
}

void PluginEffect::audioProcessorParameterChanged (juce::AudioProcessor* processor, int index, float value)
{
    if (builtIn != nullptr || processor != instance.get() || index < 0 || index >= getNumParams())
        return;
    auto* mirror = getExistingParam (index);
    if (std::abs (mirror->getValue() - value) > 1.0e-6f)
        mirror->setValueNormalised (value, true);
}

void PluginEffect::audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details)
{
    // Told on the thread that changed it; the audio thread reads the copy.
    if (details.latencyChanged && processor != nullptr)
        instanceLatency.store (processor->getLatencySamples(), std::memory_order_relaxed);

    // A built-in's load job switches on every parameter it restores, and
    // tells of the finished load here, on the message thread: the slot's
    // switch has the last word again.
    if (juce::MessageManager::existsAndIsCurrentThread())
        changeListenerCallback (&enabled);
    sendChangeMessage();
}

void PluginEffect::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &live)
        setLiveMode (live.getPlainValue() != 0.0f);

    if (instance == nullptr)
        return;

    if (source == &enabled)
    {
        // Mirrors past an external plug-in's parameters front nothing and stay off.
        const bool on = enabled.getPlainValue() != 0.0f;
        const int used = builtIn != nullptr ? getNumParams() : juce::jmin (getNumParams(), instance->getParameters().size());
        for (int i = 0; i < used; ++i)
            getExistingParam (i)->setEnabled (on);
        return;
    }

    if (builtIn != nullptr)
        return;

    const int index = indexOfMirror (source);
    const auto& parameters = instance->getParameters();
    if (index < 0 || index >= parameters.size())
        return;

    auto* parameter = parameters.getUnchecked (index);
    const float value = getExistingParam (index)->getValue();
    if (std::abs (parameter->getValue() - value) > 1.0e-6f)
        parameter->setValueNotifyingHost (value);
}

void PluginEffect::setLiveMode (bool on)
{
    live.setValueNormalised (on ? 1.0f : 0.0f, false);
    enabled.makeSwitch (on ? 1 : 0);
    if (auto* object = enabled.getValueObject())
        object->setColour (on ? lightBlue : gold, false);
    enabled.sendChangeMessage();
}

//==============================================================================
void PluginEffect::setNodeTree (const juce::ValueTree& tree)
{
    const juce::ScopedLock lock (nodeLock);
    nodeTree = tree;
}

juce::ValueTree PluginEffect::getNodeTree() const
{
    const juce::ScopedLock lock (nodeLock);
    return nodeTree;
}

void PluginEffect::restoreEffectState (juce::ValueTree slotTree)
{
    if (instance == nullptr || pluginEffectShouldExit())
        return;

    {
        // The audio thread only tries this lock: it skips the slot meanwhile.
        const juce::ScopedLock lock (instanceLock);
        const juce::ScopedLock swapping (swapLock);
        enabled.readValueState (slotTree);
        mix.readValueState (slotTree);
        live.readValueState (slotTree);
        setLiveMode (live.getPlainValue() != 0.0f);
    }

    if (builtIn != nullptr && slotTree.getChildWithName (builtIn->getSanitisedName()).isValid())
    {
        builtIn->loadState (slotTree);
        return;
    }

    const auto text = slotTree["state"].toString();
    if (text.isEmpty())
        return;

    juce::MemoryBlock bytes;
    if (! HexDecoder::decode (text, bytes) || bytes.isEmpty())
        return;

    if (whileHolding (instanceLock, [this, &bytes]
        {
            const juce::ScopedLock swapping (swapLock);
            if (instance != nullptr)
                instance->setStateInformation (bytes.getData(), (int) bytes.getSize());
        }))
        syncMirrorValues();
}

void PluginEffect::saveState (juce::ValueTree slotTree)
{
    enabled.writeValueState (slotTree);
    mix.writeValueState (slotTree);
    live.writeValueState (slotTree);

    // Hosts save while audio runs: the slot keeps playing meanwhile.
    const juce::ScopedLock lock (swapLock);
    if (instance == nullptr)
    {
        slotTree.setProperty ("pluginName", juce::String(), nullptr);
        return;
    }
    if (identifier.isEmpty())
        return;

    if (builtIn != nullptr)
    {
        builtIn->writeStateInto (slotTree);
    }
    else
    {
        juce::MemoryBlock bytes;
        instance->getStateInformation (bytes);
        slotTree.setProperty ("state", juce::String::toHexString (bytes.getData(), (int) bytes.getSize(), 1), nullptr);
    }
    slotTree.setProperty ("pluginName", identifier, nullptr);
}

//==============================================================================
bool PluginEffect::isNative() const
{
    return instance != nullptr && getLoadedDescription().category == "Native";
}

bool PluginEffect::isBuiltInLoading() const
{
    // Never waits: the audio thread asks through its processor.
    if (! holdsInstance.load (std::memory_order_acquire))
        return false;
    const juce::ScopedTryLock lock (swapLock);
    if (lock.isLocked())
        return builtIn != nullptr && builtIn->isLoading();
    // A save or a swap holds it. The message thread alone replaces the
    // instance, so it reads the pointer as it is rather than wait for a save
    // that may wait for it; the thread is told by its id, as asking JUCE
    // whether this is the message thread takes a lock.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages != nullptr && messages->getCurrentMessageThread() == juce::Thread::getCurrentThreadId())
        return builtIn != nullptr && builtIn->isLoading();
    return false;
}

juce::PluginDescription PluginEffect::getLoadedDescription() const
{
    return instance != nullptr ? instance->getPluginDescription() : juce::PluginDescription();
}

juce::String PluginEffect::getPluginName() const
{
    return instance != nullptr ? instance->getName() : juce::String ("Effect");
}

int PluginEffect::getSlotIndex() const
{
    return host != nullptr ? host->indexOfEffect (this) : -1;
}

//==============================================================================
void PluginEffect::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Whoever holds the lock is replacing, restoring or rebuilding the effect:
    // the block passes this slot unchanged rather than wait for them.
    if (! holdsInstance.load (std::memory_order_acquire))
        return;
    const juce::ScopedTryLock lock (instanceLock);
    if (! lock.isLocked() || instance == nullptr)
        return;
    // A built-in whose state restore has started and not finished is skipped.
    if (builtIn != nullptr && builtIn->restoreInProgress)
        return;

    const int n = buffer.getNumSamples();
    if (n <= 0 || n > preparedBlockSize)
        return;

    effectMidi.clear();
    effectMidi.addEvents (midi, 0, -1, 0);
    if (! effectMidi.isEmpty())
    {
        mix.handleMidiBuffer (effectMidi, {}, {}, mix.getValue());
        enabled.handleMidiBuffer (effectMidi, {}, {}, enabled.getValue());
        for (int i = 0; i < getNumParams(); ++i)
            if (auto* mirror = getExistingParam (i))
                mirror->handleMidiBuffer (effectMidi, {}, {}, mirror->getValue());
    }

    const int wetChannels = wetBuffer.getNumChannels();
    wetBuffer.setSize (wetChannels, n, false, false, true);
    for (int c = 0; c < wetChannels; ++c)
    {
        if (c < buffer.getNumChannels() && ! buffer.hasBeenCleared())
            wetBuffer.copyFrom (c, 0, buffer, c, 0, n);
        else
            wetBuffer.clear (c, 0, n);
    }

    instance->processBlock (wetBuffer, effectMidi);
    midi.addEvents (effectMidi, 0, n, 0);

    float target = mix.getPlainValueNormalised();
    if (enabled.getPlainValue() == 0.0f || (builtIn != nullptr && builtIn->isLoading()))
        target = 0.0f;
    mixRamp.setTargetValue (target);
    const float g0 = mixRamp.getCurrentValue();
    mixRamp.skip (n);
    const float g1 = mixRamp.getCurrentValue();

    // The dry part of the blend, delayed like the wet one.
    dryDelay.process (buffer, n, instanceLatency.load (std::memory_order_relaxed));
    const bool cleared = buffer.hasBeenCleared();
    // A silent effect on a silent block: the blend is the silence the block
    // holds, and it stays marked so for the stages after the chain.
    const bool silentBlend = cleared && NonFiniteSamples::holdsOnlyZeros (wetBuffer, 2, n);
    for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()) && ! silentBlend; ++c)
    {
        if (! cleared)
            buffer.applyGainRamp (c, 0, n, 1.0f - g0, 1.0f - g1);
        buffer.addFromWithRamp (c, 0, wetBuffer.getReadPointer (juce::jmin (c, wetChannels - 1)), n, g0, g1);
    }

    // The node meters what the effect made; its controls do not touch the output.
    ChannelNode::process (wetBuffer);
}

#include "framework/InternalPlugin.h"

#include "framework/ADSRMod.h"
#include "framework/AudioMod.h"
#include "framework/CurveMod.h"
#include "framework/EditorFactory.h"
#include "framework/EffectsHost.h"
#include "framework/EnvFollMod.h"
#include "framework/HostParameter.h"
#include "framework/MetaMod.h"
#include "framework/NonFiniteSamples.h"
#include "framework/SeqMod.h"
#include "framework/WaveGenMod.h"
#include "framework/PresetFiles.h"
#include "framework/PluginWindowHooks.h"
#include "framework/PresetSearcher.h"
#include "framework/Preset_Scanner.h"
#include "framework/ScopedCurrentPlugin.h"
#include "services/API_Adaptor.h"
#include "services/HostEnvironment.h"
#include "services/KovaConstants.h"
#include "services/LibraryManager.h"
#include "services/MySharedData.h"
#include "services/OutsideInt.h"
#include "services/SafeFileWriter.h"
#include "services/SafeValueTreeReader.h"
#include "services/TreeBytesWriter.h"
#include "services/SharedDataParts.h"

#include <cmath>
#include <thread>
#include <limits>
#include <vector>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
float decibelsToGain (float dB)
{
    return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
}

// A processor must never hand the host a non-finite sample.
void replaceNonFinite (juce::AudioBuffer<float>& buffer, float ceiling = std::numeric_limits<float>::max())
{
    NonFiniteSamples::replace (buffer, ceiling);
}

// No signal a rack effect is given comes near +120 dBFS.
constexpr float loudestEffectInput = 1.0e6f;

// The loudest sample the main instance hands its host (+12 dBFS). Its
// limiter has no look-ahead: a burst, or a loud input mixed in dry, would
// otherwise pass its first samples at full size.
constexpr float loudestOutput = 4.0f;

void boundOutput (juce::AudioBuffer<float>& buffer)
{
    if (buffer.hasBeenCleared())
        return;
    const int numSamples = buffer.getNumSamples();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        int i = 0;
       #if defined (__SSE2__)
        // Four at a time, every block, idle or not: a NaN becomes +0 (x == x
        // fails), the rest are clamped; a zero keeps its sign, as below.
        const __m128 lowest = _mm_set1_ps (-loudestOutput), loudest = _mm_set1_ps (loudestOutput);
        for (; i + 4 <= numSamples; i += 4)
        {
            __m128 x = _mm_loadu_ps (samples + i);
            x = _mm_and_ps (x, _mm_cmpeq_ps (x, x));
            _mm_storeu_ps (samples + i, _mm_min_ps (_mm_max_ps (x, lowest), loudest));
        }
       #endif
        for (; i < numSamples; ++i)
            samples[i] = samples[i] == samples[i] ? juce::jlimit (-loudestOutput, loudestOutput, samples[i]) : 0.0f;
    }
}
} // namespace

//==============================================================================
// What stands in JUCE's listener list for a listener from outside. JUCE walks
// that list from any thread (the message thread telling the host display, the
// audio thread passing a host's parameter change on) and calls each listener
// it found after letting go of the list's lock: removing a listener from the
// list alone does not stop a call that found it a moment before. A call passes
// the guard only while it is attached, and detaching waits until the calls
// that passed have returned. The callers never wait (the audio thread among
// them): they count themselves in and out.
class InternalPlugin::ListenerGuard : public juce::AudioProcessorListener
{
public:
    explicit ListenerGuard (juce::AudioProcessorListener& listenerToGuard) : target (listenerToGuard) {}

    juce::AudioProcessorListener& getTarget() const { return target; }
    bool isAttached() const { return attached.load(); }

    // Returns once no call reaches the listener any more. A call of this
    // thread under way below (a listener that leaves from within its own
    // callback) is not waited for.
    void detach()
    {
        attached.store (false);
        for (int spins = 0; callsUnderWay.load() > callsOnThisThread(); ++spins)
        {
            if (spins < 100)
                std::this_thread::yield();
            else
                juce::Thread::sleep (1);
        }
    }

    void audioProcessorParameterChanged (juce::AudioProcessor* processor, int index, float value) override
    {
        forward ([&] (auto& l) { l.audioProcessorParameterChanged (processor, index, value); });
    }
    void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override
    {
        forward ([&] (auto& l) { l.audioProcessorChanged (processor, details); });
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* processor, int index) override
    {
        forward ([&] (auto& l) { l.audioProcessorParameterChangeGestureBegin (processor, index); });
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* processor, int index) override
    {
        forward ([&] (auto& l) { l.audioProcessorParameterChangeGestureEnd (processor, index); });
    }

private:
    template <typename Call>
    void forward (Call&& call)
    {
        // Counted in before the look at the flag, and detach clears the flag
        // before it looks at the count (both sequentially consistent): either
        // this call sees the guard detached, or detach sees it under way.
        callsUnderWay.fetch_add (1);
        if (attached.load())
        {
            const Passing passing (this);
            call (target);
        }
        callsUnderWay.fetch_sub (1);
    }

    // The guards whose calls this thread is inside, innermost last.
    struct Passing
    {
        static constexpr int depth = 16;
        explicit Passing (const ListenerGuard* guard)
        {
            if (count < depth)
                stack[(size_t) count] = guard;
            ++count;
        }
        ~Passing() { --count; }
        static inline thread_local std::array<const ListenerGuard*, depth> stack {};
        static inline thread_local int count = 0;
    };

    int callsOnThisThread() const
    {
        int own = 0;
        for (int i = 0; i < juce::jmin (Passing::count, Passing::depth); ++i)
            own += Passing::stack[(size_t) i] == this ? 1 : 0;
        return own;
    }

    juce::AudioProcessorListener& target;
    std::atomic<bool> attached { true };
    std::atomic<int> callsUnderWay { 0 };
};

void InternalPlugin::addListener (juce::AudioProcessorListener* listener)
{
    if (listener == nullptr)
        return;
    if (listener == &displayRelay)
    {
        juce::AudioPluginInstance::addListener (listener);
        return;
    }
    const juce::ScopedLock lock (listenerGuardsLock);
    for (auto& guard : listenerGuards)
        if (&guard->getTarget() == listener && guard->isAttached())
            return;
    listenerGuards.push_back (std::make_unique<ListenerGuard> (*listener));
    juce::AudioPluginInstance::addListener (listenerGuards.back().get());
}

void InternalPlugin::removeListener (juce::AudioProcessorListener* listener)
{
    if (listener == &displayRelay)
    {
        juce::AudioPluginInstance::removeListener (listener);
        return;
    }
    ListenerGuard* leaving = nullptr;
    {
        const juce::ScopedLock lock (listenerGuardsLock);
        for (auto& guard : listenerGuards)
            if (&guard->getTarget() == listener && guard->isAttached())
                leaving = guard.get();
    }
    if (leaving == nullptr)
        return;
    // Out of the list first, so that no walk starts to find it; then the walks
    // that found it already are waited out.
    juce::AudioPluginInstance::removeListener (leaving);
    leaving->detach();
}

void InternalPlugin::requestHostDisplayUpdate (const ChangeDetails& details)
{
    const int bits = (details.latencyChanged ? 1 : 0) | (details.parameterInfoChanged ? 2 : 0)
                   | (details.programChanged ? 4 : 0) | (details.nonParameterStateChanged ? 8 : 0);
    if (bits == 0)
        return;
    pendingHostDisplay.fetch_or (bits);
    if (! hostDisplayPosted.exchange (true))
        postToMessageThread ([this] { deliverHostDisplayUpdate(); });
}

void InternalPlugin::deliverHostDisplayUpdate()
{
    // Runs through the gate: the processor is whole, and its close waits
    // until this has returned.
    hostDisplayPosted = false;
    const int bits = pendingHostDisplay.exchange (0);
    if (bits == 0)
        return;
    updateHostDisplay (ChangeDetails().withLatencyChanged ((bits & 1) != 0)
                                      .withParameterInfoChanged ((bits & 2) != 0)
                                      .withProgramChanged ((bits & 4) != 0)
                                      .withNonParameterStateChanged ((bits & 8) != 0));
}

void InternalPlugin::closeToMessages()
{
    messageGate->close();
}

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

    // Workers take weak references to this processor: the shared master
    // is made here, before any of them runs, not lazily by two at once.
    [[maybe_unused]] const juce::WeakReference<InternalPlugin> madeOnce (this);

    inNode.ownerName = "Plugin";
    outNode.ownerName = "Plugin";
    setupBuiltInParameters();
    addListener (&displayRelay);

    limiter.setThreshold (0.0f);
    limiter.setAttack (44.1f);
    limiter.setRelease (4410.0f);

    for (int i = 0; i < 10; ++i)
        favourites.add ({});

    for (size_t i = 0; i < audioModulators.size(); ++i)
    {
        // The frame's copies never grow their storage on the audio thread.
        audioModulators[i].ensureStorageAllocated (maxModulators);
        audioModStates[i].ensureStorageAllocated (maxModulators);
    }
    addModulator (AutoMod::emptyKind);
    api = std::make_unique<API_Adaptor>();
    loadSaveThread = std::make_unique<PlugLoadSave> (*this);
    presetSearcher = std::make_unique<PresetSearcher> (*this);

    apiUserData = sharedData->getUserData();
    sharedData->registerInternalPlugin (this);
    // The online clients' texts for the user ("Preset Saved", "Purchase
    // Complete!", ...) appear as message windows unless someone else shows them.
    if (const auto& showNotice = SharedDataParts::get().showNotice)
        API_Adaptor::setDefaultMessageHandler (showNotice);

    // Answers arrive on the client's threads; they are applied on the
    // message thread, where presets load and the account data lives.
    api->onResponse = [this, gate = messageGate] { MessageGate::post (gate, [this] { handleApiResponses(); }); };
}

void InternalPlugin::shutDown()
{
    if (hasShutDown)
        return;
    hasShutDown = true;
    // Nothing posted, ticking or updating runs into the processor from here
    // on (a host may be closing it on another thread meanwhile).
    closeToMessages();
    // The main processor takes down the windows of its own chain's effects
    // and its own: another instance's windows stay open.
    if (isMainPlugin)
    {
        if (effectsHost != nullptr)
            for (int i = 0; i < effectsHost->getNumSlots(); ++i)
                PluginWindowHooks::closeAllFor (effectsHost->getSlot (i)->getEffect().getInstance());
        PluginWindowHooks::closeAllFor (this);
    }
    // The content threads call into the processor: they stop while all of it exists.
    contentScanner.reset();
    presetSearcher.reset();
    restoreInProgress = false;
    loadSaveThread->stop (6000);
    if (isMainPlugin)
        saveSettings();
}

InternalPlugin::~InternalPlugin()
{
    // Too late here for a worker still running a load: the derived parts are gone.
    jassert (hasShutDown || ! loadSaveThread->isThreadRunning());
    // Threads that call into the processor stop before anything of it goes.
    contentScanner.reset();
    presetSearcher.reset();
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
    api.reset();
    // No call of ours reaches a listener from outside any more.
    const juce::ScopedLock lock (listenerGuardsLock);
    for (auto& guard : listenerGuards)
        if (guard->isAttached())
        {
            juce::AudioPluginInstance::removeListener (guard.get());
            guard->detach();
        }
}

void InternalPlugin::addDisplayListener (juce::AudioProcessorListener* listener)
{
    displayRelay.listeners.add (listener);
}

void InternalPlugin::removeDisplayListener (juce::AudioProcessorListener* listener)
{
    displayRelay.listeners.remove (listener);
}

void InternalPlugin::giveSwitchIcons (MidiParam& power, MidiParam* live)
{
    juce::Path liveIcon, powerOffIcon, powerOnIcon;
    const auto& getIcons = SharedDataParts::get().getSwitchIcons;
    if (getIcons == nullptr || ! getIcons (liveIcon, powerOffIcon, powerOnIcon))
        return;
    if (auto* object = power.getValueObject())
    {
        object->setIconPath (powerOffIcon);
        object->setSecondIconPath (powerOnIcon);
    }
    if (live != nullptr)
        if (auto* object = live->getValueObject())
            object->setIconPath (liveIcon);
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
    giveSwitchIcons (enabledParam, &liveParam);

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

    // Once only: the load runs on other threads, and a second one would
    // replace the settings tree under the first.
    if (isMain && ! settingsLoadQueued.exchange (true))
    {
        postToMessageThread ([this] { loadSettingsAsync(); });
    }
}

void InternalPlugin::markAsMainInstance()
{
    // Nothing is queued here: in a plug-in, JUCE's message thread would run
    // the settings load while the constructor is still making parameters.
    const bool queued = settingsLoadQueued.exchange (true);
    setMainPlugin (true);
    settingsLoadQueued = queued;
}

void InternalPlugin::refreshParameterRefs()
{
    const juce::ScopedLock lock (parameterRefsLock);
    parameterRefs.clearQuick();
    for (int i = 0; i < getNumParams(); ++i)
        parameterRefs.add (getExistingParam (i));
}

void InternalPlugin::registerParameters()
{
    static std::atomic<bool> userInfoRequested { false };
    if (! userInfoRequested.exchange (true))
        requestUserInfo (false);

    refreshParameterRefs();
    for (int i = getParameters().size(); i < getNumParams(); ++i)
        if (auto* parameter = getExistingParam (i))
        {
            auto hosted = std::make_unique<HostParameter> (*parameter);
            hosted->addListener (this);
            addHostedParameter (std::move (hosted));
        }

    // What a host resets a parameter to is what a new instance holds; the
    // factory calls this again once construction is complete.
    valueSharingParameters.clear();
    for (auto* parameter : getParameters())
        if (auto* hosted = dynamic_cast<HostParameter*> (parameter))
        {
            hosted->captureDefault();
            hosted->noteValueKnownToHost (hosted->getValue());
            bool shares = false;
            for (auto* other : getParameters())
                if (auto* sibling = dynamic_cast<HostParameter*> (other); sibling != nullptr && sibling != hosted
                    && sibling->getTarget() != nullptr && hosted->getTarget() != nullptr
                    && sibling->getTarget()->getValueObject() == hosted->getTarget()->getValueObject())
                    shares = true;
            if (shares)
                valueSharingParameters.push_back (hosted);
        }
    sharesHostedValues = ! valueSharingParameters.empty();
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
    if (auto* frame = EditorFactory::makeFrame (*this))
        return frame;
    return new juce::GenericAudioProcessorEditor (*this);
}

juce::Component* InternalPlugin::createInternalEditor()
{
    return EditorFactory::makePanel (*this);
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

// The modulator's first link to the parameter's value object gets full depth;
// without one, a link at full depth is appended.
static void linkAtFullDepth (AutoMod& modulator, MidiParam& parameter)
{
    modulator.editLinks ([&] (std::vector<ModulationLink>& links)
    {
        for (auto& link : links)
            if (auto* target = link.target.get(); target != nullptr && target->getValueObject() == parameter.getValueObject())
            {
                link.depth = 1.0f;
                return;
            }
        links.push_back ({ &parameter, 1.0f });
    });
}

void InternalPlugin::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    if (gestureIsStarting)
        touchedParameters.addIfNotAlreadyThere (parameterIndex);
    else
        touchedParameters.removeFirstMatchingValue (parameterIndex);

    // Armed, a touched parameter records its movement into a step sequence.
    // Only user gestures arm: a MIDI-learnt control starts and ends its
    // gesture on the audio thread, which must not build modulators.
    auto* parameter = getExistingParam (parameterIndex);
    if (gestureIsStarting && armToRec && parameter != nullptr && ! parameter->isMetaParameter()
        && juce::MessageManager::existsAndIsCurrentThread())
    {
        const auto modulator = getModulatorFor (AutoMod::sequenceKind, parameter);
        if (auto* sequence = dynamic_cast<SeqMod*> (modulator.get()))
        {
            sequence->getLengthParam().setPlainValue (recordLengthParam.getPlainValue());
            sequence->getSyncParam().setPlainValue (recordSyncParam.getPlainValue());
            sequence->setRecordingParameter (parameter);
            linkAtFullDepth (*sequence, *parameter);
        }
    }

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
    preparedOnce = true;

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
    // Frames of a power of two of host samples, the same at 44.1 and 48 kHz.
    longestFrame = blockSize;
    if (longestFrameSeconds > 0.0)
        longestFrame = juce::jmin (blockSize, juce::nextPowerOfTwo (juce::roundToInt (longestFrameSeconds * sampleRate)));
    processingBuffer.setSize (maxChannels, 4 * blockSize);
    dryBuffer.setSize (maxChannels, 2 * processingBlock);
    processingMidi.ensureSize (midiCapacityBytes);
    localMidi.ensureSize (midiCapacityBytes);
    chunkMidi.ensureSize (midiCapacityBytes);
    chunkOutputMidi.ensureSize (midiCapacityBytes);

    setRateAndBufferSizeDetails (sampleRate, blockSize);

    loadFade.reset ((int) std::floor (processingRate * 0.05));
    loadFade.setCurrentAndTargetValue (-100.0f);
    mixRamp.reset ((int) std::floor (sampleRate * 0.005));
    mixRamp.setCurrentAndTargetValue (getMixAmount().getPlainValue() / 100.0f);

    if (isMainPlugin)
    {
        if (factor > 1)
        {
            oversampledChannels = maxChannels;
            oversampler = std::make_unique<HalfBandOversampler> ((size_t) maxChannels, (size_t) std::log2 (factor));
            oversampler->initProcessing ((size_t) blockSize);
        }
        MidiParam::updateHostGestureMode();
        sharedData->preparedSampleRate = (float) processingRate;
        sharedData->preparedBlockSize = processingBlock;
    }

    {
        juce::PluginDescription description;
        fillInPluginDescription (description);
        describesInstrument = description.isInstrument;
    }

    if (isMainPlugin && effectsHost == nullptr)
        createEffectsHost ({}, {}, 1);
    // Its change listener was added when it was made: a host may prepare
    // from a thread that is not the message thread.
    if (effectsHost != nullptr)
        effectsHost->prepareToPlay (processingRate, processingBlock);

    inNode.prepare();
    outNode.prepare();
    if (! spareHostMidiIsLarge)
    {
        spareHostMidi = juce::MidiBuffer();
        spareHostMidi.ensureSize (midiCapacityBytes);
        spareHostMidiIsLarge = true;
    }

    prepareInternal (processingRate, processingBlock);
    keyboardState.reset();
    keyboardBridge.reset();
    // After prepareInternal, which reports the latency this rate gives.
    dryDelay.prepare (maxChannels,
                      juce::jmax (getLatencySamples() * factor, (int) std::ceil (longestLatencySeconds * processingRate)),
                      (int) (processingRate * 0.005));

    if (loadsDefaultPreset)
    {
        postToMessageThread ([this] { loadDefaultPresetIfNone(); });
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

    if (isMainPlugin)
        growHostMidi (midi);

    // Channels beyond the inputs hold whatever the host left there (a VST3
    // synth without an input gets a scratch buffer never cleared): they are
    // silence in, not input, and not to be passed on unprepared either.
    const int total = host.getNumSamples();
    if (! host.hasBeenCleared())
        for (int c = getTotalNumInputChannels(); c < host.getNumChannels(); ++c)
            host.clear (c, 0, total);

    if (getSampleRate() == 0.0 || maxHostBlock == 0)
        return;

    const juce::ScopedNoDenormals noDenormals;
    hostBlockSeconds = (double) total / juce::jmax (1.0, getSampleRate());
    frameOffset = previousFrameOffset = 0;
    const int frame = juce::jmax (1, juce::jmin (maxHostBlock, longestFrame));
    if (total <= frame)
    {
        processFrame (host, midi);
        if (isMainPlugin)
            finishHostBlock (host, midi);
        return;
    }

    // A host block longer than announced is run in prepared-size pieces, so
    // no buffer has to grow on the audio thread; so is one longer than the
    // processor's longest frame.
    chunkOutputMidi.clear();
    for (int start = 0; start < total; start += frame)
    {
        const int length = juce::jmin (frame, total - start);
        previousFrameOffset = frameOffset;
        frameOffset = start;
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
    if (isMainPlugin)
        finishHostBlock (host, midi);
}

bool InternalPlugin::processSettledBlock (juce::AudioBuffer<float>& buffer)
{
    // Each condition stands for a step of processBlock that would act on the
    // block or on state a later block hears; with all of them false the frame
    // reduces to what runs below.
    const int total = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (isMainPlugin || isChainSlotEffect || sharedData->noAudioProcessing.load()
        || getSampleRate() == 0.0 || maxHostBlock == 0 || total == 0
        || total > juce::jmax (1, juce::jmin (maxHostBlock, longestFrame))
        || channels == 0 || channels > maxChannels || channels > getTotalNumInputChannels()
        || keyboardBridge.hasPendingKeys()
        || activeEffectsHost.load (std::memory_order_acquire) != nullptr
        || dryDelay.getLongestDelay() > 0 || getLatencySamplesForAudio() != 0
        || loadFade.isSmoothing() || loadFade.getCurrentValue() != 0.0f
        || mixRamp.isSmoothing() || mixRamp.getCurrentValue() != 1.0f
        || getMixSwitch().getPlainValue() == 0.0f || getMixAmount().getPlainValue() / 100.0f != 1.0f
        || restoreInProgress.load() || fadeOutRequested.load())
        return false;

    const juce::ScopedTryLock stateReadable (stateWriteLock);
    if (! stateReadable.isLocked() || isLoading())
        return false;

    const juce::ScopedNoDenormals noDenormals;
    hostBlockSeconds = (double) total / getSampleRate();
    frameOffset = previousFrameOffset = 0;

    replaceNonFinite (buffer, loudestEffectInput);
    inNode.process (buffer);
    refreshModulatorCopies();
    feedAudioModulators (buffer);
    localMidi.clear();
    processInternal (buffer, localMidi);
    resetAudioModulators (total);
    publishedFadeDb.store (0.0f);
    replaceNonFinite (buffer);
    outNode.process (buffer);
    return true;
}

void InternalPlugin::growHostMidi (juce::MidiBuffer& midi)
{
    // Once per host buffer: it keeps the large storage across its clears.
    if (&midi == grownHostMidi || ! spareHostMidiIsLarge || midi.data.size() > midiCapacityBytes)
        return;
    spareHostMidi.clear();
    spareHostMidi.addEvents (midi, 0, -1, 0);
    midi.swapWith (spareHostMidi);
    spareHostMidi.clear(); // its small storage is freed at the next prepare, not here
    spareHostMidiIsLarge = false;
    grownHostMidi = &midi;
}

void InternalPlugin::processFrame (juce::AudioBuffer<float>& host, juce::MidiBuffer& midi)
{
    const int hostSamples = host.getNumSamples();
    const int hostChannels = host.getNumChannels();
    // A NaN or infinite input sample would stay in every filter and detector
    // state it reaches: it is silence before anything keeps state. An effect
    // also takes a sample beyond +120 dBFS for damage (it would ring in its
    // states for seconds); the main instance limits what it is given instead.
    replaceNonFinite (host, isMainPlugin ? std::numeric_limits<float>::max() : loudestEffectInput);

    keyboardBridge.processNextMidiBuffer (midi);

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

    // A block that finds a load or restore writing the parameters (the
    // channel nodes' too) fades out, and reads none of them.
    const juce::ScopedTryLock stateReadable (stateWriteLock);
    if (stateReadable.isLocked())
        inNode.process (buffer);

    if (isMainPlugin && getPlayHead() != nullptr)
    {
        // The own clock counts host samples: oversampling must not speed it up.
        if (isStandalone() || ! followHostPosition)
            sharedData->playHead.advance (hostSamples, (float) getSampleRate());
        else if (frameOffset == 0)
            sharedData->playHead.updateFromPlugin (getPlayHead());
        else // the host's position is that of its block's start
            sharedData->playHead.advanceWhilePlaying (frameOffset - previousFrameOffset, (float) getSampleRate());
    }

    copyMidiToProcessingRate (midi, oversampled ? n / juce::jmax (1, hostSamples) : 1, n);
    localMidi.clear();
    localMidi.addEvents (processingMidi, 0, -1, 0);
    processMidiInput (midi, stateReadable.isLocked());

    // Read once: a restore starting mid-block must not start a fade towards
    // a dry copy that was never taken.
    const bool fadingOut = ! stateReadable.isLocked() || isLoading() || restoreInProgress || fadeOutRequested.load();
    // With a latency the copy is kept every block: its delay line must hold
    // the recent past when a fade or a mix needs it.
    const int dryLatency = getLatencySamplesForAudio() * (oversampled ? n / juce::jmax (1, hostSamples) : 1);
    if (alwaysApplyMix || isMainPlugin || fadingOut || loadFade.isSmoothing() || loadFade.getCurrentValue() < 0.0f
        || dryDelay.getLongestDelay() > 0)
    {
        dryBuffer.setSize (buffer.getNumChannels(), n, false, false, true);
        if (buffer.hasBeenCleared())
            dryBuffer.clear();
        else
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                dryBuffer.copyFrom (c, 0, buffer, c, 0, n);
        dryDelay.process (dryBuffer, n, dryLatency);
    }

    if (fadingOut)
    {
        loadFade.setTargetValue (-100.0f);
    }
    else
    {
        loadFade.setTargetValue (0.0f);
        refreshModulatorCopies();
        if ((isMainPlugin || isChainSlotEffect) && hasModulation())
            runModulators (buffer);
        feedAudioModulators (buffer);
        localMidi.clear();
        localMidi.addEvents (processingMidi, 0, -1, 0);
        processInternal (buffer, localMidi);
        resetAudioModulators (n);
        if (alwaysApplyMix || isMainPlugin)
            applyMix (buffer);
    }

    applyLoadFade (buffer);
    publishedFadeDb.store (loadFade.getCurrentValue());

    processEffectsChain (buffer, processingMidi);

    if ((isMainPlugin || isChainSlotEffect) && hasModulation() && stateReadable.isLocked())
        settleModulation();

    // Every processor, not only the main one: an effect in a host's chain or
    // ours passes nothing non-finite on, whatever it was given.
    replaceNonFinite (buffer);

    if (isMainPlugin)
    {
        for (int i = 0; i < getNumParams() && stateReadable.isLocked(); ++i)
            if (auto* parameter = getExistingParam (i))
                if (auto* object = parameter->getValueObject())
                    object->publishModulation();
        for (auto* modulator : audioModulators[1])
            if (auto* meta = dynamic_cast<MetaMod*> (modulator); meta != nullptr && stateReadable.isLocked())
                if (auto* object = meta->getMetaParam().getValueObject())
                    object->publishModulation();

        limiter.process (buffer);
        writeMidiOutput (midi, oversampled ? n / juce::jmax (1, hostSamples) : 1);
    }

    if (stateReadable.isLocked())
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

void InternalPlugin::processMidiInput (juce::MidiBuffer& midi, bool parametersReadable)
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

    if (midi.isEmpty() || ! parametersReadable)
        return;

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* parameter = getExistingParam (i))
            parameter->handleMidiBuffer (midi, {}, {}, parameter->getValue());
}

void InternalPlugin::PresetStepper::handleAsyncUpdate()
{
    owner.getMessageGate().run ([this] { stepPresets(); });
}

void InternalPlugin::PresetStepper::stepPresets()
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

    float wet = getMixAmount().getPlainValue() / 100.0f;
    if (getMixSwitch().getPlainValue() == 0.0f)
        wet = 0.0f;
    else if (wet == 1.0f && ! mixRamp.isSmoothing() && mixRamp.getCurrentValue() == 1.0f)
        return; // fully wet and settled there; coming back from dry still ramps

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
    // Settled at 0 dB: both gains would be 10^0, exactly 1 (no power to work out).
    if (! loadFade.isSmoothing() && loadFade.getCurrentValue() == 0.0f)
        return;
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

void InternalPlugin::copyMidiToProcessingRate (const juce::MidiBuffer& midi, int factor, int numSamples)
{
    // An event sent for host sample k happens at sample k × factor of the
    // up-sampled block.
    processingMidi.clear();
    for (const auto event : midi)
        processingMidi.addEvent (event.data, event.numBytes,
                                 juce::jlimit (0, juce::jmax (0, numSamples - 1), event.samplePosition * factor));
}

void InternalPlugin::writeMidiOutput (juce::MidiBuffer& midi, int factor)
{
    // What the processing left in its MIDI goes back to the host at host positions.
    midi.clear();
    for (const auto event : localMidi)
        midi.addEvent (event.data, event.numBytes, event.samplePosition / factor);
}

void InternalPlugin::tellHostAboutSharedValues (HostParameter::Road road)
{
    // Host parameters that front one value (the mod wheel and the filter
    // frequency) must all report a move, or a host saves a stale copy of one
    // and sets it back on reload. Whatever road moved the value (the host
    // through the other face, an editor, MIDI, a restore's load), a face whose
    // value differs from the one its host holds reports it, by both of the
    // roads VST3 gives a plug-in: at the end of the block, where JUCE's
    // wrapper turns it into an output parameter change of that process call,
    // and from the message thread as an edit (begin, perform, end). The
    // host may send either back, which the parameter knows to ignore.
    // Nothing is reported while a load or a restore writes the parameters:
    // what passes through on the way is no value the host should keep.
    if (! sharesHostedValues || restoreInProgress.load() || isLoading())
        return;
    const juce::ScopedTryLock settled (stateWriteLock);
    if (! settled.isLocked())
        return;
    // Only listeners from outside hear it: the processor's own parameter
    // listeners (its gesture handler arms recording, Live mode) take no
    // report for a user's move. Tried, never waited for: the audio thread
    // reports too. A list that is changing now reports at the next turn.
    const juce::ScopedTryLock listenersSteady (listenerGuardsLock);
    if (! listenersSteady.isLocked())
        return;
    bool anyoneListens = false;
    for (auto& guard : listenerGuards)
        anyoneListens = anyoneListens || guard->isAttached();
    if (! anyoneListens)
        return;

    const bool asEdit = road == HostParameter::Road::edit;
    float value = 0.0f;
    for (auto* face : valueSharingParameters)
        if (face->takeUnreportedValue (value, road))
        {
            const HostParameter::ScopedReport reporting (*face);
            const int index = face->getParameterIndex();
            for (auto& guard : listenerGuards)
            {
                if (! guard->isAttached())
                    continue;
                if (asEdit)
                    guard->audioProcessorParameterChangeGestureBegin (this, index);
                guard->audioProcessorParameterChanged (this, index, value);
                if (asEdit)
                    guard->audioProcessorParameterChangeGestureEnd (this, index);
            }
        }
}

void InternalPlugin::finishHostBlock (juce::AudioBuffer<float>& host, juce::MidiBuffer& midi)
{
    boundOutput (host);
    // A processor that declares no MIDI output hands none back: what the
    // frame leaves in the host's buffer (the block's own events, the
    // on-screen keyboard's and the editor's notes merged in) would reach a
    // host as output it never asked for.
    if (! producesMidi())
        midi.clear();
    tellHostAboutSharedValues (HostParameter::Road::output);
}

const juce::String InternalPlugin::getProgramName (int index)
{
    if (index != 0)
        return {};
    const auto name = getPresetName();
    return name.isNotEmpty() ? name : juce::String ("Default");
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
    return SafeValueTreeReader::readFromHexText (hex);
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

bool InternalPlugin::hasRestorePending() const
{
    const juce::ScopedLock lock (pendingRestoreLock);
    return pendingRestore.isValid();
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
    // A host asking for the state while a restore waits for the worker, or
    // runs there, gets the state being restored with the parameter values as
    // they are now: cancelling the load would leave a half-applied preset
    // behind, and the restore set the parameters already.
    {
        juce::ValueTree pending;
        {
            const juce::ScopedLock lock (pendingRestoreLock);
            pending = pendingRestore;
        }
        if (pending.isValid() && pending.getType().toString() == getSanitisedName())
        {
            const juce::ScopedLock hostValues (hostValuesLock);
            auto session = pending.createCopy();
            // The switch as it is now too: it may have moved since the
            // restore was asked for.
            enabledParam.writeValueState (session);
            for (int i = 0; i < getNumParams(); ++i)
                if (auto* parameter = getExistingParam (i); parameter != nullptr && parameter->saveMode == 0)
                    parameter->writeValueState (session);
            writeTopLevelValuesIntoModulators (session);
            return session;
        }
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

    // A restore on another thread rewrites these trees meanwhile.
    const juce::ScopedLock hostValues (hostValuesLock);
    if (meta.hasProperty ("name"))
        session.setProperty ("loaded_preset", meta["name"], nullptr);

    // What was just written counts as saved. A copy of the whole restored
    // tree is made only when the one kept differs, or is the live tree itself.
    if (savedState == state || ! savedState.isEquivalentTo (state))
        savedState = state.createCopy();
    return session;
}

void InternalPlugin::writeStateInto (juce::ValueTree& parent)
{
    // The session is a tree of its own: it goes in as it is where the parent
    // has no such child yet, and is copied only into one it already has.
    const auto session = writePluginState();
    if (auto child = parent.getChildWithName (session.getType()); child.isValid())
        child.copyPropertiesAndChildrenFrom (session, nullptr);
    else
        parent.appendChild (session, nullptr);

    const juce::ScopedLock hostValues (hostValuesLock);
    if (auto asset = meta.getChildWithName ("asset"); asset.isValid())
        parent.addChild (asset.createCopy(), 0, nullptr);
}

void InternalPlugin::getStateInformation (juce::MemoryBlock& destination)
{
    auto buildRoot = [this]
    {
        juce::ValueTree root ("state");
        {
            const juce::ScopedLock hostValues (hostValuesLock);
            root.copyPropertiesFrom (meta, nullptr);
        }
        writeStateInto (root);
        return root;
    };

    // The tree is built only to be written: curves hand over their points
    // as bytes. Should a deferred node not end up in the tree as it was
    // deferred, the state is built again the plain way.
    {
        TreeBytesWriter::Deferral deferral;
        if (deferral.write (buildRoot(), destination))
            return;
    }
    TreeBytesWriter::write (buildRoot(), destination);
}

void InternalPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    const auto root = data != nullptr ? SafeValueTreeReader::readFromData (data, (size_t) juce::jmax (0, sizeInBytes))
                                      : juce::ValueTree();
    if (! root.isValid())
    {
        juce::Logger::writeToLog (getName() + ": the host's saved state could not be read; the current settings stay.");
        const juce::ScopedLock hostValues (hostValuesLock);
        setMeta (root);
        return;
    }

    // A newer state replaces a restore still under way; the preset lock is
    // then free (a settings load keeps it only briefly).
    cancelSessionLoad();
    const juce::ScopedLock lock (presetLock);
    const juce::ScopedLock writing (stateWriteLock);
    // A host may ask for the state on another thread meanwhile: it copies
    // these trees while they are replaced and completed here.
    const juce::ScopedLock hostValues (hostValuesLock);
    setMeta (root);
    restorePluginState (root);

    // A host reads the parameters back as soon as this returns, long before
    // the load job runs: they take their saved values now, and the job
    // leaves them alone.
    if (state.getNumChildren() > 0)
    {
        // The switch first, as the load job reads it: the values kept for
        // the host below must hold the restored switch, not the old one.
        if (! isMainPlugin)
            enabledParam.readValueState (state);
        readParameterValues (state);
        restoreParameterSettings();
        valuesAppliedFrom = state;
        // A host reads every value back after a restore: reported again
        // later, they would come back from it as stale edits; and a report
        // it still holds comes back with the restored value.
        for (auto* parameter : getParameters())
            if (auto* hosted = dynamic_cast<HostParameter*> (parameter))
                hosted->noteValueRestored (hosted->getValue());
        restoredValues.clearQuick();
        hostMovesAtRestore.clearQuick();
        for (int i = 0; i < getNumParams(); ++i)
        {
            auto* parameter = getExistingParam (i);
            restoredValues.add (parameter != nullptr ? parameter->getValue() : 0.0f);
            hostMovesAtRestore.add (parameter != nullptr ? parameter->getLastHostMove() : 0u);
        }
    }
}

void InternalPlugin::keepHostVisibleValues()
{
    // Each parameter holds what the restore gave it, or what the host set
    // since, whatever the modulators' own saved copies say. Parameters that
    // front one value (the mod wheel and the filter frequency) hold what the
    // host last set on any of them.
    const int count = juce::jmin (getNumParams(), restoredValues.size(), hostMovesAtRestore.size());
    auto movedSinceRestore = [this] (int index) -> juce::uint64
    {
        auto* parameter = getExistingParam (index);
        const auto move = parameter != nullptr ? parameter->getLastHostMove() : 0u;
        return move != hostMovesAtRestore[index] && parameter->getHostParameter() != nullptr ? move : 0u;
    };
    // Of the faces of a parameter's value, the one the host moved last since
    // the restore, if any, and when.
    auto latestMoved = [&] (int index, MidiParam& parameter, juce::uint64& latestMove) -> MidiParam*
    {
        const auto* object = parameter.getValueObject();
        latestMove = movedSinceRestore (index);
        MidiParam* latest = latestMove != 0 ? &parameter : nullptr;
        for (int j = 0; j < count && object != nullptr; ++j)
            if (auto* sibling = getExistingParam (j); j != index && sibling != nullptr
                                                      && sibling->getValueObject() == object
                                                      && movedSinceRestore (j) > latestMove)
            {
                latest = sibling;
                latestMove = movedSinceRestore (j);
            }
        return latest;
    };
    for (int i = 0; i < count; ++i)
        if (auto* parameter = getExistingParam (i))
        {
            juce::uint64 decidedOn = 0;
            auto* latest = latestMoved (i, *parameter, decidedOn);
            // The host moves parameters from its own threads meanwhile. A
            // move is known before its value is written: one that shows up
            // after this value was chosen may have been written before it,
            // and is written again; one that does not show yet writes later.
            // A host moving on and on is followed a while, then left to write.
            for (int attempt = 0; attempt < 64; ++attempt)
            {
                // The face the host moved sets the value.
                auto* face = latest != nullptr ? latest : parameter;
                const float wanted = latest != nullptr ? latest->getHostParameter()->getLastHostValue()
                                                       : restoredValues[i];
                // The host has these values already.
                if (face->getValue() != wanted)
                    face->setValueNormalised (wanted, false);
                juce::uint64 movedOn = 0;
                latest = latestMoved (i, *parameter, movedOn);
                if (movedOn == decidedOn)
                    break;
                decidedOn = movedOn;
            }
        }
}

void InternalPlugin::cancelSessionLoad()
{
    if (loadSaveThread->getRunningJob() == PlugLoadSave::sessionLoad)
    {
        restoreInProgress = false;
        loadSaveThread->stop (6000);
    }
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

    const juce::ScopedLock hostValues (hostValuesLock);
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

    {
        const juce::ScopedLock lock (pendingRestoreLock);
        pendingRestore = state;
    }
    valuesAppliedFrom = {};

    postToMessageThread ([this] { startLoadJob(); });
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
        if (! isMainPlugin || publishedFadeDb.load() <= -100.0f || isSuspended() || ! hasBeenPrepared())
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
    // The settings tree belongs to the worker from here on: only the flag is read.
    if (! isMainPlugin || settingsLoadStarted.exchange (true))
        return;
    loadSaveThread->startJob (PlugLoadSave::settingsLoad, {}, 1000);
}

void InternalPlugin::runLoadJob (int job, juce::ValueTree tree)
{
    const juce::ScopedLock lock (presetLock);
    const juce::ScopedLock writing (stateWriteLock);

    if (job == PlugLoadSave::settingsLoad)
    {
        loadSettings();
        sendChangeMessage();
        restoreInProgress = false;
        return;
    }

    runSessionLoad (tree);

    // Applied, or given up for a newer restore that is pending itself.
    const juce::ScopedLock pending (pendingRestoreLock);
    if (pendingRestore == tree && ! juce::Thread::currentThreadShouldExit())
        pendingRestore = {};
}

void InternalPlugin::readParameterValues (const juce::ValueTree& tree)
{
    const auto session = tree.getChildWithName ("session");
    for (int i = 0; i < getNumParams(); ++i)
        if (auto* parameter = getExistingParam (i))
            if (parameter->saveMode == 0 || (parameter->saveMode == 1 && session.isValid()))
                parameter->readValueState (tree);
}

void InternalPlugin::runSessionLoad (juce::ValueTree restored)
{
    auto* worker = juce::Thread::getCurrentThread();
    auto shouldExit = [worker] { return worker != nullptr && worker->threadShouldExit(); };

    if (! waitForFadeOut (25, true))
        return;
    if (restored.getNumChildren() == 0 || shouldExit())
        return;

    // The readers below add the children a state lacks, while the message
    // thread copies the restored tree for a host asking for the state: they
    // read a copy of their own, never the shared tree.
    const bool valuesApplied = restored == valuesAppliedFrom;
    auto tree = restored.createCopy();

    if (! isMainPlugin)
        enabledParam.readValueState (tree);

    // A host restore set the parameter values already, and the host may have
    // moved some since: what follows must not bring the saved ones back.
    if (valuesApplied)
    {
        // Modulators restore the parameters they own (the filter LFO's),
        // which the host sees too. Held against a state request meanwhile,
        // which would otherwise save the moment between the two. Their values
        // came from the top level already: the modulator's own copy may be
        // older (a state saved while an earlier restore waited), and read
        // again it would show a host reading meanwhile a value that is
        // neither the restored one nor its own.
        const juce::ScopedLock hostValues (hostValuesLock);
        {
            const MidiParam::ValuesKept keptFromTheTopLevel (topLevelValueObjects());
            readModulatorState (tree);
        }
        keepHostVisibleValues();
    }
    else
    {
        {
            // A host copying the state meanwhile reads the units and ranges this rewrites.
            const juce::ScopedLock hostValues (hostValuesLock);
            readParameterValues (tree);
        }
        readModulatorState (tree);
    }
    if (shouldExit())
        return;

    inNode.loadState (tree.getOrCreateChildWithName ("inNode", nullptr));
    outNode.loadState (tree.getOrCreateChildWithName ("outNode", nullptr));
    if (const auto session = tree.getChildWithName ("session"); session.isValid())
        readSession (session);
    readExtraState (tree);

    if (shouldExit())
        return;


    if (getPresetName() == defaultPresetName)
        setPresetOwned (true);

    // The settings load follows on this same thread when it never ran.
    if (isMainPlugin && ! settingsLoadStarted.exchange (true))
        loadSettings();

    if (meta.isValid())
        sendChangeMessage();
    sendChangeMessage();
    // The host's side of the plug-in is told on the message thread, through
    // the processor's gate and its listener guards: a host tearing its side
    // down (the parameters it lists, the listener it removes) never finds
    // this walking through it.
    requestHostDisplayUpdate (ChangeDetails().withLatencyChanged (true).withParameterInfoChanged (true)
                                             .withProgramChanged (true));
    restoreInProgress = false;
}

void InternalPlugin::loadSettings()
{
    if (auto* thread = juce::Thread::getCurrentThread(); thread != nullptr && thread->threadShouldExit())
        return;

    const juce::ScopedLock sharedSettings (sharedData->getSettingsLock());
    settings = sharedData->getSettings (getName());
    settings.setProperty ("pluginName", getName(), nullptr);

    liveParam.readValueState (settings);
    setLiveMode (liveParam.getPlainValue() != 0.0f);
    armToRec = (bool) settings.getProperty ("armToRec", armToRec);

    for (int i = 0; i < 10; ++i)
        favourites.set (i, settings.getProperty ("favorite" + juce::String (i), juce::String()).toString());

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* parameter = getExistingParam (i))
            parameter->loadSettings (settings);
    postToMessageThread ([this] { refreshParameterRefs(); });

    loadExtraSettings (settings);
    sharedData->settingsLoaded = true;
}

void InternalPlugin::saveSettings()
{
    const juce::ScopedLock sharedSettings (sharedData->getSettingsLock());
    for (int i = 0; i < 10; ++i)
        settings.setProperty ("favorite" + juce::String (i), favourites[i], nullptr);

    liveParam.writeValueState (settings);
    settings.setProperty ("armToRec", armToRec, nullptr);

    const juce::ScopedLock refs (parameterRefsLock);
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

    // The download under way loads the preset when it has finished.
    if (file != juce::File() && api->isDownloading (file))
        return;

    if (! file.existsAsFile())
    {
        requestPreset (name);
        return;
    }

    auto tree = PresetFiles::readPresetFile (file);
    if (! tree.isValid())
        return;

    if (force)
        lastPresetDownloadRequest = {};

    // A newer version on the service is fetched; this load goes on with the
    // file there is.
    const auto known = getLibrary().findPreset (getName(), name);
    if (known.hasProperty ("product_version")
        && (double) known["product_version"] > (tree.hasProperty ("product_version") ? (double) tree["product_version"] : -1.0))
        requestPreset (name);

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

juce::StringArray InternalPlugin::getPackNames() const
{
    return PresetFiles::findPackNames (getName());
}

juce::StringArray InternalPlugin::getPresetNamesInPack (const juce::String& pack) const
{
    return PresetFiles::findPresetNamesInPack (getName(), pack);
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

    // A development aid: off unless the product settings ask for it.
    if ((bool) sharedData->getSettings (MySharedData::productSettingsName).getProperty (PresetFiles::debugDumpKey, false))
    {
        const auto dump = PresetFiles::getDesktopFolder().getChildFile ("vt_debug_recursive.txt");
        dump.deleteFile();
        dump.getParentDirectory().createDirectory();
        dump.appendText (PresetFiles::dumpTree (preset), false, false, nullptr);
    }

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
    {
        const juce::ScopedLock index (getLibrary().getLock());
        if (auto entry = presets.getChildWithName (sanitise (name)); entry.isValid())
            presets.removeChild (entry, nullptr);
    }
    if (const auto file = PresetFiles::findPresetFile (getName(), name); file.existsAsFile())
        file.deleteFile();
    rescanPresets();
}

//==============================================================================
// Modulator lists

namespace
{
constexpr int mainListBit = 1, metaListBit = 2, midiListBit = 4;
}

AutoMod::Ptr InternalPlugin::makeModulator (int kind) const
{
    switch (kind)
    {
        case AutoMod::emptyKind:            return new AutoMod();
        case AutoMod::lfoKind:              return new WaveGenMod();
        case AutoMod::envelopeFollowerKind: return new EnvFollMod();
        case AutoMod::adsrKind:             return new ADSRMod();
        case AutoMod::sequenceKind:         return new SeqMod();
        case AutoMod::curveKind:            return new CurveMod();
        case AutoMod::audioKind:
        {
            auto* audio = new AudioMod();
            audio->setSources (getAudioSources());
            return audio;
        }
        default:                            return nullptr;
    }
}

void InternalPlugin::retire (juce::ReferenceCountedObject* object)
{
    if (object != nullptr)
        retired.add (object);
}

void InternalPlugin::listsChanged (int bit)
{
    // What was retired by earlier changes can go once the audio thread has
    // taken copies since; what this change retired may still be in its
    // copies, so it waits for the next change.
    if (modulatorListsChanged.load() == 0)
        retired.removeRange (0, retiredBeforeThisChange);
    retiredBeforeThisChange = retired.size();
    modulatorListsChanged.fetch_or (bit);
    modulationBroadcaster.sendChangeMessage();
}

AutoMod::Ptr InternalPlugin::addModulator (int kind)
{
    auto modulator = makeModulator (kind);
    if (modulator == nullptr)
        return nullptr;

    {
        const AutoMod::ModulatorList::ScopedLockType listLock (modulators.getLock());
        const AutoMod::ModStateList::ScopedLockType stateLock (modStates.getLock());

        int index = modulators.size();
        if (auto* last = modulators.getObjectPointer (index - 1);
            last != nullptr && last->getModType() == AutoMod::midiKind && kind != AutoMod::midiKind)
            --index;
        modulators.insert (index, modulator);

        AutoMod::ModState::Ptr state (new AutoMod::ModState());
        modulator->addModState (state.get());
        modStates.insert (index, state);
    }
    listsChanged (mainListBit);
    return modulator;
}

AutoMod::Ptr InternalPlugin::getModulatorFor (int kind, MidiParam* parameter)
{
    if (parameter != nullptr && parameter->getLinkedMaster() != nullptr)
        parameter = parameter->getLinkedMaster();

    auto assignAtFullDepth = [parameter] (AutoMod& modulator)
    {
        if (parameter == nullptr)
            return;
        modulator.assignedParameter = parameter;
        linkAtFullDepth (modulator, *parameter);
    };

    if (parameter != nullptr)
        for (auto* modulator : modulators)
            if (modulator->getModType() == kind && modulator->assignedParameter.get() == parameter)
                return modulator;

    for (int i = 0; i < modulators.size(); ++i)
    {
        AutoMod::Ptr modulator = modulators[i];
        if (modulator == nullptr)
            continue;

        if (modulator->getModType() == AutoMod::emptyKind && ! modulator->isFixed)
        {
            setModulatorType (i, kind);
            AutoMod::Ptr retyped = modulators[i];
            if (retyped != nullptr && retyped->getModType() == kind)
            {
                if (parameter != nullptr)
                {
                    retyped->addLink (parameter, 1.0f);
                    retyped->assignedParameter = parameter;
                }
                return retyped;
            }
            continue;
        }

        if (modulator->getModType() != kind)
            continue;
        if (auto* assigned = modulator->assignedParameter.get(); assigned != nullptr && assigned != parameter)
            continue;
        if (parameter == nullptr)
            return modulator;

        bool hasActiveLink = false, linksThis = false;
        for (const auto& link : modulator->getLinks())
            if (link.depth != 0.0f)
            {
                hasActiveLink = true;
                if (auto* target = link.target.get(); target != nullptr && target->getValueObject() == parameter->getValueObject())
                    linksThis = true;
            }

        if (! hasActiveLink)
        {
            if (modulator->isFixed)
                continue;
            assignAtFullDepth (*modulator);
            return modulator;
        }
        if (linksThis)
        {
            modulator->assignedParameter = parameter;
            return modulator;
        }
    }

    auto added = addModulator (kind);
    if (added != nullptr)
        assignAtFullDepth (*added);
    return added;
}

void InternalPlugin::resetLinkedParameters (AutoMod* modulator)
{
    if (modulator == nullptr || modulator->getModType() == AutoMod::emptyKind)
        return;
    for (const auto& link : modulator->getLinks())
        if (auto* target = link.target.get())
            if (auto* object = target->getValueObject())
            {
                object->modulationSum = 0.0f;
                object->pendingModulation = 0.0f;
                target->setModulationSum (0.0f);
                if (modulator->getModType() == AutoMod::audioKind)
                    object->clearModulation();
            }
}

void InternalPlugin::setModulatorType (int index, int kind)
{
    {
        const AutoMod::ModulatorList::ScopedLockType listLock (modulators.getLock());
        const AutoMod::ModStateList::ScopedLockType stateLock (modStates.getLock());

        AutoMod::Ptr old = modulators[index];
        if (old != nullptr && (old->isFixed || old->getModType() == kind))
            return;

        if (old != nullptr)
        {
            for (const auto& link : old->getLinks())
                if (auto* target = link.target.get())
                    if (auto* object = target->getValueObject())
                        object->linkCount = juce::jmax (0, object->linkCount - 1);
            resetLinkedParameters (old.get());
        }

        AutoMod::Ptr replacement = makeModulator (kind);
        if (replacement == nullptr)
        {
            // Macro and MIDI slots are made by their lists' owners; here they
            // stay empty modulators that carry the kind (and so keep their place).
            replacement = new AutoMod();
            if (kind == AutoMod::metaKind || kind == AutoMod::midiKind)
                replacement->setModType (kind);
        }

        if (juce::isPositiveAndBelow (index, modStates.size()))
        {
            auto* state = modStates.getObjectPointerUnchecked (index);
            if (old != nullptr)
                old->removeModState (state);
            replacement->addModState (state);
        }

        retire (old.get());
        if (juce::isPositiveAndBelow (index, modulators.size()))
            modulators.set (index, replacement);
        else
            modulators.add (replacement);

        // MIDI modulators stay at the end of the list.
        if (kind != AutoMod::midiKind)
        {
            for (int i = 0; i < modulators.size() - 1; ++i)
                if (auto* entry = modulators.getObjectPointer (i); entry != nullptr && entry->getModType() == AutoMod::midiKind)
                {
                    modulators.move (i, -1);
                    modStates.move (i, -1);
                }
        }
        else if (index < modulators.size() - 1)
        {
            modulators.move (index, -1);
            modStates.move (index, -1);
        }
    }
    listsChanged (mainListBit);
}

void InternalPlugin::setModulatorCount (int count)
{
    count = juce::jmax (0, count);
    {
        const AutoMod::ModulatorList::ScopedLockType listLock (modulators.getLock());
        // A built-in modulator stays whatever count a state claims: the
        // processor holds it by a plain pointer, which would be left dangling.
        for (int i = count; i < modulators.size(); ++i)
            if (modulators.getObjectPointerUnchecked (i)->isFixed)
                count = i + 1;
        while (modulators.size() > count)
        {
            AutoMod::Ptr last = modulators.getLast();
            resetLinkedParameters (last.get());
            retire (last.get());
            modulators.removeLast();
        }
        while (modulators.size() < count)
            modulators.add (new AutoMod());
    }
    {
        const AutoMod::ModStateList::ScopedLockType stateLock (modStates.getLock());
        for (int i = count; i < modStates.size(); ++i)
            retire (modStates[i].get());
    }
    syncModStates (modStates, modulators);
    listsChanged (mainListBit);
}

void InternalPlugin::removeModulator (int index)
{
    {
        const AutoMod::ModulatorList::ScopedLockType listLock (modulators.getLock());
        const AutoMod::ModStateList::ScopedLockType stateLock (modStates.getLock());

        AutoMod::Ptr modulator = modulators[index];
        if (modulator == nullptr)
            return;

        for (const auto& link : modulator->getLinks())
            if (auto* target = link.target.get())
                if (auto* object = target->getValueObject())
                    object->linkCount = juce::jmax (0, object->linkCount - 1);
        resetLinkedParameters (modulator.get());

        if (modulators.size() == 1)
        {
            // The list never empties: its last slot is cleared instead.
            modulator->setModType (AutoMod::emptyKind);
            modulator->removeAllLinks();
        }
        else
        {
            if (juce::isPositiveAndBelow (index, modStates.size()))
            {
                modulator->removeModState (modStates.getObjectPointerUnchecked (index));
                retire (modStates[index].get());
                modStates.remove (index);
            }
            retire (modulator.get());
            modulators.remove (index);
        }
    }
    listsChanged (mainListBit);
}

int InternalPlugin::getModulatorIndex (const AutoMod* modulator) const
{
    if (modulator == nullptr)
        return -1;
    const AutoMod::ModulatorList::ScopedLockType listLock (modulators.getLock());
    return modulators.indexOf (modulator);
}

AutoMod::Ptr InternalPlugin::addMetaMod()
{
    AutoMod::Ptr meta (new MetaMod());
    if (isMainPlugin)
        static_cast<MetaMod*> (meta.get())->getMetaParam().mainInstanceFlag = true;
    {
        const AutoMod::ModulatorList::ScopedLockType listLock (metaModulators.getLock());
        metaModulators.add (meta);
    }
    syncModStates (metaModStates, metaModulators);
    listsChanged (metaListBit);
    return meta;
}

void InternalPlugin::refreshModulatorCopies()
{
    AutoMod::ModulatorList* lists[] = { &modulators, &metaModulators, &midiModulators };
    AutoMod::ModStateList* states[] = { &modStates, &metaModStates, &midiModStates };

    for (int i = 0; i < 3; ++i)
    {
        const int bit = 1 << i;
        if ((modulatorListsChanged.load() & bit) == 0)
            continue;

        const juce::ScopedTryLock listLock (lists[i]->getLock());
        if (! listLock.isLocked())
            continue;
        const juce::ScopedTryLock stateLock (states[i]->getLock());
        if (! stateLock.isLocked())
            continue;
        if (lists[i]->size() > maxModulators || states[i]->size() > maxModulators)
            continue; // more than the copies hold without allocating

        // The retired list keeps dropped entries alive: nothing is deleted here.
        // Element by element: the lists' locks are held already and are
        // not taken again.
        audioModulators[(size_t) i].clearQuick();
        for (auto* modulator : *lists[i])
            audioModulators[(size_t) i].add (modulator);
        audioModStates[(size_t) i].clearQuick();
        for (auto* modState : *states[i])
            audioModStates[(size_t) i].add (modState);
        modulatorListsChanged.fetch_and (~bit);
    }
}

bool InternalPlugin::hasModulation() const
{
    const auto& main = audioModulators[0];
    const auto* first = main.getObjectPointer (0);
    return main.size() > 1 || (first != nullptr && first->getModType() != AutoMod::emptyKind)
        || ! audioModulators[1].isEmpty() || ! audioModulators[2].isEmpty();
}

void InternalPlugin::runModulators (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();

    float inputLevel = 0.0f;
    if (describesInstrument)
        inputLevel = activeNoteCount.load() >= 1 ? 1.0f : 0.0f;
    else if (buffer.getNumChannels() > 0 && ! buffer.hasBeenCleared())
        inputLevel = buffer.getRMSLevel (0, 0, n);

    auto runList = [n] (AutoMod::AudioModulatorList& list, AutoMod::AudioModStateList& states, const float* level)
    {
        // The frame's own copies: read without their locks.
        for (int i = 0; i < list.size() && i < states.size(); ++i)
        {
            auto* state = states.begin()[i];
            state->blockLength = n;
            if (level != nullptr)
                state->inputLevel = *level;
            list.begin()[i]->process (*state);
        }
    };

    runList (audioModulators[1], audioModStates[1], nullptr);
    runList (audioModulators[0], audioModStates[0], &inputLevel);

    applyModulators (audioModulators[0], audioModStates[0], n);
    applyModulators (audioModulators[1], audioModStates[1], n);
    if (! audioModulators[2].isEmpty())
        applyModulators (audioModulators[2], audioModStates[2], n);
}

void InternalPlugin::settleModulation()
{
    // Each value object once per block, whatever number of links reach it.
    // Disabled modulators and zero depths are visited too: their targets
    // return to their own values instead of keeping the last modulated one.
    if (++settleBlock == 0)
        settleBlock = 1;

    auto settle = [this] (MidiParam& parameter)
    {
        auto* object = parameter.getValueObject();
        if (object == nullptr || object->settleStamp == settleBlock)
            return;
        object->settleStamp = settleBlock;
        const float sum = object->pendingModulation.exchange (0.0f);
        parameter.settleModulation (sum);
    };

    for (auto& list : audioModulators)
        for (auto* modulator : list)
        {
            const int kind = modulator->getModType();
            if (kind == AutoMod::emptyKind || kind == AutoMod::audioKind)
                continue;
            modulator->forEachLink ([&] (const ModulationLink& link)
            {
                if (auto* parameter = link.target.get())
                    settle (*parameter);
            });
        }

    // Parameters whose modulator or link was removed since the last block.
    for (int i = 0; i < getNumParams(); ++i)
        if (auto* parameter = getExistingParam (i))
            if (auto* object = parameter->getValueObject(); object != nullptr && object->settledModulation != 0.0f)
                settle (*parameter);
}

void InternalPlugin::readLinks (AutoMod& modulator, const juce::ValueTree& entry)
{
    for (const auto& link : entry.getChildWithName ("modLinks"))
    {
        const int index = OutsideInt::held (link.getProperty ("paramIndex", -1), -1);
        const float depth = (float) (double) link.getProperty ("scalar", 0.0);
        if (index >= 0 && index < getNumParams())
            if (auto* parameter = getExistingParam (index))
                modulator.addLink (parameter, depth);
    }
}

void InternalPlugin::writeModulatorList (juce::ValueTree& session, AutoMod::ModulatorList& list,
                                         const char* countKey, const char* childPrefix)
{
    const AutoMod::ModulatorList::ScopedLockType lock (list.getLock());
    session.setProperty (countKey, list.size(), nullptr);

    for (int i = 0; i < list.size(); ++i)
    {
        auto* modulator = list.getObjectPointerUnchecked (i);
        juce::ValueTree entry (childPrefix + juce::String (i));
        entry.setProperty ("modType", modulator->getModType(), nullptr);
        // In place before it is filled: appending a filled entry would tell
        // each of its nodes (a curve's thousands of points) of the new parent.
        session.appendChild (entry, nullptr);
        modulator->saveState (entry);

        const auto links = modulator->getLinks();
        if (! links.empty())
        {
            juce::ValueTree linksTree ("modLinks");
            for (const auto& link : links)
            {
                juce::ValueTree linkTree ("link");
                if (auto* target = link.target.get())
                    for (int p = 0; p < getNumParams(); ++p)
                        if (auto* parameter = getExistingParam (p); parameter != nullptr && parameter->getValueObject() == target->getValueObject())
                        {
                            linkTree.setProperty ("paramIndex", p, nullptr);
                            linkTree.setProperty ("scalar", (double) link.depth, nullptr);
                            break;
                        }
                linksTree.appendChild (linkTree, nullptr);
            }
            entry.appendChild (linksTree, nullptr);
        }
    }
}

juce::Array<const ParameterValueObject*> InternalPlugin::topLevelValueObjects() const
{
    juce::Array<const ParameterValueObject*> objects;
    for (int i = 0; i < getNumParams(); ++i)
        if (auto* parameter = getExistingParam (i); parameter != nullptr && parameter->saveMode == 0)
            if (auto* object = parameter->getValueObject())
                objects.addIfNotAlreadyThere (object);
    return objects;
}

void InternalPlugin::writeTopLevelValuesIntoModulators (juce::ValueTree& session)
{
    // Values the top level holds that a modulator owns (the filter LFO's)
    // are saved twice: both copies hold the same, whatever the entry holds
    // otherwise (a state still to be loaded keeps its own modulators).
    const auto objects = topLevelValueObjects();
    const auto picked = [&objects] (const ParameterValueObject* object) { return objects.contains (object); };
    const AutoMod::ModulatorList::ScopedLockType lock (modulators.getLock());
    for (int i = 0; i < modulators.size(); ++i)
    {
        auto* modulator = modulators.getObjectPointerUnchecked (i);
        auto entry = session.getChildWithName ("mod" + juce::String (i));
        // Only where the load hands the entry to this modulator.
        if (modulator != nullptr && entry.hasProperty ("modType")
            && OutsideInt::held (entry["modType"], AutoMod::emptyKind) == modulator->getModType())
            modulator->writeValuesInto (entry, picked);
    }
}

void InternalPlugin::writeModulatorState (juce::ValueTree& session)
{
    writeModulatorList (session, modulators, "numOfMods", "mod");
    writeModulatorList (session, metaModulators, "numOfMetaMods", "metaMod");
    writeModulatorList (session, midiModulators, "numOfMidiMods", "midiMod");
}

void InternalPlugin::readModulatorState (const juce::ValueTree& tree)
{
    auto* worker = juce::Thread::getCurrentThread();
    auto shouldExit = [worker] { return worker != nullptr && worker->threadShouldExit(); };

    // A damaged or hostile state must not ask for millions of modulators.
    const int count = OutsideInt::held (tree.getProperty ("numOfMods", 4), 4, 0, maxModulators);
    setModulatorCount (count);

    for (int i = 0; i < count; ++i)
    {
        if (shouldExit())
            return;

        const auto entry = tree.getChildWithName ("mod" + juce::String (i));
        AutoMod::Ptr current = modulators[i];
        if (current == nullptr)
            continue;

        if (entry.hasProperty ("modType"))
        {
            const int kind = OutsideInt::held (entry["modType"], AutoMod::emptyKind);
            if (current->isFixed && current->getModType() != kind)
                continue;
            setModulatorType (i, kind);
            if (AutoMod::Ptr modulator = modulators[i])
            {
                modulator->loadState (entry);
                readLinks (*modulator, entry);
            }
            continue;
        }

        // Sessions from before the kind was stored: deduce it.
        if (entry.getNumChildren() == 0 && entry.getNumProperties() == 0)
        {
            if (! current->isFixed)
                setModulatorType (i, AutoMod::emptyKind);
            continue;
        }
        int kind = -1;
        if (entry.getChildWithName ("Phase").isValid())        kind = AutoMod::lfoKind;
        else if (entry.getChildWithName ("Attack").isValid())  kind = AutoMod::adsrKind;
        else if (entry.getChildWithName ("Steps").isValid())   kind = AutoMod::sequenceKind;
        else if (entry.hasProperty ("midiType"))               kind = AutoMod::midiKind;
        if (kind < 0)
            continue;
        setModulatorType (i, kind);
        if (AutoMod::Ptr modulator = modulators[i])
            modulator->loadState (entry);
    }

    // Older sessions kept the depths with each parameter.
    for (int p = 0; p < getNumParams(); ++p)
    {
        auto* parameter = getExistingParam (p);
        if (parameter == nullptr)
            continue;
        const auto child = tree.getChildWithName (parameter->getIdentifier());
        if (! child.hasProperty ("mod_scalars"))
            continue;

        juce::Array<float> depths;
        const auto& scalars = child["mod_scalars"];
        if (const auto* array = scalars.getArray())
            for (const auto& v : *array)
                depths.add ((float) v);
        else
            for (const auto& token : juce::StringArray::fromTokens (scalars.toString(), " ", {}))
                if (token.isNotEmpty())
                    depths.add (token.getFloatValue());

        for (int j = 0; j < juce::jmin (depths.size(), modulators.size()); ++j)
        {
            if (depths[j] == 0.0f)
                continue;
            AutoMod::Ptr modulator = modulators[j];
            bool linked = false;
            for (const auto& link : modulator->getLinks())
                if (auto* target = link.target.get(); target != nullptr && target->getValueObject() == parameter->getValueObject())
                    linked = true;
            if (! linked)
                modulator->addLink (parameter, depths[j]);
        }
    }

    // Macro knobs and MIDI modulators are written with the session, so they
    // come back with it too.
    if (tree.hasProperty ("numOfMetaMods"))
    {
        const int metaCount = OutsideInt::held (tree["numOfMetaMods"], 0, 0, maxModulators);
        while (metaModulators.size() < metaCount)
            addMetaMod();
        {
            const AutoMod::ModulatorList::ScopedLockType lock (metaModulators.getLock());
            while (metaModulators.size() > metaCount)
            {
                retire (metaModulators.getLast().get());
                metaModulators.removeLast();
            }
        }
        syncModStates (metaModStates, metaModulators);
        listsChanged (metaListBit);
        for (int i = 0; i < metaCount; ++i)
            if (AutoMod::Ptr meta = metaModulators[i])
            {
                const auto entry = tree.getChildWithName ("metaMod" + juce::String (i));
                meta->loadState (entry);
                readLinks (*meta, entry);
            }
    }

    for (int i = 0; i < juce::jmin (OutsideInt::held (tree.getProperty ("numOfMidiMods", 0), 0), midiModulators.size()); ++i)
    {
        const auto entry = tree.getChildWithName ("midiMod" + juce::String (i));
        AutoMod::Ptr midi = midiModulators[i];
        if (midi != nullptr && OutsideInt::held (entry.getProperty ("modType", midi->getModType()), -1) == midi->getModType())
        {
            midi->loadState (entry);
            readLinks (*midi, entry);
        }
    }
}

//==============================================================================
// Audio-following modulators

namespace
{
template <typename Fn>
void forEachAudioRateTarget (AutoMod& modulator, Fn&& fn)
{
    modulator.forEachLink ([&] (const ModulationLink& link)
    {
        if (auto* parameter = link.target.get())
            if (auto* object = parameter->getValueObject(); object != nullptr && object->isAudioRateEnabled())
                fn (*object);
    });
}
} // namespace

void InternalPlugin::feedAudioModulators (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    auto& list = audioModulators[0];
    auto& states = audioModStates[0];

    bool anyAudio = false;
    for (auto* modulator : list)
        if (modulator->getModType() == AutoMod::audioKind)
        {
            anyAudio = true;
            forEachAudioRateTarget (*modulator, [modulator] (ParameterValueObject& object) { object.setAudioRateColour (modulator->colour); });
        }

    if (! anyAudio || ! (isMainPlugin || isChainSlotEffect))
        return;

    for (auto* modulator : list)
        if (auto* audio = asAudioMod (modulator))
        {
            audio->updated = false;
            forEachAudioRateTarget (*audio, [n] (ParameterValueObject& object)
            {
                object.inputWritten = false;
                object.prepareAudioRateInput (n);
            });
        }

    const auto position = sharedData->playHead.getPosition();
    const double bpm = position.hasValue() ? position->getBpm().orFallback (120.0) : 120.0;

    for (int i = 0; i < list.size(); ++i)
        if (auto* audio = asAudioMod (list.getObjectPointerUnchecked (i)); audio != nullptr && audio->enabled.load())
        {
            if (auto* state = states.getObjectPointer (i))
                state->blockLength = n;
            audio->processAudioBlock (buffer, getSampleRate(), bpm);
            forEachAudioRateTarget (*audio, [audio] (ParameterValueObject& object) { object.setAudioRateColour (audio->colour); });
        }

    for (auto* modulator : list)
        if (modulator->getModType() == AutoMod::audioKind)
            forEachAudioRateTarget (*modulator, [n] (ParameterValueObject& object) { object.computeAudioRateValues (n); });
}

void InternalPlugin::resetAudioModulators (int numSamples)
{
    for (auto* modulator : audioModulators[0])
        if (auto* audio = asAudioMod (modulator); audio != nullptr && ! audio->updated.load())
        {
            audio->peak = 0.0f;
            audio->rangeLow = 0.0f;
            audio->rangeHigh = 0.0f;
            forEachAudioRateTarget (*audio, [numSamples] (ParameterValueObject& object)
            {
                object.audioRateMinimum.store (0.0f);
                object.audioRateMaximum.store (0.0f);
                if (object.historyWriteIndex > 0)
                    object.historyWriteIndex = 0;
                object.prepareAudioRateInput (numSamples);
            });
        }
}

//==============================================================================
// Preset index

juce::String InternalPlugin::lastPresetDownloadRequest;

namespace
{
// A record's "path" is kept only when it names a preset file of this machine's
// preset folders: records from the service must never point the program at
// other files, which it may later move or delete.
bool isLocalPresetPath (const juce::var& path)
{
    const auto text = path.toString();
    if (! juce::File::isAbsolutePath (text))
        return false;
    const juce::File file (text);
    return file.hasFileExtension (PresetFiles::extension)
        && (file.isAChildOf (userPresetsFolder()) || file.isAChildOf (commonPresetsFolder()));
}

const juce::Identifier legacyPresetKeys[] { "presetGroup", "preset_group", "group", "userEmail", "pluginVersion",
                                            "brindlecap_asset_id", "brindlecap_producer_name" };
} // namespace

LibraryManager& InternalPlugin::getLibrary() const
{
    return sharedData->getLibraryManager();
}

// Once a rescan has run, the index is the library's record of this processor,
// which the search thread and the library's own threads read and edit under
// the library's lock: every reader and writer here holds that lock too, and
// callers that go on using an entry they got hold it around that use. None of
// this runs on the audio thread.
juce::ValueTree InternalPlugin::getOrCreatePresetEntry (const juce::String& name)
{
    const auto displayName = formatPresetName (name);
    const juce::ScopedLock index (getLibrary().getLock());
    auto entry = presets.getChildWithProperty ("name", displayName);
    if (! entry.isValid())
    {
        entry = juce::ValueTree ("Preset");
        entry.setProperty ("name", displayName, nullptr);
        presets.appendChild (entry, nullptr);
    }
    return entry;
}

void InternalPlugin::addPresetFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    auto tree = file.loadFileAsData (bytes) ? PresetFiles::parsePreset (bytes.getData(), bytes.getSize())
                                            : juce::ValueTree();
    if (! tree.isValid())
    {
        // A parsable root without child elements is left alone; anything else
        // that does not read as a preset is removed with its entry.
        juce::XmlDocument document (file);
        if (auto xml = document.getDocumentElement(); xml != nullptr && document.getLastParseError().isEmpty()
                                                      && xml->getFirstChildElement() == nullptr)
            return;
        {
            const juce::ScopedLock index (getLibrary().getLock());
            if (auto entry = presets.getChildWithProperty ("name", file.getFileNameWithoutExtension()); entry.isValid())
                presets.removeChild (entry, nullptr);
        }
        file.deleteFile();
        return;
    }
    if (tree.getNumProperties() == 0)
    {
        file.deleteFile();
        return;
    }

    {
        const juce::ScopedLock index (getLibrary().getLock());
        auto entry = getOrCreatePresetEntry (tree["name"].toString());
        entry.copyPropertiesAndChildrenFrom (tree, nullptr);
    }

    const auto ownFolder = userPresetsFolder().getChildFile (PresetFiles::toFileName (getName()));
    if (file.getParentDirectory() == ownFolder)
    {
        const auto pack = PresetFiles::toFileName (tree.getProperty ("pack", "User").toString());
        const auto packFolder = ownFolder.getChildFile (pack.isNotEmpty() ? pack : juce::String ("User"));
        packFolder.createDirectory();
        file.moveFileTo (packFolder.getChildFile (file.getFileName()));
    }

    const auto displayName = formatPresetName (tree["name"].toString());
    const juce::ScopedLock lock (presetLock);
    if (displayName.isNotEmpty() && ! presetNames.contains (displayName, true))
    {
        presetNames.add (displayName);
        presetNames.sortNatural();
    }
}

void InternalPlugin::mergePresetInfo (const juce::ValueTree& record, bool authoritative)
{
    const juce::ScopedTryLock lock (presetLock);
    if (! lock.isLocked())
        return;

    const auto name = record["name"].toString();
    if (name.isEmpty() || (record.hasProperty ("product_name") && record["product_name"].toString() != getName())
        || (authoritative && ! record.hasProperty ("id")))
        return;

    // Held for the whole merge: the search thread reads the entry meanwhile.
    const juce::ScopedLock index (getLibrary().getLock());
    auto entry = getOrCreatePresetEntry (name);
    if (entry == record)
        return;

    const int entryId = OutsideInt::within (entry.getProperty ("id", -1), -1);
    const int recordId = OutsideInt::within (record.getProperty ("id", -1), -1);
    if (entryId != -1 && entryId != recordId)
    {
        if (entry["name"].toString() != name)
            return;
        if (authoritative || recordId != -1)
        {
            entry.removeAllProperties (nullptr);
            entry.removeAllChildren (nullptr);
            entry.copyPropertiesAndChildrenFrom (record, nullptr);
            if (entry.hasProperty ("path") && ! isLocalPresetPath (entry["path"]))
                entry.removeProperty ("path", nullptr);
            return;
        }
    }

    if (record.getType() != juce::Identifier ("asset"))
    {
        for (int i = 0; i < record.getNumProperties(); ++i)
        {
            const auto property = record.getPropertyName (i);
            const auto value = record[property];
            // JUCE's text of a number that is not finite is undefined: none.
            const auto text = value.isDouble() && ! std::isfinite ((double) value) ? juce::String() : value.toString();

            if (property == juce::Identifier ("state") || property == juce::Identifier ("dirty"))
                continue;
            if ((property == juce::Identifier ("name") || property == juce::Identifier ("preset_name")) && text.isEmpty())
                continue;
            if (property == juce::Identifier ("id"))
            {
                const int current = OutsideInt::within (entry.getProperty ("id", -1), -1);
                if (recordId != -1 && (authoritative || current == -1))
                    entry.setProperty ("id", recordId, nullptr);
                continue;
            }
            if (property == juce::Identifier ("owned"))
            {
                // Ownership only ever turns on here: a record that does not
                // know of a purchase never takes it away.
                if ((bool) value && ! (bool) entry.getProperty ("owned", false))
                    entry.setProperty ("owned", true, nullptr);
                continue;
            }
            if (property == juce::Identifier ("download_link") && text.endsWith ("fx"))
                continue;
            if (property == juce::Identifier ("path") && ! isLocalPresetPath (value))
                continue;
            if (entry[property].toString() != text)
                entry.setProperty (property, value, nullptr);
        }
    }

    for (const auto& key : legacyPresetKeys)
        entry.removeProperty (key, nullptr);
    sendChangeMessage();
}

juce::ValueTree InternalPlugin::getPacks()
{
    const juce::ScopedLock index (getLibrary().getLock());
    juce::StringArray seen;
    for (const auto& entry : presets)
    {
        const auto pack = entry["pack"].toString();
        if (pack.isEmpty() || seen.contains (pack))
            continue;
        seen.add (pack);
        auto record = getLibrary().getPackRecord (getName(), pack);
        if (record.isValid())
            record.getOrCreateChildWithName ("presets", nullptr);
    }
    return packs;
}

void InternalPlugin::startContentRescan (int mode)
{
    if (mode < Preset_Scanner::refreshCurrent || mode > Preset_Scanner::exportAll || ! sharedData->isStaffUser())
        return;
    if (contentScanner == nullptr)
        contentScanner = std::make_unique<Preset_Scanner> (*this);
    contentScanner->stopThread (10000);
    contentScanner->mode = mode;
    contentScanner->startThread (juce::Thread::Priority::low);
}

void InternalPlugin::rescanPresets()
{
    if (presetSearcher != nullptr)
        presetSearcher->startRescan();
}

//==============================================================================
// Online content

void InternalPlugin::handleApiResponses()
{
    const auto answers = api->getResponses();
    const auto at = [] (const char* path) { return API_Adaptor::endpoint (path).toString (false); };

    for (int i = answers.size(); --i >= 0;)
    {
        const auto response = answers[i];
        const auto address = response.url.toString (false);
        const auto& tree = response.tree;

        if (address.startsWith ("file"))
        {
            handleFinishedDownload (juce::File (response.text));
        }
        else if (tree.hasProperty ("error_message"))
        {
        }
        else if (address == at ("registration/get_user_info/"))
        {
            if (tree.hasProperty ("email"))
                sharedData->setUserData (tree);
        }
        else if (address == at ("presets/get_pack/"))
        {
            const int id = OutsideInt::within (tree.getProperty ("id", -1), -1);
            const auto name = tree["name"].toString();
            if (name.isNotEmpty())
            {
                auto pack = packs.getOrCreateChildWithName (name, nullptr);
                if (id == -1)
                    pack.setProperty ("id", -1, nullptr);
                else
                    pack.copyPropertiesAndChildrenFrom (tree, nullptr);
            }
        }
        else if (address == at ("presets/get_preset/"))
        {
            const auto record = tree.getChild (0);
            // A partial answer waits, with everything older, for a later pass.
            if (! record.isValid() || record["name"].toString().isEmpty() || ! record.hasProperty ("id"))
                return;
            mergePresetInfo (record, true);
        }
        else if (address == at ("clip/get_audio_info/"))
        {
            if (! tree.isValid())
                return;
            if (getAssetId() == OutsideInt::within (tree.getProperty ("id", -1), -1))
                applyAssetRecord (tree, false, true);
        }
        else if (address == at ("presets/purchase/") || address == at ("clip/purchase/"))
        {
            // An amount that is no number leaves the balance as it was.
            if (const auto balance = tree["balance"]; tree.hasProperty ("balance") && std::isfinite ((double) balance))
                sharedData->setBalance (OutsideInt::held (balance, 0));
            if (const int clip = OutsideInt::within (tree["clip_id"], -1); clip != -1 && clip == getAssetId())
                setAssetOwned (true);
            if (address == at ("presets/purchase/"))
                setPresetOwned (true);
        }
        else if (address == at ("presets/update/") || address == at ("presets/upload_preset/"))
        {
            if (const auto record = tree.getChild (0); record.isValid() && record.hasProperty ("id"))
            {
                mergePresetInfo (record, true);
                API_Adaptor::showMessage ("Preset Saved");
            }
        }

        api->removeResponse (response);
    }
}

void InternalPlugin::handleFinishedDownload (const juce::File& downloaded)
{
    // Only files the client wrote into this program's folders are handled.
    if (! downloaded.isAChildOf (userDataFolder()) || ! downloaded.existsAsFile())
        return;

    auto file = downloaded;
    if (file.hasFileExtension (".fx;.tmp"))
    {
        juce::MemoryBlock bytes;
        const auto tree = file.loadFileAsData (bytes) ? PresetFiles::parsePreset (bytes.getData(), bytes.getSize())
                                                      : juce::ValueTree();
        const auto pack = PresetFiles::toFileName (tree["pack"].toString());
        if (pack.isNotEmpty())
        {
            const auto folder = userPresetsFolder().getChildFile (PresetFiles::toFileName (getName())).getChildFile (pack);
            folder.createDirectory();
            const auto target = folder.getChildFile (PresetFiles::toFileName (file.getFileNameWithoutExtension()) + PresetFiles::extension);
            if (target == file || file.moveFileTo (target))
                file = target;
        }

        const auto name = formatPresetName (file.getFileNameWithoutExtension());
        if (name.isNotEmpty() && name == lastRequestedPresetName)
        {
            // The preset the user asked for has arrived: it is loaded, whether
            // or not another one is loaded meanwhile.
            lastRequestedPresetName = {};
            if (file.existsAsFile())
                loadPreset (name, true);
        }
        else if (name != getPresetName())
        {
            if (const auto found = PresetFiles::findPresetFile (getName(), name); found.existsAsFile())
            {
                addPresetFile (found);
                sendChangeMessage();
            }
        }
    }
}

void InternalPlugin::updateAssetInfo (const juce::ValueTree& clipRecord, bool force)
{
    applyAssetRecord (clipRecord, force, true);
}

void InternalPlugin::applyAssetRecord (const juce::ValueTree& record, bool force, bool fromService)
{
    const juce::ScopedTryLock lock (presetLock);
    if (! lock.isLocked())
        return;

    getLibrary().storeSampleInfo (record.createCopy());
    if (! record.hasProperty ("id"))
        return;

    auto asset = meta.getOrCreateChildWithName ("asset", nullptr);
    const int recordId = OutsideInt::within (record.getProperty ("id", -1), -1);
    const int assetId = OutsideInt::within (asset.getProperty ("id", -1), -1);
    if (recordId == -1 || ! (force || assetId == -1 || recordId == assetId))
        return;

    for (int i = 0; i < record.getNumProperties(); ++i)
        if (const auto property = record.getPropertyName (i); property != juce::Identifier ("owned"))
            asset.setProperty (property, record[property], nullptr);
    // Ownership is only ever granted here, never taken away.
    if (isPresetAvailable() || (bool) record.getProperty ("owned", false))
        asset.setProperty ("owned", true, nullptr);

    // Only an address the service itself sent is fetched: a record read from
    // a preset file on disk never starts a download.
    if (fromService)
    {
        const auto url = getAssetUrl();
        if (! url.isEmpty() && ! api->localPathForUrl (url, false).exists())
            api->downloadUrl (url);
    }
    sendChangeMessage();
}

int InternalPlugin::getAssetId() const
{
    const auto asset = meta.getChildWithName ("asset");
    if (asset.hasProperty ("id"))
        return OutsideInt::within (asset.getProperty ("id", -1), -1);
    if (meta.hasProperty ("asset_id"))
        return OutsideInt::within (meta.getProperty ("asset_id", -1), -1);
    return OutsideInt::within (meta.getProperty ("asset_clip", -1), -1);
}

juce::URL InternalPlugin::getAssetUrl()
{
    const auto asset = meta.getOrCreateChildWithName ("asset", nullptr);
    juce::String address;
    for (const auto* key : { "download_link", "audio_link", "preview_link" })
        if (asset.hasProperty (key))
        {
            address = asset[key].toString();
            break;
        }

    address = address.replace ("/API/Media/5462/", "/API/Media/1/");
    if (address.contains ("audio-market"))
        refreshAssetInfo (false);
    return juce::URL (address);
}

juce::File InternalPlugin::getAssetFile()
{
    const auto url = getAssetUrl();
    return url.isEmpty() ? juce::File() : api->localPathForUrl (url, false);
}

void InternalPlugin::refreshAssetInfo (bool wait)
{
    if (! meta.isValid())
        return;

    const int id = getAssetId();
    if (id == -1 && meta.hasProperty ("asset_id"))
    {
        if (const int assetId = OutsideInt::within (meta["asset_id"], 0); assetId != 0)
        {
            api->requestClipInfo (assetId, true, false);
            updateAssetInfo (api->getLastResponse().tree, false);
        }
    }
    else if (id == -1 && meta.hasProperty ("SampleBankName"))
    {
        updateAssetInfo (api->requestClipInfoByFilename (meta["SampleBankName"].toString() + "_sample.flac", true, {}), false);
    }
    else
    {
        meta.getOrCreateChildWithName ("asset", nullptr).removeAllProperties (nullptr);
        api->requestClipInfo (id, wait, isPresetAvailable());
        if (wait)
            if (const auto answer = api->getLastResponse().tree; OutsideInt::within (answer.getProperty ("id", -2), -2) == id)
                updateAssetInfo (answer, false);
    }
}

bool InternalPlugin::isPresetAvailable() const
{
    const auto current = getMeta();
    if (! (bool) current.getProperty ("dirty", true)
        && (OutsideInt::held (current.getProperty ("price", 1), 1) == 0 || current["pack"].toString() == "Core"))
        return true;

    const auto asset = current.getChildWithName ("asset");
    return (bool) current.getProperty ("owned", false) || (bool) asset.getProperty ("owned", false)
        || OutsideInt::within (asset.getProperty ("producer_id", -11), -11) == sharedData->getUserId();
}

void InternalPlugin::setPresetOwned (bool owned)
{
    if ((bool) meta.getProperty ("owned", false) != owned)
        meta.setProperty ("owned", owned, nullptr);
}

bool InternalPlugin::isAssetOwned()
{
    const int id = getAssetId();
    if (id == -1)
        return true;

    const bool own = meta.getChildWithName ("asset").getProperty ("owned", false);
    const bool inLibrary = getLibrary().isClipOwned (id);
    if (! own && ! inLibrary)
        return false;
    if (! own)
        setAssetOwned (true);
    if (! inLibrary)
        if (auto clip = getLibrary().getClipInfo (id); clip.isValid())
            clip.setProperty ("owned", true, nullptr);
    return true;
}

void InternalPlugin::setAssetOwned (bool owned)
{
    auto asset = meta.getOrCreateChildWithName ("asset", nullptr);
    if ((bool) asset.getProperty ("owned", false) != owned)
        asset.setProperty ("owned", owned, nullptr);
}

juce::String InternalPlugin::getPresetVersionText() const
{
    const auto asset = meta.getChildWithName ("asset");
    return meta.getProperty ("plugin_version", 0.0).toString() + " " + asset.getProperty ("plugin_version", 0.0).toString();
}

void InternalPlugin::refreshPresetFromServer()
{
    const auto name = getPresetName();
    if (name.isEmpty())
        return;
    deleteLocalPreset (name);
    clearPresetInfo();
    loadPreset (name, true);
}

void InternalPlugin::requestPreset (const juce::String& name)
{
    if (name == lastPresetDownloadRequest)
    {
        lastPresetDownloadRequest = {};
        return;
    }
    lastPresetDownloadRequest = name;
    juce::String pack;
    {
        const juce::ScopedLock index (getLibrary().getLock());
        pack = getOrCreatePresetEntry (name)["pack"].toString();
    }
    api->downloadPreset (name, getName(), pack);
}

void InternalPlugin::requestPresetInfo (bool wait)
{
    if (! isMainPlugin || ! meta.isValid())
        return;
    const juce::ScopedTryLock lock (presetLock);
    if (! lock.isLocked())
        return;

    if (meta.hasProperty ("id"))
    {
        api->getPresetById (meta["id"], wait);
        return;
    }
    auto name = meta["name"].toString();
    if (name.isEmpty())
        name = meta["preset_name"].toString();
    if (name.isNotEmpty())
        api->getPresetByName (getName(), name, wait);
}

void InternalPlugin::requestUserInfo (bool wait)
{
    const auto email = sharedData->getUserEmail();
    if (email.isEmpty() || email == MySharedData::placeholderUserEmail || sharedData->getUserData().hasProperty ("userId"))
        return;

    auto answer = api->getUserInfoByEmail (email, wait);
    if (wait)
        sharedData->setUserData (answer);
}

void InternalPlugin::startUsageSession()
{
    static std::atomic<bool> usageSessionStarted { false };
    if (isMainPlugin && ! usageSessionStarted.exchange (true))
        api->startSession (getName(), (float) getVersion());
}

void InternalPlugin::setLatencySamples (int newLatency)
{
    latencyForAudio.store (newLatency, std::memory_order_relaxed);
    juce::AudioPluginInstance::setLatencySamples (newLatency);
}

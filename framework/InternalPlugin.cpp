// InternalPlugin: construction, teardown, parameters, listeners and the processor frame.

#include "framework/InternalPlugin.h"

#include "framework/EditorFactory.h"
#include "framework/EffectsHost.h"
#include "framework/InternalPluginDetail.h"
#include "framework/PluginWindowHooks.h"
#include "framework/PresetSearcher.h"
#include "framework/Preset_Scanner.h"
#include "framework/ScopedCurrentPlugin.h"
#include "framework/SeqMod.h"
#include "services/API_Adaptor.h"
#include "services/HostEnvironment.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "services/SharedDataParts.h"

#include <atomic>
#include <thread>

using InternalPluginDetail::linkAtFullDepth;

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
    // True once only, for the one removal that takes it off the count of
    // attached guards (two threads may remove the same listener).
    bool leavesCount() { return counted.exchange (false); }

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
    std::atomic<bool> counted { true };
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
    attachedListenerGuards.fetch_add (1);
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
        if (leaving != nullptr && leaving->leavesCount())
            attachedListenerGuards.fetch_sub (1);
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
    // The audio thread's report ends a block whose frames asked already.
    if (! sharesHostedValues || restoreInProgress.load()
        || (road == HostParameter::Road::output ? frameSeesLoad : isLoading()))
        return;
    // Nearly always nobody listens or nothing moved: then no lock is taken
    // either (the list is made with the parameters, before any block).
    if (attachedListenerGuards.load() <= 0)
        return;
    bool anyMoved = false;
    for (auto* face : valueSharingParameters)
        anyMoved = anyMoved || face->mayHaveUnreportedValue (road);
    if (! anyMoved)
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
            if (guard->leavesCount())
                attachedListenerGuards.fetch_sub (1);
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

const juce::String InternalPlugin::getProgramName (int index)
{
    if (index != 0)
        return {};
    const auto name = getPresetName();
    return name.isNotEmpty() ? name : juce::String ("Default");
}

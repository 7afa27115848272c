#include "synth/KovaAP.h"

#include "dsp/WavetableManager.h"
#include "framework/EffectsHost.h"
#include "framework/MidiMod.h"
#include "framework/PluginEffect.h"
#include "framework/ScopedCurrentPlugin.h"
#include "synth/KovaVoice.h"
#include "synth/QL_MPEInstrument.h"
#include "synth/QL_Synthesiser.h"
#include "framework/WaveGenMod.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"

#include <cmath>
#include <cstring>

namespace
{
float kovaAPDecibelsToGain (float dB)
{
    return dB > -100.0f ? std::pow (10.0f, dB * 0.05f) : 0.0f;
}

// Links a voice's (or a filter's) parameter to the synth's. Every restore
// rebuilds the voices, whose parameters are then mostly linked already: a
// link made again would change nothing, yet walk every main parameter and
// notify its listeners, hundreds of times per restore.
void linkParameter (MidiParam& target, MidiParam& source)
{
    const auto* object = source.getValueObject();
    const bool alreadyLinked = object != nullptr && target.getValueObject() == object
                            && target.getDisplayName() == source.getDisplayName()
                            && target.description == source.description
                            && ((bool) object->enabledValue.getValue() || ! (bool) object->gestureValue.getValue());
    if (! alreadyLinked)
        target.linkTo (&source, true, true);
}
} // namespace

MidiParam& KovaAP::makeParameter (const juce::String& hostName, float min, float max)
{
    auto parameter = std::make_unique<MidiParam> (hostName, juce::NormalisableRange<float> (0.0f, 1.0f));
    parameter->setCurrentAndMaxRange (min, max);
    auto& result = *parameter;
    addParam (parameter.get());
    ownedParameters.push_back (std::move (parameter));
    return result;
}

MidiParam& KovaAP::frontParameter (const juce::String& identifier, const juce::String& displayName, MidiParam& source)
{
    auto parameter = std::make_unique<MidiParam> (identifier, source);
    parameter->setIdentifier (identifier);
    parameter->setName (displayName, true);
    auto& result = *parameter;
    addParam (parameter.get());
    ownedParameters.push_back (std::move (parameter));
    return result;
}

InternalPlugin::BusesProperties KovaAP::synthBuses()
{
    // JUCE 7.0.5's VST3 wrapper copies the channel map of every input bus,
    // enabled or not, on every block: a heap allocation on the host's audio
    // thread. As a VST3 the synth therefore has no input; elsewhere it keeps
    // its stereo input for the modulators that follow audio.
    if (juce::PluginHostType::getPluginLoadedAs() == wrapperType_VST3)
        return BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo(), true);
    return stereoInOut();
}

KovaAP::KovaAP()
    : InternalPlugin (synthBuses())
{
    effectType = effectTypeNumber;
    oversamplingFactor = 2;
    // Modulation and the voices' control values step once per frame: long
    // host blocks play as 10 ms frames, as the common block sizes do.
    longestFrameSeconds = 0.01;
    // The synth's own chain exists before it is marked main, so it keeps it.
    createEffectsHost ("VesperineSynthFXHost", "Synth Effects", 4);
    markAsMainInstance();

    analyser.loadsDefaultPreset = false;
    filterProcessor.loadsDefaultPreset = false;

    instrument = std::make_unique<QL_MPEInstrument>();
    synthesiser = std::make_unique<QL_Synthesiser> (*this, *instrument);
    if (auto manager = WavetableManager::getInstance())
    {
        manager->requestAlgorithmicWavetable (0);
        manager->getCachedWavetable (wavetableName, cachedGrid);
        selectedGrid = cachedGrid;
        // A finished table is handed to the voices when the store says so.
        manager->addChangeListener (this);
    }

    auto setAudioRate = [] (MidiParam& p) { if (auto* o = p.getValueObject()) o->setAudioRateEnabled (true); };
    auto setInteger = [] (MidiParam& p) { if (auto* o = p.getValueObject()) o->integerFlag = true; };

    auto& vol = makeParameter ("Volume", -100.0f, 6.0f);
    vol.setUnits ("dB");
    vol.setSkewForCentre (-20.0f);
    vol.setDefaultValue (0.9708738f, true);
    vol.setPlainValue (0.0f);

    auto& position = makeParameter ("Wavetable Position", 0.0f, 256.0f);
    position.setName ("Position", true);
    position.setDefaultValue (0.0f, false);
    position.setPlainValue (0.0f);

    auto& gain = makeParameter ("Voice Gain", -80.0f, 6.0f);
    gain.setUnits ("dB");
    gain.setSkew (3.0f);
    gain.setDefaultValue (0.0f, false);
    gain.setPlainValue (-80.0f);

    auto& panning = makeParameter ("Pan", -100.0f, 100.0f);
    panning.setDefaultValue (0.5f, true);
    panning.setPlainValue (0.0f);

    // The filter frequency moves on the mel scale, with 600 Hz at the middle.
    auto freqOwner = std::make_unique<MidiParam> ("Filter Freq", spectrumFrequencyRange);
    auto& freq = *freqOwner;
    addParam (freqOwner.get());
    ownedParameters.push_back (std::move (freqOwner));
    freq.setUnits ("Hz");
    freq.setSkewForCentre (600.0f);
    freq.setDefaultValue (0.5f, true);
    freq.setPlainValue (8000.1f);

    auto& res = makeParameter ("Filter Res", 0.001f, 24.0f);
    res.setSkewForCentre (4.0f);
    res.setDefaultValue (0.5f, true);
    res.setPlainValue (1.0f);

    auto& filterGainParam = makeParameter ("Filter Gain", -24.0f, 24.0f);
    filterGainParam.setUnits ("dB");
    filterGainParam.setSkewForCentre (-6.0f);
    filterGainParam.setDefaultValue (0.0f, false);
    filterGainParam.setPlainValue (0.0f);

    // The envelope that shapes every voice's gain, and the filter LFO.
    auto envelope = getModulatorFor (AutoMod::adsrKind, &gain);
    envelope->addLink (&gain, 1.0f);
    envelope->isFixed = true;
    voiceGainEnvelope = envelope.get();

    auto lfo = getModulatorFor (AutoMod::lfoKind, &freq);
    lfo->addLink (&freq, 0.5f);
    lfo->isFixed = true;
    filterLfo = dynamic_cast<WaveGenMod*> (lfo.get());

    frontParameter ("Filter LFO Freq", "LFO Freq", filterLfo->getFreqParam());
    auto& lfoAmount = frontParameter ("Filter LFO Amp", "LFO %", filterLfo->getAmpParam());
    lfoAmount.setCurrentAndMaxRange (0.0f, 100.0f);
    lfoAmount.setUnits ("%");
    frontParameter ("Filter LFO Warp", "LFO Warp", filterLfo->getSkewParam());
    auto& lfoPhase = frontParameter ("Filter LFO Phase", "LFO Phase", filterLfo->getPhaseParam());
    lfoPhase.setDefaultValue (0.05f, true);

    auto& depth = makeParameter ("Unison Depth", 1.0f, 9.0f);
    depth.setName ("Depth", true);
    setInteger (depth);
    setAudioRate (depth);
    depth.setDefaultValue (3.0f, false);
    depth.setPlainValue (3.0f);

    auto& detune = makeParameter ("Unison Detune", 0.0f, 100.0f);
    detune.setName ("Detune", true);
    detune.setUnits ("cents");
    detune.setSkewForCentre (15.0f);
    setAudioRate (detune);
    detune.setDefaultValue (10.0f, false);
    detune.setPlainValue (10.0f);

    auto& spread = makeParameter ("Unison Spread", 0.0f, 100.0f);
    spread.setName ("Spread", true);
    spread.setUnits ("%");
    setAudioRate (spread);
    spread.setDefaultValue (100.0f, false);
    spread.setPlainValue (100.0f);

    auto& curve = makeParameter ("Unison Curve", 0.0f, 100.0f);
    curve.setName ("Curve", true);
    setAudioRate (curve);
    curve.setDefaultValue (0.0f, false);
    curve.setPlainValue (0.0f);

    auto& pitch = makeParameter ("OSC Pitch", -36.0f, 36.0f);
    pitch.setDefaultValue (0.5f, true);
    pitch.setPlainValue (0.0f);

    auto& tone = makeParameter ("OSC Tone", 0.0f, 24.0f);
    tone.setModeRange (ParameterValueObject::pitchMode, juce::NormalisableRange<float> (0.0f, 24.0f), 0, false);
    tone.setPitchQuantise (4095);
    tone.setDefaultValue (0.0f, true);
    tone.setPlainValue (0.0f);

    auto& skew = makeParameter ("OSC Skew", -100.0f, 100.0f);
    skew.setUnits ("%");
    skew.setDefaultValue (0.5f, true);
    skew.setPlainValue (0.0f);

    auto& phase = makeParameter ("OSC Phase", -180.0f, 180.0f);
    phase.setUnits (juce::String (juce::CharPointer_UTF8 ("\xc2\xb0")));
    phase.setDefaultValue (0.5f, true);
    phase.setPlainValue (0.0f);

    auto& overtones = makeParameter ("OSC Overtones", 4.0f, 128.0f);
    overtones.setSkewForCentre (32.0f);
    overtones.setDefaultValue (0.5f, true);

    // Proxies for the first four parameters of the four synth effect slots.
    for (int slot = 0; slot < 4; ++slot)
        for (int k = 0; k < 4; ++k)
        {
            auto* effect = getEffectsHost()->getEffect (slot);
            auto* slotParameter = effect != nullptr ? effect->getParam (k) : nullptr;
            const auto identifier = "synthFX" + juce::String (slot) + juce::String (k);
            auto& proxy = slotParameter != nullptr ? frontParameter (identifier, slotParameter->getDisplayName(), *slotParameter)
                                                   : makeParameter (identifier, 0.0f, 1.0f);
            if (proxy.getDisplayName().isEmpty() || proxy.getDisplayName() == identifier)
                proxy.setName ("synthFX" + juce::String (slot) + " " + juce::String (k), true);
        }

    auto& bend = makeParameter ("Pitch Bend", -1.0f, 1.0f);
    bend.setDefaultValue (0.5f, true);
    bend.setPlainValue (0.0f);

    auto& wheel = frontParameter ("Mod Wheel", "Mod Wheel", freq);
    wheel.metaFlag = true;

    auto& bendAmount = makeParameter ("Pitch Bend Amount", 0.0f, 24.0f);
    bendAmount.setName ("Bend Amount", true);
    bendAmount.setSkewForCentre (5.0f);
    setInteger (bendAmount);
    bendAmount.setDefaultValue (1.0f / 12.0f, true);
    bendAmount.setPlainValue (2.0f);

    auto& slide = makeParameter ("Portamento Speed", 1.0f, 500.0f);
    slide.setName ("Slide", true);
    slide.setSkew (0.3f);
    slide.setDefaultValue (0.5f, true);
    slide.setPlainValue (500.0f);

    auto& mix = makeParameter ("Filter Mix", 0.0f, 100.0f);
    mix.setUnits ("%");
    setAudioRate (mix);
    mix.setDefaultValue (100.0f, false);
    mix.setPlainValue (100.0f);

    auto& slope = makeParameter ("Filter Slope", 12.0f, 96.0f);
    slope.setUnits ("dB/Oct");
    setAudioRate (slope);
    slope.setDefaultValue (24.0f, false);
    slope.setPlainValue (24.0f);

    for (auto [name, value] : { std::pair<const char*, float> { "Unison Focus", 1.0f },
                                { "Unison Drift", 0.0f }, { "Unison Clarity", 0.5f } })
    {
        auto& p = makeParameter (name, 0.0f, 100.0f);
        setAudioRate (p);
        p.setDefaultValue (value, false);
        p.setPlainValue (value);
    }

    addParamGroup (4, 10, "Filter");
    addParamGroup (40, 41, "Filter Section");
    addParamGroup (11, 14, "Unison");
    addParamGroup (42, 44, "Unison Section");
    addParamGroup (15, 19, "Oscillators");
    addParamGroup (20, 35, "Effects");
    addParamGroup (36, 39, "Synth - Advanced");

    registerParameters();
    oscilloscope->resize (512);
    defaultPresetName = "Brassmoth";

    {
        const AutoMod::ModulatorList::ScopedLockType lock (midiModulators.getLock());
        midiModulators.clear();
        for (int source = 0; source < 6; ++source)
        {
            AutoMod::Ptr midi (new MidiMod (source, &midiModulators));
            midi->isFixed = true;
            midiModulators.add (midi);
        }
    }
    syncModStates (midiModStates, midiModulators);
    modulatorListsChanged.fetch_or (4);

    markAsMainInstance(); // marks the parameters made above as the main instance's
    modulationBroadcaster.addChangeListener (this);
    rebuildVoices();
    setMPE (false);
    startTimer (pollMs);
}

KovaAP::~KovaAP()
{
    // A tick or an update running now on the message thread is waited out,
    // and none starts: the host may be closing the instance on its own thread.
    closeToMessages();
    stopTimer();
    if (auto manager = WavetableManager::getInstance())
        manager->removeChangeListener (this);
    modulationBroadcaster.removeChangeListener (this);
    shutDown();
}

int KovaAP::getNumVoices() const
{
    return numOwnVoices;
}

KovaVoice* KovaAP::getVoice (int index) const
{
    return juce::isPositiveAndBelow (index, numOwnVoices) ? ownVoices[(size_t) index] : nullptr;
}

KovaVoice* KovaAP::getCurrentVoice()
{
    return currentVoice.load (std::memory_order_acquire);
}

void KovaAP::setCurrentVoice (KovaVoice* voice)
{
    if (voice == nullptr)
        voice = getVoice (0);
    // Only a voice of this synth's own is sure to outlive every reader.
    for (int i = 0; i < numOwnVoices; ++i)
        if (ownVoices[(size_t) i] == voice)
        {
            currentVoice.store (voice, std::memory_order_release);
            return;
        }
}

void KovaAP::setVoiceFilterType (int mode)
{
    for (int i = 0; i < getNumVoices(); ++i)
        if (auto* voice = getVoice (i))
            voice->getFilter().setFilterType (mode);
}

void KovaAP::rebuildVoices()
{
    const ScopedCurrentPlugin current (this);
    const juce::ScopedLock rebuilding (voiceRebuildLock);
    double rate = sharedData->getSampleRate();
    if (rate <= 0.0)
        rate = 44100.0;

    instrument->poly = poly;
    linkFilterParameters (filterProcessor);
    synthesiser->setCurrentPlaybackSampleRate (rate);

    const int count = poly ? 12 : 1;
    for (int i = 0; i < count; ++i)
    {
        if (i == numOwnVoices && numOwnVoices < (int) ownVoices.size())
        {
            // Made only while the processor is made (it starts in poly play):
            // later rebuilds find all of them, which readers rely on.
            jassert (currentVoice.load() == nullptr);
            auto* made = new KovaVoice();
            synthesiser->addVoice (made);
            ownVoices[(size_t) numOwnVoices++] = made;
        }
        auto* voice = getVoice (i);
        if (voice == nullptr)
            continue;

        voice->setCurrentSampleRate (rate);
        voice->getFilter().setPlayHead (&sharedData->playHead);
        // The voices only read the tree: they share it rather than copy it each.
        if (voiceTree.getNumChildren() > 0)
            voice->readState (voiceTree);
        for (int j = 0; j <= 18; ++j)
            if (auto* voiceParameter = voice->getParam (j))
                linkParameter (*voiceParameter, parameter (j + 1));
        voice->setGlideRate (parameter (portamentoSpeed).getPlainValue());
        linkFilterParameters (voice->getFilter());
        voice->attachToModulators (&modulators);
        voice->attachToMidiModulators (&midiModulators);
    }

    setCurrentVoice (getVoice (0));
    synthesiser->setVoiceStealingEnabled (true);
    synthesiser->setCurrentPlaybackSampleRate (rate);
    instrument->prepareNoteStorage();
    sendChangeMessage();
}

void KovaAP::setMPE (bool on)
{
    const juce::ScopedLock rebuilding (voiceRebuildLock);
    mpe = on;
    if (on)
    {
        juce::MPEZoneLayout layout;
        layout.setLowerZone (15, 48, (int) (2.0f * parameter (pitchBendAmount).getPlainValue()));
        synthesiser->setZoneLayout (layout);
    }
    else
    {
        instrument->enableLegacyMode (24, juce::Range<int> (1, 17));
        synthesiser->setPressureTrackingMode (juce::MPEInstrument::allNotesOnChannel);
        synthesiser->setPitchbendTrackingMode (juce::MPEInstrument::allNotesOnChannel);
        synthesiser->setTimbreTrackingMode (juce::MPEInstrument::allNotesOnChannel);
        appliedBendRange = (int) parameter (pitchBendAmount).getPlainValue();
        instrument->setLegacyModePitchbendRange (appliedBendRange.load());
    }
    instrument->releaseAllNotes();
    instrument->prepareNoteStorage();
    sendChangeMessage();
}

void KovaAP::linkFilterParameters (FlowFilterProcessor& filter)
{
    const std::pair<int, int> links[] = { { 2, filterFreq }, { 3, filterRes }, { 4, filterGain },
                                          { 1, filterMix }, { 5, filterSlope } };
    for (auto [index, source] : links)
        if (auto* target = filter.getParam (index))
            linkParameter (*target, parameter (source));
}

void KovaAP::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    if (newPlayHead == nullptr)
        return;
    if (auto* host = getEffectsHost())
        host->setPlayHead (newPlayHead);
    analyser.setPlayHead (newPlayHead);
    filterProcessor.setPlayHead (newPlayHead);
    for (int i = 0; i < getNumVoices(); ++i)
        if (auto* voice = getVoice (i))
            voice->getFilter().setPlayHead (newPlayHead);
}

// The glide rate is read where it acts, once per block: a host may move it
// from any thread.
void KovaAP::applyPlayParameters()
{
    const float glideRate = parameter (portamentoSpeed).getPlainValue();
    for (int i = 0; i < numOwnVoices; ++i)
        if (auto* voice = ownVoices[(size_t) i])
            voice->setGlideRate (glideRate);
}

void KovaAP::applyBendRange()
{
    // The lock is taken only for a change: while it is held the audio thread
    // keeps its notes for the next block. A load that holds it (and may set
    // the mode) is not waited for: the next tick tries again.
    const int bendRange = juce::roundToInt (parameter (pitchBendAmount).getPlainValue());
    if (mpe || bendRange == appliedBendRange)
        return;
    const juce::ScopedTryLock rebuilding (voiceRebuildLock);
    if (! rebuilding.isLocked() || mpe || bendRange == appliedBendRange)
        return;

    appliedBendRange = bendRange;
    instrument->setLegacyModePitchbendRange (bendRange);
    instrument->prepareNoteStorage();
}

void KovaAP::selectWavetable (const juce::String& name)
{
    wavetableName = name;
    offerWavetable();
}

void KovaAP::offerWavetable()
{
    auto manager = WavetableManager::getInstance();
    if (manager == nullptr)
        return;
    // A table still being rendered is not there yet: the voices keep the one
    // they play until it is (rather than a stand-in sine meanwhile).
    auto grid = manager->findWavetable (wavetableName);
    if (grid == nullptr || grid == selectedGrid)
        return;
    selectedGrid = grid;
    wavetableHandover.offer (std::move (grid));
}

void KovaAP::editorTakesPoll()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (++editorsPolling == 1)
        stopTimer();
}

void KovaAP::editorReturnsPoll()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (editorsPolling > 0 && --editorsPolling == 0)
        startTimer (pollMs);
}

void KovaAP::pollMessageThreadState()
{
    getMessageGate().run ([this]
    {
        // Also catches a name set directly, and a table that was already stored.
        offerWavetable();
        applyBendRange();
        tellHostAboutSharedValues (HostParameter::Road::edit);
        keyboardBridge.showHostNotes();
    });
}

void KovaAP::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    getMessageGate().run ([this, source] { followChange (source); });
}

void KovaAP::followChange (juce::ChangeBroadcaster* source)
{
    if (source == &modulationBroadcaster)
        voicesNeedModulators = true;
    if (auto manager = WavetableManager::getInstance(); manager != nullptr && source == manager.get())
    {
        offerWavetable();
        return;
    }
    InternalPlugin::changeListenerCallback (source);
}

void KovaAP::handleAsyncUpdate()
{
    getMessageGate().run ([this] { relinkAfterChange(); });
}

void KovaAP::relinkAfterChange()
{
    // A load on its own thread relinks and renames the same parameters: this
    // waits for it without blocking the message thread.
    const juce::ScopedTryLock notLoading (presetLock);
    if (! notLoading.isLocked())
    {
        juce::Timer::callAfterDelay (10, [this, gate = getMessageGateOwner()]
        {
            gate->run ([this] { triggerAsyncUpdate(); });
        });
        return;
    }

    // Every voice keeps one state per modulator: a changed list needs new ones.
    if (voicesNeedModulators.exchange (false))
    {
        const juce::ScopedLock rebuilding (voiceRebuildLock);
        for (int i = 0; i < getNumVoices(); ++i)
            if (auto* voice = getVoice (i))
            {
                voice->attachToModulators (&modulators);
                voice->attachToMidiModulators (&midiModulators);
            }
    }
    linkEffectProxies();
}

void KovaAP::linkEffectProxies()
{
    auto* host = getEffectsHost();
    if (host == nullptr)
        return;
    for (int slot = 0; slot < 4; ++slot)
    {
        auto* effect = host->getEffect (slot);
        if (effect == nullptr)
            continue;
        const auto prefix = "(" + effect->getPluginName() + ") ";
        for (int k = 0; k < 4; ++k)
            if (auto* slotParameter = effect->getParam (k))
            {
                auto& proxy = parameter (firstEffectProxy + 4 * slot + k);
                if (proxy.getValueObject() != slotParameter->getValueObject())
                    proxy.linkTo (slotParameter, true, true);
                proxy.setName (prefix + slotParameter->getDisplayName().substring (0, 10), true);
            }
    }
}

void KovaAP::writeExtraState (juce::ValueTree tree)
{
    if (auto* host = getEffectsHost())
        host->saveChain (tree);
    tree.setProperty ("poly", poly, nullptr);
    auto voiceChild = tree.getOrCreateChildWithName ("voiceTree", nullptr);
    if (auto* voice = getVoice (0))
        voice->writeState (voiceChild);
    voiceTree = voiceChild;
}

void KovaAP::readExtraState (juce::ValueTree tree)
{
    if (auto* host = getEffectsHost())
        host->loadChain (tree);
    poly = (bool) tree.getProperty ("poly", true);
    voiceTree = tree.getOrCreateChildWithName ("voiceTree", nullptr);
    rebuildVoices();
    // The filter LFO's waveform travels in the voice tree.
    // Only when the tree carries one: loading nothing would reset the waveform.
    if (auto lfoTree = voiceTree.getChildWithName ("LFO").getChildWithName ("WaveGenProcessor");
        lfoTree.isValid() && filterLfo != nullptr)
        filterLfo->loadGeneratorState (lfoTree);

    {
        // A host copying the state on its own thread reads the units these rewrite.
        const juce::ScopedLock hostValues (getHostValuesLock());
        restoreParameterSettings();
    }

    // The filter LFO moves the filter frequency; a state that lost the link
    // gets it back at half depth, but a restore never adds a second one (nor
    // links the voice envelope to the filter, which would change the sound
    // of every saved patch on reload).
    if (filterLfo != nullptr)
    {
        bool linked = false;
        for (const auto& link : filterLfo->getLinks())
            linked = linked || link.target.get() == &parameter (filterFreq);
        if (! linked)
            filterLfo->addLink (&parameter (filterFreq), 0.5f);
    }

    keyboardState.allNotesOff (0);
    setMPE (mpe.load());
}

void KovaAP::restoreParameterSettings()
{
    // Settings that older states may carry differently.
    parameter (volume).setUnits ("dB");
    parameter (pan).setCurrentAndMaxRange (-100.0f, 100.0f);
    parameter (pan).setUnits ("%");
    parameter (pan).description = {};
    parameter (filterLfoAmp).setCurrentAndMaxRange (0.0f, 100.0f);
    parameter (oscTone).setPitchQuantise (4095);
    parameter (pitchBendAmount).setCurrentAndMaxRange (0.0f, 24.0f);
    if (parameter (filterRes).getCurrentRange().end == 2.0f)
    {
        const float x = parameter (filterRes).getPlainValue();
        parameter (filterRes).setCurrentAndMaxRange (0.001f, 24.0f);
        parameter (filterRes).setPlainValue (x * 12.0f);
    }
}

bool KovaAP::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Stereo in, stereo out: a two-channel set of another kind is not
    // left and right.
    // A synth made without an input (the VST3) takes layouts without one.
    const bool inputWanted = getBusCount (true) > 0;
    return (inputWanted ? layouts.inputBuses.size() >= 1 : layouts.inputBuses.isEmpty())
        && layouts.outputBuses.size() >= 1
        && (! inputWanted || layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo())
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void KovaAP::prepareInternal (double sampleRate, int blockSize)
{
    processingRate = sampleRate;
    heldMidi.ensureSize (midiCapacityBytes);
    mergedMidi.ensureSize (2 * midiCapacityBytes);
    if (auto manager = WavetableManager::getInstance())
        manager->getCachedWavetable (wavetableName, cachedGrid);
    {
        // A host may prepare from any thread while a load rebuilds the voices
        // (or the message thread's tick resizes the note list): both rebuild
        // the same note storage and voices.
        const juce::ScopedLock rebuilding (voiceRebuildLock);
        synthesiser->setCurrentPlaybackSampleRate (sampleRate);
        instrument->prepareNoteStorage();
    }
    applyBendRange();
    analyser.prepareToPlay (sampleRate, blockSize);
    filterProcessor.prepareToPlay (sampleRate, blockSize);
}

void KovaAP::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const ScopedCurrentPlugin current (this);
    buffer.clear();
    const int n = buffer.getNumSamples();
    if (synthesiser->getNumVoices() == 0 || buffer.getNumChannels() < 2)
        return;

    // A table the message thread handed over plays from this block on; the
    // one it replaces stays referenced by the hand-over (and the store), so
    // letting go of it here frees nothing.
    wavetableHandover.take (cachedGrid);
    takeEditorMidi();

    // The processor-level MIDI modulators (their states were made with the
    // list), from the frame's copies while those are current.
    auto runMidiModulators = [n] (AutoMod* const* list, AutoMod::ModState* const* states, int count)
    {
        for (int i = 0; i < count; ++i)
            if (auto* state = states[i])
            {
                state->blockLength = n;
                list[i]->process (*state);
            }
    };
    const AutoMod::AudioModStateList* frameStates = nullptr;
    if (const auto* frameList = frameMidiModulators (frameStates))
    {
        runMidiModulators (frameList->begin(), frameStates->begin(), juce::jmin (frameList->size(), frameStates->size()));
    }
    else
    {
        // Tried, not waited for: a list being changed skips one block of it.
        // Both lists held, their elements are read without re-entering the locks.
        const juce::ScopedTryLock lock (midiModulators.getLock());
        const juce::ScopedTryLock stateLock (midiModStates.getLock());
        if (lock.isLocked() && stateLock.isLocked())
            runMidiModulators (midiModulators.begin(), midiModStates.begin(), juce::jmin (midiModulators.size(), midiModStates.size()));
    }

    renderVoices (buffer, midi);
    analyser.processInternal (buffer, midi);

    if (auto* host = getEffectsHost())
        host->processEffects (buffer, midi);

    applyOutputStage (buffer);
    feedOscilloscope (buffer);
    midi.clear();
}

void KovaAP::takeEditorMidi()
{
    // Into the notes held for the voices, which play at the block's start
    // (or at the next block's, when the voices are being rebuilt); what does
    // not fit waits in the inbox for the next block.
    juce::uint8 bytes[3];
    int numBytes = 0;
    while (heldMidi.data.size() + 3 + 6 <= midiCapacityBytes && editorMidi.pop (bytes, numBytes))
        heldMidi.addEvent (bytes, numBytes, 0);
}

void KovaAP::renderVoices (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Voices being rebuilt are not played: this block stays silent, and its
    // notes start or stop at the start of the next one rather than be lost.
    const juce::ScopedTryLock rebuilding (voiceRebuildLock);
    if (! rebuilding.isLocked())
    {
        for (const auto event : midi)
            if (heldMidi.data.size() + event.numBytes + 6 <= midiCapacityBytes)
                heldMidi.addEvent (event.data, event.numBytes, 0);
        return;
    }

    juce::MidiBuffer* events = &midi;
    if (! heldMidi.isEmpty())
    {
        mergedMidi.clear();
        mergedMidi.addEvents (heldMidi, 0, -1, 0);
        mergedMidi.addEvents (midi, 0, -1, 0);
        heldMidi.clear();
        events = &mergedMidi;
    }

    const int n = buffer.getNumSamples();
    // While nothing plays, the current voice keeps its modulation and views running.
    bool anyActive = false;
    for (int i = 0; i < numOwnVoices; ++i)
        anyActive = anyActive || (ownVoices[(size_t) i] != nullptr && ownVoices[(size_t) i]->isActive());
    if (! anyActive)
        if (auto* voice = getCurrentVoice())
            voice->renderNextBlock (buffer, 0, n);

    applyPlayParameters();
    // Only a regrouper holding notes back may start a voice as it advances.
    const bool mayStartVoices = synthesiser->getRegrouper().pending;
    synthesiser->advanceRegrouper ((float) n / (float) processingRate * 1000.0f);
    // With no event and no voice playing, the synthesiser would only take
    // its two locks and find every voice idle: the block is left to the
    // current voice above (unless every stage is to run, as tests compare).
    if (! anyActive && ! mayStartVoices && events->isEmpty() && getSkipsSilence())
        return;
    synthesiser->renderNextBlock (buffer, *events, 0, n);
}

void KovaAP::applyOutputStage (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    if (n == 0)
        return;

    // The volume, pan and gains the walk last came to rest under: each
    // gain's target is the gain itself, without a power to work out.
    const bool loadFound = frameFoundLoad();
    const std::array<float, 4> gainInputs { parameter (volume).getPlainValue(), parameter (pan).getValue(), currentGain[0],
                                            currentGain[1] };
    if (! loadFound && settledGainKnown && std::memcmp (gainInputs.data(), settledGainInputs.data(), sizeof (gainInputs)) == 0)
    {
        if (! buffer.hasBeenCleared())
            for (int c = 0; c < 2; ++c)
                buffer.applyGainRamp (c, 0, n, currentGain[(size_t) c], currentGain[(size_t) c]);
        return;
    }

    const float outputGain = loadFound ? 0.0f : kovaAPDecibelsToGain (gainInputs[0]);
    const float p = juce::jlimit (0.0f, 1.0f, gainInputs[1]);
    // The gain moves by at most 0.01 over the block's duration (in seconds)
    // per block. A long host block plays as 10 ms frames, and each frame
    // moves the gain as a block of its own length would: counted per host
    // block, the gain would take 3.5 s instead of 23 ms to come up from 0
    // with 8192-sample blocks, and a first note would play that much quieter.
    const float frameSeconds = (float) n / juce::jmax (1.0f, sharedData->getSampleRate());
    const float maxStep = 0.01f / frameSeconds;

    bool settled = ! loadFound;
    for (int c = 0; c < 2; ++c)
    {
        const float aim = outputGainTarget (c, outputGain, p);
        float target = juce::jlimit (currentGain[(size_t) c] - maxStep, currentGain[(size_t) c] + maxStep, aim);
        target = juce::jlimit (0.0f, 1.0f, target);

        if (! buffer.hasBeenCleared())
            buffer.applyGainRamp (c, 0, n, currentGain[(size_t) c], target);
        currentGain[(size_t) c] = target;
        // The at-rest check's own test: this gain now stands at its target.
        settled = settled && juce::jlimit (0.0f, 1.0f, aim) == target;
    }
    if (settled)
    {
        settledGainInputs = { gainInputs[0], gainInputs[1], currentGain[0], currentGain[1] };
        settledGainKnown = true;
    }
}

float KovaAP::outputGainTarget (int c, float outputGain, float pan)
{
    // Fully left (pan = 0) keeps channel 0 and lowers channel 1.
    const float base = c == 0 ? 2.0f * pan : 2.0f - 2.0f * pan;
    const float panDb = 3.0f - 3.0f * base * base * base;
    return kovaAPDecibelsToGain (panDb) * outputGain;
}

bool KovaAP::restsThroughQuietFrames()
{
    // What steps once per frame here: the output gain's walk towards its
    // target, the chain's effects (their own modulation, their block-rate
    // settings), notes waiting and the voices' modulation while one plays.
    if (! heldMidi.isEmpty() || editorMidi.getNumWaiting() > 0)
        return false;
    if (auto* host = getEffectsHost(); host != nullptr && host->holdsAnyEffect())
        return false;
    const std::array<float, 4> gainInputs { parameter (volume).getPlainValue(), parameter (pan).getValue(), currentGain[0],
                                            currentGain[1] };
    if (! settledGainKnown || std::memcmp (gainInputs.data(), settledGainInputs.data(), sizeof (gainInputs)) != 0)
    {
        const float outputGain = kovaAPDecibelsToGain (gainInputs[0]);
        const float p = juce::jlimit (0.0f, 1.0f, gainInputs[1]);
        for (int c = 0; c < 2; ++c)
            if (juce::jlimit (0.0f, 1.0f, outputGainTarget (c, outputGain, p)) != currentGain[(size_t) c])
                return false;
        settledGainInputs = gainInputs;
        settledGainKnown = true;
    }

    const juce::ScopedTryLock rebuilding (voiceRebuildLock);
    if (! rebuilding.isLocked())
        return false;
    for (int i = 0; i < numOwnVoices; ++i)
        if (auto* voice = ownVoices[(size_t) i]; voice != nullptr && ! voice->restsIdle())
            return false;
    // The voice that runs while all are idle: its filter, once at rest, is
    // reset before it hears a note; one still ringing or fading between
    // types would follow the knobs frame by frame.
    auto* current = getCurrentVoice();
    return current == nullptr || current->filterRests();
}

void KovaAP::feedOscilloscope (const juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    // One value per millisecond of audio, counted at the rate the block runs at.
    const int step = juce::jmax (1, (int) (processingRate / 1000.0));
    if (oscilloscopeOffset >= n)
    {
        oscilloscopeOffset -= n;
        return;
    }
    const int count = (n - oscilloscopeOffset + step - 1) / step;
    if (buffer.hasBeenCleared())
    {
        // Silence: its values are zeros, written a row at a time (a long
        // frame at rest holds a value for every millisecond).
        static constexpr float zeros[64] {};
        for (int done = 0; done < count; done += (int) std::size (zeros))
            oscilloscope->write (zeros, juce::jmin ((int) std::size (zeros), count - done));
    }
    else
    {
        const auto* samples = buffer.getReadPointer (0);
        for (int k = 0; k < count; ++k)
            oscilloscope->write (samples + oscilloscopeOffset + k * step, 1);
    }
    oscilloscopeOffset = oscilloscopeOffset + count * step - n;
}

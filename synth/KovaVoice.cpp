#include "synth/KovaVoice.h"

#include "framework/NonFiniteSamples.h"

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

#include "dsp/WavetableManager.h"
#include "framework/InternalPlugin.h"
#include "framework/ScopedCurrentPlugin.h"
#include "framework/WaveGenMod.h"
#include "synth/VoiceHost.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace
{
// The voice host among the current processor and its parents, else the
// current processor. A FlowFilter keeps itself current for its whole life, so
// a voice made after another finds its synth only further up.
InternalPlugin* processorForNewVoice()
{
    auto* current = ScopedCurrentPlugin::getCurrentPlugin();
    for (auto* p = current; p != nullptr; p = p->getParentPlugin())
        if (dynamic_cast<VoiceHost*> (p) != nullptr)
            return p;
    return current;
}

bool isLinked (const AutoMod& modulator)
{
    bool linked = false;
    modulator.forEachLink ([&linked] (const ModulationLink&) { linked = true; });
    return linked;
}

bool runsForVoices (const AutoMod* modulator)
{
    return modulator != nullptr && modulator->enabled.load() && isLinked (*modulator);
}

std::unique_ptr<MidiParam> makeParam (const juce::String& name, juce::NormalisableRange<float> range, const juce::String& units = {})
{
    auto param = std::make_unique<MidiParam> (name, range);
    if (units.isNotEmpty())
        param->setUnits (units);
    return param;
}

std::unique_ptr<MidiParam> front (const juce::String& name, MidiParam& target)
{
    auto param = std::make_unique<MidiParam> (name, target);
    if (name.isNotEmpty())
        param->setName (name, false);
    return param;
}
} // namespace

KovaVoice::KovaVoice()
    : madeFor (processorForNewVoice()),
      filterLfo (std::make_unique<WaveGenMod>())
{
    // Sized by setSize, as the pieces are: its layout takes a few bytes more
    // than the constructor's, so a buffer made at full length would still be
    // reallocated by the first full-length piece.
    workBuffer.setSize (2, maxBlockSize);
    silentPiece.setSize (2, filterBlockSize);
    silentPiece.clear();
    fallbackTable = WavetableManager::getInstance()->getWavetable (WavetableManager::algorithmicName (0));
    oscillator.setWavetable (fallbackTable);
    shownTable = fallbackTable;

    params[positionIndex] = makeParam ("Wavetable Position", { 0.0f, 256.0f });
    params[positionIndex]->setName ("Position", false);
    params[positionIndex]->setPlainValue (0.0f);

    params[gainIndex] = makeParam ("Voice Gain", { -80.0f, 6.0f, 0.0f, 3.0f }, "dB");
    params[gainIndex]->setPlainValue (-80.0f);

    params[panIndex] = front ("Pan", channelNode.pan);
    params[filterFreqIndex] = front ({}, filter.freq);
    params[filterResIndex] = front ({}, filter.res);
    params[filterDriveIndex] = front ({}, filter.drive);

    params[lfoFreqIndex] = front ("Filter LFO Freq", filterLfo->getFreqParam());
    params[lfoAmpIndex] = front ("Filter LFO Amp", filterLfo->getAmpParam());
    params[lfoAmpIndex]->setCurrentAndMaxRange (0.0f, 100.0f);
    params[lfoAmpIndex]->setUnits ("%");
    params[lfoWarpIndex] = front ("Filter LFO Warp", filterLfo->getSkewParam());
    params[lfoWarpIndex]->setDefaultValue (0.5f, true);
    params[lfoPhaseIndex] = front ("Filter LFO Phase", filterLfo->getPhaseParam());
    params[lfoPhaseIndex]->setDefaultValue (0.5f, true);

    params[unisonDepthIndex] = makeParam ("Unison Depth", { 1.0f, 9.0f });
    params[unisonDepthIndex]->getValueObject()->integerFlag = true;
    params[unisonDepthIndex]->setDefaultValue (3.0f, false);
    params[unisonDepthIndex]->setPlainValue (3.0f);

    juce::NormalisableRange<float> detune (0.0f, 100.0f);
    detune.setSkewForCentre (15.0f);
    params[unisonDetuneIndex] = makeParam ("Unison Detune", detune, "cents");
    params[unisonDetuneIndex]->setDefaultValue (10.0f, false);
    params[unisonDetuneIndex]->setPlainValue (10.0f);

    params[unisonSpreadIndex] = makeParam ("Unison Spread", { 0.0f, 100.0f }, "%");
    params[unisonSpreadIndex]->setDefaultValue (100.0f, false);
    params[unisonSpreadIndex]->setPlainValue (100.0f);

    params[unisonCurveIndex] = makeParam ("Unison Curve", { 0.0f, 100.0f });
    params[unisonCurveIndex]->setPlainValue (0.0f);

    params[pitchIndex] = makeParam ("Pitch", { -36.0f, 36.0f });
    params[pitchIndex]->setDefaultValue (0.5f, true);
    params[pitchIndex]->setPlainValue (0.0f);

    params[toneIndex] = makeParam ("Tone", { 0.0f, 24.0f });
    params[toneIndex]->setModeRange (ParameterValueObject::pitchMode, { 0.0f, 24.0f }, 0, false);
    params[toneIndex]->setPitchQuantise (4095);
    params[toneIndex]->setPlainValue (0.0f);

    params[skewIndex] = makeParam ("Skew", { -100.0f, 100.0f }, "%");
    params[skewIndex]->setDefaultValue (0.5f, true);
    params[skewIndex]->setPlainValue (0.0f);

    params[phaseIndex] = makeParam ("Phase", { -180.0f, 180.0f }, juce::String::fromUTF8 ("\xc2\xb0"));
    params[phaseIndex]->setDefaultValue (0.5f, true);
    params[phaseIndex]->setPlainValue (0.0f);

    juce::NormalisableRange<float> overtones (4.0f, 128.0f);
    overtones.setSkewForCentre (32.0f);
    params[overtonesIndex] = makeParam ("Overtones", overtones);
    params[overtonesIndex]->setDefaultValue (0.5f, true);
    params[overtonesIndex]->setPlainValue (32.0f);

    for (auto& param : params)
    {
        param->mainInstanceFlag = false;
        param->addChangeListener (this);
        addParam (param.get());
    }
    addParamGroup (filterFreqIndex, lfoPhaseIndex, "Filter");

    filter.enabledParam.setPlainValue (1.0f);
    if (auto* lfo = filter.modulators.getFirst().get(); lfo != nullptr && ! lfo->enabled.exchange (true))
        lfo->sendChangeMessage();
    filter.loadsDefaultPreset = false;
    // The voice runs its filter itself, which is neither the main instance nor
    // a rack effect: without this its mix and switch would not act.
    filter.alwaysApplyMix = true;

    modStates.ensureStorageAllocated (64);
    midiModStates.ensureStorageAllocated (64);
    modStateHolders.ensureStorageAllocated (64);
    midiModStateHolders.ensureStorageAllocated (64);

    // The weak-reference anchor is made here, not at the first note on the audio thread.
    const juce::WeakReference<KovaVoice> anchor (this);
}

KovaVoice::~KovaVoice()
{
    releaseAllModStates();
    for (auto& param : params)
        param->removeChangeListener (this);
    masterReference.clear();
}

VoiceHost* KovaVoice::findHost() const
{
    // Nearly always the thread works for the processor the voice was made
    // for: that one's cast is kept rather than searched for every piece.
    // The processor stays the same object while the weak reference holds.
    auto* current = ScopedCurrentPlugin::getCurrentPlugin();
    if (current != nullptr && current == madeFor.get())
    {
        if (castMadeFor.load (std::memory_order_acquire) != current)
        {
            madeForHost.store (dynamic_cast<VoiceHost*> (current), std::memory_order_relaxed);
            castMadeFor.store (current, std::memory_order_release);
        }
        return madeForHost.load (std::memory_order_relaxed);
    }
    if (auto* host = dynamic_cast<VoiceHost*> (current))
        return host;
    return dynamic_cast<VoiceHost*> (madeFor.get());
}

//==============================================================================
// Modulator states

namespace
{
void resetModState (AutoMod::ModState& state)
{
    // As a new state starts: no values (the reserved room stays), no note.
    state.setNumValues (0);
    state.inputSamples.clear();
    state.newestOnly = false;
    state.noteClock = state.releaseClock = state.sampleClock = 0;
    state.displayCandidate = true;
    state.inputLevel = 0.0f;
    state.blockLength = 0;
    state.stageTime = 0.0f;
    state.stage = 0;
    state.active = false;
    state.releaseStartLevel = 0.0f;
    state.phase = 0.0f;
    state.reserved = 0;
    state.previousInput = 0.0f;
    state.holdCounter = 0.0f;
}

// Each state leaves the modulator it was handed to, and the one now at its
// index in the attached list: the audio thread pairs them by index, so a
// modulator that replaced another may show the state meanwhile, and must not
// be left holding it for the audio thread to free later.
void takeStatesBack (AutoMod::ModStateList& states, const juce::ReferenceCountedArray<AutoMod>& holders,
                     AutoMod::ModulatorList* attached)
{
    const juce::CriticalSection none;
    const juce::ScopedLock listLock (attached != nullptr ? attached->getLock() : none);
    const AutoMod::ModStateList::ScopedLockType stateLock (states.getLock());
    for (int i = 0; i < states.size(); ++i)
    {
        auto* state = states.getObjectPointerUnchecked (i);
        if (i < holders.size())
            holders.getObjectPointerUnchecked (i)->removeModState (state);
        if (attached != nullptr && i < attached->size())
            attached->getObjectPointerUnchecked (i)->removeModState (state);
    }
}
} // namespace

void KovaVoice::attachToModulators (AutoMod::ModulatorList* list)
{
    // A held note keeps sounding through a change of the modulator list (an
    // editor opening, a modulator added): only a silent voice starts afresh.
    if (! isActive())
        releaseAllModStates();
    attachStates (list, modulatorList, modStates, modStateHolders);
}

void KovaVoice::attachToMidiModulators (AutoMod::ModulatorList* list)
{
    attachStates (list, midiModulatorList, midiModStates, midiModStateHolders);
}

void KovaVoice::attachStates (AutoMod::ModulatorList* list, std::atomic<AutoMod::ModulatorList*>& attached,
                              AutoMod::ModStateList& states, juce::ReferenceCountedArray<AutoMod>& holders)
{
    // The audio thread only tries these locks: while they are held here it
    // skips its modulation pass. The list attached until now comes first, as
    // where the states are taken back alone.
    auto* const previous = attached.load();
    const juce::CriticalSection none;
    const juce::ScopedLock previousLock (previous != nullptr ? previous->getLock() : none);
    const juce::ScopedLock listLock (list != nullptr ? list->getLock() : none);
    const AutoMod::ModStateList::ScopedLockType stateLock (states.getLock());

    takeStatesBack (states, holders, previous);
    attached = list;
    // A sounding voice goes on with the state of each modulator that stays,
    // where it is (an envelope in its sustain, an LFO at its phase).
    juce::ReferenceCountedArray<AutoMod::ModState> kept;
    juce::ReferenceCountedArray<AutoMod> keptHolders;
    if (isActive())
    {
        kept.addArray (states);
        keptHolders.addArray (holders);
    }
    // Every restore attaches every voice again, and each state reserves a
    // long block of values: states no modulator holds any more are used
    // again, as a new one would be, instead of megabytes made per restore.
    juce::ReferenceCountedArray<AutoMod::ModState> spare;
    spare.addArray (states);
    states.clearQuick();
    holders.clearQuick();
    if (list == nullptr)
        return;
    for (auto* modulator : *list)
    {
        AutoMod::ModState::Ptr state;
        if (const int k = keptHolders.indexOf (modulator); k >= 0 && k < kept.size())
        {
            state = kept.getObjectPointerUnchecked (k);
            spare.removeObject (state.get());
            keptHolders.set (k, nullptr);
            states.add (state);
            holders.add (modulator);
            modulator->addModState (state.get());
            continue;
        }
        while (state == nullptr && ! spare.isEmpty())
        {
            state = spare.removeAndReturn (spare.size() - 1);
            if (state->getReferenceCount() > 1) // a modulator or a display holds it still
                state = nullptr;
        }
        if (state != nullptr)
            resetModState (*state);
        else
            state = new AutoMod::ModState();
        states.add (state);
        holders.add (modulator);
        modulator->addModState (state.get());
    }
}

void KovaVoice::releaseAllModStates()
{
    takeStatesBack (modStates, modStateHolders, modulatorList.load());
    takeStatesBack (midiModStates, midiModStateHolders, midiModulatorList.load());
    quietModStates();
}

void KovaVoice::quietModStates()
{
    {
        const juce::ScopedTryLock stateLock (modStates.getLock());
        if (stateLock.isLocked())
            for (auto* state : modStates)
            {
                state->active = false;
                state->stageTime = 0.0f;
                state->inputLevel = 0.0f;
            }
    }
    const juce::ScopedTryLock stateLock (midiModStates.getLock());
    if (stateLock.isLocked())
        for (auto* state : midiModStates)
        {
            state->active = false;
            state->stageTime = 0.0f;
        }
}

float KovaVoice::midiInput (int source) const
{
    switch (source)
    {
        case 0: return currentlyPlayingNote.noteOnVelocity.asUnsignedFloat();
        case 1: return currentlyPlayingNote.pressure.asUnsignedFloat();
        case 2: return currentlyPlayingNote.pitchbend.asUnsignedFloat();
        case 3: return currentlyPlayingNote.timbre.asUnsignedFloat();
        default: return 0.0f;
    }
}

void KovaVoice::triggerStates (AutoMod* const* modulators, int count, bool restart)
{
    // The callers hold the states' lock, and the list's or the host's copy
    // of it: the elements are read without taking a lock again.
    for (int i = 0; i < count; ++i)
    {
        auto* modulator = modulators[i];
        auto* state = modStates.begin()[i];
        state->inputLevel = 1.0f;
        state->noteClock = 0;
        state->sampleClock = 0;
        if (runsForVoices (modulator))
            modulator->trigger (state, restart);
        else
            state->active = false;
    }
    triggerPending = false;
    firstStateWasActive = count > 0 && modStates.begin()[0]->active;
}

void KovaVoice::applyPendingNoteEvents (AutoMod* const* modulators, int count)
{
    if (triggerPending)
        triggerStates (modulators, count, triggerRestart);
    if (releasePending)
    {
        for (auto* state : modStates)
        {
            state->inputLevel = 0.0f;
            state->releaseClock = sampleClock;
        }
        releasePending = false;
    }
}

//==============================================================================
// Notes

void KovaVoice::noteStarted()
{
    filter.applyPendingTypeChange();
    if (auto* host = findHost())
        host->setCurrentVoice (this);

    const bool legato = firstStateWasActive;
    if (! legato)
    {
        oscillator.restartNote (random);
        filter.reset();
    }

    sampleClock = 0;
    updateUnison();

    // Input levels of the MIDI modulators' states come from the note.
    {
        const juce::ScopedTryLock stateLock (midiModStates.getLock());
        if (stateLock.isLocked())
            for (int i = 0; i < midiModStates.size(); ++i)
            {
                auto* state = midiModStates.getObjectPointerUnchecked (i);
                state->noteClock = 0;
                state->sampleClock = 0;
                state->inputLevel = midiInput (i);
            }
    }

    releasePending = false;
    triggerPending = true;
    triggerRestart = ! legato;
    if (auto* list = modulatorList.load())
    {
        const juce::ScopedTryLock listLock (list->getLock());
        const juce::ScopedTryLock stateLock (modStates.getLock());
        if (listLock.isLocked() && stateLock.isLocked())
            triggerStates (list->begin(), juce::jmin (list->size(), modStates.size()), ! legato);
    }

    oscillator.startTransient (random, sampleRate);
}

void KovaVoice::noteStopped (bool allowTailOff)
{
    if (! allowTailOff)
    {
        quietModStates();
        triggerPending = releasePending = false;
        firstStateWasActive = envelopeRunning = false;
        clearCurrentNote();
        return;
    }

    // The envelopes see the key released and run their release.
    triggerPending = false;
    releasePending = true;
    const juce::ScopedTryLock stateLock (modStates.getLock());
    if (stateLock.isLocked())
        applyPendingNoteEvents (nullptr, 0);
}

void KovaVoice::notePressureChanged()
{
    const juce::ScopedTryLock stateLock (midiModStates.getLock());
    if (stateLock.isLocked() && midiModStates.size() >= 2)
    {
        auto* state = midiModStates.getObjectPointerUnchecked (1);
        state->inputLevel = currentlyPlayingNote.pressure.asUnsignedFloat();
        state->noteClock = sampleClock;
    }
}

void KovaVoice::noteTimbreChanged()
{
    const juce::ScopedTryLock stateLock (midiModStates.getLock());
    if (stateLock.isLocked() && midiModStates.size() >= 4)
    {
        auto* state = midiModStates.getObjectPointerUnchecked (3);
        state->inputLevel = (currentlyPlayingNote.timbre.asUnsignedFloat() - 0.5f) * 2.0f;
        state->noteClock = sampleClock;
    }
}

void KovaVoice::setCurrentSampleRate (double newRate)
{
    juce::MPESynthesiserVoice::setCurrentSampleRate (newRate);
    if (newRate == sampleRate || newRate <= 0.0)
        return;
    sampleRate = newRate;
    filter.prepareToPlay (newRate, filterBlockSize);
    channelNode.prepare();
}

void KovaVoice::glide (float newNote, float)
{
    // Only a sounding voice glides: its pitch moves on from where it is.
    glideOffset = isActive() ? (float) currentlyPlayingNote.initialNote + glideOffset - newNote : 0.0f;
}

void KovaVoice::setPitchOffset (float from, float to)
{
    glideOffset = from - to;
}

//==============================================================================
// Rendering

void KovaVoice::renderNextBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    // At rest (the current voice while nothing plays) a block gives nothing
    // to hear: one step of its modulation covers the whole block, as far as
    // the modulators' values reach without growing; the filter and the
    // channel strip still cut the pieces they would have cut.
    if (numSamples > maxBlockSize && numSamples <= AutoMod::ModState::reservedSize && output.hasBeenCleared()
        && restsIdle() && filterRests())
        if (auto* host = findHost(); host != nullptr && host->skipsSilentVoices())
        {
            updateBlock (numSamples, host);
            // A channel strip at rest passes silence cut anywhere: the first
            // piece is then the filter's own.
            const bool stripRests = channelNode.restsThroughSilence();
            const int firstPiece = stripRests ? filterBlockSize : maxBlockSize;
            filter.setSilenceSkippable (idleBlock);
            for (int done = 0, n = 0; done < numSamples; done += n)
            {
                // Once the filter's knobs and the channel strip rest too,
                // the rest of the block is silence that leaves them as
                // piece by piece would: one pass moves their clocks on.
                if ((done == 0 ? stripRests : channelNode.restsThroughSilence()) && filter.passSettledSilence (numSamples - done))
                    break;
                n = juce::jmin (done == 0 ? firstPiece : maxBlockSize, numSamples - done);
                workBuffer.setSize (2, n, false, false, true);
                workBuffer.clear();
                finishPiece (output, startSample + done, n, host);
            }
            return;
        }

    for (int done = 0; done < numSamples; done += maxBlockSize)
        renderPiece (output, startSample + done, juce::jmin (maxBlockSize, numSamples - done));
}

void KovaVoice::renderPiece (juce::AudioBuffer<float>& output, int startSample, int n)
{
    if (n <= 0)
        return;

    workBuffer.setSize (2, n, false, false, true);
    workBuffer.clear();

    // An envelope that ends inside this piece still shapes the samples
    // before its end.
    const bool wasSounding = firstStateWasActive;
    auto* host = findHost();
    updateBlock (n, host);

    if (wasSounding || firstStateWasActive)
    {
        renderOscillator (n, host);

        // The modulation mostly holds still over a block (a sustaining
        // envelope): convert a value to gain only when it changes, and apply
        // each run of one gain as a whole.
        const auto& gainRange = params[gainIndex]->getMaxRange();
        auto* left = workBuffer.getWritePointer (0);
        auto* right = workBuffer.getWritePointer (1);
        const auto amountAt = [this] (int k) { return juce::jlimit (0.0f, 1.0f, velocityScale * gainModulation[(size_t) k]); };
        float lastAmount = -1.0f, g = 0.0f;
        for (int k = 0; k < n;)
        {
            const float amount = amountAt (k);
            int end = k + 1;
            while (end < n && amountAt (end) == amount)
                ++end;
            if (amount != lastAmount)
            {
                lastAmount = amount;
                const float v = gainRange.convertFrom0to1 (amount);
                g = v > -100.0f ? std::pow (10.0f, v * 0.05f) : 0.0f;
            }
            juce::FloatVectorOperations::multiply (left + k, g, end - k);
            juce::FloatVectorOperations::multiply (right + k, g, end - k);
            k = end;
        }
    }

    finishPiece (output, startSample, n, host);
}

void KovaVoice::finishPiece (juce::AudioBuffer<float>& output, int startSample, int n, VoiceHost* host)
{
    const bool signal = carriesSignal (workBuffer, n);

    // Mostly the filter's frame has nothing to do but filter: its short path
    // gives the same samples without the frame's copies and checks.
    // The filter's frame would run a block longer than it was prepared for
    // in pieces of its prepared size: so does this, each piece by the short
    // path where it can.
    // An idle block's filter hears only silence until the next note resets
    // it: at rest, it only moves its knobs' smoothing on, and the block stays
    // flagged silent. A view of a piece is never flagged: silent pieces go as
    // a cleared buffer of their own.
    filter.setSilenceSkippable (idleBlock && workBuffer.hasBeenCleared());
    const auto filterPieces = [&]
    {
        if (n <= filterBlockSize)
        {
            if (! filter.processSettledBlock (workBuffer))
                filter.processBlock (workBuffer, noMidi);
        }
        else
        {
            for (int done = 0; done < n; done += filterBlockSize)
            {
                const int length = juce::jmin (filterBlockSize, n - done);
                if (workBuffer.hasBeenCleared())
                {
                    silentPiece.setSize (2, length, false, false, true);
                    silentPiece.clear();
                    if (filter.processSettledBlock (silentPiece))
                    {
                        // Run in full after all (the filter rang on): its output goes where the piece belongs.
                        if (! silentPiece.hasBeenCleared())
                            for (int c = 0; c < 2; ++c)
                                workBuffer.copyFrom (c, done, silentPiece, c, 0, length);
                        // Still silence, and its knobs come to rest: the rest of
                        // the piece goes in one pass.
                        else if (done + length < n && filter.passSettledSilence (n - done - length))
                            break;
                        continue;
                    }
                }
                // Written through a view, the buffer must not stay flagged silent.
                filterPiece.setDataToReferTo (workBuffer.getArrayOfWritePointers(), 2, done, length);
                if (! filter.processSettledBlock (filterPiece))
                    filter.processBlock (filterPiece, noMidi);
            }
        }
    };
    // Silence into a filter whose knobs and channel strips rest leaves it as
    // its pieces would: one pass, and the piece stays silence.
    if (! (workBuffer.hasBeenCleared() && filter.passSettledSilence (n)))
        filterPieces();

    if (! envelopeRunning && isActive() && ! signal)
    {
        clearCurrentNote();
        glideOffset = 0.0f;
        filter.reset();
    }

    channelNode.process (workBuffer);

    // Zeros added to a block still flagged silent would give the same
    // zeros, but unflag it: every stage after the voices would then scan it.
    if (output.hasBeenCleared() && host != nullptr && host->skipsSilentVoices() && NonFiniteSamples::holdsOnlyZeros (workBuffer, 2, n))
        return;

    for (int c = 0; c < juce::jmin (2, output.getNumChannels()); ++c)
        output.addFrom (c, startSample, workBuffer, c, 0, n);
}

bool KovaVoice::carriesSignal (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    if (buffer.hasBeenCleared() || numSamples <= 0)
        return false;

    // A square above 0 makes its channel's RMS positive, a NaN square makes
    // it NaN, and a NaN in the sum fails the test.
    bool positive = false, notANumber = false;
    for (int c = 0; c < juce::jmin (2, buffer.getNumChannels()); ++c)
    {
        const float* x = buffer.getReadPointer (c);
        int i = 0;
       #if defined (__SSE2__)
        __m128 above = _mm_setzero_ps(), unordered = _mm_setzero_ps();
        for (; i + 4 <= numSamples; i += 4)
        {
            const __m128 v = _mm_loadu_ps (x + i);
            const __m128 square = _mm_mul_ps (v, v);
            above = _mm_or_ps (above, _mm_cmpgt_ps (square, _mm_setzero_ps()));
            unordered = _mm_or_ps (unordered, _mm_cmpunord_ps (square, square));
        }
        positive = positive || _mm_movemask_ps (above) != 0;
        notANumber = notANumber || _mm_movemask_ps (unordered) != 0;
       #endif
        for (; i < numSamples; ++i)
        {
            const float square = x[i] * x[i];
            positive = positive || square > 0.0f;
            notANumber = notANumber || square != square;
        }
    }
    return positive && ! notANumber;
}

void KovaVoice::updateBlock (int n, VoiceHost* host)
{
    const bool current = host == nullptr || host->getCurrentVoice() == this;
    framePeriod = host != nullptr ? host->getModulationFramePeriod() : 0;
    // Only this voice sets its parameters' flags: they change with the current voice.
    if (current != paramsFlaggedCurrent)
    {
        for (auto& param : params)
            param->mainInstanceFlag = current;
        paramsFlaggedCurrent = current;
    }

    const float step = sampleRate > 0.0 ? (float) (n / sampleRate) * glideRate : 0.0f;
    glideOffset -= (glideOffset > 0.0f ? 1.0f : -1.0f) * juce::jmin (step, std::abs (glideOffset));
    if (std::abs (glideOffset) < 0.001f)
        glideOffset = 0.0f;

    // The MIDI list and its states are locked once for both passes: on a
    // priority-inheriting mutex each try costs more than it looks. The list
    // is read from the host's own copy of it while that is current, which
    // takes no lock at all.
    auto* midiList = midiModulatorList.load();
    const auto* midiCopy = host != nullptr && midiList != nullptr ? host->getFrameCopyOf (midiList) : nullptr;
    std::optional<juce::ScopedTryLock> midiListLock, midiStateLock;
    AutoMod* const* midiModulators = nullptr;
    int midiCount = 0;
    if (midiList != nullptr)
    {
        if (midiCopy == nullptr)
            midiListLock.emplace (midiList->getLock());
        midiStateLock.emplace (midiModStates.getLock());
        if ((midiCopy != nullptr || midiListLock->isLocked()) && midiStateLock->isLocked())
        {
            midiModulators = midiCopy != nullptr ? midiCopy->begin() : midiList->begin();
            midiCount = juce::jmin (midiCopy != nullptr ? midiCopy->size() : midiList->size(), midiModStates.size());
        }
    }

    // A voice with no note, no note coming and no envelope running (the
    // current voice while all are idle) renders nothing this block: only its
    // modulators' newest values are heard (by the views and the settings),
    // so they need not fill whole blocks of values.
    idleBlock = host != nullptr && host->skipsSilentVoices() && ! isActive() && ! triggerPending
             && ! releasePending && ! firstStateWasActive && ! envelopeRunning;

    if (! runModulation (n, current, host, midiModulators, midiCount))
    {
        // A block at rest may be longer than the rows, which it does not read.
        std::fill_n (gainModulation.begin(), juce::jmin (n, maxBlockSize), heldGainModulation);
        std::fill_n (oscillator.getPositionModulation(), juce::jmin (n, maxBlockSize), heldPositionModulation);
    }
    runMidiModulators (n, current, midiModulators, midiCount);

    displayedPosition = juce::jlimit (0.0f, 1.0f, params[positionIndex]->getValue() + heldPositionModulation);
    sampleClock += (juce::uint64) n;
}

bool KovaVoice::runModulation (int n, bool current, VoiceHost* host, AutoMod* const* midiModulators, int midiCount)
{
    auto* positionModulation = oscillator.getPositionModulation();
    // An idle block keeps only the rows' last values, summed as the rows would be.
    const bool idle = idleBlock;
    float newestGain = 0.0f, newestPosition = 0.0f;
    if (! idle)
    {
        std::fill_n (gainModulation.begin(), n, 0.0f);
        std::fill_n (positionModulation, n, 0.0f);
    }

    auto* list = modulatorList.load();
    if (list == nullptr)
    {
        heldGainModulation = heldPositionModulation = 0.0f;
        envelopeRunning = firstStateWasActive = false;
        return true;
    }

    // The host's own copy of the list, while current, needs no lock.
    const auto* copy = host != nullptr ? host->getFrameCopyOf (list) : nullptr;
    std::optional<juce::ScopedTryLock> listLock;
    if (copy == nullptr)
    {
        listLock.emplace (list->getLock());
        if (! listLock->isLocked())
            return false;
    }
    const juce::ScopedTryLock stateLock (modStates.getLock());
    if (! stateLock.isLocked())
        return false;

    // The lists are held for the block: their raw arrays are read without
    // re-entering their locks for every element.
    auto* const* modulators = copy != nullptr ? copy->begin() : list->begin();
    const int count = juce::jmin (copy != nullptr ? copy->size() : list->size(), modStates.size());
    applyPendingNoteEvents (modulators, count);

    auto* const* states = modStates.begin();
    auto* const* midiStates = midiCount > 0 ? midiModStates.begin() : nullptr;

    // Every element is written by the loop below.
    std::array<ParameterValueObject*, numVoiceParams> objects;
    std::array<float, numVoiceParams> sums {};
    bool sameObjects = true;
    for (int p = 0; p < numVoiceParams; ++p)
    {
        objects[(size_t) p] = params[(size_t) p]->getValueObject();
        sameObjects &= objects[(size_t) p] == matchedObjects[(size_t) p];
    }
    if (current && ! idle)
        for (auto* object : objects)
            if (object != nullptr)
                object->perSampleModulation.zeroFirst (n);
    // The parameters a link's object belongs to, as a set of their indices:
    // the same while neither that object nor the parameters' objects changed,
    // so the links of the first few places keep theirs from block to block.
    if (! sameObjects)
    {
        matchedObjects = objects;
        linkMatches.fill ({});
    }
    int linkPlace = 0;
    const auto paramsOf = [&] (const ParameterValueObject* object)
    {
        const int place = linkPlace++;
        if (place < (int) linkMatches.size() && linkMatches[(size_t) place].object == object)
            return linkMatches[(size_t) place].params;
        juce::uint32 found = 0;
        for (int p = 0; p < numVoiceParams; ++p)
            if (objects[(size_t) p] == object)
                found |= 1u << p;
        if (place < (int) linkMatches.size())
            linkMatches[(size_t) place] = { object, found };
        return found;
    };

    // Whether a link takes the whole block of values rather than the newest:
    // the gain and the wavetable position follow their modulation per sample.
    const auto feedsSampleRows = [&] (const std::vector<ModulationLink>& links)
    {
        for (const auto& link : links)
            if (auto* target = link.target.get(); target != nullptr && link.depth != 0.0f)
                if (auto* object = target->getValueObject();
                    object != nullptr && (object == objects[(size_t) gainIndex] || object == objects[(size_t) positionIndex]))
                    return true;
        return false;
    };

    // Each parameter sums its links in list order.
    auto addFrom = [&] (AutoMod& modulator, AutoMod::ModState& state, bool perSample, const std::vector<ModulationLink>& links)
    {
        const auto& values = state.values;
        const bool blockOfValues = perSample && (int) values.size() >= n;
        const float newest = state.getNewestValue();
        for (const auto& link : links)
        {
            auto* target = link.target.get();
            if (link.depth == 0.0f || target == nullptr)
                continue;
            auto* object = target->getValueObject();
            if (object == nullptr)
                continue;
            bool objectWritten = false;
            for (auto matched = paramsOf (object); matched != 0; matched &= matched - 1)
            {
                const int p = __builtin_ctz (matched); // in index order, as a walk over them would go
                auto& param = *params[(size_t) p];
                if (blockOfValues && idle)
                {
                    // The rows' last values, added in the rows' own order and arithmetic.
                    if (p == gainIndex)
                        newestGain += values[(size_t) n - 1] * link.depth;
                    else if (p == positionIndex)
                        newestPosition += values[(size_t) n - 1] * link.depth;
                }
                else if (blockOfValues)
                {
                    // Two parameters on one value object share its per-sample row.
                    if (current && ! objectWritten)
                        juce::FloatVectorOperations::addWithMultiply (object->perSampleModulation.data(), values.data(), link.depth, n);
                    objectWritten = true;
                    if (p == gainIndex)
                        juce::FloatVectorOperations::addWithMultiply (gainModulation.data(), values.data(), link.depth, n);
                    else if (p == positionIndex)
                        juce::FloatVectorOperations::addWithMultiply (positionModulation, values.data(), link.depth, n);
                }
                const float a = newest * link.depth;
                // A zero share leaves the tint as it is (a resting modulator's every block).
                if (a != 0.0f)
                    param.setModulationTint (param.getModulationTint().interpolatedWith (modulator.colour, std::abs (a) * 0.4f));
                sums[(size_t) p] += a;
            }
        }
    };

    // One snapshot of a modulator's links serves the whole block: whether it
    // runs, whether this voice needs all its values or only the newest (a
    // voice nobody watches, feeding only block-rate settings), and the sums.
    // Reading a link list costs two atomic operations. A modulator without
    // links neither runs nor adds anything.
    bool anyRunningActive = false;
    for (int i = 0; i < count; ++i)
    {
        auto* modulator = modulators[i];
        auto* state = states[i];
        state->displayCandidate = current;
        state->displayRank = 1; // a voice's state is shown before the processor's own
        if (modulator == nullptr || ! modulator->enabled.load() || ! modulator->hasLinks())
            continue;

        const AutoMod::LinkSnapshot links (*modulator);
        if (links.get().empty())
            continue;
        state->blockLength = n;
        state->phaseRoundingPeriod = framePeriod;
        state->newestOnly = idle || (! current && ! feedsSampleRows (links.get()));
        modulator->process (*state);
        anyRunningActive = anyRunningActive || state->active;
        addFrom (*modulator, *state, true, links.get());
    }
    for (int i = 0; i < midiCount; ++i)
        if (auto* modulator = midiModulators[i]; modulator != nullptr && modulator->enabled.load() && modulator->hasLinks())
            addFrom (*modulator, *midiStates[i], false, AutoMod::LinkSnapshot (*modulator).get());

    // The value the signal code reads: this voice's own modulation on the
    // shared setting; the sum reaches the views for the current voice only.
    // Most of them are neither modulated now nor were they before: settling
    // one such would only write the zeros its object holds already.
    // A float is != 0 unless its bits bar the sign are all clear (a NaN is
    // != 0 too): one test of the three values' bits ORed together.
    const auto bitsOf = [] (float x)
    {
        juce::uint32 b;
        std::memcpy (&b, &x, sizeof b);
        return b;
    };
    for (int p = 0; p < numVoiceParams; ++p)
        if (auto* object = objects[(size_t) p]; object != nullptr)
        {
            juce::uint32 any = bitsOf (sums[(size_t) p]) | bitsOf (object->settledModulation);
            if (current)
                any |= bitsOf (object->modulationSum.load (std::memory_order_relaxed));
            if ((any << 1) != 0)
                params[(size_t) p]->settleModulation (sums[(size_t) p]);
        }

    firstStateWasActive = count > 0 && states[0]->active;
    envelopeRunning = anyRunningActive;

    if (idle)
    {
        // An idle block may be longer than the rows: only the held values take its newest.
        heldGainModulation = newestGain;
        heldPositionModulation = newestPosition;
        return true;
    }
    heldGainModulation = gainModulation[(size_t) n - 1];
    heldPositionModulation = positionModulation[n - 1];
    return true;
}

void KovaVoice::runMidiModulators (int n, bool current, AutoMod* const* modulators, int count)
{
    velocityScale = 1.0f;
    // Both lists are held for the block (count is 0 otherwise).
    auto* const* midiStates = count > 0 ? midiModStates.begin() : nullptr;
    for (int i = 0; i < count; ++i)
    {
        auto* state = midiStates[i];
        state->displayCandidate = current;
        state->displayRank = 1; // a voice's state is shown before the processor's own
        state->blockLength = n;
        state->phaseRoundingPeriod = framePeriod;
        modulators[i]->process (*state);
    }
    if (count > 0)
        velocityScale = midiStates[0]->getNewestValue();
}

void KovaVoice::updateUnison()
{
    oscillator.updateUnison ((int) params[unisonDepthIndex]->getPlainValue(), params[unisonDetuneIndex]->getPlainValue(),
                             params[unisonSpreadIndex]->getPlainValue(), params[unisonCurveIndex]->getPlainValue());
}

void KovaVoice::showTable (const WavetableGrid::Ptr& grid)
{
    if (grid == oscillator.getWavetable())
        return;
    // The editor reads the shown table under this lock; a busy lock only
    // delays the swap to the next block.
    const juce::SpinLock::ScopedTryLockType lock (shownTableLock);
    if (! lock.isLocked())
        return;
    shownTable = grid;
    oscillator.setWavetable (grid);
}

void KovaVoice::renderOscillator (int n)
{
    renderOscillator (n, findHost());
}

void KovaVoice::renderOscillator (int n, VoiceHost* host)
{
    n = juce::jlimit (0, maxBlockSize, n);
    // Without a glide the factor is exactly 1: the power is worked out only for one.
    const double glideFactor = glideOffset != 0.0f ? std::pow (2.0, glideOffset / 12.0) : 1.0;
    // A held note keeps its pitch block after block: its power is worked out
    // again only when the note or its bend moved.
    const double pitch = (double) currentlyPlayingNote.initialNote + currentlyPlayingNote.totalPitchbendInSemitones;
    if (! (pitch == notePitch))
    {
        notePitch = pitch;
        noteFrequency = currentlyPlayingNote.getFrequencyInHertz (440.0);
    }
    const double frequency = noteFrequency * glideFactor;

    updateUnison();

    auto grid = host != nullptr ? host->getVoiceWavetable() : fallbackTable;
    if (grid != nullptr)
        showTable (grid);

    // Added straight into the work buffer: the piece cleared it, and adding
    // the copies to +0 there gives the bits a separate buffer added in would.
    oscillator.render (workBuffer, n, frequency, sampleRate, (int) params[unisonDepthIndex]->getPlainValue(),
                       params[positionIndex]->getValue(), host != nullptr ? host->getLevelFrameStore() : nullptr);
    displayedPosition = oscillator.getDisplayedPosition();
}

WavetableGrid::Ptr KovaVoice::getWavetableGrid() const
{
    const juce::SpinLock::ScopedLockType lock (shownTableLock);
    return shownTable;
}

//==============================================================================
void KovaVoice::writeState (juce::ValueTree tree)
{
    filter.writeExtraState (tree);
    for (auto& param : params)
        param->writeValueState (tree);
}

void KovaVoice::readState (juce::ValueTree tree)
{
    filter.readExtraState (tree);
    params[pitchIndex]->setBeatQuantise (0);
    params[pitchIndex]->setRange (-36.0f, 36.0f);
}

/*
 * Runs audio through a chain of effect slots and blends the result with the dry input under a
 * master mix. The message side adds slots under slotLock and publishes them in an atomic table,
 * which the audio path reads without the lock. processEffects() cuts long blocks into pieces for
 * processChunk(), which runs the slots in order and applies the master ramp. Reordering is a
 * handshake: moveEffect() queues moves and sets holdDry, the audio fades to dry, timerCallback()
 * swaps the slots' states and later lets the wet signal return. saveChain() and loadChain() carry
 * the slots to and from a state tree.
 */
#include "framework/EffectsHost.h"

#include "framework/InternalPlugin.h"
#include "framework/NonFiniteSamples.h"
#include "services/KovaConstants.h"
#include "services/MySharedData.h"
#include "services/OutsideInt.h"

#include <cmath>

namespace
{
std::atomic<int> hostCounter { 0 };
// The dry copy and the master blend cover at most this many channels.
constexpr int dryChannels = 8;

// True only on a JUCE thread that was asked to stop; the message thread is not one, so work there
// runs to its end.
bool shouldExit()
{
    auto* thread = juce::Thread::getCurrentThread();
    return thread != nullptr && thread->threadShouldExit();
}
} // namespace

EffectsHost::EffectsHost (InternalPlugin* ownerToUse)
    : name (juce::var ("Effect Host " + juce::String (++hostCounter))),
      fxEnable ("FX Enable", buttonRange),
      sharedData (getSharedData()),
      owner (ownerToUse)
{
    fxMix.setName ("Master FX Mix", true);
    fxMix.setCurrentAndMaxRange (0.0f, 100.0f);
    fxMix.setUnits ("%");
    fxMix.setPlainValue (100.0f);
    fxMix.setDefaultValue (1.0f, true);

    if (auto* object = fxEnable.getValueObject())
        object->integerFlag = true;
    fxEnable.setDefaultValue (1.0f, false);
    fxEnable.setPlainValue (1.0f);

    masterRamp.setCurrentAndTargetValue (1.0f);
    slots.ensureStorageAllocated (maxSlots);

    // Usable before the owner prepares it; effects then run at the shared rate.
    allocate (sharedData->getBlockSize() > 0 ? sharedData->getBlockSize() : defaultBlockSize);
    // The master fade lasts 50 ms, 2205 steps at 44100 Hz. The lower bound on the rate covers a
    // shared rate that is not set yet.
    masterRamp.reset (juce::jmax (1, (int) std::floor (0.05 * juce::jmax (44100.0, (double) sharedData->getSampleRate()))));

    addSlot();
}

EffectsHost::~EffectsHost()
{
    // The timer stops before anything it reads goes away. After that the count drops to zero and
    // the table is emptied before the slots are released, so that slotAt() no longer hands out a
    // slot about to go.
    stopTimer();
    masterReference.clear();
    const juce::ScopedLock lock (slotLock);
    for (auto* slot : slots)
        slot->removeChangeListener (this);
    numSlots.store (0);
    for (auto& entry : slotTable)
        entry.store (nullptr);
    slots.clear();
}

//==============================================================================
PluginReferencer* EffectsHost::addSlot()
{
    // Lets a background thread add slots while the message thread is held. The lock is not gained
    // if that thread is asked to exit while it waits, so callers must expect null here as well as
    // from a full table.
    const juce::MessageManagerLock messageLock (juce::Thread::getCurrentThread());
    if (! messageLock.lockWasGained())
        return nullptr;

    PluginReferencer* added = nullptr;
    {
        const juce::ScopedLock lock (slotLock);
        const int count = numSlots.load();
        if (count >= maxSlots)
            return nullptr;

        added = slots.add (new PluginReferencer (this, count + 1));
        // A slot added after prepareToPlay() gets the same rate and block size as the others;
        // before it, the shared settings stand in, with at least 44100 Hz and one sample.
        if (preparedBlockSize > 0)
            added->getEffect().prepare (preparedSampleRate, preparedBlockSize);
        else
            added->getEffect().prepare (juce::jmax ((double) sharedData->getSampleRate(), 44100.0),
                                        juce::jmax (1, sharedData->getBlockSize()));
        // The entry is complete before the audio thread can count it.
        slotTable[(size_t) count].store (added, std::memory_order_release);
        numSlots.store (count + 1, std::memory_order_release);
    }
    // Listening and notifying happen after slotLock is released, so the lock is held just for the
    // slot itself.
    added->addChangeListener (this);
    sendChangeMessage();
    return added;
}

PluginReferencer* EffectsHost::slotAt (int index) const
{
    if (index < 0 || index >= getNumSlots())
        return nullptr;
    return slotTable[(size_t) index].load (std::memory_order_acquire);
}

bool EffectsHost::holdsAnyEffect() const
{
    for (int i = 0; i < getNumSlots(); ++i)
        if (auto* slot = slotAt (i); slot != nullptr && slot->getEffect().holdsAnEffect())
            return true;
    return false;
}

PluginReferencer::Ptr EffectsHost::getSlot (int index)
{
    if (index < 0 || index >= maxSlots)
        return nullptr;
    // Asking for a slot past the end creates those in between: index 3 on a host with one slot
    // adds three.
    while (index >= getNumSlots())
        if (addSlot() == nullptr)
            return nullptr;

    const juce::ScopedLock lock (slotLock);
    return slotAt (index);
}

namespace
{
EffectsHost::ViewMakers& viewMakers()
{
    // One set of makers serves every host, and a maker left unset just leaves its views out of
    // createControls().
    static EffectsHost::ViewMakers makers;
    return makers;
}

void addMade (juce::OwnedArray<juce::Component>& list, std::unique_ptr<juce::Component> made)
{
    if (made != nullptr)
        list.add (made.release());
}
} // namespace

void EffectsHost::setViewMakers (ViewMakers makers)
{
    viewMakers() = std::move (makers);
}

std::unique_ptr<juce::OwnedArray<juce::Component>> EffectsHost::createControls()
{
    const auto& makers = viewMakers();
    auto controls = std::make_unique<juce::OwnedArray<juce::Component>>();
    if (makers.mixStrip)
        addMade (*controls, makers.mixStrip());
    if (makers.controlsRow)
        addMade (*controls, makers.controlsRow (*this));

    if (makers.slotRow)
    {
        const juce::ScopedLock lock (slotLock);
        for (int i = 0; i < getNumSlots(); ++i)
        {
            const PluginReferencer::Ptr slot (slotAt (i));
            if (slot != nullptr)
                addMade (*controls, makers.slotRow (*slot));
        }
    }
    return controls;
}

PluginEffect* EffectsHost::getEffect (int index) const
{
    auto* slot = slotAt (index);
    return slot != nullptr ? &slot->getEffect() : nullptr;
}

juce::AudioPluginInstance* EffectsHost::getPlugin (int index) const
{
    auto* effect = getEffect (index);
    return effect != nullptr ? effect->getInstance() : nullptr;
}

int EffectsHost::indexOfEffect (const PluginEffect* effect) const
{
    for (int i = 0; i < getNumSlots(); ++i)
    {
        const juce::ScopedLock lock (slotLock);
        if (auto* slot = slotAt (i); slot != nullptr && &slot->getEffect() == effect)
            return i;
    }
    return -1;
}

bool EffectsHost::insertPlugin (const juce::PluginDescription& description)
{
    // The first slot without a plugin is used, and a new one is added only when all are taken;
    // false means the chain is full or a slot could not be added.
    for (int i = 0; i < getNumSlots(); ++i)
    {
        if (auto slot = getSlot (i); slot != nullptr && ! slot->isLoaded())
        {
            slot->setDescription (description, false);
            return true;
        }
    }

    auto* added = addSlot();
    if (added == nullptr)
        return false;
    added->setDescription (description, false);
    return true;
}

bool EffectsHost::moveEffect (int from, int to)
{
    const int count = getNumSlots();
    if (from == to || ! juce::isPositiveAndBelow (from, count) || ! juce::isPositiveAndBelow (to, count))
        return false;

    // Indices refer to the order that the moves queued before this one will have produced, since
    // applyPendingMoves() runs them in sequence.
    pendingMoves.emplace_back (from, to);
    if (! holdDry.load())
    {
        // The clock starts with the first move of a batch only, so a stream of further moves
        // cannot push the one-second limit in timerCallback() ahead of itself.
        holdStartTime = lastLookTime = juce::Time::getMillisecondCounter();
        chunksAtLastLook = chunksPlayed.load();
        holdDry = true;
    }
    startTimer (10);
    return true;
}

bool EffectsHost::audioHasRecentlyRun()
{
    // The finished count is read before the started one: if the two match, no chunk was in
    // progress at that moment, while a chunk that begins in between counts as running.
    const auto played = chunksPlayed.load();
    const auto now = juce::Time::getMillisecondCounter();
    // An audio thread held up inside a block still runs: changing the order
    // under it would switch the order mid-block, at full wet level.
    if (chunksStarted.load() != played)
    {
        lastLookTime = now;
        return true;
    }
    if (played != chunksAtLastLook)
    {
        chunksAtLastLook = played;
        lastLookTime = now;
        return true;
    }
    // The audio counts as stopped once 100 ms have passed with no chunk begun or finished. The
    // unsigned difference stays right when the millisecond counter wraps.
    return now - lastLookTime < 100;
}

void EffectsHost::applyPendingMoves()
{
    const int count = getNumSlots();
    std::vector<int> order;
    std::vector<juce::ValueTree> trees;
    // All states are saved before any is restored, because a restore overwrites a slot whose old
    // content another slot may still need.
    for (int i = 0; i < count; ++i)
    {
        order.push_back (i);
        juce::ValueTree tree ("effect" + juce::String (i));
        if (auto* slot = slotAt (i))
            slot->saveState (tree);
        trees.push_back (tree);
    }

    for (const auto& [from, to] : pendingMoves)
    {
        if (! juce::isPositiveAndBelow (from, count) || ! juce::isPositiveAndBelow (to, count))
            continue;
        // With three slots, a move from 0 to 2 turns the order 0, 1, 2 into 1, 2, 0: slot 0 then
        // restores the state of old slot 1, slot 1 that of 2, and slot 2 that of 0.
        const int moved = order[(size_t) from];
        order.erase (order.begin() + from);
        order.insert (order.begin() + to, moved);
    }
    pendingMoves.clear();

    // The slot objects stay where they are and exchange their content through saved states. A slot
    // whose content did not move is skipped, so its effect is not reloaded.
    for (int i = 0; i < count; ++i)
        if (order[(size_t) i] != i)
            if (auto* slot = slotAt (i))
                slot->restoreState (trees[(size_t) order[(size_t) i]]);
    movesAppliedTime = juce::Time::getMillisecondCounter();
}

void EffectsHost::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();
    // Loads started by an earlier move finish before the next one reads the slots.
    bool settling = isLoading();
    for (int i = 0; i < getNumSlots() && ! settling; ++i)
        if (auto* builtIn = getEffect (i)->getBuiltIn())
            settling = builtIn->restoreInProgress.load() || builtIn->isLoading() || builtIn->hasRestorePending();
    // A restore still under way passes its slot's input through: the fade
    // back in waits for it, as it waits for the loads.
    const bool loadsPending = movesApplied && settling && now - movesAppliedTime < 3000;

    // While moves are queued the callback ends inside this block, so the wet signal cannot return
    // between two batches. Loads from an earlier batch hold the next one back for at most three
    // seconds.
    if (! pendingMoves.empty())
    {
        if (loadsPending)
            return;
        // The order changes where the chain is silent: once its fade to dry
        // is over, or at once when no audio runs. A stuck fade never blocks it.
        if (wetLevel.load() == 0.0f || ! audioHasRecentlyRun() || now - holdStartTime > 1000)
        {
            applyPendingMoves();
            movesApplied = true;
            // The wet signal returns only on the second tick that finds no load pending, which
            // gives loads queued by the restores time to begin and be seen.
            settleTicks = 0;
        }
        return;
    }

    // The moved effects load on the message thread after this callback;
    // the fade back in waits for them.
    if (movesApplied && (loadsPending || ++settleTicks < 2))
        return;

    // Clearing holdDry lets the next chunk aim the master ramp at the mix setting again.
    stopTimer();
    movesApplied = false;
    holdDry = false;
    sendChangeMessage();
}

bool EffectsHost::isLoading() const
{
    for (int i = 0; i < getNumSlots(); ++i)
        if (auto* slot = slotAt (i); slot != nullptr && slot->isLoading())
            return true;
    return false;
}

void EffectsHost::setName (const juce::String& newName)
{
    name = newName;
    for (int i = 0; i < getNumSlots(); ++i)
        if (auto* slot = slotAt (i))
            slot->hostName = newName;
}

void EffectsHost::setPlayHead (juce::AudioPlayHead* playHead)
{
    for (int i = 0; i < getNumSlots(); ++i)
        if (auto* effect = getEffect (i))
            effect->setPlayHead (playHead);
}

void EffectsHost::allocate (int blockSize)
{
    maxBlockSize = juce::jmax (1, blockSize);
    // This is where the dry buffer gets its full size; processChunk() later asks for no more than
    // that and so reuses the memory.
    dryBuffer.setSize (dryChannels, maxBlockSize, false, true, false);
    slotMidi.ensureSize (InternalPlugin::midiCapacityBytes);
    chunkMidi.ensureSize (InternalPlugin::midiCapacityBytes);
}

void EffectsHost::prepareToPlay (double sampleRate, int blockSize)
{
    // Kept for addSlot(), which prepares later slots with the same values.
    preparedSampleRate = sampleRate;
    preparedBlockSize = juce::jmax (1, blockSize);
    allocate (preparedBlockSize);

    for (int i = 0; i < getNumSlots(); ++i)
        if (auto* effect = getEffect (i))
            effect->prepare (sampleRate, preparedBlockSize);

    masterRamp.reset (juce::jmax (1, (int) std::floor (0.05 * sampleRate)));
}

//==============================================================================
void EffectsHost::updateParameters (const juce::MidiBuffer& midi, juce::MidiBuffer& scratch)
{
    if (midi.isEmpty())
        return;
    // The host's own parameters see the MIDI first, then those of each slot; the events are passed
    // on unchanged to all of them.
    for (int i = 0; i < getNumParams(); ++i)
        if (auto* parameter = getExistingParam (i))
            parameter->handleMidiBuffer (midi, scratch, {}, -1.0f);

    for (int s = 0; s < getNumSlots(); ++s)
        if (auto* slot = slotAt (s))
            for (int i = 0; i < slot->getNumParams(); ++i)
                if (auto* parameter = slot->getExistingParam (i))
                    parameter->handleMidiBuffer (midi, scratch, {}, -1.0f);
}

void EffectsHost::processEffects (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    if (n <= 0)
        return;

    // A switched-off chain whose fade has finished costs nothing.
    if (fxEnable.getPlainValue() == 0.0f && masterRamp.getCurrentValue() == 0.0f && ! masterRamp.isSmoothing())
        return;

    if (n <= maxBlockSize)
    {
        processChunk (buffer, midi);
        return;
    }

    // Longer than prepared: run in prepared-size pieces, so nothing grows here.
    for (int start = 0; start < n; start += maxBlockSize)
    {
        // With a prepared size of 512, a block of 1200 runs as 512, 512 and 176 samples. Each
        // piece's events are shifted to its own start, so one at 600 lands at 88 in the second
        // piece.
        const int length = juce::jmin (maxBlockSize, n - start);
        // The view points into the caller's samples, so the pieces are processed in place.
        chunkView.setDataToReferTo (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        chunkMidi.clear();
        chunkMidi.addEvents (midi, start, length, -start);
        processChunk (chunkView, chunkMidi);
    }
}

void EffectsHost::processChunk (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi)
{
    // Counted before any work and matched by chunksPlayed once the slots are done; a path that
    // returned in between would make audioHasRecentlyRun() report a running block for good.
    chunksStarted.fetch_add (1);
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (buffer.getNumChannels(), dryChannels);
    // Read before the slots run, because writing to the buffer drops its cleared flag.
    const bool cleared = buffer.hasBeenCleared();

    // A NaN or infinity from the host would reach the output through every
    // dry path (slot mixes, fades, the master mix): it goes as silence here.
    NonFiniteSamples::replace (buffer);

    // The master mix's ramp over this chunk is known before the slots run
    // (they never move it): a chain fully wet at both ends mixes in no dry
    // signal, and its copy is not taken.
    const bool on = fxEnable.getPlainValue() != 0.0f;
    const float start = masterRamp.getCurrentValue();
    masterRamp.setTargetValue (on && ! holdDry.load() ? fxMix.getPlainValueNormalised() : 0.0f);
    masterRamp.skip (n);
    const float end = masterRamp.getCurrentValue();
    const bool fullyWet = start == 1.0f && end == 1.0f;

    if (! fullyWet)
    {
        // Shrinks or grows within the memory from allocate(), as the last argument forbids
        // needless reallocation and n is never above maxBlockSize.
        dryBuffer.setSize (dryChannels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
        {
            if (cleared)
                dryBuffer.clear (c, 0, n);
            else
                dryBuffer.copyFrom (c, 0, buffer, c, 0, n);
        }
    }

    // Every slot starts from the block's own MIDI: what one effect makes
    // reaches neither the next nor the caller.
    for (int i = 0; i < getNumSlots(); ++i)
    {
        auto* slot = slotAt (i);
        if (slot == nullptr || ! slot->getEffect().holdsAnEffect())
            continue;
        slotMidi.clear();
        // A length of -1 takes every event.
        slotMidi.addEvents (midi, 0, -1, 0);
        slot->getEffect().process (buffer, slotMidi);
    }

    // Stored after the last slot has run, so a zero tells the timer that the effects have finished
    // the block that completed the fade.
    wetLevel.store (end);
    chunksPlayed.fetch_add (1);

    if (fullyWet)
        return;

    const bool wetCleared = buffer.hasBeenCleared();
    // Silence mixed with silence: the block stays flagged silent for the
    // stages after the chain.
    if (cleared && wetCleared)
        return;
    // The two ramps add up to one throughout. In a 2205-step fade from wet to dry, a first chunk
    // of 441 samples takes the wet part from 1 to 0.8 and the dry part from 0 to 0.2.
    for (int c = 0; c < channels; ++c)
    {
        if (! wetCleared)
            buffer.applyGainRamp (c, 0, n, start, end);
        buffer.addFromWithRamp (c, 0, dryBuffer.getReadPointer (c), n, 1.0f - start, 1.0f - end);
    }
}

//==============================================================================
void EffectsHost::saveChain (juce::ValueTree ownerState)
{
    // An earlier chain is replaced, since loadChain() looks up a child by name and would find the
    // old one first. The tree is passed by value but shares its data, so the caller's state
    // changes.
    if (auto existing = ownerState.getChildWithName ("effectsChain"); existing.isValid())
        ownerState.removeChild (existing, nullptr);

    juce::ValueTree chain ("effectsChain");
    const int count = getNumSlots();
    chain.setProperty ("numOfEffects", count, nullptr);
    for (int i = 0; i < count; ++i)
    {
        juce::ValueTree slotTree ("effect" + juce::String (i));
        if (auto* slot = slotAt (i))
            slot->saveState (slotTree);
        chain.appendChild (slotTree, nullptr);
    }
    ownerState.appendChild (chain, nullptr);
}

void EffectsHost::loadChain (const juce::ValueTree& ownerState)
{
    const auto chain = ownerState.getChildWithName ("effectsChain");
    // A state without a chain yields an invalid tree here, and the property's default then asks
    // for one slot.
    const int wanted = OutsideInt::held (chain.getProperty ("numOfEffects", 1), 1, 1, maxSlots);

    while (getNumSlots() < wanted)
    {
        if (shouldExit() || addSlot() == nullptr)
            return;
    }

    // Slots beyond the saved count are emptied but stay in the chain.
    for (int i = wanted; i < getNumSlots(); ++i)
        if (auto* slot = slotAt (i))
            slot->clear();

    for (int i = getNumSlots(); --i >= 0;)
    {
        if (shouldExit())
            return;
        // A slot missing from the state is restored from an invalid tree. If the loading thread is
        // told to exit, the lower slots keep what they had.
        if (auto* slot = slotAt (i))
            slot->restoreState (chain.getChildWithName ("effect" + juce::String (i)));
    }
}

// InternalPlugin: modulator lists, their state and the audio-following modulators.

#include "framework/InternalPlugin.h"

#include "framework/ADSRMod.h"
#include "framework/AudioMod.h"
#include "framework/CurveMod.h"
#include "framework/EnvFollMod.h"
#include "framework/InternalPluginDetail.h"
#include "framework/MetaMod.h"
#include "framework/SeqMod.h"
#include "framework/WaveGenMod.h"
#include "services/MySharedData.h"
#include "services/OutsideInt.h"

#include <vector>

using InternalPluginDetail::linkAtFullDepth;

//==============================================================================
// Modulator lists

namespace
{
// Each value is 1 shifted by the list's position in the arrays of refreshModulatorCopies: main
// list 0 gives 1, macros 1 give 2, MIDI 2 gives 4. Reordering either side alone would refresh the
// wrong copies.
constexpr int mainListBit = 1, metaListBit = 2, midiListBit = 4;
}

// Gives null for a kind without a case here, metaKind and midiKind among them. addModulator then
// gives up, while setModulatorType puts a plain AutoMod in the slot.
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
            // The sources are set before the modulator is returned, so it never stands in a list
            // without them.
            auto* audio = new AudioMod();
            audio->setSources (getAudioSources());
            return audio;
        }
        default:                            return nullptr;
    }
}

// Takes a reference so that an object dropped from a list outlives the audio thread's copies of
// that list. Call it before listsChanged, which decides from the size of the retired list what may
// go. Null is ignored.
void InternalPlugin::retire (juce::ReferenceCountedObject* object)
{
    if (object != nullptr)
        retired.add (object);
}

// Ends an edit of a list, once the list is complete and its locks are released. Example: a change
// retires 2 objects, so 2 is remembered; the next one retires 1 more. If all bits were cleared in
// between, the first 2 are released and 1 stays. If a bit is still set, nothing is released and
// all 3 wait.
void InternalPlugin::listsChanged (int bit)
{
    // What was retired by earlier changes can go once the audio thread has
    // taken copies since; what this change retired may still be in its
    // copies, so it waits for the next change.
    if (modulatorListsChanged.load() == 0)
        retired.removeRange (0, retiredBeforeThisChange);
    retiredBeforeThisChange = retired.size();
    // Adds the bit to those already pending, so a change of another list that the audio thread has
    // not picked up yet is kept.
    modulatorListsChanged.fetch_or (bit);
    modulationBroadcaster.sendChangeMessage();
}

// Adds a modulator together with its state, in front of a MIDI modulator at the end of the list.
// Returns null, with nothing changed, for a kind makeModulator cannot build.
AutoMod::Ptr InternalPlugin::addModulator (int kind)
{
    auto modulator = makeModulator (kind);
    if (modulator == nullptr)
        return nullptr;

    {
        const AutoMod::ModulatorList::ScopedLockType listLock (modulators.getLock());
        const AutoMod::ModStateList::ScopedLockType stateLock (modStates.getLock());

        // With an LFO and a MIDI modulator in the list the size is 2 and the last entry is MIDI,
        // so the new one goes in at index 1 and the MIDI one moves to 2. On an empty list the
        // pointer is null and the index stays 0.
        int index = modulators.size();
        if (auto* last = modulators.getObjectPointer (index - 1);
            last != nullptr && last->getModType() == AutoMod::midiKind && kind != AutoMod::midiKind)
            --index;
        modulators.insert (index, modulator);

        // The state goes in at the same index as its modulator: runModulators pairs the two lists
        // by position alone.
        AutoMod::ModState::Ptr state (new AutoMod::ModState());
        modulator->addModState (state.get());
        modStates.insert (index, state);
    }
    listsChanged (mainListBit);
    return modulator;
}

// Finds a modulator of this kind for the parameter, preferring one already assigned to it.
// Otherwise the slots are tried in order: an empty one is retyped, one of the right kind is taken
// if it is free or already drives the parameter. Only when none fits is a new one added. A null
// parameter asks for an unassigned modulator of the kind.
AutoMod::Ptr InternalPlugin::getModulatorFor (int kind, MidiParam* parameter)
{
    // A linked parameter is replaced by its master first, so that the comparisons and the new link
    // below all use the master.
    if (parameter != nullptr && parameter->getLinkedMaster() != nullptr)
        parameter = parameter->getLinkedMaster();

    // Copies the pointer after the switch to the master. Without a parameter it does nothing, so a
    // modulator added for a null parameter stays unassigned.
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

        // A slot that is empty and not fixed is used up before a later modulator of the right kind
        // is looked at.
        if (modulator->getModType() == AutoMod::emptyKind && ! modulator->isFixed)
        {
            setModulatorType (i, kind);
            // setModulatorType puts another object into the slot, so the pointer read before is
            // out of date. If the slot does not hold the wanted kind afterwards, the search goes
            // on with the next one.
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
        // A modulator assigned to another parameter is left to it, even if its links are all at
        // zero depth.
        if (auto* assigned = modulator->assignedParameter.get(); assigned != nullptr && assigned != parameter)
            continue;
        if (parameter == nullptr)
            return modulator;

        // Links at zero depth do not count: a modulator that has only such links is treated as
        // free.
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
            // A built-in modulator without active links is not taken over for the parameter; it is
            // only returned below if it already drives it.
            if (modulator->isFixed)
                continue;
            assignAtFullDepth (*modulator);
            return modulator;
        }
        if (linksThis)
        {
            // The link exists with a depth of its own, so only the assignment is set and the depth
            // is left as it is.
            modulator->assignedParameter = parameter;
            return modulator;
        }
    }

    auto added = addModulator (kind);
    if (added != nullptr)
        assignAtFullDepth (*added);
    return added;
}

// Takes the modulation off every value object the modulator links to. The whole sum goes,
// including what other modulators added to the same object. An empty modulator is skipped, so call
// this while the kind and the links are still in place.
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
                target->setModulationSum (0.0f); // counted as a write there
                if (modulator->getModType() == AutoMod::audioKind)
                    object->clearModulation();
            }
}

// Changes the kind by putting a new object into the slot; pointers to the old one no longer point
// into the list. An index past the end appends instead. The slot may also move, because MIDI
// modulators are sent to the end, so callers must look the modulator up again.
void InternalPlugin::setModulatorType (int index, int kind)
{
    {
        const AutoMod::ModulatorList::ScopedLockType listLock (modulators.getLock());
        const AutoMod::ModStateList::ScopedLockType stateLock (modStates.getLock());

        AutoMod::Ptr old = modulators[index];
        // Leaves without listsChanged, since nothing was touched: a fixed modulator keeps its
        // kind, and one already of this kind keeps its settings and links.
        if (old != nullptr && (old->isFixed || old->getModType() == kind))
            return;

        if (old != nullptr)
        {
            // The replacement starts without these links, so each target's count drops by one per
            // link. The count stops at 0.
            for (const auto& link : old->getLinks())
                if (auto* target = link.target.get())
                    if (auto* object = target->getValueObject())
                        object->linkCount = juce::jmax (0, object->linkCount - 1);
            // Needs the old modulator's links and kind, so it runs before the slot is replaced.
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

        // The state object stays at its index and passes from the old modulator to the new one,
        // which keeps both lists in step without an insertion.
        if (juce::isPositiveAndBelow (index, modStates.size()))
        {
            auto* state = modStates.getObjectPointerUnchecked (index);
            if (old != nullptr)
                old->removeModState (state);
            replacement->addModState (state);
        }

        // The local pointer ends with this block, so the retired list must hold the old modulator
        // for as long as the audio thread may still have it in its copies.
        retire (old.get());
        if (juce::isPositiveAndBelow (index, modulators.size()))
            modulators.set (index, replacement);
        else
            modulators.add (replacement);

        // MIDI modulators stay at the end of the list.
        if (kind != AutoMod::midiKind)
        {
            // Moving to -1 means to the end: with MIDI at 0 and an LFO at 1, the LFO ends up at 0.
            // The states make the same move, or each would serve the wrong modulator.
            for (int i = 0; i < modulators.size() - 1; ++i)
                if (auto* entry = modulators.getObjectPointer (i); entry != nullptr && entry->getModType() == AutoMod::midiKind)
                {
                    modulators.move (i, -1);
                    modStates.move (i, -1);
                }
        }
        else if (index < modulators.size() - 1)
        {
            // The slot itself became MIDI, so it goes last with its state, and the caller's index
            // now names the modulator that followed it.
            modulators.move (index, -1);
            modStates.move (index, -1);
        }
    }
    listsChanged (mainListBit);
}

// Trims from the end or fills up with empty modulators, then matches the states to the result. A
// negative count is taken as 0. The list can end up longer than asked for: with a fixed modulator
// at index 3, a count of 2 becomes 4.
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
            // This pointer keeps the modulator alive while its targets are reset and it leaves the
            // list.
            AutoMod::Ptr last = modulators.getLast();
            resetLinkedParameters (last.get());
            retire (last.get());
            modulators.removeLast();
        }
        while (modulators.size() < count)
            modulators.add (new AutoMod());
    }
    {
        // States past the new count are retired before syncModStates gets the two lists, so
        // pointers in the audio thread's copies stay valid whatever it drops.
        const AutoMod::ModStateList::ScopedLockType stateLock (modStates.getLock());
        for (int i = count; i < modStates.size(); ++i)
            retire (modStates[i].get());
    }
    syncModStates (modStates, modulators);
    listsChanged (mainListBit);
}

// Removes the modulator and its state from the same index, or empties the slot if it is the last
// one left. An index out of range reads as null and changes nothing.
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
        // Must come before the kind is set to empty and the links are removed below: an empty
        // modulator is skipped there, and without links no target would be found.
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
                // The state leaves both the modulator and the list, and is retired like the
                // modulator, because the audio thread copies the states too.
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

// Gives -1 for null as well as for a modulator that is not in the main list; macros and MIDI
// modulators are not searched.
int InternalPlugin::getModulatorIndex (const AutoMod* modulator) const
{
    if (modulator == nullptr)
        return -1;
    const AutoMod::ModulatorList::ScopedLockType listLock (modulators.getLock());
    return modulators.indexOf (modulator);
}

// Appends a macro, brings its states in line and reports the change. The flag is set before the
// macro joins the list, so no reader of the list finds it without.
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

// Copies the changed lists for the audio thread without ever waiting. If a lock is taken, the list
// is skipped: its old copy stays in use and its bit stays set, so the next call tries again. The
// retired list keeps the old copy's entries alive until then.
void InternalPlugin::refreshModulatorCopies()
{
    // Nearly every block: no list changed.
    const int changed = modulatorListsChanged.load();
    if (changed == 0)
        return;

    AutoMod::ModulatorList* lists[] = { &modulators, &metaModulators, &midiModulators };
    AutoMod::ModStateList* states[] = { &modStates, &metaModStates, &midiModStates };

    for (int i = 0; i < 3; ++i)
    {
        // A value of 5, for instance, has bits 1 and 4 set: the main and MIDI lists are copied and
        // the macros are left alone.
        const int bit = 1 << i;
        if ((changed & bit) == 0)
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
        if (i == 0)
        {
            // Counted here once per change, so that resetAudioModulators can leave at once when
            // the main list has no audio modulator.
            frameAudioModulators = 0;
            for (auto* modulator : audioModulators[0])
                frameAudioModulators += asAudioMod (modulator) != nullptr ? 1 : 0;
        }
        audioModStates[(size_t) i].clearQuick();
        for (auto* modState : *states[i])
            audioModStates[(size_t) i].add (modState);
        // Cleared while both locks are still held. An edit that has to wait for them sets its bit
        // after releasing them, so it is not lost.
        modulatorListsChanged.fetch_and (~bit);
        settleWalkDue = true; // a dropped modulator's targets settle back

    }
}

// Reads the audio thread's copies. A single empty modulator in the main list counts as none,
// because removeModulator leaves such a slot behind instead of an empty list.
bool InternalPlugin::hasModulation() const
{
    const auto& main = audioModulators[0];
    const auto* first = main.getObjectPointer (0);
    return main.size() > 1 || (first != nullptr && first->getModType() != AutoMod::emptyKind)
        || ! audioModulators[1].isEmpty() || ! audioModulators[2].isEmpty();
}

// Runs the macros and then the main list, each modulator on the state at its own index, and only
// then applies the lists to their targets. MIDI modulators are not processed here, only applied.
void InternalPlugin::runModulators (juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();

    // For an instrument the level is a gate: 1 while at least one note is active, otherwise 0. For
    // an effect it is the RMS of the first channel, and stays 0 without channels or for a cleared
    // buffer.
    float inputLevel = 0.0f;
    if (describesInstrument)
        inputLevel = activeNoteCount.load() >= 1 ? 1.0f : 0.0f;
    else if (buffer.getNumChannels() > 0 && ! buffer.hasBeenCleared())
        inputLevel = buffer.getRMSLevel (0, 0, n);

    // A silent frame without MIDI: what the processor's states give is heard
    // through their newest values only (the settings, the views).
    const bool newestOnly = frameIsSilent;
    const int period = mergedFramePeriod;
    // Stops at the shorter of the two copies, so a modulator without a state is not run. A null
    // level leaves the state's input level as it was.
    auto runList = [n, newestOnly, period] (AutoMod::AudioModulatorList& list, AutoMod::AudioModStateList& states, const float* level)
    {
        // The frame's own copies: read without their locks.
        for (int i = 0; i < list.size() && i < states.size(); ++i)
        {
            auto* state = states.begin()[i];
            state->blockLength = n;
            state->newestOnly = newestOnly;
            state->phaseRoundingPeriod = period;
            if (level != nullptr)
                state->inputLevel = *level;
            list.begin()[i]->process (*state);
        }
    };

    // Macros get no input level; only the states of the main list are given one.
    runList (audioModulators[1], audioModStates[1], nullptr);
    runList (audioModulators[0], audioModStates[0], &inputLevel);

    applyModulators (audioModulators[0], audioModStates[0], n);
    applyModulators (audioModulators[1], audioModStates[1], n);
    if (! audioModulators[2].isEmpty())
        applyModulators (audioModulators[2], audioModStates[2], n);
}

// Hands each target the modulation gathered for this block, then settles parameters that no link
// reaches any more. Call it after runModulators, whose sums it uses up. The block number skips 0
// when it wraps round, so a stamp of 0 never matches a block.
void InternalPlugin::settleModulation()
{
    // Each value object once per block, whatever number of links reach it.
    // Disabled modulators and zero depths are visited too: their targets
    // return to their own values instead of keeping the last modulated one.
    if (++settleBlock == 0)
        settleBlock = 1;
    // Read before the links are: an edit from here on is seen next block.
    const auto edits = AutoMod::getLinkEditCount();

    // Returns true only if it settled the object now. Parameters that share a value object are
    // settled through whichever comes first.
    auto settle = [this] (MidiParam& parameter)
    {
        auto* object = parameter.getValueObject();
        if (object == nullptr || object->settleStamp == settleBlock)
            return false;
        object->settleStamp = settleBlock;
        // Takes the sum and leaves 0 for the next block. If 0.5 is pending, the first visit passes
        // on 0.5; without the stamp, a second link to the same object would then settle it at 0.
        const float sum = object->pendingModulation.exchange (0.0f);
        parameter.settleModulation (sum);
        return true;
    };

    for (auto& list : audioModulators)
        for (auto* modulator : list)
        {
            // Targets of audio modulators get their values from computeAudioRateValues in
            // feedAudioModulators, so they are not settled through these links.
            const int kind = modulator->getModType();
            if (kind == AutoMod::emptyKind || kind == AutoMod::audioKind)
                continue;
            modulator->forEachLink ([&] (const ModulationLink& link)
            {
                if (auto* parameter = link.target.get())
                    settle (*parameter);
            });
        }

    // Parameters whose modulator or link was removed since the last block:
    // only a change of links, kinds or lists leaves such a one behind, so
    // the walk runs after one, and once more after a walk that settled any.
    if (! settleWalkDue && edits == settleWalkEdits)
        return;
    // Stores the count read at the start, not a fresh one: an edit made since then still differs
    // from it and brings on a walk in the next block.
    settleWalkEdits = edits;
    settleWalkDue = false;
    // An object settled through its links above already carries the stamp and does not count here.
    // settle stands to the left of the or so that it is called for each leftover; the other way
    // round, the first one found would keep the rest from being settled.
    for (int i = 0, count = getNumParams(); i < count; ++i)
        if (auto* parameter = getExistingParam (i))
            if (auto* object = parameter->getValueObject(); object != nullptr && object->settledModulation != 0.0f)
                settleWalkDue = settle (*parameter) || settleWalkDue;
}

// Adds the stored links to those the modulator already has. A link without a parameter index reads
// as -1 and is dropped, as is an index outside the current parameters.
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

// Writes the count and one child per modulator, named by prefix and index, such as mod0 and mod1.
// readModulatorState finds the entries by these names, so both must use the same keys.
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
        // The entry is a handle to the node already in the session, so what is filled in now lands
        // there.
        modulator->saveState (entry);

        const auto links = modulator->getLinks();
        if (! links.empty())
        {
            juce::ValueTree linksTree ("modLinks");
            for (const auto& link : links)
            {
                // A link is stored as the index of the first parameter that shares its target's
                // value object. If none does, the node stays without properties and readLinks
                // passes over it.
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

// Collects the value objects of parameters whose saveMode is 0. Parameters can share an object, so
// each is listed once.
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
        // A missing child gives an invalid tree without a modType, so that modulator is passed
        // over. The kinds must match because readModulatorState loads the entry into a modulator
        // of the stored kind.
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

// Restores the main list first, since the older depths are matched to its slots by position, then
// the macros and MIDI modulators. Within an entry the kind comes first: changing it replaces the
// object, which would lose settings and links loaded earlier.
void InternalPlugin::readModulatorState (const juce::ValueTree& tree)
{
    // On a thread that is asked to stop, loading ends between two main entries and the rest of the
    // state is not read. Without a current JUCE thread it runs to the end.
    auto* worker = juce::Thread::getCurrentThread();
    auto shouldExit = [worker] { return worker != nullptr && worker->threadShouldExit(); };

    // A damaged or hostile state must not ask for millions of modulators.
    const int count = OutsideInt::held (tree.getProperty ("numOfMods", 4), 4, 0, maxModulators);
    // Built-in modulators can keep the list longer than this count. The loop below goes only up to
    // the stored count, so those beyond it keep their settings.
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
            // The entry describes another kind of modulator than the built-in one in this slot,
            // which therefore keeps its own settings.
            if (current->isFixed && current->getModType() != kind)
                continue;
            setModulatorType (i, kind);
            // Looked up again, because setModulatorType may have put a new object here.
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
        // The first match decides: an entry with both Phase and Steps becomes an LFO. If nothing
        // matches, the slot is left as it is.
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

        // Depths come as an array or as text separated by spaces, and their position is the
        // modulator's index: "0 0.5" links this parameter to modulator 1 at depth 0.5. Depths
        // beyond the last modulator are ignored.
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
            // Zero stands for no link in this format, which has an entry for each position.
            if (depths[j] == 0.0f)
                continue;
            AutoMod::Ptr modulator = modulators[j];
            bool linked = false;
            // A link already read from the modulator's own entry keeps its depth; the older value
            // does not replace it or add a second link.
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
        // The macro list is brought to the stored size before any entry is read. Without the count
        // property the whole block is skipped and the present macros stay.
        const int metaCount = OutsideInt::held (tree["numOfMetaMods"], 0, 0, maxModulators);
        while (metaModulators.size() < metaCount)
            addMetaMod();
        {
            const AutoMod::ModulatorList::ScopedLockType lock (metaModulators.getLock());
            while (metaModulators.size() > metaCount)
            {
                // Retired before it leaves the list, since the audio thread's copy may still point
                // to it.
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

    // MIDI modulators are neither made nor removed here; entries beyond the existing ones are
    // ignored.
    for (int i = 0; i < juce::jmin (OutsideInt::held (tree.getProperty ("numOfMidiMods", 0), 0), midiModulators.size()); ++i)
    {
        const auto entry = tree.getChildWithName ("midiMod" + juce::String (i));
        AutoMod::Ptr midi = midiModulators[i];
        // An entry without a modType falls back to this modulator's own kind and is accepted; one
        // with a different kind is skipped.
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
// Calls fn for the value object behind each link, leaving out links without a target and objects
// not enabled for audio rate. An object reached by two links is visited twice.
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

// Runs the audio modulators of the main list in separate passes: prepare all targets, process the
// enabled modulators, then compute the targets' values.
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
            // The colour is set ahead of the return below, so targets show it even in a plugin
            // that does no audio-rate processing.
            forEachAudioRateTarget (*modulator, [modulator] (ParameterValueObject& object) { object.setAudioRateColour (modulator->colour); });
        }

    if (! anyAudio || ! (isMainPlugin || isChainSlotEffect))
        return;

    // All targets are prepared before any modulator is processed. In a single loop, a later
    // modulator sharing a target would reset inputWritten after an earlier one had written its
    // input.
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

    // The tempo falls back to 120 if the host gives no position, or a position without a tempo.
    const auto position = sharedData->playHead.getPosition();
    const double bpm = position.hasValue() ? position->getBpm().orFallback (120.0) : 120.0;

    for (int i = 0; i < list.size(); ++i)
        if (auto* audio = asAudioMod (list.getObjectPointerUnchecked (i)); audio != nullptr && audio->enabled.load())
        {
            if (auto* state = states.getObjectPointer (i))
                state->blockLength = n;
            audio->processAudioBlock (buffer, getSampleRate(), bpm);
            // Set again so that among modulators sharing a target the last enabled one gives the
            // colour; the first pass may have left that of a disabled one.
            forEachAudioRateTarget (*audio, [audio] (ParameterValueObject& object) { object.setAudioRateColour (audio->colour); });
        }

    // Runs once every modulator has written its input, because a target may be fed by several.
    // Targets of disabled modulators are computed too.
    for (auto* modulator : list)
        if (modulator->getModType() == AutoMod::audioKind)
            forEachAudioRateTarget (*modulator, [n] (ParameterValueObject& object) { object.computeAudioRateValues (n); });
}

// Returns audio modulators that were not updated to rest: their meters and their targets' ranges
// go to 0, and the targets' inputs are prepared afresh. Those marked as updated keep their values.
void InternalPlugin::resetAudioModulators (int numSamples)
{
    if (frameAudioModulators == 0)
        return;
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

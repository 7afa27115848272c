// InternalPlugin: writing and reading its state, restoring it, the session-load job.

#include "framework/InternalPlugin.h"

#include "framework/EffectsHost.h"
#include "framework/InternalPluginDetail.h"
#include "services/SafeValueTreeReader.h"
#include "services/TreeBytesWriter.h"

using InternalPluginDetail::sanitise;
using InternalPluginDetail::treeFromHex;

//==============================================================================
// Session tree, host state and the worker's jobs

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
    const ScopedStateWrite writing (*this);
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
    const ScopedStateWrite writing (*this);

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

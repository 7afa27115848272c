/*
 * Turns a change of the wanted description into a loaded effect. setDescription, restoreState and
 * clear only record what the slot should hold and post a message through descriptionHolder; on the
 * message thread that message reaches changeListenerCallback, which runs loadDescription. The load
 * compares the wanted description with the effect in place, replaces it if they differ, restores
 * the saved tree and ends by telling the listeners. Messages still pending merge into one, so
 * several quick changes can end in a single load of the last description.
 */
#include "framework/PluginReferencer.h"

#include "framework/EffectsHost.h"
#include "framework/BuiltInEffectCreator.h"
#include "framework/InternalPlugin.h"
#include "framework/MidiParam.h"
#include "framework/PluginWindowHooks.h"
#include "framework/ScopedCurrentPlugin.h"
#include "services/KnownPlugins.h"
#include "services/MySharedData.h"

namespace
{
// One value shared by all slots; the local static is initialised safely even when two threads ask
// first at once.
std::atomic<int>& sortMethod()
{
    static std::atomic<int> method { (int) juce::KnownPluginList::sortByManufacturer };
    return method;
}
} // namespace

PluginReferencer::PluginReferencer (EffectsHost* hostToUse, int slotNumberToUse)
    : effect (new PluginEffect (hostToUse)),
      sharedData (getSharedData()),
      host (hostToUse),
      slotNumber (slotNumberToUse)
{
    // The host may be null; hostName then keeps its default from the class.
    if (host != nullptr)
        hostName = host->label;

    for (int i = 0; i < numSlotParameters; ++i)
    {
        // Slot 2 gets the parameter ids "FX2.0" to "FX2.9".
        auto parameter = std::make_unique<MidiParam> ("FX" + juce::String (slotNumber) + "." + juce::String (i),
                                                      juce::NormalisableRange<float> (0.0f, 1.0f));
        parameter->setName ({}, false);
        parameter->setEnabled (false);
        // The list takes a raw pointer while slotParameters keeps ownership. Moving the unique_ptr
        // afterwards does not move the parameter, so the pointer stays valid.
        addParam (parameter.get());
        slotParameters.push_back (std::move (parameter));
    }

    // Both broadcasters arrive in changeListenerCallback, which tells them apart by their address.
    descriptionHolder.addChangeListener (this);
    effect->addChangeListener (this);
}

PluginReferencer::~PluginReferencer()
{
    // Weak references read null from here on, before any member is torn down.
    masterReference.clear();
    descriptionHolder.removeChangeListener (this);
    // The effect is reference counted and can outlive this slot, so it must not keep the slot as a
    // listener.
    effect->removeChangeListener (this);
    effect = nullptr;
}

//==============================================================================
void PluginReferencer::setDescription (const juce::PluginDescription& newDescription, bool reset)
{
    // A nameless description cannot empty a slot this way; clear() writes the empty one directly.
    if (newDescription.name.isEmpty())
        return;

    if (reset)
    {
        // Dropped before the load is posted, or the new effect would be given the previous one's
        // state. restoreState passes false because it has just stored the tree to load.
        effect->setNodeTree ({});
        effect->enabled.setPlainValue (1.0f);
    }

    {
        const juce::ScopedLock lock (descriptionLock);
        description = newDescription;
    }

    // A built-in entry without an id resets the known-plug-in list; the load posted below then
    // sees id 0 and unloads the slot.
    if (newDescription.uniqueId == 0 && newDescription.category == KnownPlugins::builtInCategory)
        sharedData->resetKnownPluginList();

    descriptionHolder.sendChangeMessage();
}

juce::PluginDescription PluginReferencer::getDescription() const
{
    // Returns a copy, so a caller can go on using it while another thread stores a new
    // description.
    const juce::ScopedLock lock (descriptionLock);
    return description;
}

void PluginReferencer::revertDescription()
{
    // A failed or refused load leaves the slot naming what it really holds.
    const auto held = effect->isLoaded() ? effect->getLoadedDescription() : juce::PluginDescription();
    const juce::ScopedLock lock (descriptionLock);
    description = held;
}

void PluginReferencer::loadDescription()
{
    const ScopedCurrentPlugin current (host != nullptr ? host->getOwner() : nullptr);
    // The whole load works on this copy. A description stored meanwhile posts its own message and
    // is loaded after this one.
    const auto wanted = getDescription();

    // A restore marked the loaded built-in as pending; whatever happens now
    // settles it (its own state load marks it again while it runs).
    if (auto* loadedBuiltIn = effect->getBuiltIn())
        loadedBuiltIn->restoreInProgress = false;

    // Id 0 stands for an empty slot, which is what clear() leaves behind.
    if (wanted.uniqueId == 0)
    {
        unload();
        finishLoad();
        return;
    }

    // An effect with the wanted id is kept: restoring a chain that names the same plug-in skips
    // creation and only redoes mirrors and state below.
    if (! effect->isLoaded() || wanted.uniqueId != effect->getLoadedDescription().uniqueId)
    {
        if (wanted.category == KnownPlugins::builtInCategory)
        {
            auto made = createBuiltInEffect (wanted.uniqueId);
            if (made == nullptr)
            {
                revertDescription();
                return;
            }
            // Both flags must be set before setPlugin, which takes ownership and leaves `made`
            // empty.
            made->isChainSlotEffect = true;
            made->loadsDefaultPreset = false;
            effect->setPlugin (std::move (made));
        }
        else if (wanted.createIdentifierString() != effect->getIdentifier())
        {
            if (! effect->loadPlugin (wanted))
            {
                revertDescription();
                finishLoad();
                return;
            }
            effect->enabled.setValueNormalised (1.0f, true);
        }
    }

    if (! effect->isLoaded())
    {
        finishLoad();
        return;
    }

    effect->buildParameterMirrors();
    const auto saved = effect->getNodeTree();
    if (auto* builtIn = effect->getBuiltIn())
    {
        // Validity alone is not enough for a built-in: a slot tree starts out valid but without
        // properties, and such a tree leads to the default preset. The slot loads that preset
        // itself because loadsDefaultPreset was turned off above.
        if (saved.isValid() && saved.getNumProperties() > 0)
            effect->restoreEffectState (saved);
        else
            builtIn->loadPreset (builtIn->defaultPresetName, false);
    }
    else if (saved.isValid())
    {
        effect->restoreEffectState (saved);
    }
    // Comes back later to changeListenerCallback, which then enables or disables the slot
    // parameters by the effect's switch.
    effect->sendChangeMessage();
    finishLoad();
}

// The common end of a load, also for a slot left empty. onLoaded runs at once, inside the load,
// while the change message reaches listeners afterwards.
void PluginReferencer::finishLoad()
{
    mirrorParams (effect.get());
    if (onLoaded)
        onLoaded();
    sendChangeMessage();
}

void PluginReferencer::unload()
{
    // An empty slot returns here, so its parameters are not reset and announced again.
    if (! effect->isLoaded())
        return;

    effect->unloadPlugin();
    for (int i = 0; i < getNumParams(); ++i)
    {
        auto* parameter = getExistingParam (i);
        // The parameters outlive the effect, so they go back to neutral names ("p.0", "p.1" and
        // on), the range 0 to 1 and no units.
        parameter->setName ("p." + juce::String (i), false);
        parameter->setCurrentAndMaxRange (0.0f, 1.0f);
        parameter->setRange (0.0f, 1.0f);
        parameter->setUnits ({});
        parameter->setEnabled (false);
        parameter->sendChangeMessage();
    }
    sendChangeMessage();
}

void PluginReferencer::openPluginWindow()
{
    if (auto* instance = effect->getInstance())
        PluginWindowHooks::open (*instance);
}

void PluginReferencer::clear()
{
    if (effect->isLoaded())
    {
        effect->enabled.setPlainValue (0.0f);
        {
            const juce::ScopedLock lock (descriptionLock);
            // With the id back at 0, the load posted at the end takes the unload path.
            description = {};
        }
        effect->setNodeTree ({});
    }
    // Disabled at once, since the effect itself stays until the posted load runs.
    setSlotParametersEnabled (false);
    sendChangeMessage();
    // The load that follows unloads the effect.
    descriptionHolder.sendChangeMessage();
}

void PluginReferencer::setSlotParametersEnabled (bool on)
{
    for (int i = 0; i < getNumParams(); ++i)
        getExistingParam (i)->setEnabled (on);
}

//==============================================================================
void PluginReferencer::restoreState (const juce::ValueTree& slotTree)
{
    // A ValueTree is a handle to shared data; the deep copy keeps later edits of the caller's tree
    // out of the slot. It is stored before setDescription posts the load that reads it.
    effect->setNodeTree (slotTree.createCopy());

    const auto name = slotTree["pluginName"].toString();
    if (name.isNotEmpty())
    {
        // Only identifiers the known-plug-in list holds: a saved chain names
        // a plug-in, it never points at a file to load.
        if (const auto type = sharedData->knownPluginList.getTypeForIdentifierString (name))
        {
            // Marked before the load is posted, because that load clears the mark; set afterwards,
            // it could stay on with no load left to clear it.
            if (auto* loadedBuiltIn = effect->getBuiltIn())
                loadedBuiltIn->restoreInProgress = true;
            setDescription (*type, false);
        }
    }
    else
    {
        clear();
    }

    // A slot that was empty is usually still empty here, as its load is only posted; loading an
    // external plug-in switches it on again.
    if (! effect->isLoaded())
        effect->enabled.setValueNormalised (0.0f, true);
}

void PluginReferencer::saveState (juce::ValueTree slotTree)
{
    if (effect->isLoaded())
        effect->saveState (slotTree);
}

void PluginReferencer::choosePlugin (int menuResult, bool effects, bool instruments)
{
    // The menu result is decoded against this array, so it must hold the same entries as the list
    // the menu was built from.
    juce::Array<juce::PluginDescription> candidates;
    if (effects && instruments)
        candidates = sharedData->knownPluginList.getTypes();
    else if (instruments)
        candidates = sharedData->getInstrumentPluginList();
    else if (effects)
        candidates = sharedData->getEffectPluginList();
    else
        return;

    const int index = juce::KnownPluginList::getIndexChosenByMenu (candidates, menuResult);
    // The index is -1 when the result matches no entry, and the slot then stays as it is.
    if (juce::isPositiveAndBelow (index, candidates.size()))
        setDescription (candidates.getReference (index), true);
}

int PluginReferencer::getSortMethod()
{
    return sortMethod().load();
}

void PluginReferencer::setSortMethod (int method)
{
    sortMethod().store (method);
}

void PluginReferencer::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &descriptionHolder)
        loadDescription();
    else if (source == effect.get())
        setSlotParametersEnabled (effect->isLoaded() && effect->enabled.getPlainValue() != 0.0f);
    // Changes of the effect and of the description are both passed on to the slot's own listeners.
    sendChangeMessage();
}

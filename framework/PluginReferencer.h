#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

#include "framework/ObjectWithParamArray.h"
#include "framework/PluginEffect.h"

class EffectsHost;
class MidiParam;
class MySharedData;

// One slot of an effects chain: which effect it should hold (a plug-in
// description) and the PluginEffect that holds it. Giving the slot a new
// description is what loads an effect; the load runs on the message thread.
// Its ten parameters front the effect's first parameters for the host.
class PluginReferencer : public juce::ChangeBroadcaster,
                         public juce::ReferenceCountedObject,
                         public juce::ChangeListener,
                         public ObjectWithParamArray
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<PluginReferencer>;

    PluginReferencer (EffectsHost* host, int slotNumber);
    ~PluginReferencer() override;

    // Stores the description (ignored without a name) and loads it on the
    // message thread. With `reset` the slot forgets the previous effect's
    // saved state and is switched on.
    void setDescription (const juce::PluginDescription& description, bool reset);
    juce::PluginDescription getDescription() const;
    // Makes the loaded effect match the description. Message thread.
    void loadDescription();

    // Any thread (a chain restore runs on its owner's worker): stores the
    // slot tree and asks for the plug-in it names.
    void restoreState (const juce::ValueTree& slotTree);
    void saveState (juce::ValueTree slotTree);
    void clear();
    void unload();

    // Picks an entry of a plug-in list by a menu result; nothing when the
    // result chooses nothing.
    void choosePlugin (int menuResult, bool effects, bool instruments);
    static int getSortMethod();
    static void setSortMethod (int method);

    // Shows the loaded effect's editor in a window of its own (an open one
    // comes to the front); nothing while the slot is empty.
    void openPluginWindow();

    bool isLoaded() const { return effect->isLoaded(); }
    bool isLoading() const { return effect->isBuiltInLoading(); }
    PluginEffect& getEffect() const { return *effect; }
    int getSlotNumber() const { return slotNumber; }

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    juce::String hostName { "host" };
    // Called after every load of the slot (the rack's slot view sets it).
    std::function<void()> onLoaded;

    static constexpr int numSlotParameters = 10;

private:
    void finishLoad();
    void revertDescription();
    void setSlotParametersEnabled (bool on);

    PluginEffect::Ptr effect;
    std::shared_ptr<MySharedData> sharedData;
    EffectsHost* host;
    int slotNumber;
    juce::ChangeBroadcaster descriptionHolder;
    juce::PluginDescription description, loadedDescription;
    juce::CriticalSection descriptionLock;
    std::vector<std::unique_ptr<MidiParam>> slotParameters;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginReferencer)
    JUCE_DECLARE_NON_COPYABLE (PluginReferencer)
};

#pragma once

#include "framework/MidiGlowEffect.h"
#include "framework/MidiMapEntry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

// The names of a parameter and the ways it is driven from outside the editor:
// learnt MIDI triggers and one mapped computer key, kept in the processor's
// settings tree as "midiMap" > "mapEntry".
//
// Threads: handleMidiBuffer runs on the audio thread. It never writes trees,
// shows windows or waits: a learnt trigger is handed to the message thread,
// and the trigger list is only tried, so a "Clear Triggers" in progress makes
// the audio thread skip matching instead of blocking it.
class MidiLearner : public juce::ChangeBroadcaster
{
public:
    enum LearnMenuIds { addMidiTriggerId = 221, clearTriggersId = 222, addKeyboardTriggerId = 223, mappedKeyId = 9999 };

    MidiLearner();
    ~MidiLearner() override;

    virtual bool isMapped() const;
    virtual bool isLearningKey() const;
    virtual void setLearningKey (bool on);
    virtual juce::KeyPress getMappedKey() const;
    virtual void setMappedKey (const juce::KeyPress& key);
    virtual const juce::OwnedArray<MidiMapEntry>& getMidiMap() const;
    virtual void addMapEntry (const MidiMapEntry& entry);
    virtual void handleMidiValue (float value, int key);
    virtual int getValueAsMidi() const;
    virtual void clearMappings();

    // Names. The identifier is the key of the parameter's state in every tree.
    void setIdentifier (const juce::String& name);
    const juce::Identifier& getIdentifier() const { return identifier; }
    void setName (const juce::String& name, bool force);
    juce::String getDisplayName() const { return displayName; }
    const juce::String& getHostName() const { return hostName; }
    bool isInverted() const { return inverted.load (std::memory_order_relaxed); }
    void setInvertedFlag (bool on) { inverted.store (on, std::memory_order_relaxed); }

    // Learning.
    bool isLearningMidi() const { return learningMidi.load(); }
    void startMidiLearn();
    juce::PopupMenu buildLearnMenu() const;
    bool handleLearnClick (juce::Component* component);
    void handleLearnMenuResult (int itemId);
    bool handleMidiBuffer (const juce::MidiBuffer& buffer, const juce::MidiBuffer& unusedInput,
                           const juce::String& sourceName, float currentValue);
    void setFine (const juce::MidiMessage& message, bool on);

    // Binds the processor's settings child (not a copy) and reads the triggers
    // and the mapped key stored in it. Loading the same tree twice adds nothing.
    void loadMidiMap (juce::ValueTree tree);
    juce::ValueTree getSettingsTree() const { return settingsTree; }
    juce::ValueTree getParameterNode();

    // True when one of this learner's own triggers holds exactly the value.
    bool entriesHoldValue (float value) const;
    const juce::StringArray& getDeviceNames() const { return deviceNames; }
    MidiGlowEffect& getGlow() { return glow; }
    float getLastValue() const { return lastValue; }

    // Transient notifications ("Mapped …", " Waiting for Midi "): always shown
    // on the message thread. Tests replace the window with their own handler.
    static void showNotification (const juce::String& text);
    static void setNotificationHandler (std::function<void (const juce::String&)> handler);

    static juce::String filterIdentifier (const juce::String& text);

private:
    class PendingLearn;

    void completeLearn (const juce::MidiMessage& message, const juce::String& source);

    std::atomic<bool> learningMidi { false };
    bool learningKey = false;
    juce::KeyPress mappedKey;
    MidiGlowEffect glow;
    juce::OwnedArray<MidiMapEntry> entries;
    mutable juce::SpinLock entriesLock;
    std::atomic<int> entryCount { 0 }; // lets the audio thread skip unmapped parameters at once
    juce::StringArray deviceNames;
    float lastValue = -1.0f;
    juce::Identifier identifier { "none" };
    juce::ValueTree settingsTree { "settings" };
    juce::String displayName, hostName;
    std::atomic<bool> inverted { false }; // read by hosts and the audio thread, set by a settings load
    std::unique_ptr<PendingLearn> pendingLearn;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiLearner)
    JUCE_DECLARE_NON_COPYABLE (MidiLearner)
};

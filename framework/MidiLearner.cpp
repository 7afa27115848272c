/*
 * Learns MIDI messages and a key as triggers for a parameter, and turns matching messages into
 * calls of handleMidiValue, whose body here is empty. A message to learn goes from
 * handleMidiBuffer through a one-message slot to a timer on the message thread, which adds it to
 * the entries and the settings tree and tells the listeners. A spin lock guards the entries;
 * handleMidiBuffer only tries it, and uses entryCount to dismiss blocks without touching it. The
 * identifier names the settings node, so it has to be set before loadMidiMap.
 */
#include "framework/MidiLearner.h"

#include "services/SharedDataParts.h"
#include "services/OutsideInt.h"

#include <cmath>
#include <mutex>

namespace
{
std::mutex notificationHandlerMutex;
std::function<void (const juce::String&)> notificationHandler;

// The handler is copied under the mutex and called after its release, so a handler may itself call
// setNotificationHandler without deadlock. With no handler set, the shared showNotice is used if
// there is one.
void presentNotification (const juce::String& text)
{
    std::function<void (const juce::String&)> handler;
    {
        std::lock_guard<std::mutex> lock (notificationHandlerMutex);
        handler = notificationHandler;
    }
    if (handler)
        handler (text);
    else if (const auto& show = SharedDataParts::get().showNotice)
        show (text);
}
} // namespace

// Hands a trigger learnt on the audio thread to the message thread. One slot
// is enough: learning ends with the first message. The audio side only copies
// a few bytes and raises a flag; it posts nothing, because posting a message
// may take the message queue's lock and grow its storage. The message thread
// looks at the slot on a short timer that runs only while learning.
class MidiLearner::PendingLearn : private juce::Timer
{
public:
    explicit PendingLearn (MidiLearner& learnerToUse) : learner (learnerToUse) {}
    ~PendingLearn() override { stopTimer(); }

    void watch() { startTimer (10); }

    // Returns false while an earlier message still waits in the slot, or when the message does not
    // fit; the caller then goes on learning.
    bool post (const juce::MidiMessage& message, const juce::String& source)
    {
        if (full.load (std::memory_order_acquire) || message.getRawDataSize() > (int) sizeof (bytes))
            return false;
        size = message.getRawDataSize();
        std::memcpy (bytes, message.getRawData(), (size_t) size);
        sourceName = source;
        // Raised last: the release pairs with the acquire in timerCallback, so the bytes, size and
        // source are complete once the flag is seen.
        full.store (true, std::memory_order_release);
        return true;
    }

private:
    void timerCallback() override
    {
        if (! full.load (std::memory_order_acquire))
        {
            if (! learner.isLearningMidi())
                stopTimer(); // ended without a message (cleared, or learnt elsewhere)
            return;
        }
        const juce::MidiMessage message (bytes, size);
        // The slot is emptied before the flag falls, because from then on the audio side may write
        // to it again.
        const auto source = std::move (sourceName);
        sourceName = {};
        full.store (false, std::memory_order_release);
        // post raises the flag before handleMidiBuffer ends learning, so learning may still read
        // as on here; the timer then runs on and a later tick stops it.
        if (! learner.isLearningMidi())
            stopTimer();
        learner.completeLearn (message, source);
    }

    MidiLearner& learner;
    std::atomic<bool> full { false };
    // handleMidiBuffer passes on only messages of three bytes, so four are enough.
    juce::uint8 bytes[4] {};
    int size = 0;
    juce::String sourceName;
};

MidiLearner::MidiLearner()
    : pendingLearn (std::make_unique<PendingLearn> (*this))
{
}

// The weak references go first, so a learn menu still open finds no learner. The timer goes next,
// before the entries it would add to.
MidiLearner::~MidiLearner()
{
    masterReference.clear();
    pendingLearn.reset();
    const juce::SpinLock::ScopedLockType lock (entriesLock);
    entries.clear();
}

// "Cut-Off 1" becomes "CutOff1". Text without a permitted character comes back empty, which
// callers check before using it as an identifier.
juce::String MidiLearner::filterIdentifier (const juce::String& text)
{
    return text.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

// Off the message thread the text is copied into a posted call and appears later.
void MidiLearner::showNotification (const juce::String& text)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        presentNotification (text);
    else
        juce::MessageManager::callAsync ([text] { presentNotification (text); });
}

void MidiLearner::setNotificationHandler (std::function<void (const juce::String&)> handler)
{
    std::lock_guard<std::mutex> lock (notificationHandlerMutex);
    notificationHandler = std::move (handler);
}

bool MidiLearner::isMapped() const
{
    const juce::SpinLock::ScopedLockType lock (entriesLock);
    return ! entries.isEmpty() || mappedKey.getKeyCode() != 0;
}

bool MidiLearner::isLearningKey() const { return learningKey; }

void MidiLearner::setLearningKey (bool on)
{
    learningKey = on;
    sendChangeMessage();
}

juce::KeyPress MidiLearner::getMappedKey() const { return mappedKey; }

// Ends key learning too. The key is stored as its text description, which loadMidiMap turns back
// into a key.
void MidiLearner::setMappedKey (const juce::KeyPress& key)
{
    mappedKey = key;
    learningKey = false;
    getParameterNode().setProperty ("mappedKey", key.getTextDescription(), nullptr);
    sendChangeMessage();
}

const juce::OwnedArray<MidiMapEntry>& MidiLearner::getMidiMap() const { return entries; }

void MidiLearner::addMapEntry (const MidiMapEntry& entry)
{
    {
        // Copied before the lock is taken, to shorten the time in which handleMidiBuffer finds it
        // held and skips its block.
        auto* copy = new MidiMapEntry (entry);
        const juce::SpinLock::ScopedLockType lock (entriesLock);
        entries.add (copy);
        entryCount = entries.size();
    }
    learningMidi = false;
    deviceNames.addIfNotAlreadyThere (entry.device);

    auto map = getParameterNode().getOrCreateChildWithName ("midiMap", nullptr);
    // Inserted at the front, so the tree lists the newest trigger first while entries holds it
    // last. Positions in the two do not correspond, and setFine pairs them by number instead.
    map.addChild (entry.toValueTree(), 0, nullptr);
    sendChangeMessage();
}

void MidiLearner::handleMidiValue (float, int) {}

int MidiLearner::getValueAsMidi() const { return 0; }

void MidiLearner::clearMappings()
{
    // Takes over the entries under the lock and deletes them when it goes out of scope, after the
    // lock is released.
    juce::OwnedArray<MidiMapEntry> removed;
    {
        const juce::SpinLock::ScopedLockType lock (entriesLock);
        removed.swapWith (entries);
        entryCount = 0;
    }
    auto node = getParameterNode();
    node.getOrCreateChildWithName ("midiMap", nullptr).removeAllChildren (nullptr);
    learningMidi = false;
    learningKey = false;
    mappedKey = juce::KeyPress();
    // Without this, the next loadMidiMap would bring the key back from the tree.
    node.removeProperty ("mappedKey", nullptr);
    sendChangeMessage();
}

// A name that filters to nothing leaves the identifier as it was. The unfiltered name also becomes
// the display name if there is none yet.
void MidiLearner::setIdentifier (const juce::String& name)
{
    const auto filtered = filterIdentifier (name);
    if (filtered.isNotEmpty())
        identifier = filtered;
    if (displayName.isEmpty())
        setName (name, false);
}

void MidiLearner::setName (const juce::String& name, bool force)
{
    displayName = name;
    // An empty name clears only the display name, and the listeners are not told.
    if (name.isEmpty())
        return;

    // The host keeps the first name given unless force is set: "A" and then "B" leaves "B" on
    // display and "A" for the host.
    if (hostName.isEmpty() || force)
        hostName = name;
    if (identifier == juce::Identifier ("none"))
    {
        const auto filtered = filterIdentifier (name);
        if (filtered.isNotEmpty())
            identifier = filtered;
    }
    sendChangeMessage();
}

void MidiLearner::startMidiLearn()
{
    // Set before the timer starts, since a tick that finds learning off and the slot empty stops
    // the timer.
    learningMidi = true;
    pendingLearn->watch();
    showNotification (" Waiting for Midi ");
    sendChangeMessage();
}

juce::PopupMenu MidiLearner::buildLearnMenu() const
{
    juce::PopupMenu menu;
    menu.addItem (addMidiTriggerId, "Add Midi Trigger");
    menu.addItem (addKeyboardTriggerId, "Add Keyboard Trigger");
    menu.addItem (clearTriggersId, "Clear Triggers");

    const auto key = getMappedKey();
    if (key.getKeyCode() != 0)
    {
        menu.addSectionHeader ("Keyboard Shortcut:");
        juce::PopupMenu::Item item ("Key: " + key.getTextDescription());
        item.itemID = mappedKeyId;
        // Shown for information only; it cannot be chosen.
        item.isEnabled = false;
        item.colour = juce::Colour (0xFF00FFFFu);
        menu.addItem (item);
    }

    // The list only changes on the message thread, where menus are built.
    const auto& map = getMidiMap();
    if (! map.isEmpty())
    {
        menu.addSectionHeader ("Mapped MIDI:");
        // Counts down, so the trigger added last is listed first.
        for (int i = map.size(); --i >= 0;)
        {
            juce::PopupMenu::Item item (map.getUnchecked (i)->message.getDescription());
            item.itemID = i + 3;
            item.colour = juce::Colour (0xFF008000u);
            menu.addItem (item);
        }
    }
    return menu;
}

// True means the click was used up. While learning, any click just repeats the notice; otherwise
// only the right button opens the menu, and false leaves the click to the caller.
bool MidiLearner::handleLearnClick (juce::Component* component)
{
    if (learningMidi.load())
    {
        showNotification (" Waiting for Midi ");
        sendChangeMessage();
        return true;
    }
    if (! juce::ModifierKeys::getCurrentModifiersRealtime().isRightButtonDown())
        return false;

    // The menu stays open after this call returns, and the learner may be deleted before an item
    // is chosen.
    juce::WeakReference<MidiLearner> self (this);
    buildLearnMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (component),
                                    [self] (int result)
                                    {
                                        if (auto* learner = self.get())
                                            learner->handleLearnMenuResult (result);
                                    });
    return true;
}

void MidiLearner::handleLearnMenuResult (int itemId)
{
    switch (itemId)
    {
        case addMidiTriggerId:
            startMidiLearn();
            break;
        case clearTriggersId:
            clearMappings();
            break;
        case addKeyboardTriggerId:
            setLearningKey (true);
            showNotification ("Press any key to map it to this parameter");
            break;
        // A menu dismissed without a choice gives 0 and ends here.
        default:
            break;
    }
}

// Returns true if at least one message in the buffer matched a trigger. At most one entry acts on
// each message, even if several match it.
bool MidiLearner::handleMidiBuffer (const juce::MidiBuffer& buffer, const juce::MidiBuffer&,
                                    const juce::String& sourceName, float currentValue)
{
    lastValue = currentValue;
    if (buffer.isEmpty() || (! learningMidi.load() && entryCount.load() == 0))
        return false;

    bool fired = false;
    for (const auto metadata : buffer)
    {
        // Only notes and controllers count; looking at the status byte first
        // keeps long system-exclusive messages from being copied here.
        const int status = metadata.numBytes == 3 ? (metadata.data[0] & 0xf0) : 0;
        // The mask drops the channel: 0x93, a note-on on channel 4, counts as 0x90.
        if (status != 0x80 && status != 0x90 && status != 0xb0)
            continue;
        const auto message = metadata.getMessage();

        if (learningMidi.load())
        {
            // Learning ends only if the slot took the message, so a refused one leaves the next to
            // be tried. A message seen while learning never changes the parameter.
            if (pendingLearn->post (message, sourceName))
                learningMidi = false;
            continue;
        }

        float value = 0.0f;
        bool found = false, coarse = false;
        {
            const juce::SpinLock::ScopedTryLockType lock (entriesLock);
            if (! lock.isLocked())
                return fired; // the list is being changed: skip this block rather than wait

            // The first pass tries only coarse entries. The second runs if none of them matched,
            // so whatever it finds is a fine one.
            for (int pass = 0; pass < 2 && ! found; ++pass)
            {
                for (auto* entry : entries)
                {
                    if (pass == 0 && entry->fine)
                        continue;
                    // A trigger learnt without a source answers every source.
                    if (sourceName.isNotEmpty() && entry->device.isNotEmpty() && sourceName != entry->device)
                        continue;
                    if (! entry->matches (message, false))
                        continue;

                    // Controller value 127 gives 1. A note-off gives 0, as does a note-on with
                    // velocity 0, which JUCE does not count as a note-on.
                    value = message.isController() ? (float) message.getControllerValue() / 127.0f
                          : message.isNoteOn()     ? message.getFloatVelocity()
                                                   : 0.0f;
                    entry->lastValue = value;
                    found = true;
                    coarse = pass == 0;
                    break;
                }
            }
        }
        if (! found)
            continue;

        // From here the lock is no longer held. It is not re-entrant, so code reached from
        // handleMidiValue can call isMapped, which takes it.
        fired = true;
        if (coarse)
        {
            lastValue = value;
            handleMidiValue (value, 0);
        }
        else
        {
            // Fine triggers move within the current 1/127 step.
            constexpr float step = 1.0f / 127.0f;
            // With lastValue at 0.5, which is 63.5 steps, the base is 63/127, and a fine value of
            // 1 gives 64/127. lastValue is not updated here, so further fine messages in the block
            // start from the same base.
            handleMidiValue (lastValue - std::fmod (lastValue, step) + value / 127.0f, 0);
        }
    }
    return fired;
}

void MidiLearner::completeLearn (const juce::MidiMessage& message, const juce::String& source)
{
    addMapEntry (MidiMapEntry (message, source));
    showNotification ("Mapped " + source + message.getDescription());
}

// Entries are matched by kind and number alone, whatever their channel or device: a controller
// with the same controller, a note-on or note-off with the same note.
void MidiLearner::setFine (const juce::MidiMessage& message, bool on)
{
    auto map = getParameterNode().getOrCreateChildWithName ("midiMap", nullptr);
    const juce::SpinLock::ScopedLockType lock (entriesLock);
    for (auto* entry : entries)
    {
        const auto& m = entry->message;
        juce::Identifier key;
        int number = 0;
        if (m.isController() && message.isController() && m.getControllerNumber() == message.getControllerNumber())
        {
            key = "controllerNumber";
            number = m.getControllerNumber();
        }
        else if (m.isNoteOnOrOff() && message.isNoteOnOrOff() && m.getNoteNumber() == message.getNoteNumber())
        {
            key = "number";
            number = m.getNoteNumber();
        }
        else
        {
            continue;
        }

        entry->fine = on;
        for (auto child : map)
        {
            if (child.hasProperty (key) && OutsideInt::within (child.getProperty (key), -1) == number)
            {
                child.setProperty ("fine", on, nullptr);
                break;
            }
        }
    }
}

// A ValueTree refers to shared data, so changes made through the returned node land in
// settingsTree itself.
juce::ValueTree MidiLearner::getParameterNode()
{
    return settingsTree.getOrCreateChildWithName (identifier, nullptr);
}

// Adds to the entries already held rather than replacing them. A null identifier makes it return
// before the tree is taken over.
void MidiLearner::loadMidiMap (juce::ValueTree tree)
{
    if (identifier.isNull())
        return;

    // Has to come before getParameterNode, which looks the node up in this tree.
    settingsTree = tree;
    auto node = getParameterNode();

    const auto keyText = node.getProperty ("mappedKey").toString();
    if (keyText.isNotEmpty())
        mappedKey = juce::KeyPress::createFromDescription (keyText);

    auto map = node.getOrCreateChildWithName ("midiMap", nullptr);
    for (const auto child : map)
    {
        auto entry = std::make_unique<MidiMapEntry> (MidiMapEntry::fromValueTree (child));

        // Taken afresh for each child, after the entry is built, so the audio side can get in
        // between.
        const juce::SpinLock::ScopedLockType lock (entriesLock);
        const bool duplicate = std::any_of (entries.begin(), entries.end(),
                                            [&] (const MidiMapEntry* held) { return held->isSameMapping (*entry); });
        if (duplicate)
            break;

        entry->fine = (bool) child.getProperty ("fine", false);
        deviceNames.addIfNotAlreadyThere (entry->device);
        entries.add (entry.release());
        entryCount = entries.size();
    }
}

// A false result does not prove that no entry has the value, since it is also the answer when the
// lock is taken. The comparison is exact, with no tolerance.
bool MidiLearner::entriesHoldValue (float value) const
{
    const juce::SpinLock::ScopedTryLockType lock (entriesLock);
    if (! lock.isLocked())
        return false;
    return std::any_of (entries.begin(), entries.end(), [value] (const MidiMapEntry* e) { return e->value == value; });
}

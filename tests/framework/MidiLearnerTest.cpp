/*
 * Exercises how a parameter learns MIDI and keyboard triggers, stores them in a settings tree and
 * reacts to incoming messages. Learning spans two threads: the block handler, called on the audio
 * thread, picks the message, and the entry appears in the map and the tree once the message loop
 * has run. Tests that learn must therefore pump messages before they look at the result, while
 * those that add entries directly need no pumping. The last group checks the entry type by itself:
 * matching, comparing, its value for each kind of message, and reading back stored or damaged
 * records.
 */
#include <gtest/gtest.h>

#include "framework/MidiParam.h"

#include <cmath>
#include <thread>

namespace
{
// Gives each message the next sample position, which keeps the buffer in the order of the list.
juce::MidiBuffer bufferWith (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer buffer;
    int position = 0;
    for (const auto& m : messages)
        buffer.addEvent (m, position++);
    return buffer;
}

// Has to run on the message thread, since it dispatches that thread's queue. It returns after the
// given time whether or not anything was delivered.
void pumpMessages (int milliseconds = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Runs the message loop until a learnt trigger has arrived, within a generous limit.
bool pumpUntilMapped (const MidiParam& param, int entries)
{
    // At most 1000 rounds of 10 ms, so about ten seconds before giving up.
    for (int i = 0; i < 1000 && param.getMidiMap().size() < entries; ++i)
        pumpMessages (10);
    // Compares for equality, so a trigger that was entered twice fails as well.
    return param.getMidiMap().size() == entries;
}

// Records the notification texts the learner would show, so that tests can compare them. The
// handler is set through the class and not through one parameter, so it is installed before each
// test and removed after it.
class MidiLearnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MidiLearner::setNotificationHandler ([this] (const juce::String& text) { shown.push_back (text); });
    }
    // The handler captures this, and the fixture object is destroyed after its test, so leaving it
    // installed would let a later notification write into a dead vector.
    void TearDown() override { MidiLearner::setNotificationHandler (nullptr); }

    // Returns an invalid tree while the node has no such child, which is how a test can tell that
    // nothing has been stored yet.
    juce::ValueTree midiMapOf (MidiParam& param)
    {
        return param.getParameterNode().getChildWithName ("midiMap");
    }

    std::vector<juce::String> shown;
};

TEST_F (MidiLearnerTest, LearningOnTheAudioThreadIsCompletedOnTheMessageThread)
{
    MidiParam param ("Cutoff", { 0.0f, 1.0f });
    param.handleLearnMenuResult (MidiLearner::addMidiTriggerId);
    EXPECT_TRUE (param.isLearningMidi());
    EXPECT_EQ (shown, (std::vector<juce::String> { " Waiting for Midi " }));

    // Program changes and pitch wheel are not learnt; the first controller is.
    const auto controller = juce::MidiMessage::controllerEvent (3, 74, 99);
    std::thread audio ([&]
                       {
                           param.handleMidiBuffer (bufferWith ({ juce::MidiMessage::programChange (1, 4),
                                                                 juce::MidiMessage::pitchWheel (1, 100),
                                                                 controller }),
                                                   {}, "Keys", -1.0f);
                       });
    // Joining without pumping messages freezes the state between the two halves of learning: the
    // message has been picked and learning is off, but the map and the tree are still empty.
    audio.join();

    EXPECT_FALSE (param.isLearningMidi());
    EXPECT_EQ (param.getMidiMap().size(), 0); // nothing written from the audio thread
    EXPECT_FALSE (midiMapOf (param).isValid());

    ASSERT_TRUE (pumpUntilMapped (param, 1));
    const auto& entry = *param.getMidiMap()[0];
    EXPECT_EQ (entry.device, "Keys");
    EXPECT_TRUE (entry.message.isController());
    EXPECT_EQ (entry.value, 99.0f);
    EXPECT_EQ (param.getDeviceNames(), juce::StringArray ("Keys"));

    const auto map = midiMapOf (param);
    ASSERT_EQ (map.getNumChildren(), 1);
    const auto stored = map.getChild (0);
    EXPECT_EQ (stored.getType().toString(), "mapEntry");
    EXPECT_EQ (stored["device"].toString(), "Keys");
    EXPECT_EQ (stored["type"].toString(), "Control");
    EXPECT_EQ ((int) stored["channel"], 3);
    EXPECT_EQ ((int) stored["number"], 74);
    // Despite the property's name this is the raw controller value, 99 and not 99/127.
    EXPECT_DOUBLE_EQ ((double) stored["midiValueNormalized"], 99.0);
    EXPECT_EQ ((int) stored["controllerNumber"], 74);
    EXPECT_EQ ((int) stored["controllerValue"], 99);
    EXPECT_FALSE ((bool) stored["fine"]);

    ASSERT_EQ (shown.size(), 2u);
    // The device name and the description are joined with no space between them.
    EXPECT_EQ (shown[1], "Mapped Keys" + controller.getDescription());
    EXPECT_EQ (param.getPlainValue(), 0.0f); // learning sets no value
}

// The list in memory appends each new trigger, while the tree puts it in front. After learning A
// then B the list reads A, B and the tree B, A; a reload follows the tree, so the reloaded list
// reads B, A.
TEST_F (MidiLearnerTest, TriggersLearntAThenBAreStoredBThenAAndLoadBack)
{
    juce::ValueTree settings ("settings");
    MidiParam param ("Cutoff", { 0.0f, 1.0f });
    param.loadSettings (settings);

    const auto a = juce::MidiMessage::controllerEvent (1, 10, 5);
    const auto b = juce::MidiMessage::noteOn (2, 60, 0.5f);
    int learnt = 0;
    for (const auto& message : { a, b })
    {
        param.startMidiLearn();
        param.handleMidiBuffer (bufferWith ({ message }), {}, {}, param.getValue());
        // Each trigger has to reach the map before learning starts again, hence the wait for one
        // entry and then for two.
        ASSERT_TRUE (pumpUntilMapped (param, ++learnt));
    }
    ASSERT_EQ (param.getMidiMap().size(), 2);
    EXPECT_TRUE (param.getMidiMap()[0]->message.isController());

    // The parameter's own node lies two levels below the settings root, and both levels carry the
    // parameter's name.
    const auto map = settings.getChildWithName ("Cutoff").getChildWithName ("Cutoff").getChildWithName ("midiMap");
    ASSERT_EQ (map.getNumChildren(), 2);
    EXPECT_EQ (map.getChild (0)["type"].toString(), "NoteOn");
    EXPECT_EQ (map.getChild (1)["type"].toString(), "Control");

    MidiParam reloaded ("Cutoff", { 0.0f, 1.0f });
    reloaded.loadSettings (settings);
    ASSERT_EQ (reloaded.getMidiMap().size(), 2);
    EXPECT_TRUE (reloaded.getMidiMap()[0]->message.isNoteOn());
    EXPECT_EQ (reloaded.getMidiMap()[0]->message.getNoteNumber(), 60);
    EXPECT_EQ (reloaded.getMidiMap()[0]->message.getChannel(), 2);
    EXPECT_TRUE (reloaded.getMidiMap()[1]->message.isController());

    reloaded.loadSettings (settings); // a second load adds nothing
    EXPECT_EQ (reloaded.getMidiMap().size(), 2);
}

TEST_F (MidiLearnerTest, ControllerTriggerFiresForEveryValueOnItsChannel)
{
    MidiParam param ("Cutoff", { 0.0f, 127.0f });
    // The entry is made with controller value 0 and an empty device name. The value plays no part
    // in matching, and the empty name accepts every device, so 100 from "Any Device" still fires.
    // With a range of 0 to 127 the plain value equals the controller value.
    param.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 74, 0), juce::String()));

    EXPECT_TRUE (param.handleMidiBuffer (bufferWith ({ juce::MidiMessage::controllerEvent (1, 74, 100) }), {}, "Any Device", param.getValue()));
    EXPECT_NEAR (param.getPlainValue(), 100.0f, 1e-3f);
    // Another channel or another controller number is no match: the call returns false and the
    // value stays at 100.
    EXPECT_FALSE (param.handleMidiBuffer (bufferWith ({ juce::MidiMessage::controllerEvent (2, 74, 20) }), {}, {}, param.getValue()));
    EXPECT_FALSE (param.handleMidiBuffer (bufferWith ({ juce::MidiMessage::controllerEvent (1, 75, 20) }), {}, {}, param.getValue()));
    EXPECT_NEAR (param.getPlainValue(), 100.0f, 1e-3f);
    EXPECT_FALSE (param.handleMidiBuffer ({}, {}, {}, param.getValue()));
}

TEST_F (MidiLearnerTest, TriggerLearntFromOneDeviceIgnoresOthers)
{
    MidiParam param ("Cutoff", { 0.0f, 1.0f });
    param.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 74, 0), juce::String ("Pad")));
    EXPECT_FALSE (param.handleMidiBuffer (bufferWith ({ juce::MidiMessage::controllerEvent (1, 74, 127) }), {}, "Keys", 0.0f));
    EXPECT_TRUE (param.handleMidiBuffer (bufferWith ({ juce::MidiMessage::controllerEvent (1, 74, 127) }), {}, "Pad", 0.0f));
    // A block that comes without a device name is accepted even by a trigger tied to "Pad"; only a
    // different name is turned away.
    EXPECT_TRUE (param.handleMidiBuffer (bufferWith ({ juce::MidiMessage::controllerEvent (1, 74, 0) }), {}, {}, 1.0f));
}

TEST_F (MidiLearnerTest, NoteTriggerSetsVelocityOnNoteOnAndZeroOnNoteOff)
{
    MidiParam param ("Gate", { 0.0f, 1.0f });
    param.addMapEntry (MidiMapEntry (juce::MidiMessage::noteOn (1, 48, 1.0f), juce::String()));
    param.handleMidiBuffer (bufferWith ({ juce::MidiMessage::noteOn (1, 48, 0.5f) }), {}, {}, param.getValue());
    // A velocity of 0.5 travels in 7 bits and comes back as roughly 0.496 or 0.504, hence the wide
    // tolerance.
    EXPECT_NEAR (param.getPlainValue(), 0.5f, 0.01f);
    param.handleMidiBuffer (bufferWith ({ juce::MidiMessage::noteOff (1, 48) }), {}, {}, param.getValue());
    EXPECT_EQ (param.getPlainValue(), 0.0f);
}

TEST_F (MidiLearnerTest, FineTriggerMovesWithinTheCurrentStep)
{
    juce::ValueTree settings ("settings");
    MidiParam param ("Cutoff", { 0.0f, 1.0f });
    param.loadSettings (settings);
    param.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 20, 0), juce::String()));
    // The message names channel 5 while the entry is on channel 1, yet the entry is found by its
    // controller number. The flag must change in the list and in the stored tree alike.
    param.setFine (juce::MidiMessage::controllerEvent (5, 20, 0), true); // channels are not compared
    EXPECT_TRUE (param.getMidiMap()[0]->fine);
    EXPECT_TRUE ((bool) param.getParameterNode().getChildWithName ("midiMap").getChild (0)["fine"]);

    param.setValueNormalised (0.5f, true);
    EXPECT_TRUE (param.handleMidiBuffer (bufferWith ({ juce::MidiMessage::controllerEvent (1, 20, 64) }), {}, {}, param.getValue()));
    const float step = 1.0f / 127.0f;
    // A fine trigger keeps the coarse step the value is in and places it anew inside that step.
    // Here 0.5 is 63.5 steps of 1/127, so the base drops to 63/127 = 0.49606; controller value 64
    // adds 64/127 of one step, which is 64/16129 = 0.00397, giving about 0.50003.
    EXPECT_NEAR (param.getValue(), 0.5f - std::fmod (0.5f, step) + 64.0f / 16129.0f, 1e-6f);

    // The fine flag survives a reload.
    MidiParam reloaded ("Cutoff", { 0.0f, 1.0f });
    reloaded.loadSettings (settings);
    ASSERT_EQ (reloaded.getMidiMap().size(), 1);
    EXPECT_TRUE (reloaded.getMidiMap()[0]->fine);
}

TEST_F (MidiLearnerTest, CoarseTriggerWinsOverAFineOneForTheSameMessage)
{
    MidiParam param ("Cutoff", { 0.0f, 1.0f });
    MidiMapEntry fine (juce::MidiMessage::controllerEvent (1, 20, 0), juce::String());
    fine.fine = true;
    // The fine entry goes in first, so the order of adding cannot be what lets the coarse one win.
    // From 0, the fine entry alone would reach just 127/16129, about 0.008, where the coarse one
    // gives 127/127 = 1.
    param.addMapEntry (fine);
    param.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 20, 0), juce::String()));
    param.handleMidiBuffer (bufferWith ({ juce::MidiMessage::controllerEvent (1, 20, 127) }), {}, {}, 0.0f);
    EXPECT_FLOAT_EQ (param.getValue(), 1.0f);
}

TEST_F (MidiLearnerTest, ClearTriggersEmptiesTheListTheTreeAndTheKey)
{
    juce::ValueTree settings ("settings");
    MidiParam param ("Cutoff", { 0.0f, 1.0f });
    param.loadSettings (settings);
    param.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 20, 0), juce::String ("Pad")));
    param.setMappedKey (juce::KeyPress ('c'));
    ASSERT_TRUE (param.isMapped());

    param.handleLearnMenuResult (MidiLearner::clearTriggersId);
    EXPECT_FALSE (param.isMapped());
    EXPECT_EQ (param.getMidiMap().size(), 0);
    EXPECT_EQ (param.getMappedKey().getKeyCode(), 0);
    const auto node = param.getParameterNode();
    EXPECT_EQ (node.getChildWithName ("midiMap").getNumChildren(), 0);
    EXPECT_FALSE (node.hasProperty ("mappedKey"));
    // Clearing removes the triggers but not the device names seen so far, so "Pad" is still
    // listed.
    EXPECT_EQ (param.getDeviceNames(), juce::StringArray ("Pad"));
}

TEST_F (MidiLearnerTest, MappedKeyIsRestoredFromSettings)
{
    juce::ValueTree settings ("settings");
    {
        // The first parameter is destroyed at the end of this block, so the key can reach the
        // second one through the settings tree alone.
        MidiParam param ("Hold", { 0.0f, 1.0f });
        param.loadSettings (settings);
        param.setMappedKey (juce::KeyPress ('h', juce::ModifierKeys::ctrlModifier, 0));
    }
    MidiParam reloaded ("Hold", { 0.0f, 1.0f });
    reloaded.loadSettings (settings);
    EXPECT_EQ (reloaded.getMappedKey(), juce::KeyPress ('h', juce::ModifierKeys::ctrlModifier, 0));
}

TEST_F (MidiLearnerTest, LearnMenuListsKeyAndTriggersNewestFirst)
{
    MidiParam param ("Cutoff", { 0.0f, 1.0f });
    param.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 1, 0), juce::String()));
    param.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 2, 0), juce::String()));
    param.setMappedKey (juce::KeyPress ('m'));

    std::vector<std::pair<int, juce::String>> items;
    const auto menu = param.buildLearnMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // Section headers are recorded as -1 so that they can be told from items that can be
        // chosen.
        items.emplace_back (item.isSectionHeader ? -1 : item.itemID, item.text);
    }
    ASSERT_EQ (items.size(), 8u);
    EXPECT_EQ (items[0], std::make_pair (221, juce::String ("Add Midi Trigger")));
    EXPECT_EQ (items[1], std::make_pair (223, juce::String ("Add Keyboard Trigger")));
    EXPECT_EQ (items[2], std::make_pair (222, juce::String ("Clear Triggers")));
    EXPECT_EQ (items[3], std::make_pair (-1, juce::String ("Keyboard Shortcut:")));
    EXPECT_EQ (items[4], std::make_pair (9999, "Key: " + juce::KeyPress ('m').getTextDescription()));
    EXPECT_EQ (items[5], std::make_pair (-1, juce::String ("Mapped MIDI:")));
    // Trigger items take their id from their place in the list, starting at 3. The second entry,
    // id 4, is shown above the first, id 3, so the display order is reversed while the ids still
    // follow the list.
    EXPECT_EQ (items[6].first, 4);
    EXPECT_EQ (items[7].first, 3);
}

TEST_F (MidiLearnerTest, ClearingFromTheMessageThreadNeverBlocksTheAudioThread)
{
    juce::ValueTree settings ("settings");
    MidiParam param ("Cutoff", { 0.0f, 1.0f });
    param.loadSettings (settings);
    const auto controller = juce::MidiMessage::controllerEvent (1, 7, 0);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
                       {
                           const auto buffer = bufferWith ({ juce::MidiMessage::controllerEvent (1, 7, 90) });
                           // Keeps handling a matching controller while the other thread adds and
                           // clears that same mapping, so blocks meet the map both filled and
                           // empty. A block is counted after its call has returned.
                           while (! stop.load())
                           {
                               param.handleMidiBuffer (buffer, {}, {}, 0.0f);
                               ++blocks;
                           }
                       });
    for (int i = 0; i < 300; ++i)
    {
        param.addMapEntry (MidiMapEntry (controller, juce::String()));
        param.clearMappings();
    }
    // The 300 rounds may finish before the audio thread has really started, so the test waits for
    // 1000 handled blocks. A handler that got stuck would keep this count from being reached.
    while (blocks.load() < 1000)
        std::this_thread::yield();
    // The thread has to be joined before param and the counters go out of scope, since it uses
    // them by reference.
    stop = true;
    audio.join();
    EXPECT_EQ (param.getMidiMap().size(), 0);
}

TEST (MidiMapEntry, NoteTriggersMatchOnAndOffOfTheirNote)
{
    const MidiMapEntry entry (juce::MidiMessage::noteOn (1, 60, 0.8f), juce::String());
    EXPECT_FLOAT_EQ (entry.value, juce::MidiMessage::noteOn (1, 60, 0.8f).getFloatVelocity());
    EXPECT_TRUE (entry.matches (juce::MidiMessage::noteOn (1, 60, 0.1f), false));
    EXPECT_TRUE (entry.matches (juce::MidiMessage::noteOff (1, 60), false));
    EXPECT_FALSE (entry.matches (juce::MidiMessage::noteOn (2, 60, 0.1f), false));
    EXPECT_FALSE (entry.matches (juce::MidiMessage::noteOn (1, 61, 0.1f), false));
    EXPECT_FALSE (entry.matches (juce::MidiMessage::programChange (1, 60), false));

    const MidiMapEntry cc (juce::MidiMessage::controllerEvent (1, 7, 50), juce::String());
    EXPECT_TRUE (cc.matches (juce::MidiMessage::controllerEvent (1, 7, 10), false));
    // The second argument asks for fine triggers when true, and this entry is a coarse one. An
    // entry made without a message, below, matches no controller.
    EXPECT_FALSE (cc.matches (juce::MidiMessage::controllerEvent (1, 7, 10), true));
    EXPECT_FALSE (MidiMapEntry().matches (juce::MidiMessage::controllerEvent (1, 7, 10), false));
}

TEST (MidiMapEntry, SameMappingComparesMessageAndDevice)
{
    const MidiMapEntry any (juce::MidiMessage::controllerEvent (1, 7, 50), juce::String());
    const MidiMapEntry pad (juce::MidiMessage::controllerEvent (1, 7, 9), juce::String ("Pad"));
    // The controller values 50 and 9 differ and are ignored. An empty device name counts as the
    // same mapping as "Pad", while two different names do not.
    EXPECT_TRUE (any.isSameMapping (pad));
    EXPECT_FALSE (pad.isSameMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 7, 9), juce::String ("Keys"))));
}

TEST (MidiMapEntry, ValuesByMessageKind)
{
    EXPECT_EQ (MidiMapEntry (juce::MidiMessage::programChange (1, 12), juce::String()).value, 12.0f);
    // 16129 is 127 * 127, and that wheel position reads as 1.0. Program and controller numbers on
    // the neighbouring lines stay unscaled.
    EXPECT_FLOAT_EQ (MidiMapEntry (juce::MidiMessage::pitchWheel (1, 16129), juce::String()).value, 1.0f);
    EXPECT_EQ (MidiMapEntry (juce::MidiMessage::noteOff (1, 3), juce::String()).value, 0.0f);
    EXPECT_EQ (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 3, 2), juce::String()).value, 2.0f);
    // The cast selects the constructor that takes an input device. With a null device the entry's
    // value is 0, although the same message gives 2 through the constructor taking a name.
    EXPECT_EQ (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 3, 2), static_cast<const juce::MidiInput*> (nullptr)).value, 0.0f);
}

TEST (MidiMapEntry, StoredRecordsOfEveryKindReadBack)
{
    const std::vector<juce::MidiMessage> messages { juce::MidiMessage::noteOn (4, 61, 1.0f),
                                                    juce::MidiMessage::controllerEvent (16, 11, 64),
                                                    juce::MidiMessage::programChange (2, 9),
                                                    juce::MidiMessage::pitchWheel (3, 8192) };
    for (const auto& message : messages)
    {
        const MidiMapEntry entry (message, juce::String ("Dev"));
        // Sends one message of each storable kind through the tree and back. Matching against the
        // original message shows that kind, channel and number survived.
        const auto restored = MidiMapEntry::fromValueTree (entry.toValueTree());
        EXPECT_TRUE (restored.matches (message, false)) << message.getDescription();
        EXPECT_EQ (restored.device, "Dev");
    }

    juce::ValueTree damaged ("mapEntry");
    damaged.setProperty ("type", "Control", nullptr);
    damaged.setProperty ("channel", 99, nullptr);
    damaged.setProperty ("number", 500, nullptr);
    const auto clamped = MidiMapEntry::fromValueTree (damaged);
    // Out-of-range numbers go to the nearest limit: channel 99 becomes 16 and controller 500
    // becomes 127.
    EXPECT_EQ (clamped.message.getChannel(), 16);
    EXPECT_EQ (clamped.message.getControllerNumber(), 127);

    // Numbers far beyond an int, or none at all, are held too, never converted as they stand.
    const double nan = std::nan (""), inf = HUGE_VAL;
    struct Case { double channel, number; int expectedChannel, expectedNumber; };
    // Finite values are clamped and lose their fraction, so 1.0e300 gives 16 or 127, 2.9 gives 2
    // and 64.5 gives 64. Values that are not finite take the lowest limit whatever their sign: an
    // infinite number reads as 0, not 127.
    for (const auto& c : { Case { nan, inf, 1, 0 }, Case { 1.0e300, -1.0e300, 16, 0 }, Case { -inf, 1.0e300, 1, 127 },
                           Case { 2.9, 64.5, 2, 64 } })
    {
        damaged.setProperty ("channel", c.channel, nullptr);
        damaged.setProperty ("number", c.number, nullptr);
        damaged.setProperty ("deviceMode", c.number, nullptr);
        const auto held = MidiMapEntry::fromValueTree (damaged);
        EXPECT_EQ (held.message.getChannel(), c.expectedChannel) << c.channel;
        EXPECT_EQ (held.message.getControllerNumber(), c.expectedNumber) << c.number;
    }

    juce::ValueTree unknown ("mapEntry");
    unknown.setProperty ("type", "Sysex", nullptr);
    // Channel 1 and controller 0 are the lowest limits, where a record without numbers would land
    // if an unknown type were read as a controller. The entry must not match even there.
    EXPECT_FALSE (MidiMapEntry::fromValueTree (unknown).matches (juce::MidiMessage::controllerEvent (1, 0, 0), false));
}
} // namespace

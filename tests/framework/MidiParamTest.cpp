/*
 * Checks how a parameter turns host values, text, MIDI and key presses into one plain value, and
 * how it reports changes back. A host value is normalised over the maximum range, then inverted,
 * modulated, limited and quantised as the parameter requires. Parameters can share one value
 * object, and one that fronts a main parameter's object forwards its learnt mappings there.
 * Several hooks are static: the main parameter walker, the notification handler, the clock and the
 * host name. The tests that set them put them back, and updateHostGestureMode has to follow a
 * change of host name.
 */
#include <gtest/gtest.h>

#include "framework/MidiParam.h"
#include "services/HostEnvironment.h"

#include <cmath>
#include <limits>

namespace
{
// The least processor a parameter can be hosted by; it owns its parameters.
struct HostProcessor : juce::AudioProcessor
{
    using juce::AudioProcessor::processBlock;
    const juce::String getName() const override { return "host"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

// Keeps values and gestures in two lists, so the order within each list can be checked but not how
// the two interleave.
struct HostRecorder : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float newValue) override { values.push_back (newValue); }
    void parameterGestureChanged (int, bool starting) override { gestures.push_back (starting); }
    std::vector<float> values;
    std::vector<bool> gestures;
};

// Runs the message loop for the given time so that queued change messages and timers are
// delivered. It has to be called on the message thread, which is the thread the tests run on.
void midiParamPumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

juce::MidiBuffer midiParamBufferWith (const juce::MidiMessage& message)
{
    juce::MidiBuffer buffer;
    buffer.addEvent (message, 0);
    return buffer;
}

TEST (MidiParam, NamesComeFromTheConstructorName)
{
    // The identifier drops the space and the exclamation mark, while the display name and
    // parameter ID keep them. getName returns the whole name even when asked for 4 characters.
    MidiParam param ("Filter Cutoff!", { 0.0f, 1.0f });
    EXPECT_EQ (param.getIdentifier().toString(), "FilterCutoff");
    EXPECT_EQ (param.getDisplayName(), "Filter Cutoff!");
    EXPECT_EQ (param.getName (4), "Filter Cutoff!");
    EXPECT_EQ (param.getParameterID(), "Filter Cutoff!");
}

TEST (MidiParam, AParameterNamedNoneTakesItsIdentifierFromItsFirstDisplayName)
{
    MidiParam param ("none", { 0.0f, 1.0f });
    // The empty name does not settle the identifier; the first real one does, and later names
    // leave it alone. The second argument decides whether the name the host reads follows as well,
    // which is why getName still says "none" after "Cutoff".
    param.setName ("", false);
    param.setName ("Cutoff", false);
    EXPECT_EQ (param.getIdentifier().toString(), "Cutoff");
    EXPECT_EQ (param.getName (100), "none");
    param.setName ("Resonance", true);
    EXPECT_EQ (param.getName (100), "Resonance");
    EXPECT_EQ (param.getIdentifier().toString(), "Cutoff");
}

TEST (MidiParam, CopyConstructorSharesTheValueObject)
{
    MidiParam source ("Gain", { -60.0f, 12.0f });
    source.saveMode = 1;
    source.description = "How loud";
    // The copy points at the same value object rather than a duplicate of it, so a value set
    // through the copy shows up in the source.
    MidiParam copy (source);
    EXPECT_EQ (copy.getValueObject(), source.getValueObject());
    EXPECT_EQ (copy.getIdentifier().toString(), "Gain");
    EXPECT_EQ (copy.saveMode, 1);
    EXPECT_EQ (copy.description, "How loud");

    copy.setPlainValue (0.0f);
    EXPECT_FLOAT_EQ (source.getPlainValue(), 0.0f);
}

struct StepsCase
{
    const char* what;
    std::function<void (MidiParam&)> setUp;
    int expected;
};

// An integer range counts both of its ends: -24..24 gives 24 + 24 + 1 = 49 steps. A range with an
// interval does the same, 10 / 0.5 + 1 = 21, but an interval alone does not make the parameter
// discrete.
TEST (MidiParam, NumberOfStepsByKind)
{
    const std::vector<StepsCase> cases {
        { "0..1 switch", [] (MidiParam& p) { p.makeSwitch (0); }, 2 },
        { "integer -24..24", [] (MidiParam& p) { p.setCurrentAndMaxRange (-24.0f, 24.0f); p.getValueObject()->integerFlag = true; }, 49 },
        { "beat mode", [] (MidiParam& p) { p.setBeatQuantise (3); }, 32767 },
        { "free 0..1", [] (MidiParam&) {}, 0x7FFFFFFF },
    };
    for (const auto& c : cases)
    {
        // A new parameter for each row, since the setUp functions change its range, flags or mode.
        MidiParam param ("p", { 0.0f, 1.0f });
        c.setUp (param);
        EXPECT_EQ (param.getNumSteps(), c.expected) << c.what;
    }

    MidiParam stepped ("stepped", { 0.0f, 10.0f, 0.5f });
    EXPECT_EQ (stepped.getNumSteps(), 21);
    EXPECT_FALSE (stepped.isDiscrete());
}

TEST (MidiParam, DiscreteAndBooleanFollowTheIntegerFlagAndMode)
{
    MidiParam param ("p", { 0.0f, 1.0f });
    EXPECT_FALSE (param.isDiscrete());
    EXPECT_FALSE (param.isBoolean());
    // The 0..1 range alone is not enough to be boolean; the integer flag makes the difference.
    // Pitch mode, by contrast, is discrete without the flag, and its wider range keeps it from
    // being boolean.
    param.getValueObject()->integerFlag = true;
    EXPECT_TRUE (param.isBoolean());

    MidiParam pitch ("pitch", { -12.0f, 12.0f });
    pitch.setPitchQuantise (4095);
    EXPECT_TRUE (pitch.isDiscrete());
    EXPECT_FALSE (pitch.isBoolean());
}

TEST (MidiParam, CentralSetterLimitsToTheCurrentRangeAndAddsModulation)
{
    MidiParam param ("p", { 0.0f, 10.0f });
    param.setRange (2.0f, 8.0f);
    EXPECT_EQ (param.getMaxRange().end, 10.0f); // narrower: the host range stays

    // Normalised values refer to the maximum range: 1.0 means 10, which the current range limits
    // to 8. getValue still reports the 1.0 that was set, so the host does not see its own value
    // change.
    param.setValueNormalised (1.0f, true);
    EXPECT_FLOAT_EQ (param.getValue(), 1.0f);
    EXPECT_FLOAT_EQ (param.getPlainValue(), 8.0f);

    // Modulation is added to the plain result only: 0.3 + 0.2 = 0.5, which is 5 of 0..10, while
    // getValue stays at the unmodulated 0.3.
    param.setModulationSum (0.2f);
    param.setValueNormalised (0.3f, true);
    EXPECT_FLOAT_EQ (param.getValue(), 0.3f);
    EXPECT_FLOAT_EQ (param.getPlainValue(), 5.0f);
    EXPECT_TRUE (param.isModulated());
}

TEST (MidiParam, CentralSetterQuantisesAndRounds)
{
    MidiParam beat ("len", { 0.0f, 4.0f });
    beat.setModeRange (ParameterValueObject::beatMode, { 0.0f, 4.0f }, 0, false);
    beat.setBeatQuantise (3);
    // 0.3 / 4 is the normalised position of 0.3 in 0..4. The beat quantiser then pulls the plain
    // value to 0.25.
    beat.setValueNormalised (0.3f / 4.0f, true);
    EXPECT_FLOAT_EQ (beat.getPlainValue(), 0.25f);

    MidiParam whole ("n", { 0.0f, 10.0f });
    whole.getValueObject()->integerFlag = true;
    // 0.34 of 0..10 is 3.4, rounded to 3. Unlike limiting to the current range, rounding is also
    // reflected in getValue, which becomes 0.3.
    whole.setValueNormalised (0.34f, true);
    EXPECT_FLOAT_EQ (whole.getPlainValue(), 3.0f);
    EXPECT_FLOAT_EQ (whole.getValue(), 0.3f);
}

TEST (MidiParam, FirstStoreOfAnUnchangedValueStillComputesThePlainValue)
{
    MidiParam param ("p", { 10.0f, 20.0f });
    int calls = 0;
    param.valueCallback = [&] { ++calls; };

    // A new parameter already stands at normalised 0, so a plain comparison of old and new would
    // skip this call and the plain value would never be worked out as 10. The first store
    // therefore goes through even when nothing seems to change.
    param.setValueNormalised (0.0f, false);
    EXPECT_FLOAT_EQ (param.getPlainValue(), 10.0f);
    EXPECT_EQ (calls, 1);
    EXPECT_DOUBLE_EQ ((double) param.stateTree.getProperty ("value"), 0.0);

    // Moves the plain value behind the setter's back. If the repeated 0.0 were processed again it
    // would return to 10 and the callback count would rise to 2.
    param.getValueObject()->setValue (15.0f, false);
    param.setValueNormalised (0.0f, false);
    EXPECT_FLOAT_EQ (param.getPlainValue(), 15.0f); // later identical calls do nothing
    EXPECT_EQ (calls, 1);
}

TEST (MidiParam, InvertedParameterReportsWhatTheHostSet)
{
    MidiParam param ("p", { 0.0f, 100.0f });
    param.setInverted (true);
    // The flip happens between the host value and the value object: 0.25 from the host is held as
    // 0.75, giving 75 of 0..100, and getValue flips it back. Code reading normalisedValue directly
    // sees the inner side.
    param.setValueNormalised (0.25f, true);
    EXPECT_FLOAT_EQ (param.getValue(), 0.25f);
    EXPECT_FLOAT_EQ (param.getValueObject()->normalisedValue, 0.75f);
    EXPECT_FLOAT_EQ (param.getPlainValue(), 75.0f);
    EXPECT_TRUE (param.isOrientationInverted());
}

TEST (MidiParam, HostValueIsIgnoredDuringAUserGesture)
{
    MidiParam param ("p", { 0.0f, 1.0f });
    param.setValue (0.4f);
    EXPECT_FLOAT_EQ (param.getPlainValue(), 0.4f);

    // While the user holds the control, values from the host are dropped and not kept for later;
    // 0.9 takes effect only when it is sent again after endGesture.
    param.beginGesture();
    EXPECT_TRUE (param.isGestureActive());
    param.setValue (0.9f);
    EXPECT_FLOAT_EQ (param.getPlainValue(), 0.4f);
    param.endGesture();
    EXPECT_FALSE (param.isGestureActive());
    param.setValue (0.9f);
    EXPECT_FLOAT_EQ (param.getPlainValue(), 0.9f);
}

TEST (MidiParam, SetRangeWidensAnUntouchedUnitRange)
{
    MidiParam param ("p", { 0.0f, 1.0f });
    param.setValueNormalised (0.5f, true);
    // The plain value is kept when the range grows, so 0.5 stays 0.5 and does not move to 50, the
    // middle of the new range.
    param.setRange (0.0f, 100.0f);
    EXPECT_EQ (param.getMaxRange().end, 100.0f);
    EXPECT_EQ (param.getCurrentRange().end, 100.0f);
    EXPECT_FLOAT_EQ (param.getPlainValue(), 0.5f);
}

TEST (MidiParam, BeatUnitsNeedTheBeatMode)
{
    MidiParam param ("p", { 0.0f, 1.0f });
    param.setUnits ("ms");
    // Refused without an error because no beat range has been set, so the units stay "ms". The
    // same call succeeds once setModeRange has added the beat mode.
    param.setUnits ("meas");
    EXPECT_EQ (param.getUnits(), "ms");
    param.setModeRange (ParameterValueObject::beatMode, { 0.0f, 4.0f }, 0, false);
    param.setUnits ("meas");
    EXPECT_EQ (param.getUnits(), "meas");
    EXPECT_EQ (param.getLabel(), "meas");
}

TEST (MidiParam, SkewForCentrePutsTheCentreHalfway)
{
    MidiParam param ("freq", { 20.0f, 20000.0f });
    // The centre sits at 980 / 19980, about 0.049 of the range, and the skew is the power that
    // turns this into 0.5, about 0.23.
    param.setSkewForCentre (1000.0f);
    EXPECT_NEAR (param.getMaxRange().convertFrom0to1 (0.5f), 1000.0f, 0.5f);

    const float skew = param.getMaxRange().skew;
    // Neither centre can be used: one is the start itself and the other lies beyond the end. Both
    // calls have to leave the earlier skew as it was.
    param.setSkewForCentre (20.0f);     // no finite skew puts the start halfway
    param.setSkewForCentre (50000.0f);
    EXPECT_EQ (param.getMaxRange().skew, skew);
    EXPECT_NEAR (param.skewProportion (0.5f), std::pow (0.5f, skew), 1e-6f);
    // A negative proportion raised to a fractional power would be NaN, so it is taken as 0.
    EXPECT_EQ (param.skewProportion (-1.0f), 0.0f);
}

TEST (MidiParam, TypedValuesOutsideTheRangeAreClamped)
{
    MidiParam param ("p", { -10.0f, 10.0f });
    // The skew makes clamping matter: -1000 would be a proportion of -49.5, which has no real
    // result when raised to the power 0.3. 1e40 is larger than a float can hold and must still end
    // at 1.
    param.setSkew (0.3f);
    EXPECT_FLOAT_EQ (param.getValueForText ("-1000"), 0.0f);
    EXPECT_FLOAT_EQ (param.getValueForText ("1e40"), 1.0f);
    EXPECT_FLOAT_EQ (param.getValueForText ("10"), 1.0f);

    param.setPlainValue (-std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ (param.getPlainValue(), -10.0f);
    // NaN cannot be clamped by comparison, so only a finite result is asked for here, not a
    // particular one.
    param.setPlainValue (std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE (std::isfinite (param.getPlainValue()));
    param.setPlainValue (std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ (param.getPlainValue(), 10.0f);
}

TEST (MidiParam, TextShowsThePlainValueThroughTheHostRange)
{
    MidiParam param ("p", { 0.0f, 200.0f });
    param.setUnits ("ms");
    EXPECT_EQ (param.getText (0.25f, 3), "50 ms");
    // The unit is chosen by the size of the value, so zero is shown in a smaller unit than the
    // parameter's own.
    EXPECT_EQ (param.getText (0.0f, 3), "0 " + juce::String::fromUTF8 ("\xc2\xb5s"));
    // A bare number is read in the parameter's units. One with a unit is converted first: .15 s is
    // 150 ms, which is 0.75 of 0..200.
    EXPECT_FLOAT_EQ (param.getValueForText ("150"), 0.75f);
    EXPECT_FLOAT_EQ (param.getValueForText ("150 ms"), 0.75f);
    EXPECT_FLOAT_EQ (param.getValueForText (".15 s"), 0.75f);
    param.setPlainValue (12.345f);
    EXPECT_EQ (param.getCurrentValueAsText(), "12 ms");
}

TEST (MidiParam, TextOfAnInvertedParameterFollowsTheHostValue)
{
    MidiParam param ("p", { 0.0f, 200.0f });
    param.setInverted (true);
    // Text goes through the same flip as the value: host 0.25 is 0.75 inside and reads as 150.
    // Typing 150 has to give back 0.25, or editing the text would move the control to the mirrored
    // position.
    EXPECT_EQ (param.getText (0.25f, 0), "150");
    EXPECT_FLOAT_EQ (param.getValueForText ("150"), 0.25f);
    param.setValue (0.25f);
    EXPECT_FLOAT_EQ (param.getPlainValue(), 150.0f);
    EXPECT_EQ (param.getCurrentValueAsText(), "150");
}

TEST (MidiParam, TextOfAnIntegerParameterIsTheValueItWouldTake)
{
    MidiParam param ("p", { 1.0f, 9.0f });
    param.getValueObject()->integerFlag = true;
    EXPECT_EQ (param.getText (0.3f, 0), "3"); // 3.4 is stored as 3
    param.setValue (0.3f);
    EXPECT_EQ (param.getPlainValue(), 3.0f);
}

// Text without a usable number returns the current host value, here (5 + 10) / 20 = 0.75, so a
// typing mistake moves nothing. "nan", "inf" and "1/0" are in the list because a number parser
// might accept them or divide by zero.
TEST (MidiParam, TextNamingNoValueKeepsTheValue)
{
    MidiParam param ("p", { -10.0f, 10.0f });
    param.setPlainValue (5.0f);
    for (const char* text : { "", "abc", "nan", "inf", "-", "1/0" })
    {
        const float v = param.getValueForText (text);
        EXPECT_FLOAT_EQ (v, 0.75f) << text;
    }
}

TEST (MidiParam, StepHelpersAreSafeWithOneStep)
{
    MidiParam param ("p", { 0.0f, 1.0f });
    // With a single choice the usual index / (count - 1) would divide by zero, so the position
    // must be 0, and an index beyond the last choice must still give a finite number.
    param.setChoices ({ "Only" }, false);
    EXPECT_EQ (param.getStepIndex (0.7f), 0);
    EXPECT_EQ (param.getStepPosition (0), 0.0f);
    EXPECT_TRUE (std::isfinite (param.getStepPosition (1)));

    param.setChoices ({ "Off", "1/4", "1/2", "1" }, true);
    EXPECT_TRUE (param.stepNamesAreValues());
    // With four choices the positions are 0, 1/3, 2/3 and 1. The middle, 0.5, lies between indices
    // 1 and 2 and gives the lower one.
    EXPECT_EQ (param.getStepIndex (0.5f), 1);
    EXPECT_EQ (param.getStepIndex (1.0f), 3);
    EXPECT_FLOAT_EQ (param.getStepPosition (2), 2.0f / 3.0f);
}

TEST (MidiParam, ToggleFlipsOnMidiAndKeysAndIgnoresZeroAndReleases)
{
    MidiParam param ("Enable", { 0.0f, 1.0f });
    param.makeSwitch (0);
    EXPECT_EQ (param.getControlStyle(), MidiParam::toggleSwitch);

    // For a toggle, any value above zero flips the state, however small: 0.8 turns it on and 0.1
    // turns it off again. Zero is what a button sends when let go, and counting it would undo each
    // press.
    param.handleMidiValue (0.8f, 0);
    EXPECT_EQ (param.getPlainValue(), 1.0f);
    param.handleMidiValue (0.0f, 0);
    EXPECT_EQ (param.getPlainValue(), 1.0f);
    param.handleMidiValue (0.1f, 0);
    EXPECT_EQ (param.getPlainValue(), 0.0f);
    EXPECT_FALSE (param.isGestureActive());

    const juce::KeyPress key ('t');
    param.setMappedKey (key);
    EXPECT_TRUE (param.handleKeyTrigger (key, true));
    EXPECT_EQ (param.getPlainValue(), 1.0f);
    // The release is reported as handled, so nobody else acts on it, but it does not flip the
    // state. The mapped key also matches with shift held, while an unmapped key returns false.
    EXPECT_TRUE (param.handleKeyTrigger (key, false));
    EXPECT_EQ (param.getPlainValue(), 1.0f);
    EXPECT_TRUE (param.handleKeyTrigger (juce::KeyPress ('t', juce::ModifierKeys::shiftModifier, 0), true));
    EXPECT_EQ (param.getPlainValue(), 0.0f);
    EXPECT_FALSE (param.handleKeyTrigger (juce::KeyPress ('x'), true));
}

TEST (MidiParam, MomentaryFollowsPressAndRelease)
{
    MidiParam param ("Hold", { 0.0f, 1.0f });
    // Here the argument is 1 where the toggle tests pass 0, and the release now matters: the value
    // is 1 while the key is down and goes back to 0 when it comes up.
    param.makeSwitch (1);
    const juce::KeyPress key ('h');
    param.setMappedKey (key);
    param.handleKeyTrigger (key, true);
    EXPECT_EQ (param.getPlainValue(), 1.0f);
    param.handleKeyTrigger (key, false);
    EXPECT_EQ (param.getPlainValue(), 0.0f);

    // A momentary trigger learnt at full value ignores the zero that follows.
    param.addMapEntry (MidiMapEntry (juce::MidiMessage::noteOn (1, 60, 1.0f), juce::String()));
    param.handleMidiValue (0.6f, 0);
    EXPECT_EQ (param.getPlainValue(), 1.0f);
    param.handleMidiValue (0.0f, 0);
    EXPECT_EQ (param.getPlainValue(), 1.0f);
}

TEST (MidiParam, KeyLearnMapsTheNextPressAndAnnouncesIt)
{
    std::vector<juce::String> shown;
    // The handler is static and captures a local vector by reference, so it is removed at the end
    // of the test, before the vector goes away.
    MidiLearner::setNotificationHandler ([&] (const juce::String& text) { shown.push_back (text); });

    MidiParam param ("p", { 0.0f, 1.0f });
    param.handleLearnMenuResult (MidiLearner::addKeyboardTriggerId);
    EXPECT_TRUE (param.isLearningKey());
    // The press that ends learning is used up by it: the key is mapped and also stored as text in
    // the parameter node, but the value does not change. Two notifications are expected in all,
    // the last one naming the key.
    EXPECT_TRUE (param.handleKeyTrigger (juce::KeyPress ('k'), true));
    EXPECT_FALSE (param.isLearningKey());
    EXPECT_EQ (param.getMappedKey(), juce::KeyPress ('k'));
    EXPECT_EQ (param.getParameterNode().getProperty ("mappedKey").toString(), juce::KeyPress ('k').getTextDescription());
    ASSERT_EQ (shown.size(), 2u);
    EXPECT_EQ (shown[1], "Mapped Key: " + juce::KeyPress ('k').getTextDescription());
    EXPECT_EQ (param.getPlainValue(), 0.0f); // learning does not press

    MidiLearner::setNotificationHandler (nullptr);
}

TEST (MidiParam, LinkToFrontsTheSourceAndResetsWithoutOne)
{
    MidiParam source ("Drive", { 0.0f, 10.0f });
    source.setEnabled (false);
    MidiParam mirror ("Parameter1", { 0.0f, 1.0f });
    mirror.setName ("", false);

    // Linking takes over the source's value object, display name and enabled state, so the mirror
    // becomes disabled along with it.
    mirror.linkTo (&source, true, true);
    EXPECT_EQ (mirror.getValueObject(), source.getValueObject());
    EXPECT_EQ (mirror.getDisplayName(), "Drive");
    EXPECT_FALSE (mirror.isEnabled());

    // Without a source the mirror gets a value object of its own, never null, and loses the
    // borrowed name. The disabled state taken from the source remains.
    mirror.linkTo (nullptr, true, true);
    EXPECT_NE (mirror.getValueObject(), source.getValueObject());
    EXPECT_NE (mirror.getValueObject(), nullptr);
    EXPECT_EQ (mirror.getDisplayName(), "");
    EXPECT_FALSE (mirror.isEnabled());
}

TEST (MidiParam, ValueObjectChangesReachEveryParameterThatFrontsIt)
{
    MidiParam a ("a", { 0.0f, 1.0f });
    MidiParam b ("b", a);
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;
    b.addChangeListener (&counter);
    // Change messages arrive asynchronously, so any left over from the set-up are delivered first
    // and the counter is then cleared.
    midiParamPumpMessages (20);
    counter.count = 0;

    a.setPlainValue (0.7f);
    midiParamPumpMessages (20);
    // Only a lower limit is checked, since a ChangeBroadcaster may merge several changes into one
    // message.
    EXPECT_GE (counter.count, 1);
    EXPECT_FLOAT_EQ (b.getPlainValue(), 0.7f);
    // The counter is declared after b and so is destroyed first; it has to be detached before
    // that.
    b.removeChangeListener (&counter);
}

class MidiParamMasterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The walker passes each main parameter to the visitor until the visitor returns false. It
        // reads mains at the time of the call, so a test may fill or replace the list later.
        MidiParam::setMainParameterWalker ([this] (const MidiParam::MainParameterVisitor& visit)
                                           {
                                               for (auto* p : mains)
                                                   if (! visit (*p))
                                                       return;
                                           });
    }
    // The walker captures this fixture, so it must not outlive it.
    void TearDown() override { MidiParam::setMainParameterWalker (nullptr); }

    // Not owned: each test keeps its parameters alive for as long as they are listed here.
    std::vector<MidiParam*> mains;
};

TEST_F (MidiParamMasterTest, EffectParameterForwardsLearningToTheMainParameter)
{
    MidiParam main ("Cutoff", { 0.0f, 1.0f });
    mains.push_back (&main);
    // The parameter was built before it was added to the list, so its link has to be worked out
    // again for it to be recognised as a main parameter. The effect below is built afterwards and
    // finds its master at once.
    main.updateMasterLink();
    EXPECT_TRUE (main.isMainProcessorParameter());
    EXPECT_EQ (main.getLinkedMaster(), nullptr);

    MidiParam effect ("Cutoff", main);
    EXPECT_FALSE (effect.isMainProcessorParameter());
    EXPECT_EQ (effect.getLinkedMaster(), &main);

    effect.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 74, 10), juce::String()));
    EXPECT_EQ (main.getMidiMap().size(), 1);
    // The addresses are compared to show that the effect hands out the main parameter's own list
    // and not a copy, so an entry learnt through either one is seen by both.
    EXPECT_EQ (&effect.getMidiMap(), &main.getMidiMap());
    EXPECT_TRUE (effect.isMapped());

    effect.setMappedKey (juce::KeyPress ('q'));
    EXPECT_EQ (main.getMappedKey(), juce::KeyPress ('q'));

    // The main parameter handles the controller; the effect's own list is empty.
    EXPECT_TRUE (main.handleMidiBuffer (midiParamBufferWith (juce::MidiMessage::controllerEvent (1, 74, 127)), {}, {}, main.getValue()));
    // The effect follows without handling the message itself, because both parameters front the
    // same value object: controller value 127 becomes 1.0.
    EXPECT_FLOAT_EQ (effect.getPlainValue(), 1.0f);

    effect.clearMappings();
    EXPECT_FALSE (main.isMapped());

    // Fronting another value object ends the forwarding.
    effect.linkTo (nullptr, false, false);
    EXPECT_EQ (effect.getLinkedMaster(), nullptr);
}

// Links are made by the hundred (a voice rebuild, a restore): finding a
// link's master walks the main parameters once, and stops at the parameter
// itself when it is one of them.
TEST_F (MidiParamMasterTest, ALinkWalksTheMainParametersOnceAndFindsTheFirstSharer)
{
    MidiParam other ("Other", { 0.0f, 1.0f });
    MidiParam first ("Cutoff", { 0.0f, 1.0f });
    MidiParam second ("Cutoff copy", first); // a second main face of the same value
    mains = { &other, &first, &second };
    int visits = 0;
    // Replaces the fixture's walker with one that counts visits. It captures the local counter by
    // reference; TearDown removes it.
    MidiParam::setMainParameterWalker ([this, &visits] (const MidiParam::MainParameterVisitor& visit)
                                       {
                                           for (auto* p : mains)
                                           {
                                               ++visits;
                                               if (! visit (*p))
                                                   return;
                                           }
                                       });

    struct Case { const char* what; MidiParam* source; MidiParam* master; };
    const Case cases[] = {
        { "shares the value of two main parameters", &second, &first },
        { "shares the value of one", &other, &other },
        { "fronts a value of its own", nullptr, nullptr },
    };
    for (const auto& c : cases)
    {
        MidiParam voice ("Voice", { 0.0f, 1.0f });
        // Cleared after construction, so that only the walk made by linkTo is counted.
        visits = 0;
        voice.linkTo (c.source, false, false);
        EXPECT_EQ (voice.getLinkedMaster(), c.master) << c.what;
        // Three visits even when the very first parameter matches: the walk goes on, because it
        // ends early only on meeting the linked parameter itself, and voice is not in the list.
        // For the shared value, first wins over second by its place in the list.
        EXPECT_EQ (visits, 3) << c.what;
    }

    // A main parameter: the walk ends at it, and it forwards to no one.
    visits = 0;
    first.updateMasterLink();
    EXPECT_EQ (visits, 2);
    EXPECT_EQ (first.getLinkedMaster(), nullptr);
}

TEST_F (MidiParamMasterTest, AWeakReferenceToADestroyedMasterEndsForwarding)
{
    auto main = std::make_unique<MidiParam> ("Cutoff", juce::NormalisableRange<float> (0.0f, 1.0f));
    mains.push_back (main.get());
    MidiParam effect ("Cutoff", *main);
    ASSERT_EQ (effect.getLinkedMaster(), main.get());

    // The list is emptied before the parameter is destroyed, so that a later walk does not meet a
    // dangling pointer.
    mains.clear();
    main.reset();
    EXPECT_EQ (effect.getLinkedMaster(), nullptr);
    // With the master gone the entry has to land in the effect's own list, not be lost or sent to
    // the destroyed parameter.
    effect.addMapEntry (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 1, 1), juce::String()));
    EXPECT_EQ (effect.getMidiMap().size(), 1);
}

class MidiParamHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // addParameter hands ownership to the processor, so the fixture keeps a plain pointer and
        // must not delete it.
        param = new MidiParam ("Volume", { 0.0f, 1.0f });
        processor.addParameter (param);
        param->addListener (&recorder);
    }
    void TearDown() override
    {
        // The host name, gesture mode and clock are shared by the whole program. The name is
        // cleared first because updateHostGestureMode works the mode out from it.
        HostEnvironment::setHostNameOverride ({});
        MidiParam::updateHostGestureMode();
        MidiParam::setClock (nullptr);
    }

    HostProcessor processor;
    MidiParam* param = nullptr; // owned by the processor
    HostRecorder recorder;
};

TEST_F (MidiParamHostTest, GesturesAndValuesReachTheHostDirectly)
{
    HostEnvironment::setHostNameOverride ("Ableton Live");
    MidiParam::updateHostGestureMode();
    ASSERT_TRUE (MidiParam::sendsHostGesturesDirectly());

    param->beginGesture();
    param->setValueNormalised (0.6f, true);
    param->endGesture();
    EXPECT_EQ (recorder.gestures, (std::vector<bool> { true, false }));
    // Beginning and ending the gesture add no values of their own; only the one notified set
    // reaches the host.
    ASSERT_EQ (recorder.values.size(), 1u);
    EXPECT_FLOAT_EQ (recorder.values[0], 0.6f);

    param->setValueNormalised (0.2f, false); // without notification: silent
    EXPECT_EQ (recorder.values.size(), 1u);
}

TEST_F (MidiParamHostTest, BitwigGetsGesturesOnTheMessageThreadEndingAfterTheLastChange)
{
    // Static so that the lambda given to setClock can read it without a capture. It is assigned
    // separately so that a repeated run of the test starts from 1000 again.
    static juce::uint32 clock;
    clock = 1000;
    MidiParam::setClock ([] { return clock; });
    HostEnvironment::setHostNameOverride ("Bitwig Studio");
    MidiParam::updateHostGestureMode();
    ASSERT_FALSE (MidiParam::sendsHostGesturesDirectly());

    param->beginGesture();
    param->setValueNormalised (0.6f, true);
    param->endGesture();
    EXPECT_TRUE (recorder.gestures.empty());

    // The begin is delivered by the message loop, but the end is held back: the test clock stands
    // still, so no time has passed since the last change, however long the loop runs.
    midiParamPumpMessages (60);
    EXPECT_EQ (recorder.gestures, (std::vector<bool> { true }));

    // Moving the clock on by 150 is enough for the pending end to be sent during the next run of
    // the loop.
    clock += 150;
    midiParamPumpMessages (60);
    EXPECT_EQ (recorder.gestures, (std::vector<bool> { true, false }));
}

TEST_F (MidiParamHostTest, MidiValuesArriveAsAGesture)
{
    HostEnvironment::setHostNameOverride ({});
    MidiParam::updateHostGestureMode();
    // The parameter opens and closes the gesture around the value by itself. Read back as MIDI,
    // 0.5 * 127 = 63.5 is cut down to 63, not rounded up.
    param->handleMidiValue (0.5f, 0);
    EXPECT_EQ (recorder.gestures, (std::vector<bool> { true, false }));
    EXPECT_FLOAT_EQ (param->getPlainValue(), 0.5f);
    EXPECT_EQ (param->getValueAsMidi(), 63);
}
} // namespace

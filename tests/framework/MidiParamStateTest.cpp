/*
 * Checks that a parameter's ranges, units, quantiser and value survive a trip through a
 * juce::ValueTree. Several tests write one parameter with writeValueState or saveSettings, build a
 * second with the same coded ranges and read the tree into it. Others fill the child by hand, to
 * feed in damaged numbers or modes the parameter lacks, and check what the read leaves alone. The
 * child is looked up by the parameter's name, so writer and reader must share it. The child
 * written to a preset holds the plain value, whereas getValue gives the normalised position a host
 * sees.
 */
#include <gtest/gtest.h>

#include "framework/MidiParam.h"

#include <limits>
#include <memory>
#include <string>

namespace
{
// A parameter as a processor would code it: free range -48..48 in dB, with
// beat and pitch modes on offer.
std::unique_ptr<MidiParam> makeCodedParam (const juce::String& name = "Detune")
{
    auto param = std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (-48.0f, 48.0f));
    param->setUnits ("dB");
    param->setModeRange (ParameterValueObject::beatMode, { 0.0625f, 4.0f }, 0, false);
    param->setModeRange (ParameterValueObject::pitchMode, { -24.0f, 24.0f }, 0, true);
    return param;
}

TEST (MidiParamState, WritesTheValueStateKeys)
{
    // The current range -12..12 lies inside the coded -48..48, so the two differ and both pairs of
    // limits are expected in the child. The value is written as plain 6.0, not as its normalised
    // position.
    auto param = makeCodedParam();
    param->setRange (-12.0f, 12.0f);
    param->setPlainValue (6.0f);

    juce::ValueTree tree ("preset");
    param->writeValueState (tree);
    const auto child = tree.getChildWithName ("Detune");
    ASSERT_TRUE (child.isValid());

    EXPECT_DOUBLE_EQ ((double) child["UnQ_Prop_CurrentRange_min"], -12.0);
    EXPECT_DOUBLE_EQ ((double) child["UnQ_Prop_CurrentRange_max"], 12.0);
    EXPECT_DOUBLE_EQ ((double) child["UnQ_Prop_MaxRange_min"], -48.0);
    EXPECT_DOUBLE_EQ ((double) child["UnQ_Prop_MaxRange_max"], 48.0);
    EXPECT_EQ (child["units"].toString(), "dB");
    EXPECT_EQ ((int) child["QIndex"], 0);
    // With no quantiser set the two indices differ: beat reads 0 but pitch reads 1, because the
    // pitch index is a scale mask and 1 is its resting value.
    EXPECT_EQ ((int) child["pitch_QIndex"], 1);
    EXPECT_DOUBLE_EQ ((double) child["value"], 6.0);
    EXPECT_TRUE (child.getChildWithName ("Automator").isValid());

    // Beat and pitch current ranges equal their maximum ranges: not written.
    EXPECT_FALSE (child.hasProperty ("Beat_Prop_CurrentRange_min"));
    EXPECT_FALSE (child.hasProperty ("Beat_Prop_CurrentRange_max"));
    EXPECT_FALSE (child.hasProperty ("Pitch_Prop_CurrentRange_min"));
}

TEST (MidiParamState, RoundTripRestoresRangesUnitsQuantiseAndValue)
{
    auto saved = makeCodedParam();
    // setRange changes the record of whichever mode is active, so the order matters. This call
    // narrows the free range; after setPitchQuantise the same method narrows the pitch range
    // instead.
    saved->setRange (-12.0f, 12.0f);
    saved->setPitchQuantise (2741);
    saved->setRange (-7.0f, 19.0f); // pitch current range
    saved->setPitchRoot (2);
    // Mask 2741 has bits 0, 2, 4, 5, 7, 9 and 11 set, counted in semitones from the root. With
    // root 2, plain 4 is bit 2 and allowed, 5 is bit 3 and not, so 4.2 lands on 4.
    saved->setPlainValue (4.2f);    // quantised to E in D major
    ASSERT_FLOAT_EQ (saved->getPlainValue(), 4.0f);

    juce::ValueTree tree ("session");
    saved->writeValueState (tree);
    const auto child = tree.getChildWithName ("Detune");
    EXPECT_DOUBLE_EQ ((double) child["Pitch_Prop_CurrentRange_min"], -7.0);
    EXPECT_DOUBLE_EQ ((double) child["Pitch_Prop_CurrentRange_max"], 19.0);
    EXPECT_EQ ((int) child["pitch_QIndex"], 2741);
    EXPECT_EQ (child["units"].toString(), "semis");

    auto loaded = makeCodedParam();
    // The root is set on the reading side before the read, so that the restored mask is applied
    // from the same root as when the value was saved.
    loaded->setPitchRoot (2);
    loaded->readValueState (tree);
    auto* object = loaded->getValueObject();
    EXPECT_EQ (object->getPitchScaleMask(), 2741);
    EXPECT_EQ (object->getActiveMode(), ParameterValueObject::pitchMode);
    EXPECT_EQ (loaded->getUnits(), "semis");
    // Both records are checked, not just the active one: the free range must come back even though
    // pitch mode was active when the state was written.
    const auto& free = object->getModeRecord (ParameterValueObject::unquantisedMode);
    EXPECT_EQ (free.currentRange.start, -12.0f);
    EXPECT_EQ (free.currentRange.end, 12.0f);
    const auto& pitch = object->getModeRecord (ParameterValueObject::pitchMode);
    EXPECT_EQ (pitch.currentRange.start, -7.0f);
    EXPECT_EQ (pitch.currentRange.end, 19.0f);
    EXPECT_FLOAT_EQ (loaded->getPlainValue(), 4.0f);
    EXPECT_FLOAT_EQ (loaded->getValue(), saved->getValue());
    EXPECT_TRUE (loaded->isEnabled());
    // A copy of the loaded child, carrying the normalised value from then on.
    EXPECT_TRUE (loaded->stateTree.hasProperty ("UnQ_Prop_MaxRange_min"));
    EXPECT_FLOAT_EQ ((float) (double) loaded->stateTree["value"], loaded->getValue());
}

TEST (MidiParamState, BeatQuantiseRoundTrip)
{
    auto saved = makeCodedParam ("Length");
    // Choosing the quantiser first makes beat mode active, so the following setRange narrows the
    // beat range 0.0625..4 to 0.125..2 and leaves the free range as coded.
    saved->setBeatQuantise (4);
    saved->setRange (0.125f, 2.0f);
    saved->setPlainValue (0.3f);

    juce::ValueTree tree ("preset");
    saved->writeValueState (tree);
    auto loaded = makeCodedParam ("Length");
    loaded->readValueState (tree);
    EXPECT_EQ (loaded->getValueObject()->getBeatQuantiseIndex(), 4);
    EXPECT_EQ (loaded->getUnits(), "meas");
    EXPECT_EQ (loaded->getCurrentRange().start, 0.125f);
    EXPECT_EQ (loaded->getCurrentRange().end, 2.0f);
    EXPECT_FLOAT_EQ (loaded->getPlainValue(), saved->getPlainValue());
}

// A damaged state may hold any number where a quantiser index belongs; one
// beyond what an int holds (found by the state fuzzer: 3.3e171) or not a
// number at all reads as no quantiser, and the value still comes back.
TEST (MidiParamState, QuantiserIndicesBeyondAnIntReadAsNone)
{
    // The list covers numbers far outside an int on both sides, NaN, infinity, and a text whose
    // number is too large for a double. 4294967296 is 2 to the power 32, so keeping only its low
    // 32 bits would give 0 instead of showing that it is out of range.
    const juce::var damaged[] = { 3.33173e171, -1.0e300, std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(), 4294967296.0, "1e400" };
    for (const auto& index : damaged)
        for (const char* key : { "QIndex", "pitch_QIndex" })
        {
            // Each value is tried under each key in a fresh tree and parameter, so one bad index
            // cannot hide the effect of another. The child has no range properties, and 12.0 fits
            // the coded -48..48.
            juce::ValueTree tree ("preset");
            auto child = tree.getOrCreateChildWithName ("Detune", nullptr);
            child.setProperty (key, index, nullptr);
            child.setProperty ("value", 12.0, nullptr);

            auto param = makeCodedParam();
            param->readValueState (tree);
            // Not the var's own text: JUCE turns a NaN into an int on the way.
            const auto what = juce::String (key) + " = " + juce::String (std::to_string ((double) index));
            EXPECT_EQ (param->getValueObject()->getBeatQuantiseIndex(), 0) << what;
            EXPECT_EQ (param->getValueObject()->getPitchScaleMask(), 1) << what;
            EXPECT_EQ (param->getValueObject()->getActiveMode(), ParameterValueObject::unquantisedMode) << what;
            EXPECT_FLOAT_EQ (param->getPlainValue(), 12.0f) << what;
        }
}

TEST (MidiParamState, SavedModesThatTheParameterDoesNotOfferAreIgnored)
{
    juce::ValueTree tree ("preset");
    auto child = tree.getOrCreateChildWithName ("Plain", nullptr);
    child.setProperty ("QIndex", 3, nullptr);
    child.setProperty ("pitch_QIndex", 4095, nullptr);
    child.setProperty ("units", "meas", nullptr);
    child.setProperty ("value", 0.5, nullptr);

    // No setModeRange call is made here, so only the free mode is on offer. The saved "meas" must
    // be dropped along with the quantiser indices, or the units would contradict the active mode.
    MidiParam param ("Plain", { 0.0f, 1.0f });
    param.setUnits ("%");
    param.readValueState (tree);
    EXPECT_EQ (param.getValueObject()->getActiveMode(), ParameterValueObject::unquantisedMode);
    EXPECT_EQ (param.getUnits(), "%");
    EXPECT_FLOAT_EQ (param.getPlainValue(), 0.5f);
}

TEST (MidiParamState, MissingChildIsAddedAndTheDefaultApplied)
{
    MidiParam param ("Cutoff", { 0.0f, 100.0f });
    param.setSkew (0.5f);
    // The default 0.25 means a quarter of the plain range, here 25. Taken as a normalised position
    // under skew 0.5 it would give 0.25 squared, or 6.25. The value is moved to 90 first so that
    // applying the default shows.
    param.setDefaultValue (0.25f, true);
    param.setPlainValue (90.0f);

    juce::ValueTree tree ("preset");
    param.readValueState (tree);
    EXPECT_TRUE (tree.getChildWithName ("Cutoff").isValid());
    // The stored default is a linear proportion; the skewed range maps it back.
    EXPECT_NEAR (param.getPlainValue(), 25.0f, 1e-3f);
}

// One row of expectations per save mode: whether saveSettings nests the value state in the
// settings, and whether loading takes the maximum range from it.
struct SaveModeCase { int saveMode; bool valueStateInSettings; bool maxRangeRead; };

class MidiParamSaveModeTest : public ::testing::TestWithParam<SaveModeCase> {};

TEST_P (MidiParamSaveModeTest, SettingsCarryTheValueStateBySaveMode)
{
    const auto c = GetParam();
    // Both sides come from the same lambda, so the loaded parameter starts at the coded 0..10 in
    // cents and any difference afterwards is due to the settings.
    auto makeTune = [&c]
    {
        auto p = std::make_unique<MidiParam> ("Tune", juce::NormalisableRange<float> (0.0f, 10.0f));
        p->saveMode = c.saveMode;
        p->setUnits ("cents");
        p->setModeRange (ParameterValueObject::pitchMode, { -24.0f, 24.0f }, 0, true);
        return p;
    };

    auto saved = makeTune();
    saved->setInverted (true);
    // Must come before setPitchQuantise, since it is the free range that is to be widened from
    // 0..10 to -20..20.
    saved->setRange (-20.0f, 20.0f); // widens the coded maximum range
    saved->setPitchQuantise (4095);
    saved->setValueNormalised (0.75f, true);
    ASSERT_FLOAT_EQ (saved->getPlainValue(), -12.0f); // inverted: 1 - 0.75 of -24..24

    juce::ValueTree settings ("settings");
    saved->saveSettings (settings);
    const auto child = settings.getChildWithName ("Tune");
    ASSERT_TRUE (child.isValid());
    EXPECT_TRUE ((bool) child["inverted"]);
    // The value state sits one level deeper, in a child of the same name inside the settings
    // child. Where it is absent, getChildWithName returns an invalid tree, whose hasProperty is
    // false.
    EXPECT_EQ (child.getChildWithName ("Tune").hasProperty ("value"), c.valueStateInSettings);

    auto loaded = makeTune();
    loaded->loadSettings (settings);
    EXPECT_TRUE (loaded->isInverted());
    EXPECT_EQ (loaded->getSettingsTree(), child); // bound, not copied

    auto* object = loaded->getValueObject();
    const auto& freeMax = object->getModeRecord (ParameterValueObject::unquantisedMode).maxRange;
    // Without a saved value state the parameter keeps its coded range, units and resting mask,
    // although the inverted flag has still been loaded from the outer child.
    if (! c.valueStateInSettings)
    {
        EXPECT_EQ (freeMax.end, 10.0f);
        EXPECT_EQ (object->getPitchScaleMask(), 1);
        EXPECT_EQ (loaded->getUnits(), "cents");
        return;
    }
    EXPECT_EQ (freeMax.start, c.maxRangeRead ? -20.0f : 0.0f);
    EXPECT_EQ (freeMax.end, c.maxRangeRead ? 20.0f : 10.0f);
    EXPECT_EQ (object->getPitchScaleMask(), 4095);
    EXPECT_EQ (object->getActiveMode(), ParameterValueObject::pitchMode);
    EXPECT_EQ (loaded->getUnits(), "semis");
    EXPECT_FLOAT_EQ (loaded->getPlainValue(), -12.0f);
    EXPECT_FLOAT_EQ (loaded->getValue(), saved->getValue());
}

// In the first row maxRangeRead has no effect, because the test returns before using it.
INSTANTIATE_TEST_SUITE_P (Modes, MidiParamSaveModeTest, ::testing::Values (
    SaveModeCase { 0, false, true },
    SaveModeCase { 1, true, true },
    SaveModeCase { 2, true, false }));

TEST (MidiParamState, MixAndPanComeBackInTheirFixedRanges)
{
    juce::ValueTree tree ("preset");
    MidiParam mix ("Mix", { 0.0f, 100.0f });
    mix.setUnits ("%");
    mix.setModeRange (ParameterValueObject::beatMode, { 0.0625f, 4.0f }, 0, false);
    mix.setRange (10.0f, 50.0f);
    mix.setPlainValue (30.0f);
    mix.writeValueState (tree);
    auto mixChild = tree.getChildWithName ("Mix");
    // The saved child is altered after writing. Had the maximum of 5 been taken over, the value 30
    // could not come back; the loaded parameter keeps 0..100 and also drops the saved 10..50 and
    // the quantiser index.
    mixChild.setProperty ("UnQ_Prop_MaxRange_max", 5.0, nullptr);
    mixChild.setProperty ("QIndex", 3, nullptr);

    MidiParam loadedMix ("Mix", { 0.0f, 100.0f });
    loadedMix.setUnits ("%");
    loadedMix.setModeRange (ParameterValueObject::beatMode, { 0.0625f, 4.0f }, 0, false);
    loadedMix.readValueState (tree);
    EXPECT_EQ (loadedMix.getMaxRange().end, 100.0f);
    EXPECT_EQ (loadedMix.getCurrentRange().start, 0.0f);
    EXPECT_EQ (loadedMix.getValueObject()->getBeatQuantiseIndex(), 0);
    EXPECT_FLOAT_EQ (loadedMix.getPlainValue(), 30.0f);

    // Coded as -1..1, yet after the read both its ranges are -100..100, so a saved -50 is a valid
    // plain value and is not limited to -1.
    MidiParam pan ("pan", { -1.0f, 1.0f });
    tree.getOrCreateChildWithName ("pan", nullptr).setProperty ("value", -50.0, nullptr);
    pan.readValueState (tree);
    EXPECT_EQ (pan.getMaxRange().start, -100.0f);
    EXPECT_EQ (pan.getCurrentRange().end, 100.0f);
    EXPECT_FLOAT_EQ (pan.getPlainValue(), -50.0f);
}

TEST (MidiParamState, InvertedParameterKeepsItsHostValue)
{
    MidiParam saved ("Depth", { 0.0f, 8.0f });
    saved.setInverted (true);
    // Host value 0.2 is held as 0.8 inside, which is plain 6.4 of 0..8. The plain value is what
    // gets saved, so the read has to invert again to report 0.2 and not 0.8.
    saved.setValueNormalised (0.2f, true);
    juce::ValueTree tree ("preset");
    saved.writeValueState (tree);

    MidiParam loaded ("Depth", { 0.0f, 8.0f });
    loaded.setInverted (true);
    loaded.readValueState (tree);
    EXPECT_FLOAT_EQ (loaded.getValue(), 0.2f);
    EXPECT_FLOAT_EQ (loaded.getPlainValue(), saved.getPlainValue());
}

TEST (MidiParamState, MetaParameterIgnoresValueState)
{
    MidiParam meta ("Macro", { 0.0f, 1.0f });
    // With this flag set the read must not touch the value, so 0.3 stays although the child offers
    // 0.9.
    meta.metaFlag = true;
    meta.setPlainValue (0.3f);
    juce::ValueTree tree ("preset");
    tree.getOrCreateChildWithName ("Macro", nullptr).setProperty ("value", 0.9, nullptr);
    meta.readValueState (tree);
    EXPECT_FLOAT_EQ (meta.getPlainValue(), 0.3f);
}

TEST (MidiParamState, ACancelledLoadLeavesTheParameterUnchanged)
{
    MidiParam param ("Cutoff", { 0.0f, 1.0f });
    param.setPlainValue (0.3f);
    juce::ValueTree tree ("preset");
    tree.getOrCreateChildWithName ("Cutoff", nullptr).setProperty ("value", 0.9, nullptr);

    struct Loader : juce::Thread
    {
        Loader (MidiParam& p, juce::ValueTree t) : juce::Thread ("Plug Load-Save Thread"), param (p), tree (t) {}
        void run() override
        {
            // The thread asks itself to stop before reading, so the read always meets a cancelled
            // thread and the result does not depend on timing.
            signalThreadShouldExit();
            param.readValueState (tree);
        }
        MidiParam& param;
        juce::ValueTree tree;
    } loader (param, tree);
    loader.startThread();
    // Waiting here keeps the parameter and tree alive while the thread uses them, and makes the
    // check below run only after the read has ended.
    ASSERT_TRUE (loader.waitForThreadToExit (5000));
    EXPECT_FLOAT_EQ (param.getPlainValue(), 0.3f);
}
} // namespace

#include <gtest/gtest.h>

#include "framework/ParameterValueObject.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace
{
struct CountingListener : ParameterValueObject::Listener
{
    void valueObjectChanged (ParameterValueObject&) override { ++calls; }
    int calls = 0;
};

struct SnapCase { double value; int index; double expected; };

class SnapToDivisionTest : public ::testing::TestWithParam<SnapCase> {};

TEST_P (SnapToDivisionTest, SnapsByRule)
{
    const auto c = GetParam();
    EXPECT_NEAR (snapToDivision (c.value, c.index), c.expected, 1e-12)
        << "value " << c.value << " index " << c.index;
}

INSTANTIATE_TEST_SUITE_P (Rules, SnapToDivisionTest, ::testing::Values (
    SnapCase { 0.375, 2, 0.375 },        // dotted eighth stays
    SnapCase { 0.45, 2, 0.375 },
    SnapCase { 0.6, 2, 0.75 },           // above 1.1 x the power of two: next one, dotted
    SnapCase { 0.3, 3, 0.25 },
    SnapCase { 0.004, 3, 0.00390625 },
    SnapCase { 0.003, 3, 0.0 },          // below 1/256 counts as zero
    SnapCase { -0.3, 3, -0.25 },         // sign kept
    SnapCase { 0.3, 4, 1.0 / 3.0 },
    SnapCase { 0.3, 5, 1.0 / 3.0 },      // common: nearest of triplet, dotted, straight
    SnapCase { 0.7, 5, 0.75 },
    SnapCase { 1.0, 5, 1.0 },
    SnapCase { 0.2, 5, 0.1875 },
    SnapCase { 2.5, 6, 3.0 },            // halves away from zero
    SnapCase { 2.4, 9, 2.0 },
    SnapCase { 3.2, 7, 4.0 },
    SnapCase { 4.0, 7, 6.0 },            // the next even number above
    SnapCase { 3.0, 8, 4.0 },
    SnapCase { 4.0, 8, 4.0 },            // the even number at or above
    SnapCase { 0.0, 8, 0.0 },
    SnapCase { 4.6, 10, 5.0 },
    SnapCase { 0.3, 10, 3.0 },           // up to 1: nearest integer to the reciprocal
    SnapCase { 0.0, 10, 0.0 },           // no infinite result for zero
    SnapCase { 0.003, 11, 1.0 },
    SnapCase { 7.9, 11, 6.0 },
    SnapCase { 12.0, 11, 11.0 },
    SnapCase { 1.0e30, 7, 1.0e30 },      // too large for the integer rules: kept
    SnapCase { -0.3, 0, 0.3 }));         // unknown rules give the magnitude

struct PitchCase { int mask; int root; float value; float expected; };

class PitchQuantiseTest : public ::testing::TestWithParam<PitchCase> {};

TEST_P (PitchQuantiseTest, SnapsToScaleSteps)
{
    const auto c = GetParam();
    ParameterValueObject object;
    object.setModeRange (ParameterValueObject::pitchMode, { -200.0f, 200.0f }, c.root, true);
    object.setPitchQuantise (c.mask);
    EXPECT_EQ (object.quantise (c.value), c.expected) << "mask " << c.mask << " root " << c.root << " value " << c.value;
}

INSTANTIATE_TEST_SUITE_P (Scales, PitchQuantiseTest, ::testing::Values (
    PitchCase { 4095, 0, 5.7f, 5.0f },       // chromatic: whole semitones, towards zero
    PitchCase { 4095, 0, -5.5f, -5.0f },
    PitchCase { 2741, 0, 6.2f, 7.0f },       // major: F# goes up to G
    PitchCase { 2741, 0, 11.9f, 11.0f },
    PitchCase { 2741, 2, 3.5f, 4.0f },       // major from D
    PitchCase { 2, 0, 5.0f, 13.0f },         // only C#: next one is an octave up
    PitchCase { 4095, 0, -100.0f, -100.0f })); // far below the root, no long walk

TEST (ParameterValueObject, QuantiseLeavesNonFiniteValuesAlone)
{
    ParameterValueObject object;
    object.setPitchQuantise (4095);
    EXPECT_TRUE (std::isnan (object.quantise (std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ (object.quantise (-std::numeric_limits<float>::infinity()), -std::numeric_limits<float>::infinity());
    EXPECT_EQ (object.quantise (-1.0e30f), -1.0e30f);
}

TEST (ParameterValueObject, BeatQuantiseUsesTheDivisionRule)
{
    ParameterValueObject object;
    object.setBeatQuantise (3);
    EXPECT_EQ (object.getActiveMode(), ParameterValueObject::beatMode);
    EXPECT_FLOAT_EQ (object.quantise (0.3f), 0.25f);
    EXPECT_EQ (object.getPitchScaleMask(), 1);
}

TEST (ParameterValueObject, SetValueSnapsTinyValuesToZeroAndSkipsUnchanged)
{
    ParameterValueObject object;
    CountingListener listener;
    object.addListener (&listener);

    object.setValue (0.5f, true);
    EXPECT_EQ (listener.calls, 1);
    object.setValue (0.5f, true);
    EXPECT_EQ (listener.calls, 1);

    object.setValue (5.0e-9f, true);
    EXPECT_EQ (object.getPlainValue(), 0.0f);
    EXPECT_EQ (listener.calls, 2);

    object.setValue (0.25f, false);
    EXPECT_EQ (listener.calls, 2);
    object.removeListener (&listener);
}

TEST (ParameterValueObject, IntegerRulesOnlySetTheIntegerFlag)
{
    ParameterValueObject object;
    object.setBeatQuantise (6);
    EXPECT_TRUE (object.integerFlag);
    EXPECT_EQ (object.getBeatQuantiseIndex(), 0);
    EXPECT_EQ (object.getActiveMode(), ParameterValueObject::unquantisedMode);

    object.setBeatQuantise (0);
    EXPECT_TRUE (object.integerFlag);
}

TEST (ParameterValueObject, LeavingBeatModeKeepsItsUnits)
{
    ParameterValueObject object;
    object.setUnits ("ms");
    object.setBeatQuantise (3);
    EXPECT_EQ (object.getUnits(), "meas");
    object.setBeatQuantise (0);
    EXPECT_EQ (object.getUnits(), "meas");
    EXPECT_EQ (object.getActiveMode(), ParameterValueObject::unquantisedMode);
}

TEST (ParameterValueObject, SwitchingToPitchModeLimitsTheValueAndNotifies)
{
    ParameterValueObject object;
    object.setCurrentAndMaxRange (0.0f, 100.0f);
    object.setValue (80.0f, false);
    CountingListener listener;
    object.addListener (&listener);

    object.setPitchQuantise (4095);
    EXPECT_EQ (object.getActiveMode(), ParameterValueObject::pitchMode);
    EXPECT_EQ (object.getUnits(), "semis");
    EXPECT_EQ (object.getPlainValue(), 24.0f);
    EXPECT_EQ (listener.calls, 1);
    EXPECT_TRUE (object.getModeRecord (ParameterValueObject::pitchMode).available);
    object.removeListener (&listener);
}

TEST (ParameterValueObject, DefaultFollowsTheQuantiseMode)
{
    ParameterValueObject object;
    object.setCurrentAndMaxRange (0.0f, 10.0f);
    object.setDefaultValue (2.5f, false);
    EXPECT_FLOAT_EQ (object.getDefaultValue(), 0.25f);

    object.setBeatQuantise (3);
    object.setDefaultValue (0.75f, true);
    EXPECT_FLOAT_EQ (object.getDefaultValue(), 0.75f);
    object.setBeatQuantise (0);
    EXPECT_FLOAT_EQ (object.getDefaultValue(), 0.25f);
}

TEST (ParameterValueObject, ColourKeepsOrDimsTheFirstIconStroke)
{
    ParameterValueObject object;
    object.setColour (juce::Colours::red.withAlpha (0.5f), false);
    EXPECT_EQ (object.getColour(), juce::Colours::red);
    EXPECT_NEAR (object.firstIconStrokeFill.colour.getFloatAlpha(), 0.33f, 0.01f);
    object.setColour (juce::Colours::red, true);
    EXPECT_EQ (object.firstIconStrokeFill.colour, juce::Colours::red);
    EXPECT_EQ (object.secondIconStrokeFill.colour, juce::Colours::red);
}

TEST (ParameterValueObject, AudioRateBuffersExistOnlyWhenEnabledAndAreNeverMadeAtBlockTime)
{
    ParameterValueObject object;
    object.prepareAudioRateInput (512);
    EXPECT_EQ (object.getAudioRateInput(), nullptr);

    object.setAudioRateEnabled (true);
    ASSERT_NE (object.getAudioRateInput(), nullptr);
    EXPECT_EQ (object.getAudioRateCapacity(), ParameterValueObject::audioRateSize);

    object.getAudioRateInput()[100] = 0.5f;
    const auto* before = object.getAudioRateInput();
    object.prepareAudioRateInput (20000); // longer than the buffer: clears what it has
    EXPECT_EQ (object.getAudioRateInput(), before);
    EXPECT_EQ (object.getAudioRateInput()[100], 0.0f);
}

TEST (ParameterValueObject, AudioRateValuesAddTheInputThroughTheMaxRange)
{
    ParameterValueObject object;
    object.setCurrentAndMaxRange (0.0f, 10.0f);
    object.setValue (5.0f, false);
    object.setAudioRateEnabled (true);
    object.prepareAudioRateInput (16);

    auto* input = object.getAudioRateInput();
    input[0] = 0.1f;
    input[1] = 1.0f;  // limited to the top of the range
    input[2] = -0.2f;
    input[3] = std::numeric_limits<float>::quiet_NaN();
    object.computeAudioRateValues (16);

    const auto* output = object.getAudioRateOutput();
    EXPECT_FLOAT_EQ (output[0], 6.0f);
    EXPECT_FLOAT_EQ (output[1], 10.0f);
    EXPECT_FLOAT_EQ (output[2], 3.0f);
    EXPECT_FLOAT_EQ (output[3], 5.0f);
    EXPECT_FLOAT_EQ (output[15], 5.0f);
    EXPECT_FLOAT_EQ (object.audioRateMaximum.load(), 1.0f);
    EXPECT_FLOAT_EQ (object.audioRateMinimum.load(), -0.2f);
    EXPECT_EQ (object.historyWriteIndex, 8); // sampled every 16 / 8 values
    EXPECT_FLOAT_EQ (object.audioRateHistory[0], 0.1f);
    EXPECT_FLOAT_EQ (object.audioRateHistory[1], -0.2f);
}

TEST (ParameterValueObject, AudioRateValuesAreComputedOncePerBlock)
{
    ParameterValueObject object;
    object.setAudioRateEnabled (true);
    object.prepareAudioRateInput (8);
    object.getAudioRateInput()[0] = 0.5f;
    object.computeAudioRateValues (8);
    EXPECT_FLOAT_EQ (object.getAudioRateOutput()[0], 0.5f);

    object.getAudioRateInput()[0] = 0.25f;
    object.computeAudioRateValues (8);
    EXPECT_FLOAT_EQ (object.getAudioRateOutput()[0], 0.5f);

    object.prepareAudioRateInput (8);
    object.getAudioRateInput()[0] = 0.25f;
    object.computeAudioRateValues (8);
    EXPECT_FLOAT_EQ (object.getAudioRateOutput()[0], 0.25f);
}

TEST (ParameterValueObject, ClearingModulationResetsViewsAndBuffers)
{
    ParameterValueObject object;
    object.setAudioRateEnabled (true);
    object.prepareAudioRateInput (8);
    object.getAudioRateInput()[3] = 0.4f;
    object.computeAudioRateValues (8);
    object.modulationSum = 0.3f;
    object.publishModulation();
    EXPECT_FLOAT_EQ (object.displayedModulation.load(), 0.3f);

    object.perSampleModulation[5] = 1.0f;
    object.clearDisplayedModulation (8);
    EXPECT_EQ (object.displayedModulation.load(), 0.0f);
    EXPECT_EQ (object.perSampleModulation[5], 0.0f);

    object.clearModulation();
    EXPECT_EQ (object.getAudioRateInput()[3], 0.0f);
    EXPECT_EQ (object.getAudioRateOutput()[3], 0.0f);
    EXPECT_EQ (object.historyWriteIndex, 0);
    EXPECT_EQ (object.audioRateMaximum.load(), 0.0f);
    EXPECT_FALSE (object.outputComputed);
}

// Clearing writes only as far as the rows were written since the last
// clear; whatever wrote them, every value of both rows is zero afterwards.
struct RowWrite
{
    const char* what;
    int start, end;      // the modulators' sum written over [start, end)
    bool raw;            // written through the plain input pointer instead
    int computed;        // samples of output computed from it (0: none)
    int preparedAfter;   // a later block's preparation of the input (0: none)
};

class ClearWrittenRowsTest : public ::testing::TestWithParam<RowWrite> {};

TEST_P (ClearWrittenRowsTest, ClearingLeavesEveryValueOfBothRowsZero)
{
    const auto& c = GetParam();
    constexpr int size = ParameterValueObject::audioRateSize;
    for (int round = 0; round < 2; ++round) // a second round reuses the cleared rows
    {
        ParameterValueObject object;
        object.setValue (0.5f, false); // the output is non-zero wherever it is computed
        object.setAudioRateEnabled (true);
        for (int pass = 0; pass <= round; ++pass)
        {
            auto* input = c.raw ? object.getAudioRateInput() : object.writeAudioRateInput (c.end);
            ASSERT_NE (input, nullptr);
            for (int i = c.start; i < juce::jmin (c.end, size); ++i)
                input[i] += 0.25f;
            if (c.computed > 0)
                object.computeAudioRateValues (c.computed);
            if (c.preparedAfter > 0)
                object.prepareAudioRateInput (c.preparedAfter);
            object.clearModulation();
        }

        // Read back without marking the rows written.
        const auto* input = object.writeAudioRateInput (0);
        const auto* output = object.getAudioRateOutput();
        int nonZero = 0;
        for (int i = 0; i < size; ++i)
            nonZero += (input[i] != 0.0f) + (output[i] != 0.0f);
        EXPECT_EQ (nonZero, 0) << c.what;
        EXPECT_FALSE (object.outputComputed) << c.what;

        // A modulated block after the clear sees only what it writes itself.
        object.prepareAudioRateInput (64);
        object.writeAudioRateInput (64)[3] = 0.25f;
        object.computeAudioRateValues (64);
        EXPECT_FLOAT_EQ (object.getAudioRateOutput()[3], 0.75f) << c.what;
        EXPECT_FLOAT_EQ (object.getAudioRateOutput()[4], 0.5f) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P (ParameterValueObject, ClearWrittenRowsTest, ::testing::Values (
    RowWrite { "a short block from the start", 0, 32, false, 32, 0 },
    RowWrite { "the last samples of the row", 8000, 8192, false, 8192, 0 },
    RowWrite { "past the row's end", 8100, 20000, false, 0, 0 },
    RowWrite { "a later, shorter block prepared over part of it", 100, 4000, false, 4000, 50 },
    RowWrite { "a later block prepared over all of it", 0, 512, false, 512, 512 },
    RowWrite { "through the plain pointer, at the last sample", 8191, 8192, true, 0, 0 },
    RowWrite { "through the plain pointer, a block prepared after", 6000, 6001, true, 1024, 32 },
    RowWrite { "output only", 0, 0, false, 8192, 0 }));

TEST (ParameterValueObject, ListenersAreCalledLastRegisteredFirst)
{
    ParameterValueObject object;
    std::vector<int> order;
    struct Recorder : ParameterValueObject::Listener
    {
        Recorder (std::vector<int>& o, int i) : out (o), id (i) {}
        void valueObjectChanged (ParameterValueObject&) override { out.push_back (id); }
        std::vector<int>& out;
        int id;
    } first (order, 1), second (order, 2);

    object.addListener (&first);
    object.addListener (&second);
    object.addListener (&first);
    object.addListener (nullptr);
    object.notifyListeners (true);
    EXPECT_EQ (order, (std::vector<int> { 2, 1 }));
    object.removeListener (&first);
    object.removeListener (&second);
}
} // namespace

// The per-sample row is zeroed on first use, not when an object is made: a
// new object, even one made in the memory of an old one whose row was full,
// reads zero everywhere, and what a block adds lands on zeros.
TEST (ParameterValueObject, APerSampleRowReadsZeroUntilABlockWritesIt)
{
    for (int round = 0; round < 8; ++round)
    {
        auto used = std::make_unique<ParameterValueObject>();
        std::fill (used->perSampleModulation.begin(), used->perSampleModulation.end(),
                   round % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : 123.0f);
        used.reset();

        ParameterValueObject::Ptr fresh (new ParameterValueObject());
        int nonZero = 0;
        for (size_t i = 0; i < fresh->perSampleModulation.size(); ++i)
            nonZero += fresh->perSampleModulation[i] != 0.0f ? 1 : 0;
        EXPECT_EQ (nonZero, 0) << round;

        juce::FloatVectorOperations::add (fresh->perSampleModulation.data(), 0.25f, 16);
        EXPECT_EQ (fresh->perSampleModulation[15], 0.25f);
        EXPECT_EQ (fresh->perSampleModulation[16], 0.0f);
        EXPECT_EQ (fresh->perSampleModulation.back(), 0.0f);
    }
}

// The kind of units is what their text says, exactly, whichever way the text
// was set: directly, or by a switch into or out of a quantised mode.
TEST (ParameterValueObject, UnitsKindFollowsTheUnitsText)
{
    struct Case { const char* text; ParameterValueObject::UnitsKind kind; };
    const Case cases[] = { { "ms", ParameterValueObject::millisecondUnits },  { "meas", ParameterValueObject::measureUnits },
                           { "dB", ParameterValueObject::decibelUnits },      { "%", ParameterValueObject::percentUnits },
                           { "Hz", ParameterValueObject::otherUnits },        { "", ParameterValueObject::otherUnits },
                           { "MS", ParameterValueObject::otherUnits },        { "ms ", ParameterValueObject::otherUnits },
                           { "measure", ParameterValueObject::otherUnits },   { "db", ParameterValueObject::otherUnits },
                           { "semis", ParameterValueObject::otherUnits },     { "%%", ParameterValueObject::otherUnits } };
    ParameterValueObject object;
    EXPECT_EQ (object.getUnitsKind(), ParameterValueObject::otherUnits) << "a new object has no units";
    for (const auto& c : cases)
    {
        object.setUnits (c.text);
        EXPECT_EQ (object.getUnits(), juce::String (c.text));
        EXPECT_EQ (object.getUnitsKind(), c.kind) << c.text;
    }

    object.setCurrentAndMaxRange (0.0f, 100.0f);
    object.setModeRange (ParameterValueObject::beatMode, { 1.0f / 64.0f, 2.0f }, 0, false);
    object.setModeRange (ParameterValueObject::pitchMode, { 0.0f, 24.0f }, 0, false);
    object.setUnits ("ms");
    object.setBeatQuantise (3);
    EXPECT_EQ (object.getUnitsKind(), ParameterValueObject::measureUnits);
    object.setPitchQuantise (4095);
    EXPECT_EQ (object.getUnits(), "semis");
    EXPECT_EQ (object.getUnitsKind(), ParameterValueObject::otherUnits);
    object.setUnits ("dB");
    EXPECT_EQ (object.getUnitsKind(), ParameterValueObject::decibelUnits);
}

// A row is zeroed again only where something may have written it: every way
// of writing it (the pointer, an element, the range) makes the next zeroing
// real, and a longer zeroing clears what a shorter one left.
TEST (ParameterValueObject, PerSampleRowsAreZeroedAgainAfterEveryKindOfWrite)
{
    ParameterValueObject object;
    auto& row = object.perSampleModulation;
    const auto sumOfFirst = [&] (int n)
    {
        const auto& readOnly = row;
        float sum = 0.0f;
        for (int i = 0; i < n; ++i)
            sum += std::abs (readOnly[(size_t) i]);
        return sum;
    };
    const std::vector<std::pair<const char*, std::function<void()>>> writes {
        { "pointer", [&] { std::fill_n (row.data(), 64, 0.5f); } },
        { "element", [&] { row[63] = -2.0f; } },
        { "range", [&] { std::fill (row.begin(), row.begin() + 64, 1.0f); } },
        { "last", [&] { row.back() = 3.0f; } },
    };
    for (const auto& [how, write] : writes)
    {
        row.zeroFirst (64);
        write();
        row.zeroFirst (64);
        EXPECT_EQ (sumOfFirst (64), 0.0f) << how;
    }

    // Zeroed up to 16, then asked for 64: the values beyond 16 are cleared too.
    std::fill_n (row.data(), 64, 1.0f);
    row.zeroFirst (16);
    EXPECT_EQ (sumOfFirst (16), 0.0f);
    EXPECT_EQ (std::as_const (row)[40], 1.0f); // read without counting as a write
    row.zeroFirst (16);
    row.zeroFirst (64);
    EXPECT_EQ (sumOfFirst (64), 0.0f);
    // Beyond the row's length it stops at its end.
    row.back() = 1.0f;
    row.zeroFirst (1 << 20);
    EXPECT_EQ (sumOfFirst (ParameterValueObject::audioRateSize), 0.0f);
}

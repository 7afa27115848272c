/*
 * Checks the two directions of turning a parameter's plain value into text and back. Two tables
 * drive the parameterised tests: each row may configure a fresh MidiParam, then hands a value to
 * ValueText::format or a text to ValueText::parse together with a prefix that selects fraction or
 * ratio notation. A last test chains both calls and requires the text to survive the round trip.
 * The small setup functions at the top are shared by the tables and that last test.
 */
#include <gtest/gtest.h>

#include "framework/MidiParam.h"
#include "framework/ValueText.h"

#include <cmath>
#include <functional>

namespace
{
// Spelled as UTF-8 bytes so the result does not depend on the source file's encoding; fromUTF8 is
// needed because a plain char pointer is taken as ASCII by juce::String.
const juce::String micro = juce::String::fromUTF8 ("\xc2\xb5");
const juce::String valueTextInfinity = juce::String::fromUTF8 ("\xe2\x88\x9e");

// A parameter set up the way a row of a table needs it.
using Configure = std::function<void (MidiParam&)>;

// The lambda copies the pointer, not the characters, so the text must outlive the returned
// function. String literals do.
Configure units (const char* text)  { return [=] (MidiParam& p) { p.setUnits (text); }; }

// Makes fractions come from the mode instead of the prefix: with an empty prefix, 0.25 reads "1/4
// " and 2.0 reads "2 meas".
void beatMode (MidiParam& p)
{
    p.setModeRange (ParameterValueObject::beatMode, { 1.0f / 64.0f, 4.0f }, 0, false);
    p.setBeatQuantise (3);
}

// The range matters as much as the mode: over 0 to 127 the value 60 reads "C4", while the semitone
// row below uses the same mode and quantise over -24 to 24 and expects "7 semis".
void noteRange (MidiParam& p)
{
    p.setModeRange (ParameterValueObject::pitchMode, { 0.0f, 127.0f }, 0, false);
    p.setPitchQuantise (4095);
}

void namedSteps (MidiParam& p)
{
    // Three names over 0 to 2 put each name at a whole number: 1.5 still reads "Log", and "Exp" is
    // expected at 2.0.
    p.setCurrentAndMaxRange (0.0f, 2.0f);
    p.setChoices ({ "Lin", "Log", "Exp" }, false);
}

struct FormatCase
{
    const char* what;
    Configure setup;
    // "1/" and "1:" show the value as a fraction. ":1" shows it as a ratio of 1 / (1 - value), so
    // 0.75 gives 4.0:1 and 1.0 gives infinity.
    const char* prefix;
    float plain;
    // A juce::String, unlike the other texts, because some rows join it with the symbols above.
    juce::String text;
};

class ValueTextFormat : public ::testing::TestWithParam<FormatCase> {};
} // namespace

// Texts as the knob shows them: a blank always follows the number, then the units.
TEST_P (ValueTextFormat, ReadsLikeTheKnob)
{
    const auto& c = GetParam();
    MidiParam p ("p", { -100000.0f, 100000.0f });
    // Rows with {} hold an empty std::function, and calling one throws.
    if (c.setup)
        c.setup (p);
    // The value goes in as an argument; the parameter supplies only its configuration. The row's
    // description is streamed because the test name carries just an index.
    EXPECT_EQ (ValueText::format (p, c.plain, c.prefix), c.text) << c.what;
}

// Dotted means one and a half times the note, so 0.375 is 1/4 dot; a triplet is two thirds, so
// 1/12 is 1/8 trip. Test names may not contain blanks, hence "Row" plus the zero-based index:
// inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P (Rules, ValueTextFormat, ::testing::Values (
    FormatCase { "quarter", {}, "1/", 0.25f, "1/4 " },
    FormatCase { "dotted quarter", {}, "1/", 0.375f, "1/4 dot" },
    FormatCase { "eighth triplet", {}, "1/", 1.0f / 12.0f, "1/8 trip" },
    FormatCase { "dotted half", {}, "1:", 0.75f, "1:2 dot" },
    FormatCase { "negative fraction", {}, "1/", -0.25f, "-1/4 " },
    FormatCase { "a whole or more reads as a number", {}, "1/", 2.0f, "2 " },
    FormatCase { "and keeps its sign", {}, "1/", -2.0f, "-2 " },
    FormatCase { "beat mode quarter", beatMode, "", 0.25f, "1/4 " },
    FormatCase { "beat mode measures", beatMode, "", 2.0f, "2 meas" },
    FormatCase { "ratio", {}, ":1", 0.75f, "4.0:1 " },
    FormatCase { "infinite ratio", {}, ":1", 1.0f, valueTextInfinity + ":1 " },
    FormatCase { "seconds", units ("ms"), "", 1500.0f, "1.5 s" },
    FormatCase { "microseconds", units ("ms"), "", 0.005f, "5 " + micro + "s" },
    FormatCase { "kilo", units ("Hz"), "", 8000.1f, "8 kHz" },
    FormatCase { "kilo with a decimal", units ("Hz"), "", 2500.0f, "2.5 kHz" },
    FormatCase { "above ten truncates", units ("dB"), "", 12.345f, "12 dB" },
    FormatCase { "one decimal to ten", units ("dB"), "", 6.3f, "6.3 dB" },
    FormatCase { "two decimals to one", units ("%"), "", 0.5f, "0.50 %" },
    FormatCase { "tiny reads zero", units ("dB"), "", 2.28882e-05f, "0 dB" },
    FormatCase { "just below a whole rounds up", {}, "", 4.9995f, "5 " },
    FormatCase { "negative with one decimal", units ("dB"), "", -6.5f, "-6.5 dB" },
    FormatCase { "negative with two decimals", {}, "", -0.5f, "-0.50 " },
    FormatCase { "just above a negative whole rounds", {}, "", -2.9995f, "-3 " },
    FormatCase { "note name", noteRange, "", 60.0f, "C4" },
    FormatCase { "note name with a flat", noteRange, "", 61.0f, "Db4" },
    FormatCase { "two octaves read as semitones", [] (MidiParam& p)
                 {
                     p.setModeRange (ParameterValueObject::pitchMode, { -24.0f, 24.0f }, 0, false);
                     p.setPitchQuantise (4095);
                 }, "", 7.0f, "7 semis" },
    FormatCase { "first step", namedSteps, "", 0.0f, "Lin" },
    FormatCase { "middle step", namedSteps, "", 1.5f, "Log" },
    FormatCase { "last step", namedSteps, "", 2.0f, "Exp" },
    FormatCase { "switch off", [] (MidiParam& p) { p.makeSwitch (0); }, "", 0.0f, "Off" },
    FormatCase { "switch on", [] (MidiParam& p) { p.makeSwitch (0); }, "", 1.0f, "On" },
    FormatCase { "steps that are values", [] (MidiParam& p) { p.setChoices ({ "1/8", "1/4", "1" }, true); },
                 "1/", 0.125f, "1/8 " }),
    [] (const auto& row) { return "Row" + std::to_string (row.index); });

namespace
{
struct ParseCase
{
    const char* what;
    Configure setup;
    const char* prefix;
    const char* text;
    // Empty when the text must be refused instead of being read as some default number.
    std::optional<float> plain;
};

class ValueTextParse : public ::testing::TestWithParam<ParseCase> {};
} // namespace

TEST_P (ValueTextParse, ReadsTypedText)
{
    const auto& c = GetParam();
    // The range does not limit what parse returns: the 1e40 row expects the largest float, far
    // beyond 100000.
    MidiParam p ("p", { -100000.0f, 100000.0f });
    if (c.setup)
        c.setup (p);
    const auto plain = ValueText::parse (p, juce::String::fromUTF8 (c.text), c.prefix);
    // Stops the test unless both sides hold a value or both are empty, so the check below can
    // dereference the two.
    ASSERT_EQ (plain.has_value(), c.plain.has_value()) << c.what;
    if (plain)
    {
        // The tolerance is relative: 8000 may be off by 0.008, but 0.005 only by 5e-9. A row
        // expecting 0 would need an exact match.
        EXPECT_NEAR (*plain, *c.plain, std::abs (*c.plain) * 1e-6f) << c.what;
    }
}

// Octaves start at -1, so C4 is (4 + 1) * 12 = 60 and Bb-1 is 0 * 12 + 10 = 10; the minus belongs
// to the octave. A bare "4" under ":1" is a ratio too, giving 1 - 1/4 = 0.75.
INSTANTIATE_TEST_SUITE_P (Rules, ValueTextParse, ::testing::Values (
    ParseCase { "number", {}, "", "12.5", 12.5f },
    ParseCase { "number with units", units ("dB"), "", "-6.5 dB", -6.5f },
    ParseCase { "units without a blank", units ("dB"), "", "-6.5dB", -6.5f },
    ParseCase { "exponent", {}, "", "2.5e3", 2500.0f },
    ParseCase { "kilo", units ("Hz"), "", "8 kHz", 8000.0f },
    ParseCase { "kilo shorthand", units ("Hz"), "", "8k", 8000.0f },
    ParseCase { "seconds of a millisecond parameter", units ("ms"), "", "1.5 s", 1500.0f },
    ParseCase { "microseconds", units ("ms"), "", "5 \xc2\xb5s", 0.005f },
    ParseCase { "fraction", {}, "1/", "1/4", 0.25f },
    ParseCase { "dotted", {}, "1/", "1/4 dot", 0.375f },
    ParseCase { "triplet", {}, "1/", "1/8 trip", 1.0f / 12.0f },
    ParseCase { "negative fraction", {}, "1/", "-1/4", -0.25f },
    ParseCase { "measures", beatMode, "", "2 meas", 2.0f },
    ParseCase { "ratio", {}, ":1", "4.0:1", 0.75f },
    ParseCase { "ratio typed as a number", {}, ":1", "4", 0.75f },
    ParseCase { "infinite ratio", {}, ":1", "\xe2\x88\x9e:1", 1.0f },
    ParseCase { "note", noteRange, "", "C4", 60.0f },
    ParseCase { "note with a sharp", noteRange, "", "c#4", 61.0f },
    ParseCase { "note below middle C", noteRange, "", "Bb-1", 10.0f },
    ParseCase { "note number", noteRange, "", "64", 64.0f },
    ParseCase { "step name, just inside its step", namedSteps, "", "log", 1.001f },
    ParseCase { "switch", [] (MidiParam& p) { p.makeSwitch (0); }, "", "On", 1.0f },
    ParseCase { "huge number stays finite", {}, "", "1e40", std::numeric_limits<float>::max() },
    ParseCase { "empty", {}, "", "  ", std::nullopt },
    ParseCase { "letters", {}, "", "abc", std::nullopt },
    ParseCase { "units alone", units ("dB"), "", "dB", std::nullopt },
    ParseCase { "not a number", {}, "", "nan", std::nullopt },
    ParseCase { "infinity", {}, "", "inf", std::nullopt },
    ParseCase { "double sign", {}, "", "--5", std::nullopt },
    ParseCase { "division by zero", {}, "1/", "1/0", std::nullopt },
    ParseCase { "a note without an octave", noteRange, "", "C-", std::nullopt },
    ParseCase { "a note outside a note range", {}, "", "C4", std::nullopt }),
    [] (const auto& row) { return "Row" + std::to_string (row.index); });

// Every text the rules produce reads back as the value it shows.
TEST (ValueText, FormattedTextsReadBack)
{
    struct Group { Configure setup; const char* prefix; std::vector<float> values; };
    // Values here must survive the rounding of their own text. 12.345 dB, shown as "12 dB", would
    // read back too far off to pass.
    const Group groups[] = {
        { {}, "1/", { 0.25f, 0.375f, 1.0f / 12.0f, 0.5f, 2.0f, -0.125f } },
        { {}, ":1", { 0.0f, 0.5f, 0.75f, 0.9f } },
        { units ("ms"), "", { 0.005f, 2.5f, 40.0f, 1500.0f } },
        { units ("Hz"), "", { 20.0f, 440.0f, 8000.0f, 12000.0f } },
        { noteRange, "", { 0.0f, 60.0f, 127.0f } },
    };
    for (const auto& [setup, prefix, values] : groups)
    {
        // A new parameter for each group keeps one group's units or mode from reaching the next.
        MidiParam p ("p", { -100000.0f, 100000.0f });
        if (setup)
            setup (p);
        for (float v : values)
        {
            const auto text = ValueText::format (p, v, prefix);
            const auto plain = ValueText::parse (p, text, prefix);
            ASSERT_TRUE (plain.has_value()) << text;
            // Formatting the parsed value again must give the same text, which catches a small
            // drift that tips the display over a rounding edge.
            EXPECT_EQ (ValueText::format (p, *plain, prefix), text);
            // The absolute 1e-6 leaves some room at 0, where the relative part vanishes.
            EXPECT_NEAR (*plain, v, std::abs (v) * 1e-4f + 1e-6f) << text;
        }
    }
}

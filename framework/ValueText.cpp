/*
 * Turns a parameter's plain value into display text, and typed text back into a plain value. Both
 * directions try named steps first and switches second, so they agree on which parameters read as
 * words. After that format() passes the number through prefix, unit and rounding stages, each
 * working on what the one before left, while parse() reads a leading number and lets the text
 * behind it scale the value. parse() does not hold its result to the parameter's range.
 */
#include "framework/ValueText.h"

#include "framework/MidiParam.h"

#include <cmath>
#include <limits>

namespace
{
// Given as UTF-8 bytes, so the text does not depend on the encoding the compiler assumes for the
// source. format() writes these two strings and parse() compares against the same ones.
const juce::String infinityRatio = juce::String::fromUTF8 ("\xe2\x88\x9e:");
const juce::String microseconds = juce::String::fromUTF8 ("\xc2\xb5s");

// Halves away from zero.
double nearest (double x) { return std::round (x); }

bool isPowerOfTwo (double x)
{
    // Written as a negated test so that NaN fails too; the upper limit keeps the cast below in
    // range. 1 counts as a power of two here, so callers that do not want it test for it
    // themselves.
    if (! (x >= 1.0 && x < 1.0e9))
        return false;
    const auto n = (juce::int64) x;
    return (double) n == x && (n & (n - 1)) == 0;
}

bool isSwitch (const MidiParam& p)
{
    return p.getControlStyle() != MidiParam::continuous || p.isBoolean();
}

// Whole semitones on a range that reaches well above two octaves read as notes.
bool showsNoteNames (const MidiParam& p)
{
    const auto& range = p.getMaxRange();
    return p.getUnits() == "semis" && range.start >= 0.0f && range.end > 24.0f;
}

bool hasNamedSteps (const MidiParam& p)
{
    // When the names only spell out values, the later branches handle the parameter instead.
    return ! p.getStepNames().isEmpty() && ! p.stepNamesAreValues();
}

// "C4", "Db4", "F#-1": middle C is C4, MIDI note 60.
std::optional<float> readNoteName (const juce::String& text)
{
    static const int pitchClasses[] = { 9, 11, 0, 2, 4, 5, 7 }; // A … G
    auto t = text.toLowerCase();
    if (t.isEmpty() || t[0] < 'a' || t[0] > 'g')
        return {};
    // The first letter is always the pitch and only the second can be a flat, so "Bb3" is 11 - 1 +
    // 12 * 4 = 58 and "B3" is 59.
    int note = pitchClasses[t[0] - 'a'];
    int i = 1;
    if (t[i] == '#') { ++note; ++i; }
    else if (t[i] == 'b') { --note; ++i; }
    const auto octave = t.substring (i).trim();
    const auto digits = octave.startsWithChar ('-') ? octave.substring (1) : octave;
    if (digits.isEmpty() || digits.length() > 2 || ! digits.containsOnly ("0123456789"))
        return {};
    return (float) (note + 12 * (octave.getIntValue() + 1));
}

// Reads a plain decimal number (sign, digits, point, exponent) at the start
// of text; 'end' is where it stopped. Names such as "inf" or "nan" are no
// numbers here.
std::optional<double> readNumber (const juce::String& text, int& end)
{
    int i = 0;
    if (text[i] == '-' || text[i] == '+')
        ++i;
    int digits = 0;
    // Reading the terminating null ends these loops, and the index moves on only past a character
    // that matched, so it never leaves the text.
    while (juce::CharacterFunctions::isDigit (text[i])) { ++i; ++digits; }
    if (text[i] == '.')
    {
        ++i;
        while (juce::CharacterFunctions::isDigit (text[i])) { ++i; ++digits; }
    }
    if (digits == 0)
        return {};
    if (text[i] == 'e' || text[i] == 'E')
    {
        int j = i + 1;
        if (text[j] == '-' || text[j] == '+')
            ++j;
        // An exponent counts only with a digit in it; otherwise the "e" stays in the text behind
        // the number.
        if (juce::CharacterFunctions::isDigit (text[j]))
        {
            while (juce::CharacterFunctions::isDigit (text[j]))
                ++j;
            i = j;
        }
    }
    end = i;
    return text.substring (0, i).getDoubleValue();
}

// Whole numbers, one decimal between 1 and 10, two up to 1; a decimal that
// would show as zero is left out.
juce::String numberText (double v)
{
    const double m = std::abs (v);
    const double f = std::fmod (m, 1.0);
    // The cast cuts decimals off rather than rounding: 19.6 shows as 19 and 1.05 as 1, while 2.5
    // and 0.25 keep their decimals. format() therefore first lifts a value just under a whole
    // number, such as 19.9995, to that number.
    if (f == 0.0 || m > 10.0 || (m > 1.0 && f < 0.1) || (m <= 1.0 && f < 0.01))
        return juce::String ((juce::int64) v);
    return juce::String (v, m > 1.0 ? 1 : 2);
}

float finiteFloat (double x)
{
    // Converting a double beyond the float range is undefined, so the value is limited before the
    // cast. NaN needs its own test, as no comparison would catch it.
    constexpr auto most = (double) std::numeric_limits<float>::max();
    if (std::isnan (x))
        return 0.0f;
    return (float) juce::jlimit (-most, most, x);
}
} // namespace

//==============================================================================
juce::String ValueText::format (const MidiParam& p, float plainValue, const juce::String& textPrefix)
{
    auto* object = p.getValueObject();
    const int beatIndex = object != nullptr ? object->getBeatQuantiseIndex() : 0;
    auto prefix = object != nullptr ? textPrefix : juce::String();
    auto units = p.getUnits();
    double v = std::isfinite (plainValue) ? (double) plainValue : 0.0;

    if (beatIndex == 6)
        v = nearest (v);

    if (hasNamedSteps (p))
    {
        const auto& names = p.getStepNames();
        const int n = names.size();
        const double q = juce::jlimit (0.0, 1.0, (double) p.getNormalisableRange().convertTo0to1 ((float) v));
        // The last name appears only at the very top of the range: with 4 names, a position of 0.5
        // gives floor (1.5), the second name.
        return names[juce::jlimit (0, n - 1, (int) std::floor ((n - 1) * q))];
    }

    if (isSwitch (p))
        return v >= 0.5 ? "On" : "Off";

    // Replaces the caller's prefix, so it has to come before the prefix is compared below.
    if (units == "meas")
        prefix = beatIndex != 0 ? "1/" : "";

    const bool ratio = prefix == ":1";
    if (prefix == "1/" || prefix == "1:")
    {
        const bool negative = v < 0.0;
        if (negative)
        {
            v = -v;
            prefix = "-" + prefix;
        }
        if (v < 0.0001 || v + 0.0001 > 1.0)
        {
            // Shown as a plain number, which keeps its sign.
            prefix = {};
            if (negative)
                v = -v;
        }
        else
        {
            // From here v is the denominator: 0.25 becomes 4 and shows as "1/4". The prefix
            // already stands for the fraction, so the units are dropped.
            v = 1.0 / v;
            units = {};
            // A triplet is two thirds of its note: 1/12 gives v = 12 and t = 4, a power of two,
            // and shows as "1/8 trip".
            if (const double t = nearest (v / 3.0); t > 1.0 && isPowerOfTwo (t))
            {
                v = nearest (2.0 * v / 3.0);
                units = "trip";
            }
            // A dotted note is one and a half times its length: 0.375 gives v = 2.667 and u = 8,
            // and shows as "1/4 dot".
            if (const double u = nearest (3.0 * v); u >= 2.0 && isPowerOfTwo (u))
            {
                v = nearest (1.5 * v);
                units = "dot";
            }
        }
    }
    if (ratio)
    {
        // The value is 1 - 1/r, so 0.75 shows as "4.0:1" and 1 divides by zero, which gives the
        // infinity text. The number stage then supplies the 1 after the colon.
        const double r = 1.0 / (1.0 - v);
        prefix = std::isinf (r) ? infinityRatio : juce::String (r, 1) + ":";
        v = 1.0;
    }

    if (! ratio && v >= 1000.0)
    {
        // 1500 in "ms" becomes 1.5 in "s", while other units take a "k", as in "1.5 kHz".
        units = units == "ms" ? juce::String ("s") : "k" + units;
        v /= 1000.0;
    }
    if (units == "ms" && v <= 0.01)
    {
        v *= 1000.0;
        units = microseconds;
    }

    // The fractional part is taken of the magnitude, so that negative values
    // round and show decimals the way positive ones do.
    if (std::abs (1.0 - std::fmod (std::abs (v), 1.0)) < 0.001)
        v = nearest (v);

    if (showsNoteNames (p))
    {
        const int note = (int) v;
        return note >= 0 && note <= 127 ? juce::MidiMessage::getMidiNoteName (note, false, true, 4) : juce::String();
    }
    return prefix + numberText (v) + " " + units;
}

//==============================================================================
std::optional<float> ValueText::parse (const MidiParam& p, const juce::String& text, const juce::String& prefix)
{
    const auto t = text.trim();
    if (t.isEmpty())
        return {};

    if (hasNamedSteps (p))
    {
        const auto& names = p.getStepNames();
        const int n = names.size();
        for (int k = 0; k < n; ++k)
            if (t.equalsIgnoreCase (names[k].trim()))
            {
                // Just inside the step's band, so that rounding cannot land on its neighbour.
                const float position = n > 1 ? juce::jmin (1.0f, ((float) k + 0.001f) / (float) (n - 1)) : 0.0f;
                return p.getNormalisableRange().convertFrom0to1 (position);
            }
    }

    // Text that matches neither word goes on to the number reader, so "1" works for a switch as
    // well.
    if (isSwitch (p))
    {
        if (t.equalsIgnoreCase ("on"))  return 1.0f;
        if (t.equalsIgnoreCase ("off")) return 0.0f;
    }

    if (showsNoteNames (p))
        if (auto note = readNoteName (t))
            return note;

    const bool ratio = p.getValueObject() != nullptr && prefix == ":1";
    // Has to come before the number reader, which would reject the infinity sign. 1 is the limit
    // of 1 - 1/r.
    if (ratio && t.startsWith (infinityRatio))
        return 1.0f;

    int end = 0;
    const auto number = readNumber (t, end);
    if (! number)
        return {};
    double value = *number;
    auto rest = t.substring (end).trimStart();

    bool fraction = false;
    if (rest.startsWithChar ('/'))
    {
        int denominatorEnd = 0;
        const auto denominator = readNumber (rest.substring (1).trimStart(), denominatorEnd);
        if (denominator)
        {
            if (*denominator == 0.0)
                return {};
            // Remembered because "dot" and "trip" scale only a value typed as a fraction. The sign
            // came with the numerator, so "-1/4" gives -0.25.
            fraction = true;
            value /= *denominator;
            rest = rest.substring (1).trimStart().substring (denominatorEnd).trimStart();
        }
    }
    else if (rest.startsWithChar (':'))
    {
        int ratioEnd = 0;
        // Only the end position matters here: for "4:1" the value stays 4 and the 1 is stepped
        // over.
        readNumber (rest.substring (1).trimStart(), ratioEnd);
        rest = rest.substring (1).trimStart().substring (ratioEnd).trimStart();
    }

    // A ratio r:1 stands for 1 - 1/r, however it was typed.
    if (ratio)
        return finiteFloat (1.0 - 1.0 / value);

    const auto units = p.getUnits();
    // Undoes what format() did to the number: "1/4 dot" gives 0.375, "1.5 s" gives 1500 for a
    // parameter in "ms", and "1.5k" or "1.5 kHz" gives 1500 for one in "Hz". Units that already
    // start with "k" take no further factor. A suffix that matches nothing leaves the number as
    // typed.
    if (fraction && rest.equalsIgnoreCase ("dot"))
        value *= 1.5;
    else if (fraction && rest.equalsIgnoreCase ("trip"))
        value *= 2.0 / 3.0;
    else if (units == "ms" && rest == "s")
        value *= 1000.0;
    else if (units == "ms" && (rest == microseconds || rest == "us"))
        value /= 1000.0;
    else if ((rest.startsWithChar ('k') || rest.startsWithChar ('K')) && ! units.startsWithIgnoreCase ("k")
             && (rest.length() == 1 || rest.substring (1).trimStart().equalsIgnoreCase (units)))
        value *= 1000.0;

    return finiteFloat (value);
}

/*
 * Holds JsonParser to JUCE's own results on texts JUCE reads properly, and to fixed results on
 * broken or extreme ones. Most checks go through two helpers: parsed runs the parser with a shared
 * depth limit, and describe turns the value into a string that also shows its types, so a whole
 * result compares as one text. The UTF-8 test instead builds its input byte by byte and looks at
 * the strings inside the value.
 */
#include <gtest/gtest.h>

#include "services/JsonParser.h"

namespace
{
// The expected error positions for deep nesting below are worked out from this number and must
// change with it.
constexpr int depthLimit = 64;

// The value's full shape: types included, which JSON::toString would hide
// (an int and an int64, a double 2.0 and an int 2).
juce::String describe (const juce::var& v)
{
    // Scalars get a letter for their type, and texts also their length in UTF-8 bytes. Elements
    // and members each end in a comma, so [1,"é"] is described as [i1,s2:é,].
    if (v.isVoid())
        return "null";
    if (v.isBool())
        return (bool) v ? "true" : "false";
    if (v.isInt())
        return "i" + v.toString();
    if (v.isInt64())
        return "l" + v.toString();
    // Seventeen decimals keep close doubles apart and show how an oversized integer was rounded.
    if (v.isDouble())
        return "d" + juce::String ((double) v, 17);
    if (v.isString())
        return "s" + juce::String (v.toString().getNumBytesAsUTF8()) + ":" + v.toString();
    if (auto* array = v.getArray())
    {
        juce::String out = "[";
        for (const auto& element : *array)
            out << describe (element) << ",";
        return out + "]";
    }
    if (auto* object = v.getDynamicObject())
    {
        juce::String out = "{";
        for (const auto& member : object->getProperties())
            out << member.name.toString() << "=" << describe (member.value) << ",";
        return out + "}";
    }
    // Reached by a var of some other kind, such as binary data, so an unexpected type shows up as
    // a mismatch.
    return "?";
}

// Puts success and failure into one string. No description begins with the word error, so the
// prefix tells the two apart.
juce::String parsed (const juce::String& text)
{
    juce::var value;
    const auto result = JsonParser::parse (text, value, depthLimit);
    return result.wasOk() ? describe (value) : "error " + result.getErrorMessage();
}
} // namespace

// Wherever JUCE's parser gives a right value, this one gives the very same.
TEST (JsonParser, GivesJucesValuesAndTypes)
{
    // The fixed seed gives the same 300 records in each run. They mix escapes, two-decimal prices,
    // random 64-bit integers, nulls and exponents in the shape of a long answer.
    juce::Random random (47);
    juce::MemoryOutputStream records;
    records << "{\"page\": 1, \"presets\": [";
    for (int i = 0; i < 300; ++i)
        records << (i > 0 ? "," : "") << "{\"id\": " << (10000 + i) << ", \"name\": \"Preset " << i << " \\\"q\\\" \\u00e9\\n\""
                << ", \"price\": " << juce::String (random.nextFloat() * 10.0f, 2) << ", \"owned\": " << (random.nextBool() ? "true" : "false")
                << ", \"big\": " << random.nextInt64() << ", \"tags\": [\"bass\", null, -3, 1e3, 2.50]}";
    records << "], \"id\": 2}";

    // Besides ordinary texts these hold what JUCE tolerates: a repeated member name, single
    // quotes, unknown escapes, a blank after a minus, trailing commas, words after the end, and
    // empty input. The integers sit on both sides of the 32-bit edge, where the type of the value
    // may change.
    const juce::String cases[] = {
        records.toString(),
        R"({"a":1, "b":{"c":2}, "d":[1,2], "a":3})",
        R"([2147483647, 2147483648, -2147483648, -2147483649, 9223372036854775807, -0, 0.5, -1.5e-3, 1E2])",
        R"({"s": 'single', "e": "\a\b\f\n\r\t\/\\\"\'\x", "u": "\u0041\u00e9\u4e2d", "utf8": "Grüße 中文"})",
        R"( [ true , false , null , "" , [ ] , { } ] trailing words)",
        R"({"a": - 5, "b": [1,], "c": {"x":1,}})",
        "\t\r\n\v\f{\"blank\"\t:\n[]}",
        "",
        "   ",
    };
    for (const auto& text : cases)
    {
        juce::var expected;
        // The expected value comes from JUCE at run time, so a text that JUCE itself refuses has
        // no place in this table. Messages show 80 characters because the first text is very long.
        ASSERT_TRUE (juce::JSON::parse (text, expected).wasOk()) << text.substring (0, 80);
        EXPECT_EQ (parsed (text), describe (expected)) << text.substring (0, 80);
    }
}

// Answers come from the network: each of these is refused with a reason or
// read as the value written beside it, and none crashes or reads past the end.
TEST (JsonParser, HostileTextsAreRefusedOrMended)
{
    struct Case
    {
        const char* what;
        juce::String text;
        const char* expected; // a value's description, or the start of an error
    };
    // Errors carry line and column. With a limit of 64 the 65th bracket is refused and the
    // position is one past it, 1:66; a million brackets give the same place, so reading stops
    // there. Integers too big for 64 bits turn into doubles, and a tiny exponent becomes zero,
    // while a huge one is an error. A lone surrogate becomes the three-byte U+FFFD, so with the x
    // after it the text counts four bytes.
    const Case cases[] = {
        { "nesting at the limit", juce::String::repeatedString ("[", depthLimit) + juce::String::repeatedString ("]", depthLimit),
          nullptr },
        { "nesting past the limit", juce::String::repeatedString ("[", depthLimit + 1) + juce::String::repeatedString ("]", depthLimit + 1),
          "error 1:66: error: Nested too deeply" },
        { "a million brackets", juce::String::repeatedString ("[", 1000000), "error 1:66: error: Nested too deeply" },
        { "integer past 64 bits", "[123456789012345678901234567890]", "[d123456789012345677877719597056.00000000000000000,]" },
        { "negative past 64 bits", "[-9223372036854775809]", "[d-9223372036854775808.00000000000000000,]" },
        { "past a double", "[1e999]", "error 1:2: error: Number out of range" },
        { "exponent past an int", "[1e1333333333]", "error 1:2: error: Number out of range" },
        { "negative exponent past an int", "[2.5e-1333333333]", "[d0.00000000000000000,]" },
        { "exponent without digits", "[1e]", "error 1:3: error: Expected ',' or ']'" },
        { "minus alone", "[-]", "error 1:3: error: Syntax error in number" },
        { "minus then text", "[-x]", "error 1:3: error: Syntax error in number" },
        { "number glued to text", "[12ab]", "error 1:4: error: Syntax error in number" },
        { "NaN", "[NaN]", "error 1:2: error: Syntax error" },
        { "nan", "[nan]", "error 1:2: error: Syntax error" },
        { "Infinity", "[Infinity]", "error 1:2: error: Syntax error" },
        { "-Infinity", "[-Infinity]", "error 1:3: error: Syntax error in number" },
        { "true cut short", "[tru", "error 1:2: error: Syntax error" },
        { "null cut short", "{\"a\":nu", "error 1:6: error: Syntax error" },
        { "bad escape digits", R"(["\u12G4"])", "error 1:4: error: Syntax error in unicode escape sequence" },
        { "escape cut short", R"(["\u12)", "error 1:4: error: Syntax error in unicode escape sequence" },
        { "backslash at the end", "[\"abc\\", "error 1:7: error: Unexpected EOF in string constant" },
        { "text cut short", "{\"a\":\"abc", "error 1:10: error: Unexpected EOF in string constant" },
        { "NUL escape", R"(["a\u0000b"])", "error 1:10: error: Unexpected EOF in string constant" },
        { "surrogate pair", R"(["\ud83d\ude00"])", "[s4:\xf0\x9f\x98\x80,]" },
        { "lone high surrogate", R"(["\ud83dx"])", "[s4:\xef\xbf\xbdx,]" },
        { "lone low surrogate", R"(["\ude00"])", "[s3:\xef\xbf\xbd,]" },
        { "high then a plain escape", R"(["\ud83d\u0041"])", "[s4:\xef\xbf\xbd" "A,]" },
        { "object cut short", "{\"a\":1,", "error 1:2: error: Unexpected EOF in object declaration" },
        { "array cut short", "[1,2", "error 1:5: error: Expected ',' or ']'" },
        { "array opened only", "[", "error 1:2: error: Unexpected EOF in array declaration" },
        { "empty member name", R"({"":1})", "error 1:3: error: Invalid property name" },
        { "unquoted name", "{a:1}", "error 1:2: error: Expected a property name in double-quotes" },
        { "missing colon", R"({"a" 1})", "error 1:6: error: Expected ':'" },
        { "bare scalar", "42", "error 1:1: error: Expected '{' or '['" },
        { "html", "<html>", "error 1:1: error: Expected '{' or '['" },
    };
    for (const auto& c : cases)
    {
        const auto got = parsed (c.text);
        // A null expectation accepts any value that is not an error. Otherwise the whole string is
        // compared, so a change in an error's wording or position fails the test.
        if (c.expected == nullptr)
            EXPECT_FALSE (got.startsWith ("error")) << c.what << ": " << got;
        else
            EXPECT_EQ (got, juce::String::fromUTF8 (c.expected)) << c.what;
    }

    // A text that fails leaves the value it was given alone.
    juce::var kept (7);
    // The parser has already read one element when the text ends, and that partial array must not
    // reach the caller's variable.
    EXPECT_TRUE (JsonParser::parse ("[1,", kept, depthLimit).failed());
    EXPECT_EQ ((int) kept, 7);
}

// A store answer with one broken byte in a name must still be read, and its
// texts must hold whole UTF-8 only: JUCE's text walkers trust a lead byte's
// count, and a stray follower used to refuse the whole answer as "EOF".
TEST (JsonParser, BrokenUtf8InATextBecomesReplacementCharacters)
{
    struct Case
    {
        const char* what;
        const char* bytes;    // the text between the quotes
        const char* expected; // what the value must hold, as UTF-8
    };
    // Each byte that is not part of a whole character gets its own U+FFFD: e2 82 gives two, and f8
    // 88 80 80 80 gives five. A good byte after a broken lead survives, as the A does. Some
    // literals are split because a hex escape takes in all hex digits that follow, so \x80b would
    // be read as one number.
    const Case cases[] = {
        { "whole characters stay", "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80z", "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80z" },
        { "lead byte at the end", "ab\xc3", "ab\xef\xbf\xbd" },
        { "three-byte lead cut after one follower", "ab\xe2\x82", "ab\xef\xbf\xbd\xef\xbf\xbd" },
        { "stray follower", "a\x80" "b", "a\xef\xbf\xbd" "b" },
        { "lead then ASCII", "\xc3" "A", "\xef\xbf\xbd" "A" },
        { "overlong NUL", "\xc0\x80", "\xef\xbf\xbd\xef\xbf\xbd" },
        { "overlong slash", "\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
        { "encoded surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
        { "past U+10FFFF", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
        { "five-byte lead", "\xf8\x88\x80\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
        { "byte 0xff", "\xff", "\xef\xbf\xbd" },
        { "highest character", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf" },
        { "escaped lead at the end", "\\\xc3", "\xef\xbf\xbd" },
        { "escaped whole character", "\\\xc3\xa9", "\xc3\xa9" },
    };
    for (const auto& c : cases)
    {
        // Each case runs once as a text value and once as a member name, since both must be
        // mended.
        for (const auto* shape : { "[\"%s\"]", "{\"%s\": 1}" })
        {
            // Character 1 marks the spot and occurs nowhere else in the shape. The raw bytes are
            // put in through std::string, because JUCE's replace would have to walk the broken
            // UTF-8 as characters.
            const auto json = juce::String (shape).replace ("%s", "\x01").toStdString();
            const auto where = json.find ('\x01');
            const auto bytes = json.substr (0, where) + c.bytes + json.substr (where + 1);
            juce::var value;
            const auto result = JsonParser::parse (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()), value, depthLimit);
            ASSERT_TRUE (result.wasOk()) << c.what << ": " << result.getErrorMessage();
            // The array shape holds the text as its first element, the object shape as the name of
            // its first member.
            const auto text = value.isArray() ? value[0].toString() : value.getDynamicObject()->getProperties().getName (0).toString();
            EXPECT_STREQ (text.toRawUTF8(), c.expected) << c.what << " in " << shape;
            EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) text.getNumBytesAsUTF8())) << c.what;
            // Walks every character as the search's upper-casing does.
            EXPECT_EQ (text.toUpperCase().toLowerCase().length(), text.length()) << c.what;
        }
    }

    // A NUL right after a lead byte still ends the text as cut short.
    juce::var value;
    // Without the literal's own terminator these are five bytes, the last of them a lead byte. The
    // string's closing NUL comes next and must end the text, not be taken as the follower that the
    // lead byte announces.
    const char cut[] = "[\"ab\xc3";
    EXPECT_TRUE (JsonParser::parse (juce::String::fromUTF8 (cut, (int) sizeof (cut) - 1), value, depthLimit).getErrorMessage().contains ("Unexpected EOF in string constant"));
}

/*
 * Turns a JSON text into a juce::var by recursive descent over its NUL-terminated UTF-8 bytes. One
 * Parser serves one text: parseValue looks at the next byte and hands over to the object, array,
 * string or number reader, and the first two call it again for nested values. They share the read
 * pointer p and return false once fail has noted the first message and its place, which failure
 * turns into line and column. String values and member names pass through one scratch buffer, so
 * its content has to be used before the next string is read.
 */
#include "services/JsonParser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace
{
bool isBlank (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Gives -1 for anything but a hex digit, the closing NUL included; readHex4 relies on that to stop
// at the text's end.
int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendUtf8 (std::string& out, juce::juce_wchar c)
{
    const auto n = juce::CharPointer_UTF8::getBytesRequiredFor (c);
    char bytes[4];
    juce::CharPointer_UTF8 writer (bytes);
    writer.write (c);
    out.append (bytes, n);
}

// Reads one character of two to four bytes at p and steps over it. A broken
// sequence (a stray follower, a lead without its followers, an overlong
// form, a surrogate, past U+10FFFF) gives U+FFFD for its first byte only, as
// the preset reader mends texts; the bytes after it are read afresh.
juce::juce_wchar readLongCharacter (const char*& p)
{
    const auto* bytes = reinterpret_cast<const juce::uint8*> (p);
    const auto lead = bytes[0];
    // Leads 0xc0 and 0xc1 could start nothing but overlong forms, and 0x80 to 0xbf are followers,
    // so they get 0 here and count as broken.
    const int followers = lead >= 0xc2 && lead <= 0xdf ? 1 : lead >= 0xe0 && lead <= 0xef ? 2 : lead >= 0xf0 && lead <= 0xf4 ? 3 : 0;
    // The second byte's range also rules out overlong forms, surrogates and
    // anything past U+10FFFF.
    const auto low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
    const auto high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
    bool whole = followers > 0 && bytes[1] >= low && bytes[1] <= high;
    // A NUL fails the test, so nothing past the text's end is read.
    for (int k = 2; whole && k <= followers; ++k)
        whole = (bytes[k] & 0xc0) == 0x80;
    if (! whole)
    {
        ++p;
        return 0xfffd;
    }
    // The mask keeps the lead's payload bits. For e2 82 ac, followers is 2 and the mask 0x0f, so c
    // goes 0x2, 0x82, 0x20ac.
    juce::juce_wchar c = lead & (0x3f >> followers);
    for (int k = 1; k <= followers; ++k)
        c = (c << 6) | (bytes[k] & 0x3f);
    p += followers + 1;
    return c;
}

class Parser
{
public:
    Parser (const char* textStart, int limit) : start (textStart), p (textStart), depthLimit (limit) {}

    juce::Result parseTop (juce::var& result)
    {
        skipBlanks();
        if (*p == '{' || *p == '[')
            return parseValue (result, 0) ? juce::Result::ok() : failure();
        if (*p != 0)
            return fail ("Expected '{' or '['"), failure();
        result = juce::var();
        return juce::Result::ok();
    }

private:
    juce::Result failure() const
    {
        int line = 1, column = 1;
        // Columns count bytes, not characters. For "{", a line break and "  x", the place of x
        // comes out as 2:3. The NUL test is needed because an escape cut off by the text's end
        // reports a place past the NUL.
        for (auto* i = start; i < errorAt && *i != 0; ++i)
        {
            ++column;
            if (*i == '\n')
            {
                column = 1;
                ++line;
            }
        }
        return juce::Result::fail (juce::String (line) + ":" + juce::String (column) + ": error: " + error);
    }

    bool fail (const char* message, const char* where = nullptr)
    {
        // The first message is kept, and later calls cannot replace it. The place is p unless the
        // caller names another, such as the opening of an object that was never closed.
        if (error.isEmpty())
        {
            error = message;
            errorAt = where != nullptr ? where : p;
        }
        return false;
    }

    void skipBlanks()
    {
        while (isBlank (*p))
            ++p;
    }

    bool parseValue (juce::var& result, int depth)
    {
        skipBlanks();
        const auto* at = p;
        switch (*p)
        {
            case '{':
                ++p;
                // Depth counts open containers and the outermost is 1, so a limit of 1 takes [1]
                // and refuses [[1]].
                return parseObject (result, depth + 1);
            case '[':
                ++p;
                return parseArray (result, depth + 1);
            case '"':
            case '\'':
            {
                const char quote = *p++;
                if (! parseString (quote))
                    return false;
                result = juce::String::fromUTF8 (scratch.data(), (int) scratch.size());
                return true;
            }
            case '-':
                ++p;
                // Blanks between the sign and the digits are let through, so "- 5" reads as -5.
                // The test after it makes sure that parseNumber starts on a digit.
                skipBlanks();
                if (*p < '0' || *p > '9')
                    return fail ("Syntax error in number");
                return parseNumber (result, true);
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                return parseNumber (result, false);
            case 't':
                return literal ("true", juce::var (true), result);
            case 'f':
                return literal ("false", juce::var (false), result);
            case 'n':
                return literal ("null", juce::var(), result);
            default:
                break;
        }
        return fail ("Syntax error", at);
    }

    // strncmp stops at the text's end, so nothing past it is read.
    bool literal (const char* word, juce::var value, juce::var& result)
    {
        // What follows the word is not looked at here: in [truex] the x fails in parseArray, which
        // wants ',' or ']'.
        const auto length = std::strlen (word);
        if (std::strncmp (p, word, length) != 0)
            return fail ("Syntax error");
        p += length;
        result = std::move (value);
        return true;
    }

    // Reads the text after an opening quote into `scratch`, as UTF-8.
    bool parseString (char quote)
    {
        scratch.clear();
        for (;;)
        {
            // Plain ASCII goes across in runs.
            const auto* run = p;
            while (*p != quote && *p != '\\' && *p != 0 && (unsigned char) *p < 0x80)
                ++p;
            scratch.append (run, (size_t) (p - run));

            const auto c = *p;
            if (c == quote)
            {
                ++p;
                return true;
            }
            if (c == 0)
                return fail ("Unexpected EOF in string constant");
            if (c == '\\')
            {
                ++p;
                if (! parseEscape())
                    return false;
                continue;
            }

            // A longer character: checked and written again, so that the
            // value holds whole UTF-8 only.
            appendUtf8 (scratch, readLongCharacter (p));
        }
    }

    bool readHex4 (juce::juce_wchar& value)
    {
        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            const auto digit = hexValue (p[i]);
            if (digit < 0)
                return false;
            value = (value << 4) + (juce::juce_wchar) digit;
        }
        p += 4;
        return true;
    }

    bool parseEscape()
    {
        // p is just past the backslash. Characters without a case of their own stand for
        // themselves, which covers the escaped quote, backslash and slash.
        const auto* at = p;
        juce::juce_wchar c = (unsigned char) *p++;
        switch (c)
        {
            case 'a': c = '\a'; break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'u':
            {
                if (! readHex4 (c))
                    return fail ("Syntax error in unicode escape sequence", at);
                if (c >= 0xd800 && c <= 0xdbff)
                {
                    // The high half of a pair needs its low half at once.
                    juce::juce_wchar low = 0;
                    const auto* back = p;
                    if (p[0] == '\\' && p[1] == 'u' && (p += 2, readHex4 (low)) && low >= 0xdc00 && low <= 0xdfff)
                        c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                    else
                    {
                        p = back;
                        c = 0xfffd;
                    }
                }
                else if (c >= 0xdc00 && c <= 0xdfff)
                {
                    c = 0xfffd;
                }
                break;
            }
            case 0:
                return fail ("Unexpected EOF in string constant");
            default:
                if (c >= 0x80)
                {
                    // An escaped longer character stands for itself.
                    --p;
                    c = readLongCharacter (p);
                }
                break;
        }
        if (c == 0)
            return fail ("Unexpected EOF in string constant");
        appendUtf8 (scratch, c);
        return true;
    }

    bool parseNumber (juce::var& result, bool negative)
    {
        const auto* digits = p;
        // The magnitude is gathered without its sign and must fit an int64: 9223372036854775807
        // still does, one more sets overflow. From then on the arithmetic is skipped, but p still
        // runs past the last digit.
        juce::int64 value = 0;
        bool overflow = false;
        for (; *p >= '0' && *p <= '9'; ++p)
            overflow = overflow || __builtin_mul_overflow (value, (juce::int64) 10, &value)
                    || __builtin_add_overflow (value, (juce::int64) (*p - '0'), &value);

        // Past 64 bits an integer is read as the double nearest to it.
        if (*p == '.' || *p == 'e' || *p == 'E' || overflow)
        {
            // Read exactly, without the overflow JUCE's reader meets in a
            // long exponent: the number's own characters, then the C++ reader.
            const auto* end = p;
            // end[-1] cannot lie before the number, because the first character is a digit. A sign
            // is taken just after an e, so 1.5-2 ends at 1.5.
            while ((*end >= '0' && *end <= '9') || *end == '.' || *end == 'e' || *end == 'E'
                   || ((*end == '+' || *end == '-') && (end[-1] == 'e' || end[-1] == 'E')))
                ++end;
            double asDouble = 0.0;
            const auto [stop, error] = std::from_chars (digits, end, asDouble);
            if (error == std::errc::result_out_of_range)
            {
                // Too small to hold is zero; too large is refused.
                const auto* exponent = std::find_if (digits, end, [] (char c) { return c == 'e' || c == 'E'; });
                // from_chars gives the same error for both extremes, so the exponent's sign tells
                // them apart: 1e-400 becomes zero, 1e400 is refused.
                if (exponent + 1 < end && exponent[1] == '-')
                    asDouble = 0.0;
                else
                    return fail ("Number out of range", digits);
            }
            else if (error != std::errc() || ! std::isfinite (asDouble))
            {
                return fail ("Syntax error in number", digits);
            }
            // from_chars may stop before end: 1.2.3 gives 1.2 and leaves p at the second point,
            // where the enclosing object or array then fails for want of a comma or bracket.
            p = error == std::errc() ? stop : end;
            result = negative ? -asDouble : asDouble;
            return true;
        }

        // An integer must be followed by a blank, a comma, a closing bracket or the text's end, so
        // 12ab fails here.
        if (! isBlank (*p) && *p != ',' && *p != '}' && *p != ']' && *p != 0)
            return fail ("Syntax error in number");

        const auto signedValue = negative ? -value : value;
        // The type is chosen on the magnitude: 2147483647 is an int, 2147483648 an int64, and so
        // is -2147483648.
        result = (value >> 31) != 0 ? juce::var (signedValue) : juce::var ((int) signedValue);
        return true;
    }

    bool parseObject (juce::var& result, int depth)
    {
        if (depth > depthLimit)
            return fail ("Nested too deeply");
        auto* object = new juce::DynamicObject();
        // result holds a counted reference from the start, which keeps properties valid while
        // members are read and lets a failed parse free the half-built object.
        result = object;
        auto& properties = object->getProperties();
        const auto* opened = p;

        for (;;)
        {
            skipBlanks();
            const auto* at = p;
            const auto c = *p;
            // Tested on each round, so this accepts {} and also a comma before the closing brace,
            // as in {"a":1,}.
            if (c == '}')
            {
                ++p;
                return true;
            }
            if (c == 0)
                return fail ("Unexpected EOF in object declaration", opened);
            if (c != '"')
                return fail ("Expected a property name in double-quotes", at);
            ++p;
            const auto* nameAt = p;
            if (! parseString ('"'))
                return false;
            if (scratch.empty())
                return fail ("Invalid property name", nameAt);
            // Made before the value is parsed, since a string in that value would overwrite
            // scratch.
            const auto name = identifierFor (scratch);

            skipBlanks();
            if (*p != ':')
                return fail ("Expected ':'");
            ++p;

            juce::var member;
            if (! parseValue (member, depth))
                return false;
            properties.set (name, std::move (member));

            skipBlanks();
            if (*p == ',')
            {
                ++p;
                continue;
            }
            if (*p == '}')
            {
                ++p;
                return true;
            }
            return fail ("Expected ',' or '}'");
        }
    }

    bool parseArray (juce::var& result, int depth)
    {
        if (depth > depthLimit)
            return fail ("Nested too deeply");
        result = juce::Array<juce::var>();
        auto& elements = *result.getArray();
        const auto* opened = p;

        for (;;)
        {
            skipBlanks();
            // As in parseObject, this takes an empty array and also a comma before the closing
            // bracket.
            if (*p == ']')
            {
                ++p;
                return true;
            }
            if (*p == 0)
                return fail ("Unexpected EOF in array declaration", opened);

            // The element is added first and filled in place. The nested call works on that
            // element alone, so this array does not grow and the reference holds until it returns.
            elements.add (juce::var());
            if (! parseValue (elements.getReference (elements.size() - 1), depth))
                return false;

            skipBlanks();
            if (*p == ',')
            {
                ++p;
                continue;
            }
            if (*p == ']')
            {
                ++p;
                return true;
            }
            return fail ("Expected ',' or ']'");
        }
    }

    // The pooled name for a member name; the same names come again and
    // again, and the pool takes a global lock for each look-up.
    juce::Identifier identifierFor (const std::string& text)
    {
        // The map is keyed by the name's UTF-8 bytes and lives as long as this Parser, so a
        // repeated name is answered here without going to the pool.
        if (const auto found = names.find (text); found != names.end())
            return found->second;
        juce::Identifier name (juce::String::fromUTF8 (text.data(), (int) text.size()));
        names.emplace (text, name);
        return name;
    }

    const char* const start;
    const char* p;
    const int depthLimit;
    std::string scratch;
    std::unordered_map<std::string, juce::Identifier> names;
    juce::String error;
    const char* errorAt = nullptr;
};
} // namespace

juce::Result JsonParser::parse (const juce::String& text, juce::var& result, int depthLimit)
{
    // Parsed into a local so that a failure leaves the caller's result as it was. The Parser
    // points into text's own UTF-8, which outlives the statement below.
    juce::var parsed;
    const auto outcome = Parser (text.toRawUTF8(), depthLimit).parseTop (parsed);
    if (outcome.wasOk())
        result = std::move (parsed);
    return outcome;
}

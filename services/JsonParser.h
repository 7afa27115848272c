#pragma once

#include <juce_core/juce_core.h>

// Reads a JSON text into a juce::var, giving the same values and types as
// juce::JSON::parse (integers as int, or int64 past 31 bits; other numbers as
// double; member order kept, a repeated member's last value in its first
// place; anything after the outer object or array ignored) at several times
// its speed: it walks the UTF-8 bytes once, copies plain runs of text whole
// and names repeated member names once per text.
//
// Where JUCE's parser gives a wrong value it refuses or mends instead: a
// number that does not fit (an integer past 64 bits is read as a double, one
// past a double's range is refused), a sign without digits, UTF-16
// surrogates (a pair becomes its one character, a lone one U+FFFD) and broken
// UTF-8 in a text (each byte that starts no whole character becomes U+FFFD;
// JUCE garbles it or refuses the whole text).
class JsonParser
{
public:
    // An empty or blank text gives a void value. Fails, saying where and why,
    // on a syntax error, a nesting deeper than depthLimit, or an empty member
    // name.
    static juce::Result parse (const juce::String& text, juce::var& result, int depthLimit);
};

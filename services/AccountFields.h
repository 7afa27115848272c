#pragma once

#include <juce_core/juce_core.h>

// The account fields the program keeps, and the form each must have. Account
// data comes from the service's answers and from the account file, and is
// never trusted: an address must be a web address (http or https, with a
// host), a number finite and in its range, a text of bounded length without
// control characters. A value of the wrong form is not kept, and nothing in
// the account is opened or downloaded unless it passes here.
class AccountFields
{
public:
    // True for the fields the program reads; everything else an answer brings
    // (passwords, keys, session ids, fields added later) is never kept.
    static bool isKept (const juce::Identifier& name);

    // True when `value` has the form field `name` must have; false for a
    // field that is not kept.
    static bool isAcceptable (const juce::Identifier& name, const juce::var& value);

    // An absolute http(s) address with a host, without blanks or control
    // characters, at most maxAddressLength characters.
    static bool isWebAddress (const juce::String& text);

    static constexpr int maxAddressLength = 2048;
    static constexpr int maxNameLength = 256;
    static constexpr int maxTextLength = 1024;
    static constexpr double maxBalance = 1.0e9;
};

/*
 * Decides which account fields are kept and whether a value may be stored in one. A table maps
 * each known name to a form, and isAcceptable runs the check for that form: a bounded number, a
 * bounded text or a web address. Nothing is stored or corrected here, so callers must ask before
 * they write, as purchase does with the balance.
 */
#include "services/AccountFields.h"

#include <cmath>
#include <limits>

namespace
{
enum class Form { identity, email, name, text, address, balance };

// Names match exactly, including case. On false, form is left unset, so it must not be read.
bool formOf (const juce::Identifier& name, Form& form)
{
    static const std::pair<const char*, Form> fields[] = {
        { "id", Form::identity },          { "userId", Form::identity },   { "email", Form::email },
        { "name", Form::name },            { "user_name", Form::name },    { "userHeadline", Form::text },
        { "userURL", Form::address },      { "profile_image", Form::address }, { "balance", Form::balance },
    };
    for (const auto& [key, fieldForm] : fields)
    {
        if (name.toString() == key)
        {
            form = fieldForm;
            return true;
        }
    }
    return false;
}

bool hasControlCharacters (const juce::String& text)
{
    // Tabs and line breaks count too, so accepted text is a single line.
    for (auto c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// An empty string passes, and so does one of exactly maxLength characters.
bool isBoundedText (const juce::var& value, int maxLength)
{
    if (! value.isString())
        return false;
    const auto text = value.toString();
    return text.length() <= maxLength && ! hasControlCharacters (text);
}

// A finite number (or the decimal text of one) within [low, high].
bool numberWithin (const juce::var& value, double low, double high, bool wholeOnly)
{
    double number = 0.0;
    if (value.isInt() || value.isInt64() || value.isDouble())
    {
        // Numbers and decimal text meet in one double, so 12.5 and "12.5" get the same range
        // check. A bool is refused, although var could convert it.
        number = (double) value;
    }
    else if (value.isString())
    {
        const auto text = value.toString().trim();
        if (text.isEmpty() || text.length() > 32 || ! text.containsOnly ("0123456789+-.eE"))
            return false;
        number = text.getDoubleValue();
    }
    else
    {
        return false;
    }
    // With wholeOnly, 3.0 passes and 3.5 does not. Infinity and NaN are refused before the range
    // is compared.
    return std::isfinite (number) && number >= low && number <= high && (! wholeOnly || number == std::floor (number));
}
} // namespace

bool AccountFields::isKept (const juce::Identifier& name)
{
    Form form;
    return formOf (name, form);
}

bool AccountFields::isWebAddress (const juce::String& text)
{
    if (text.length() > maxAddressLength || hasControlCharacters (text) || text.containsAnyOf (" \\\"<>`"))
        return false;
    const auto scheme = text.upToFirstOccurrenceOf ("://", false, false).toLowerCase();
    if ((scheme != "http" && scheme != "https") || ! text.contains ("://"))
        return false;

    // The authority ends at the first slash, question mark or hash: in host:8080/a@b it is
    // host:8080, so an @ later in the path is allowed.
    const auto rest = text.fromFirstOccurrenceOf ("://", false, false);
    const auto end = rest.indexOfAnyOf ("/?#");
    const auto authority = end < 0 ? rest : rest.substring (0, end);
    // "https://trusted@elsewhere/" goes elsewhere: no account address carries a user.
    if (authority.containsChar ('@'))
        return false;
    // A bracketed IPv6 host contains colons itself, so it is cut at the bracket: [::1]:80 gives
    // host [::1] and leaves :80 as the port.
    const auto host = authority.startsWithChar ('[') ? authority.upToFirstOccurrenceOf ("]", true, false)
                                                     : authority.upToFirstOccurrenceOf (":", false, false);
    const auto port = authority.substring (host.length());
    if (port.isNotEmpty() && (! port.startsWithChar (':') || ! port.substring (1).containsOnly ("0123456789")))
        return false;
    return host.isNotEmpty() && ! host.startsWithChar ('.')
        && host.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-[]:");
}

bool AccountFields::isAcceptable (const juce::Identifier& name, const juce::var& value)
{
    Form form;
    if (! formOf (name, form))
        return false;

    switch (form)
    {
        // -1 is allowed because it stands for no id; the upper bound keeps the value within an
        // int.
        case Form::identity: return numberWithin (value, -1.0, (double) std::numeric_limits<int>::max(), true);
        case Form::email:    return isBoundedText (value, maxNameLength);
        case Form::name:     return isBoundedText (value, maxNameLength);
        case Form::text:     return isBoundedText (value, maxTextLength);
        // An empty address clears the field; anything else must be a web address.
        case Form::address:  return value.isString() && (value.toString().isEmpty() || isWebAddress (value.toString()));
        // Negative balances are accepted down to -maxBalance, and fractions are allowed.
        case Form::balance:  return numberWithin (value, -maxBalance, maxBalance, false);
    }
    return false;
}

#include "services/PresetNames.h"

#include <cwctype>

juce::String formatPresetName (const juce::String& raw)
{
    juce::String result;
    bool newWord = true;
    juce::juce_wchar previous = 0;
    bool first = true;

    for (auto p = raw.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool separator = std::iswspace ((wint_t) c) || c == '_';
        if (separator)
        {
            // A name that starts with blanks keeps one leading blank.
            if (first && result.isEmpty())
                result << ' ';
            newWord = true;
            first = false;
            previous = c;
            continue;
        }

        const bool upperAfterLower = std::iswupper ((wint_t) c) && std::iswlower ((wint_t) previous);
        if ((newWord || upperAfterLower) && ! first && ! result.endsWithChar (' ') && result.isNotEmpty())
            result << ' ';

        result << (newWord ? (juce::juce_wchar) std::towupper ((wint_t) c) : c);
        newWord = false;
        first = false;
        previous = c;
    }
    return result;
}

juce::String toLegalFileName (const juce::String& name)
{
    auto legal = juce::File::createLegalFileName (name.replaceCharacters ("/\\", "--"));
    // "." and ".." are legal characters but not legal names.
    if (legal.containsOnly ("."))
        legal = legal.replaceCharacter ('.', '_');
    return legal;
}

/*
 * Reshapes preset names in two independent ways, one for showing them and one for storing them.
 * Both build a new string and leave their argument alone.
 */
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
            // Only marks the break: the blank is written before the next word, so "a__b" gives "A
            // B" and trailing separators vanish.
            newWord = true;
            first = false;
            previous = c;
            continue;
        }

        // Compares neighbours in the raw text, so "MIDI" stays whole and "bass2Lead" becomes
        // "Bass2Lead", as a digit is not lower case.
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
    juce::String visible;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p >= 0x20 && *p != 0x7f)
            visible << *p;

    // Separators are replaced first because createLegalFileName would drop them: "a/b" gives
    // "a-b", not "ab".
    auto legal = juce::File::createLegalFileName (visible.replaceCharacters ("/\\", "--"));
    // "." and ".." are legal characters but not legal names.
    if (legal.containsOnly ("."))
        legal = legal.replaceCharacter ('.', '_');
    // JUCE reads a leading "~" as the home folder, never as a child name.
    if (legal.startsWithChar ('~'))
        legal = "_" + legal.substring (1);
    // The system's limit is 255 bytes, not characters.
    while (legal.getNumBytesAsUTF8() > 255)
    {
        // Without a dot this is the whole name, the stem is empty and the end is cut. With ".wav"
        // the stem shrinks instead: 124 three-byte characters plus ".wav" go from 376 bytes to
        // 253.
        const auto extension = legal.fromLastOccurrenceOf (".", true, false);
        const auto stem = legal.dropLastCharacters (extension.length());
        legal = stem.isNotEmpty() && extension.length() < 16 ? stem.dropLastCharacters (1) + extension
                                                             : legal.dropLastCharacters (1);
    }
    return legal;
}

#pragma once

#include <juce_core/juce_core.h>

// A download is written under a temporary name beside its target (x.png is
// written as x.png.tmp) and renamed only when whole and checked, so that a
// download cut short (a crash, a kill) never leaves a file under the final
// name, and the next download of the same file replaces whatever was left.
class TemporaryDownload
{
public:
    static juce::File fileFor (const juce::File& target);
    static bool isTemporary (const juce::File& file);
    // The target a temporary file stands for; the file itself when it is not one.
    static juce::File targetOf (const juce::File& file);

    // A whole answer can still be a picture cut short at its source: a
    // picture must end as its format ends. Other kinds count as whole.
    static bool isComplete (const juce::File& temporary);

    // Replaces the target with the temporary file in one step (no moment
    // without a file, nor one with half of one); false leaves both as they were.
    static bool moveIntoPlace (const juce::File& temporary);

    static constexpr const char* suffix = ".tmp";
};

#pragma once

#include "services/MySharedData.h"
#include "ui/StyleSheet.h"

namespace kova::test
{
// The process-wide look, seeded with one colour for a test (the start colour
// unless told otherwise); the seed found before comes back at the end. Every
// processor's editor creation re-seeds that one look, and some editors take
// it as they find it, so a test that draws pictures starts from a known seed
// and leaves the seed as it found it for the tests after it.
class ScopedSeedColour
{
public:
    explicit ScopedSeedColour (juce::Colour seed = StyleSheet::getStartColour())
    {
        ensureStyleSheet(); // as a host's first editor finds it
        sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
        if (sheet == nullptr)
            return;
        before = sheet->getPalette().seed;
        sheet->setSeedColour (seed);
    }

    ~ScopedSeedColour()
    {
        if (sheet != nullptr && sheet == dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
            sheet->setSeedColour (before);
    }

    StyleSheet* getSheet() const { return sheet; }

private:
    StyleSheet* sheet = nullptr;
    juce::Colour before;

    JUCE_DECLARE_NON_COPYABLE (ScopedSeedColour)
};
} // namespace kova::test

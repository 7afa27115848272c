#pragma once

#include "ui/StyleSheet.h"

namespace kova::test
{
// A parent in the program's own colours for the widgets under test, with a
// style sheet of its own so no test changes the default one.
struct StyledFrame : juce::Component
{
    StyledFrame (int width, int height)
    {
        setLookAndFeel (&sheet);
        setSize (width, height);
    }

    ~StyledFrame() override
    {
        removeFromDesktop();
        setLookAndFeel (nullptr);
    }

    StyleSheet sheet;
};
} // namespace kova::test

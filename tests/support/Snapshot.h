#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kova::test
{
// Renders the component as the screen would (createComponentSnapshot). When
// the environment variable KOVA_SNAPSHOT_DIR names a folder, the picture is
// also saved there as a PNG named after the running test, plus the suffix,
// so a person can look at what the program draws.
juce::Image snapshot (juce::Component& component, const juce::String& suffix = {});

// Saves an image the same way; nothing when KOVA_SNAPSHOT_DIR is not set.
void saveSnapshot (const juce::Image& image, const juce::String& suffix = {});
} // namespace kova::test

#pragma once

#include <juce_core/juce_core.h>

// The display form of a preset name: words split at blanks, "_" and
// lower-to-upper changes, each capitalised and joined by one blank
// ("my_cool preset" -> "My Cool Preset", "deepBass" -> "Deep Bass").
juce::String formatPresetName (const juce::String& rawName);

// A name from a record or an address used as one file or folder name: path
// separators, control characters and characters no file system takes are
// gone, "." or ".." never come out and nothing starts with "~", so it can never
// step out of the folder it is meant for; at most 255 bytes of UTF-8.
juce::String toLegalFileName (const juce::String& name);

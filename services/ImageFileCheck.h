#pragma once

#include <juce_core/juce_core.h>

// False for an image file cut short: a PNG must end with its IEND chunk, a
// JPEG with its end marker. The first bytes decide the kind, else the
// extension; files of other kinds count as complete. Missing, empty,
// unreadable or shorter than 4 bytes: false.
bool isImageFileComplete (const juce::File& file);

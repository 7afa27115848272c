#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Where downloads are kept on disk. Download addresses come from the network
// and are never trusted: every name taken from one is decoded first, then
// reduced to one legal file or folder name, and the result must lie inside
// its folder, or it is refused.

// The cache file of a download address. A preset download goes to the user
// presets folder (see presetFileForUrl). Any other address: its path, decoded,
// "_" and "+" read as blanks, each folder and file name made legal, under the
// user downloads folder; with fallBackToCommon, under the common downloads
// folder when the user file does not exist. A preview ("..._p.mp3") is
// replaced by a full-length sibling when one is there. An address without a
// path maps to the downloads folder itself. An empty File when the address
// would step out of its folder (a ".." name, a link leading outside, a path
// too long for the system).
juce::File getLocalFileForURL (const juce::URL& url, bool fallBackToCommon);

// For the service's preset download address: user presets folder / product
// name / preset name + ".fx", both names made legal. Nothing for any other address.
std::optional<juce::File> presetFileForUrl (const juce::URL& url);

// True when file lies strictly below folder once both are resolved, symbolic
// links included.
bool isInsideFolder (const juce::File& file, const juce::File& folder);

#pragma once

#include <juce_core/juce_core.h>

// The store search record that the browser fills and the search requests send.
struct SearchQuery
{
    enum Kind { clipsAndClipPacks = 0, clipPacks = 1, presetsAndPresetPacks = 2, presetPacks = 3 };

    juce::String text;
    juce::String secondText;    // carried, not read by the client
    juce::String productName;
    juce::String artistName;
    int artistId = -1;
    juce::String genre;
    juce::String packName;
    int packId = -1;
    int spareInt = 0;           // carried, not read by the client
    float spareNumber = 100.0f; // carried, not read by the client
    float bpmLow = 0.0f, bpmHigh = 0.0f;
    juce::String type;
    bool searchOnline = true;
    bool searchLocal = true;
    bool ownedOnly = false;
    int page = 1;
    int pageCount = 1;
    int kind = clipsAndClipPacks;
};

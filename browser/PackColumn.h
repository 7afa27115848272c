#pragma once

#include "browser/SearchCols.h"

// The left column of the result view: one tile per named pack record of the
// results, "All" first; the selected tile grows to its width (at most 200
// pixels), the others shrink to half of it.
class SearchCols::PackColumn : public ColorShiftingComponent,
                               public juce::Timer
{
public:
    class PackItem;

    // productName: the processor whose installed packs the tiles look for.
    explicit PackColumn (const juce::String& productName);
    ~PackColumn() override;

    // Any thread: tiles for the packs not shown yet, up to tileLimit named
    // records; layout and repaint follow on the message thread.
    void addPacks (const juce::ValueTree& packs);
    void selectPack (const juce::ValueTree& pack);
    // Removes every tile and selection; the limit returns to its start.
    void clear();

    int getNumTiles() const { return items.size(); }
    PackItem* getTile (int index) const { return items[index]; }
    const juce::String& getProductName() const { return productName; }

    juce::ValueTree selectedPack;
    int tileLimit = initialTileLimit;
    static constexpr int initialTileLimit = 10;

    void resized() override;
    void timerCallback() override;

private:
    juce::String productName;
    juce::OwnedArray<PackItem> items;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PackColumn)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackColumn)
};

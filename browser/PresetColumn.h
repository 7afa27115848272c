#pragma once

#include "browser/SearchCols.h"

// The right column of the result view: one 20-pixel row per record of the
// rows it shows (a pack's, or the children of a tree).
class SearchCols::PresetColumn : public ColorShiftingComponent
{
public:
    class PresetItem;

    PresetColumn();
    ~PresetColumn() override;

    // Shows the rows of a tree; records without "name" and "title" are left out.
    void setRows (SearchResults::Rows rows);
    // The children of a tree as rows.
    void setPresets (const juce::ValueTree& tree);
    // One row for a record that arrived later, at its place among its
    // siblings; none when a row of that name (or title) is there.
    void addPreset (const juce::ValueTree& record);
    void clear();

    int getNumRows() const { return items.size(); }
    PresetItem* getRow (int index) const { return items[index]; }
    const SearchResults::Rows& getRows() const { return shownRows; }

    juce::ValueTree selectedRecord;

    void resized() override;

    static constexpr int rowHeight = 20;

private:
    SearchResults::Rows shownRows;
    juce::OwnedArray<PresetItem> items;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetColumn)
};

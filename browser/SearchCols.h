#pragma once

#include <memory>

#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

// The two-column result view of a search page: pack tiles on the left, the
// rows of the selected pack on the right. For now it shows the results tree
// it is given; selection, purchases and loading come with the full view.
class SearchCols : public ColorShiftingComponent
{
public:
    class PackColumn;
    class PresetColumn;

    explicit SearchCols (InternalPlugin* plugin);
    ~SearchCols() override;

    void setResults (juce::ValueTree resultsTree);
    // Message thread: the tiles of the results' packs, and the rows of the
    // selected pack.
    void rebuildFromResults();
    // Message thread: no tiles, no rows, the tile limit back at its start.
    void clearColumns();

    PackColumn& getPackColumn() { return *packColumn; }
    PresetColumn& getPresetColumn() { return *presetColumn; }

    void resized() override;

private:
    InternalPlugin* plugin;
    juce::ValueTree results;
    std::unique_ptr<PackColumn> packColumn;
    std::unique_ptr<PresetColumn> presetColumn;
    juce::Viewport packsViewport, presetsViewport;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchCols)
};

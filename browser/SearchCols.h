#pragma once

#include <functional>
#include <memory>

#include "services/SearchResults.h"
#include "ui/ColorShiftingComponent.h"

class API_Adaptor;
class InternalPlugin;
class PresetBrowserLayout;
class SearchLayout;

// The two-column result view of a search page: pack tiles on the left, the
// rows of the selected pack on the right. A press selects a row or a pack
// (and asks the store for the pack's rows), a press in a row's buy zone offers
// to buy it, and a double click (or an arrow key) loads the row's preset into
// the owning processor.
class SearchCols : public ColorShiftingComponent,
                   public juce::ScrollBar::Listener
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
    // Asks the store for more rows while the right column is not filled.
    void loadMoreIfNeeded();
    // Queues the download of a row's preview when its file is missing.
    void downloadPreview (const juce::ValueTree& record);

    // Selects the row `delta` rows below (above, when negative) the selected
    // one, or the first row when none is, and loads it without closing the
    // window. False when there is no row to go to.
    bool moveSelection (int delta);
    // The loading road of a row's record; true when something was loaded.
    bool loadRecord (const juce::ValueTree& record, bool closeBrowser);

    // Asks before a purchase: shows the question and calls back with the
    // answer. The default is an asynchronous OK/Cancel box; tests replace it.
    std::function<void (const juce::String& question, std::function<void (bool)> answer)> askUser;

    PackColumn& getPackColumn() { return *packColumn; }
    PresetColumn& getPresetColumn() { return *presetColumn; }
    juce::Viewport& getPacksViewport() { return packsViewport; }
    juce::Viewport& getPresetsViewport() { return presetsViewport; }

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void resized() override;
    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override;

    // The width of the zone at a row's right end that offers the purchase.
    static constexpr int buyZoneWidth = 20;

private:
    void selectRow (const juce::ValueTree& record);
    void pressPack (const juce::ValueTree& pack, bool rightButton);
    void offerPurchase (const juce::ValueTree& record);
    void publishSelection();
    const SearchResults::Rows& shownRows() const;

    InternalPlugin* plugin;
    API_Adaptor* storeClient = nullptr;
    juce::ValueTree results;
    std::unique_ptr<PackColumn> packColumn;
    std::unique_ptr<PresetColumn> presetColumn;
    juce::Viewport packsViewport, presetsViewport;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SearchCols)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchCols)
};

// The URL of a row's playable audio: the record's own "preview_link", else
// its asset's "download_link", else the asset's "preview_link".
juce::URL getPreviewUrl (const juce::ValueTree& record);
// A record's "path" as a file, only when it names a preset file inside the
// presets folders (no relative path, no ".." step); else an empty File.
juce::File presetFileFromRecordPath (const juce::var& path);
PresetBrowserLayout* findParentBrowser (juce::Component* component);
SearchLayout* findParentSearchLayout (juce::Component* component);
// Staff: the raw record as a menu.
void showRecordInspector (const juce::ValueTree& record);

#pragma once

#include "browser/PackColumn.h"

class API_Adaptor;

// One pack tile: artwork (from the store's download cache or the pack's
// installed folder), name and preset count; the selected tile offers Explore
// and Download. Staff may drop an image on a tile to replace the artwork on
// the store.
class SearchCols::PackColumn::PackItem : public ColorShiftingComponent,
                                         public juce::FileDragAndDropTarget,
                                         public juce::Timer
{
public:
    PackItem (const juce::ValueTree& record, PackColumn* column);
    ~PackItem() override;

    const juce::ValueTree& getRecord() const { return record; }
    juce::String getPackName() const;
    // "preset_count", or the number of records under "presets" when it is 0.
    int getPresetCount() const;
    bool isPseudoPack() const;
    // Posts the state update (artwork, buttons) to the message thread.
    void refresh();
    void explore();
    // True for "All" and "User", and for packs installed in a presets or
    // samples folder or known to the library.
    bool isAvailableLocally() const;
    // The pack's installed folder; only ever one inside its data folder, so a
    // name from an answer never leads anywhere else.
    juce::File findInstalledFolder() const;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    juce::DrawableButton exploreButton { "view", juce::DrawableButton::ImageFitted };
    juce::DrawableButton unlockButton { "buy", juce::DrawableButton::ImageFitted };
    juce::DrawableButton downloadButton { "download", juce::DrawableButton::ImageFitted };

    float tileHeight = 100.0f;
    bool selected = false;
    bool artworkRequested = false;
    juce::File artworkFile;
    juce::Image artwork;

private:
    void updateState();
    bool isDownloading() const;
    void toggleDownload();
    juce::String productForPack() const;

    juce::ValueTree record;
    juce::WeakReference<PackColumn> column;
    API_Adaptor* storeClient = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PackItem)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackItem)
};

#include "browser/SearchCols.h"

#include "browser/PackColumn.h"
#include "browser/PackItem.h"
#include "browser/PresetColumn.h"
#include "framework/InternalPlugin.h"
#include "services/SearchResults.h"

SearchCols::SearchCols (InternalPlugin* owner) : plugin (owner)
{
    setName ("SearchCols");
    packColumn = std::make_unique<PackColumn> (plugin != nullptr ? plugin->getName() : juce::String());
    presetColumn = std::make_unique<PresetColumn>();
    packsViewport.setViewedComponent (packColumn.get(), false);
    presetsViewport.setViewedComponent (presetColumn.get(), false);
    for (auto* viewport : { &packsViewport, &presetsViewport })
    {
        viewport->setScrollBarsShown (true, false);
        addAndMakeVisible (viewport);
    }
    packsViewport.setScrollBarPosition (false, true);
}

SearchCols::~SearchCols()
{
    packsViewport.setViewedComponent (nullptr, false);
    presetsViewport.setViewedComponent (nullptr, false);
}

void SearchCols::setResults (juce::ValueTree resultsTree)
{
    results = resultsTree;
    rebuildFromResults();
}

void SearchCols::clearColumns()
{
    packColumn->clear();
    presetColumn->clear();
}

void SearchCols::rebuildFromResults()
{
    juce::ValueTree rows;
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        packColumn->addPacks (results.getChildWithName ("packs"));
        const auto pack = packColumn->selectedPack;
        rows = pack.getChildWithName ("presets");
        if (! rows.isValid())
            rows = pack.getChildWithName ("clips");
        if (rows.isValid())
            presetColumn->setPresets (rows);
        else
            presetColumn->clear();
    }
    resized();
}

void SearchCols::resized()
{
    const auto bounds = getLocalBounds();
    packsViewport.setBounds (bounds.withWidth (juce::roundToInt (bounds.getWidth() * 0.4f)));
    presetsViewport.setBounds (bounds.withTrimmedLeft (packsViewport.getWidth()));
    const int t = packsViewport.getScrollBarThickness();
    packColumn->setBounds (t + 4, 0,
                           packsViewport.getWidth() - 4 - t - (packsViewport.isVerticalScrollBarShown() ? t : 0),
                           packColumn->getHeight());
    packColumn->resized();
    presetColumn->setBounds (4, 0, presetsViewport.getWidth() - 4 - (presetsViewport.isVerticalScrollBarShown() ? t : 0),
                             presetColumn->getHeight());
    presetColumn->resized();
}

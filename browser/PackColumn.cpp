/*
 * Builds a column of pack tiles from the named children of a result tree and keeps them stacked as
 * they grow and shrink. addPacks() adds only what has no tile yet and picks a first selection;
 * selectPack() marks the tile and starts the timer, which eases the heights until they rest and
 * lays the stack out anew on every tick.
 */
#include "browser/PackColumn.h"

#include "browser/PackItem.h"
#include "services/SearchResults.h"

SearchCols::PackColumn::PackColumn (const juce::String& product) : productName (product)
{
    setName ("PackColumn");
}

SearchCols::PackColumn::~PackColumn()
{
    stopTimer();
    masterReference.clear();
}

void SearchCols::PackColumn::addPacks (const juce::ValueTree& packs)
{
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        // Records that already have a tile count too: with a limit of 10, a second call with the
        // same results adds nothing until tileLimit is raised.
        int named = 0;
        for (const auto& child : packs)
        {
            if (named >= tileLimit)
                break;
            if (! child.hasProperty ("name"))
                continue;
            ++named;
            const auto name = child["name"].toString();
            bool shown = false;
            for (auto* item : items)
                if (item->getRecord()["name"].toString() == name)
                {
                    shown = true;
                    break;
                }
            if (shown)
                continue;
            auto* tile = items.add (new PackItem (child, this));
            tile->setBounds (0, (items.size() - 1) * 100, getWidth(), 100);
            addAndMakeVisible (tile);
        }
    }
    if (! selectedPack.isValid() && ! items.isEmpty())
        selectPack (items.getFirst()->getRecord());

    juce::WeakReference<PackColumn> weak (this);
    juce::MessageManager::callAsync ([weak]
    {
        if (auto* c = weak.get())
        {
            c->resized();
            c->repaint();
        }
    });
}

void SearchCols::PackColumn::selectPack (const juce::ValueTree& pack)
{
    selectedPack = pack;
    // ValueTrees compare by identity, so an equal copy of a record selects no tile.
    for (auto* item : items)
        item->selected = item->getRecord() == pack;
    startTimer (16);
    resized();
    repaint();
}

void SearchCols::PackColumn::clear()
{
    stopTimer();
    items.clear();
    selectedPack = {};
    tileLimit = initialTileLimit;
    resized();
}

void SearchCols::PackColumn::timerCallback()
{
    bool moved = false;
    for (auto* item : items)
    {
        const float target = (float) juce::jmin (item->selected ? item->getWidth() : item->getWidth() / 2, 200);
        if (std::abs (item->tileHeight - target) > 0.5f)
        {
            // A fifth of the remaining way per tick: from 100 towards 200 the height goes 120,
            // 136, 148.8.
            item->tileHeight += (target - item->tileHeight) * 0.2f;
            moved = true;
        }
        else
            item->tileHeight = target;
    }
    if (! moved || items.isEmpty())
        stopTimer();
    resized();
}

void SearchCols::PackColumn::resized()
{
    int y = 0;
    for (auto* item : items)
    {
        const int height = (int) item->tileHeight;
        item->setBounds (0, y, getWidth(), height);
        y += height + 10;
    }
    // A changed size calls resized() again; that pass finds the same y, so the calls end there.
    setSize (getWidth(), y + 16);
}

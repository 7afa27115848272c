/*
 * Keeps a vertical stack of row components in step with a set of records. setRows takes a whole
 * new set, addPreset puts in a single late record and clear drops everything; resized then stacks
 * the rows and derives the column's height from their number.
 */
#include "browser/PresetColumn.h"

#include "browser/PresetItem.h"

namespace
{
bool isShowable (const juce::ValueTree& record)
{
    return record.hasProperty ("name") || record.hasProperty ("title");
}
} // namespace

SearchCols::PresetColumn::PresetColumn()
{
    setName ("PresetColumn");
    setInterceptsMouseClicks (false, true);
}

SearchCols::PresetColumn::~PresetColumn() = default;

void SearchCols::PresetColumn::setPresets (const juce::ValueTree& tree)
{
    SearchResults::Rows rows;
    rows.valid = tree.isValid();
    rows.pack = tree.getParent();
    for (const auto& child : tree)
        rows.records.push_back (child);
    setRows (std::move (rows));
}

void SearchCols::PresetColumn::setRows (SearchResults::Rows rows)
{
    if (! rows.isValid() || rows.getNumChildren() == 0)
        items.clear();
    shownRows = std::move (rows);

    int kept = 0;
    for (const auto& child : shownRows)
    {
        // A record left out does not advance kept, so the rows stay without gaps.
        if (! isShowable (child))
            continue;
        if (kept == items.size())
            addAndMakeVisible (items.add (new PresetItem (child)));
        else if (items[kept]->getRecord() != child)
            items[kept]->setRecord (child);
        ++kept;
    }
    while (items.size() > kept)
        items.removeLast();
    resized();
}

void SearchCols::PresetColumn::addPreset (const juce::ValueTree& record)
{
    const auto parent = record.getParent();
    if (! parent.isValid() || ! isShowable (record))
        return;

    bool known = false;
    for (auto* item : items)
    {
        const auto& shown = item->getRecord();
        // The hasProperty tests keep two records that both lack a title from matching as equal
        // empty texts.
        if ((record.hasProperty ("title") && shown["title"].toString() == record["title"].toString())
            || (record.hasProperty ("name") && shown["name"].toString() == record["name"].toString()))
        {
            known = true;
            break;
        }
    }
    if (! known)
    {
        auto* row = new PresetItem (record);
        // indexOf also counts siblings without a row, so it can exceed the row count: index 7 with
        // 3 rows inserts at 3.
        items.insert (juce::jmin (parent.indexOf (record), items.size()), row);
        addAndMakeVisible (row);
    }
    resized();
    repaint();
}

void SearchCols::PresetColumn::clear()
{
    items.clear();
    selectedRecord = {};
    // Nothing of the old results is held here: they are freed off the
    // message thread once a new search has emptied the tree.
    shownRows = {};
    resized();
}

void SearchCols::PresetColumn::resized()
{
    for (int i = 0; i < items.size(); ++i)
        items[i]->setBounds (0, rowHeight * i, getWidth(), rowHeight);
    // One row height stays spare at the end: 5 rows give 120 pixels.
    setSize (getWidth(), rowHeight * (items.size() + 1));
}

/*
 * Shows search results as two scrolling columns, packs on the left and the selected pack's rows on
 * the right, and turns clicks, scrolling and selection moves into queries, downloads, purchases
 * and preset loads. setResults keeps the tree and rebuilds both columns from it. The selection
 * lives in the columns as selectedPack and selectedRecord, and publishSelection passes it on to
 * the surrounding layout and browser. The client's currentQuery is shared state: it is read and
 * changed here under the SearchResults lock.
 */
#include "browser/SearchCols.h"

#include "browser/PackColumn.h"
#include "browser/PackItem.h"
#include "browser/PresetBrowserLayout.h"
#include "browser/PresetColumn.h"
#include "browser/PresetItem.h"
#include "browser/SearchLayout.h"
#include "framework/InternalPlugin.h"
#include "framework/PresetFiles.h"
#include "services/AnswerNumbers.h"
#include "services/DownloadCache.h"
#include "services/KovaConstants.h"
#include "services/LibraryManager.h"
#include "services/MySharedData.h"
#include "services/SearchResults.h"

namespace
{
// The search begins with the component itself, so a component that already has the wanted type is
// returned, and null gives null.
template <typename Type>
Type* findAncestor (juce::Component* component)
{
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
        if (auto* found = dynamic_cast<Type*> (c))
            return found;
    return nullptr;
}

juce::File localPreviewFile (const juce::ValueTree& record)
{
    const auto url = getPreviewUrl (record);
    return url.isEmpty() ? juce::File() : getLocalFileForURL (url, false);
}

// Within 15 units of the end counts as reached: with a limit of 500, a visible range ending at 485
// qualifies. Content of 30 units or less is ignored, so a nearly empty column does not ask for
// more.
bool hasScrollBarReachedEnd (const juce::ScrollBar& bar)
{
    const auto total = (int) bar.getMaximumRangeLimit();
    return bar.isVisible() && bar.getCurrentRange().getEnd() + 15.0 >= (double) total && total > 30;
}
} // namespace

// A preview link on the record itself overrides what its "asset" child offers; inside the asset
// the download link goes before the preview link. Without a link the URL is empty, which callers
// test for.
juce::URL getPreviewUrl (const juce::ValueTree& record)
{
    juce::String link;
    if (const auto asset = record.getChildWithName ("asset"); asset.isValid())
    {
        if (asset.hasProperty ("download_link"))
            link = asset["download_link"].toString();
        else if (asset.hasProperty ("preview_link"))
            link = asset["preview_link"].toString();
    }
    if (record.hasProperty ("preview_link"))
        link = record["preview_link"].toString();
    return link.isEmpty() ? juce::URL() : juce::URL (link);
}

// Accepts a path only if it is absolute, has the preset extension and lies in the user's or the
// common presets folder. Anything else gives an empty File, which callers treat as no file.
juce::File presetFileFromRecordPath (const juce::var& path)
{
    const auto text = path.toString();
    // The text is checked before a File is built from it, since File expects an absolute path.
    // Backslashes are turned first so that "\.." is caught as well as "/..".
    if (text.isEmpty() || text.length() > 1024 || ! juce::File::isAbsolutePath (text)
        || text.containsChar (0) || text.replaceCharacter ('\\', '/').contains ("/.."))
        return {};
    const juce::File file (text);
    if (! file.hasFileExtension (PresetFiles::extension))
        return {};
    for (const auto& root : { userPresetsFolder(), commonPresetsFolder() })
        if (file.isAChildOf (root) && file.getLinkedTarget().isAChildOf (root))
            return file;
    return {};
}

PresetBrowserLayout* findParentBrowser (juce::Component* component)
{
    return findAncestor<PresetBrowserLayout> (component);
}

SearchLayout* findParentSearchLayout (juce::Component* component)
{
    return findAncestor<SearchLayout> (component);
}

// Lists the record's properties for reading: the items do nothing when chosen. Children come first
// as submenus, and values are cut at 200 characters to keep the menu usable. The items hold plain
// text, so the menu can stay open after the record has changed.
void showRecordInspector (const juce::ValueTree& record)
{
    juce::PopupMenu menu;
    const auto item = [] (const juce::ValueTree& tree, int i)
    {
        const auto name = tree.getPropertyName (i);
        return name.toString() + " : " + tree[name].toString().substring (0, 200);
    };
    for (const auto& child : record)
    {
        juce::PopupMenu sub;
        for (int i = 0; i < child.getNumProperties(); ++i)
            sub.addItem (item (child, i), [] {});
        menu.addSubMenu (child.getType().toString(), sub);
    }
    for (int i = 0; i < record.getNumProperties(); ++i)
        menu.addItem (item (record, i), [] {});
    menu.showMenuAsync (juce::PopupMenu::Options());
}

//==============================================================================
SearchCols::SearchCols (InternalPlugin* owner) : plugin (owner)
{
    setName ("SearchCols");
    // Borrowed from the shared library manager, not owned by this component.
    storeClient = &sharedData->getLibraryManager().getApi();
    packColumn = std::make_unique<PackColumn> (plugin != nullptr ? plugin->getName() : juce::String());
    presetColumn = std::make_unique<PresetColumn>();
    // Passing false leaves ownership with the unique_ptr members; the viewports must not delete
    // the columns.
    packsViewport.setViewedComponent (packColumn.get(), false);
    presetsViewport.setViewedComponent (presetColumn.get(), false);
    for (auto* viewport : { &packsViewport, &presetsViewport })
    {
        viewport->setScrollBarsShown (true, false);
        viewport->getVerticalScrollBar().addListener (this);
        addAndMakeVisible (viewport);
    }
    // The packs' scroll bar sits on the left, which is why resized shifts that column right by the
    // bar's thickness.
    packsViewport.setScrollBarPosition (false, true);
    // With nested events included, presses on rows and tiles arrive in mouseDown here, and
    // eventComponent tells which child was hit.
    addMouseListener (this, true);

    // The default question box returns at once and delivers the answer later through its callback,
    // so the code that asks must cope with this component being gone by then.
    askUser = [] (const juce::String& question, std::function<void (bool)> answer)
    {
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, "Purchase", question, "Buy",
                                            "Cancel", nullptr,
                                            juce::ModalCallbackFunction::create ([answer] (int result)
                                            {
                                                answer (result != 0);
                                            }));
    };
}

SearchCols::~SearchCols()
{
    removeMouseListener (this);
    for (auto* viewport : { &packsViewport, &presetsViewport })
        viewport->getVerticalScrollBar().removeListener (this);
    // The columns are detached before the members are destroyed, so neither viewport still refers
    // to a column that has been deleted.
    packsViewport.setViewedComponent (nullptr, false);
    presetsViewport.setViewedComponent (nullptr, false);
}

void SearchCols::setResults (juce::ValueTree resultsTree)
{
    // ValueTree is a shared handle: this keeps the caller's tree, not a copy, and later changes to
    // it are visible here.
    results = resultsTree;
    rebuildFromResults();
}

void SearchCols::clearColumns()
{
    packColumn->clear();
    presetColumn->clear();
}

const SearchResults::Rows& SearchCols::shownRows() const
{
    return presetColumn->getRows();
}

void SearchCols::rebuildFromResults()
{
    {
        // Packs and rows are read under one lock so that both columns are filled from the same
        // state of the results.
        const juce::ScopedLock sl (SearchResults::getLock());
        packColumn->addPacks (results.getChildWithName ("packs"));
        auto rows = SearchResults::rowsOf (packColumn->selectedPack);
        if (rows.isValid())
            presetColumn->setRows (std::move (rows));
        else
            presetColumn->clear();
    }
    // Rows rebuilt from the tree keep the selection they had.
    for (int i = 0; i < presetColumn->getNumRows(); ++i)
        presetColumn->getRow (i)->selected = presetColumn->getRow (i)->getRecord() == presetColumn->selectedRecord;
    // New contents can change the column heights and whether scroll bars show, and the column
    // widths depend on both.
    resized();
}

void SearchCols::resized()
{
    const auto bounds = getLocalBounds();
    packsViewport.setBounds (bounds.withWidth (juce::roundToInt (bounds.getWidth() * 0.4f)));
    // The right side takes what the left really got, so rounding leaves no gap: a width of 501
    // splits into 200 and 301.
    presetsViewport.setBounds (bounds.withTrimmedLeft (packsViewport.getWidth()));
    const int t = packsViewport.getScrollBarThickness();
    // With a viewport width of 200 and a bar thickness of 8, the column starts at x = 12 and is
    // 180 wide with the bar shown, 188 without. Its height is passed through unchanged.
    packColumn->setBounds (t + 4, 0,
                           packsViewport.getWidth() - 4 - t - (packsViewport.isVerticalScrollBarShown() ? t : 0),
                           packColumn->getHeight());
    // Called directly because setBounds triggers it only when the size changes, and the contents
    // may be new at the same size.
    packColumn->resized();
    presetColumn->setBounds (4, 0, presetsViewport.getWidth() - 4 - (presetsViewport.isVerticalScrollBarShown() ? t : 0),
                             presetColumn->getHeight());
    presetColumn->resized();
}

//==============================================================================
void SearchCols::selectRow (const juce::ValueTree& record)
{
    presetColumn->selectedRecord = record;
    for (int i = 0; i < presetColumn->getNumRows(); ++i)
    {
        auto* row = presetColumn->getRow (i);
        // Trees compare by identity, so two records with equal properties are still different rows
        // and only the chosen one is marked.
        row->selected = row->getRecord() == record;
        row->repaint();
    }
    presetColumn->repaint();
    // The rows shown are the selected pack's: the record's list is theirs.
    if (const auto& pack = shownRows().pack; pack.isValid())
        packColumn->selectPack (pack);
}

void SearchCols::mouseDown (const juce::MouseEvent& event)
{
    using PresetItem = PresetColumn::PresetItem;
    using PackItem = PackColumn::PackItem;
    const bool rightButton = event.mods.isRightButtonDown();

    // A press may land on a child of a row or tile, so the walk goes up until it meets one or
    // reaches this component. The parent check accepts only items placed directly in these two
    // columns.
    for (auto* c = event.eventComponent; c != nullptr && c != this; c = c->getParentComponent())
    {
        if (auto* row = dynamic_cast<PresetItem*> (c); row != nullptr && row->getParentComponent() == presetColumn.get())
        {
            const auto record = row->getRecord();
            selectRow (record);
            if (rightButton && sharedData->isStaffUser())
                showRecordInspector (record);
            const auto relative = event.getEventRelativeTo (row);
            // The right end of a row works in two stages: while the preview is not on disk a press
            // downloads it, and once it is there a press offers the purchase. A right press only
            // selects.
            if (relative.x > row->getWidth() - buyZoneWidth && ! rightButton)
            {
                if (localPreviewFile (record).existsAsFile())
                    offerPurchase (record);
                else
                    downloadPreview (record);
            }
            break;
        }
        if (auto* tile = dynamic_cast<PackItem*> (c); tile != nullptr && tile->getParentComponent() == packColumn.get())
        {
            pressPack (tile->getRecord(), rightButton);
            break;
        }
    }

    // Reached for every press, even one that hit no row or tile, so empty space can also trigger
    // loading for the selected pack.
    loadMoreIfNeeded();
    publishSelection();
}

// Shows the rows the pack already has at once, then starts a new search for that pack from page 1.
void SearchCols::pressPack (const juce::ValueTree& packRecord, bool rightButton)
{
    auto pack = packRecord;
    packColumn->selectPack (pack);
    if (auto* layout = findParentSearchLayout (this))
        layout->requestPackInfo (pack);

    auto rows = SearchResults::rowsOf (pack);
    // Cleared so that publishSelection falls through to the pack instead of a row chosen earlier.
    presetColumn->selectedRecord = {};
    if (rows.isValid())
        presetColumn->setRows (std::move (rows));
    else
        presetColumn->clear();

    {
        const juce::ScopedLock sl (SearchResults::getLock());
        auto& q = storeClient->currentQuery;
        // A missing or unreadable id becomes -1. Such a pack is searched by name, others by id,
        // and setting one resets the other so that the query never carries both. A pack with
        // neither leaves these two fields as they were.
        const int id = answerInt (pack.getProperty ("id", -1), -1);
        if (id == -1 && pack.hasProperty ("name"))
        {
            q.packId = -1;
            q.packName = pack["name"].toString();
        }
        else if (id != -1)
        {
            q.packId = id;
            q.packName = {};
        }
        // Earlier requests are dropped before the new search starts, all under the same lock.
        storeClient->clearRequests();
        q.page = 1;
        q.pageCount = 1;
        // q refers to the client's own currentQuery, so a separate copy is passed to search.
        const auto copy = q;
        storeClient->search (copy, true);
    }
    // The asynchronous notification makes scrollBarMoved run later instead of inside this call.
    presetsViewport.getVerticalScrollBar().setCurrentRangeStart (0.0, juce::sendNotificationAsync);
    if (rightButton && sharedData->isStaffUser())
        showRecordInspector (pack);
}

// A selected row takes precedence over the selected pack. With neither, the focused tree is left
// empty and the browser is given an invalid record.
void SearchCols::publishSelection()
{
    auto* layout = findParentSearchLayout (this);
    if (layout == nullptr)
        return;
    juce::ValueTree shown;
    if (presetColumn->selectedRecord.isValid())
        shown = presetColumn->selectedRecord;
    else if (packColumn->selectedPack.isValid())
        shown = packColumn->selectedPack;

    auto& focused = layout->getFocused();
    focused.removeAllChildren (nullptr);
    if (shown.isValid())
    {
        // The focused tree holds a copy: the results tree keeps its record,
        // which belongs to another parent.
        focused.appendChild (shown.createCopy(), nullptr);
    }
    // The browser gets the record itself, still under its own parent, not the copy made for the
    // focused tree.
    if (auto* browser = findParentBrowser (layout))
        browser->showDetails (shown);
}

void SearchCols::offerPurchase (const juce::ValueTree& record)
{
    const int id = answerInt (record.getProperty ("id", -1), -1);
    if (id <= 0 || ! askUser)
        return;
    // A "title" marks a clip; this choice decides both the name shown in the question and which
    // purchase call follows.
    const bool clip = record.hasProperty ("title");
    const auto name = (clip ? record["title"] : record["name"]).toString().substring (0, 80);
    // The answer can arrive after this component has been deleted; the weak reference then reads
    // null and nothing is bought. The client pointer is captured separately so that the lambda
    // needs no access to this object.
    juce::WeakReference<SearchCols> weak (this);
    auto* client = storeClient;
    askUser ("Buy \"" + name + "\"?", [weak, client, clip, id] (bool yes)
    {
        if (! yes || weak.get() == nullptr)
            return;
        if (clip)
            client->purchaseClip (id);
        else
            client->purchasePreset (id);
    });
}

void SearchCols::downloadPreview (const juce::ValueTree& record)
{
    const auto url = getPreviewUrl (record);
    if (url.isEmpty())
        return;
    const auto file = getLocalFileForURL (url, false);
    // Fetched only if the link has a local place and nothing is there yet, so repeated presses do
    // not download an existing file again.
    if (file != juce::File() && ! file.existsAsFile())
        storeClient->downloadUrl (url);
}

// Covers the case scrollBarMoved cannot: when the rows fit without a scroll bar, nobody can scroll
// to the end to ask for more.
void SearchCols::loadMoreIfNeeded()
{
    if (presetsViewport.getVerticalScrollBar().isVisible())
        return;
    const auto pack = packColumn->selectedPack;
    if (! pack.isValid())
        return;
    const int shown = shownRows().getNumChildren();
    // The larger of the rows counted in the tree and the pack's own preset_count. The default of 1
    // makes a pack with no count and no rows ask once more: 0 shown is below 1 wanted.
    const int wanted = juce::jmax (SearchResults::countRows (pack),
                                   answerInt (pack.getProperty ("preset_count", 1), 1));
    if (shown >= wanted)
        return;

    const int id = answerInt (pack.getProperty ("id", -1), -1);
    bool nextPage = false;
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        const auto& q = storeClient->currentQuery;
        // A next page makes sense only if the running query already covers this pack: a text
        // search for a pack without an id, or a query on this pack's id without text. Otherwise
        // the selected tile is told to explore.
        nextPage = (id == -1 && q.text.isNotEmpty()) || (q.packId == id && q.text.isEmpty());
    }
    if (nextPage)
    {
        storeClient->requestNextPage();
        return;
    }
    for (int i = 0; i < packColumn->getNumTiles(); ++i)
        if (auto* tile = packColumn->getTile (i); tile != nullptr && tile->selected)
        {
            tile->explore();
            break;
        }
}

void SearchCols::scrollBarMoved (juce::ScrollBar* bar, double)
{
    if (bar == &packsViewport.getVerticalScrollBar() && hasScrollBarReachedEnd (*bar))
    {
        const auto packs = results.getChildWithName ("packs");
        // Packs already in the tree are shown first, ten more at a time. With a limit of 20 and 34
        // packs, the first two arrivals at the end raise it to 30 and 40; only the next one asks
        // the client for a page.
        if (packColumn->tileLimit < packs.getNumChildren())
        {
            packColumn->tileLimit += 10;
            packColumn->addPacks (packs);
        }
        else if (! storeClient->isThreadRunning())
        {
            storeClient->requestNextPage();
        }
    }
    else if (bar == &presetsViewport.getVerticalScrollBar() && hasScrollBarReachedEnd (*bar)
             && ! storeClient->isThreadRunning())
    {
        // The query is pointed at the selected pack before its next page is requested; the lock is
        // released in between.
        if (const auto pack = packColumn->selectedPack; pack.isValid())
        {
            const juce::ScopedLock sl (SearchResults::getLock());
            storeClient->currentQuery.packId = answerInt (pack.getProperty ("id", 0), 0);
        }
        storeClient->requestNextPage();
    }
}

//==============================================================================
bool SearchCols::loadRecord (const juce::ValueTree& record, bool closeBrowser)
{
    if (plugin == nullptr || ! record.isValid())
        return false;
    int kind = SearchQuery::presetsAndPresetPacks;
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        // Copied out so that the lock is not held during the processor calls below.
        kind = storeClient->currentQuery.kind;
    }

    if (kind == SearchQuery::presetsAndPresetPacks)
    {
        const auto name = record["name"].toString();
        if (name.trim().isEmpty() || name.length() > 512)
            return false;
        // Changes go into a copy so that dropping the path leaves the record in the results tree
        // intact.
        auto copy = record.createCopy();
        // A path from a record is kept only when it names a preset file of
        // this machine's preset folders; the processor finds its file by name.
        if (copy.hasProperty ("path") && presetFileFromRecordPath (copy["path"]) == juce::File())
            copy.removeProperty ("path", nullptr);
        plugin->mergePresetInfo (copy, false);
        plugin->loadPreset (name, false);
        if (closeBrowser)
            if (auto* browser = findParentBrowser (this))
                browser->setVisible (false);
        return true;
    }

    // Clips: the processor has no clip player, so the road ends with the
    // preview on disk; a missing one is downloaded for the next try.
    const auto url = getPreviewUrl (record);
    // Without a preview link the record's own path is tried, under the same folder rule. If that
    // file is missing too, downloadPreview finds no link and does nothing.
    const auto file = url.isEmpty() ? presetFileFromRecordPath (record["path"]) : getLocalFileForURL (url, false);
    if (! file.existsAsFile())
        downloadPreview (record);
    // False even when the clip's file exists, because nothing was loaded into the processor.
    return false;
}

void SearchCols::mouseDoubleClick (const juce::MouseEvent& event)
{
    // Unlike mouseDown, this does not walk up from children: the row itself must be the component
    // that was double-clicked.
    auto* row = dynamic_cast<PresetColumn::PresetItem*> (event.eventComponent);
    if (row == nullptr || row->getParentComponent() != presetColumn.get() || presetColumn->getNumRows() == 0)
        return;
    loadRecord (row->getRecord(), true);
}

// Moves the row selection by delta and loads the new record at once. Returns false when there are
// no rows or the selection is already at that end.
bool SearchCols::moveSelection (int delta)
{
    const int count = presetColumn->getNumRows();
    if (count == 0)
        return false;
    int current = -1;
    for (int i = 0; i < count; ++i)
        if (presetColumn->getRow (i)->getRecord() == presetColumn->selectedRecord)
            current = i;
    // With nothing selected, a negative delta starts at the last row and any other at the first.
    // Otherwise the target is clamped: in 5 rows, index 3 plus 4 gives 4.
    const int next = current < 0 ? (delta < 0 ? count - 1 : 0) : juce::jlimit (0, count - 1, current + delta);
    if (next == current)
        return false;
    auto* row = presetColumn->getRow (next);
    const auto record = row->getRecord();
    selectRow (record);
    // The selected row scrolls into view.
    const int top = presetsViewport.getViewPositionY();
    // The view moves only as far as needed. With 200 visible pixels from 100 on, a row spanning
    // 290 to 320 sets the position to 120, so its bottom edge just shows.
    const int visible = presetsViewport.getMaximumVisibleHeight();
    if (row->getY() < top)
        presetsViewport.setViewPosition (0, row->getY());
    else if (row->getBottom() > top + visible)
        presetsViewport.setViewPosition (0, row->getBottom() - visible);
    publishSelection();
    // The browser stays open so that the user can step on. The result is ignored: the selection
    // has moved even if the record could not be loaded.
    loadRecord (record, false);
    return true;
}

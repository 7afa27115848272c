/*
 * Runs the preset browser through its own components: typing, pressing rows and packs, keys,
 * layout, drawing, purchases and damaged records. PresetBrowser writes six preset files with
 * matching catalogue records and searches them locally, while BrowserPurchase feeds a hand-built
 * results tree to the columns and lets a test service answer requests. Searches and loads finish
 * later, so the tests run the message loop until rows, a preset name or a text appear. The query
 * and the results are shared state used under the SearchResults lock; the catalogue has the
 * library manager's own lock.
 */
#include <gtest/gtest.h>

#include "browser/BrowserPages.h"
#include "browser/PackColumn.h"
#include "browser/PackItem.h"
#include "browser/PresetBrowserLayout.h"
#include "browser/PresetColumn.h"
#include "browser/PresetItem.h"
#include "browser/SearchCols.h"
#include "browser/SearchLayout.h"
#include "framework/MidiParam.h"
#include "services/DownloadCache.h"
#include "services/KovaConstants.h"
#include "services/LibraryManager.h"
#include "services/MySharedData.h"
#include "services/OnlineTestSupport.h"
#include "support/ComponentTestSupport.h"
#include "support/Snapshot.h"
#include "support/TestEnvironment.h"
#include "support/TestProcessor.h"
#include "ui/AP_Layout.h"
#include "ui/Screen.h"
#include "ui/SettingsWindow.h"
#include "ui/StyledFrame.h"

using kova::test::runMessageLoopUntil;

namespace
{
using Row = SearchCols::PresetColumn::PresetItem;

// A synth with one parameter whose presets the browser loads.
class BrowsedSynth : public kova::test::PassThroughProcessor
{
public:
    BrowsedSynth()
    {
        cutoff.setCurrentAndMaxRange (20.0f, 20000.0f);
        addParam (&cutoff);
        registerParameters();
    }

    // A load may still be writing to cutoff, which is destroyed right after this body, so it is
    // given up to 6 s to end before the shutdown.
    ~BrowsedSynth() override
    {
        waitForLoadToFinish (6000);
        shutDown();
    }

    // The same text names the preset folder in writePreset and the catalogue entry in the fixture,
    // so the three must be changed together.
    const juce::String getName() const override { return "Browsed Synth"; }

    MidiParam cutoff { "Cutoff", { 20.0f, 20000.0f } };
};

// Builds a mouse event without a real mouse. The position is relative to target, which is also the
// component the event began on, and the press position equals the current one, so it does not
// count as a drag.
juce::MouseEvent eventOn (juce::Component& target, juce::Point<float> at, juce::ModifierKeys mods, int clicks)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &target, &target, now, at, now, clicks, false);
}

// A press (as the columns hear it through their nested mouse listener) at x
// of a row, vertically centred.
void pressRow (SearchCols& columns, Row& row, float x, bool right = false)
{
    const juce::ModifierKeys mods (right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier);
    // The press goes to the columns and not to the row itself; the row is known to them as the
    // component the event carries.
    columns.mouseDown (eventOn (row, { x, 10.0f }, mods, 1));
}

void doubleClick (SearchCols& columns, juce::Component& target)
{
    columns.mouseDoubleClick (eventOn (target, { 10.0f, 10.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 2));
}

// The record has neither a path nor an id. The tests that load it expect its preset to be found
// all the same.
juce::ValueTree presetRecord (const juce::String& name, const juce::String& pack, const juce::String& tags)
{
    juce::ValueTree record ("preset");
    record.setProperty ("name", name, nullptr);
    record.setProperty ("pack", pack, nullptr);
    record.setProperty ("tags", tags, nullptr);
    record.setProperty ("producer", "Kova Sound Design", nullptr);
    return record;
}

// A preset file of the synth with its cutoff at a value, in a pack folder.
juce::File writePreset (const juce::String& pack, const juce::String& name, float cutoffValue)
{
    // A second synth writes the state, so the file has the form the synth itself produces and the
    // synth under test keeps its own values.
    BrowsedSynth source;
    source.cutoff.setPlainValue (cutoffValue);
    juce::ValueTree preset ("Preset");
    preset.setProperty ("name", name, nullptr);
    source.writeStateInto (preset);
    auto file = userPresetsFolder().getChildFile ("Browsed Synth").getChildFile (pack).getChildFile (name + ".fx");
    // The pack's folder has to exist before the file can be written. Glass Pad, for example, ends
    // up in Browsed Synth/Ambient Worlds/Glass Pad.fx.
    file.getParentDirectory().createDirectory();
    file.replaceWithText (preset.toXmlString());
    return file;
}

// The first three fields go into the catalogue record. The cutoff goes into the preset file, and a
// test recognises a loaded preset by it.
struct Entry
{
    const char* name;
    const char* pack;
    const char* tags;
    float cutoff;
};

// Expected row lists further down follow this order, and the expected tile counts follow from the
// three packs. A new entry changes the search cases, and its cutoff should differ from the others
// and from the 50 Hz used as a starting value.
const Entry library[] = {
    { "Glass Pad", "Ambient Worlds", "pad,airy", 1200.0f },
    { "Sub Rumble", "Bass Station", "bass,dark", 90.0f },
    { "Glass Bell", "Ambient Worlds", "keys,bright", 8000.0f },
    { "Warm Strings", "Ambient Worlds", "pad,warm", 2400.0f },
    { "Acid Line", "Bass Station", "bass,acid", 640.0f },
    { "Night Drive", "Synthwave", "lead,retro", 3300.0f },
};

// The synth's presets on disk and in the content library's catalogue, and a
// browser page over them.
class PresetBrowser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The library finishes loading first, so that the records are put into a catalogue that is
        // ready.
        ASSERT_TRUE (shared->getLibraryManager().waitUntilLoaded (15000));
        for (const auto& e : library)
            writePreset (e.pack, e.name, e.cutoff);
        fillCatalogue();
        const juce::ScopedLock sl (SearchResults::getLock());
        // The query belongs to the shared data and not to a page, so it is reset here in case it
        // still holds text or the online switch from earlier use.
        auto& q = shared->getLibraryManager().getApi().currentQuery;
        q.text = {};
        q.searchOnline = false;
    }

    void TearDown() override
    {
        const juce::ScopedLock sl (shared->getLibraryManager().getLock());
        // The records sit in the shared library and would otherwise stay there when the fixture
        // ends.
        shared->getLibraryManager().getPresetsFor ("Browsed Synth").removeAllChildren (nullptr);
    }

    // True when the records had to be put back (a tidy pass of another
    // instance may remove them).
    bool fillCatalogue()
    {
        auto& manager = shared->getLibraryManager();
        const juce::ScopedLock sl (manager.getLock());
        auto records = manager.getPresetsFor ("Browsed Synth");
        // A matching count is taken as proof that the records are intact; their contents are not
        // compared. With any other count, all are removed and the six are added again, which
        // avoids duplicates.
        if (records.getNumChildren() == (int) std::size (library))
            return false;
        records.removeAllChildren (nullptr);
        for (const auto& e : library)
            records.appendChild (presetRecord (e.name, e.pack, e.tags), nullptr);
        return true;
    }

    // Local search only, so no request leaves the machine.
    void localOnly (SearchLayout& page)
    {
        {
            // The inner braces release the lock before the button is touched.
            const juce::ScopedLock sl (SearchResults::getLock());
            page.getEngine().query().searchOnline = false;
        }
        // No notification is sent, so the button's own handler does not run. That is why the query
        // was changed by hand just above.
        page.getOnlineButton().setToggleState (false, juce::dontSendNotification);
    }

    bool waitForRows (SearchLayout& page, int count)
    {
        return runMessageLoopUntil ([&]
        {
            // A search that ran while records were missing shows too few rows, so putting them
            // back has to be followed by a new search.
            if (fillCatalogue())
                page.newSearch();
            return page.getResultView().getPresetColumn().getNumRows() == count;
        });
    }

    static juce::StringArray shownNames (SearchLayout& page)
    {
        juce::StringArray names;
        auto& column = page.getResultView().getPresetColumn();
        for (int i = 0; i < column.getNumRows(); ++i)
            names.add (column.getRow (i)->getLabel());
        return names;
    }

    // A browser window in a frame of the program's colours, searching locally;
    // with searchAll, once every preset of the catalogue is shown.
    SearchLayout& openBrowser (bool searchAll)
    {
        // The returned page belongs to this window, so the reference is good only until browser is
        // reset or replaced. Online search is switched off before the first search starts.
        browser = std::make_unique<PresetBrowserLayout> (&synth);
        frame.addAndMakeVisible (*browser);
        auto& page = browser->getSearchLayout();
        localOnly (page);
        if (searchAll)
        {
            page.newSearch();
            // A timeout is recorded as a failure, yet the page is still returned, since ASSERT
            // cannot be used in a function that returns a reference.
            EXPECT_TRUE (waitForRows (page, (int) std::size (library)));
        }
        return page;
    }

    kova::test::ScopedDataFolders folders;
    std::shared_ptr<MySharedData> shared = getSharedData();
    BrowsedSynth synth;
    kova::test::StyledFrame frame { 550, 600 };
    // Declared last, so the window is destroyed before the frame it sits in and the synth it
    // points to.
    std::unique_ptr<PresetBrowserLayout> browser;
};
} // namespace

TEST_F (PresetBrowser, TypingAQueryNarrowsTheColumns)
{
    auto& page = openBrowser (true);

    struct Case
    {
        const char* typed;
        juce::StringArray rows;
        int tiles;
    };
    // Whenever there are rows, the tile count is one more than the number of packs found: both
    // "glass" presets are in one pack, giving 2, and the full list covers three packs, giving 4.
    // Without rows there are no tiles.
    const Case cases[] = {
        { "glass", { "Glass Pad", "Glass Bell" }, 2 },
        { "bass", { "Sub Rumble", "Acid Line" }, 2 },
        { "night", { "Night Drive" }, 2 },
        { "zzz", {}, 0 },
        // Emptying the box brings the placeholder back and searches everything.
        { "", { "Glass Pad", "Sub Rumble", "Glass Bell", "Warm Strings", "Acid Line", "Night Drive" }, 4 },
    };
    for (const auto& c : cases)
    {
        // The synchronous notification makes the box pass on its text before the wait begins.
        page.getSearchBox().setText (c.typed, juce::sendNotificationSync);
        const bool narrowed = runMessageLoopUntil ([&]
        {
            if (fillCatalogue())
                page.newSearch();
            // Rows and tiles must be right in the same pass, and the names are compared in order.
            return shownNames (page) == c.rows && page.getResultView().getPackColumn().getNumTiles() == c.tiles;
        });
        EXPECT_TRUE (narrowed) << c.typed << ": " << shownNames (page).joinIntoString (", ");
        const juce::ScopedLock sl (SearchResults::getLock());
        // For the emptied box the query text is "", although the box itself shows the placeholder
        // word.
        EXPECT_EQ (page.getEngine().query().text, juce::String (c.typed)) << c.typed;
    }
    EXPECT_EQ (page.getSearchBox().getText(), "search");
    EXPECT_TRUE (page.getSearchBox().showsPlaceholder());
}

TEST_F (PresetBrowser, SelectingARowLoadsItsPresetAndTheParametersChange)
{
    // The load ends on the message thread: the name and the value both arrive.
    const auto loaded = [this] (const juce::String& name, float cutoff)
    {
        return runMessageLoopUntil ([&]
        {
            // Half a hertz allows for rounding on the way through the file and the parameter
            // range. The presets lie far enough apart that it cannot confuse two of them.
            return synth.getPresetName() == name && std::abs (synth.cutoff.getPlainValue() - cutoff) < 0.5f;
        }) && synth.waitForLoadToFinish (5000);
    };
    auto& page = openBrowser (false);
    page.getSearchBox().setText ("glass", juce::sendNotificationSync);
    ASSERT_TRUE (waitForRows (page, 2));
    auto& columns = page.getResultView();
    // No preset in the library has a cutoff of 50, so reaching 1200 shows that a load took place.
    synth.cutoff.setPlainValue (50.0f);

    // Down arrow: the first row is selected and loaded; the window stays.
    ASSERT_TRUE (browser->keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_TRUE (loaded ("Glass Pad", 1200.0f));
    // The key press both marks the row and hands its record to the page, where it is the first
    // child of the focused tree.
    EXPECT_TRUE (columns.getPresetColumn().getRow (0)->selected);
    EXPECT_TRUE (browser->isVisible());
    EXPECT_TRUE (browser->getDetailsBox().isVisible());
    EXPECT_EQ (page.getFocused().getChild (0)["name"].toString(), "Glass Pad");

    ASSERT_TRUE (browser->keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_TRUE (loaded ("Glass Bell", 8000.0f));
    // At the last row another down arrow goes nowhere and loads nothing.
    EXPECT_FALSE (browser->keyPressed (juce::KeyPress (juce::KeyPress::downKey)));

    // A double click on the first row loads it and closes the window.
    doubleClick (columns, *columns.getPresetColumn().getRow (0));
    EXPECT_TRUE (loaded ("Glass Pad", 1200.0f));
    EXPECT_FALSE (browser->isVisible());

    // Double clicks that are no row's load nothing.
    browser->setVisible (true);
    // The cutoff goes back to 50 so that any load caused by the three double clicks would be
    // visible in it.
    synth.cutoff.setPlainValue (50.0f);
    doubleClick (columns, columns.getPresetColumn());
    doubleClick (columns, *columns.getPackColumn().getTile (0));
    doubleClick (columns, columns);
    // A load may be started through the message loop, so the loop runs first; waiting for the load
    // straight away could return before it had begun.
    kova::test::runMessageLoop (50);
    ASSERT_TRUE (synth.waitForLoadToFinish (5000));
    EXPECT_FLOAT_EQ (synth.cutoff.getPlainValue(), 50.0f);
    EXPECT_TRUE (browser->isVisible());
}

namespace
{
// Looks through the top-level windows on the desktop and returns the first Screen, or null if
// there is none. The test uses null as the sign that the Screen has closed.
Screen* findScreen()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* screen = dynamic_cast<Screen*> (desktop.getComponent (i)))
            return screen;
    return nullptr;
}
} // namespace

// The editor and the rack open the browser framed in a titled window on a
// Screen of its own, centred, and the Screen goes with it when the browser
// hides itself (as a load or Escape does).
TEST_F (PresetBrowser, OpensFramedOnAScreenThatClosesWithIt)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "run under xvfb-run";
    // Registration fills in AP_Layout::presetBrowserMaker, so it has to come before the maker is
    // checked and called.
    registerBrowserPages();
    ASSERT_TRUE (AP_Layout::presetBrowserMaker);
    AP_Layout::showFramed (AP_Layout::presetBrowserMaker (&synth), AP_Layout::presetsTitle (synth), 1.25f);
    auto* screen = findScreen();
    ASSERT_NE (screen, nullptr);
    auto* window = dynamic_cast<SettingsWindow*> (screen->getContent());
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getWindowTitle(), "Browsed Synth Presets");
    EXPECT_EQ (window->getBounds().getCentre(), screen->getLocalBounds().getCentre());
    auto* shown = dynamic_cast<PresetBrowserLayout*> (window->getContent());
    ASSERT_NE (shown, nullptr);
    // The browser keeps its own width of 550 inside the window's frame.
    EXPECT_EQ (shown->getWidth(), 550);

    EXPECT_TRUE (shown->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    // The Screen is not expected to be gone when keyPressed returns, only after the message loop
    // has run.
    EXPECT_TRUE (runMessageLoopUntil ([] { return findScreen() == nullptr; }));
}

TEST_F (PresetBrowser, KeysCloseTheWindowAndTypeIntoTheSearchField)
{
    auto& page = openBrowser (false);

    // The typed letter opens the editor and is also its first text, so the key that starts a
    // search is not lost.
    EXPECT_TRUE (browser->keyPressed (juce::KeyPress ('g', {}, 'g')));
    ASSERT_TRUE (page.getSearchBox().isBeingEdited());
    EXPECT_EQ (page.getSearchBox().getCurrentTextEditor()->getText(), "g");
    // Passing true drops what was typed, so this "g" never becomes a search.
    page.getSearchBox().hideEditor (true);
    // A key the browser has no use for returns false, which leaves it free for other components to
    // handle.
    EXPECT_FALSE (browser->keyPressed (juce::KeyPress (juce::KeyPress::F5Key)));
    // No row yet: the arrows have nothing to move.
    EXPECT_FALSE (page.getResultView().moveSelection (1));

    EXPECT_TRUE (browser->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (browser->isVisible());
}

TEST_F (PresetBrowser, PressingAPackShowsItsDetailsWithoutLoadAndARowWithLoad)
{
    auto& page = openBrowser (true);
    EXPECT_FALSE (browser->getDetailsBox().isVisible());
    // The window is 550 by 600 with a margin of 10 on each side, which leaves 530 by 580 while no
    // details are shown.
    EXPECT_EQ (page.getBounds(), juce::Rectangle<int> (10, 10, 530, 580));

    auto& columns = page.getResultView();
    auto& packs = columns.getPackColumn();
    ASSERT_GE (packs.getNumTiles(), 2);
    auto* tile = packs.getTile (1);
    const auto packName = tile->getPackName();
    // As with rows, the press is given to the columns, with the tile as the component it happened
    // on.
    columns.mouseDown (eventOn (*tile, { 20.0f, 20.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1));
    EXPECT_TRUE (browser->getDetailsBox().isVisible());
    EXPECT_FALSE (browser->getDetailsBox().loadButton.isVisible());
    EXPECT_EQ (browser->getDetailsBox().getSummary(), packName);
    EXPECT_EQ (packs.selectedPack["name"].toString(), packName);
    // The details line takes 40 from the page's height: 580 becomes 540, and the line starts at 10
    // + 540 = 550.
    EXPECT_EQ (page.getBounds(), juce::Rectangle<int> (10, 10, 530, 540));
    EXPECT_EQ (browser->getDetailsBox().getBounds(), juce::Rectangle<int> (10, 550, 530, 40));
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        // Pressing a pack narrows the shared query to that pack and goes back to page 1.
        EXPECT_EQ (page.getEngine().query().packName, packName);
        EXPECT_EQ (page.getEngine().query().page, 1);
    }

    ASSERT_GT (columns.getPresetColumn().getNumRows(), 0);
    auto* row = columns.getPresetColumn().getRow (0);
    pressRow (columns, *row, 30.0f);
    EXPECT_TRUE (row->selected);
    // The record is kept separately because its name is still needed after the load, when the row
    // may have been replaced.
    const auto record = row->getRecord();
    EXPECT_EQ (browser->getDetailsBox().getSummary(),
               record["name"].toString() + "     Pack: " + record["pack"].toString() + "     By: Kova Sound Design");
    EXPECT_TRUE (browser->getDetailsBox().loadButton.isVisible());
    // The button ends 10 before the right edge, 530 - 10 - 100 = 420, and is centred in the 40
    // high line, (40 - 30) / 2 = 5.
    EXPECT_EQ (browser->getDetailsBox().loadButton.getBounds(), juce::Rectangle<int> (420, 5, 100, 30));

    // "Load" loads the record and closes the window.
    {
        // The lock has a scope of its own, so it is not held while the loop runs and the load
        // takes place.
        const juce::ScopedLock sl (SearchResults::getLock());
        page.getEngine().query().kind = SearchQuery::presetsAndPresetPacks;
    }
    // triggerClick posts the click instead of carrying it out at once, so the loop must run before
    // the preset name can change.
    browser->getDetailsBox().loadButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return synth.getPresetName() == record["name"].toString(); }));
    EXPECT_FALSE (browser->isVisible());

    // A new search hides the details again.
    browser->setVisible (true);
    page.newSearch();
    EXPECT_FALSE (browser->getDetailsBox().isVisible());
    EXPECT_EQ (page.getBounds(), juce::Rectangle<int> (10, 10, 530, 580));
}

// The page lays its row of switches and field out centred at any width, with
// the result columns below them; the columns split 40 / 60.
TEST_F (PresetBrowser, TheSearchPageLaysOutAtEveryWidth)
{
    SearchLayout page (&synth);
    localOnly (page);
    struct Case
    {
        int width, local, online, box, boxWidth;
    };
    // Two switches of 25, two gaps of 4 and a field of 140 make 198, so at width 300 the row
    // starts at (300 - 198) / 2 = 51. The field is no narrower than 140 in these cases: at width
    // 100 the row starts at -49 and sticks out on both sides.
    const Case cases[] = {
        { 300, 51, 80, 109, 140 },  { 530, 135, 164, 193, 202 }, { 276, 39, 68, 97, 140 },
        { 920, 256, 285, 314, 351 }, { 100, -49, -20, 9, 140 },   { 1, -99, -70, -41, 140 },
    };
    for (const auto& c : cases)
    {
        page.setSize (c.width, 400);
        EXPECT_EQ (page.getLocalButton().getBounds(), juce::Rectangle<int> (c.local, 5, 25, 20)) << c.width;
        EXPECT_EQ (page.getOnlineButton().getBounds(), juce::Rectangle<int> (c.online, 5, 25, 20)) << c.width;
        EXPECT_EQ (page.getSearchBox().getBounds(), juce::Rectangle<int> (c.box, 0, c.boxWidth, 30)) << c.width;
        // The columns start at 38 and take the rest of the height, 400 - 38 = 362.
        EXPECT_EQ (page.getResultView().getBounds(), juce::Rectangle<int> (0, 38, c.width, 362)) << c.width;
        EXPECT_EQ (page.getResultView().getPacksViewport().getWidth(), juce::roundToInt (c.width * 0.4f)) << c.width;
    }
    // With the local switch hidden the online one takes its place.
    page.getLocalButton().setVisible (false);
    // Setting the size lays the page out again after the switch was hidden. The row is not centred
    // anew: online moves from 80 to 51 and the field from 109 to 80, each into its neighbour's old
    // place.
    page.setSize (300, 200);
    EXPECT_EQ (page.getOnlineButton().getBounds(), juce::Rectangle<int> (51, 5, 25, 20));
    EXPECT_EQ (page.getSearchBox().getBounds(), juce::Rectangle<int> (80, 0, 140, 30));
    // Too low for anything below the field: the columns get no height.
    page.setSize (300, 20);
    // Subtracting the 38 above the columns from a height of 20 would give -18, so the height has
    // to stop at 0.
    EXPECT_EQ (page.getResultView().getHeight(), 0);

    PresetBrowserLayout window (&synth);
    EXPECT_EQ (window.getBounds().getWidth(), 550);
    EXPECT_EQ (window.getBounds().getHeight(), 600);
    EXPECT_EQ (window.getSearchLayout().getBounds(), juce::Rectangle<int> (10, 10, 530, 580));
    // Before anything is selected, the details box lies at the bottom edge with no height, and the
    // page has the full 580.
    EXPECT_EQ (window.getDetailsBox().getBounds(), juce::Rectangle<int> (10, 600, 530, 0));
}

// The search field: pressing the placeholder makes room for typing; the
// clearing square empties it and the placeholder comes back.
TEST_F (PresetBrowser, TheSearchFieldClearsToItsPlaceholder)
{
    // This local frame hides the fixture's member of the same name. It is declared before the
    // page, so the page is destroyed first.
    kova::test::StyledFrame frame (400, 200);
    SearchLayout page (&synth);
    localOnly (page);
    frame.addAndMakeVisible (page);
    page.setBounds (0, 0, 400, 200);
    auto& box = page.getSearchBox();
    box.mouseDown (eventOn (box, { 10.0f, 10.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1));
    // Leaving the editor with nothing typed must bring the placeholder back and not leave an empty
    // box.
    box.hideEditor (true);
    EXPECT_TRUE (box.showsPlaceholder());

    box.setText ("pad", juce::sendNotificationSync);
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        EXPECT_EQ (page.getEngine().query().text, "pad");
    }
    // 5 from the right edge lies inside the clearing square, while the press at x = 10 above lands
    // on the text.
    box.mouseDown (eventOn (box, { (float) box.getWidth() - 5.0f, 10.0f },
                            juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1));
    box.hideEditor (true);
    EXPECT_EQ (box.getText(), "search");
    const juce::ScopedLock sl (SearchResults::getLock());
    EXPECT_EQ (page.getEngine().query().text, "");
}

//==============================================================================
// Purchases and hostile records, on columns fed a results tree of the store.
namespace
{
// Builds the nesting the columns read: results, packs, one pack, presets, and then the rows. A
// ValueTree has one parent at a time, so the rows passed in should be new ones that belong to no
// other tree.
juce::ValueTree storeResults (const juce::Array<juce::ValueTree>& rows)
{
    juce::ValueTree results ("results");
    juce::ValueTree packs ("packs");
    juce::ValueTree pack ("pack");
    pack.setProperty ("name", "Store Pack", nullptr);
    pack.setProperty ("id", 5, nullptr);
    juce::ValueTree presets ("presets");
    for (const auto& row : rows)
        presets.appendChild (row, nullptr);
    pack.appendChild (presets, nullptr);
    packs.appendChild (pack, nullptr);
    results.appendChild (packs, nullptr);
    return results;
}

// The id is a var so that tests can pass text, negative or huge numbers, or nothing. An empty
// preview leaves the property out altogether instead of storing an empty link.
juce::ValueTree storeRecord (const juce::String& name, const juce::var& id, const juce::String& preview)
{
    juce::ValueTree record ("preset");
    record.setProperty ("name", name, nullptr);
    record.setProperty ("id", id, nullptr);
    if (preview.isNotEmpty())
        record.setProperty ("preview_link", preview, nullptr);
    return record;
}
} // namespace

class BrowserPurchase : public kova::test::OnlineTest
{
protected:
    void SetUp() override
    {
        // The base class is set up first, and then user 7 logs in. That number is expected as
        // user_id in the purchase request.
        OnlineTest::SetUp();
        logIn (7, "buyer@example.com");
    }

    void show (const juce::Array<juce::ValueTree>& rows)
    {
        columns.setSize (500, 300);
        // The lock covers both building the tree and handing it over, and it stays held until the
        // rows are laid out.
        const juce::ScopedLock sl (SearchResults::getLock());
        results = storeResults (rows);
        columns.setResults (results);
        columns.getPresetColumn().setSize (300, columns.getPresetColumn().getHeight());
        // JUCE calls resized only when a size really changes, so it is called directly to lay the
        // rows out even if the width was already 300.
        columns.getPresetColumn().resized();
    }

    // Puts a small file where the download of this link would be kept, which makes the preview
    // count as present. Its content is not real audio.
    juce::File previewFileFor (const juce::String& link)
    {
        auto file = getLocalFileForURL (juce::URL (link), false);
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("mp3");
        return file;
    }

    std::shared_ptr<MySharedData> shared = getSharedData();
    BrowsedSynth synth;
    SearchCols columns { &synth };
    juce::ValueTree results;
    juce::StringArray questions;
    // Holds the callback of an open question, so a test can look at what has happened before it
    // says yes or no.
    std::function<void (bool)> pendingAnswer;
};

TEST_F (BrowserPurchase, APurchaseAsksFirstThenSendsExactlyItsFields)
{
    const auto link = url ("media/lead_p.mp3");
    previewFileFor (link);
    show ({ storeRecord ("Lead", 42, link) });
    // This replaces the dialog. The answer is stored and not given, which keeps the moment between
    // the question and the decision open for checks.
    columns.askUser = [this] (const juce::String& question, std::function<void (bool)> answer)
    {
        questions.add (question);
        pendingAnswer = std::move (answer);
    };
    auto* row = columns.getPresetColumn().getRow (0);
    ASSERT_NE (row, nullptr);
    const float width = (float) row->getWidth();

    // x = width - 20 is the row, not the buy zone.
    pressRow (columns, *row, width - 20.0f);
    // The buy zone begins just past width - 20. On a row 300 wide, x = 280 still selects the row
    // and x = 281 asks.
    EXPECT_TRUE (questions.isEmpty());
    // One press in the zone only asks.
    pressRow (columns, *row, width - 19.0f);
    ASSERT_EQ (questions.size(), 1);
    EXPECT_EQ (questions[0], "Buy \"Lead\"?");
    // A request sent too early would need some time to reach the service, so the loop runs before
    // the list is found empty.
    kova::test::runMessageLoop (100);
    EXPECT_TRUE (service->receivedAt ("presets/purchase/").empty());

    // Cancelled: nothing is bought.
    pendingAnswer (false);
    kova::test::runMessageLoop (100);
    EXPECT_TRUE (service->receivedAt ("presets/purchase/").empty());

    // Confirmed: one request with the user's id and the row's id, nothing else.
    service->answer ("presets/purchase/", R"({"balance": 12.5})");
    pressRow (columns, *row, width - 1.0f);
    // The first question was answered with no, and pressing again has to ask again.
    ASSERT_EQ (questions.size(), 2);
    pendingAnswer (true);
    ASSERT_TRUE (kova::test::pollUntil ([&] { return service->receivedAt ("presets/purchase/").size() == 1; }));
    const auto sentRequest = service->receivedAt ("presets/purchase/")[0];
    // The complete list of field names is compared, so any additional field in the request would
    // fail here.
    EXPECT_EQ (sentRequest.fieldNames(), juce::StringArray ({ "user_id", "preset_id" }));
    EXPECT_EQ (sentRequest.field ("user_id"), "7");
    EXPECT_EQ (sentRequest.field ("preset_id"), "42");
    EXPECT_TRUE (shownMessages().contains ("Purchase Complete!"));
}

TEST_F (BrowserPurchase, NoPurchaseWithoutAPreviewOnDiskOrAValidId)
{
    const auto missing = url ("media/missing_p.mp3");
    const auto present = url ("media/present_p.mp3");
    previewFileFor (present);
    // Each row lacks one thing a purchase needs: the first has a link but no file, the second has
    // no link, and the rest have a preview but an id that is absent, not a number, negative or far
    // beyond any integer type.
    show ({ storeRecord ("Not Yet", 3, missing), storeRecord ("Local", 4, {}), storeRecord ("No Id", juce::var(), present),
            storeRecord ("Bad Id", "x1e400", present), storeRecord ("Negative", -9, present),
            storeRecord ("Huge", 1.0e300, present) });
    columns.askUser = [this] (const juce::String& question, std::function<void (bool)> answer)
    {
        questions.add (question);
        // Every question is answered with yes at once, so a row that wrongly asked would also go
        // on to buy.
        answer (true);
    };
    auto& column = columns.getPresetColumn();
    ASSERT_EQ (column.getNumRows(), 6);
    // 5 from the right edge is well inside the buy zone on each row.
    for (int i = 0; i < column.getNumRows(); ++i)
        pressRow (columns, *column.getRow (i), (float) column.getRow (i)->getWidth() - 5.0f);
    EXPECT_TRUE (questions.isEmpty()) << questions.joinIntoString ("; ");
    // The missing preview is fetched instead; nothing is bought.
    ASSERT_TRUE (kova::test::pollUntil ([&] { return ! service->receivedAt ("media/missing_p.mp3").empty(); }));
    // The download ends before the last check, so the list of requests is read when nothing is
    // still running.
    waitForDownloads (shared->getLibraryManager().getApi());
    EXPECT_TRUE (service->receivedAt ("presets/purchase/").empty());
}

// Records from answers never load a file outside the preset folders, and
// damaged ones load nothing and crash nothing.
TEST_F (BrowserPurchase, HostileRecordsLoadNothing)
{
    // The file really exists, so the refused paths below are turned down for what they are and not
    // because the folder is empty.
    const auto inside = userPresetsFolder().getChildFile ("Browsed Synth").getChildFile ("Pack").getChildFile ("Ok.fx");
    inside.getParentDirectory().createDirectory();
    inside.replaceWithText ("<Preset/>");
    struct PathCase
    {
        juce::String path;
        bool accepted;
    };
    // The accepted path is inside the preset folder and ends in .fx. The others break one rule or
    // more: outside the folder, climbing out with "..", another ending, relative, empty or 5000
    // characters long.
    const PathCase paths[] = {
        { inside.getFullPathName(), true },
        { folders.userRoot().getChildFile ("elsewhere.fx").getFullPathName(), false },
        { userPresetsFolder().getFullPathName() + "/Browsed Synth/../../../etc/passwd.fx", false },
        { userPresetsFolder().getFullPathName() + "/Browsed Synth/Pack/Ok.wav", false },
        { "Browsed Synth/Pack/Ok.fx", false },
        { "/etc/passwd", false },
        { "", false },
        { userPresetsFolder().getFullPathName() + "/" + juce::String::repeatedString ("a", 5000) + ".fx", false },
    };
    // A default File stands for a refused path. The printed path is cut to 120 characters because
    // one of them is very long.
    for (const auto& c : paths)
        EXPECT_EQ (presetFileFromRecordPath (c.path) != juce::File(), c.accepted) << c.path.substring (0, 120);

    {
        const juce::ScopedLock sl (SearchResults::getLock());
        shared->getLibraryManager().getApi().currentQuery.kind = SearchQuery::presetsAndPresetPacks;
    }
    auto outside = storeRecord ("Outside", 1, {});
    outside.setProperty ("path", "/etc/passwd.fx", nullptr);
    // This record points to a valid preset file but has no name property, only a title, so the
    // path alone must not be enough to load it.
    juce::ValueTree nameless ("preset");
    nameless.setProperty ("path", inside.getFullPathName(), nullptr);
    nameless.setProperty ("title", "no name", nullptr);
    auto huge = storeRecord (juce::String::repeatedString ("N", 100000), 2, {});
    auto blank = storeRecord ("   ", 3, {});
    auto odd = storeRecord ("Odd", juce::var (std::numeric_limits<double>::quiet_NaN()), "not a url \x01");
    odd.appendChild (juce::ValueTree ("asset"), nullptr);
    show ({ outside, nameless, huge, blank, odd });

    synth.cutoff.setPlainValue (77.0f);
    auto& column = columns.getPresetColumn();
    // The number of rows is not asserted, since a damaged record need not get a row.
    for (int i = 0; i < column.getNumRows(); ++i)
    {
        pressRow (columns, *column.getRow (i), 10.0f);
        doubleClick (columns, *column.getRow (i));
    }
    // loadRecord is also called directly, which covers records that have no row to click on. The
    // empty braces give an invalid tree.
    EXPECT_FALSE (columns.loadRecord (nameless, false));
    EXPECT_FALSE (columns.loadRecord (huge, false));
    EXPECT_FALSE (columns.loadRecord (blank, false));
    EXPECT_FALSE (columns.loadRecord ({}, false));
    kova::test::runMessageLoop (100);
    ASSERT_TRUE (synth.waitForLoadToFinish (5000));
    EXPECT_FLOAT_EQ (synth.cutoff.getPlainValue(), 77.0f);
    // The outside path never reached the synth's preset index.
    const auto entry = synth.getOrCreatePresetEntry ("Outside");
    // Asking for the entry creates it if it is not there, so the test looks for the path on it and
    // not for the entry itself.
    EXPECT_FALSE (entry.hasProperty ("path"));

    // Moving through hostile rows by key crashes nothing either.
    for (int i = 0; i < 8; ++i)
        columns.moveSelection (i % 3 == 2 ? -1 : 1);
    ASSERT_TRUE (synth.waitForLoadToFinish (5000));
}

TEST_F (PresetBrowser, SnapshotsWithResultsAndWithDetails)
{
    auto& page = openBrowser (true);
    // The loop runs for a while so that pending layout and repaints are done before the picture is
    // taken.
    kova::test::runMessageLoop (300);
    const auto results = kova::test::snapshot (*browser, "results");
    EXPECT_TRUE (kova::test::anyPixelDrawn (results));

    auto& columns = page.getResultView();
    pressRow (columns, *columns.getPresetColumn().getRow (1), 40.0f);
    ASSERT_TRUE (browser->getDetailsBox().isVisible());
    kova::test::runMessageLoop (300);
    // The point (30, 575) lies in the details line, which covers y from 550 to 590. In the earlier
    // picture the page still reached down to 590 there.
    const auto details = kova::test::snapshot (*browser, "details");
    // The details line differs from the results picture along its strip.
    EXPECT_NE (details.getPixelAt (30, 575), results.getPixelAt (30, 575));
}

namespace
{
// A synth of which nothing was ever saved: a fresh install.
class FreshSynth : public BrowsedSynth
{
public:
    // Presets are looked up by this name, and none are written or catalogued under it, so the
    // library is empty for this synth.
    const juce::String getName() const override { return "Fresh Synth"; }
};
} // namespace

// On a fresh install the browser is empty and says why, at its real size,
// and a search that finds nothing says that instead.
TEST_F (PresetBrowser, AFreshLibrarySaysNoPresetsYet)
{
    FreshSynth fresh;
    // The window points to fresh, which lives only as long as this test, so it must be released
    // before the test returns.
    browser = std::make_unique<PresetBrowserLayout> (&fresh);
    frame.addAndMakeVisible (*browser);
    auto& page = browser->getSearchLayout();
    localOnly (page);
    page.newSearch();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getEmptyText().isNotEmpty(); }, 15000));
    EXPECT_EQ (page.getEmptyText(), "No presets yet");
    EXPECT_EQ (page.getResultView().getPresetColumn().getNumRows(), 0);

    kova::test::runMessageLoop (200);
    const auto image = kova::test::snapshot (*browser, "empty");
    ASSERT_EQ (image.getWidth(), 550);
    ASSERT_EQ (image.getHeight(), 600);
    // The message is drawn in the middle of the result area: its row holds
    // pixels brighter than the empty columns around it.
    const auto area = page.getResultView().getBounds().translated (page.getX(), page.getY());
    // The sample is taken 4 pixels in from the lower left corner, away from the message in the
    // middle. Comparing with it avoids tying the test to a fixed colour.
    const float background = image.getPixelAt (area.getX() + 4, area.getBottom() - 4).getBrightness();
    int lit = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); x += 2)
            lit += image.getPixelAt (x, y).getBrightness() > background + 0.3f ? 1 : 0;
    // Every second pixel across is tested, and more than 40 must be brighter than the background
    // by over 0.3, so a few stray bright pixels are not enough.
    EXPECT_GT (lit, 40) << "the message is painted";

    {
        const juce::ScopedLock sl (SearchResults::getLock());
        page.getEngine().query().text = "zzz";
    }
    page.newSearch();
    // The old message is still set while the search runs, so the wait is for the new wording and
    // not just for any text.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getEmptyText().startsWith ("No presets match"); }, 15000))
        << page.getEmptyText();
    EXPECT_EQ (page.getEmptyText(), "No presets match \"zzz\"");

    // With presets, nothing is said over the columns.
    browser.reset();
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        // The text "zzz" would otherwise stay in the shared query and leave the next window
        // without rows.
        shared->getLibraryManager().getApi().currentQuery.text = {};
    }
    // This window is for the fixture's synth, whose six presets are in the catalogue, so the
    // message must give way to the rows.
    auto& full = openBrowser (true);
    EXPECT_EQ (full.getEmptyText(), juce::String());
}

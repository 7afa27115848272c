/*
 * Runs a search page: the text field and the two switches write into the engine's query,
 * newSearch() empties the columns and starts the engine, and finished passes come back as posted
 * calls that end in resultsChanged(), which rebuilds the columns. Online answers also reach the
 * page through the client's change messages. The "focused" tree carries the current selection, and
 * changes inside it arrive in valueTreePropertyChanged(). A 33 ms timer animates the busy arc and
 * stops itself once isBusy() turns false.
 */
#include "browser/SearchLayout.h"

#include "browser/PresetBrowserLayout.h"
#include "browser/SearchCols.h"
#include "framework/InternalPlugin.h"
#include "services/AnswerNumbers.h"
#include "services/LibraryManager.h"
#include "services/MySharedData.h"
#include "ui/StyleSheet.h"

SearchLayout::SearchLayout (InternalPlugin* processorToSearchFor) : processor (processorToSearchFor)
{
    setName ("search layout");
    setColour (10034, juce::Colours::transparentBlack);
    auto& library = sharedData->getLibraryManager();
    client = &library.getApi();

    PresetSearchEngine::Catalogue catalogue;
    const auto productName = processor != nullptr ? processor->getName() : juce::String();
    if (processor != nullptr)
    {
        juce::WeakReference<InternalPlugin> weak (processor);
        // The library's record of the processor is the index the processor
        // reads too, once it has scanned its folders.
        catalogue.presets = [&library, productName] { return library.getPresetsFor (productName); };
        catalogue.packs = [&library, productName]
        {
            return library.getPacks().getChildWithName (productName);
        };
        // The processor's searcher is started from the message thread only.
        catalogue.rescan = [weak]
        {
            // The weak reference is tested inside the posted call, because the processor can be
            // deleted between the post and the moment the message thread runs it.
            juce::MessageManager::callAsync ([weak]
            {
                if (auto* p = weak.get())
                    p->rescanPresets();
            });
        };
    }
    // The engine has to exist before the result view, which is handed the engine's results tree
    // below.
    engine = std::make_unique<PresetSearchEngine> (productName, &library, client, catalogue);

    juce::Component::SafePointer<SearchLayout> safe (this);
    engine->onPassFinished = [safe]
    {
        // The page may be closed before the posted call runs; the SafePointer then gives null and
        // the result is dropped.
        juce::MessageManager::callAsync ([safe]
        {
            if (auto* page = safe.getComponent())
                page->resultsChanged();
        });
    };
    engine->onAnswerHandled = [safe] (const API_Adaptor::Response& answer)
    {
        // The answer is captured by value, so it is still there when the message thread gets to it
        // after the engine's callback has returned.
        juce::MessageManager::callAsync ([safe, answer]
        {
            if (auto* page = safe.getComponent())
                page->applyAnswerPagination (answer);
        });
    };
    resultView = std::make_unique<SearchCols> (processor);
    resultView->setResults (engine->getResultsTree());
    addAndMakeVisible (*resultView);
    engine->prepareQuery();

    addAndMakeVisible (searchBox);
    searchBox.addListener (this);
    setAlwaysOnTop (true);
    toFront (false);

    for (auto* button : { &localButton, &onlineButton })
    {
        addAndMakeVisible (button);
        button->setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
        button->setClickingTogglesState (true);
        // Both switches start on. The state is set silently and before the listener is attached,
        // so building the page does not start a search through buttonClicked().
        button->setToggleState (true, juce::dontSendNotification);
        button->addListener (this);
        button->setColour (10020, juce::Colours::transparentBlack);
    }
    localButton.setTooltip ("Search local");
    onlineButton.setTooltip ("Search online");
    applySwitchIcons();
    relayoutIfShown();

    if (processor != nullptr)
        newSearch();

    client->addChangeListener (this);
    focused.addListener (this);
}

// The listeners are removed while the objects they hang on still exist; the client belongs to the
// library, not to the page. Resetting the engine here ends it while the result view is still
// alive, whereas the order of the members alone would destroy the view first.
SearchLayout::~SearchLayout()
{
    focused.removeListener (this);
    client->removeChangeListener (this);
    searchBox.removeListener (this);
    engine.reset();
}

// Called from the constructor and again when the look or the parent changes: a page without its
// final parent may not yet find a StyleSheet as its look, and then the icons are left as they are.
void SearchLayout::applySwitchIcons()
{
    auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel());
    if (sheet == nullptr)
        return;
    const auto set = [] (juce::DrawableButton& button, const juce::DrawablePath& off, const juce::DrawablePath& on)
    {
        const auto offImage = off.createCopy();
        const auto onImage = on.createCopy();
        // The fifth argument is the image for the toggled-on state. The button keeps its own
        // copies, so the local ones can go when the lambda returns.
        button.setImages (offImage.get(), nullptr, nullptr, nullptr, onImage.get());
    };
    set (localButton, sheet->homeIcon, sheet->homeOnIcon);
    set (onlineButton, sheet->globeIcon, sheet->globeOnIcon);
}

void SearchLayout::relayoutIfShown()
{
    if (isActiveOnScreen())
        resized();
}

// Columns, selection and the browser's details are emptied before the engine starts, so nothing of
// the former result stays selected while the new pass runs. findParentBrowser() may give null, as
// a page can also sit in an editor.
void SearchLayout::newSearch()
{
    resultView->clearColumns();
    focused.removeAllChildren (nullptr);
    if (auto* browser = findParentBrowser (this))
        browser->showDetails ({});
    engine->newSearch();
    startTimer (33);
    relayoutIfShown();
}

void SearchLayout::labelTextChanged (juce::Label* label)
{
    if (label != &searchBox)
        return;
    const auto text = searchBox.getText();
    {
        // The lock covers the query change alone; the block ends before newSearch() is called.
        const juce::ScopedLock sl (SearchResults::getLock());
        auto& q = engine->query();
        if (text == searchBox.placeholder || text.trim().isEmpty())
        {
            // The field is blank and so was the query, so nothing changed and the columns stay.
            // Clearing "bass" gets past this test and searches again, but a further blank change
            // returns here.
            if (q.text.isEmpty())
                return;
            q.text = {};
        }
        else
        {
            q.text = text;
            // A new text starts at the first page and drops the pack chosen under the former text.
            q.page = 1;
            q.packId = -1;
            q.packName = {};
        }
    }
    newSearch();
}

void SearchLayout::buttonClicked (juce::Button* button)
{
    if (button != &localButton && button != &onlineButton)
        return;
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        auto& q = engine->query();
        q.searchLocal = localButton.getToggleState();
        q.searchOnline = onlineButton.getToggleState();
    }
    relayoutIfShown();
    newSearch();
}

// A ValueTree listener also hears changes in the tree's descendants, so properties set on the
// record inside "focused" arrive here. Setting "owned" in the "balance" branch calls this method
// again, nested, if the value really changes, and that inner call does the merge below.
void SearchLayout::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (property == juce::Identifier ("balance"))
    {
        if (focused.getNumChildren() > 0)
            focused.getChild (0).setProperty ("owned", 1, nullptr);
        // Several changes in a row are joined into one relayout by the async update.
        triggerAsyncUpdate();
    }
    if (property == juce::Identifier ("owned") && processor != nullptr && focused.getNumChildren() > 0)
    {
        const auto first = focused.getChild (0);
        const auto loaded = processor->getMeta();
        // Both ids must be present: a missing one converts to 0, and two records without ids would
        // otherwise pass for the same preset.
        if (loaded.hasProperty ("id") && first.hasProperty ("id") && (int) loaded["id"] == (int) first["id"])
            processor->mergePresetInfo (first, false);
    }
}

bool SearchLayout::handleBrowserKey (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey)
        return resultView->moveSelection (key == juce::KeyPress::upKey ? -1 : 1);
    const auto character = key.getTextCharacter();
    // Control characters and delete (127) are left out, as are command, ctrl and alt combinations.
    // Shift is allowed, so capitals can start a search.
    if (character >= ' ' && character != 127 && ! key.getModifiers().isCommandDown()
        && ! key.getModifiers().isCtrlDown() && ! key.getModifiers().isAltDown())
    {
        searchBox.startTyping (character);
        return true;
    }
    return false;
}

bool SearchLayout::isBusy() const
{
    return engine->isSearching() || (client != nullptr && client->isThreadRunning());
}

void SearchLayout::timerCallback()
{
    // Repainting before the test lets the last tick wipe the arc and bring up the empty text.
    repaint();
    if (! isBusy())
        stopTimer();
}

void SearchLayout::handleAsyncUpdate()
{
    relayoutIfShown();
}

void SearchLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == client && engine->takeAnswers())
        resultsChanged();
    // This test runs whatever the source: the client is shared, so it may be at work on a request
    // that did not start with newSearch().
    if (isBusy() && ! isTimerRunning())
        startTimer (33);
}

void SearchLayout::applyAnswerPagination (const API_Adaptor::Response& answer)
{
    // An answer without a "pagination" child leaves the page fields alone, but the columns are
    // rebuilt all the same.
    if (const auto paging = answer.tree.getChildWithName ("pagination"); paging.isValid())
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        auto& q = engine->query();
        q.page = answerInt (paging["page"], q.page);
        q.pageCount = answerInt (paging["pages"], 1);
    }
    resultsChanged();
}

void SearchLayout::resultsChanged()
{
    resultView->rebuildFromResults();
    relayoutIfShown();
}

void SearchLayout::resized()
{
    const int width = getWidth();
    const int boxWidth = (int) juce::jmax (140.0, (double) (width / 3) * 1.15);
    // The 58 pixels are two buttons of 25 plus two gaps of 4, so the group is centred as a whole.
    // At width 300 the box takes its minimum of 140, x starts at 150 - 99 = 51, the buttons stand
    // at 51 and 80, and the box runs from 109 to 249.
    int x = width / 2 - (boxWidth + 58) / 2;
    for (auto* button : { &localButton, &onlineButton })
    {
        if (! button->isVisible())
            continue;
        button->setBounds (x, 5, 25, 20);
        x = button->getRight() + 4;
    }
    searchBox.setBounds (x, 0, boxWidth, 30);
    const int top = searchBox.getBottom() + 8;
    resultView->setBounds (0, top, width, juce::jmax (0, getHeight() - top));
}

void SearchLayout::paint (juce::Graphics& g)
{
    g.fillAll (findColour (10034));
}

juce::String SearchLayout::getEmptyText() const
{
    if (isBusy())
        return {};
    juce::String text;
    {
        const juce::ScopedLock sl (SearchResults::getLock());
        const auto packs = engine->getResultsTree().getChildWithName ("packs");
        if (packs.getNumChildren() > 0)
            return {};
        text = engine->query().text;
    }
    return text.trim().isEmpty() ? juce::String (noPresetsText) : "No presets match \"" + text.trim() + "\"";
}

void SearchLayout::paintOverChildren (juce::Graphics& g)
{
    // An empty result says why, where the columns would be.
    if (const auto empty = getEmptyText(); empty.isNotEmpty())
    {
        auto area = resultView->getBounds().reduced (20);
        g.setColour (findColour (10006).withAlpha (0.75f));
        g.setFont (juce::Font (15.0f).withExtraKerningFactor (0.075f));
        // removeFromTop() also shortens the area, so the hint below is drawn in the remaining
        // lower half.
        g.drawFittedText (empty, area.removeFromTop (area.getHeight() / 2), juce::Justification::centredBottom, 1);
        g.setColour (findColour (10006).withAlpha (0.5f));
        g.setFont (juce::Font (12.0f, juce::Font::italic));
        const auto hint = empty == noPresetsText ? "Presets you save from the main menu show here."
                                                 : "Try other words, or clear the search.";
        g.drawFittedText (hint, area.withTrimmedTop (6), juce::Justification::centredTop, 3);
        return;
    }
    if (! isBusy())
        return;
    // Work may have begun without starting the timer; without it the arc would stand still.
    if (! isTimerRunning())
        startTimer (33);
    const auto box = searchBox.getBounds().toFloat();
    const float cx = box.getRight() + 20.0f;
    const float cy = box.getY() + 8.0f + (box.getHeight() - 16.0f) / 2.0f;
    // One turn a second. At 250 ms the start angle is a quarter turn, and the arc covers three
    // quarters of a circle (4.712389 radians) from there.
    const float a = (float) (juce::Time::currentTimeMillis() % 1000) / 1000.0f * juce::MathConstants<float>::twoPi;
    juce::Path arc;
    arc.addCentredArc (cx, cy, 6.0f, 6.0f, 0.0f, a, a + 4.712389f, true);
    g.setColour (findColour (10006).withAlpha (0.7f));
    g.strokePath (arc, juce::PathStrokeType (2.0f));
}

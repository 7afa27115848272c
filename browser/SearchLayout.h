#pragma once

#include <memory>

#include "browser/SearchBox.h"
#include "services/PresetSearchEngine.h"
#include "ui/ColorShiftingComponent.h"

class InternalPlugin;
class SearchCols;

// A search page: the preset search of the synth editor's centre column, of
// the convolution reverb's editor and of every preset browser window. A
// search field and two switches (local, online) drive the search engine of
// its processor; the result columns below show the engine's results, and the
// "focused" tree holds the record or pack selected last.
class SearchLayout : public ColorShiftingComponent,
                     public juce::ChangeListener,
                     public juce::AsyncUpdater,
                     public juce::Label::Listener,
                     public juce::Button::Listener,
                     public juce::ValueTree::Listener,
                     public juce::Timer
{
public:
    explicit SearchLayout (InternalPlugin* processor);
    ~SearchLayout() override;

    InternalPlugin* getProcessor() const { return processor; }
    PresetSearchEngine& getEngine() { return *engine; }
    juce::ValueTree getResults() const { return engine->getResultsTree(); }
    SearchCols& getResultView() { return *resultView; }
    SearchBox& getSearchBox() { return searchBox; }
    juce::DrawableButton& getLocalButton() { return localButton; }
    juce::DrawableButton& getOnlineButton() { return onlineButton; }
    juce::ValueTree& getFocused() { return focused; }

    // Message thread: empties the results and searches anew with the shared query.
    void newSearch();
    // A local pass (a request from any thread but the search thread).
    void searchLocal() { engine->requestLocalSearch(); }
    void requestPackInfo (juce::ValueTree packNode) { engine->getResults().requestPackInfo (packNode); }
    // Message thread, after each online answer was filed: the page fields of
    // the shared query follow the answer.
    void applyAnswerPagination (const API_Adaptor::Response& answer);

    // The browser's keys: up and down move the selected row and load it,
    // a printable character starts typing into the search field. False for
    // any other key.
    bool handleBrowserKey (const juce::KeyPress& key);

    // Busy while a local pass runs or the shared client is at work.
    bool isBusy() const;
    // What the page says over an empty result once no search runs: "No
    // presets yet" when nothing was searched for; empty while it shows
    // results or searches.
    juce::String getEmptyText() const;
    static constexpr const char* noPresetsText = "No presets yet";

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void handleAsyncUpdate() override;
    void labelTextChanged (juce::Label* label) override;
    void buttonClicked (juce::Button* button) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void timerCallback() override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override { return handleBrowserKey (key); }
    void lookAndFeelChanged() override { applySwitchIcons(); }
    void parentHierarchyChanged() override { applySwitchIcons(); }

private:
    void resultsChanged();
    void relayoutIfShown();
    void applySwitchIcons();

    InternalPlugin* processor;
    juce::ValueTree focused { "focused" };
    std::unique_ptr<PresetSearchEngine> engine;
    std::unique_ptr<SearchCols> resultView;
    API_Adaptor* client = nullptr;
    SearchBox searchBox;
    juce::DrawableButton localButton { "Local", juce::DrawableButton::ImageFitted };
    juce::DrawableButton onlineButton { "Online", juce::DrawableButton::ImageFitted };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchLayout)
};

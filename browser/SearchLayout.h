#pragma once

#include <memory>

#include "services/PresetSearchEngine.h"
#include "ui/ColorShiftingComponent.h"

class InternalPlugin;
class SearchCols;

// A search page: the preset search of the synth editor's centre column, of
// the convolution reverb's editor and of every preset browser window. It owns
// the search engine of its processor and the result view that shows the
// engine's results. Until the page's own field and switches are built it
// shows its title and the search field's place.
class SearchLayout : public ColorShiftingComponent,
                     public juce::ChangeListener
{
public:
    explicit SearchLayout (InternalPlugin* processor);
    ~SearchLayout() override;

    InternalPlugin* getProcessor() const { return processor; }
    PresetSearchEngine& getEngine() { return *engine; }
    juce::ValueTree getResults() const { return engine->getResultsTree(); }
    SearchCols& getResultView() { return *resultView; }

    // Message thread: empties the results and searches anew with the shared query.
    void newSearch();
    // A local pass (a request from any thread but the search thread).
    void searchLocal() { engine->requestLocalSearch(); }
    void requestPackInfo (juce::ValueTree packNode) { engine->getResults().requestPackInfo (packNode); }
    // Message thread, after each online answer was filed: the page fields of
    // the shared query follow the answer.
    void applyAnswerPagination (const API_Adaptor::Response& answer);

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void resultsChanged();

    InternalPlugin* processor;
    std::unique_ptr<PresetSearchEngine> engine;
    std::unique_ptr<SearchCols> resultView;
    API_Adaptor* client = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchLayout)
};
